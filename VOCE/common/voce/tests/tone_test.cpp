// Tones and the TDM bus against dspsim: tone commands for 0 to 4 cadence
// entries and the limits, the built-in DTMF table, tone stop, and the TDM
// set-up sequence.
#include "VOCE/common/voce/tests/netparam_fixture.h"

namespace vt {
namespace {

using V = std::vector<long>;

class Tone : public Params {
 protected:
  VOCE_CountryRecord saved_;
  void SetUp() override {
    Params::SetUp();
    saved_ = g_VoceCountryTable[0];
  }
  void TearDown() override {
    g_VoceCountryTable[0] = saved_;
    Params::TearDown();
  }
};

TEST_F(Tone, CommandLengthFollowsTheCadenceEntries) {
  ASSERT_EQ(create(1), 0);
  VOCE_ToneDesc& t = g_VoceCountryTable[0].astTone[70];
  for (uint8_t n = 0; n <= 4; ++n) {
    t = VOCE_ToneDesc{};
    t.ucMode = 2;
    t.ucFlag = 1;
    t.ucRepeat = 5;
    t.ucOpt1 = 9;
    t.wOpt4 = 0x1234;
    t.ucCadences = n;
    for (uint16_t k = 0; k < n; ++k)
      t.astCadence[k] = VOCE_Cadence{uint16_t(400 + k), 100, uint16_t(k ? 1000 : 0), 692, 50, 60};
    clear_log();
    ASSERT_EQ(VOCE_StartTone(1, 1, 70, 0, nullptr), 0) << int(n);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].length, 24 + 16 * n);
    EXPECT_EQ((V{s[0].w(1), s[0].w(2), s[0].w(5)}), (V{1 | 2 << 1 | 1 << 3 | 5 << 8, 9, 0x1234}));
    for (int k = 0; k < n; ++k) {
      const size_t w0 = 9 + 8 * k;  // byte 24 + 16k
      EXPECT_EQ((V{s[0].w(w0), s[0].w(w0 + 1), s[0].w(w0 + 2), s[0].w(w0 + 3), s[0].w(w0 + 4),
                   s[0].w(w0 + 5)}),
                (V{400 + k, 100, k ? 1000 : 0, 692, 50, 60}));
    }
  }
  // The request's copy is taken at the call: the caller's direction wins.
  EXPECT_EQ(t.ucDirection, 0);
}

TEST_F(Tone, DescriptorOutsideItsLimitsFailsBeforeSending) {
  ASSERT_EQ(create(2), 0);
  VOCE_ToneDesc good{};
  good.ucCadences = 1;
  good.astCadence[0] = VOCE_Cadence{4000, 692, 4000, 692, 10, 10};
  struct Case {
    const char* what;
    void (*spoil)(VOCE_ToneDesc&);
  };
  const Case cases[] = {
      {"5 cadence entries", [](VOCE_ToneDesc& t) { t.ucCadences = 5; }},
      {"frequency 4001", [](VOCE_ToneDesc& t) { t.astCadence[0].wFreq2 = 4001; }},
      {"level 693", [](VOCE_ToneDesc& t) { t.astCadence[0].wLevel1 = 693; }},
      {"mode 4", [](VOCE_ToneDesc& t) { t.ucMode = 4; }},
      {"flag 2", [](VOCE_ToneDesc& t) { t.ucFlag = 2; }},
  };
  clear_log();
  g_VoceCountryTable[0].astTone[7] = good;
  EXPECT_EQ(VOCE_StartTone(2, 0, 7, 0, nullptr), 0);
  EXPECT_EQ(sent().size(), 1u);
  for (const Case& c : cases) {
    VOCE_ToneDesc t = good;
    c.spoil(t);
    g_VoceCountryTable[0].astTone[7] = t;
    clear_log();
    EXPECT_EQ(VOCE_StartTone(2, 0, 7, 0, nullptr), VOCE_ERR_BAD_PARAM) << c.what;
    EXPECT_TRUE(sent().empty()) << c.what;
  }
  EXPECT_EQ(VOCE_StartTone(2, 0, 84, 0, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_StartTone(2, 2, 5, 0, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_StartTone(2, 0, 5, 2, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_StartTone(99, 0, 5, 0, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Tone, BuiltInDtmfTonesAreTheQ23Pairs) {
  // Keypad rows and columns of ITU-T Q.23.
  const uint16_t rows[4] = {697, 770, 852, 941};
  const uint16_t cols[4] = {1209, 1336, 1477, 1633};
  const char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
  const std::string order = "0123456789*#ABCD";  // tone 65 + index
  for (size_t i = 0; i < order.size(); ++i) {
    uint16_t f1 = 0, f2 = 0;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        if (keys[r][c] == order[i]) f1 = rows[r], f2 = cols[c];
    for (int base : {65, 49}) {
      if (base == 49 && i >= 12) continue;
      const VOCE_ToneDesc& t = g_VoceCountryTable[0].astTone[base + i];
      ASSERT_EQ(t.ucCadences, 1) << base + i;
      EXPECT_EQ((V{t.astCadence[0].wFreq1, t.astCadence[0].wFreq2, t.astCadence[0].wLevel1,
                   t.astCadence[0].wLevel2}),
                (V{f1, f2, 220, 200}))
          << "tone " << base + i << " key " << order[i];
      EXPECT_EQ(t.astCadence[0].wOnTime, 100);
      EXPECT_EQ(t.astCadence[0].wOffTime, base == 65 ? 100 : 0);
      EXPECT_EQ((V{t.ucFlag, t.ucRepeat}), (V{base == 65 ? 1 : 0, base == 65 ? 0 : 255}));
    }
  }
  // A few telling rows of both records.
  const VOCE_ToneDesc& ring = g_VoceCountryTable[0].astTone[5];
  EXPECT_EQ((V{ring.astCadence[0].wFreq1, ring.astCadence[0].wFreq2, ring.astCadence[0].wOnTime,
               ring.astCadence[0].wOffTime, ring.ucRepeat}),
            (V{440, 480, 1000, 3000, 255}));
  EXPECT_EQ(g_VoceCountryTable[0].astTone[3].ucCadences, 3);
  EXPECT_EQ(g_VoceCountryTable[0].astTone[3].astCadence[2].wOffTime, 700);
  EXPECT_EQ(g_VoceCountryTable[1].astTone[1].astCadence[0].wLevel1, 100);
  EXPECT_EQ(g_VoceCountryTable[1].astTone[10].ucCadences, 0);
  EXPECT_EQ(g_VoceCountryTable[0].stCidGen.ucI1a, 182);
  EXPECT_EQ(g_VoceCountryTable[1].stCidDet.ucDetMode, 2);
}

TEST_F(Tone, StartAndStopOnAConnection) {
  ASSERT_EQ(create(3), 0);
  clear_log();
  ASSERT_EQ(VOCE_StartTone(3, 0, 66, 0, nullptr), 0);
  ASSERT_EQ(VOCE_StopTone(3, 50, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ((V{s[0].fcode, s[0].length, s[0].w(9), s[0].w(11)}), (V{0x8009, 40, 697, 1209}));
  EXPECT_EQ((V{s[1].cls, s[1].fcode, s[1].length, s[1].w(1)}), (V{2, 0x8014, 10, 50}));
  sim.ctl("fault status 3 fcode=0x8014");
  EXPECT_EQ(VOCE_StopTone(3, 0, nullptr), -3);
}

TEST_F(Tone, TdmSetUpSendsModeCountAndTheCountedEntries) {
  VOCE_TdmParams t{};
  t.wBusMode = 2;
  t.ucBusCount = 2;
  t.astBus[0] = VOCE_TdmBus{0, {1, 0, 1, 0, 0, 0, 0, 1}, 0x2FF, 1, 0, 0xFFF, 4095, {}};
  t.astBus[1] = VOCE_TdmBus{1, {}, 3, 0, 1, 0x400, 7, {}};
  t.astBus[2].ucBus = 9;  // not counted, not checked
  clear_log();
  ASSERT_EQ(VOCE_SetTDMParams(0, &t, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ((V{s[0].fcode, s[0].w(1), s[1].fcode, s[1].w(1)}), (V{0x0417, 2, 0x0405, 2}));
  EXPECT_EQ((V{s[2].fcode, s[2].w(1), s[2].w(2), s[2].w(3), s[2].w(4)}),
            (V{0x0407, 0xA100 | 0xFF, 0xC000 | 0x0800 | 0x3FF, 4095, 0 << 2 | 2}));
  EXPECT_EQ((V{s[3].w(1), s[3].w(2), s[3].w(3), s[3].w(4)}), (V{3, 0x4000 | 0x0400, 7, 1 << 2}));

  struct Case {
    const char* what;
    void (*spoil)(VOCE_TdmParams&);
  };
  const Case bad[] = {
      {"bus mode 3", [](VOCE_TdmParams& p) { p.wBusMode = 3; }},
      {"count above mode", [](VOCE_TdmParams& p) { p.ucBusCount = 3; }},
      {"bus number not below mode", [](VOCE_TdmParams& p) { p.astBus[1].ucBus = 2; }},
      {"first word 2", [](VOCE_TdmParams& p) { p.astBus[0].wFirst = 2; }},
      {"second word 4096", [](VOCE_TdmParams& p) { p.astBus[1].wSecond = 4096; }},
      {"flag 2", [](VOCE_TdmParams& p) { p.astBus[0].aucFlag[3] = 2; }},
  };
  for (const Case& c : bad) {
    VOCE_TdmParams p = t;
    c.spoil(p);
    clear_log();
    EXPECT_EQ(VOCE_SetTDMParams(0, &p, nullptr), VOCE_ERR_BAD_PARAM) << c.what;
    EXPECT_TRUE(sent().empty()) << c.what;
  }
  // Entry 0 goes out even with no bus counted.
  VOCE_TdmParams none = t;
  none.ucBusCount = 0;
  clear_log();
  ASSERT_EQ(VOCE_SetTDMParams(0, &none, nullptr), 0);
  EXPECT_EQ(fcodes(), (V{0x0417, 0x0405, 0x0407}));
  // A refused entry ends the set-up.
  clear_log();
  sim.ctl("fault status 6 fcode=0x0407");
  EXPECT_EQ(VOCE_SetTDMParams(0, &t, nullptr), -6);
  EXPECT_EQ(fcodes(), (V{0x0417, 0x0405, 0x0407}));

  EXPECT_EQ(VOCE_SetTDMParams(0, nullptr, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_SetTDMParams(5, &t, nullptr), VOCE_ERR_BAD_DEVICE_ID);
  DMGR_GetDevice(0)->uState = DMGR_DEV_BOOTING;
  EXPECT_EQ(VOCE_SetTDMParams(0, &t, nullptr), VOCE_ERR_DEVICE_STATE);
  DMGR_GetDevice(0)->uState = DMGR_DEV_UP;
}

}  // namespace
}  // namespace vt
