// Synchronous DSP commands and DTL_CB, with a stand-in DSP behind the
// device write.
#include "gw_fixture.h"

#include "gateway/dspcmd.h"
#include "gateway/passthru.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// The alert queue's used entries, in index order.
struct Alert {
    uint16_t kind;
    uint8_t channel;
    uint16_t code;
    bool operator==(const Alert&) const = default;
};
std::vector<Alert> queued_alerts()
{
    std::vector<Alert> out;
    for (const NMS_ALERT& e : g_astNmsAlert)
        if (e.used)
            out.push_back({e.kind, e.channel, e.code});
    return out;
}
void clear_alerts()
{
    for (int i = 0; i < kNmsAlerts; ++i)
        Free_NMS_Alert(i);
}

// One command as the DSP sends it (host layout).
std::vector<uint8_t> cmd(uint8_t seq, uint8_t type, uint8_t cls, uint16_t fcode,
                         const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> c = {static_cast<uint8_t>(8 + 2 * words.size()), seq, type, cls,
                              static_cast<uint8_t>(fcode), static_cast<uint8_t>(fcode >> 8), 0,
                              0};
    for (uint16_t w : words) {
        c.push_back(static_cast<uint8_t>(w));
        c.push_back(static_cast<uint8_t>(w >> 8));
    }
    while (c.size() % 4)
        c.push_back(0);
    return c;
}

void to_cb(std::vector<uint8_t> fifo)
{
    DTL_Msg m{};
    m.usFlags = 0x000B;
    m.usLength = static_cast<uint16_t>(fifo.size());
    m.uFifoLength = static_cast<uint32_t>(fifo.size());
    m.pFifo = fifo.data();
    DTL_CB(0, &m);
}

struct Written {
    uint16_t flags, length, channel;
    uint32_t fifoLength;
    std::vector<uint8_t> bytes;
};
std::vector<Written> g_written;
// The stand-in DSP: gets each command written, may answer through DTL_CB.
std::function<void(const std::vector<uint8_t>&)> g_dsp;
int32_t g_writeResult = 0;

int32_t fake_write(uint32_t, DTL_Msg* m)
{
    Written w{m->usFlags, m->usLength, m->usChannel, m->uFifoLength,
              std::vector<uint8_t>(m->pFifo, m->pFifo + m->uFifoLength)};
    g_written.push_back(w);
    if (g_writeResult == 0 && g_dsp)
        g_dsp(w.bytes);
    return g_writeResult;
}

VOCE_Status no_passthru(uint32_t, uint8_t, DTL_Msg*)
{
    return VOCE_OK;
}

uint16_t fcode_of(const std::vector<uint8_t>& c)
{
    return static_cast<uint16_t>(c[4] | c[5] << 8);
}

class DspCmd : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        g_pDspCmdTree = UT_CreateAVLTree();
        savedWrite_ = g_pfnDspWrite;
        savedPass_ = g_pfnPassThruSend;
        g_pfnDspWrite = fake_write;
        g_pfnPassThruSend = no_passthru;
        g_written.clear();
        g_dsp = nullptr;
        g_writeResult = 0;
        clear_alerts();
    }
    void TearDown() override
    {
        g_pfnDspWrite = savedWrite_;
        g_pfnPassThruSend = savedPass_;
        g_dsp = nullptr;
        UT_DeleteAVLTree(g_pDspCmdTree);
        g_pDspCmdTree = nullptr;
        GwTest::TearDown();
    }
    // Answers every command with a query response carrying `words`.
    static void answer(std::vector<uint16_t> words, uint8_t type = 4)
    {
        g_dsp = [words, type](const std::vector<uint8_t>& c) {
            to_cb(cmd(c[1], type, c[3], fcode_of(c), words));
        };
    }
    static void answer_text(const std::string& text)
    {
        g_dsp = [text](const std::vector<uint8_t>& c) {
            std::vector<uint8_t> r = cmd(c[1], 4, c[3], fcode_of(c), {});
            r.resize(8);
            r.insert(r.end(), text.begin(), text.end());
            r[0] = static_cast<uint8_t>(r.size());
            while (r.size() % 4)
                r.push_back(0);
            to_cb(r);
        };
    }
    DspWriteFn savedWrite_ = nullptr;
    PassThruSendFn savedPass_ = nullptr;
};

TEST_F(DspCmd, CommandsCarryTheirLayoutPaddingAndWrappingIndex)
{
    answer({});
    g_oDspCmdSeq = 255;
    const uint16_t five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, five, 5, nullptr), 0);
    EXPECT_EQ(DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, five, 4, nullptr), 0);
    ASSERT_EQ(g_written.size(), 2u);
    const Written& a = g_written[0];
    EXPECT_EQ(a.flags, 0x000B);
    EXPECT_EQ(a.channel, 0xFFFF);
    EXPECT_EQ(a.length, 20);
    EXPECT_EQ(a.fifoLength, 20u);
    EXPECT_EQ(a.bytes[0], 18);
    EXPECT_EQ(a.bytes[1], 255);
    EXPECT_EQ(a.bytes[3], 6);
    EXPECT_EQ(fcode_of(a.bytes), 0x0040);
    EXPECT_EQ(a.bytes[16], 5);
    EXPECT_EQ(a.bytes[18], 0);                       // padding word
    EXPECT_EQ(g_written[1].bytes[0], 16);
    EXPECT_EQ(g_written[1].length, 16);
    EXPECT_EQ(g_written[1].bytes[1], 0);             // index wrapped
}

TEST_F(DspCmd, FailuresOfTheChannel)
{
    g_writeResult = -1;
    EXPECT_EQ(DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, nullptr, 0, nullptr), -3);
    g_writeResult = 0;
    answer({});
    // The record left the tree: the same key can be used again.
    g_oDspCmdSeq = 7;
    EXPECT_EQ(DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, nullptr, 0, nullptr), 0);
    int dummy = 0;
    UT_AddToAVLTree(g_pDspCmdTree, 8 << 16 | 0x0040, &dummy);
    EXPECT_EQ(DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, nullptr, 0, nullptr), -4);
    UT_RemFromAVLTree(g_pDspCmdTree, 8 << 16 | 0x0040);
    UT_AVLTree* t = g_pDspCmdTree;
    g_pDspCmdTree = nullptr;
    EXPECT_EQ(DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, nullptr, 0, nullptr), -4);
    g_pDspCmdTree = t;
}

TEST_F(DspCmd, PhyAccessAddressesThePortsPhyAndReadsWordFour)
{
    answer({0, 2, 1, 0, 0xBEEF});
    EXPECT_EQ(phy_read(0, 1), 0xBEEF);
    EXPECT_EQ(g_written.back().bytes[10], 2);        // data word 1: PHY 2 for port 0
    EXPECT_EQ(g_written.back().bytes[12], 1);
    EXPECT_EQ(fcode_of(g_written.back().bytes), 0x9331);
    answer({0, 1, 1});                               // no data word 4
    EXPECT_EQ(phy_read(1, 1), 0xFFFF);
    EXPECT_EQ(g_written.back().bytes[10], 1);
    answer({});
    EXPECT_EQ(phy_write(3, 0, 0x1234), 0);
    EXPECT_EQ(g_written.back().bytes[10], 1);
    EXPECT_EQ(g_written.back().bytes[14] | g_written.back().bytes[15] << 8, 0x1234);
}

TEST_F(DspCmd, ALateReplyIsDroppedAfterTheSenderGaveUp)
{
    std::thread late;
    g_dsp = [&late](const std::vector<uint8_t>& c) {
        std::vector<uint8_t> r = cmd(c[1], 4, c[3], fcode_of(c), {0, 0, 0, 0, 7});
        late = std::thread([r] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            to_cb(r);
        });
    };
    EXPECT_EQ(Vsp_PhyRead(2, 1), 255);
    late.join();
    EXPECT_TRUE(queued_alerts().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(DspCmd, VersionCheckNeedsThreeNonZeroFields)
{
    struct Case {
        const char* text;
        uint32_t want;
    };
    for (Case c : {Case{"A_4_2_7", 7}, Case{"A_4_0_7", 0}, Case{"4_2_7", 0}, Case{"A__2_7", 0},
                   Case{"VSP_12_3_45_x", 13}}) {
        answer_text(c.text);
        char copy[64] = "unchanged";
        EXPECT_EQ(Vsp_CheckSpuVersion(copy), c.want) << c.text;
        if (c.want) {
            EXPECT_STREQ(copy, c.text);
        }
        EXPECT_EQ(fcode_of(g_written.back().bytes), 0x0022);
    }
    // A text longer than the callers' buffers is cut.
    answer_text(std::string(200, 'x'));
    char text[64];
    EXPECT_EQ(Vsp_QuerySpuVersion(text), 0);
    EXPECT_EQ(std::strlen(text), 63u);
}

TEST_F(DspCmd, VersionMessageFillsTheLinesItHas)
{
    std::vector<uint8_t> m = cmd(0, 3, 6, 0x0025, {});
    std::string body = "\rVSP 2.1\rbuilt 2009";
    m.insert(m.end(), body.begin(), body.end());
    std::strcpy(g_acSpuVersionLine3, "old");
    std::strcpy(g_acSpuVersionLine4, "old");
    to_cb(m);
    EXPECT_STREQ(g_acSpuVersion, "VSP 2.1");
    EXPECT_STREQ(g_acSpuVersionLine3, "built 2009");
    EXPECT_STREQ(g_acSpuVersionLine4, "");
    std::vector<uint8_t> l = cmd(0, 3, 6, 0x0025, {});
    std::string lng = "\r" + std::string(40, 'v') + "\r3\r4\r5";
    l.insert(l.end(), lng.begin(), lng.end());
    to_cb(l);
    EXPECT_EQ(std::string(g_acSpuVersion), std::string(31, 'v'));
    EXPECT_STREQ(g_acSpuVersionLine4, "4");
}

TEST_F(DspCmd, OnlyTheMatchingCommandOfAMessageIsDelivered)
{
    g_dsp = [](const std::vector<uint8_t>& c) {
        std::vector<uint8_t> m = cmd(static_cast<uint8_t>(c[1] + 1), 4, 6, 0x9331, {0, 0, 0, 0, 1});
        std::vector<uint8_t> mine = cmd(c[1], 4, 6, 0x9331, {0, 0, 0, 0, 2});
        m.insert(m.end(), mine.begin(), mine.end());
        to_cb(m);
    };
    EXPECT_EQ(Vsp_PhyRead(2, 3), 2);
    DTL_Msg marker{};
    marker.usFlags = 0xFFFF;
    DTL_CB(0, &marker);                              // the library's time-out marker
    DTL_CB(0, nullptr);
}

TEST_F(DspCmd, AlertsAndFailedConfigurationsAreReported)
{
    to_cb(cmd(9, 0x75, 6, 0x0100, {0x0042}));        // nobody waits: queued once
    std::vector<Alert> a = queued_alerts();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], (Alert{3, 0xFF, 0x42}));
    EXPECT_TRUE(sent().empty());

    clear_alerts();
    g_dsp = [](const std::vector<uint8_t>& c) {
        to_cb(cmd(c[1], 0x75, 6, fcode_of(c), {0x0043}));  // alert on an outstanding key
        to_cb(cmd(c[1], 2, 6, fcode_of(c), {0x0007}));     // then a failed status
    };
    EXPECT_EQ(Vsp_PhyWrite(1, 0, 0), 0);
    a = queued_alerts();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], (Alert{3, 0xFF, 0x43}));
    EXPECT_EQ(a[1], (Alert{5, 0xFF, 7}));
    // The alert on the outstanding key also went out at once.
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type(), 146);
    EXPECT_EQ(m[0].body(), (std::vector<uint8_t>{1, 1, 0xFF, 2, 1, 3, 3, 2, 0x00, 0x43}));
}

TEST_F(DspCmd, EthernetStatisticsAreCopiedAsWords)
{
    std::vector<uint16_t> w;
    for (uint16_t i = 0; i < 18; ++i) {
        w.push_back(static_cast<uint16_t>(i * 10));
        w.push_back(0);
    }
    answer(w, 0x01);                                 // statistics reply of another type
    uint32_t words[50] = {};
    EXPECT_EQ(Vsp_GetEthStats(1, words), 0);
    EXPECT_EQ(words[1], 10u);
    EXPECT_EQ(words[8], 80u);
    EXPECT_EQ(g_written.back().bytes[3], 5);
    EXPECT_EQ(Vsp_PrintEthStats(1), 0);
}

TEST_F(DspCmd, ResponseTimeCountsModuloOneSecond)
{
    EXPECT_EQ(DiffMsec(900, 0, 1000), 100u);         // 1100 ms
    EXPECT_EQ(DiffMsec(700, 0, 1000), 300u);         // 1300 ms
    EXPECT_EQ(DiffMsec(100, 400, 1000), 300u);
    uint8_t reply[12] = {10, 0, 4, 6, 0, 0, 0, 0, 0x34, 0x12};
    uint16_t v = 0;
    EXPECT_EQ(GetFifoWord(reply, 0, &v), 0);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(GetFifoWord(reply, 1, &v), -1);
    char out[8] = "x";
    EXPECT_EQ(GetToken("a,bc,,d", ',', 0, out, sizeof out), 2);
    EXPECT_STREQ(out, "bc");
    EXPECT_EQ(GetToken("a,bc,,d", ',', 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetToken("a,bc,,d", ',', 3, out, sizeof out), 0);
}

} // namespace
