// Network set-up commands: nr view, the nr set dialog driven key by key
// and line by line as the editor and the command loop drive it, and the
// factory defaults. Console channel 0 is moved to a private line (see the
// general command tests).
#include "maint/netcmd.h"
#include "maint/maint.h"
#include "maint/tests/console_start.h"

#include "gateway/board.h"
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

class NetCmd : public ::testing::Test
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
        for (const char* k : {"IPMODE", "SETDIRECTSENDING", "IF0DHCP", "IF0IPADDRESS", "IF0IPGATEWAY", "IF0IPNETMASK",
                              "TAVPIPADDRESS", "IF0VLANTAG", "IF0PRIORITYTAG", "IF0MAC"})
            ConfigSetParam(k, "");
        ConfigCommit();
        wd_ = g_oWatchdogEnable;
        plat_reboot_set_hook([](const char*) { throw std::runtime_error("rebooted"); });
    }
    void TearDown() override
    {
        plat_reboot_set_hook(nullptr);
        g_oWatchdogEnable = wd_;
        mnt_NetDialogReset();
        CONS_OutDelete(0);
        CONS_OutCreate(0, LINE_SERIAL, 16384, 1);
        LINE_Unregister(kLine);
    }
    std::string out()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return fake_.take();
    }
    // A line as the command loop hands it to the dialog.
    std::string enter(const std::string& text)
    {
        line_ = CliLine{};
        std::snprintf(line_.input, sizeof line_.input, "%s", text.c_str());
        CLI_SplitLine(&line_);
        mnt_NetDialogInput(&line_);
        return out();
    }
    std::string nr(const std::string& text)
    {
        line_ = CliLine{};
        std::snprintf(line_.input, sizeof line_.input, "%s", text.c_str());
        CLI_SplitLine(&line_);
        mnt_Nr(&line_);
        return out();
    }
    static std::string key(const char* name)
    {
        char buf[64] = "<none>";
        ConfigGetParam(name, buf, sizeof buf);
        return buf;
    }
    FakeLine fake_;
    CliLine line_{};
    uint8_t wd_ = 0;
};

bool has(const std::string& got, const std::string& want)
{
    return got.find(want) != std::string::npos;
}

TEST_F(NetCmd, ViewShowsTheStoredKeys)
{
    ConfigSetParam("SETDIRECTSENDING", "");
    ConfigCommit();
    std::string got = nr("nr");
    EXPECT_TRUE(has(got, "Registration Mode    : Local Mode\r\n")) << got;
    EXPECT_EQ(key("SETDIRECTSENDING"), "YES"); // written when missing
    EXPECT_TRUE(has(got, "ip address           : N/A\r\n"));
    EXPECT_TRUE(has(got, "\r\nmac address has not been set.\r\n\r\n"));
    ConfigSetParam("IPMODE", "LOCAL");
    ConfigSetParam("SETDIRECTSENDING", "NO");
    ConfigSetParam("IF0DHCP", "FIXED");
    ConfigSetParam("IF0IPADDRESS", "10.1.2.3");
    ConfigSetParam("IF0VLANTAG", "12");
    ConfigSetParam("IF0MAC", "00:11:22:33:44:55");
    got = nr("nr view");
    for (const char* want : {"Registration Mode    : Local Remote Mode\r\n", "IP Mode              : Fixed Mode\r\n",
                             "ip address           : 10.1.2.3\r\n", "vlan tag             : 12\r\n",
                             "priority tag         : N/A\r\n", "\r\nmac address          : 00:11:22:33:44:55\r\n"})
        EXPECT_TRUE(has(got, want)) << want << got;
    EXPECT_EQ(nr("nr what"), "\a\a\t Bad input!\n\r");
}

TEST_F(NetCmd, TagAndAddressChecks)
{
    struct Case {
        const char* text;
        int vlan, prio, addr;
    } cases[] = {
        {"del", 1, 1, 0},  {"DeL", 1, 1, 0},  {"dd", 0, 0, 0},   {"4094", 2, 0, 1}, {"4095", 0, 0, 1}, // one number is an address
        {"7", 2, 2, 1},    {"8", 2, 0, 1},    {"", 0, 0, 0},     {"10.10.10.256", 0, 0, 0},
        {"255.255.255.255", 0, 0, 0},         {"10.1.2.3", 0, 0, 1}, {"00000000000000000000000000000000001", 0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mnt_CheckVlanTag(c.text), c.vlan) << c.text;
        EXPECT_EQ(mnt_CheckPriorityTag(c.text), c.prio) << c.text;
        EXPECT_EQ(mnt_InetAddr(c.text), c.addr) << c.text;
    }
}

TEST_F(NetCmd, FixedAddressDialogSavesAndRestarts)
{
    ConfigSetParam("TAVPIPADDRESS", "10.9.9.9");
    EXPECT_TRUE(has(nr("nr set"), "Mode(1:Local/2:LocalRemote/3:Remote) : "));
    EXPECT_EQ(g_iNetDialogStep, 1);
    EXPECT_EQ(mnt_NetDialogKey('7'), 0);
    EXPECT_EQ(mnt_NetDialogKey('2'), 2);
    EXPECT_EQ(out(), " 2\r\n     DHCP (Y/N)             : ");
    EXPECT_EQ(mnt_NetDialogKey('n'), 2);
    EXPECT_EQ(g_iNetDialogStep, 3);
    EXPECT_EQ(mnt_NetDialogKey('a'), 0); // only digits and '.'
    EXPECT_EQ(mnt_NetDialogKey('.'), 1);
    out();
    struct Step {
        const char* line;
        const char* shown;
        int step;
    } steps[] = {
        {"10.10.10.256", "  Invalid IP Address\r\n     IP Address             : ", 3},
        {"255.255.255.255", "  Invalid IP Address", 3},
        {"10.1.2.3", "\r\n     GATEWAY                : ", 4},
        {"", "0.0.0.0\r\n     SUBNET MASK            : ", 5}, // unset: the default
        {"255.255.0.0", "TAVO IP Address", 6},
        {"", "10.9.9.9\r\n     VLAN TAG (0~4094|del)  : ", 7},   // kept
        {"4095", "  Invalid VLAN Tag", 7},
        {"dd", "  Invalid VLAN Tag", 7},
        {"4094", "PRIORITY TAG (0~7|del) : ", 8},
        {"8", "  Invalid PTag", 8},
        {"DEL", "     REGISTRATION MODE  : LOCAL REMOTE\r\n     IP MODE            : FIXED\r\n"
                "     IP Address         : 10.1.2.3\r\n     GATEWAY            : 0.0.0.0\r\n", 9},
    };
    for (const Step& s : steps) {
        std::string got = enter(s.line);
        EXPECT_TRUE(has(got, s.shown)) << s.line << ": " << got;
        EXPECT_EQ(g_iNetDialogStep, s.step) << s.line;
    }
    EXPECT_EQ(mnt_NetDialogKey('x'), 0);
    EXPECT_EQ(key("IF0IPADDRESS"), "<none>"); // nothing stored before the save
    EXPECT_THROW(mnt_NetDialogKey('s'), std::runtime_error);
    std::string said = out();
    EXPECT_TRUE(has(said, " S\r\n     Save IP Configuration and Reset.\r\n\r\n")) << said;
    EXPECT_TRUE(has(said, "RB_AUTOBOOT\r\n")) << said;
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    struct Key {
        const char* name;
        const char* value;
    } keys[] = {{"IPMODE", "LOCAL"},           {"SETDIRECTSENDING", "NO"},  {"IF0DHCP", "FIXED"},
                {"IF0IPADDRESS", "10.1.2.3"},  {"IF0IPGATEWAY", "0.0.0.0"}, {"IF0IPNETMASK", "255.255.0.0"},
                {"TAVPIPADDRESS", "10.9.9.9"}, {"IF0VLANTAG", "4094"},     {"IF0PRIORITYTAG", "<none>"}};
    for (const Key& k : keys)
        EXPECT_EQ(key(k.name), k.value) << k.name;
}

TEST_F(NetCmd, DhcpSkipsTheAddressesAndCancelKeepsTheStore)
{
    mnt_PromptRegMode();
    EXPECT_EQ(mnt_NetDialogKey('3'), 2);
    EXPECT_EQ(mnt_NetDialogKey('Y'), 2);
    EXPECT_EQ(g_iNetDialogStep, 6);
    enter("10.2.2.2");
    enter("");
    std::string got = enter("");
    EXPECT_TRUE(has(got, "     IP MODE            : DHCP\r\n     TAVO IP Address    : 10.2.2.2\r\n")) << got;
    EXPECT_FALSE(has(got, "IP Address         :"));
    got = enter("no");
    EXPECT_TRUE(has(got, "\r\n     Operation Cancelled...\r\n\r\n\n\rmain> ")) << got;
    EXPECT_EQ(g_iNetDialogStep, 0);
    EXPECT_EQ(key("IF0DHCP"), "<none>");

    // CTRL-C ends the dialog at any step.
    mnt_PromptRegMode();
    mnt_NetDialogKey('1');
    out();
    EXPECT_EQ(mnt_NetDialogKey(0x03), 0);
    EXPECT_EQ(out(), "^C\r\n\r\n");
    EXPECT_EQ(g_iNetDialogStep, 0);
    // An empty line at the mode question takes the stored mode.
    ConfigSetParam("IPMODE", "REMOTE");
    mnt_PromptRegMode();
    EXPECT_TRUE(has(enter(""), " (Remote Mode)\r\n     DHCP (Y/N)             : "));
    EXPECT_TRUE(has(enter("q"), "\r\n\r\n     Error: It is not valid.\r\n     DHCP (Y/N)             : "));
}

TEST_F(NetCmd, FactoryDefaultsByModelThenAnEmptyStore)
{
    char model[sizeof g_acBoardModel];
    std::memcpy(model, g_acBoardModel, sizeof model);
    std::snprintf(g_acBoardModel, sizeof g_acBoardModel, "KEMA32");
    ConfigSetParam("$PWVAL", "abc");
    ConfigCommit();
    EXPECT_THROW(mnt_NetFactoryDefaults(), std::runtime_error);
    std::memcpy(g_acBoardModel, model, sizeof model);
    std::string got = out();
    EXPECT_TRUE(has(got, "   IP       : 10.10.10.247\r\n")) << got;
    EXPECT_TRUE(has(got, "\r\n rebooting...\r\n\r\n")) << got;
    EXPECT_TRUE(has(got, "RB_AUTOBOOT\r\n")) << got;
    EXPECT_EQ(key("$PWVAL"), "<none>");
    EXPECT_EQ(key("IF0IPADDRESS"), "<none>");
}

} // namespace
