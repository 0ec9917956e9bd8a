// DSP pass-through command table and senders, with the library's call
// replaced by a recorder.
#include "gw_fixture.h"

#include "gateway/dspevent.h"
#include "gateway/passthru.h"
#include "gateway/systone.h"
#include "VOCE/common/voce/dtl.h"

#include <cstring>

namespace {

struct Sent {
    uint32_t id;
    uint8_t level;
    uint16_t flags, length, channel;
    uint32_t fifoLength;
    std::vector<uint16_t> words;
    uint16_t w(int k) const { return words.at(static_cast<size_t>(k)); }
};
std::vector<Sent> g_sent;
VOCE_Status g_result = VOCE_OK;

VOCE_Status record(uint32_t id, uint8_t level, DTL_Msg* m)
{
    Sent s{id, level, m->usFlags, m->usLength, m->usChannel, m->uFifoLength, {}};
    s.words.resize((m->uFifoLength + 1) / 2);
    std::memcpy(s.words.data(), m->pFifo, m->uFifoLength);
    g_sent.push_back(s);
    return g_result;
}

class PassThru : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        saved_ = g_pfnPassThruSend;
        g_pfnPassThruSend = record;
        g_sent.clear();
        g_result = VOCE_OK;
        for (int p = 0; p < 32; ++p) {
            g_aoPortDtmfGain[p] = 0;
            g_aiPortCurGain[p] = 0;
            g_wTxGainWord[p] = 0;
            g_wToneCtrl_Fifo4[p] = 0x1F;
            g_oFaxCall[p] = 0;
        }
        g_iIpServiceMode = -1;
        g_wNationCode[0] = 0x44, g_wNationCode[1] = 0xFF;
    }
    void TearDown() override
    {
        g_pfnPassThruSend = saved_;
        GwTest::TearDown();
    }
    PassThruSendFn saved_ = nullptr;
};

TEST_F(PassThru, RecordsCarryTheirHeadersAndWholeParameterLists)
{
    EXPECT_TRUE(PassThru_TableConsistent());
    struct Case {
        int n;
        uint16_t flags, msgLen, channel;
        uint32_t fifoLen;
        uint16_t w1, w2;
    };
    const Case cases[] = {
        {8, 0x0B, 20, 0, 20, 0x0200, 0x8001},
        {21, 0x0B, 16, 0xFFFF, 16, 0x0600, 0x0111},
        {61, 0x0B, 28, 0xFFFF, 28, 0x0600, 0x9332},
        {75, 0x0B, 8, 0xFFFF, 8, 0x0601, 0x0025},
        {0, 0x0B, 12, 0, 12, 0xC274, 0x0E00},
        {91, 0x0B, 16, 0, 14, 0x0200, 0x8003},
        {92, 0x0B, 12, 0, 10, 0x0200, 0x8026},
        {93, 0x14, 16, 0, 18, 0, 0},
        {57, 0x0B, 0, 0xFFFF, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PASSTHRU_CMD& r = g_stPassThruCmds[c.n];
        EXPECT_EQ(r.usFlags, c.flags) << c.n;
        EXPECT_EQ(r.usMsgLength, c.msgLen) << c.n;
        EXPECT_EQ(r.usChannel, c.channel) << c.n;
        EXPECT_EQ(r.uFifoLength, c.fifoLen) << c.n;
        EXPECT_EQ(r.ausFifo[1], c.w1) << c.n;
        EXPECT_EQ(r.ausFifo[2], c.w2) << c.n;
    }
    EXPECT_EQ(g_stPassThruCmds[8].ausFifo[0], 18);
    EXPECT_EQ(g_stPassThruCmds[33].ausFifo[16], 0x0000);
    EXPECT_EQ(g_stPassThruCmds[33].ausFifo[15], 0x0001);
    EXPECT_EQ(g_stPassThruCmds[90].ausFifo[18], 0x4000);
    const auto* r0 = reinterpret_cast<const uint8_t*>(g_stRedirectCmds[0].ausFifo);
    EXPECT_EQ(r0[0], 52);
    EXPECT_EQ(g_stRedirectCmds[0].usChannel, 0xFFFF);
    EXPECT_EQ(r0[22] << 8 | r0[23], 0x0800);
    EXPECT_EQ(r0[24], 0x45);
    EXPECT_EQ(r0[44] << 8 | r0[45], 33000);
    EXPECT_EQ(r0[46] << 8 | r0[47], 8002);
    const auto* r1 = reinterpret_cast<const uint8_t*>(g_stRedirectCmds[1].ausFifo);
    EXPECT_EQ(r1[22] << 8 | r1[23], 0x889B);
}

TEST_F(PassThru, PortCommandsArePatchedFromThePortsWords)
{
    g_uiConId[3] = -1;
    Set_PassThru_Cmd(3, 8);
    EXPECT_TRUE(g_sent.empty());

    g_uiConId[3] = 3;
    g_wPacket_Tx_Fifo4[3] = 0x1111;
    g_wPacket_Rx_Fifo5[3] = 0x2222;
    g_wPacket_Opt_Fifo8[3] = 0;
    Set_PassThru_Cmd(3, VOIP_VOICE_OPT_ENABLE);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].id, 3u);
    EXPECT_EQ(g_sent[0].level, 0);
    EXPECT_EQ(g_sent[0].w(4), 0x1111);
    EXPECT_EQ(g_sent[0].w(5), 0x2222);
    EXPECT_EQ(g_sent[0].w(6), 0x0004);
    EXPECT_EQ(g_sent[0].w(8), 0);

    struct Case {
        uint8_t cmd;
        uint8_t faxCall;
        uint16_t before, after;
    };
    const Case cases[] = {
        {55, 1, 0x00, 0x1F}, {55, 0, 0x1F, 0x17}, {56, 0, 0x1F, 0x09},
        {56, 1, 0x00, 0x1F}, {77, 0, 0x16, 0x17}, {78, 0, 0x17, 0x16},
    };
    for (const Case& c : cases) {
        g_sent.clear();
        g_oFaxCall[3] = c.faxCall;
        g_wToneCtrl_Fifo4[3] = c.before;
        Set_PassThru_Cmd(3, c.cmd);
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].w(4), c.after) << int(c.cmd);
        EXPECT_EQ(g_wToneCtrl_Fifo4[3], c.after) << int(c.cmd);
    }
    g_sent.clear();
    Set_PassThru_Cmd_ConID(3005, 56);                // as last patched
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].id, 3005u);
    EXPECT_EQ(g_sent[0].w(4), 0x1F);
    Set_PassThru_Cmd(3, 200);                        // no such command
    Set_PassThru_Cmd_Device(95);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(PassThru, ReceiveGainKeepsAnIndexOfTheSameValue)
{
    g_uiConId[2] = 2;
    Set_PassThru_Gain(2, 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(g_aoPortDtmfGain[2], 0);

    g_aoPortDtmfGain[2] = 15;
    g_wTxGainWord[2] = -20;
    Set_PassThru_Gain(2, 18);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_aoPortDtmfGain[2], 15);
    EXPECT_EQ(static_cast<int16_t>(g_sent[0].w(4)), -140);
    EXPECT_EQ(static_cast<int16_t>(g_sent[0].w(5)), -20);
    EXPECT_EQ(g_aiPortCurGain[2], 0);

    Set_PassThru_Gain(2, 30);
    EXPECT_EQ(g_aoPortDtmfGain[2], 30);
    EXPECT_EQ(static_cast<int16_t>(g_sent[1].w(4)), -40);
    EXPECT_EQ(g_wRxGainWord[2], -40);
    EXPECT_EQ(g_aiPortCurGain[2], 4);

    g_wNationCode[0] = 0x64;                         // 64FF on the 32-port board
    board(13);
    Set_PassThru_Gain(2, 40);
    EXPECT_EQ(static_cast<int16_t>(g_sent[2].w(5)), -30);
    EXPECT_EQ(g_wTxGainWord[2], -20);

    g_oT38Switched[2] = 1;
    Set_PassThru_Gain(2, 35);
    EXPECT_EQ(g_sent.size(), 3u);
    g_oT38Switched[2] = 0;
    Set_PassThru_Gain(2, 47);                        // past the table: refused
    EXPECT_EQ(g_sent.size(), 3u);
}

TEST_F(PassThru, TransmitAndEchoGains)
{
    g_uiConId[1] = 1;
    g_wRxGainWord[1] = -50;
    Set_PassThru_TxGain(1, 36, 0);
    EXPECT_EQ(static_cast<int16_t>(g_sent[0].w(4)), -50);
    EXPECT_EQ(static_cast<int16_t>(g_sent[0].w(5)), 20);
    EXPECT_EQ(g_wTxGainWord[1], 0);
    Set_PassThru_TxGain(1, 44, 1);
    EXPECT_EQ(g_wTxGainWord[1], 60);
    Set_PassThru_TxGain(1, 0, 0);
    EXPECT_EQ(static_cast<int16_t>(g_sent[2].w(5)), 60);
    Set_PassThru_ECGain(1, 30);
    EXPECT_EQ(g_sent[3].w(2), 0x8008);
    EXPECT_EQ(static_cast<int16_t>(g_sent[3].w(4)), -40);
}

TEST_F(PassThru, TimeSlotModeSendsOnePerSlot)
{
    Set_PassThru_TimeSlot_Mode(34);
    ASSERT_EQ(g_sent.size(), 8u);
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(g_sent[s].level, 1);
        EXPECT_EQ(g_sent[s].w(4), s);
    }
    EXPECT_EQ(g_stPassThruCmds[34].ausFifo[4], 7);
}

TEST_F(PassThru, IpServiceModeIsSentOnlyWhenItChanges)
{
    EXPECT_EQ(Vsp_SelectIpService(2), 0);
    EXPECT_EQ(Vsp_SelectIpService(2), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].w(2), 0x0701);
    EXPECT_EQ(g_sent[0].w(4), 5);
    EXPECT_EQ(g_sent[0].w(5), 1);
    EXPECT_EQ(Vsp_SelectIpService(6), -1);
    EXPECT_EQ(g_iIpServiceMode, 2);
    EXPECT_EQ(g_sent.size(), 1u);

    g_sent.clear();
    Vsp_SetIpHeaderTemplate(3, 0x0A140002, 8002, 8129);
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0].w(4), 0x10);
    const std::vector<uint16_t> tmpl = {0x0301, 1, 0x0010, 0xFFFF, 0xFFFF, 0x0A14, 0x0002,
                                        0x0A14, 0x0002, 2, 0x0900, 0, 0};
    const std::vector<uint16_t> range = {0x0901, 1, 2, 0, 0xFFFF, 0, 8002, 0, 8129, 1, 5, 1, 0};
    EXPECT_EQ(std::vector<uint16_t>(g_sent[1].words.begin() + 4, g_sent[1].words.begin() + 17),
              tmpl);
    EXPECT_EQ(std::vector<uint16_t>(g_sent[2].words.begin() + 4, g_sent[2].words.begin() + 17),
              range);

    g_sent.clear();
    Vsp_SetServiceCmd67(3, 9, 5);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].w(5), 5);
    EXPECT_EQ(g_sent[0].w(6), 1);
}

} // namespace
