// Main tick message reading, registration schedule, request and
// acknowledgement, status message.
#include "gw_fixture.h"

#include "gateway/passthru.h"

#include "platform/reboot.h"
#include "sys/config.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

const uint8_t kBoard[4] = {0xAA, 0xBB, 0xCC, 0xDD};
const uint8_t kReg[4] = {0xFE, 0xFE, 0xFE, 0xFE};
const uint8_t kOwnMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

class Registration : public GwTest {
protected:
    // An acknowledgement body: own MAC, call IDs for `ports`, nation code,
    // the call server's address and MAC.
    static std::vector<uint8_t> ack(int ports, const char* tavo = "10.20.0.1",
                                    std::vector<uint8_t> extra = {})
    {
        std::vector<uint8_t> b = {0x01, 6};
        b.insert(b.end(), kOwnMac, kOwnMac + 6);
        b.push_back(0x03);
        b.push_back(static_cast<uint8_t>(5 * ports));
        for (int p = 0; p < ports; ++p) {
            b.push_back(static_cast<uint8_t>(p));
            for (uint8_t x : {0x10, 0x20, 0x30})
                b.push_back(x);
            b.push_back(static_cast<uint8_t>(p));
        }
        for (uint8_t x : {0x12, 2, 0x44, 0xFF})
            b.push_back(x);
        uint32_t a = inet_addr(tavo);
        b.push_back(0x24);
        b.push_back(4);
        b.insert(b.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + 4);
        for (uint8_t x : {0x23, 6, 0x00, 0x16, 0x3e, 0x01, 0x02, 0x03})
            b.push_back(x);
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    }
};

TEST_F(Registration, RequestElementsForTheLocalDirectBoard)
{
    g_oResetCause = 2;
    Send_CSLNK_Registration(1, g_oResetCause);
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, 1u);
    EXPECT_EQ(0, std::memcmp(s[0].cslnk.data(), kReg, 4));
    std::vector<uint8_t> body = s[0].body();
    EXPECT_EQ(ie_codes(body), (std::vector<uint8_t>{0x01, 0x02, 0x06, 0x07, 0x08, 0x1b, 0x2c,
                                                    0x32, 0x43, 0x0e, 0x56, 0x24, 0x38}));
    EXPECT_EQ(ie_value(body, 0x06), (std::vector<uint8_t>{0x77}));
    EXPECT_EQ(ie_value(body, 0x07), (std::vector<uint8_t>{0x15, 0xD4}));
    EXPECT_EQ(ie_value(body, 0x08), (std::vector<uint8_t>{8}));
    EXPECT_EQ(ie_value(body, 0x32), (std::vector<uint8_t>{2}));
    EXPECT_EQ(ie_value(body, 0x0e), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(ie_value(body, 0x24), (std::vector<uint8_t>{10, 20, 0, 1}));
    EXPECT_EQ(ie_value(body, 0x2c), (std::vector<uint8_t>{0x01, 0x14, 0x02, 0x14}));

    board(15);
    g_oRemoteMode = 1;
    g_aucSoftRestartChan = 1;
    g_oVoiceConnected[3] = 1;
    Send_CSLNK_Registration(0, 3);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, 3u);                            // multicast
    body = s[0].body();
    bool found = false;
    ie_value(body, 0x0e, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(ie_value(body, 0x3f), (std::vector<uint8_t>{2}));
    EXPECT_EQ(ie_value(body, 0x06), (std::vector<uint8_t>{0x78}));
    std::vector<uint8_t> kept = ie_value(body, 0x77);
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(kept[3], 1);
    g_aucSoftRestartChan = 0;
}

TEST_F(Registration, LocalDirectCyclesUnicastMulticastMulticast)
{
    g_iRegRetryTimer = 1;
    std::vector<uint32_t> codes;
    std::vector<int> gaps;
    int ticks = 0;
    for (int i = 0; i < 7000 + 8000 + 9000 + 10; ++i) {
        Registration_Retry();
        ++ticks;
        for (const SentMsg& m : sent()) {
            codes.push_back(m.code);
            gaps.push_back(ticks);
            ticks = 0;
        }
    }
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], 1u);
    EXPECT_EQ(codes[1], 3u);
    EXPECT_EQ(codes[2], 3u);
    EXPECT_EQ(codes[3], 1u);
    EXPECT_EQ(gaps[1], 7000);
    EXPECT_EQ(gaps[2], 8000);
    EXPECT_EQ(gaps[3], 9000);
}

TEST_F(Registration, AckFillsCallIdsNationAndServerThenStatusFollows)
{
    g_oSendCallIdIe = 0;
    g_iRegRetryTimer = 5;
    deliver(msg(kBoard, 31, ack(8, "10.20.0.1", {0x60, 0}), 0x5A));
    EXPECT_EQ(g_oRegistered, 1);
    EXPECT_EQ(g_oRegHdrByte, 0x5A);
    EXPECT_EQ(g_iRegRetryTimer, 12005);
    EXPECT_EQ(g_oResetCause, 99);
    const uint8_t id3[4] = {0x10, 0x20, 0x30, 3};
    EXPECT_EQ(0, std::memcmp(g_dwCallID[3], id3, 4));
    EXPECT_EQ(Gw_NationCode(), 0x44FF);
    EXPECT_STREQ(g_acTavpMacText, "00163e010203");
    EXPECT_EQ(key("TAVPMACADDRESS"), "00163e010203");
    EXPECT_EQ(key("TAVPIPADDRESS"), "10.20.0.1");
    EXPECT_EQ(g_oSendCallIdIe.load(), 1u);
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 0);
    EXPECT_EQ(s[0].cslnk[4], 0x5A);                       // header byte 4 echoed
    std::vector<uint8_t> body = s[0].body();
    EXPECT_EQ(ie_codes(body), (std::vector<uint8_t>{0x06, 0x17, 0x18, 0x01, 0x02, 0x07, 0x08,
                                                    0x0c, 0x37, 0x43, 0x39, 0x7f, 0x60}));
    EXPECT_EQ(ie_value(body, 0x17).size(), 40u);
    EXPECT_EQ(ie_value(body, 0x0c), (std::vector<uint8_t>{'4', '0', 'J', 'a'}));
}

TEST_F(Registration, FourPortStatusReportsSlotsFourToSeven)
{
    board(11);
    Status_CSLNK_Msg();
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    std::vector<uint8_t> rtp = ie_value(s[0].body(), 0x17);
    std::vector<uint8_t> want;
    for (int i = 0; i < 4; ++i) {
        int a = 8018 + 4 * i, b = 8020 + 4 * i;
        for (int x : {i + 1, a >> 8, a & 0xFF, b >> 8, b & 0xFF})
            want.push_back(static_cast<uint8_t>(x));
    }
    EXPECT_EQ(rtp, want);
    EXPECT_EQ(ie_value(s[0].body(), 0x08), (std::vector<uint8_t>{4}));
    EXPECT_EQ(ntohs(g_awDspRtpPort[4][0]), 8018);
}

TEST_F(Registration, AckForAnotherBoardOrAnotherServerIsNotTaken)
{
    std::vector<uint8_t> other = ack(8);
    other[2] ^= 1;                                       // another MAC
    deliver(msg(kBoard, 31, other));
    EXPECT_EQ(g_oRegistered, 0);

    // Another call server (new MAC and address), answering from its own
    // address while the board knows its server: not taken, counted.
    std::strcpy(g_acTavpMacText, "00163e010203");
    MacStr2Bytes(g_oTavpMac, g_acTavpMacText);
    std::vector<uint8_t> fresh = ack(8, "10.20.0.77");
    fresh[fresh.size() - 1] = 0x99;
    g_dwTavpIpAddr = inet_addr("10.20.0.1");
    uint32_t foreign = g_dwForeignAckCount;
    deliver(msg(kBoard, 31, fresh), "10.20.0.77");
    EXPECT_EQ(g_oRegistered, 0);
    EXPECT_EQ(g_dwForeignAckCount, foreign + 1);

    // With no server address known, a new call server is refused once,
    // then taken.
    g_dwTavpIpAddr = 0;
    deliver(msg(kBoard, 31, fresh), "10.20.0.77");
    EXPECT_EQ(g_oRegistered, 0);
    EXPECT_EQ(g_iRegRetryTimer, 1000);
    deliver(msg(kBoard, 31, fresh), "10.20.0.77");
    EXPECT_EQ(g_oRegistered, 1);
    EXPECT_STREQ(g_acTavpIpAddr, "10.20.0.77");

    // Registered: a later acknowledgement must name the same server.
    int32_t timer = g_iRegRetryTimer;
    deliver(msg(kBoard, 31, ack(8, "10.20.0.1")), "10.20.0.77");
    EXPECT_EQ(g_iRegRetryTimer, timer);
}

// Codes of 0x80 and above carry a length byte in an acknowledgement: the
// first check walks them as its parser does, so the ack is taken.
TEST_F(Registration, AckWithHighElementCodesIsTaken)
{
    deliver(msg(kBoard, 31, ack(8, "10.20.0.1", {0x90, 1, 0x05})));
    EXPECT_EQ(g_oRegistered, 1);
    g_oRegistered = 0;
    deliver(msg(kBoard, 31, ack(8, "10.20.0.1", {0x85, 4, 0x03, 0x00, 0x01, 0x02})));
    EXPECT_EQ(g_oRegistered, 1);
    // An element of such a code that runs past the body is still refused.
    g_oRegistered = 0;
    deliver(msg(kBoard, 31, ack(8, "10.20.0.1", {0x90, 9, 0x05})));
    EXPECT_EQ(g_oRegistered, 0);
}

TEST_F(Registration, MaskFromTheAckOrNoneAtAll)
{
    g_dwNetMaskAddr = inet_addr("255.255.255.0");
    g_abPrivNetMask = g_abPrivNetAddr = g_dwTavpNetMask = 0;
    deliver(msg(kBoard, 31, ack(8)));                    // no mask elements: no change
    EXPECT_EQ(g_oRegistered, 1);
    EXPECT_EQ(g_dwNetMaskAddr, inet_addr("255.255.255.0"));
    g_oRegistered = 0;
    uint32_t m = inet_addr("255.255.0.0"), net = inet_addr("10.20.0.0");
    std::vector<uint8_t> extra = {0x04, 4};
    extra.insert(extra.end(), reinterpret_cast<uint8_t*>(&m), reinterpret_cast<uint8_t*>(&m) + 4);
    extra.push_back(0x05);
    extra.push_back(4);
    extra.insert(extra.end(), reinterpret_cast<uint8_t*>(&net), reinterpret_cast<uint8_t*>(&net) + 4);
    EXPECT_THROW(deliver(msg(kBoard, 31, ack(8, "10.20.0.1", extra))), Rebooted);
    EXPECT_EQ(key("IF0IPNETMASK"), "255.255.0.0");
}

TEST_F(Registration, CallIdListIsClampedToItsTable)
{
    board(15);
    std::vector<uint8_t> b = {0x01, 6};
    b.insert(b.end(), kOwnMac, kOwnMac + 6);
    b.push_back(0x03);
    b.push_back(255);                                    // 51 entries
    for (int i = 0; i < 255; ++i)
        b.push_back(static_cast<uint8_t>(i));
    deliver(msg(kBoard, 31, b));
    EXPECT_EQ(g_oRegistered, 1);
    EXPECT_EQ(g_dwCallID[31][0], 5 * 31 + 1);
}

TEST_F(Registration, NewAddressesInFixedModeAreStoredThenTheBoardReboots)
{
    uint32_t ip = inet_addr("10.20.0.9");
    std::vector<uint8_t> extra = {0x02, 4};
    extra.insert(extra.end(), reinterpret_cast<uint8_t*>(&ip), reinterpret_cast<uint8_t*>(&ip) + 4);
    try {
        deliver(msg(kBoard, 31, ack(8, "10.20.0.1", extra)));
        FAIL() << "no reboot";
    } catch (const Rebooted&) {
    }
    EXPECT_EQ(key("IF0IPADDRESS"), "10.20.0.9");
    EXPECT_EQ(key("RESET_TAVO"), "parse callid set");
}

namespace {
int g_passThruSends;
VOCE_Status count_send(uint32_t, uint8_t, DTL_Msg*)
{
    ++g_passThruSends;
    return VOCE_OK;
}
} // namespace

TEST_F(Registration, MainTickReadsAtMost22AndStopsAfterConnectVoice)
{
    uint32_t appReader = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, 1, 0);
    ASSERT_NE(appReader, PT_MSGQ_INVALID);
    uint32_t appWriter = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, 2, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = static_cast<int>(appReader);
    g_oRegistered = g_oSysToneReady = 1;
    g_dwLinkStatus = 1;
    // Each DTMF-detect message sends three pass-through commands on port 0.
    PassThruSendFn saved = g_pfnPassThruSend;
    g_pfnPassThruSend = count_send;
    g_passThruSends = 0;
    g_uiConId[0] = 0;
    auto post = [&](uint8_t type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> q = queued(msg(kBoard, type, body), "10.20.0.1");
        ASSERT_EQ(ptMsgQSend(appWriter, q.data()), 0);
    };
    const std::vector<uint8_t> detect = {0x0a, 1, 1};
    for (int i = 0; i < 30; ++i)
        post(72, detect);
    Gw_MainTick();
    EXPECT_EQ(g_passThruSends, 3 * 22);
    Gw_MainTick();
    EXPECT_EQ(g_passThruSends, 3 * 30);
    // A connect naming another port's room is dropped after its address is kept.
    g_stConfRoom[4].ConfRoomId = 0x01020304;
    post(66, {0x02, 4, 10, 20, 0, 9, 0x6e, 4, 1, 2, 3, 4});
    post(72, detect);
    Gw_MainTick();
    EXPECT_EQ(g_dwFaxIPAddr[0], inet_addr("10.20.0.9"));
    EXPECT_EQ(g_passThruSends, 3 * 30);
    EXPECT_EQ(g_oReadMoreMsgs, 1);
    Gw_MainTick();
    EXPECT_EQ(g_passThruSends, 3 * 31);
    g_pfnPassThruSend = saved;
    g_uiConId[0] = -1;
    g_stConfRoom[4].ConfRoomId = 0;
    sent();
}

TEST_F(Registration, LinkUpWorkIsLeftToTheMainTick)
{
    MDIO_AutoDetect(1);
    EXPECT_TRUE(sent().empty());                         // nothing on the DSP thread
    Gw_RunLinkUpWork();
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 29);
    EXPECT_TRUE(s[0].body().empty());
    MDIO_AutoDetect(0);
    EXPECT_EQ(g_dwLinkStatus.load(), 0u);
    Gw_RunLinkUpWork();
    EXPECT_TRUE(sent().empty());
    g_dwLinkStatus = 1;
}

} // namespace
