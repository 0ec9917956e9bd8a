// Caller ID, statistics and alerts through the DSP library to dspsim:
// the caller-ID commands arrive at the ticks of their method (dspsim
// records their arrival), the statistics queries come back whole with
// dspsim's counters, and a DSP alert raised on request reaches the call
// server as type 146.
#include "gw_fixture.h"

#include "gateway/callerid.h"
#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/line.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/systone.h"
#include "gateway/tests/dsp_lib.h"
#include "gateway/tests/dsp_sim.h"
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

class NmsOnSim : public DspLibTest {
protected:
    void SetUp() override
    {
        DspLibTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::memset(g_stHandset, 0, sizeof g_stHandset);
        std::memset(RingRelayState, 0, sizeof RingRelayState);
        std::memset(PolarRelayState, 0, sizeof PolarRelayState);
        std::memset(g_aoPortDtmfGain, 0, sizeof g_aoPortDtmfGain);
        for (int p = 0; p < 32; ++p)
            Cid_Reset(static_cast<uint8_t>(p));
        Line_DefaultCadences();
        for (int i = 0; i < kNmsAlerts; ++i)
            Free_NMS_Alert(i);
    }
    void TearDown() override
    {
        for (auto& c : g_uiConId)
            c = -1;
        std::memset(g_stHandset, 0, sizeof g_stHandset);
        std::memset(RingRelayState, 0, sizeof RingRelayState);
        std::memset(g_abRingOn, 0, sizeof g_abRingOn);
        g_dwLampMask = 0;
        DspLibTest::TearDown();
    }
    void channel(uint8_t p)
    {
        ASSERT_EQ(Voce_Create_Connection(p, 0, 0, 2), p);
        g_uiConId[p] = p;
    }
    static void nation(uint16_t code)
    {
        g_wNationCode[0] = static_cast<uint8_t>(code >> 8);
        g_wNationCode[1] = static_cast<uint8_t>(code);
    }
    // n line-task turns of `step` at 10 ms each, on absolute deadlines;
    // late_ is how many whole ticks the latest turn ran behind its deadline
    // (a loaded host), which the tick checks allow for.
    void ticks(int (*step)(uint8_t), uint8_t p, int n)
    {
        late_ = 0;
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            auto behind = std::chrono::steady_clock::now() - next;
            late_ = std::max(late_, static_cast<long>(behind / std::chrono::milliseconds(10)));
            step(p);
        }
    }
    long late_ = 0;
    void caller(uint8_t p, const char* number, const char* name)
    {
        std::memset(&g_astCallerInfo[p], 0, sizeof g_astCallerInfo[p]);
        std::strcpy(g_astCallerInfo[p].number, number);
        std::strcpy(g_astCallerInfo[p].name, name);
        std::memcpy(g_astCallerInfo[p].dateTime, "12252359", 8);
    }
};

// Ticks of the recorded commands, counted from the first, within two ticks
// of what the method gives (the host's scheduling), more when the turns
// themselves ran late.
void expect_ticks(const std::string& log, const std::vector<long>& want, long late)
{
    std::vector<long> got = json_ints(log, "tick");
    ASSERT_EQ(got.size(), want.size()) << log;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 2 + late) << "command " << i << "\n" << log;
}

TEST_F(NmsOnSim, CallerIdCommandsReachTheDspAtTheirTicks)
{
    channel(2);
    // 44FF: alerting signal at 18, FSK parameters and message at 36.
    nation(0x44FF);
    caller(2, "0123456789", "BOB");
    g_oCallerIdReceiveBit[2] = 1;
    g_oToneRingType[2] = 1;
    KEMG_RingControl(2, 1, 1);
    sim_->ctl("cidclear");
    ticks(Cid_UkPolarity, 2, 160);
    std::string log = sim_->ctl("cidlog");
    EXPECT_EQ(json_ints(log, "fcode"), (std::vector<long>{0x8009, 0x803A, 0x8039})) << log;
    expect_ticks(log, {0, 18, 18}, late_);
    EXPECT_NE(log.find("\"hex\": \"0000" "0180" "0108" "3132323532333539" "020a"
                       "30313233343536373839" "0703" "424f42"),
              std::string::npos) << log;
    EXPECT_TRUE(g_stHandset[2].bRinging);

    // 45FF "123": A, then 1 2 3 every 15 ticks, # 16 ticks after the 3.
    nation(0x45FF);
    Cid_Reset(2);
    caller(2, "123", "");
    KEMG_RingControl(2, 0, 1);
    g_stHandset[2].bRinging = 0;
    sim_->ctl("cidclear");
    ticks(Cid_Dtmf, 2, 70);
    expect_ticks(sim_->ctl("cidlog"), {0, 15, 30, 45, 61}, late_);

    // The default method: the two FSK commands 71 ticks after the send bit.
    nation(0x82FF);
    std::memset(RingRelayState, 0, sizeof RingRelayState);
    g_stHandset[2].bRinging = 0;
    caller(2, "5551234", "");
    g_oCallerIdSendBit[2] = 1;
    sim_->ctl("cidclear");
    ticks(Cid_Default, 2, 75);
    log = sim_->ctl("cidlog");
    EXPECT_EQ(json_ints(log, "fcode"), (std::vector<long>{0x803A, 0x8039})) << log;
    EXPECT_NE(log.find("\"hex\": \"0000" "0080" "0108" "3132323532333539" "0207" "35353531323334"),
              std::string::npos) << log;
    // Set by the send, cleared by the DSP's caller-ID completion event.
    EXPECT_TRUE(wait_for([] { return g_oCidActive[2] == 0; }, 1000));
    sim_->ctl("cidevent off");
    caller(2, "1", "");
    g_oCallerIdSendBit[2] = 1;
    ticks(Cid_Default, 2, 72);
    EXPECT_EQ(g_oCidActive[2], 1);
}

TEST_F(NmsOnSim, StatisticsQueriesComeBackWithTheDspsCounters)
{
    channel(3);
    uint8_t r[kVoiceReplyBytes];
    ASSERT_EQ(Get_VoiceStat(3, r, sizeof r), 180);
    uint32_t w14, w44;
    std::memcpy(&w14, r + 4 * 14, 4);
    std::memcpy(&w44, r + 4 * 44, 4);
    EXPECT_EQ(w14, 15u);
    EXPECT_EQ(w44, 45u);
    uint8_t f[kFaxReplyBytes];
    ASSERT_EQ(Get_FaxStat(3, f, sizeof f), 92);
    uint32_t pkts;
    std::memcpy(&pkts, f + 0x24, 4);
    EXPECT_EQ(pkts, 0x24u);
    // A port without a connection is not queried.
    EXPECT_EQ(Get_VoiceStat(9, r, sizeof r), 0);

    // A voice slot: the second query of port 3 adds the step of each word.
    g_uiConId[3] = 3;
    std::vector<uint8_t> req = {1, 4, 0, 0, 0, 9, 2, 1, 1, 3, 1, 2, 4, 1, 1, 5, 2, 0, 5,
                                0x30, 1, 2, 0x31, 1, 3};
    Process_NMS_StatReq(0, req.data(), static_cast<int>(req.size()));
    Nms_ClosingSample(3);
    // The slot's first sample is dspsim's second answer, taken whole; the
    // closing sample adds one step.
    EXPECT_EQ(NmsVoiceData[0][0], 2 * 15u + 15u);
    EXPECT_EQ(NmsVoiceData[0][7], 2 * (40u + 41 + 42 + 43 + 44 + 45) + 255u);
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].body().size(), 50u);
}

TEST_F(NmsOnSim, DspAlertReachesTheCallServerAsType146)
{
    Generate_Alert(5);
    ASSERT_TRUE(wait_for([] { return g_astNmsAlert[0].used.load() != 0; }, 1000));
    Flush_NMS_Alerts();
    std::vector<SentMsg> m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type(), 146);
    EXPECT_EQ(m[0].body(), (std::vector<uint8_t>{1, 1, 3, 2, 1, 0xFF, 3, 2, 0, 5}));
}

} // namespace
