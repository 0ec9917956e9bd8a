// Network configuration from the keys and the boot environment; the main
// loop's download and exit flags; the periodic router watch.
#include "gw_fixture.h"

#include "platform/device.h"
#include "sys/config.h"
#include "web/download.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace {

class NetConfig : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        root_.write_file("/bootenv.txt", "ipaddr=10.20.0.2\ngatewayip=10.20.0.1\n"
                                         "netmask=255.255.255.0\nethaddr=02:00:0a:14:00:07\n");
        g_iBootEnvFd = dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
    }
    void TearDown() override
    {
        dev_close(g_iBootEnvFd);
        g_iBootEnvFd = -1;
        GwTest::TearDown();
    }
    void keys(std::initializer_list<std::pair<const char*, const char*>> kv)
    {
        for (auto& p : kv)
            ConfigSetParam(p.first, p.second);
        ConfigCommit();
    }
};

TEST_F(NetConfig, EmptyStoreGetsItsDefaultsAndTheBootIdentity)
{
    ASSERT_EQ(CSLNK_SetParam(), 0);
    struct {
        const char* key;
        const char* value;
    } want[] = {{"IF0DHCP", "FIXED"},           {"IPMODE", "LOCAL"},
                {"SETDIRECTSENDING", "YES"},     {"TAVPIPADDRESS", "10.10.10.2"},
                {"T1ENABLE", "NO"},              {"BTENABLE", "NO"},
                {"NETWORK_JITTER", "20"},        {"IF0ENABLED", "YES"},
                {"IF0IPADDRESS", "10.20.0.2"},   {"IF0IPGATEWAY", "10.20.0.1"},
                {"IF0IPNETMASK", "255.255.255.0"}, {"IF0MAC", "02:00:0a:14:00:07"},
                {"IF0DHCP_A", "Static"}};
    for (auto& w : want)
        EXPECT_EQ(key(w.key), w.value) << w.key;
    EXPECT_EQ(g_dwLocalIpAddr, inet_addr("10.20.0.2"));
    EXPECT_EQ(g_dwRouterIpAddr, inet_addr("10.20.0.1"));
    EXPECT_STREQ(g_acTavpIpAddr, "10.10.10.2");
    EXPECT_EQ(g_oSetDirectSending, 1);
    EXPECT_EQ(g_oRemoteMode, 0);
    EXPECT_EQ(g_iRegRetryTimer, 300);               // MAC ending 07: 100 + 100 x (7 mod 5)
    EXPECT_EQ(g_ucRtpDSCPParam, 4);
    EXPECT_EQ(g_wVlanTag, 0xFFFF);
    EXPECT_EQ(0, std::memcmp(g_acIpsecSharedKey, "WUF-MONDRAVO-TULBIN-QAX4", 24));
}

TEST_F(NetConfig, ModesResetCauseAndVlan)
{
    keys({{"IPMODE", "REMOTE"}, {"RESETCAUSE", "22"}, {"IF0VLANTAG", "100"},
          {"IF0PRIORITYTAG", "5"}, {"IPSECSHAREDKEY", "ABCDEFGHIJKLMNOPQRSTUVWX"}});
    ASSERT_EQ(CSLNK_SetParam(), 0);
    EXPECT_EQ(g_oRemoteMode, 1);
    EXPECT_EQ(g_oSetDirectSending, 0);
    EXPECT_EQ(g_iRegRetryTimer, 10);
    EXPECT_EQ(g_oResetCause, 2);
    EXPECT_EQ(key("RESETCAUSE"), "NO");
    EXPECT_EQ(g_wVlanTag, 100);
    EXPECT_EQ(g_oVlanPriority, 5);
    EXPECT_EQ(0, std::memcmp(g_acIpsecSharedKey, "ABCDEFGHIJKLMNOPQRSTUVWX", 24));
}

TEST_F(NetConfig, DiffServCodePoints)
{
    struct {
        const char* cls;
        const char* bits;
        uint8_t dscp;
    } cases[] = {{"PHB_AF", "101110", 46}, {"PHB_EF", nullptr, 46}, {"PHB_DE", nullptr, 0},
                 {"PHB_AF", "101210", 4},  {"PHB_UD", nullptr, 4},  {"PHB_XX", nullptr, 4}};
    for (auto& c : cases) {
        ConfigClearAll();
        keys({{"DIFFSERV_RTP", "ENABLED"}, {"PHBCLASS_RTP", c.cls}});
        if (c.bits)
            keys({{"PHBAF_RTP", c.bits}});
        _InitializeDiffServParam();
        EXPECT_EQ(g_ucRtpDSCPParam, c.dscp) << c.cls << " " << (c.bits ? c.bits : "");
    }
    ConfigClearAll();
    keys({{"DIFFSERV_RTP", "DISABLED"}});
    _InitializeDiffServParam();
    EXPECT_EQ(g_ucRtpDSCPParam, 4);
}

TEST_F(NetConfig, MissingBootIdentityFailsTheConfiguration)
{
    root_.write_file("/bootenv.txt", "ipaddr=10.20.0.2\n");
    EXPECT_EQ(CSLNK_SetParam(), -1);
}

class MainLoop : public GwTest {};

TEST_F(MainLoop, DownloadStopsTheTickAndExitWaitsForItsEnd)
{
    int64_t deadline = 0;
    g_oExitFlag = 0;
    g_dwTickCount = 0;
    EXPECT_TRUE(Gw_MainLoopTurn(&deadline));        // a tick
    EXPECT_EQ(g_dwTickCount.load(), 1u);
    g_oDownloading = 1;
    g_oExitFlag = 1;                                 // the download wait only ends on exit
    EXPECT_TRUE(Gw_MainLoopTurn(&deadline));
    EXPECT_TRUE(Gw_MainLoopTurn(&deadline));         // still downloading: no tick, go on
    EXPECT_EQ(g_dwTickCount.load(), 1u);
    g_oDownloading = 0;
    EXPECT_FALSE(Gw_MainLoopTurn(&deadline));        // one last tick, then the end
    EXPECT_EQ(g_dwTickCount.load(), 2u);
    g_oExitFlag = 0;
}

TEST_F(MainLoop, TickResumesWhenTheDownloadGivesItsClaimBack)
{
    int64_t deadline = 0;
    g_oExitFlag = 0;
    g_dwTickCount = 0;
    g_oDownloading = 1;
    std::thread failed([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        g_oDownloading = 0;
    });
    EXPECT_TRUE(Gw_MainLoopTurn(&deadline));         // waits out the download
    failed.join();
    EXPECT_EQ(g_dwTickCount.load(), 0u);
    EXPECT_TRUE(Gw_MainLoopTurn(&deadline));
    EXPECT_EQ(g_dwTickCount.load(), 1u);
}

TEST_F(MainLoop, RouterWatchRestoresTheWatchdogStateItFound)
{
    g_dwRouterIpAddr = inet_addr("10.20.0.1");
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(g_oRouterMac, mac, 6);
    for (uint8_t state : {0, 1}) {
        g_oWatchdogEnable = state;
        g_dwRouterWatchCount = 119990;
        union sigval v = {};
        Timer_1_HISR(v);                             // the lookup fails here (no eth0)
        EXPECT_EQ(g_oWatchdogEnable.load(), state);
        EXPECT_EQ(g_dwRouterWatchCount, 0u);
        EXPECT_EQ(0, std::memcmp(g_oRouterMac, mac, 6));
    }
    console();
    g_dwRouterWatchCount = 100;
    union sigval v = {};
    Timer_1_HISR(v);
    EXPECT_EQ(g_dwRouterWatchCount, 110u);
    EXPECT_EQ(console(), "");
}

} // namespace
