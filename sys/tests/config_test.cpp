// Configuration store: API, file format, generation choice, recovery and
// a harness that cuts commits the way flash does.
#include "sys/config.h"
#include "sys/faultlog.h"

#include "platform/board.h"
#include "platform/testing/board_root.h"

#include "platform/testing/seed.h"
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
constexpr size_t kFile = 8192;

// Bitwise CRC-16/KERMIT, written apart from the store's table.
uint16_t kermit(const uint8_t* p, size_t n, uint16_t c = 0)
{
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
    }
    return c;
}

uint16_t crc_of(const std::string& f)
{
    return kermit(reinterpret_cast<const uint8_t*>(f.data()) + 2, f.size() - 2);
}

// A valid file image built by hand from the documented layout.
std::string make_file(uint16_t gen, const Keys& keys)
{
    std::string f(kFile, '\xFF');
    f[2] = static_cast<char>(gen & 0xFF);
    f[3] = static_cast<char>(gen >> 8);
    size_t off = 4;
    for (const auto& kv : keys) {
        f[off] = static_cast<char>(kv.first.size() + 1);
        f[off + 1] = static_cast<char>(kv.second.size() + 1);
        f[off + 2] = f[off + 3] = 0;
        off += 4;
        f.replace(off, kv.first.size() + 1, kv.first.c_str(), kv.first.size() + 1);
        off += kv.first.size() + 1;
        f.replace(off, kv.second.size() + 1, kv.second.c_str(), kv.second.size() + 1);
        off += kv.second.size() + 1;
    }
    f.replace(off, 4, 4, '\0');
    uint16_t c = crc_of(f);
    f[0] = static_cast<char>(c & 0xFF);
    f[1] = static_cast<char>(c >> 8);
    return f;
}

struct Parsed {
    bool valid = false;
    uint16_t gen = 0;
    Keys keys;
};

Parsed parse_file(const std::string& f)
{
    Parsed p;
    if (f.size() != kFile)
        return p;
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(f[i]); };
    p.gen = static_cast<uint16_t>(u8(2) | u8(3) << 8);
    p.valid = crc_of(f) == (u8(0) | u8(1) << 8) && p.gen >= 4 && p.gen <= 65278;
    size_t off = 4;
    while (off + 4 <= kFile && u8(off) != 0) {
        size_t nl = u8(off), vl = u8(off + 1);
        if (off + 4 + nl + vl > kFile)
            break;
        p.keys.emplace_back(f.substr(off + 4, nl - 1), f.substr(off + 4 + nl, vl - 1));
        off += 4 + nl + vl;
    }
    return p;
}

Keys dump()
{
    Keys k;
    char name[128], value[128];
    for (int32_t i = 1; ConfigGetParamName(i, name, sizeof name) == CONFIG_OK; i++) {
        EXPECT_EQ(ConfigGetParam(name, value, sizeof value), CONFIG_OK) << name;
        k.emplace_back(name, value);
    }
    return k;
}

std::string get(const char* name)
{
    char buf[128];
    return ConfigGetParam(name, buf, sizeof buf) == CONFIG_OK ? std::string(buf) : "<absent>";
}

class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = plat_root();
        root_ = std::make_unique<TempBoardRoot>();
    }
    void TearDown() override
    {
        root_.reset();
        plat_set_root(saved_);
    }

    std::string file(int n) const { return root_->read_file(n == 1 ? "/home/config1" : "/home/config2"); }
    void put(int n, const std::string& content) const
    {
        root_->write_file(n == 1 ? "/home/config1" : "/home/config2", content);
    }
    std::string host(int n) const { return root_->host(n == 1 ? "/home/config1" : "/home/config2"); }
    // Puts a file pair in place and starts the store on it.
    void start_with(const std::string& f1, const std::string& f2)
    {
        put(1, f1);
        put(2, f2);
        ConfigParamInit();
    }
    // Which file the next commit writes (the one that is not current).
    int next_commit_target()
    {
        std::string before1 = file(1), before2 = file(2);
        EXPECT_EQ(ConfigSetParam("PROBE", std::to_string(std::rand()).c_str()), CONFIG_OK);
        EXPECT_EQ(ConfigCommit(), 0);
        bool c1 = file(1) != before1, c2 = file(2) != before2;
        EXPECT_NE(c1, c2);
        return c1 ? 1 : 2;
    }

    std::unique_ptr<TempBoardRoot> root_;
    std::string saved_;
};

} // namespace

TEST(ConfigCrc, MatchesAnIndependentKermit)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ConfigCrc16(0, check, 9), 0x2189);
    EXPECT_EQ(kermit(check, 9), 0x2189);
    std::mt19937 rng(kema_test_seed(7));
    for (size_t len : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 256u, 8190u}) {
        std::vector<uint8_t> b(len + 3);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        EXPECT_EQ(ConfigCrc16(0, b.data(), static_cast<int32_t>(len)), kermit(b.data(), len)) << len;
        // Any alignment, and a CRC carried in from before.
        EXPECT_EQ(ConfigCrc16(0x1D0F, b.data() + 3, static_cast<int32_t>(len)), kermit(b.data() + 3, len, 0x1D0F))
            << len;
        // Updating in two pieces gives the same CRC.
        size_t half = len / 2;
        uint16_t c = ConfigCrc16(0, b.data(), static_cast<int32_t>(half));
        EXPECT_EQ(ConfigCrc16(c, b.data() + half, static_cast<int32_t>(len - half)), kermit(b.data(), len));
    }
}

TEST_F(ConfigStore, FreshBoardGetsTwoEmptyFilesPrivateToTheOwner)
{
    ConfigParamInit();
    for (int n = 1; n <= 2; n++) {
        Parsed p = parse_file(file(n));
        EXPECT_TRUE(p.valid) << n;
        EXPECT_EQ(p.gen, 4) << n;
        EXPECT_TRUE(p.keys.empty()) << n;
        EXPECT_EQ(file(n), make_file(4, {})) << n;
        struct stat sb;
        ASSERT_EQ(::stat(host(n).c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0600u) << n;
    }
    EXPECT_TRUE(dump().empty());
    // File 1 is current: the first commit goes to file 2 with generation 5.
    EXPECT_EQ(next_commit_target(), 2);
    EXPECT_EQ(parse_file(file(2)).gen, 5);
    // A new store is no loss of settings: the fault log stays untouched.
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), -1);
}

TEST_F(ConfigStore, GetSetAndDeleteFollowTheirContracts)
{
    ConfigParamInit();
    char buf[8];
    EXPECT_EQ(ConfigSetParam("IPMODE", "FIXED"), CONFIG_OK);
    EXPECT_EQ(ConfigGetParam("IPMODE", buf, 6), CONFIG_BUF_SMALL);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ConfigGetParam("IPMODE", buf, 7), CONFIG_OK);
    EXPECT_EQ(std::string(buf), "FIXED");
    EXPECT_EQ(ConfigGetParam("ipmode", buf, 7), CONFIG_NOT_FOUND);   // case-sensitive
    EXPECT_EQ(ConfigGetParam("IPMOD", buf, 7), CONFIG_NOT_FOUND);    // no prefix match

    const std::string s99(99, 'a'), s100(100, 'a');
    struct Case {
        std::string name, value;
        ConfigStatus want;
    } cases[] = {
        {s100, "V", CONFIG_TOO_LONG},
        {"K100", s100, CONFIG_TOO_LONG},
        {s99, "V", CONFIG_OK},
        {"K99", s99, CONFIG_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfigSetParam(c.name.c_str(), c.value.c_str()), c.want) << c.name.size();
    EXPECT_EQ(get("K100"), "<absent>");
    EXPECT_EQ(get("K99"), s99);
    // Replacing the 99-character value removes its old record.
    EXPECT_EQ(ConfigSetParam("K99", "short"), CONFIG_OK);
    EXPECT_EQ(dump(), (Keys{{"IPMODE", "FIXED"}, {s99, "V"}, {"K99", "short"}}));

    // Empty and null values delete; deleting an absent key is fine.
    EXPECT_EQ(ConfigSetParam("K99", ""), CONFIG_OK);
    EXPECT_EQ(ConfigSetParam(s99.c_str(), nullptr), CONFIG_OK);
    EXPECT_EQ(ConfigSetParam("NEVER", ""), CONFIG_OK);
    EXPECT_EQ(ConfigDeleteParam("NEVER"), CONFIG_NOT_FOUND);
    EXPECT_EQ(dump(), (Keys{{"IPMODE", "FIXED"}}));
    EXPECT_EQ(ConfigGetParamName(2, buf, sizeof buf), CONFIG_NOT_FOUND);
    EXPECT_EQ(ConfigGetParamName(0, buf, sizeof buf), CONFIG_NOT_FOUND);
    EXPECT_EQ(ConfigGetParamName(1, buf, 6), CONFIG_BUF_SMALL);   // "IPMODE" needs 7
}

TEST_F(ConfigStore, ChangedKeyMovesToTheEndAndSameValueLeavesTheStoreClean)
{
    ConfigParamInit();
    ASSERT_EQ(ConfigSetParam("A", "1"), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("B", "2"), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("C", "3"), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("A", "9"), CONFIG_OK);
    EXPECT_EQ(dump(), (Keys{{"B", "2"}, {"C", "3"}, {"A", "9"}}));
    ASSERT_EQ(ConfigCommit(), 0);
    const std::string f1 = file(1), f2 = file(2);
    EXPECT_EQ(parse_file(f2).keys, (Keys{{"B", "2"}, {"C", "3"}, {"A", "9"}}));

    EXPECT_EQ(ConfigSetParam("C", "3"), CONFIG_OK);
    EXPECT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(file(1), f1);   // nothing written
    EXPECT_EQ(file(2), f2);
}

TEST_F(ConfigStore, CommitWritesTheExactFileLayoutAndAlternates)
{
    ConfigParamInit();
    ASSERT_EQ(ConfigSetParam("IF0IPADDRESS", "10.20.0.2"), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("IF0DHCP", "NO"), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(file(2), make_file(5, {{"IF0IPADDRESS", "10.20.0.2"}, {"IF0DHCP", "NO"}}));
    // A record: lengths with NULs, two zero bytes, name, value.
    const std::string f = file(2);
    EXPECT_EQ(f.substr(4, 4), std::string("\x0D\x0A\0\0", 4));
    EXPECT_EQ(f.substr(8, 13), std::string("IF0IPADDRESS\0", 13));

    ASSERT_EQ(ConfigSetParam("IF0DHCP", "YES"), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), 0);
    EXPECT_EQ(file(1), make_file(6, {{"IF0IPADDRESS", "10.20.0.2"}, {"IF0DHCP", "YES"}}));
    EXPECT_EQ(parse_file(file(2)).gen, 5);   // the older file is left as it was
    ConfigParamInit();
    EXPECT_EQ(get("IF0DHCP"), "YES");
}

TEST_F(ConfigStore, NewerGenerationWinsAcrossTheWrap)
{
    struct Case {
        uint16_t g1, g2;
        int current;
    } cases[] = {
        {65278, 4, 2}, {4, 65278, 1}, {10, 10, 1}, {10, 11, 2}, {11, 10, 1}, {4, 5, 2}, {65277, 65278, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g1 << "/" << c.g2);
        start_with(make_file(c.g1, {{"W", "one"}}), make_file(c.g2, {{"W", "two"}}));
        EXPECT_EQ(get("W"), c.current == 1 ? "one" : "two");
        int target = next_commit_target();
        EXPECT_EQ(target, 3 - c.current);
        uint16_t g = c.current == 1 ? c.g1 : c.g2;
        EXPECT_EQ(parse_file(file(target)).gen, g == 65278 ? 4 : g + 1);
    }
}

TEST_F(ConfigStore, OneDamagedFileIsRepairedFromTheOther)
{
    const std::string good = make_file(9, {{"TAVPIPADDRESS", "10.20.0.1"}});
    std::string flipped = make_file(10, {{"TAVPIPADDRESS", "10.9.9.9"}});
    flipped[100] ^= 0x01;
    std::string badgen_lo = make_file(3, {{"X", "1"}});
    std::string badgen_hi = make_file(65279, {{"X", "1"}});
    struct Case {
        const char* what;
        std::string damaged;
    } cases[] = {
        {"flipped byte", flipped},
        {"short", good.substr(0, 4000)},
        {"text line", "new_config\n"},
        {"generation 3", badgen_lo},
        {"generation 65279", badgen_hi},
        {"erased", std::string(kFile, '\xFF')},
        {"missing", ""},
    };
    for (int damaged_no = 1; damaged_no <= 2; damaged_no++) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " in file " << damaged_no);
            put(damaged_no, c.damaged);
            put(3 - damaged_no, good);
            if (c.damaged.empty())
                std::filesystem::remove(host(damaged_no));
            ConfigParamInit();
            EXPECT_EQ(get("TAVPIPADDRESS"), "10.20.0.1");
            EXPECT_EQ(file(damaged_no), good);
        }
    }
}

TEST_F(ConfigStore, BothFilesDamagedClearsTheStore)
{
    std::string a = make_file(9, {{"K", "1"}}), b = make_file(9, {{"K", "2"}});
    a[50] ^= 0x40;
    b[0] ^= 0x01;
    start_with(a, b);
    EXPECT_TRUE(dump().empty());
    EXPECT_EQ(file(1), make_file(4, {}));
    EXPECT_EQ(file(2), make_file(4, {}));
    // The fall-back to defaults is in the fault log, as a report of its own.
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), 1);
    char report[512] = {};
    ASSERT_GT(fault_log_access(0, 1, report, 0, sizeof report), 0);
    EXPECT_NE(std::strstr(report, "both failed"), nullptr) << report;
    // A load that finds good files notes nothing.
    ConfigParamInit();
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), 1);
}

TEST_F(ConfigStore, CommitThatCannotOpenItsFileKeepsTheChangesForTheNextCommit)
{
    start_with(make_file(20, {{"RESETCAUSE", "1"}}), make_file(19, {{"RESETCAUSE", "0"}}));
    // File 1 is current, so the commit writes file 2: make it a directory.
    std::filesystem::remove(host(2));
    std::filesystem::create_directory(host(2));
    ASSERT_EQ(ConfigSetParam("RESETCAUSE", "2"), CONFIG_OK);
    EXPECT_EQ(ConfigCommit(), -1);
    EXPECT_EQ(get("RESETCAUSE"), "2") << "nothing was written, nothing is lost";
    EXPECT_EQ(parse_file(file(1)).keys, (Keys{{"RESETCAUSE", "1"}}));
    std::filesystem::remove(host(2));
    EXPECT_EQ(ConfigCommit(), 0) << "still uncommitted: the next commit writes it";
    EXPECT_EQ(parse_file(file(2)).keys, (Keys{{"RESETCAUSE", "2"}}));
}

// 40 records of 198 bytes (header 4, name 94 + NUL, value 98 + NUL) put
// the terminator at 4 + 7920.
void fill_40()
{
    for (int i = 0; i < 40; i++) {
        char name[100];
        std::snprintf(name, sizeof name, "%094d", i);
        ASSERT_EQ(ConfigSetParam(name, std::string(98, 'v').c_str()), CONFIG_OK);
    }
}

TEST_F(ConfigStore, ReplacementThatDoesNotFitKeepsTheOldRecord)
{
    ConfigParamInit();
    fill_40();
    ASSERT_EQ(ConfigSetParam("A", std::string(99, 'a').c_str()), CONFIG_OK);   // to 8030
    ASSERT_EQ(ConfigSetParam("B", std::string(99, 'b').c_str()), CONFIG_OK);   // to 8136
    ASSERT_EQ(ConfigSetParam("S", "s"), CONFIG_OK);                            // to 8144
    ASSERT_EQ(ConfigCommit(), 0);
    // Even without its old record the new one would need up to 8246.
    EXPECT_EQ(ConfigSetParam("S", std::string(99, 'L').c_str()), CONFIG_NO_ROOM);
    EXPECT_EQ(get("S"), "s");
    EXPECT_EQ(ConfigCommit(), 0);
    ConfigParamInit();
    EXPECT_EQ(get("S"), "s");
    EXPECT_EQ(ConfigSetParam("S", "ss"), CONFIG_OK);
    EXPECT_EQ(dump().back(), (std::pair<std::string, std::string>("S", "ss")));
}

TEST_F(ConfigStore, RoomBoundaryIsExact)
{
    ConfigParamInit();
    fill_40();
    uint32_t total = 0, used = 0;
    ASSERT_EQ(ConfigGetUsage(&total, &used), 0);
    EXPECT_EQ(total, 8192u);
    ASSERT_EQ(used, 7920u);
    // need = terminator + strlen(name) + strlen(value) + 10 must stay
    // below 8192.
    ASSERT_EQ(ConfigSetParam("A", std::string(99, 'a').c_str()), CONFIG_OK);   // to 8030
    EXPECT_EQ(ConfigSetParam(std::string(99, 'n').c_str(), std::string(53, 'x').c_str()),
              CONFIG_NO_ROOM);   // need 8192
    EXPECT_EQ(ConfigSetParam(std::string(99, 'n').c_str(), std::string(52, 'x').c_str()),
              CONFIG_OK);        // need 8191
    ASSERT_EQ(ConfigGetUsage(nullptr, &used), 0);
    EXPECT_EQ(used, 7920u + 106 + 157);
    EXPECT_EQ(ConfigSetParam("B", "b"), CONFIG_NO_ROOM);
    ASSERT_EQ(ConfigCommit(), 0);
    ConfigParamInit();
    EXPECT_EQ(dump().size(), 42u);
}

TEST_F(ConfigStore, CrcValidFileWithoutAnEndIsReadOnlyUpToTheFile)
{
    // Records run to byte 8191 with no terminator, and the CRC is right.
    std::string f(kFile, '\0');
    f[2] = 7;
    size_t off = 4;
    int n = 0;
    while (off + 4 + 100 <= kFile) {
        std::string name = "K" + std::to_string(n++);
        size_t vl = 100 - 4 - (name.size() + 1);
        f[off] = static_cast<char>(name.size() + 1);
        f[off + 1] = static_cast<char>(vl);
        f.replace(off + 4, name.size() + 1, name.c_str(), name.size() + 1);
        f.replace(off + 4 + name.size() + 1, vl - 1, std::string(vl - 1, 'v'));
        off += 100;
    }
    // The last record claims more bytes than the file holds.
    f[off] = 10;
    f[off + 1] = static_cast<char>(250);
    uint16_t c = crc_of(f);
    f[0] = static_cast<char>(c & 0xFF);
    f[1] = static_cast<char>(c >> 8);
    start_with(f, make_file(4, {}));
    // Generation 7 wins; every complete record before the overrun is kept
    // as long as a terminator still fits behind it.
    Keys keys = dump();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front().first, "K0");
    EXPECT_LE(static_cast<int>(keys.size()), n);
    uint32_t used = 0;
    ASSERT_EQ(ConfigGetUsage(nullptr, &used), 0);
    EXPECT_LE(used + 8, 8192u);
    ASSERT_EQ(ConfigSetParam("K0", "changed"), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), 0);
    Parsed p = parse_file(file(2));
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.gen, 8);
    EXPECT_EQ(p.keys.back(), (std::pair<std::string, std::string>("K0", "changed")));
}

// A flash that takes no writes: while one lives, no write of a file of the
// process gets a byte through (the store refuses a device at its paths, so
// the flash is made to fail as a regular file).
struct NoWrites {
    NoWrites()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit none{0, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoWrites() { ::setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved{};
};

TEST_F(ConfigStore, FailedCommitWriteIsReportedAndReturnsToTheLastCommit)
{
    start_with(make_file(20, {{"RESETCAUSE", "1"}}), make_file(19, {{"RESETCAUSE", "0"}}));
    // File 1 is current, so the commit writes file 2, which takes no bytes.
    ASSERT_EQ(ConfigSetParam("RESETCAUSE", "2"), CONFIG_OK);
    {
        NoWrites flash;
        EXPECT_EQ(ConfigCommit(), -1);
    }
    EXPECT_EQ(get("RESETCAUSE"), "1");
    EXPECT_EQ(parse_file(file(1)).keys, (Keys{{"RESETCAUSE", "1"}}));
}

TEST_F(ConfigStore, FilesThatCannotBeOpenedHoldNoImageUntilTheyCanBe)
{
    start_with(make_file(30, {{"UPGRADE", "NO"}}), make_file(30, {{"UPGRADE", "NO"}}));
    const std::string home = root_->host("/home");
    std::filesystem::rename(home, home + ".away");
    root_->write_file("/home", "not a directory");
    ConfigParamInit();
    EXPECT_EQ(get("UPGRADE"), "<absent>");
    EXPECT_EQ(ConfigSetParam("UPGRADE", "YES"), CONFIG_NO_ROOM);
    EXPECT_EQ(ConfigCommit(), -1);
    std::filesystem::remove(home);
    std::filesystem::rename(home + ".away", home);
    // The next call loads again and finds the committed keys.
    EXPECT_EQ(get("UPGRADE"), "NO");
    EXPECT_EQ(parse_file(file(1)).gen, 30);
    EXPECT_EQ(parse_file(file(2)).gen, 30);
}

TEST_F(ConfigStore, FlashThatTakesNoWritesDoesNotLoopTheClear)
{
    ConfigParamInit();
    NoWrites flash;
    ConfigClearAll();                                 // writes fail, the reload finds nothing: must return
    EXPECT_EQ(ConfigSetParam("K", "v"), CONFIG_OK);   // held in memory
    EXPECT_EQ(get("K"), "v");
    EXPECT_EQ(ConfigCommit(), -1);
}

// After every cut of a commit the next start finds the last committed keys
// and the other file is repaired to match.
TEST_F(ConfigStore, CutCommitsNeverLoseTheLastCommittedKeys)
{
    const size_t cuts[] = {0, 1, 2, 3, 4, 5, 8, 64, 255, 256, 257, 1000, 4096, 8000, 8190, 8191};
    // Generations run across the wrap: 65276 .. 65278, 4, 5.
    for (uint16_t g0 : {uint16_t(65276), uint16_t(65277), uint16_t(65278), uint16_t(4)}) {
        for (size_t cut : cuts) {
            for (int torn = 0; torn < 3; torn++) {
                SCOPED_TRACE(testing::Message() << "gen " << g0 << " cut " << cut << " mode " << torn);
                Keys committed = {{"IF0IPADDRESS", "10.1.1." + std::to_string(g0 % 200)},
                                  {"GEN", std::to_string(g0)}};
                start_with(make_file(g0, committed), make_file(g0 == 4 ? 65278 : g0 - 1, {{"OLD", "x"}}));
                ASSERT_EQ(dump(), committed);
                int target = 2;   // file 1 is current (newer)
                const std::string old_target = file(target);
                ASSERT_EQ(ConfigSetParam("GEN", "next"), CONFIG_OK);
                ASSERT_EQ(ConfigSetParam("NEWKEY", std::string(90, 'n').c_str()), CONFIG_OK);
                ASSERT_EQ(ConfigCommit(), 0);
                const std::string written = file(target);
                ASSERT_EQ(parse_file(written).gen, g0 == 65278 ? 4 : g0 + 1);

                // Cut: 0 = write stopped (new head, old tail); 1 = file
                // truncated; 2 = the new file with one flipped bit.
                std::string cutf;
                if (torn == 0)
                    cutf = written.substr(0, cut) + old_target.substr(cut);
                else if (torn == 1)
                    cutf = written.substr(0, cut);
                else {
                    cutf = written;
                    cutf[cut] ^= static_cast<char>(1 << (cut % 8));
                }
                put(target, cutf);
                ConfigParamInit();
                if (cutf == written) {
                    EXPECT_EQ(get("GEN"), "next");
                } else {
                    EXPECT_EQ(dump(), committed);
                    // An invalid cut file is repaired; a valid one can only
                    // be the older file, whole.
                    if (!parse_file(cutf).valid)
                        EXPECT_EQ(file(target) == file(1), true);
                    else
                        EXPECT_EQ(cutf, old_target);
                }
                EXPECT_TRUE(parse_file(file(1)).valid);
                EXPECT_TRUE(parse_file(file(2)).valid);
            }
        }
    }
}

// A writer killed at random moments: the next start finds the last value
// whose commit returned, or the one in flight, and two valid files.
// KEMA_CONFIG_SOAK=<rounds> makes it a soak run (default 12 rounds).
TEST_F(ConfigStore, KilledWriterLeavesALoadableStore)
{
    ConfigParamInit();
    const char* env = std::getenv("KEMA_CONFIG_SOAK");
    const int rounds = env ? std::atoi(env) : 12;
    std::mt19937 rng(kema_test_seed(11));
    for (int round = 0; round < rounds; round++) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(p[0]);
            ConfigParamInit();
            char buf[32];
            long n = ConfigGetParam("COUNT", buf, sizeof buf) == CONFIG_OK ? std::atol(buf) : 0;
            for (;;) {
                n++;
                ConfigSetParam("COUNT", std::to_string(n).c_str());
                ConfigSetParam("PAD", std::string(static_cast<size_t>(n % 90), 'p').c_str());
                if (ConfigCommit() != 0)
                    ::_exit(3);
                if (::write(p[1], &n, sizeof n) != sizeof n)
                    ::_exit(4);
            }
        }
        ::close(p[1]);
        ::usleep(static_cast<useconds_t>(200 + rng() % 3000));
        ::kill(pid, SIGKILL);
        long last = -1, v;
        while (::read(p[0], &v, sizeof v) == sizeof v)
            last = v;
        ::close(p[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ConfigParamInit();
        long now = std::atol(get("COUNT").c_str());
        if (last >= 0) {
            EXPECT_TRUE(now == last || now == last + 1) << now << " after " << last;
        }
        EXPECT_TRUE(parse_file(file(1)).valid);
        EXPECT_TRUE(parse_file(file(2)).valid);
    }
}

TEST_F(ConfigStore, ThreadsShareTheStoreSafely)
{
    ConfigParamInit();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++) {
        ts.emplace_back([t] {
            for (int i = 0; i < 50; i++) {
                std::string k = "T" + std::to_string(t);
                ConfigSetParam(k.c_str(), std::to_string(i).c_str());
                char buf[16];
                ConfigGetParam(k.c_str(), buf, sizeof buf);
                if (i % 10 == 0)
                    ConfigCommit();
            }
        });
    }
    for (auto& th : ts)
        th.join();
    ASSERT_EQ(ConfigCommit(), 0);
    ConfigParamInit();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(get(("T" + std::to_string(t)).c_str()), "49");
}

TEST_F(ConfigStore, TestWriteAidResults)
{
    ConfigParamInit();
    const uint8_t b[] = {1, 2, 3};
    EXPECT_EQ(configTestFuncWrite(0, 8190, b, 3), 2);
    EXPECT_EQ(file(1).substr(8190), std::string("\x01\x02", 2));
    EXPECT_EQ(configTestFuncWrite(1, -1, nullptr, 0), 8192);
    EXPECT_EQ(file(2), std::string(kFile, '\xFF'));
    EXPECT_EQ(configTestFuncWrite(1, 8192, b, 3), -100);
    put(2, "short");
    EXPECT_EQ(configTestFuncWrite(1, 0, b, 3), -4);
    std::filesystem::remove(host(2));
    EXPECT_EQ(configTestFuncWrite(1, 0, b, 3), -1);
}
