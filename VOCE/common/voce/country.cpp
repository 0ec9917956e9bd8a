// The built-in country records. Record 0 is the one the gateway uses and
// rewrites at run time; record 1 defines only tones 0 to 9.
#include "VOCE/common/voce/country.h"

namespace {

// Level shared by the call-progress tones of record 0; the DTMF tones and record 1 carry their own
// levels.
constexpr uint16_t kLevel = 232;

// DTMF pairs of ITU-T Q.23 by digit: 0-9, *, #, A-D.
constexpr uint16_t kDtmf[16][2] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336},
    {770, 1477}, {852, 1209}, {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477},
    {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}};

struct Step {
  uint16_t f1, l1, f2, l2, on, off;
};

// Clears the descriptor first, so fields and cadences not set here are zero. n must not exceed
// VOCE_CADENCES; as the records are built at compile time, a larger n would fail to compile.
constexpr void tone(VOCE_ToneDesc& t, uint8_t flag, uint8_t repeat, const Step* s, int n) {
  t = VOCE_ToneDesc{};
  t.ucFlag = flag;
  t.ucRepeat = repeat;
  t.ucCadences = static_cast<uint8_t>(n);
  for (int k = 0; k < n; ++k)
    t.astCadence[k] = VOCE_Cadence{s[k].f1, s[k].l1, s[k].f2, s[k].l2, s[k].on, s[k].off};
}

// The address of the by-value s is good only during this call, which is enough because tone copies
// the step.
constexpr void one(VOCE_ToneDesc& t, uint8_t flag, uint8_t repeat, Step s) { tone(t, flag, repeat, &s, 1); }

// Both records take these same values. Fields not assigned stay zero, and pstAlertTone stays null.
constexpr VOCE_CidGenParams cid_gen() {
  VOCE_CidGenParams g{};
  g.ucI1a = 182;
  g.ucI1b = 0;
  g.ucI1c = 1;
  g.wI1d = 300;
  g.ucI1e = 0;
  g.wI1f = 180;
  g.ucI2a = 212;
  g.ucI2b = 0;
  g.ucI2c = 1;
  g.wI2d = 100;
  g.wI3a = 2130;
  g.wI3b = 2750;
  g.ucI3c = 80;
  g.wI3d = 212;
  g.wI3e = 212;
  g.ucI4a = 97;
  g.ucI4b = 100;
  g.ucI4c = 40;
  g.wI4d = 200;
  g.ucI4e = 0;
  g.ucI4f = 1;
  g.wI4g = 300;
  g.uAlertTone = 0;
  g.ucAlertParam = 40;
  return g;
}

constexpr VOCE_CidDetParams cid_det() {
  VOCE_CidDetParams d{};
  d.ucI1a = 0;
  d.ucI1b = 0;
  d.ucI2a = 2;
  d.wI2b = 0;
  d.wI2c = 0;
  d.wI3a = 192;
  d.wI3b = 96;
  d.wI4a = 24;
  d.ucI5a = 13;
  d.ucI5b = 20;
  d.ucI5c = 60;
  d.wI5d = 112;
  d.ucI6a = 0;
  d.ucDetMode = 2;
  return d;
}

// Ids not set here (6 to 10, 12 to 24, 26 to 37, 61 to 64 and 83) stay all zero, that is, with no
// cadences.
constexpr VOCE_CountryRecord record0() {
  VOCE_CountryRecord r{};
  VOCE_ToneDesc* t = r.astTone;
  one(t[0], 0, 255, {350, kLevel, 440, kLevel, 1000, 0});       // dial
  one(t[1], 0, 255, {480, kLevel, 620, kLevel, 500, 500});      // busy
  one(t[2], 0, 255, {480, kLevel, 620, kLevel, 250, 250});      // congestion
  // Three 200 ms bursts with gaps of 200, 200 and 700 ms, so one cycle lasts 1700 ms.
  const Step special[3] = {{620, kLevel, 0, 0, 200, 200},
                           {620, kLevel, 0, 0, 200, 200},
                           {620, kLevel, 0, 0, 200, 700}};
  tone(t[3], 0, 255, special, 3);
  one(t[4], 0, 255, {440, kLevel, 0, 0, 300, 10000});           // call waiting
  one(t[5], 0, 255, {440, kLevel, 480, kLevel, 1000, 3000});    // ringback
  one(t[11], 0, 255, {350, kLevel, 440, kLevel, 1000, 0});
  one(t[25], 0, 0, {1000, kLevel, 1020, kLevel, 400, 2000});    // caller-ID alerting
  for (int i = 38; i <= 48; ++i) one(t[i], 1, 0, {440, 212, 0, 0, 300, 300});
  // Fills ids 49 to 60, without the A-D digits and with no off time; the next loop fills 65 to 80
  // with all sixteen. Digit 5 (770 and 1336 Hz) is thus both tone 54 and tone 70.
  for (int d = 0; d < 12; ++d) one(t[49 + d], 0, 255, {kDtmf[d][0], 220, kDtmf[d][1], 200, 100, 0});
  for (int d = 0; d < 16; ++d) one(t[65 + d], 1, 0, {kDtmf[d][0], 220, kDtmf[d][1], 200, 100, 100});
  one(t[81], 1, 255, {1100, 220, 0, 0, 500, 3000});             // CNG
  one(t[82], 1, 0, {2100, 220, 0, 0, 3000, 0});                 // CED
  r.stCidGen = cid_gen();
  r.stCidDet = cid_det();
  return r;
}

constexpr VOCE_CountryRecord record1() {
  VOCE_CountryRecord r{};
  VOCE_ToneDesc* t = r.astTone;
  one(t[0], 0, 255, {425, 100, 0, 0, 1000, 0});
  one(t[1], 0, 255, {480, 100, 620, 100, 250, 250});
  one(t[2], 0, 255, {480, 100, 620, 100, 200, 200});
  one(t[3], 0, 255, {950, 100, 0, 0, 330, 30});
  one(t[4], 0, 1, {425, 100, 0, 0, 200, 200});
  one(t[5], 0, 255, {350, 100, 0, 0, 1000, 4000});
  one(t[6], 0, 255, {400, 100, 450, 100, 400, 200});
  one(t[7], 0, 2, {425, 100, 0, 0, 100, 100});
  one(t[8], 0, 5, {1400, 100, 0, 0, 100, 100});
  one(t[9], 0, 255, {425, 100, 0, 0, 500, 500});
  r.stCidGen = cid_gen();
  r.stCidDet = cid_det();
  return r;
}

}  // namespace

// constinit has the table filled before any run-time initialiser can read it, yet leaves it
// writable, which constexpr would not.
constinit VOCE_CountryRecord g_VoceCountryTable[2] = {record0(), record1()};
