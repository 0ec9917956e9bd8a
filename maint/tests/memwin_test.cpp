// "mr" and "mw" on the board-memory model, typed on the serial console:
// the dump's layout against xxd of the window file, its pauses and
// CTRL-C, and the write's texts, alignment and window bounds.
#include "maint/memcmd.h"
#include "maint/tests/console_start.h"

#include "platform/board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

auto has(const std::string& what)
{
    return [what](const std::string& got) { return got.find(what) != std::string::npos; };
}

size_t count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// The pty turns each LF into CR LF; this undoes it.
std::string norm(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        out += s[i];
    }
    return out;
}

std::string shell(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

class MemWords : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { start_console(); }
    Operator& op() { return Operator::get(); }
    std::string regs() { return plat_path("/mem/regs.bin"); }

    void SetUp() override
    {
        // The window file exists once MEM_MapInit has mapped it.
        struct stat st;
        ASSERT_EQ(::stat(regs().c_str(), &st), 0);
        // The first bytes of the window and its last 8, through the file.
        int fd = ::open(regs().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32, 0), 32);
        ASSERT_EQ(::pwrite(fd,
                           "\x01"
                           "bc\x7f"
                           "efgh",
                           8, 0x1ffff8),
                  8);
        ::close(fd);
        op().drain();
        op().type("\r");
        ASSERT_NE(op().read_until(has("Enter Password: ")).find("Enter Password: "), std::string::npos);
        op().type("zorfu\r");
        ASSERT_NE(op().read_until(has("main> ")).find("main> "), std::string::npos);
    }
    void TearDown() override
    {
        op().type("x\r");
        op().read_until(has("Maintenance Utility"));
    }
    std::string cmd(const std::string& text)
    {
        op().type(text + "\r");
        return norm(op().read_until(has("main> ")));
    }
    // The value words of the dump's lines (the words after the address).
    static std::vector<std::string> values(const std::string& dump, int width)
    {
        std::vector<std::string> v;
        std::istringstream in(dump);
        std::string line;
        while (std::getline(in, line, '\r')) {
            if (line.size() < 10 || line.compare(0, 2, " 1") != 0)
                continue;
            std::istringstream words(line.substr(10));
            std::string w;
            while (words >> w && w.size() == static_cast<size_t>(2 * width))
                v.push_back(w);
        }
        return v;
    }
    // xxd's words of the window file (little-endian groups for 2 and 4).
    std::vector<std::string> xxd(long off, int len, int width)
    {
        std::string out = shell("xxd " + std::string(width > 1 ? "-e " : "") + "-g " + std::to_string(width) +
                                " -s " + std::to_string(off) + " -l " + std::to_string(len) + " " + regs());
        std::vector<std::string> v;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string w;
            while (words >> w && w.size() == static_cast<size_t>(2 * width) &&
                   v.size() < static_cast<size_t>(len / width))
                v.push_back(w);
        }
        return v;
    }
};

TEST_F(MemWords, DumpLayoutOfEachWidthMatchesXxdOfTheWindowFile)
{
    std::string got = cmd("mr.4 10000003");
    const std::string head4 = "\n\r          00       04       08       0C       ";
    const std::string dash4 = "\n\r          " + std::string(36, '-');
    EXPECT_NE(got.find(head4 + dash4 + "\n\r 10000000 44434241 48474645 4c4b4a49 504f4e4d  DCBAHGFELKJIPONM"),
              std::string::npos)
        << got;
    EXPECT_EQ(values(got, 4), xxd(0, 16, 4));

    got = cmd("mr.2 10000000 32");
    EXPECT_NE(got.find("\n\r          00   02   04   06   08   0A   0C   0E   \n\r          " +
                       std::string(40, '-')),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("\n\r 10000000 4241 4443 4645 4847 4a49 4c4b 4e4d 504f  BADCFEHGJILKNMPO"),
              std::string::npos)
        << got;
    EXPECT_EQ(values(got, 2), xxd(0, 32, 2));

    got = cmd("mr.1 10000010 0x10");
    EXPECT_NE(got.find("\n\r 10000010 51 52 53 54 55 56 57 58 59 5a 30 31 32 33 34 35  QRSTUVWXYZ012345"),
              std::string::npos)
        << got;
    EXPECT_EQ(values(got, 1), xxd(16, 16, 1));

    // The last 8 bytes of the window: one short line, the column in its place.
    got = cmd("mr.1 101ffff8");
    EXPECT_NE(got.find("\n\r 101FFFF8 01 62 63 7f 65 66 67 68" + std::string(26, ' ') + ".bc.efgh\n\r"),
              std::string::npos)
        << got;
    EXPECT_EQ(values(got, 1), xxd(0x1ffff8, 8, 1));

    // A count below the width dumps one item.
    got = cmd("mr.4 10000000 2");
    EXPECT_NE(got.find("\n\r 10000000 44434241" + std::string(29, ' ') + "DCBA\n\r"), std::string::npos)
        << got;
}

TEST_F(MemWords, DumpRefusalsAndUsage)
{
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"mr", "\n\r Memory dump, need more input!\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]\n\r  valid "
               "hex-addr range\n\r  internal registers : 0x10000000--0x101fffff"},
        {"mr.1", "\n\r Memory dump, need more input!"},
        {"mr.3 10000000", "\n\r read align error! valid - 1, 2, or 4"},
        {"mr 20000000", "\n\r invalid address range! addr=0x20000000"},
        {"mr 0x10200000", "\n\r invalid address range! addr=0x10200000"},
        {"mr zz", "\n\r invalid address range! addr=0x0"},
    };
    for (const auto& c : cases) {
        std::string got = cmd(c.line);
        EXPECT_NE(got.find(c.want), std::string::npos) << c.line << " -> " << got;
        EXPECT_EQ(got.find("\n\r 1000"), std::string::npos) << c.line;
    }
}

TEST_F(MemWords, DashTPausesEvery32LinesAndCtrlCStops)
{
    op().type("mr 10000000 -t\r");
    std::string got = op().read_until([](const std::string& s) { return count(s, "\r\n\r 100") >= 32; });
    got = norm(got + op().drain());
    EXPECT_EQ(count(got, "\n\r 100"), 32u) << got.substr(got.size() > 400 ? got.size() - 400 : 0);
    EXPECT_NE(got.find("\n\r 100001F0 "), std::string::npos);
    // Any key goes on for 32 more lines.
    op().type("a");
    got = op().read_until([](const std::string& s) { return count(s, "\r\n\r 100") >= 32; });
    got = norm(got + op().drain());
    EXPECT_EQ(got.rfind("\n\r", 0), 0u);
    EXPECT_EQ(count(got, "\n\r 100"), 32u);
    EXPECT_NE(got.find("\n\r 100003F0 "), std::string::npos);
    // CTRL-C at the pause ends the dump.
    op().type("\x03");
    got = norm(op().read_until(has("main> ")));
    EXPECT_NE(got.find("main> "), std::string::npos) << got;
    EXPECT_EQ(count(got, "\n\r 100"), 0u);
}

TEST_F(MemWords, ACountWithDashNPausesEveryNLines)
{
    op().type("mr.1 10000000 128 -3\r");
    std::string got = op().read_until([](const std::string& s) { return count(s, "\r\n\r 100") >= 3; });
    got = norm(got + op().drain());
    EXPECT_EQ(count(got, "\n\r 100"), 3u) << got;
    op().type(" ");
    got = op().read_until([](const std::string& s) { return count(s, "\r\n\r 100") >= 3; });
    got = norm(got + op().drain());
    EXPECT_EQ(count(got, "\n\r 100"), 3u) << got;
    EXPECT_NE(got.find("\n\r 10000050 "), std::string::npos) << got;
    // The last two lines follow the next key; the dump ends by itself.
    op().type(" ");
    got = norm(op().read_until(has("main> ")));
    EXPECT_EQ(count(got, "\n\r 100"), 2u) << got;
    EXPECT_NE(got.find("\n\r 10000070 "), std::string::npos) << got;
}

TEST_F(MemWords, WriteTextsAlignmentAndWindows)
{
    std::string got = cmd("mw.1 10000000 1ff");
    EXPECT_NE(got.find("\n\r  Addr(0x10000000) : old(0x41) ==> new(0xFF)"), std::string::npos) << got;
    EXPECT_EQ(xxd(0, 2, 1), (std::vector<std::string>{"ff", "42"}));

    got = cmd("mw.2 10000002 0xbeef");
    EXPECT_NE(got.find("\n\r  Addr(0x10000002) : old(0x4443) ==> new(0xBEEF)"), std::string::npos) << got;
    got = cmd("mw 10000004 cafe0001");
    EXPECT_NE(got.find(" Addr(0x10000004) : old(0x48474645) ==> new(0xCAFE0001)"), std::string::npos) << got;
    EXPECT_EQ(xxd(4, 4, 4), (std::vector<std::string>{"cafe0001"}));

    // Several items print nothing and stop at the window's end.
    got = cmd("mw.4 10000000 0 16");
    EXPECT_EQ(got.find("Addr("), std::string::npos) << got;
    EXPECT_EQ(xxd(0, 20, 4),
              (std::vector<std::string>{"00000000", "00000000", "00000000", "00000000", "54535251"}));
    got = cmd("mw.4 101ffffc 11223344 64");
    EXPECT_EQ(xxd(0x1ffff8, 8, 4), (std::vector<std::string>{"7f636201", "11223344"}));

    const struct {
        const char* line;
        const char* want;
    } refused[] = {
        {"mw.2 10000001 1", "\n\r addresse alignment error!"},
        {"mw.4 10000002 1", "\n\r addresse alignment error!"},
        {"mw.3 10000000 1", "\n\r write align error! valid - 1, 2, or 4"},
        {"mw 20000000 1", "\n\r invalid address input!"},
        {"mw 10200000 1", "\n\r invalid address input!"},
        {"mw 10000000", "\n\r Memory write, need more input!\n\r [usage] mw[.1/2/4] hex-addr hex-value"},
    };
    for (const auto& c : refused) {
        got = cmd(c.line);
        EXPECT_NE(got.find(c.want), std::string::npos) << c.line << " -> " << got;
        EXPECT_EQ(got.find("Addr("), std::string::npos) << c.line;
    }
    EXPECT_EQ(xxd(0, 4, 4), (std::vector<std::string>{"00000000"}));
}

TEST_F(MemWords, Area0IsWritableThroughMwWhenTheDriverReportsIt)
{
    // The area request goes over a packet socket, which needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (packet socket)";
    std::string got = cmd("mw");
    EXPECT_NE(got.find("\n\r            vsp area : 0x0c000000--0x0c0fffff"), std::string::npos) << got;
    got = cmd("mw.4 c000000 12345678");
    EXPECT_NE(got.find(" Addr(0x0C000000) : old(0x00000000) ==> new(0x12345678)"), std::string::npos) << got;
    EXPECT_EQ(shell("xxd -p -l 4 " + plat_path("/mem/area0.bin")), "78563412\n");
    // mr never reaches area 0.
    got = cmd("mr c000000");
    EXPECT_NE(got.find("invalid address range! addr=0xc000000"), std::string::npos) << got;
}

} // namespace
