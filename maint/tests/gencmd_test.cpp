// General maintenance commands, called as the interpreter calls them, with
// console channel 0 moved to a private line so that their output is read
// here. The console tasks are started first; the maintenance task sits idle
// at its wake-up key meanwhile.
#include "maint/gencmd.h"
#include "maint/maint.h"
#include "maint/tests/console_start.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "platform/board.h"
#include "platform/reboot.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/tests/fake_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

class GenCmd : public ::testing::Test
{
protected:
    static constexpr int32_t kLine = 6;
    void SetUp() override
    {
        start_console();
        ConfigParamInit(); // the store's first load prints; keep it out of the captures
        ASSERT_NE(fake_.attach(kLine), nullptr);
        CONS_OutDelete(0);
        ASSERT_EQ(CONS_OutCreate(0, kLine, 16384, 1), 0);
    }
    void TearDown() override
    {
        CONS_OutDelete(0);
        CONS_OutCreate(0, LINE_SERIAL, 16384, 1);
        LINE_Unregister(kLine);
    }
    // Runs one command line through its handler; what it printed.
    std::string run(void (*handler)(CliLine*), const std::string& text)
    {
        line_ = CliLine{};
        std::snprintf(line_.input, sizeof line_.input, "%s", text.c_str());
        CLI_SplitLine(&line_);
        fake_.take();
        handler(&line_);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return fake_.take();
    }
    static std::string key(const char* name)
    {
        char buf[64] = "<none>";
        ConfigGetParam(name, buf, sizeof buf);
        return buf;
    }
    FakeLine fake_;
    CliLine line_{};
};

auto contains(const std::string& got, const std::string& want)
{
    return got.find(want) != std::string::npos;
}

TEST_F(GenCmd, VersionsAndUsage)
{
    std::string got = run(mnt_Ver, "ver");
    EXPECT_TRUE(contains(got, "\r\n BootLdr Ver.  : ")) << got;
    EXPECT_TRUE(contains(got, " Current Ver.  : 4.0Ja, 27 OCT 2009\r\n Board Issue   : ")) << got;
    got = run(mnt_Ver, "ver ker");
    EXPECT_TRUE(contains(got, "\r\n  Kernel version : ")) << got;
    EXPECT_FALSE(contains(got, "N/A"));
    EXPECT_TRUE(contains(run(mnt_Ver, "ver vsp"), "\r\n  VSP version : "));
    EXPECT_EQ(run(mnt_Ver, "ver what"),
              "\r\nShow S/W version Display\n\rusage : ver     - Display Gateway Version\n\r"
              "        ver vsp - Display VSP Version\n\r        ver ker - Display Kernel Version\n\r");
    EXPECT_TRUE(contains(run(mnt_BdIssue, "bdissue"), " Board Issue   : "));
}

TEST_F(GenCmd, TraceSwitchesAndItsKeys)
{
    struct Case {
        const char* line;
        const char* out;
        int trace;
        const char* bt;
        const char* t1;
    } cases[] = {
        {"tr cmd", "\r\n     Board Trace Enabled.........\r\n", 1, "YES", "<none>"},
        {"tr voce", "\r\n     Voce Trace Enabled.........\r\n", 1, "YES", "YES"},
        {"tr off", "\r\n     Board Trace Disabled.........\r\n", 0, "NO", "NO"},
        {"tr t1", "\r\n\r\n<-- wrong option...\n\r", 0, "NO", "NO"},
        {"tr", "\r\nSet Trace Option\n\rusage : trace cmd   - Enable Board Trace\n\r"
               "        trace off   - Diable Board Trace\n\r", 0, "NO", "NO"},
    };
    ConfigSetParam("T1ENABLE", "");
    for (const Case& c : cases) {
        EXPECT_EQ(run(mnt_Trace, c.line), c.out) << c.line;
        EXPECT_EQ(g_bBoardTrace.load(), c.trace) << c.line;
        EXPECT_EQ(key("BTENABLE"), c.bt) << c.line;
        EXPECT_EQ(key("T1ENABLE"), c.t1) << c.line;
    }
}

TEST_F(GenCmd, FaultLogViewLastAndClear)
{
    plat_unlink("/fault_log.txt");
    EXPECT_EQ(run(mnt_Log, "log view"), "\r\nTotal Fault Count = 0\n\r");
    {
        FILE* f = plat_fopen("/fault_log.txt", "w");
        ASSERT_NE(f, nullptr);
        std::string big(400, 'x'); // printed in pieces
        std::fprintf(f, "=== Fault Time : one\nPC is at 00001234\n%s\n"
                        "SP-dump Start:\nSTACKONE\nSP-dump End:\n"
                        "=== Fault Time : two\nPC is at 00005678\n",
                     big.c_str());
        std::fclose(f);
    }
    std::string got = run(mnt_Log, "log view");
    EXPECT_TRUE(contains(got, "Total Fault Count = 2\n\rindex(1)\n\r" + std::string(60, '*') + "\n\r=== Fault Time : one"))
        << got;
    EXPECT_TRUE(contains(got, std::string(400, 'x')));
    EXPECT_TRUE(contains(got, "index(2)"));
    EXPECT_FALSE(contains(got, "STACKONE"));
    EXPECT_TRUE(contains(run(mnt_Log, "log view dump"), "STACKONE"));
    got = run(mnt_Log, "log view junk last");
    EXPECT_FALSE(contains(got, "index(1)")) << got;
    EXPECT_TRUE(contains(got, "index(2)\n\r")) << got;
    EXPECT_TRUE(contains(run(mnt_Log, "log"), "usage : log view|clear [dump last]\n\r"));
    EXPECT_EQ(run(mnt_Log, "log other"), "");
    EXPECT_EQ(run(mnt_Log, "log clear"), "\n\r\n\r");
    EXPECT_EQ(run(mnt_Log, "log view"), "\r\nTotal Fault Count = 0\n\r");
}

TEST_F(GenCmd, PidReadsTwoDigitWords)
{
    struct Case {
        const char* line;
        const char* out; // the start of what is printed
    } cases[] = {
        {"pid", "\r\nProcess priority management tool\n\rusage : pid set|get pid # priority\n\r"},
        {"pid set 34", "\r\nProcess priority management tool\n\rusage : pid set|get pid # priority\n\r"},
        {"pid help x", "\r\nProcess priority management tool\n\rusage : pid set|get pid #\n\r"},
        {"pid get 00", "\r\npid : 0, priority : "},
        {"pid get 5", "\r\npid : 2, priority : "},  // the NUL read as the second digit
        {"pid get -", "\r\npid : -78, priority : -1"}, // no such process
        {"pid set -1 -0", "\r\npid : -29, priority : 48\r\npid : -29, priority : -1\r\n"},
        {"pid other 12", ""},
    };
    for (const Case& c : cases) {
        std::string got = run(mnt_Pid, c.line);
        EXPECT_EQ(got.rfind(c.out, 0), 0u) << c.line << ": " << got;
    }
}

TEST_F(GenCmd, PingChecksItsArguments)
{
    const std::string usage = "\r\n usage : ping |options| ip-address\n\r";
    const std::string bad = "\r\n no or invalid ip-address!\n\r";
    struct Case {
        const char* line;
        std::string out;
    } cases[] = {
        {"ping", usage},
        {"ping -c2 -w1", bad},
        {"ping 10.20.0.999", bad},
        {"ping host;reboot", bad},
        {"ping -c0 -i-5 -wnan 10.20.0.1", "\r\n"}, // nothing sent
    };
    for (const Case& c : cases) {
        std::string got = run(mnt_Ping, c.line);
        EXPECT_EQ(got.rfind(c.out, 0), 0u) << c.line << ": " << got;
        if (c.out != usage) {
            EXPECT_EQ(got, c.out) << c.line;
        }
    }
}

TEST_F(GenCmd, ThreadTraceWithoutTheModuleReportsTheError)
{
    std::string got = run(mnt_Ts, "ts 1");
    EXPECT_EQ(got.rfind("\r\nerror=-", 0), 0u) << got;
    EXPECT_EQ(run(mnt_Ts, "ts").rfind("\r\n*** Thread Information ***\n\r", 0), 0u);
}

TEST_F(GenCmd, ResetStopsTheKicksWaitsAndReboots)
{
    int before = plat_reboot_count();
    uint8_t wd = g_oWatchdogEnable;
    g_oWatchdogEnable = 1;
    int asked = 0;
    plat_reboot_set_hook([&asked](const char*) {
        ++asked;
        throw std::runtime_error("rebooted");
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(run(mnt_Reset, "reset"), std::runtime_error);
    plat_reboot_set_hook(nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1300));
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_GE(plat_reboot_count() - before, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(fake_.take(), "\r\nthe adjunct gateway is reset\r\n\r\nRB_AUTOBOOT\r\n");
    g_oWatchdogEnable = wd;
}

} // namespace
