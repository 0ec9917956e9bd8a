// CSLNK framing, bounds checks, dispatch and trace.
#include "gw_fixture.h"

#include "gateway/systone.h"

#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cstring>
#include <random>

#include "platform/testing/seed.h"

namespace {

// Frames start with four ID bytes. kBoard is taken as the board's own ID and leads to port 0,
// while kAnyId matches no port's g_dwCallID.
const uint8_t kBoard[4] = {0xAA, 0xBB, 0xCC, 0xDD};
const uint8_t kAnyId[4] = {0x12, 0x34, 0x56, 0x78};

// bytes is one raw frame: ID in bytes 0 to 3, type in byte 6, body length in bytes 7 and 8 with
// the high byte first, body from byte 9. want is the expected return: 0 for a sound frame, -1 for
// a cut header, -2 for a body length beyond the received bytes, -3 for an element that runs out of
// the body.
struct CheckCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int want;
};

class CslnkCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CslnkCheck, BodyLengthAndElementsStayInsideWhatArrived)
{
    const CheckCase& c = GetParam();
    CslnkView v{};
    EXPECT_EQ(Cslnk_CheckMsg(c.bytes.data(), c.bytes.size(), &v), c.want);
    if (c.want == 0) {
        // At most, not equal: trailing_bytes_ignored has 11 bytes and a body length of 0, so two
        // bytes are left over.
        EXPECT_LE(9u + v.bodyLen, c.bytes.size());
    }
}

// In type 7 the code 0x81 stands alone, so 1, 1, 7 is the next element; giving 0x81 a length would
// use up 0x81, 1, 1 and leave 7 without one. In type 31 the rule differs: 0x90, 1, 5 is one whole
// element. Type 29 passes although its lone 0x01 would be an element without a length byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, CslnkCheck,
    ::testing::Values(
        CheckCase{"short_header", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0}, -1},
        CheckCase{"empty_body", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 0}, 0},
        CheckCase{"body_longer_than_received", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 5, 1, 1, 0}, -2},
        CheckCase{"huge_body_length", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0xFF, 0xFF, 1}, -2},
        CheckCase{"element_length_past_body", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 3, 1, 4, 0}, -3},
        CheckCase{"length_byte_missing", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 3, 1, 0, 2}, -3},
        CheckCase{"one_byte_codes", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 7, 0, 4, 0x81, 1, 1, 7}, 0},
        // The acknowledgement's parser steps over high codes by their length.
        CheckCase{"ack_high_code_with_length", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 3, 0x90, 1, 5}, 0},
        CheckCase{"ack_high_code_past_body", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 3, 0x90, 2, 5}, -3},
        CheckCase{"trailing_bytes_ignored", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 31, 0, 0, 9, 9}, 0},
        CheckCase{"poll_body_is_not_elements", {0xAA, 0xBB, 0xCC, 0xDD, 0, 2, 29, 0, 1, 0x01}, 0}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST(CslnkElements, FindSkipsOneByteCodesAndStopsAtACutElement)
{
    // AA 01 01: the element 01 would need a value byte past the body.
    const uint8_t body[] = {0xAA, 0x01, 0x01, 0x00};
    EXPECT_EQ(Find_CSLNK_IE(body, 0x01, 3), nullptr);
    EXPECT_EQ(Find_CSLNK_IE(body, 0x01, 4), body + 1);
    // Skip returns the offset just past the element: it starts at 1, and code, length and one
    // value byte make 4.
    EXPECT_EQ(Skip_CSLNK_IE(body, 0x01, 4), 4);
    EXPECT_EQ(Find_CSLNK_IE(body, 0xAA, 3), body);
    // Element 0x02 is whole, but 0x24 announces four value bytes and only two remain. Find then
    // gives null and Skip gives 0, which can't be an offset past an element.
    const uint8_t cut[] = {0x02, 0x01, 0x00, 0x24, 0x04, 10, 20};
    EXPECT_EQ(Find_CSLNK_IE(cut, 0x02, sizeof cut), cut);
    EXPECT_EQ(Find_CSLNK_IE(cut, 0x24, sizeof cut), nullptr);
    EXPECT_EQ(Skip_CSLNK_IE(cut, 0x24, sizeof cut), 0);
}

TEST(CslnkText, HexAndMacConversions)
{
    uint8_t out[8] = {};
    // The return value counts bytes written, not characters read.
    EXPECT_EQ(HexStr2Bytes("1a2B", out, 4), 2);
    EXPECT_EQ(out[0], 0x1A);
    EXPECT_EQ(out[1], 0x2B);
    EXPECT_EQ(HexStr2Bytes("abc", out, 3), 2);      // odd: the first character alone
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xBC);
    EXPECT_EQ(HexStr2Bytes("g1", out, 3), 0);
    EXPECT_EQ(HexStr2Bytes("12zz34", out, 6), 1);   // stops at the first other character
    uint8_t mac[6];
    MacStr2Bytes(mac, "001A2b3C4d5E");
    const uint8_t want[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(0, std::memcmp(mac, want, 6));
}

class CslnkDispatch : public GwTest {};

TEST_F(CslnkDispatch, BoardTypesUsePortZeroAndFourPortSlotsShiftByFour)
{
    g_oRegistered = g_oSysToneReady = 1;
    board(11);
    const uint8_t port2[4] = {1, 1, 1, 3};
    std::memcpy(g_dwCallID[2], port2, 4);
    deliver(msg(kAnyId, 64, {}));
    for (int p = 0; p < 32; ++p)                        // unknown call ID: dropped
        EXPECT_EQ(g_uiConId[p], -1) << p;
    deliver(msg(port2, 162, {3}));                      // ring pulse on slot 6
    EXPECT_EQ(g_wRingPulseLen, 30);
    EXPECT_EQ(g_aucRingPulseReq[1], 0x20);
    deliver(msg(kBoard, 162, {0}));                     // board ID: port 0 -> slot 4
    // A body byte of 0 gives 120, not 0, where 3 gave 30. The newer length replaces the older one,
    // but the request bits add up: 0x20 from slot 6 and 0x02 from slot 4 make 0x22.
    EXPECT_EQ(g_wRingPulseLen, 120);
    EXPECT_EQ(g_aucRingPulseReq[1], 0x22);
    // restart by address: call ID not looked at; it re-registers after a back-off
    deliver(msg(kAnyId, 30, {0x2d, 1, 2, 0x24, 4, 10, 20, 0, 1}));
    EXPECT_EQ(g_oResetCause, 2);
    EXPECT_FALSE(g_oRegistered);
}

TEST_F(CslnkDispatch, GatedTypesWaitForRegistrationAndTones)
{
    // Type 64 is sent three times: with neither flag set, with registration alone, and with both
    // flags. Only the last may create the channel.
    deliver(msg(kBoard, 64, {}));
    deliver(msg(kBoard, 145, {1, 1, 1}));               // status request: no reply yet
    EXPECT_EQ(g_uiConId[0], -1);
    EXPECT_TRUE(sent().empty());
    g_oRegistered = 1;
    deliver(msg(kBoard, 64, {}));
    EXPECT_EQ(g_uiConId[0], -1);
    g_oSysToneReady = 1;
    deliver(msg(kBoard, 64, {}));
    // Zeroed so that the count of 1 below comes from the type 5 message alone.
    g_oSysToneMsgCount = 0;
    deliver(msg(kBoard, 5, {0x13, 1, 0x81}));           // a counted last cadence part
    EXPECT_EQ(g_uiConId[0], 0);                         // type 64 made the channel
    EXPECT_EQ(g_oSysToneMsgCount, 1);
}

TEST_F(CslnkDispatch, ConnectVoiceHeldBackAfterT38StillStopsReading)
{
    g_oRegistered = g_oSysToneReady = 1;
    // With port 0 marked as switched to T.38, the address in element 0x02 must not reach
    // g_dwFaxIPAddr, yet g_oReadMoreMsgs must still end at 0. Holding the connection back is
    // therefore not the same as dropping the message.
    g_oT38Switched[0] = 1;
    deliver(msg(kBoard, 66, {0x02, 4, 10, 20, 0, 9}));
    EXPECT_EQ(g_dwFaxIPAddr[0], 0u);
    EXPECT_EQ(g_oReadMoreMsgs, 0);
}

TEST_F(CslnkDispatch, LampAndFirstSysParam)
{
    g_oRegistered = g_oSysToneReady = 1;
    // Only a body of exactly two zero bytes gives mask 0; a shorter, longer or non-zero one gives
    // 1. The zero case comes last so that it has to change a mask of 1.
    struct {
        std::vector<uint8_t> body;
        uint32_t mask;
    } cases[] = {{{1, 0}, 1}, {{2, 0}, 1}, {{0}, 1}, {{0, 0, 0}, 1}, {{0, 0}, 0}};
    for (auto& c : cases) {
        deliver(msg(kBoard, 160, c.body));
        EXPECT_EQ(g_dwLampMask, c.mask);
    }
    deliver(msg(kBoard, 7, {}));
    EXPECT_EQ(g_oLampBlink, 1);
    EXPECT_EQ(g_dwLampBlinkTimer, 1u);
    // Cleared by hand, because a second type 7 message handled like the first would set it again.
    g_oLampBlink = 0;
    deliver(msg(kBoard, 7, {}));
    EXPECT_EQ(g_oLampBlink, 0);
}

TEST_F(CslnkDispatch, MalformedAndForeignMessagesAreDroppedAndCounted)
{
    // The counters are compared as differences, so counts left by earlier messages don't matter.
    uint32_t badLen = g_stCslnkRxStats.bad_length, badIe = g_stCslnkRxStats.bad_elements;
    uint32_t foreign = g_stCslnkRxStats.foreign_source;
    // The header announces 8 body bytes; cutting three leaves 5.
    std::vector<uint8_t> over = msg(kBoard, 31, {1, 6, 2, 0, 0, 0, 0, 7});
    over.resize(over.size() - 3);                       // body length says more
    deliver(over);
    deliver(msg(kBoard, 31, {1, 9, 2, 0}));             // element past the body
    // The first body again, this time whole, so the source address is the only reason left to drop
    // it.
    deliver(msg(kBoard, 31, {1, 6, 2, 0, 0, 0, 0, 7}), "10.20.0.99");
    EXPECT_EQ(g_stCslnkRxStats.bad_length, badLen + 1);
    EXPECT_EQ(g_stCslnkRxStats.bad_elements, badIe + 1);
    EXPECT_EQ(g_stCslnkRxStats.foreign_source, foreign + 1);
    EXPECT_EQ(g_oRegistered, 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("CSLNK drop"));
    // A queue message whose parts overrun what was read.
    std::vector<uint8_t> q = queued(msg(kBoard, 0, {}), "10.20.0.1");
    Process_CSLNK_Msg(q.data(), q.size() - 2);
    EXPECT_EQ(g_stCslnkRxStats.bad_length, badLen + 2);
    // Other categories are not CSLNK.
    q = queued(msg(kBoard, 0, {}), "10.20.0.1");
    q[1] = 3;
    Process_CSLNK_Msg(q.data(), q.size());
    EXPECT_TRUE(sent().empty());
}

TEST_F(CslnkDispatch, RandomMessagesNeverReachPastTheirBytes)
{
    // The sanitizer build turns any read past a message into a failure.
    std::mt19937 rng(kema_test_seed(7));
    g_oRegistered = g_oSysToneReady = 1;
    // With the trace on, the tracing code has to walk the random bytes too.
    g_bBoardTrace = 1;
    UT_SetDebugLevel(7, 1);
    const uint8_t types[] = {0, 1, 4, 5, 6, 7, 29, 30, 31, 64, 66, 144, 160, 161, 162};
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> body(rng() % 64);
        // Three bytes in four lie between 0 and 15, so many element lengths fit and more bodies
        // get past the element check into the handlers.
        for (auto& b : body)
            b = static_cast<uint8_t>(rng() % 4 ? rng() % 16 : rng());
        std::vector<uint8_t> m = msg(kBoard, types[rng() % sizeof types], body);
        // About a third of the frames are cut to a random length, from nothing up to the whole
        // frame.
        if (rng() % 3 == 0)
            m.resize(rng() % (m.size() + 1));
        std::vector<uint8_t> q = queued(m, "10.20.0.1");
        // A fresh copy sized to the message, so that a read past the end leaves the allocation
        // instead of landing in spare capacity.
        std::vector<uint8_t> exact(q.begin(), q.end());
        Process_CSLNK_Msg(exact.data(), exact.size());
        // A type 30 restart clears g_oRegistered, which would shut the gated types out of the
        // remaining rounds.
        g_oRegistered = g_oSysToneReady = 1;
        // Whatever the board answers is a whole message of its own.
        for (const SentMsg& s : sent()) {
            ASSERT_GE(s.cslnk.size(), 9u) << i;
            EXPECT_EQ(s.cslnk.size(), 9u + (s.cslnk[7] << 8 | s.cslnk[8])) << i;
        }
        console();
    }
    UT_SetDebugLevel(7, 6);
    // The board still answers a sound poll after all of them.
    deliver(msg(kBoard, 29, {}));
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 29);
}

TEST_F(CslnkDispatch, TraceBlanksKeyMaterial)
{
    g_oRegistered = g_oSysToneReady = 1;
    g_bBoardTrace = 1;
    UT_SetDebugLevel(7, 1);
    // Element 0x55 holds the key DE AD BE EF; 0x53 holds 12 34 and must stay readable, so blanking
    // the whole dump would fail too.
    deliver(msg(kBoard, 144, {0x55, 4, 0xDE, 0xAD, 0xBE, 0xEF, 0x53, 2, 0x12, 0x34}));
    std::string text = console();
    UT_SetDebugLevel(7, 6);
    EXPECT_NE(text.find("C> "), std::string::npos);
    EXPECT_NE(text.find("1234"), std::string::npos);      // other elements shown
    // These searches cover the whole trace text, so a lower-case "de" or "ef" in any trace wording
    // would fail them as well.
    EXPECT_EQ(text.find("de"), std::string::npos) << text;
    EXPECT_EQ(text.find("ef"), std::string::npos) << text;
    EXPECT_NE(text.find("55 SHARED_KEY"), std::string::npos);
}

class CslnkSend : public GwTest {};

TEST_F(CslnkSend, RegistrationByMulticastCarriesGwNoFirstAndLinkedStationLast)
{
    // The number is set byte by byte, so 01 02 is its memory order on any host, and the message
    // must carry it that way.
    g_dwGwNo = 0;
    uint8_t gw[2] = {0x01, 0x02};
    std::memcpy(&g_dwGwNo, gw, 2);
    g_oSendCallIdIe = 1;
    const uint8_t reg[4] = {0xFE, 0xFE, 0xFE, 0xFE};
    const uint8_t body[] = {0x06, 1, 0x77};
    ASSERT_EQ(Send_CSLNK_Msg(0, reg, 31, sizeof body, body, nullptr), 0);
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].category, 5);
    EXPECT_EQ(s[0].code, 3u);
    std::vector<uint8_t> want = {0x48, 2, 0x01, 0x02, 0x06, 1, 0x77, 0x60, 4, 0xFE, 0xFE, 0xFE, 0xFE};
    EXPECT_EQ(s[0].body(), want);
    // The length counts the added elements as well: 4 bytes in front, the caller's 3, and 6 behind
    // make 13.
    EXPECT_EQ(s[0].cslnk[8], want.size());
}

TEST_F(CslnkSend, UnicastDestinationNamesTheCallServerMacOnlyInDirectFixedMode)
{
    std::strcpy(g_acTavpMacText, "001122334455");
    MacStr2Bytes(g_oTavpMac, g_acTavpMacText);
    // The first row is the only one that yields the long 18-byte form. The last three each change
    // one of its values: direct sending off, DHCP on, or another destination.
    struct {
        uint8_t remote, direct, dhcp;
        const char* dest;
        size_t want;
    } cases[] = {{0, 1, 0, "10.20.0.1", 18}, {1, 0, 0, "10.20.0.1", 10},
                 {0, 0, 0, "10.20.0.1", 10}, {0, 1, 1, "10.20.0.1", 10},
                 {0, 1, 0, "10.20.0.254", 10}};
    for (auto& c : cases) {
        g_oRemoteMode = c.remote;
        g_oSetDirectSending = c.direct;
        g_oDhcpMode = c.dhcp;
        g_oDirectSend = 0;
        uint8_t out[18];
        EXPECT_EQ(static_cast<size_t>(Build_CSLNK_DestAddr(out, c.dest, 5588)), c.want);
        EXPECT_EQ(g_oDirectSend.load(), c.want == 18 ? 1 : 0);
        uint32_t ip;
        std::memcpy(&ip, out + 2, 4);
        // The address sits at offset 2 in host byte order, hence the ntohl on inet_addr's
        // network-order result.
        EXPECT_EQ(ip, ntohl(inet_addr(c.dest)));
    }
}

TEST_F(CslnkSend, OversizedBodyIsRefused)
{
    // With the 9-byte header, 1015 body bytes fill 1024 exactly; this body has 1016. A negative
    // length must be refused as well.
    std::vector<uint8_t> body(1024 - 9 + 1);
    EXPECT_EQ(Send_CSLNK_Msg(0, kBoard, 74, static_cast<int>(body.size()), body.data(), "10.20.0.1"), -1);
    EXPECT_EQ(Send_CSLNK_Msg(0, kBoard, 74, -1, body.data(), "10.20.0.1"), -1);
    EXPECT_TRUE(sent().empty());
}

} // namespace
