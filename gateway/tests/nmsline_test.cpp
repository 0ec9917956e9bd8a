// NMS line control and alerts: the type-145 status reply, block and
// unblock by list and for all ports, forced release, and the type-146
// alerts sent at once or through the ten-entry queue.
#include "gw_fixture.h"

#include "gateway/callerid.h"
#include "gateway/confroom.h"
#include "gateway/dspchan.h"
#include "gateway/line.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/passthru.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace {

struct PassCmd {
    uint32_t id;
    uint8_t level;
    uint16_t flags;
    std::vector<uint16_t> words;
};
std::vector<PassCmd> g_pass;
VOCE_Status g_passResult = VOCE_OK;

VOCE_Status record(uint32_t id, uint8_t level, DTL_Msg* m)
{
    std::vector<uint16_t> w(m->uFifoLength / 2);
    std::memcpy(w.data(), m->pFifo, w.size() * 2);
    g_pass.push_back({id, level, m->usFlags, w});
    return g_passResult;
}

class NmsLine : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        saved_ = g_pfnPassThruSend;
        g_pfnPassThruSend = record;
        g_pass.clear();
        g_passResult = VOCE_OK;
        for (int p = 0; p < 32; ++p) {
            g_uiConId[p] = -1;
            g_oConnectedRxTx[p][0] = g_oConnectedRxTx[p][1] = 0;
            g_iLoopPartner[p] = -1;
            Cid_Reset(static_cast<uint8_t>(p));
        }
        std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
        std::memset(PolarRelayState, 0, sizeof PolarRelayState);
        Conf_ResetTables();
        for (int i = 0; i < kNmsAlerts; ++i)
            Free_NMS_Alert(i);
        g_dwCallID[0][0] = 0x0A, g_dwCallID[0][3] = 0x01;
        g_VoceDbgLevel[UT_MOD_APP] = 1;
    }
    void TearDown() override
    {
        if (saved_)
            g_pfnPassThruSend = saved_;
        for (int p = 0; p < 32; ++p)
            g_uiConId[p] = -1;
        GwTest::TearDown();
    }
    void order(std::vector<uint8_t> body)
    {
        deliver(msg(g_dwCallID[0], 145, body));
    }
    static void nation(uint16_t code)
    {
        g_wNationCode[0] = static_cast<uint8_t>(code >> 8);
        g_wNationCode[1] = static_cast<uint8_t>(code);
    }
    PassThruSendFn saved_ = nullptr;
};

TEST_F(NmsLine, StatusReplyCarriesEachPortsChannelState)
{
    g_oRegistered = g_oSysToneReady = 1;
    g_uiConId[0] = 0;
    g_oBlkChannel[3] = 2;
    g_oBlkChannel[5] = 1;
    g_uiConId[5] = 5;                 // in a call: 1 wins over blocked
    order({1, 1, 1});
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type(), 145);
    EXPECT_EQ(std::vector<uint8_t>(m[0].cslnk.begin(), m[0].cslnk.begin() + 4),
              (std::vector<uint8_t>{0x0A, 0, 0, 0x01}));
    std::vector<uint8_t> want = {1, 1, 1, 2, 4, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 1, 4, 32,
                                 1, 0, 0, 2, 0, 1, 0, 0};
    want.resize(46, 0);
    EXPECT_EQ(m[0].body(), want);
    std::string out = console();
    EXPECT_NE(out.find("g_oBlkChannel :  0 0 0 2 0 1 0 0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ChannelStatus : 10020100\r\n"), std::string::npos);

    // The four-port board puts slots 4 to 7 into bytes 0 to 3.
    board(11);
    std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
    for (auto& c : g_uiConId)
        c = -1;
    g_uiConId[5] = 5;
    g_oBlkChannel[7] = 1;
    Nms_LineStatusReply(nullptr, 0);
    m = sent();
    ASSERT_EQ(m.size(), 1u);
    std::vector<uint8_t> body = m[0].body();
    std::vector<uint8_t> st(body.begin() + 14, body.end());
    std::vector<uint8_t> w4 = {0, 1, 0, 2};
    w4.resize(32, 0);
    EXPECT_EQ(st, w4);
}

TEST_F(NmsLine, BlockAndUnblockByListStopAtTheFirstPortOutsideTheBoard)
{
    struct Case {
        uint8_t board;
        uint8_t item;
        std::vector<uint8_t> list;
        std::vector<int> changed;       // slots now blocked (item 3) or freed (item 2)
    };
    const Case cases[] = {
        {12, 3, {2, 40, 1}, {2}},
        {12, 2, {2, 40, 1}, {2}},
        {11, 3, {0, 3, 4, 1}, {4, 7}},
        {15, 3, {31, 32}, {31}},
        {12, 3, {255}, {}},
    };
    for (const Case& c : cases) {
        board(c.board);
        std::memset(g_oBlkChannel, c.item == 2 ? 2 : 0, sizeof g_oBlkChannel);
        std::vector<uint8_t> body = {1, 1, c.item, 2, static_cast<uint8_t>(c.list.size())};
        for (uint8_t x : c.list)
            body.push_back(x);
        console();
        Nms_BlockControl(body.data(), static_cast<int>(body.size()));
        for (int p = 0; p < 32; ++p) {
            bool hit = std::find(c.changed.begin(), c.changed.end(), p) != c.changed.end();
            uint8_t want = c.item == 3 ? (hit ? 2 : 0) : (hit ? 0 : 2);
            EXPECT_EQ(g_oBlkChannel[p], want) << "slot " << p;
        }
    }
    // Traced for every number handled, the one that ends the list too.
    board(12);
    console();
    Nms_BlockControl(std::vector<uint8_t>{1, 1, 3, 2, 3, 2, 40, 1}.data(), 8);
    std::string out = console();
    EXPECT_NE(out.find("blk/ublk port(2) BlkUblk(3)\r\n"), std::string::npos);
    EXPECT_NE(out.find("blk/ublk port(40) BlkUblk(3)\r\n"), std::string::npos);
    EXPECT_EQ(out.find("blk/ublk port(1) "), std::string::npos);
}

TEST_F(NmsLine, BlockAllFollowsEachPortsConnectionAndBlockedPortsAreSilent)
{
    g_oRegistered = g_oSysToneReady = 1;
    g_uiConId[5] = 5;
    order({1, 1, 5});
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(g_oBlkChannel[p], p == 5 ? 1 : 2) << p;
    sent();
    // State 1: line events still go; state 2: none.
    Send_CSLNK_PortEvent(5, CSLNK_MSG_ONHOOK, 0, nullptr);
    Send_CSLNK_PortEvent(2, CSLNK_MSG_OFFHOOK, 0, nullptr);
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type(), CSLNK_MSG_ONHOOK);
    // Blocking again chooses afresh; unblocking all frees every port.
    g_uiConId[5] = -1;
    order({1, 1, 3, 2, 1, 5});
    EXPECT_EQ(g_oBlkChannel[5], 2);
    order({1, 1, 4});
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(g_oBlkChannel[p], 0);
    Send_CSLNK_PortEvent(2, CSLNK_MSG_OFFHOOK, 0, nullptr);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(NmsLine, ItemsOutsideTheTableAndMissingElementsAreTraced)
{
    struct Case {
        std::vector<uint8_t> body;
        const char* trace;
    };
    const Case cases[] = {
        {{2, 1, 1}, "Cmd_Line_Control :: ie(0x01 => NMS_IE_CTRL_ITEM) search fail\r\n"},
        {{1, 1, 9}, "Unassigned Ctrl Item (9)\r\n"},
        {{1, 1, 3}, "NMS_IE_CTRL_ITEM is missing\r\n"},
        {{1, 1, 6}, "NMS_IE_CTRL_ITEM is missing\r\n"},
        {{1, 0}, "Unassigned Ctrl Item (0)\r\n"},
        {{1, 1, 7}, nullptr},
    };
    for (const Case& c : cases) {
        console();
        Cmd_Line_Control(0, c.body.data(), static_cast<int>(c.body.size()));
        std::string out = console();
        if (c.trace)
            EXPECT_NE(out.find(c.trace), std::string::npos) << c.trace << out;
        else
            EXPECT_EQ(out, "");
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(NmsLine, ForcedReleaseTakesDownThePathAndResetsCallerId)
{
    nation(0x44FF);
    // A port without a voice path: polarity normal, caller ID idle, the
    // fixed timing set since the machine was sending.
    PolarRelayState[0] = 0xFF;
    pxCidInfo.CidState[2] = 3;
    pxCidInfo.CidTicks[2] = 40;
    g_oCallerIdReceiveBit[2] = 1;
    g_oCidRingPattern[2] = 2;
    Nms_BlockControl(std::vector<uint8_t>{1, 1, 6, 2, 1, 2}.data(), 6);
    EXPECT_EQ(PolarRelayState[0], 0xDF);             // bit 2k+1 of port 2
    EXPECT_EQ(pxCidInfo.CidState[2], 0);
    EXPECT_EQ(pxCidInfo.CidTicks[2], 0u);
    EXPECT_EQ(g_oCallerIdReceiveBit[2], 0);
    EXPECT_EQ(g_oCidRingPattern[2], 0);
    EXPECT_EQ(g_oCidFixTiming[2], 1);
    pxCidInfo.CidState[2] = 7;
    forcedCallRelease(2);
    EXPECT_EQ(g_oCidFixTiming[2], 0);
    EXPECT_TRUE(sent().empty());

    // Another nation keeps its caller-ID state.
    nation(0x82FF);
    pxCidInfo.CidState[3] = 1;
    forcedCallRelease(3);
    EXPECT_EQ(pxCidInfo.CidState[3], 1);

    // The first leg's directions: both sides off in the DSP.
    g_oConnectedRxTx[1][0] = 3;
    g_oIpParamsSet[1] = 1;
    g_wPacket_Rx_Fifo5[1] = 0x0001;
    g_wPacket_Tx_Fifo4[1] = 0x1400;
    g_oBlkChannel[1] = 1;
    g_uiConId[1] = 1;
    g_iLoopPartner[1] = -1;
    // Voce_Destroy_Channel needs the DSP: check what comes before it.
    forcedCallRelease(1);
    EXPECT_EQ(g_oConnectedRxTx[1][0], 0);
    EXPECT_EQ(g_oIpParamsSet[1], 0);
    EXPECT_EQ(g_wPacket_Rx_Fifo5[1] & 0x8000, 0x8000);
    EXPECT_EQ(g_wPacket_Tx_Fifo4[1], 0x1408);
    ASSERT_FALSE(g_pass.empty());
    EXPECT_EQ(g_pass[0].words.at(2), 0x8001);           // command 8, on the port
    EXPECT_EQ(g_pass[0].id, 1u);
    EXPECT_EQ(g_oBlkChannel[1], 2);                     // the teardown turned 1 into 2
}

TEST_F(NmsLine, ForcedReleaseTakesAConferencePortOutOfItsRoom)
{
    Conf_ResetTables();
    CONF_ROOM& r = g_stConfRoom[2];
    r.ConfRoomId = 0x77;
    r.ConfRoomPort = 1;
    r.MemCnt = 2;
    r.PartId[0] = g_adwTdmPartId[3], r.PartPort[0] = 3;
    r.PartId[1] = g_adwTdmPartId[6], r.PartPort[1] = 6;
    g_oVoiceConnected[3] = g_oVoiceConnected[6] = g_oVoiceConnected[1] = 1;
    // A member leaves its leg only; the room stays for the others.
    forcedCallRelease(6);
    EXPECT_EQ(r.PartId[1], 0u);
    EXPECT_EQ(r.PartPort[1], 255);
    EXPECT_EQ(r.MemCnt, 1);
    EXPECT_EQ(g_oVoiceConnected[6], 0);
    EXPECT_EQ(r.ConfRoomId, 0x77u);
    EXPECT_EQ(g_oVoiceConnected[3], 1);
    // The host takes every leg down and the room goes.
    forcedCallRelease(1);
    EXPECT_EQ(r.PartId[0], 0u);
    EXPECT_EQ(g_oVoiceConnected[3], 0);
    EXPECT_EQ(g_oVoiceConnected[1], 0);
    EXPECT_EQ(r.ConfRoomId, 0u);
    EXPECT_EQ(IsMemberConfRoom(3), 0u);
    Conf_ResetTables();
}

TEST_F(NmsLine, AlertsGoAtOnceOrThroughTheQueue)
{
    Send_NMS_Alert(3, 255, 0x1234);
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type(), 146);
    EXPECT_EQ(m[0].body(), (std::vector<uint8_t>{1, 1, 3, 2, 1, 0xFF, 3, 2, 0x12, 0x34}));

    for (uint16_t i = 0; i < 11; ++i)
        EXPECT_EQ(Queue_NMS_Alert(5, static_cast<uint8_t>(i), static_cast<uint16_t>(0x100 + i)),
                  i < 10 ? 1 : 0);
    EXPECT_TRUE(sent().empty());
    Free_NMS_Alert(10);                                 // outside the queue: nothing
    Free_NMS_Alert(-1);
    Flush_NMS_Alerts();
    m = sent();
    ASSERT_EQ(m.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(m[i].body(), (std::vector<uint8_t>{1, 1, 5, 2, 1, static_cast<uint8_t>(i), 3, 2,
                                                     1, static_cast<uint8_t>(i)}));
    Flush_NMS_Alerts();
    EXPECT_TRUE(sent().empty());
    // The housekeeping flushes once every 100 ticks.
    Queue_NMS_Alert(3, 255, 7);
    g_dwTickCount = 199;
    Gw_Housekeeping();
    EXPECT_TRUE(sent().empty());
    g_dwTickCount = 200;
    Gw_Housekeeping();
    EXPECT_EQ(sent().size(), 1u);
}

// One producer thread, the consumer here: every alert queued is sent once,
// within a deadline.
TEST_F(NmsLine, AlertQueueHandsEveryEntryFromProducerToConsumer)
{
    constexpr int kN = 3000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; i < kN; ++i)
            while (!Queue_NMS_Alert(3, static_cast<uint8_t>(i >> 8), static_cast<uint16_t>(i))) {
                if (stop)
                    return;
                std::this_thread::yield();
            }
    });
    std::set<int> got;
    size_t n = 0;
    bool late = false;
    while (n < static_cast<size_t>(kN)) {
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            break;
        }
        Flush_NMS_Alerts();
        for (const SentMsg& m : sent()) {
            std::vector<uint8_t> b = m.body();
            got.insert(b[8] << 8 | b[9]);
            ++n;
        }
    }
    stop = true;
    producer.join();
    ASSERT_FALSE(late) << "only " << n << " of " << kN << " alerts arrived within 20 s";
    EXPECT_EQ(n, static_cast<size_t>(kN));
    EXPECT_EQ(got.size(), static_cast<size_t>(kN));
}

TEST_F(NmsLine, GenerateAlertAsksTheDeviceAndTracesAFailure)
{
    Generate_Alert(5);
    ASSERT_EQ(g_pass.size(), 1u);
    EXPECT_EQ(g_pass[0].id, 0u);
    EXPECT_EQ(g_pass[0].level, 1);
    EXPECT_EQ(g_pass[0].flags, 11);
    EXPECT_EQ(g_pass[0].words, (std::vector<uint16_t>{10, 0x0600, 0x0409, 0, 5}));
    console();
    g_passResult = VOCE_ERR_RESP_TIMEOUT;
    Generate_Alert(6);
    EXPECT_THAT(console(), ::testing::HasSubstr("Alert Generation fail.!!!\r\n"));
}

} // namespace

namespace {

VOCE_Status no_query(uint32_t, uint8_t, DTL_Msg*, void*, uint32_t*)
{
    return VOCE_ERR_RESP_TIMEOUT;
}

// Random bodies of the call server's network-management and caller-ID
// messages through the dispatcher: nothing is read or written out of
// bounds (ASAN), and the board still answers afterwards.
TEST_F(NmsLine, RandomBodiesAreHandledWithinTheirBounds)
{
    NmsQueryFn savedQuery = g_pfnNmsQuery;
    g_pfnNmsQuery = no_query;
    g_oRegistered = g_oSysToneReady = 1;
    uint32_t seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    const uint8_t types[] = {144, 145, 161};
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> body;
        // Element-shaped bodies of known codes with random lengths and values.
        int n = rnd() % 6;
        for (int k = 0; k < n; ++k) {
            uint8_t code = static_cast<uint8_t>(rnd() % 8 == 0 ? rnd() : rnd() % 7);
            if (rnd() % 4 == 0)
                code = static_cast<uint8_t>(0x20 + rnd() % 3);
            if (rnd() % 4 == 0)
                code = static_cast<uint8_t>(0x30 + rnd() % 2);
            uint8_t len = static_cast<uint8_t>(rnd() % 40);
            body.push_back(code);
            body.push_back(len);
            for (int j = 0; j < len; ++j)
                body.push_back(rnd());
        }
        if (rnd() % 3 == 0 && !body.empty())
            body.resize(rnd() % body.size());          // cut anywhere
        uint8_t t = types[rnd() % 3];
        deliver(msg(t == 161 ? g_dwCallID[rnd() % 8] : g_dwCallID[0], t, body));
        if (i % 50 == 0)
            Nms_ServiceSlots();
    }
    for (int k = 0; k < kNmsSlots; ++k) {
        EXPECT_LE(NmsStatData[k].item, 3);
        if (NmsStatData[k].item == 2 || NmsStatData[k].item == 3) {
            uint32_t mask = NmsStatData[k].portMask;
            EXPECT_TRUE(mask == 0xFFFFFFFFu || (mask & ~0xFF000000u) == 0) << k;   // 8 ports
        }
    }
    for (const CALLER_INFO& ci : g_astCallerInfo) {
        EXPECT_LE(std::strlen(ci.number), 32u);
        EXPECT_LE(std::strlen(ci.name), 32u);
    }
    sent();
    order({1, 1, 1});
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body().size(), 46u);
    g_pfnNmsQuery = savedQuery;
    for (int k = 0; k < kNmsSlots; ++k)
        Nms_ClearSlot(k);
}

} // namespace
