// Fault log reader and trim, symbol map lookup, on small fixture files.
#include "sys/faultlog.h"

#include "platform/board.h"
#include "platform/testing/board_root.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Report {
    std::string head, body, dump, tail;
    std::string all() const { return head + body + dump + tail; }
    std::string without_dump() const { return head + body + tail; }
};

// Report i; cr puts a CR before the dump markers.
Report report(int i, bool pc = true, bool cr = false)
{
    char b[128];
    Report r;
    std::snprintf(b, sizeof b, "=== Fault Time : 2026-12-21 10:%02d:00 ===\n", i);
    r.head = b;
    std::snprintf(b, sizeof b, "Process : gwapp (pid %d)\nSignal  : 11\n", 100 + i);
    r.body = b;
    if (pc) {
        std::snprintf(b, sizeof b, "PC is at 4000%04x (LMON_Task+0x10)\n", i);
        r.body += b;
    }
    r.dump = std::string(cr ? "\r" : "") + "SP-dump Start: 0xbefff000\n" +
             " 0xbefff000: 00000000 00000001 00000002 00000003\n" +
             " 0xbefff010: deadbeef cafebabe 00000000 00000000\n" + (cr ? "\r" : "") +
             "SP-dump End: 0xbefff020\n";
    std::snprintf(b, sizeof b, "Backtrace: %d frames\n", i % 5);
    r.tail = b;
    return r;
}

std::string log_of(int from, int to, bool cr = false)
{
    std::string s;
    for (int i = from; i < to; i++)
        s += report(i, true, cr).all();
    return s;
}

class FaultLog : public ::testing::Test {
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
    void write_log(const std::string& s) const { root_->write_file("/fault_log.txt", s); }
    std::string read_log() const { return root_->read_file("/fault_log.txt"); }
    bool exists(const char* p) const { return std::filesystem::exists(root_->host(p)); }
    // Copies through a buffer with a guard area behind the given size.
    std::pair<int32_t, std::string> copy(int32_t n, int32_t count, int32_t with_dump, size_t size = 8192)
    {
        std::vector<char> buf(size + 64, '#');
        int32_t rc = fault_log_access(n, count, buf.data(), with_dump, size);
        for (size_t i = size; i < buf.size(); i++)
            EXPECT_EQ(buf[i], '#') << "written past the buffer at " << i;
        return {rc, rc > 0 ? std::string(buf.data()) : std::string()};
    }

    std::unique_ptr<TempBoardRoot> root_;
    std::string saved_;
};

} // namespace

TEST_F(FaultLog, CountsAndSizesReports)
{
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), -1);   // no log
    write_log("boot noise before any report\n" + log_of(0, 12));
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), 12);
    // The first report counts its marker line, later ones do not.
    size_t best = report(0).all().size();
    for (int i = 1; i < 12; i++)
        best = std::max(best, report(i).all().size() - report(i).head.size());
    EXPECT_EQ(fault_log_access(-2, 0, nullptr, 0, 0), static_cast<int32_t>(best + 80));
    write_log("no reports here\n");
    EXPECT_EQ(fault_log_access(-1, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(fault_log_access(-2, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(fault_log_access(-5, 0, nullptr, 0, 0), -2);
}

TEST_F(FaultLog, TrimKeepsTheNewestReportsInOrder)
{
    write_log(log_of(0, 25));
    EXPECT_EQ(fault_log_trim(20), 0);
    EXPECT_EQ(read_log(), log_of(5, 25));
    EXPECT_FALSE(exists("/_fault_log.txt"));

    write_log(log_of(0, 15));
    EXPECT_EQ(fault_log_trim(20), 15);
    EXPECT_EQ(read_log(), log_of(0, 15));
    EXPECT_EQ(fault_log_trim(0), -1);
    write_log("nothing\n");
    EXPECT_EQ(fault_log_trim(20), -2);
    std::filesystem::remove(root_->host("/fault_log.txt"));
    EXPECT_EQ(fault_log_trim(20), -2);
}

TEST_F(FaultLog, CopiesReportsWithAndWithoutTheStackDump)
{
    std::string log = log_of(0, 4);
    write_log(log);
    auto r = copy(0, 1, 1);
    EXPECT_EQ(r.second, report(0).all());   // marker line included
    EXPECT_EQ(r.first, static_cast<int32_t>(report(0).all().size()));

    r = copy(3, 2, 1);   // only report 3 is left
    EXPECT_EQ(r.second, report(3).all());
    EXPECT_EQ(r.first, static_cast<int32_t>(report(3).all().size()));

    r = copy(1, 2, 0);
    EXPECT_EQ(r.second, report(1).without_dump() + report(2).without_dump());

    // Dump markers after a CR are recognised too.
    write_log(report(7, true, true).all() + report(8, true, true).all());
    r = copy(0, 2, 0);
    EXPECT_EQ(r.second, report(7, true, true).without_dump() + report(8, true, true).without_dump());

    write_log(log);
    EXPECT_EQ(copy(4, 1, 1).first, -3);
    EXPECT_EQ(copy(0, 0, 1).first, -2);
    EXPECT_EQ(fault_log_access(0, 1, nullptr, 1, 100), -2);
}

TEST_F(FaultLog, CopyNeverPassesTheCallersBuffer)
{
    write_log(log_of(0, 3));
    const Report r0 = report(0);
    // Room for the marker line and a little: whole lines only.
    auto r = copy(0, 3, 1, r0.head.size() + 5);
    EXPECT_EQ(r.second, r0.head);
    EXPECT_EQ(r.first, static_cast<int32_t>(r0.head.size()));
    // Exactly the report and its NUL.
    r = copy(0, 1, 1, r0.all().size() + 1);
    EXPECT_EQ(r.second, r0.all());
    r = copy(0, 1, 1, r0.all().size());   // one byte short: the last line stays out
    EXPECT_EQ(r.first, static_cast<int32_t>(r0.all().size() - r0.tail.size()));
    EXPECT_EQ(copy(0, 1, 1, 3).first, -4);   // not even the marker line fits
}

TEST_F(FaultLog, ExtractsTheProgramCounter)
{
    write_log(report(0).all() + report(1, false).all() + report(2).all());
    char pc[16];
    EXPECT_EQ(fault_log_access(-4, 2, pc, 0, sizeof pc), 8);
    EXPECT_STREQ(pc, "40000002");
    EXPECT_EQ(fault_log_access(-4, 0, pc, 0, sizeof pc), 8);
    EXPECT_STREQ(pc, "40000000");
    EXPECT_EQ(fault_log_access(-4, 1, pc, 0, sizeof pc), -4);   // no "PC is at " line
    EXPECT_EQ(fault_log_access(-4, 3, pc, 0, sizeof pc), -3);
    EXPECT_EQ(fault_log_access(-4, -1, pc, 0, sizeof pc), -2);
    EXPECT_EQ(fault_log_access(-4, 0, pc, 0, 8), -2);   // no room for the NUL
}

TEST_F(FaultLog, DeleteReportsSuccess)
{
    write_log(log_of(0, 2));
    EXPECT_EQ(fault_log_access(-3, 0, nullptr, 0, 0), 0);
    EXPECT_FALSE(exists("/fault_log.txt"));
    EXPECT_EQ(fault_log_access(-3, 0, nullptr, 0, 0), -1);
}

TEST_F(FaultLog, SymbolMapLookup)
{
    char out[256];
    EXPECT_EQ(app_map_lookup("00008100", out, sizeof out), -1);
    root_->write_file("/etc/_app.map",
                      "00008000 T _start\n"
                      "00008100 T main\n"
                      "00008200 t helper\n"
                      "00009000 A _end\n\n");
    struct Case {
        const char* hex;
        int32_t rc;
        const char* line;
    } cases[] = {
        {"00008150", 15, "00008100 T main"},    // between two symbols: the lower
        {"00008100", 15, "00008100 T main"},    // on a symbol
        {"00008000", 17, "00008000 T _start"},
        {"000081ff", 15, "00008100 T main"},
        {"00008fff", 17, "00008200 t helper"},
        {"00009000", 15, "00009000 A _end"},
        {"00009001", -3, nullptr},              // beyond "_end"
        {"00007fff", -4, nullptr},              // before the first symbol
    };
    for (const auto& c : cases) {
        std::memset(out, 0, sizeof out);
        EXPECT_EQ(app_map_lookup(c.hex, out, sizeof out), c.rc) << c.hex;
        if (c.line) {
            EXPECT_STREQ(out, c.line) << c.hex;
        }
    }
    char small[8];
    EXPECT_EQ(app_map_lookup("00008150", small, sizeof small), 7);
    EXPECT_STREQ(small, "0000810");

    root_->write_file("/etc/_app.map", "00008000 T _start\n00008100 T main\n");
    EXPECT_EQ(app_map_lookup("00008100", out, sizeof out), -2);
}

TEST_F(FaultLog, SymbolMapLargerThanOneReadWindow)
{
    std::string map;
    char line[64];
    for (int i = 0; i < 400; i++) {
        std::snprintf(line, sizeof line, "%08x T function_number_%04d\n", 0x10000 + i * 0x40, i);
        map += line;
    }
    map += "00016400 A _end\n";
    root_->write_file("/etc/_app.map", map);
    char out[256];
    EXPECT_GT(app_map_lookup("00013210", out, sizeof out), 0);
    EXPECT_STREQ(out, "00013200 T function_number_0200");
    EXPECT_EQ(app_map_lookup("00016401", out, sizeof out), -3);
}

// The maintenance log holds its newest 100 reports and leaves the fault
// log alone.
TEST_F(FaultLog, MaintenanceNotesKeepTheirNewestReportsApart)
{
    write_log(log_of(0, 1));
    for (int i = 0; i < 105; i++)
        ASSERT_EQ(maint_log_note(("word " + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(read_log(), log_of(0, 1));
    std::string m = root_->read_file("/maint_log.txt");
    size_t reports = 0;
    for (size_t at = m.find("=== Fault Time : "); at != std::string::npos; at = m.find("=== Fault Time : ", at + 1))
        reports++;
    EXPECT_EQ(reports, 100u);
    EXPECT_EQ(m.find("\nword 4\n"), std::string::npos) << "the oldest went first";
    EXPECT_NE(m.find("\nword 5\n"), std::string::npos);
    EXPECT_EQ(m.compare(m.size() - 9, 9, "word 104\n"), 0) << m.substr(m.size() - 40);
    EXPECT_FALSE(exists("/_maint_log.txt"));
}
