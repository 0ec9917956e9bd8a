// Board-level orders: soft restart, restart, addresses, MACs, upgrade and
// the power-supply notice.
#include "gw_fixture.h"

#include "gateway/boardmsg.h"
#include "gateway/systone.h"
#include "sys/config.h"
#include "web/download.h"
#include "web/ftpclient.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

// The download tasks the upgrade order starts, counted instead of run.
namespace {
std::atomic<int> g_tftpStarts{0};
std::atomic<int> g_ftpStarts{0};
std::atomic<bool> g_tftpHold{false};     // the task runs until this is cleared
int Stub_TftpStarts()
{
    return g_tftpStarts;
}
} // namespace

void* TftpUpgradeTask(void*)
{
    ++g_tftpStarts;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_tftpHold && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    UpgradeTaskEnd(); // the task ends without a reboot
    return nullptr;
}

int FtpClientCreate()
{
    ++g_ftpStarts;
    return 0;
}

namespace {

// Waits (at most 2 s) until no upgrade task runs.
::testing::AssertionResult upgrade_task_ended()
{
    for (int i = 0; i < 400 && Gw_UpgradeTaskRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Gw_UpgradeTaskRunning())
        return ::testing::AssertionFailure() << "the upgrade task still runs after 2 s";
    return ::testing::AssertionSuccess();
}

const uint8_t kBoard[4] = {0xAA, 0xBB, 0xCC, 0xDD};
const std::vector<uint8_t> kTavoMac = {0x23, 6, 0x00, 0x16, 0x3e, 0x01, 0x02, 0x03};
const std::vector<uint8_t> kTavoIp = {0x24, 4, 10, 20, 0, 1};
const std::vector<uint8_t> kByAddr = {0x2d, 1, 2};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

class BoardMsg : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        std::snprintf(g_acTavpMacText, sizeof g_acTavpMacText, "00163e010203");
        g_aucSoftRestartChan = 0;
        g_iRegRetryTimer = 777;
        g_oResetCause = 0;
        g_oRegistered = 1;
        g_oSysToneReady = 1;
        g_bCabinetCheck = 0;
        std::memset(g_stConfRoom, 0, sizeof g_stConfRoom);
    }
    void soft(const std::vector<uint8_t>& body) { deliver(msg(kBoard, 1, body)); }
    void restart(const std::vector<uint8_t>& body) { deliver(msg(kBoard, 30, body)); }
    // Runs f, which must reboot; the reason recorded.
    template <class F> std::string reboots(F f)
    {
        try {
            f();
        } catch (const Rebooted&) {
            return key("RESET_TAVO");
        }
        return "<no reboot>";
    }
    bool untouched() const { return g_iRegRetryTimer == 777 && g_oRegistered == 1; }
};

TEST_F(BoardMsg, SoftRestartKeepsListedConnectionsAndReRegistersOnTheNextTick)
{
    g_uiConId[0] = 0;
    g_uiConId[1] = 1;
    g_uiConId[2] = 2;
    g_oVoiceConnected[0] = g_oVoiceConnected[2] = 1;
    g_wTAVPPolling = 500;
    g_stConfRoom[3].ConfRoomId = 7;
    g_stConfRoom[3].ConfRoomPort = 5;
    soft(cat({kTavoMac, {0x77, 3, 1, 0, 1}}));
    EXPECT_EQ(g_aucSoftRestartChan, 0x5u);
    EXPECT_EQ(g_uiConId[0], 0);
    EXPECT_EQ(g_uiConId[1], -1);
    EXPECT_EQ(g_uiConId[2], 2);
    EXPECT_EQ(g_stConfRoom[3].ConfRoomId, 0u);          // the room was left and destroyed
    EXPECT_EQ(g_wTAVPPolling, 0);
    EXPECT_EQ(g_oResetCause, 1);
    EXPECT_FALSE(g_oRegistered);
    EXPECT_FALSE(g_oSysToneReady);

    Registration_Retry();
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), CSLNK_MSG_REGISTER);
    EXPECT_EQ(ie_value(s[0].body(), 0x32), (std::vector<uint8_t>{1}));
    EXPECT_EQ(ie_value(s[0].body(), 0x77), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(BoardMsg, OrdersForAnotherBoardOrCallServerAreIgnored)
{
    const std::vector<uint8_t> cases[] = {
        cat({{0x01, 6, 2, 0, 0, 0, 0, 8}, kTavoMac}),        // another board's MAC
        cat({{0x01, 2, 2, 0}, kTavoMac}),                    // a MAC element too short
        {0x23, 6, 0, 0x16, 0x3e, 1, 2, 4},                   // another call server
        {},                                                  // no identification
        cat({kByAddr, {0x24, 4, 10, 20, 0, 9}}),             // by address, another one
        cat({kByAddr, kTavoMac}),                            // by address without 24
    };
    for (const auto& b : cases) {
        soft(b);
        EXPECT_TRUE(untouched()) << ::testing::PrintToString(b);
    }
    soft(cat({kByAddr, kTavoIp}));
    EXPECT_EQ(g_iRegRetryTimer, 1);
}

TEST_F(BoardMsg, SoftRestartRebootsForNewAddressesOrWhenItKeepsNoCall)
{
    // Without element 77 while a call is up and the tones are ready.
    g_uiConId[4] = 4;
    EXPECT_EQ(reboots([&] { soft(kTavoMac); }), "ip changed 5");
    EXPECT_EQ(key("RESETCAUSE"), "11");
    EXPECT_EQ(reboots([&] { soft(cat({kByAddr, kTavoIp})); }), "ip changed 2");
    g_uiConId[4] = -1;

    // A new own address in local direct fixed mode; the memory copy stays.
    uint32_t before = g_dwLocalIpAddr;
    EXPECT_EQ(reboots([&] { soft(cat({kTavoMac, {0x02, 4, 10, 20, 0, 9}})); }), "ip chagned 3");
    EXPECT_EQ(key("IF0IPADDRESS"), "10.20.0.9");
    EXPECT_EQ(key("DIRECTSEND"), "YES");
    EXPECT_EQ(g_dwLocalIpAddr, before);
    EXPECT_EQ(reboots([&] { soft(cat({kByAddr, kTavoIp, {0x38, 4, 10, 20, 0, 253}})); }),
              "ip changed");
    EXPECT_EQ(key("IF0IPGATEWAY"), "10.20.0.253");

    // The same addresses, or another mode: no reboot.
    soft(cat({kTavoMac, {0x02, 4, 10, 20, 0, 2, 0x38, 4, 10, 20, 0, 254}}));
    EXPECT_EQ(g_iRegRetryTimer, 1);
    g_oDhcpMode = 1;
    soft(cat({kTavoMac, {0x02, 4, 10, 20, 0, 9}}));
    EXPECT_EQ(g_iRegRetryTimer, 1);
}

TEST_F(BoardMsg, AddressElementsReachTheGlobalsAndKeys)
{
    Process_CSLNK_TavpAddr(0, 22, cat({{0x23, 6, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0},
                                       {0x24, 4, 10, 20, 0, 5}, {0x26, 4, 255, 255, 0, 0}})
                                      .data());
    EXPECT_STREQ(g_acTavpMacText, "a0b0c0d0e0f0");
    EXPECT_EQ(key("TAVPMACADDRESS"), "a0b0c0d0e0f0");
    EXPECT_EQ(g_oTavpMac[5], 0xf0);
    EXPECT_STREQ(g_acTavpIpAddr, "10.20.0.5");
    EXPECT_EQ(g_dwTavpIpAddr.load(), inet_addr("10.20.0.5"));
    EXPECT_EQ(key("TAVPIPADDRESS"), "10.20.0.5");
    EXPECT_EQ(g_dwTavpNetMask, inet_addr("255.255.0.0"));

    deliver(msg(kBoard, 112, {0x01, 6, 1, 2, 3, 4, 5, 6}), "10.20.0.5");
    EXPECT_STREQ(g_acTavpMacText, "010203040506");
    EXPECT_EQ(key("TAVPMACADDRESS"), "010203040506");
}

TEST_F(BoardMsg, RestartRangeSelectsBoardsByTheLastMacByte)
{
    struct Case {
        uint8_t macLast;
        bool reRegisters;
    };
    for (Case c : {Case{0x15, true}, Case{0x10, true}, Case{0x20, true}, Case{0x21, false},
                   Case{0x0f, false}}) {
        g_oMacAddress[5] = c.macLast;
        g_iRegRetryTimer = 777;
        restart(cat({{0x49, 2, 0x10, 0x20}, kByAddr, kTavoIp}));
        EXPECT_EQ(g_iRegRetryTimer != 777, c.reRegisters) << int(c.macLast);
        if (c.reRegisters) {
            EXPECT_EQ(g_iRegRetryTimer, 100 + 100 * (c.macLast % 5));
            EXPECT_EQ(g_oResetCause, 2);
        }
    }
}

TEST_F(BoardMsg, RestartByMacNeedsAChangedResetCount)
{
    restart(kTavoMac);                               // no element 2b: nothing
    EXPECT_TRUE(untouched());
    restart(cat({kTavoMac, {0x2b, 2, 0x12, 0x34}})); // key RESETCOUNT missing: nothing
    EXPECT_TRUE(untouched());
    ConfigSetParam("RESETCOUNT", "1234");
    restart(cat({kTavoMac, {0x2b, 2, 0x12, 0x34}})); // same count while registered
    EXPECT_TRUE(untouched());
    std::memset(g_dwCallID[0], 0x11, 4);
    restart(cat({kTavoMac, {0x2b, 2, 0x12, 0x35}}));
    EXPECT_EQ(g_iRegRetryTimer, 100 + 100 * (7 % 5));
    EXPECT_EQ(key("RESETCOUNT"), "1235");
    EXPECT_STREQ(g_acResetCount, "1235");
    EXPECT_EQ(g_dwCallID[0][0], 0xFE);
    restart({0x23, 6, 0, 0x16, 0x3e, 1, 2, 9, 0x2b, 2, 0, 1}); // another call server
    EXPECT_EQ(key("RESETCOUNT"), "1235");
}

TEST_F(BoardMsg, RestartOrdersTheDefaultAddressOrANewRouterByReboot)
{
    EXPECT_EQ(reboots([&] { restart(cat({kTavoMac, {0x33, 1, 1}})); }), "tavo restart mac");
    EXPECT_EQ(key("IF0IPADDRESS"), "10.10.10.248");
    EXPECT_EQ(key("RESETCAUSE"), "22");
    board(13);
    EXPECT_EQ(reboots([&] { restart(cat({kByAddr, kTavoIp, {0x33, 1, 1}})); }),
              "tavo restart ip");
    EXPECT_EQ(key("IF0IPADDRESS"), "10.10.10.247");
    EXPECT_EQ(reboots([&] { restart(cat({kByAddr, kTavoIp, {0x38, 4, 10, 20, 0, 1}})); }),
              "tavo restart ip");
    EXPECT_EQ(key("IF0IPGATEWAY"), "10.20.0.1");
}

TEST_F(BoardMsg, NewBoardMacIsStoredAndRebootsUnlessAllZerosOrOnes)
{
    for (uint8_t b : {0x00, 0xFF}) {
        std::vector<uint8_t> m = {0x01, 6, b, b, b, b, b, b};
        g_oRegistered = g_oSysToneReady = 1;
        deliver(msg(kBoard, 86, m));
        EXPECT_EQ(key("IF0MAC"), "<missing>");
    }
    g_oRegistered = g_oSysToneReady = 1;
    EXPECT_NE(reboots([&] { deliver(msg(kBoard, 86, {0x01, 6, 2, 0, 0, 0, 1, 0xab})); }),
              "<no reboot>");
    EXPECT_EQ(key("IF0MAC"), "02:00:00:00:01:ab");
    EXPECT_THAT(console(), ::testing::HasSubstr(" call reset_gw 9 !!!\n"));
}

TEST_F(BoardMsg, UpgradeOrderWritesTheKeysAndStartsTheDownload)
{
    int tftp = Stub_TftpStarts();
    Process_CSLNK_Upgrade(cat({{0x01, 4, 10, 20, 0, 9}, {0x02, 5, 'a', '.', 'i', 'm', 'g'}})
                              .data(), 13, 0);
    EXPECT_EQ(key("UPGR_SERV"), "10.20.0.9");
    EXPECT_EQ(key("UPGR_FILENAME"), "a.img");
    EXPECT_EQ(key("UPGR_METHOD"), "<missing>");
    EXPECT_EQ(key("UPGRADE"), "YES");
    EXPECT_EQ(key("RESETCOUNT"), "0000");
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    for (int i = 0; i < 200 && Stub_TftpStarts() == tftp; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Stub_TftpStarts(), tftp + 1);
    EXPECT_EQ(g_ftpStarts.load(), 0);
    ASSERT_TRUE(upgrade_task_ended());

    std::vector<uint8_t> ftp = {0x04, 1, 2, 0x03, 1, 1};
    Process_CSLNK_Upgrade(ftp.data(), 6, 0);
    EXPECT_EQ(key("UPGR_METHOD"), "FTP");
    EXPECT_EQ(key("UPGR_MODE"), "PASV");
    EXPECT_EQ(key("UPGR_SERV"), "<missing>");        // absent: emptied
    EXPECT_EQ(g_ftpStarts.load(), 1);

    std::vector<uint8_t> fixed = {0x04, 1, 1, 0x03, 1, 1};
    Process_CSLNK_Upgrade(fixed.data(), 6, 1);
    EXPECT_EQ(key("UPGR_METHOD"), "TFTP");
    EXPECT_EQ(key("UPGR_MODE"), "FIXED");
    for (int i = 0; i < 200 && Stub_TftpStarts() == tftp + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Stub_TftpStarts(), tftp + 2);
    ASSERT_TRUE(upgrade_task_ended());

    // A name longer than the store holds clears the key instead of keeping
    // the last one.
    std::vector<uint8_t> lng = {0x04, 1, 2, 0x02, 110};
    lng.insert(lng.end(), 110, 'n');
    ConfigSetParam("UPGR_FILENAME", "old.img");
    Process_CSLNK_Upgrade(lng.data(), static_cast<int>(lng.size()), 0);
    EXPECT_EQ(key("UPGR_FILENAME"), "<missing>");
}

TEST_F(BoardMsg, AnUpgradeOrderWhileATaskRunsIsRefused)
{
    ASSERT_TRUE(upgrade_task_ended());
    int tftp = Stub_TftpStarts(), ftp0 = g_ftpStarts;
    g_tftpHold = true;
    std::vector<uint8_t> first = {0x01, 4, 10, 20, 0, 9, 0x04, 1, 1};
    Process_CSLNK_Upgrade(first.data(), static_cast<int>(first.size()), 0);
    for (int i = 0; i < 400 && Stub_TftpStarts() == tftp; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Stub_TftpStarts(), tftp + 1);
    EXPECT_EQ(Gw_UpgradeTaskRunning(), 1);
    // Orders of either method meanwhile: refused, the running task's keys kept.
    std::vector<uint8_t> other = {0x01, 4, 10, 20, 0, 8, 0x04, 1, 1};
    std::vector<uint8_t> ftp = {0x01, 4, 10, 20, 0, 7, 0x04, 1, 2};
    for (int i = 0; i < 20; ++i) {
        Process_CSLNK_Upgrade(other.data(), static_cast<int>(other.size()), 0);
        Process_CSLNK_Upgrade(ftp.data(), static_cast<int>(ftp.size()), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Stub_TftpStarts(), tftp + 1);
    EXPECT_EQ(g_ftpStarts.load(), ftp0);
    EXPECT_EQ(key("UPGR_SERV"), "10.20.0.9");
    g_tftpHold = false;
    ASSERT_TRUE(upgrade_task_ended());
    // Once it has ended the next order starts its task.
    Process_CSLNK_Upgrade(other.data(), static_cast<int>(other.size()), 0);
    for (int i = 0; i < 400 && Stub_TftpStarts() == tftp + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Stub_TftpStarts(), tftp + 2);
    EXPECT_EQ(key("UPGR_SERV"), "10.20.0.8");
    ASSERT_TRUE(upgrade_task_ended());
}

TEST_F(BoardMsg, PowerSupplyNoticeWrapsTheFrameOnlyWhileMonitoringIsOn)
{
    const uint8_t frame[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(Send_CSLNK_PsuNotice(5, frame), 0);
    EXPECT_TRUE(sent().empty());
    g_bCabinetCheck = 1;
    const uint8_t id0[4] = {9, 8, 7, 6};
    std::memcpy(g_dwCallID[0], id0, 4);
    EXPECT_EQ(Send_CSLNK_PsuNotice(5, frame), 1);
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 1);
    EXPECT_EQ(0, std::memcmp(s[0].cslnk.data(), id0, 4));
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{0x7F, 7, 7, 5, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Send_CSLNK_PsuNotice(300, frame), 0);  // cannot be one element
}

} // namespace
