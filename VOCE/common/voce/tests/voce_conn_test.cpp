// Connections against dspsim: what creation, enable/disable, loopback,
// destruction and the T.38 switch send, and the state they leave.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "VOCE/common/voce/tests/voce_fixture.h"

namespace vt {
namespace {

using Conn = Lib;
using V = std::vector<long>;

// The order matters: the tests compare the options of a new VoIP channel with this list element by
// element.
const V kVoipOptions = {0x8001, 0x8000, 0x8090, 0x8005, 0x805B, 0x8002, 0x8092};

// Applies T.38 options through their request handler (blocking).
VOCE_Status t38_options(uint32_t conn, uint32_t autoSwitch, uint16_t bits) {
  VENG_Chnl* ch = DMGR_GetConnection(conn);
  if (!ch) return VOCE_ERR_BAD_CONN_ID;
  VENG_Request* r = VENG_AllocRequest(conn, VOCE_LEVEL_CONN, VENG_SetT38Options, nullptr);
  // The zeroed block means that fields not set here reach the handler as 0.
  auto* o = static_cast<VOCE_T38Options*>(calloc(1, sizeof(VOCE_T38Options)));
  o->uKeep = 1;
  o->uAutoSwitch = autoSwitch;
  o->usAutoSwitchEvents = bits;
  r->pvParams = o;
  bool queued = false;
  VOCE_Status st = VENG_Submit(ch, r, &queued);
  // VENG_Submit reports whether the request could be run, while the handler's result is in
  // r->status. It has to be read before the request is freed.
  if (st == VOCE_OK) st = r->status;
  VENG_FreeRequest(r);
  return st;
}

TEST_F(Conn, FirstCreateSetsUpTheDeviceThenTheChannelLaterOnesOnlyTheChannel) {
  clear_log();
  ASSERT_EQ(create(100, 3), 0);
  VENG_Chnl* ch = chan(100);
  ASSERT_NE(ch, nullptr);
  auto fs = frames();
  // Three device-level commands, then all channel options in one frame. The options go to the new
  // channel's id, so they cannot leave before the DSP has answered the create command 0x0010.
  ASSERT_EQ(fs.size(), 4u);
  EXPECT_EQ(fs[0].cmds[0].fcode, 0x010A);
  // Index 0 is word 0 of the command, so the first parameter is at(1).
  EXPECT_EQ(fs[0].cmds[0].words.at(1), 1);
  EXPECT_EQ(fs[1].cmds[0].fcode, 0x0013);
  EXPECT_EQ(fs[1].cmds[0].words.at(1), 4);
  EXPECT_EQ(fs[2].cmds[0].fcode, 0x0010);
  EXPECT_EQ(fs[2].cmds[0].words.at(1), 2);  // VoIP
  EXPECT_EQ(fs[2].cmds[0].words.at(2), 3);  // timeslot
  EXPECT_EQ(fs[3].channel, ch->wDspChnlId);
  V opts;
  for (auto& c : fs[3].cmds) opts.push_back(c.fcode);
  EXPECT_EQ(opts, kVoipOptions);
  EXPECT_EQ(DMGR_GetDevice(0)->uc0013State, 1);
  EXPECT_EQ(ch->wTimeslot, 3);
  EXPECT_EQ(static_cast<DMGR_VoipParams*>(ch->pvParams)->stVoiceOp.uVoiceOperation, 1u);

  clear_log();
  ASSERT_EQ(create(101, 4), 0);
  // The device commands 0x010A and 0x0013 are sent once per opened device; the second creation
  // starts straight with 0x0010.
  V want = {0x0010};
  want.insert(want.end(), kVoipOptions.begin(), kVoipOptions.end());
  EXPECT_EQ(sent_fcodes(), want);
  EXPECT_NE(chan(101)->wDspChnlId, ch->wDspChnlId);

  clear_log();
  // Id 101 is in use, and a duplicate is refused like an unknown id. None of these three refusals
  // may send anything.
  EXPECT_EQ(create(101, 5), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_CreateConnection(0, 102, VOCE_CONN_VOIP, 5, 2, nullptr, nullptr),
            VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_CreateConnection(3, 102, VOCE_CONN_VOIP, 5, 1, nullptr, nullptr),
            VOCE_ERR_BAD_DEVICE_ID);
  EXPECT_TRUE(sent_fcodes().empty());
}

TEST_F(Conn, RefusedDeviceCommandDoesNotStopTheCreation) {
  sim.ctl("fault status 9 fcode=0x0013");
  const VOCE_ReqBlock b{1, req_done_cb};
  EXPECT_EQ(create(200, 1, &b), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, 0);
  // State 1 stands for an accepted 0x0013, as the previous test shows, and 2 for a refused one.
  // The refusal is remembered but the creation still ends with status 0.
  EXPECT_EQ(DMGR_GetDevice(0)->uc0013State, 2);
  EXPECT_NE(chan(200), nullptr);
}

TEST_F(Conn, FailedChannelCreationLeavesNoConnection) {
  sim.ctl("fault status 0x20 fcode=0x0010");
  EXPECT_EQ(create(201), -0x20);
  EXPECT_EQ(chan(201), nullptr);
  const VOCE_ReqBlock b{2, req_done_cb};
  // The first fault was used up by connection 201, so it is set again. This time the call has
  // already returned pending; -0x20 arrives in the callback, and the half-made connection must be
  // gone by then.
  sim.ctl("fault status 0x20 fcode=0x0010");
  EXPECT_EQ(create(202, 1, &b), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, -0x20);
  EXPECT_EQ(chan(202), nullptr);
}

TEST_F(Conn, EnableAndDisableSendTheVoiceOptionsWithTheRightBit) {
  ASSERT_EQ(create(1), 0);
  clear_log();
  EXPECT_EQ(VOCE_EnableConnection(1, nullptr), VOCE_ERR_NO_IP_MODE);  // no IP service yet
  EXPECT_TRUE(sent_fcodes().empty());
  ip_service();
  // Setting up the IP service sends commands of its own, which must not count as frames of the
  // enable and disable calls.
  clear_log();
  EXPECT_EQ(VOCE_EnableConnection(1, nullptr), 0);
  EXPECT_EQ(VOCE_DisableConnection(1, nullptr), 0);
  auto fs = frames();
  ASSERT_EQ(fs.size(), 2u);
  for (auto& f : fs) ASSERT_EQ(f.cmds.at(0).fcode, 0x8001);
  // b4 counts from one, so the mask is 0x08. The bit means disabled: clear after enabling, set
  // after disabling.
  EXPECT_EQ(fs[0].cmds[0].words.at(1) & 0x08, 0);  // b4 clear: enabled
  EXPECT_EQ(fs[1].cmds[0].words.at(1) & 0x08, 0x08);
  // Voice off: enabling switches it on again.
  static_cast<DMGR_VoipParams*>(chan(1)->pvParams)->stVoiceOp.uVoiceOperation = 0;
  clear_log();
  EXPECT_EQ(VOCE_EnableConnection(1, nullptr), 0);
  EXPECT_EQ(sent_fcodes(), (V{0x8001, 0x8000}));
  EXPECT_EQ(VOCE_EnableConnection(77, nullptr), VOCE_ERR_BAD_CONN_ID);
}

TEST_F(Conn, LoopbackTypesSendTheirCommandsOnBothConnections) {
  ASSERT_EQ(create(1, 11), 0);
  ASSERT_EQ(create(2, 12), 0);
  const long id1 = chan(1)->wDspChnlId, id2 = chan(2)->wDspChnlId;
  // For word1_first and word2_first, -1 means not checked. Types 0 and 8 touch only the first
  // connection. Type 5 sends 0x8012 to both, each naming the other's channel in word 2. Type 7
  // adds a third command, back on the first connection, with the second one's timeslot.
  struct Case {
    uint32_t type;
    std::vector<std::pair<long, long>> sent;  // (channel, function code)
    long word1_first, word2_first;
  } cases[] = {
      {0, {{id1, 0x8012}}, 0, -1},
      {8, {{id1, 0x8012}}, 0, -1},
      {5, {{id1, 0x8012}, {id2, 0x8012}}, 5, id2},
      {7, {{id1, 0x9201}, {id2, 0x9201}, {id1, 0x9200}}, -1, -1},
      {11, {{id1, 0x8000}, {id2, 0x8000}}, 0, -1},
  };
  // The rows share the two connections, so their order counts: type 11 turns voice off on both and
  // has to come after type 7, which needs voice on.
  for (const Case& c : cases) {
    clear_log();
    ASSERT_EQ(VOCE_Loopback(1, 2, c.type, nullptr), 0) << c.type;
    auto fs = frames();
    std::vector<std::pair<long, long>> got;
    for (auto& f : fs) got.emplace_back(f.channel, f.cmds.at(0).fcode);
    EXPECT_EQ(got, c.sent) << c.type;
    if (c.word1_first >= 0) { EXPECT_EQ(fs[0].cmds[0].words.at(1), c.word1_first) << c.type; }
    if (c.word2_first >= 0) { EXPECT_EQ(fs[0].cmds[0].words.at(2), c.word2_first) << c.type; }
    if (c.type == 5) { EXPECT_EQ(fs[1].cmds[0].words.at(2), id1); }
    if (c.type == 7) { EXPECT_EQ(fs[2].cmds[0].words.at(1), 12); }  // connection 2's timeslot
  }
  clear_log();
  EXPECT_EQ(VOCE_Loopback(1, 2, 9, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_Loopback(1, 2, 10, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_Loopback(1, 99, 5, nullptr), VOCE_ERR_BAD_CONN_ID);
  EXPECT_TRUE(sent_fcodes().empty());
  // Type 11 left voice off on both: type 7 is refused.
  EXPECT_EQ(VOCE_Loopback(1, 2, 7, nullptr), VOCE_ERR_NOT_CONFIGURED);
}

TEST_F(Conn, LoopbackBetweenDifferentLawsIsRefused) {
  ASSERT_EQ(create(1), 0);
  // Law 0 differs from the law that create() uses for connection 1. Type 7 compares the two before
  // it sends, so the log stays empty.
  ASSERT_EQ(VOCE_CreateConnection(0, 2, VOCE_CONN_VOIP, 2, 0, nullptr, nullptr), 0);
  clear_log();
  EXPECT_EQ(VOCE_Loopback(1, 2, 7, nullptr), VOCE_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(sent_fcodes().empty());
}

TEST_F(Conn, LoopbackRefusedOnTheFirstConnectionGoesNoFurther) {
  ASSERT_EQ(create(1), 0);
  ASSERT_EQ(create(2), 0);
  clear_log();
  sim.ctl("fault status 3 fcode=0x8012");
  EXPECT_EQ(VOCE_Loopback(1, 2, 6, nullptr), -3);
  // A single 0x8012 shows that the second connection is not commanded once the first has refused.
  EXPECT_EQ(sent_fcodes(), (V{0x8012}));
  sim.ctl("fault noreply fcode=0x8012");
  EXPECT_EQ(VOCE_Loopback(1, 2, 6, nullptr), VOCE_ERR_RESP_TIMEOUT);
  // Both earlier attempts failed at the first step, one by status and one by time-out. This
  // success shows that neither left a channel occupied.
  EXPECT_EQ(VOCE_Loopback(1, 2, 6, nullptr), 0);
}

TEST_F(Conn, DestroySendsVoiceOffThenDestroyChannel) {
  ASSERT_EQ(create(1), 0);
  ASSERT_EQ(create(2), 0);
  // The id is saved first, because chan(1) is null after the destruction and the frames are
  // compared with it.
  const long id1 = chan(1)->wDspChnlId;
  clear_log();
  ASSERT_EQ(VOCE_DestroyConnection(1, nullptr), 0);
  auto fs = frames();
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].channel, id1);
  EXPECT_EQ(fs[0].cmds[0].fcode, 0x8000);
  EXPECT_EQ(fs[0].cmds[0].words.at(1), 0);
  // Voice off goes out on the connection's own channel, but the destroy command goes to the
  // supervisor channel, 0xFFFF, and names the channel in word 1.
  EXPECT_EQ(fs[1].channel, 0xFFFF);
  EXPECT_EQ(fs[1].cmds[0].fcode, 0x0011);
  EXPECT_EQ(fs[1].cmds[0].words.at(1), id1);
  EXPECT_EQ(chan(1), nullptr);
  EXPECT_EQ(VOCE_DestroyConnection(1, nullptr), VOCE_ERR_BAD_CONN_ID);

  // Voice already off: only the destroy-channel command.
  static_cast<DMGR_VoipParams*>(chan(2)->pvParams)->stVoiceOp.uVoiceOperation = 0;
  clear_log();
  const VOCE_ReqBlock b{9, req_done_cb};
  EXPECT_EQ(VOCE_DestroyConnection(2, &b), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, 0);
  EXPECT_EQ(sent_fcodes(), (V{0x0011}));
  EXPECT_EQ(chan(2), nullptr);
}

TEST_F(Conn, FailedDestroyLeavesTheConnectionUsable) {
  ASSERT_EQ(create(1), 0);
  ip_service();
  sim.ctl("fault status 5 fcode=0x0011");
  EXPECT_EQ(VOCE_DestroyConnection(1, nullptr), -5);
  ASSERT_NE(chan(1), nullptr);
  // Success here means the connection is no longer marked as closing; otherwise the call would
  // return VOCE_ERR_CONN_CLOSING. The IP service was set up above for this call.
  EXPECT_EQ(VOCE_EnableConnection(1, nullptr), 0);
  EXPECT_EQ(VOCE_DestroyConnection(1, nullptr), 0);
}

TEST_F(Conn, CngToneSwitchesToT38WhenTheAutomaticSwitchIsOn) {
  ASSERT_EQ(create(1, 6), 0);
  ASSERT_EQ(t38_options(1, 1, 0x01), 0);
  const long old = chan(1)->wDspChnlId;
  clear_log();
  // Two CNG tones arrive back to back: one switch.
  sim.ctl("pause");
  ev(std::to_string(old) + " 2 0x800D 0x20");
  ev(std::to_string(old) + " 2 0x800D 0x20");
  sim.ctl("resume");
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> g(seen().m);
    ASSERT_EQ(seen().events.size(), 1u);
    const auto& e = seen().events[0];
    EXPECT_EQ(e.type, eVOCE_FAX_SWITCH_CMPLT_EVENT);
    EXPECT_EQ(e.who, "conn");
    EXPECT_EQ(e.data.stFaxSwitch.uConnId, 1u);
    EXPECT_EQ(e.data.stFaxSwitch.status, 0);
    EXPECT_EQ(e.data.stFaxSwitch.uReason, 1u);
  }
  // A switch replaces the DSP channel: voice off, destroy, create, and then two FoIP commands on
  // the new channel. The connection id stays the same for the caller.
  EXPECT_EQ(sent_fcodes(), (V{0x8000, 0x0011, 0x0010, 0x8003, 0x8026}));
  VENG_Chnl* ch = chan(1);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->wConnType, VOCE_CONN_FOIP);
  auto fs = frames();
  const long fresh = ch->wDspChnlId;
  EXPECT_EQ(fs[2].cmds[0].words.at(1), 7);  // FoIP
  EXPECT_EQ(fs[2].cmds[0].words.at(2), 6);  // same timeslot
  EXPECT_EQ(fs[3].channel, fresh);
  EXPECT_EQ(DMGR_GetChannel(0, uint16_t(fresh)), ch);
  // The DSP may hand out the same id again, so the old id has to be unknown only when the two
  // differ.
  if (fresh != old) { EXPECT_EQ(DMGR_GetChannel(0, uint16_t(old)), nullptr); }
  // The DSP keeps it as a type-7 channel.
  EXPECT_NE(sim.ctl("state").find("\"" + std::to_string(fresh) + "\": {\"type\": 7"),
            std::string::npos);
  // An FoIP connection: further tones are ordinary events.
  ev(std::to_string(fresh) + " 2 0x800D 0x20");
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 2; }));
  EXPECT_EQ(seen().events[1].type, eVOCE_TONE_DETECT_EVENT);
  EXPECT_EQ(VOCE_DestroyConnection(1, nullptr), 0);
}

TEST_F(Conn, FaxTonesAreOrdinaryEventsUnlessTheirBitSelectsThem) {
  ASSERT_EQ(create(1), 0);
  const std::string id = std::to_string(chan(1)->wDspChnlId);
  // Row 1 has all six bits set but the switch turned off. Row 2 has 0x08, which would take 0x2003,
  // but also 0x02, which narrows it to 0x2403. In each row the tone must arrive as an ordinary
  // event, so the connection stays VoIP and id stays valid.
  struct Case {
    uint32_t on;
    uint16_t bits;
    const char* event;
    uint32_t want;  // event type delivered, or 13 for a switch
  } cases[] = {
      {0, 0x3F, "2 0x800D 0x20", eVOCE_TONE_DETECT_EVENT},
      {1, 0x0A, "2 0x805C 0x2003", eVOCE_REMOTE_DETECT_EVENT},  // bit 1 restricts to 0x2403
      {1, 0x00, "2 0x800D 0x20", eVOCE_TONE_DETECT_EVENT},
      {1, 0x04, "2 0x800D 0x22", eVOCE_TONE_DETECT_EVENT},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(t38_options(1, c.on, c.bits), 0);
    seen().clear();
    ev(id + " " + c.event);
    ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; })) << c.event;
    std::lock_guard<std::mutex> g(seen().m);
    EXPECT_EQ(seen().events[0].type, c.want) << c.event;
  }
  // With 0x08 alone the same 0x2003 does switch, and the reason reported is that bit, 8. This
  // comes last because the connection is FoIP afterwards.
  ASSERT_EQ(t38_options(1, 1, 0x08), 0);
  seen().clear();
  ev(id + " 2 0x805C 0x2003");
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_EQ(seen().events[0].type, eVOCE_FAX_SWITCH_CMPLT_EVENT);
  EXPECT_EQ(seen().events[0].data.stFaxSwitch.uReason, 8u);
}

TEST_F(Conn, T38OptionsOnVoipSendNothing) {
  ASSERT_EQ(create(1), 0);
  clear_log();
  EXPECT_EQ(t38_options(1, 1, 3), 0);
  EXPECT_TRUE(sent_fcodes().empty());
  // On a VoIP connection the options are only stored in its parameters, where they wait for a fax
  // tone.
  auto* vp = static_cast<DMGR_VoipParams*>(chan(1)->pvParams);
  EXPECT_EQ(vp->uAutoFaxEnable, 1u);
  EXPECT_EQ(vp->usAutoFaxEvents, 3);
}

// The voice operation command's words 2..7, read as bytes, are an RTP
// header; tshark's RTP dissector is the judge.
TEST_F(Conn, VoiceOperationWordsRebuildAValidRtpHeader) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  auto* def = static_cast<DMGR_VoipParams*>(DMGR_GetConnDefaults(VOCE_CONN_VOIP));
  // The defaults are shared by later connections, so they are saved here and restored before the
  // first ASSERT. A failing ASSERT leaves the function at once and would skip the restoring.
  const DMGR_VoiceOp saved = def->stVoiceOp;
  def->stVoiceOp.uRtpHeaderPT = 18;
  def->stVoiceOp.uRtpHeaderCC = 1;
  def->stVoiceOp.uSSRC = 0xDEADBEEF;
  def->stVoiceOp.uCSRC1 = 0x01020304;
  clear_log();
  const VOCE_Status st = create(1);
  def->stVoiceOp = saved;
  ASSERT_EQ(st, 0);
  std::vector<long> w;
  for (auto& f : frames())
    for (auto& c : f.cmds)
      if (c.fcode == 0x8000) w = c.words;
  ASSERT_EQ(w.size(), 11u);  // word 0, mode, header, 3 zeros, SSRC, CSRC, pad
  std::vector<uint8_t> rtp;
  // Words 2 to 9 are eight words, or 16 bytes: the fixed 12-byte RTP header and one 4-byte CSRC.
  // Each word gives its low byte first. Word 10 is padding and is left out.
  for (size_t i = 2; i < 10; ++i) {
    rtp.push_back(uint8_t(w[i] & 0xFF));
    rtp.push_back(uint8_t(w[i] >> 8));
  }
  rtp.insert(rtp.end(), 20, 0xD5);  // payload
  // One IPv4/UDP packet in a pcap (raw IP link type).
  std::vector<uint8_t> pkt = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
                              0x13, 0x8C, 0x13, 0x8C, 0, 0, 0, 0};
  // The IPv4 and UDP headers take 28 bytes and the RTP part 16 + 20 = 36, so iplen is 64 and
  // udplen 44. Both are computed before the RTP bytes are appended, since pkt.size() would
  // otherwise count them twice.
  const uint16_t iplen = uint16_t(pkt.size() + rtp.size()), udplen = uint16_t(8 + rtp.size());
  pkt[2] = uint8_t(iplen >> 8);
  pkt[3] = uint8_t(iplen);
  pkt[24] = uint8_t(udplen >> 8);
  pkt[25] = uint8_t(udplen);
  pkt.insert(pkt.end(), rtp.begin(), rtp.end());
  const std::string path = root.path() + "/rtp.pcap";
  {
    // The inner block closes the stream, so the file is complete before tshark opens it.
    std::ofstream f(path, std::ios::binary);
    // The pcap header is written in host byte order, and its magic number tells the reader which.
    // 0x00040002 holds both halves of version 2.4, with the 2 first in memory on a little-endian
    // host.
    const uint32_t gh[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
    f.write(reinterpret_cast<const char*>(gh), 24);
    const uint32_t ph[] = {0, 0, uint32_t(pkt.size()), uint32_t(pkt.size())};
    f.write(reinterpret_cast<const char*>(ph), 16);
    f.write(reinterpret_cast<const char*>(pkt.data()), pkt.size());
  }
  const std::string cmd = "tshark -r " + path +
                          " -d udp.port==5004,rtp -T fields -e rtp.version -e rtp.cc -e rtp.p_type"
                          " -e rtp.ssrc -e rtp.csrc.item 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  const bool got = fgets(line, sizeof line, p) != nullptr;
  // The pipe is closed before the result is asserted, so a failing ASSERT cannot leave it open.
  pclose(p);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "2\t1\t18\t0xdeadbeef\t0x01020304\n");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(Conn, FailedSendOfTheDestroyCommandEndsTheRequestWithTheWriteError) {
  ASSERT_EQ(create(1), 0);
  ASSERT_EQ(create(2), 0);
  // With voice marked off, the destroy command is the first one sent, so the failing write hits
  // 0x0011 itself and not the voice-off command before it.
  for (uint32_t c : {1u, 2u})
    static_cast<DMGR_VoipParams*>(chan(c)->pvParams)->stVoiceOp.uVoiceOperation = 0;
  ASSERT_EQ(DTL_Close(0), 0);
  EXPECT_EQ(VOCE_DestroyConnection(1, nullptr), DTL_ERR_NOT_OPEN);
  const VOCE_ReqBlock b{3, req_done_cb};
  EXPECT_EQ(VOCE_DestroyConnection(2, &b), DTL_ERR_NOT_OPEN);
  ASSERT_EQ(DTL_Open(0), 0);
  // Request 3 failed inside the call and its error was returned, so no callback may follow. Both
  // connections survive and can be destroyed once the DTL is open again.
  EXPECT_EQ(seen().n_done(), 0u);
  ASSERT_NE(chan(1), nullptr);
  ASSERT_NE(chan(2), nullptr);
  EXPECT_EQ(VOCE_DestroyConnection(1, nullptr), 0);
  EXPECT_EQ(VOCE_DestroyConnection(2, nullptr), 0);
}

TEST_F(Conn, T38SwitchTimingOutOnTheSupervisorChannelEndsWithTimeout) {
  ASSERT_EQ(create(1), 0);
  ASSERT_EQ(t38_options(1, 1, 0x01), 0);
  // The switch is stopped at its create command, after the old channel has been destroyed. The
  // completion event must still come, with the time-out as its status, since no caller is waiting
  // for a return value.
  sim.ctl("fault noreply fcode=0x0010");
  ev(std::to_string(chan(1)->wDspChnlId) + " 2 0x800D 0x20");
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_EQ(seen().events[0].type, eVOCE_FAX_SWITCH_CMPLT_EVENT);
  EXPECT_EQ(seen().events[0].data.stFaxSwitch.status, VOCE_ERR_RESP_TIMEOUT);
}

}  // namespace
}  // namespace vt
