// System tones (types 5 and 6), system parameters (type 7), LED blink and
// the DiffServ keys.
#include "gw_fixture.h"
#include "maint/maint.h"
#include "maint/psumon.h"
#include "sys/cons.h"

#include "gateway/systone.h"
#include "sys/config.h"
#include "VOCE/common/voce/country.h"

#include <cstring>

namespace {

const uint8_t kBoard[4] = {0xAA, 0xBB, 0xCC, 0xDD};

class SysTone : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        SysTone_Clear();
        g_oSysToneMsgCount = 0;
        for (auto& l : g_sToneLevelTbl)
            l = 17;
        std::memset(g_stHandset, 0, sizeof g_stHandset);
        g_oFirstTimeSet = 1;
        g_bCabinetCheck = 0;
        g_dwWdtResumeTimer = 0;
    }

    // Type 5 with element 13: F and the records.
    void cadence(uint8_t f, const std::vector<std::vector<uint8_t>>& recs)
    {
        std::vector<uint8_t> v = {f};
        for (const auto& r : recs)
            v.insert(v.end(), r.begin(), r.end());
        std::vector<uint8_t> b = {0x13, static_cast<uint8_t>(v.size())};
        b.insert(b.end(), v.begin(), v.end());
        deliver(msg(kBoard, 5, b));
    }
    void frequency(const std::vector<std::pair<uint16_t, uint16_t>>& f)
    {
        std::vector<uint8_t> b = {0x16, static_cast<uint8_t>(4 * f.size())};
        for (auto [a, c] : f)
            for (uint16_t x : {a, c}) {
                b.push_back(static_cast<uint8_t>(x >> 8));
                b.push_back(static_cast<uint8_t>(x));
            }
        deliver(msg(kBoard, 6, b));
    }
    void param(const std::vector<uint8_t>& body) { deliver(msg(kBoard, 7, body)); }
};

// 10-byte cadence record: unit, tone number, four {on, off} steps.
std::vector<uint8_t> rec(uint8_t unit, uint8_t tone, std::vector<uint8_t> steps)
{
    std::vector<uint8_t> r = {unit, tone};
    steps.resize(8);
    r.insert(r.end(), steps.begin(), steps.end());
    return r;
}

TEST_F(SysTone, FirstCadencePartRefillsLastPartAppendsAndCounts)
{
    g_oSysToneCount = 5;
    cadence(0x01, {rec(10, 3, {100, 50}), rec(5, 0xFF, {})});
    EXPECT_EQ(g_oSysToneCount, 2);
    EXPECT_EQ(g_oSysToneMsgCount, 0);
    const SysToneRec& t = g_stSysToneTbl[0];
    EXPECT_EQ(t.oToneId, 2);
    EXPECT_EQ(t.oSteps, 1);
    EXPECT_EQ(t.astStep[0].wOnTime, 1000);
    EXPECT_EQ(t.astStep[0].wOffTime, 500);
    EXPECT_EQ(g_stSysToneTbl[1].oToneId, 0xFF);
    EXPECT_EQ(g_stSysToneTbl[1].oSteps, 1);          // no step still plays one

    cadence(0x81, {rec(1, 9, {4, 5, 6, 7, 0, 9})});    // steps end at an on of 0
    EXPECT_EQ(g_oSysToneCount, 3);
    EXPECT_EQ(g_oSysToneMsgCount, 1);
    EXPECT_EQ(g_stSysToneTbl[2].oToneId, 8);
    EXPECT_EQ(g_stSysToneTbl[2].oSteps, 2);
    EXPECT_EQ(g_stSysToneTbl[2].astStep[1].wOffTime, 7);

    cadence(0x04, {rec(1, 1, {1, 1})});                 // neither bit 0 nor 1: ignored
    deliver(msg(kBoard, 5, {0x16, 1, 0x81}));           // not element 13: ignored
    EXPECT_EQ(g_oSysToneCount, 3);
    EXPECT_EQ(g_oSysToneMsgCount, 1);
}

TEST_F(SysTone, CadencesThenFrequenciesMakeTheBoardReadyAndProgramTheLibrary)
{
    g_wTAVPPolling = 900;
    g_oSysToneReady = 0;
    g_sToneLevelTbl[1] = 20;
    cadence(0x01, {rec(10, 1, {10, 20, 30, 40}), rec(1, 2, {100, 0})});
    cadence(0x81, {rec(1, 3, {7, 7})});
    EXPECT_FALSE(g_oSysToneReady);
    frequency({{425, 0}, {350, 440}, {1000, 1400}});
    EXPECT_TRUE(g_oSysToneReady);
    EXPECT_EQ(g_oSysToneMsgCount, 0);
    EXPECT_EQ(g_wTAVPPolling, 0);
    EXPECT_EQ(g_dwWdtResumeTimer, 250u);
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);

    const VOCE_ToneDesc& a = g_VoceCountryTable[0].astTone[0];
    EXPECT_EQ(a.ucCadences, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(a.astCadence[k].wFreq1, 425);
        EXPECT_EQ(a.astCadence[k].wLevel1, 402 - 170);
        EXPECT_EQ(a.astCadence[k].wFreq2, 0);
        EXPECT_EQ(a.astCadence[k].wLevel2, 0);       // no second frequency, no power
    }
    EXPECT_EQ(a.astCadence[1].wOnTime, 300);
    EXPECT_EQ(a.astCadence[1].wOffTime, 400);
    const VOCE_ToneDesc& b = g_VoceCountryTable[0].astTone[1];
    EXPECT_EQ(b.ucCadences, 1);
    EXPECT_EQ(b.astCadence[0].wFreq2, 440);
    EXPECT_EQ(b.astCadence[0].wLevel2, 402 - 200);
    EXPECT_EQ(b.astCadence[0].wOnTime, 100);
    EXPECT_EQ(g_VoceCountryTable[0].astTone[2].astCadence[0].wFreq1, 1000);
}

TEST_F(SysTone, CountsStayInsideTheToneTable)
{
    std::vector<std::vector<uint8_t>> many(25, rec(1, 1, {1, 1}));
    cadence(0x01, many);
    for (int i = 0; i < 4; ++i)
        cadence(0x02, many);
    EXPECT_EQ(g_oSysToneCount, kSysToneMax);
    std::vector<std::pair<uint16_t, uint16_t>> f(63, {400, 0});
    frequency(f);
    EXPECT_EQ(g_oSysToneCount, 63);
    // Level indexes from element 19 can pass the map's end: the last entry holds.
    std::vector<uint8_t> gain = {0x19, 8, 0, 250, 3, 4, 5, 6, 7, 8};
    param(gain);
    EXPECT_EQ(g_sToneLevelTbl[1], 260);
    EXPECT_EQ(g_sToneLevelTbl[3], 14);
    EXPECT_EQ(g_sToneLevelTbl[4], 17);               // L/2 - 1 = 3 entries
    cadence(0x81, {});
    EXPECT_EQ(g_VoceCountryTable[0].astTone[1].astCadence[0].wLevel1, 62);
}

TEST_F(SysTone, ParameterElementsSetTheLineAndCallTables)
{
    struct Case {
        std::vector<uint8_t> ie;
        uint16_t* word;
        uint16_t want;
    };
    const Case cases[] = {
        {{0x02, 1, 7}, &tmFlashBnc, 70},
        {{0x02, 2, 7, 7}, &tmFlashBnc, 50},
        {{0x03, 1, 3}, &tmOffHookBnc, 30},
        {{0x03, 0}, &tmOffHookBnc, 10},
        {{0x04, 1, 8}, &tmOnHookBnc, 5},
        {{0x04, 1, 20}, &tmOnHookBnc, 15},
        {{0x04, 1, 3}, &tmOnHookBnc, 1},
        {{0x04, 1, 0}, &tmOnHookBnc, 0},
        {{0x04, 2, 1, 1}, &tmOnHookBnc, 2},
    };
    for (const Case& c : cases) {
        *c.word = 999;
        param(c.ie);
        EXPECT_EQ(*c.word, c.want) << "element " << int(c.ie[0]) << " length " << int(c.ie[1]);
    }
    tmOnHookBnc = 7;
    param({0x04, 0});
    EXPECT_EQ(tmOnHookBnc, 7);                       // length 0: no change

    param({0x01, 2, 0x0F, 0xF0, 0x1b, 1, 4, 0x47, 4, 4, 0, 1, 30, 0x2f, 2, 9, 11});
    EXPECT_EQ(g_abLineTypeBits[0], 0x0F);
    EXPECT_EQ(g_abLineTypeBits[1], 0xF0);
    EXPECT_EQ(g_abLineTypeBits[2], 0);
    EXPECT_EQ(g_oCodecType, 4);
    EXPECT_EQ(g_oPacketTimeType4Ms, 30);             // 0 falls back to 30
    EXPECT_EQ(g_oPacketTimeMs, 30);
    EXPECT_EQ(g_oPcmDtmfGain, 9);
    EXPECT_EQ(g_aoPortDtmfGain[31], 9);
    EXPECT_EQ(g_oRtpDtmfGain, 11);
    EXPECT_EQ(g_sToneLevelTbl[49], 9);
    EXPECT_EQ(g_sToneLevelTbl[61], 17);
    EXPECT_EQ(g_sToneLevelTbl[76], 9);
    param({0x01, 3, 1, 2, 3});
    EXPECT_EQ(g_abLineTypeBits[0], 0);               // other lengths clear all four

    // Ring cadences: unit 100 gives tens; pairs = non-zero durations / 2.
    param({0x05, 20, 100, 5, 1, 4, 2, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 40, 50, 60, 0, 0});
    EXPECT_EQ(g_stRingCadenceTbl[0].oPairs, 1);
    EXPECT_EQ(g_stRingCadenceTbl[0].oFlag, 1);
    EXPECT_EQ(g_stRingCadenceTbl[0].awDuration[1], 40);
    EXPECT_EQ(g_stRingCadenceTbl[1].oPairs, 3);
    EXPECT_EQ(g_stRingCadenceTbl[1].oFlag, 0);
    EXPECT_EQ(g_stRingCadenceTbl[1].awDuration[5], 60);

    // DTMF on time of the library's tones 65..80.
    param({0x28, 2, 1, 8});
    EXPECT_EQ(g_VoceCountryTable[0].astTone[65].astCadence[0].wOnTime, 80);
    EXPECT_EQ(g_VoceCountryTable[0].astTone[80].astCadence[0].wOnTime, 80);
    param({0x28, 2, 0, 9});
    EXPECT_EQ(g_VoceCountryTable[0].astTone[70].astCadence[0].wOnTime, 80);
}

TEST_F(SysTone, OnlyTheFirstTimeElementSetsTheClock)
{
    param({0x1d, 7, 21, 12, 26, 1, 10, 30, 0});
    EXPECT_EQ(g_oFirstTimeSet, 0);
    EXPECT_NE(std::string(g_acSysTimeText).find("10:30"), std::string::npos) << g_acSysTimeText;
    param({0x1d, 6, 21, 12, 26, 1, 11, 30});         // wrong length: ignored
    EXPECT_EQ(std::string(g_acSysTimeText).find("11:30"), std::string::npos);
}

struct DiffServCase {
    const char* name;
    uint8_t dscp;
    const char* diffserv;
    const char* phb;
    const char* bitsKey;                             // IF0PHBAF or IF0DSCPUD
    const char* bits;
    uint8_t stored;                                  // g_ucRtpDSCPParam afterwards (start 4)
};

class DiffServ : public SysTone, public ::testing::WithParamInterface<DiffServCase> {};

TEST_P(DiffServ, CodePointGoesIntoTheKeys)
{
    const DiffServCase& c = GetParam();
    g_ucRtpDSCPParam = 4;
    param({0x59, 1, c.dscp});
    EXPECT_EQ(g_ucRtpDSCPParam, c.stored);
    EXPECT_EQ(key("IF0DIFFSERV"), c.diffserv);
    EXPECT_EQ(key("DIFFSERV_RTP"), c.diffserv);
    EXPECT_EQ(key("IF0PHBCLASS"), c.phb);
    EXPECT_EQ(key("PHBCLASS_RTP"), c.phb);
    if (c.bitsKey) {
        EXPECT_EQ(key(c.bitsKey), c.bits);
        EXPECT_EQ(key(std::strcmp(c.bitsKey, "IF0PHBAF") ? "DSCPUD_RTP" : "PHBAF_RTP"), c.bits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffServ,
    ::testing::Values(DiffServCase{"ef", 0x2E, "ENABLED", "PHB_EF", nullptr, "", 0x2E},
                      DiffServCase{"af", 0x0A, "ENABLED", "PHB_AF", "IF0PHBAF", "001010", 0x0A},
                      DiffServCase{"top_bits_masked", 0x8A, "ENABLED", "PHB_AF", "IF0PHBAF",
                                   "001010", 0x8A},
                      DiffServCase{"de", 0x00, "ENABLED", "PHB_DE", nullptr, "", 0x00},
                      DiffServCase{"ud", 0x07, "ENABLED", "PHB_UD", "IF0DSCPUD", "000111", 0x07},
                      DiffServCase{"off", 0xFF, "DISABLED", "<missing>", nullptr, "", 4}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(SysTone, CabinetSubItemsReachTheSerialMonitor)
{
    // The serial device monitor's control queue, as the maintenance start-up makes it.
    g_iPsuMonCtrlQid = IPC_NewQueue(256);
    g_iPsuMonCtrlType = IPC_NewMsgType();
    auto taken = [] {
        std::vector<std::vector<uint8_t>> out;
        uint8_t b[24];
        for (int n; (n = PsuMon_RecvCtrl(b)) > 0;)
            out.emplace_back(b, b + n);
        return out;
    };
    param({0x7f, 7, 6, 1, 1, 8, 2, 0x01, 0x02});
    EXPECT_EQ(g_bCabinetCheck, 1);
    param({0x7f, 3, 6, 1, 0});
    param({0x7f, 4, 8, 2, 0, 9});                    // number alone: nothing sent
    auto ctrl = taken();
    ASSERT_EQ(ctrl.size(), 2u);
    EXPECT_EQ(ctrl[0], (std::vector<uint8_t>{1, 0, 1, 2}));
    EXPECT_EQ(ctrl[1], (std::vector<uint8_t>{0}));
    EXPECT_THAT(console(), ::testing::HasSubstr("Cabinet Number : 258 \r\n"));
    param({0x7f, 4, 6, 9, 1, 1});                    // sub-item past the element: dropped
    EXPECT_TRUE(taken().empty());
}

TEST_F(SysTone, BlinkFollowsTheOrderOnlyWhileEveryLineIsIdle)
{
    Process_CSLNK_Blink(1);
    EXPECT_EQ(g_oLampBlink, 1);
    Process_CSLNK_Blink(0);
    EXPECT_EQ(g_oLampBlink, 0);
    g_oLampBlink = 1;
    g_stHandset[3].oLineState = 2;
    Process_CSLNK_Blink(1);
    EXPECT_EQ(g_oLampBlink, 0);
}

} // namespace
