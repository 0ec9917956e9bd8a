// Caller-ID generation and detection against dspsim: command sizes, the
// wait for the completion event (and its time-out), requests queued
// behind it, and the detection sequences.
#include "VOCE/common/voce/tests/netparam_fixture.h"

namespace vt {
namespace {

using V = std::vector<long>;

// Runs caller-ID calls against the simulated DSP and checks, from its log, which commands went out
// and what bytes they carried. Generation sends 0x803A with the parameters, then a second command
// with the message whose code depends on the mode, and stays open until the 0x803D event arrives.
// Some tests let the simulator raise that event; others switch it off and inject it with ev() or
// let the wait run out. Country table entry 0 is global, so the fixture saves it before each test
// and puts it back afterwards.
class Cid : public Params {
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
  size_t events_of(uint32_t type) {
    std::lock_guard<std::mutex> g(seen().m);
    size_t n = 0;
    for (auto& e : seen().events) n += e.type == type;
    return n;
  }
};

TEST_F(Cid, MessageCommandSizesPerModeAndCompletionOnTheEvent) {
  ASSERT_EQ(create(1), 0);
  struct Case {
    uint8_t mode;
    long fcode, length;
    size_t first;  // byte of the message's first character
  };
  // Mode 1 has a zero at byte 8, so its text starts one byte later. Seven characters give 9 + 7 =
  // 16 bytes, against 8 + 7 = 15 in mode 0.
  for (const Case& c : {Case{1, 0x8039, 16, 9}, Case{0, 0x803B, 15, 8}}) {
    clear_log();
    ASSERT_EQ(VOCE_StartCallerId(1, "0123456", c.mode, 0, nullptr), 0);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ((V{s[0].fcode, s[0].length}), (V{0x803A, 50}));
    // The low half of a word is the lower-numbered byte: 0x0801 is byte 8 = 1 and byte 9 = 8, and
    // 0x00B6 is 182 followed by 0.
    EXPECT_EQ((V{s[0].w(1), s[0].w(2)}), (V{0x0801, 0x00B6}));  // item 1: 182, 0
    EXPECT_EQ((V{s[1].fcode, s[1].length}), (V{c.fcode, c.length}));
    EXPECT_EQ(s[1].byte(c.first), '0');
    EXPECT_EQ(s[1].byte(c.first + 6), '6');
    if (c.mode == 1) {
      EXPECT_EQ(s[1].byte(8), 0);
    }
  }
  ASSERT_TRUE(wait_for([&] { return events_of(eVOCE_CALLER_ID_CMPLT_EVENT) == 2; }));
}

TEST_F(Cid, AlertingToneAddsItsItemWithToneTwentyFive) {
  ASSERT_EQ(create(2), 0);
  g_VoceCountryTable[0].stCidGen.uAlertTone = 1;
  clear_log();
  ASSERT_EQ(VOCE_StartCallerId(2, "55", 1, 0, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  // The added item takes 86 - 50 = 36 bytes: its id 5, its size 0x22 = 34, then those 34 bytes.
  EXPECT_EQ(s[0].length, 86);
  // Item 5 starts at byte 50: header, tone word, 4 options, 3 zeros, cadence 0.
  EXPECT_EQ(s[0].w(22), 0x2205);
  EXPECT_EQ((V{s[0].w(31), s[0].w(32), s[0].w(33), s[0].w(34), s[0].w(35), s[0].w(36)}),
            (V{1000, 232, 1020, 232, 400, 2000}));
  EXPECT_EQ(s[0].byte(84), 40);
}

TEST_F(Cid, MessageLengthsAreBoundedByTheCommandLengthByte) {
  ASSERT_EQ(create(3), 0);
  struct Case {
    uint8_t mode;
    size_t len;
    VOCE_Status want;
    long cmd_len;
  };
  // 9 + 246 and 8 + 247 both reach 255, the most one byte holds. With 600 characters the sum is
  // 609, whose low byte is 97, so a check made after truncation would let it through.
  const Case cases[] = {{1, 246, 0, 255}, {1, 247, VOCE_ERR_BAD_PARAM, 0},
                        {0, 247, 0, 255}, {0, 248, VOCE_ERR_BAD_PARAM, 0},
                        {0, 0, VOCE_ERR_BAD_PARAM, 0}, {1, 600, VOCE_ERR_BAD_PARAM, 0}};
  for (const Case& c : cases) {
    const std::string m(c.len, 'x');
    clear_log();
    EXPECT_EQ(VOCE_StartCallerId(3, m.c_str(), c.mode, 0, nullptr), c.want) << c.len;
    auto s = sent();
    if (c.cmd_len) {
      ASSERT_EQ(s.size(), 2u);
      EXPECT_EQ(s[1].length, c.cmd_len);
    } else {
      EXPECT_TRUE(s.empty()) << c.len;
    }
  }
  EXPECT_EQ(VOCE_StartCallerId(3, nullptr, 1, 0, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_StartCallerId(3, "1", 1, 2, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_StartCallerId(3, "1", 2, 0, nullptr), VOCE_ERR_BAD_PARAM);
}

TEST_F(Cid, StopWaitsBehindGenerationUntilTheCompletionEvent) {
  ASSERT_EQ(create(4), 0);
  sim.ctl("cidevent off");
  const VOCE_ReqBlock a{1, req_done_cb}, b{2, req_done_cb};
  clear_log();
  ASSERT_EQ(VOCE_StartCallerId(4, "777", 0, 0, &a), VOCE_ERR_PENDING);
  ASSERT_EQ(VOCE_StopCallerId(4, &b), VOCE_ERR_PENDING);
  ASSERT_TRUE(wait_for([&] { return sent().size() == 2; }));
  // Something that must not happen cannot be waited for, so the pause gives a premature completion
  // or an early 0x803C time to show up.
  usleep(200 * 1000);
  EXPECT_EQ(seen().n_done(), 0u);
  EXPECT_EQ(fcodes(), (V{0x803A, 0x803B}));
  ev(std::to_string(chan(4)->wDspChnlId) + " 2 0x803D 0");
  ASSERT_TRUE(wait_for([] { return seen().n_done() == 2; }));
  EXPECT_EQ((V{seen().done[0].req_id, seen().done[0].status, seen().done[1].req_id,
               seen().done[1].status}),
            (V{1, 0, 2, 0}));
  // 0x803C appears only now, which proves the stop was held back until the event ended the
  // generation.
  EXPECT_EQ(fcodes(), (V{0x803A, 0x803B, 0x803C}));
  EXPECT_EQ(events_of(eVOCE_CALLER_ID_CMPLT_EVENT), 1u);
}

TEST_F(Cid, LostCompletionEventTimesOutAndFreesTheConnection) {
  ASSERT_EQ(create(5), 0);
  sim.ctl("cidevent off");
  EXPECT_EQ(VOCE_StartCallerId(5, "12", 1, 0, nullptr), VOCE_ERR_RESP_TIMEOUT);
  // Success here shows that the timed-out generation no longer blocks later requests on the
  // connection.
  EXPECT_EQ(VOCE_StopTone(5, 0, nullptr), 0);
}

TEST_F(Cid, LateCompletionEventLeavesTheRequestInFlightAlone) {
  ASSERT_EQ(create(6), 0);
  sim.ctl("fault delay 700 fcode=0x8014");  // late, yet well inside the answer time limit
  const VOCE_ReqBlock a{7, req_done_cb};
  clear_log();
  ASSERT_EQ(VOCE_StopTone(6, 0, &a), VOCE_ERR_PENDING);
  // The event must arrive while the stop is unanswered, so the test first waits until its command
  // is in the log.
  ASSERT_TRUE(wait_for([&] { return sent().size() == 1; }));
  ev(std::to_string(chan(6)->wDspChnlId) + " 2 0x803D 0");
  ASSERT_TRUE(wait_for([] { return seen().n_done() == 1; }));
  EXPECT_EQ((V{seen().done[0].req_id, seen().done[0].status}), (V{7, 0}));
}

TEST_F(Cid, DetectionSwitchesThenSendsItsParameters) {
  ASSERT_EQ(create(6), 0);
  struct Case {
    uint8_t mode;
    V words;  // switch words, in order
  };
  // Mode 5 sends both switch words as two commands, 1 before 3. The parameter command follows the
  // last switch, hence the size of words plus one.
  for (const Case& c : {Case{0, {1}}, Case{1, {3}}, Case{5, {1, 3}}}) {
    clear_log();
    ASSERT_EQ(VOCE_EnableCIDDetection(6, 0, c.mode, nullptr), 0) << int(c.mode);
    auto s = sent();
    ASSERT_EQ(s.size(), c.words.size() + 1);
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ((V{s[i].fcode, s[i].w(1)}), (V{0x80B1, c.words[i]})) << int(c.mode);
    const Sent& p = s.back();
    // Each item is an id, a byte count and its values: 4 + 8 + 6 + 4 + 8 + 4 = 34 bytes, from byte
    // 8 up to 42.
    EXPECT_EQ((V{p.fcode, p.length}), (V{0x80AE, 42}));
    // Items 1 to 6 with the built-in values (u16 most significant byte first).
    EXPECT_EQ(p.bytes(8, 42),
              (std::vector<uint8_t>{1, 2, 0, 0, 2, 6, 2, 0, 0, 0, 0, 0, 3, 4, 0, 192, 0, 96,
                                    4, 2, 0, 24, 5, 6, 13, 20, 60, 0, 112, 0, 6, 2, 0, 0}));
  }
  DMGR_GetDevice(0)->uc0013State = 2;
  EXPECT_EQ(VOCE_EnableCIDDetection(6, 0, 1, nullptr), VOCE_ERR_SPU_FEATURE);
  // Puts the state back so that the next refusal comes from the argument 2 and not from the
  // device.
  DMGR_GetDevice(0)->uc0013State = 1;
  EXPECT_EQ(VOCE_EnableCIDDetection(6, 2, 1, nullptr), VOCE_ERR_BAD_PARAM);
}

}  // namespace
}  // namespace vt
