// Conferences against dspsim: creation with and without options,
// TDM-side and IP-side participants, hold and mute, and destruction with
// participants still active, also when it fails midway.
#include "VOCE/common/voce/tests/netparam_fixture.h"

namespace vt {
namespace {

using V = std::vector<long>;

// Builds conferences on the simulated DSP, adds participants, and compares the logged commands
// with the library's own tables. Callers use conference and connection ids, while commands carry
// the conference index and DSP channel ids, so the tests read those from the tables before a
// destroy removes the entries. Destruction switches voice off where it is on, removes the
// participants and then destroys the conference; several tests make one of these steps fail and
// check that the library's tables are still cleared.
class Conf : public Params {
 protected:
  VOCE_ConfParams params_{1, 0};

  DMGR_Conf* conf(uint32_t id) { return DMGR_GetConference(id); }
  VOCE_Status make(uint32_t id, uint32_t flag = 0, const VOCE_ConfOptions* o = nullptr) {
    return VOCE_CreateConference(0, id, &params_, flag, o, nullptr);
  }
  // Conference 1 with a TDM-side participant 10 (voice on) and an IP-side
  // participant 11 (voice off).
  void two_parts() {
    // ASSERT leaves only this helper, not the calling test, so a failure here is recorded while
    // the test body goes on.
    ASSERT_EQ(make(1), 0);
    ASSERT_EQ(VOCE_CreateTdmSideParticipant(1, 10, 3, 1, nullptr, conn_event_cb), 0);
    ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 11, nullptr, conn_event_cb), 0);
    // Changes only the library's record and sends nothing to the DSP. Destruction then finds voice
    // off for 11 and sends no voice-off command for it.
    vp(11)->stVoiceOp.uVoiceOperation = 0;
  }
  bool dsp_has_conf(uint16_t index) {
    // Searches the state text instead of parsing it: the conference table must not be empty, and
    // the index must appear as a key whose object begins with flags.
    return state().find("\"conferences\": {}") == std::string::npos &&
           state().find("\"" + std::to_string(index) + "\": {\"flags\"") != std::string::npos;
  }
};

TEST_F(Conf, CreateSendsOptionsOnlyWhenAsked) {
  clear_log();
  ASSERT_EQ(make(1), 0);
  EXPECT_EQ(fcodes(), V{0x9310});
  EXPECT_EQ(sent()[0].w(1), 1);
  DMGR_Conf* c = conf(1);
  ASSERT_NE(c, nullptr);
  EXPECT_LT(c->wConfIndex, 64);
  // The options block exists even when no options were asked for; uPresent is what tells the two
  // cases apart.
  EXPECT_EQ(c->pstOptions->uPresent, 0u);

  clear_log();
  EXPECT_EQ(make(1), VOCE_ERR_BAD_CONF_ID);
  EXPECT_EQ(VOCE_CreateConference(0, 2, nullptr, 0, nullptr, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_CreateConference(3, 2, &params_, 0, nullptr, nullptr), VOCE_ERR_BAD_DEVICE_ID);
  // All three refusals, for a used id, null parameters and an unknown device, are decided before
  // any command goes out.
  EXPECT_TRUE(sent().empty());

  // Flag 1 without a block: the defaults, marked present.
  ASSERT_EQ(make(2, 1), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  // The length is 6 header bytes plus 13 words, 6 + 26 = 32: word 0, the index, the present mark
  // and ten options.
  EXPECT_EQ((V{s[1].fcode, s[1].length, s[1].w(1), s[1].w(2)}),
            (V{0x9316, 32, conf(2)->wConfIndex, 1}));
  V words;
  // The words are held in a wider type, so the cast restores the sign: 65096 becomes -440.
  for (int i = 3; i < 13; ++i) words.push_back(static_cast<int16_t>(s[1].w(i)));
  EXPECT_EQ(words, (V{60, -440, -320, 1000, 2, 0, 2, 100, 2, 200}));
  EXPECT_NE(conf(2)->wConfIndex, conf(1)->wConfIndex);

  // A given block is sent as given; refused options leave the conference.
  VOCE_ConfOptions o{0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  // The DSP's status 5 comes back to the caller as -5. The conference was already created by then,
  // so it stays, with the refused options still stored in it.
  sim.ctl("fault status 5 fcode=0x9316");
  EXPECT_EQ(make(3, 1, &o), -5);
  ASSERT_NE(conf(3), nullptr);
  EXPECT_EQ(conf(3)->pstOptions->awOpt[9], 10);
}

TEST_F(Conf, ParticipantsJoinOnTheirOwnChannels) {
  ASSERT_EQ(make(1), 0);
  const uint16_t idx = conf(1)->wConfIndex;
  clear_log();
  ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 20, nullptr, conn_event_cb), 0);
  ASSERT_EQ(VOCE_CreateTdmSideParticipant(1, 21, 6, 0, nullptr, conn_event_cb), 0);
  VENG_Chnl* ip = chan(20);
  VENG_Chnl* tdm = chan(21);
  ASSERT_TRUE(ip && tdm);
  auto s = sent();
  // Three commands for each participant: s[0] to s[2] belong to the IP side, s[3] to s[5] to the
  // TDM side.
  ASSERT_EQ(s.size(), 6u);  // no 0x80D1 with the built-in options
  // 0x9312 goes out on 0xFFFF because the participant has no channel yet; the commands after it
  // use the channel the DSP assigned. Word 1 tells IP side (1) from TDM side (0), and word 2 is
  // the timeslot, 0 for IP.
  EXPECT_EQ((V{s[0].fcode, s[0].channel, s[0].w(1), s[0].w(2), s[0].w(3)}),
            (V{0x9312, 0xFFFF, 1, 0, idx}));
  EXPECT_EQ((V{s[1].fcode, s[1].channel, s[2].fcode, s[2].channel, s[2].w(1)}),
            (V{0x8001, ip->wDspChnlId, 0x8000, ip->wDspChnlId, 1}));
  EXPECT_EQ((V{s[3].w(1), s[3].w(2), s[3].w(3)}), (V{0, 6, idx}));
  EXPECT_EQ((V{s[5].fcode, s[5].channel, s[5].w(1)}), (V{0x8000, tdm->wDspChnlId, 10}));
  EXPECT_EQ((V{ip->uPartKind, tdm->uPartKind}), (V{1, 0}));
  // Slots are indexed by DSP channel id, not by connection id, which is why an id beyond the table
  // has to be refused.
  EXPECT_EQ(conf(1)->apstChnls[ip->wDspChnlId], ip);
  EXPECT_EQ(conf(1)->apstChnls[tdm->wDspChnlId], tdm);
  EXPECT_EQ(vp(21)->stVoiceOpt.aucOpt[DMGR_VOICEOPT_LAW], 0);

  clear_log();
  EXPECT_EQ(VOCE_CreateIpSideParticipant(1, 20, nullptr, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_CreateIpSideParticipant(9, 22, nullptr, nullptr), VOCE_ERR_BAD_CONF_ID);
  EXPECT_EQ(VOCE_CreateTdmSideParticipant(1, 22, 1, 2, nullptr, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_TRUE(sent().empty());

  // A participant is destroyed as a connection: its removal names it.
  clear_log();
  // Copied before the destroy, since the channel record must not be used once the participant is
  // gone.
  const uint16_t ip_dsp = ip->wDspChnlId;
  ASSERT_EQ(VOCE_DestroyParticipant(20, nullptr), 0);
  s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ((V{s[1].fcode, s[1].w(1), s[1].w(2)}), (V{0x9313, ip_dsp, idx}));
  EXPECT_EQ(chan(20), nullptr);
  EXPECT_EQ(conf(1)->apstChnls[ip_dsp], nullptr);
}

TEST_F(Conf, ParticipantIdOutsideTheSlotsIsRefused) {
  ASSERT_EQ(make(1), 0);
  // Take channel ids up to 127 so the DSP hands out 128 next.
  std::string st;
  // Connection ids from 100 up keep these fillers clear of participant 20 below.
  uint32_t conn = 100;
  while (state().find("\"127\": {") == std::string::npos) ASSERT_EQ(create(conn++), 0);
  EXPECT_EQ(VOCE_CreateIpSideParticipant(1, 20, nullptr, nullptr), VOCE_ERR_UNEXPECTED_RESP);
  EXPECT_EQ(chan(20), nullptr);
  // The refused participant must leave no trace: neither a channel record nor a slot in the
  // conference.
  for (auto* p : conf(1)->apstChnls) EXPECT_EQ(p, nullptr);
}

TEST_F(Conf, HoldAndMuteNameTheConferenceByItsIndex) {
  two_parts();
  // An ordinary connection outside any conference, used below to show that hold and mute refuse it
  // both as subject and as partner.
  ASSERT_EQ(create(30), 0);
  const uint16_t idx = conf(1)->wConfIndex;
  const long p10 = chan(10)->wDspChnlId, p11 = chan(11)->wDspChnlId;
  clear_log();
  ASSERT_EQ(VOCE_PutParticipantOnHold(10, 2, 11, nullptr), 0);
  ASSERT_EQ(VOCE_PutParticipantOnHold(11, 1, 0, nullptr), 0);
  ASSERT_EQ(VOCE_MuteParticipant(10, 3, nullptr), 0);
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  // Both participants are named by DSP channel id. Hold carries words 0 to 4, 6 + 10 = 16 bytes;
  // mute has one word less, 14 bytes.
  EXPECT_EQ((V{s[0].fcode, s[0].length, s[0].channel, s[0].w(1), s[0].w(2), s[0].w(3), s[0].w(4)}),
            (V{0x9315, 16, 0xFFFF, p10, idx, 2, p11}));
  EXPECT_EQ((V{s[1].w(3), s[1].w(4)}), (V{1, 0}));
  EXPECT_EQ((V{s[2].fcode, s[2].length, s[2].w(1), s[2].w(2), s[2].w(3)}), (V{0x9314, 14, p10, idx, 3}));

  clear_log();
  EXPECT_EQ(VOCE_PutParticipantOnHold(10, 3, 0, nullptr), VOCE_ERR_BAD_PARAM);
  // Hold type 2 needs a partner that is another participant: the participant itself, a plain
  // connection and an unknown id are refused alike.
  EXPECT_EQ(VOCE_PutParticipantOnHold(10, 2, 10, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_PutParticipantOnHold(10, 2, 30, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_PutParticipantOnHold(10, 2, 99, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_PutParticipantOnHold(30, 1, 0, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_MuteParticipant(30, 1, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Conf, DestroyEmptyConferenceSendsOnlyTheDestroy) {
  ASSERT_EQ(make(1), 0);
  const uint16_t idx = conf(1)->wConfIndex;
  clear_log();
  ASSERT_EQ(VOCE_DestroyConference(1, nullptr), 0);
  EXPECT_EQ(fcodes(), V{0x9311});
  EXPECT_EQ(sent()[0].w(1), idx);
  EXPECT_EQ(conf(1), nullptr);
  // An unknown conference gives the connection error here, whereas creating a participant in one
  // gives VOCE_ERR_BAD_CONF_ID.
  EXPECT_EQ(VOCE_DestroyConference(1, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_FALSE(dsp_has_conf(idx));
}

TEST_F(Conf, DestroyStopsVoiceRemovesInSlotOrderThenDestroys) {
  two_parts();
  const uint16_t idx = conf(1)->wConfIndex;
  const long p10 = chan(10)->wDspChnlId, p11 = chan(11)->wDspChnlId;
  // Removals follow slot order, which is DSP channel order. Which participant got the lower
  // channel is not assumed, so the two ids are sorted.
  const long lo = std::min(p10, p11), hi = std::max(p10, p11);
  clear_log();
  const VOCE_ReqBlock blk{5, req_done_cb};
  ASSERT_EQ(VOCE_DestroyConference(1, &blk), VOCE_ERR_PENDING);
  ASSERT_TRUE(wait_for([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, 0);
  auto s = sent();
  // Voice off on the TDM-side participant's channel before its removal.
  V got;
  for (auto& c : s) got.push_back(c.fcode);
  V removals;
  for (auto& c : s)
    if (c.fcode == 0x9313) removals.push_back(c.w(1));
  EXPECT_EQ(removals, (V{lo, hi}));
  // One voice-off for participant 10, two removals and the destroy. Participant 11 already counts
  // as voice off and adds none.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s.back().fcode, 0x9311);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i].fcode == 0x8000) {
      EXPECT_EQ((V{s[i].channel, s[i].w(1)}), (V{p10, 0}));
      // The voice-off must come directly before the removal of the same participant. Index i + 1
      // exists as long as the destroy is the last command.
      EXPECT_EQ(s[i + 1].fcode, 0x9313);
      EXPECT_EQ(s[i + 1].w(1), p10);
    }
  EXPECT_EQ(conf(1), nullptr);
  EXPECT_EQ(chan(10), nullptr);
  EXPECT_EQ(chan(11), nullptr);
  EXPECT_FALSE(dsp_has_conf(idx));
}

TEST_F(Conf, RefusedRemovalDoesNotStopTheOthersButALastRefusalSkipsTheDestroy) {
  struct Case {
    bool refuse_last;
    V tail;
  };
  // A refused first removal is passed over and the destroy still follows. When the last removal is
  // refused, its status becomes the result and 0x9311 is never sent.
  for (const Case& c : {Case{false, {0x9313, 0x9313, 0x9311}}, Case{true, {0x9313, 0x9313}}}) {
    ASSERT_EQ(make(1), 0);
    ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 10, nullptr, nullptr), 0);
    ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 11, nullptr, nullptr), 0);
    vp(10)->stVoiceOp.uVoiceOperation = 0;
    vp(11)->stVoiceOp.uVoiceOperation = 0;
    clear_log();
    if (c.refuse_last) {
      // The second removal is refused: only the first gets through.
      sim.ctl("pause");
      const VOCE_ReqBlock blk{6, req_done_cb};
      ASSERT_EQ(VOCE_DestroyConference(1, &blk), VOCE_ERR_PENDING);
      // The fault is armed only after the first removal is in the log, so it falls on the second.
      // Armed earlier, it would repeat the other case.
      ASSERT_TRUE(wait_for([&] { return sent().size() == 1; }));
      sim.ctl("fault status 8 fcode=0x9313");
      sim.ctl("resume");
      ASSERT_TRUE(wait_for([] { return seen().n_done() == 1; }));
      EXPECT_EQ(seen().done[0].status, -8);
      seen().clear();
    } else {
      sim.ctl("fault status 8 fcode=0x9313");
      EXPECT_EQ(VOCE_DestroyConference(1, nullptr), 0);
    }
    EXPECT_EQ(fcodes(), c.tail);
    // The library forgets the conference and both participants in either case, even when the DSP
    // refused a removal.
    EXPECT_EQ(conf(1), nullptr);
    EXPECT_EQ(chan(10), nullptr);
    EXPECT_EQ(chan(11), nullptr);
    // The next pass uses conference 1 and participants 10 and 11 again, so the simulator is reset
    // in between.
    sim.ctl("reset");
  }
}

TEST_F(Conf, RemovalFreesTheParticipantItNamedWhateverTheDspEchoes) {
  ASSERT_EQ(make(1), 0);
  ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 10, nullptr, nullptr), 0);
  ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 11, nullptr, nullptr), 0);
  vp(10)->stVoiceOp.uVoiceOperation = 0;
  vp(11)->stVoiceOp.uVoiceOperation = 0;
  // The higher channel is removed second. If the library freed whatever the first answer names, it
  // would drop this participant too early and leave the other behind.
  const long other = std::max(chan(10)->wDspChnlId, chan(11)->wDspChnlId);
  // The first removal's answer names the other participant, then one
  // outside every table.
  sim.ctl("removeecho " + std::to_string(other));
  clear_log();
  EXPECT_EQ(VOCE_DestroyConference(1, nullptr), 0);
  EXPECT_EQ(fcodes(), (V{0x9313, 0x9313, 0x9311}));
  EXPECT_EQ(chan(10), nullptr);
  EXPECT_EQ(chan(11), nullptr);
  ASSERT_EQ(make(2), 0);
  ASSERT_EQ(VOCE_CreateIpSideParticipant(2, 12, nullptr, nullptr), 0);
  vp(12)->stVoiceOp.uVoiceOperation = 0;
  // 0x7FFF is 32767, far beyond the slots, so using the echoed id as an index would read outside
  // the table.
  sim.ctl("removeecho 0x7FFF");
  EXPECT_EQ(VOCE_DestroyConference(2, nullptr), 0);
  EXPECT_EQ(chan(12), nullptr);
}

TEST_F(Conf, FailureMidwayLeavesNoParticipantBehind) {
  two_parts();
  // A second participant with voice on, so the destruction stops with work still left to do.
  ASSERT_EQ(VOCE_CreateTdmSideParticipant(1, 12, 4, 1, nullptr, nullptr), 0);
  clear_log();
  // The first voice-off is refused: the destruction ends there.
  sim.ctl("fault status 2 fcode=0x8000");
  EXPECT_EQ(VOCE_DestroyConference(1, nullptr), -2);
  EXPECT_EQ(conf(1), nullptr);
  // Participants are gone from the library or at least from the conference;
  // the library goes on working for them and for new conferences.
  for (uint32_t id : {10u, 11u, 12u}) {
    VENG_Chnl* ch = chan(id);
    // Either outcome is accepted for a participant: already freed, or kept as a plain connection
    // that can still be destroyed.
    if (ch) {
      // The conference is gone, so a pointer still set here would refer to a record that no longer
      // exists.
      EXPECT_EQ(ch->pstConf, nullptr) << id;
      EXPECT_EQ(VOCE_MuteParticipant(id, 1, nullptr), VOCE_ERR_BAD_CONN_ID);
      EXPECT_EQ(VOCE_DestroyParticipant(id, nullptr), 0) << id;
    }
  }
  // Reusing conference 1 and participant 10 shows that the failed destruction released both ids.
  ASSERT_EQ(make(1), 0);
  ASSERT_EQ(VOCE_CreateIpSideParticipant(1, 10, nullptr, nullptr), 0);
  EXPECT_EQ(VOCE_DestroyConference(1, nullptr), 0);

  // A time-out of the voice-off ends it the same way.
  two_parts();
  sim.ctl("fault noreply fcode=0x8000");
  EXPECT_EQ(VOCE_DestroyConference(1, nullptr), VOCE_ERR_RESP_TIMEOUT);
  EXPECT_EQ(conf(1), nullptr);
}

}  // namespace
}  // namespace vt
