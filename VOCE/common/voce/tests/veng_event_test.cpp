// Event dispatch: event records by type, the callback chosen (connection,
// device, global), alerts, the link-status hook, and what is dropped.
#include <cstring>
#include <thread>

#include "VOCE/common/voce/tests/voce_fixture.h"

namespace vt {
namespace {

using Events = Lib;

// Returns a copy made under the lock, so the caller can inspect it freely. Wait for an event
// first, as at(0) throws on an empty list, and do not call this with the mutex held, because
// std::mutex is not recursive.
Seen::Event first_event() {
  std::lock_guard<std::mutex> g(seen().m);
  return seen().events.at(0);
}

TEST_F(Events, ChannelEventsFillTheirRecords) {
  ASSERT_EQ(create(42), 0);
  // Events name the DSP's channel id, not the connection id 42. The engine has to map one to the
  // other for the records to show 42.
  const std::string id = std::to_string(chan(42)->wDspChnlId);
  // args holds the class, the function code and the words from word 1 on; word 0 is implied. The
  // three 0x8017 rows show that the type can depend on word 1 as well: 0x44 and 0x47 have their
  // own events, 0x41 has none.
  struct Case {
    std::string args;
    uint32_t type;
  } cases[] = {
      {"2 0x800D 5 0x5678 0x1234 9", eVOCE_TONE_DETECT_EVENT},
      {"2 0x8010 3", eVOCE_TONE_GEN_CMPLT_EVENT},
      {"2 0x800F 96", eVOCE_PT_CHANGE_EVENT},
      {"2 0x800E 0x5678 0x1234", eVOCE_SSRC_CHANGE_EVENT},
      {"2 0x8027 1 2", eVOCE_SSRC_VIOLATION_EVENT},
      {"2 0x801F", eVOCE_NTE_TRANSMIT_COMPLETE_EVENT},
      {"2 0x8020 0x0102 0x0304 5 101 0xAABB 0xCCDD", eVOCE_NTE_RECVD_EVENT},
      {"2 0x803D 2", eVOCE_CALLER_ID_CMPLT_EVENT},
      {"2 0x8017 0x44", eVOCE_G711_CONCURRENT_DECODER_EVENT},
      {"2 0x8017 0x47", eVOCE_PASSTHRU_CONCURRENT_DECODER_EVENT},
      {"2 0x8017 0x41", eVOCE_UNDEFINED_EVENT},
      {"2 0x80AD 1 0x0300 7 8", eVOCE_CALLER_ID_DETECTED_EVENT},
      {"2 0x805C 0x2403 77", eVOCE_REMOTE_DETECT_EVENT},
      {"2 0x8011 1 2 3", eVOCE_UNDEFINED_EVENT},
  };
  for (const Case& c : cases) {
    // first_event reads element 0, so the previous row's event has to go first.
    seen().clear();
    ev(id + " " + c.args);
    ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; })) << c.args;
    const auto e = first_event();
    EXPECT_EQ(e.type, c.type) << c.args;
    EXPECT_EQ(e.who, "conn") << c.args;
    EXPECT_EQ(c.type == eVOCE_UNDEFINED_EVENT ? e.data.stUndefined.uId : e.data.uConnId, 42u)
        << c.args;
    switch (c.type) {
      case eVOCE_TONE_DETECT_EVENT:
        EXPECT_EQ(e.data.stToneDetect.wToneId, 5);
        // The time stamp comes low word first: 0x5678 then 0x1234 make 0x12345678. The NTE words
        // below come high word first, so 0x0102 and 0x0304 make 0x01020304.
        EXPECT_EQ(e.data.stToneDetect.uTimeStamp, 0x12345678u);
        EXPECT_EQ(e.data.stToneDetect.wToneParam, 9);
        break;
      case eVOCE_SSRC_CHANGE_EVENT:
        EXPECT_EQ(e.data.stDword1.uValue, 0x12345678u);
        break;
      case eVOCE_NTE_RECVD_EVENT:
        EXPECT_EQ(e.data.stNteRecvd.uPayload, 0x01020304u);
        EXPECT_EQ(e.data.stNteRecvd.wPtOverride, 5);
        EXPECT_EQ(e.data.stNteRecvd.wPayloadType, 101);
        EXPECT_EQ(e.data.stNteRecvd.uSsrc, 0xAABBCCDDu);
        break;
      case eVOCE_CALLER_ID_CMPLT_EVENT:
        EXPECT_EQ(e.data.stWord1.wValue, 2);
        break;
      case eVOCE_REMOTE_DETECT_EVENT:
        // Two bytes share word 1: 0x2403 splits into event 0x24 in the high byte and packet type
        // 0x03 in the low byte.
        EXPECT_EQ(e.data.stRemoteDetect.ucEvent, 0x24);
        EXPECT_EQ(e.data.stRemoteDetect.ucPacketType, 0x03);
        EXPECT_EQ(e.data.stRemoteDetect.wWord2, 77);
        break;
      case eVOCE_CALLER_ID_DETECTED_EVENT:
        EXPECT_EQ(e.data.stCidDetected.wWord1, 1);
        EXPECT_EQ(e.data.stCidDetected.ucWord2High, 3);
        break;
      case eVOCE_UNDEFINED_EVENT:
        EXPECT_EQ(e.data.stUndefined.ucLevel, 0);
        EXPECT_EQ(e.data.stUndefined.ucType, 3);
        EXPECT_EQ(e.data.stUndefined.ucClass, 2);
        // The count includes word 0: three given words make 4, one makes 2. awParams is indexed by
        // word number, so the first given word is at 1.
        EXPECT_EQ(e.data.stUndefined.wCount, c.args == "2 0x8011 1 2 3" ? 4 : 2);
        EXPECT_EQ(e.data.stUndefined.awParams[1], c.args == "2 0x8011 1 2 3" ? 1 : 0x41);
        break;
      default:
        break;
    }
  }
}

TEST_F(Events, CallbackFallsBackFromConnectionToDeviceToGlobal) {
  ASSERT_EQ(create(8), 0);
  const std::string args = std::to_string(chan(8)->wDspChnlId) + " 2 0x8010 1";
  const char* want[] = {"conn", "dev", "global"};
  // All three callbacks are registered in the first round, so "conn" shows a real preference. Each
  // later round removes one more, and the removals add up.
  ASSERT_EQ(VOCE_RegisterEventCallback(0, VOCE_LEVEL_ALL, global_event_cb), 0);
  for (int i = 0; i < 3; ++i) {
    if (i == 1) { ASSERT_EQ(VOCE_RegisterEventCallback(8, VOCE_LEVEL_CONN, nullptr), 0); }
    if (i == 2) { ASSERT_EQ(VOCE_RegisterEventCallback(0, VOCE_LEVEL_DEVICE, nullptr), 0); }
    seen().clear();
    ev(args);
    ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
    EXPECT_EQ(first_event().who, want[i]);
  }
  // With no callback at all the event is dropped quietly.
  ASSERT_EQ(VOCE_RegisterEventCallback(0, VOCE_LEVEL_ALL, nullptr), 0);
  seen().clear();
  ev(args);
  // A dropped event leaves nothing to wait for, so the test gives a stray callback 100 ms to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen().n_events(), 0u);
}

TEST_F(Events, AlertsLinkStatusAndSpiEventsOfTheDevice) {
  // Class 6 makes this an alert of the device itself. After function code 0 the words count from
  // 1, so 0x0506 is word 4, and 0x1111 and 0x2222 are words 9 and 10, joined low word first.
  ev("65535 6 0 0x0102 0x0304 0xFFFE 0x0506 0 0 0 0 0x1111 0x2222");
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
  auto e = first_event();
  EXPECT_EQ(e.type, eVOCE_ALERT_IND);
  EXPECT_EQ(e.who, "dev");
  EXPECT_EQ(e.data.stAlert.ucDeviceLevel, 1);
  EXPECT_EQ(e.data.stAlert.uId, 0u);
  EXPECT_EQ(e.data.stAlert.wWord1, 0x0102);
  EXPECT_EQ(e.data.stAlert.ucWord2Low, 0x04);
  EXPECT_EQ(e.data.stAlert.wWord4, 0x0506);
  EXPECT_EQ(e.data.stAlert.uWord9_10, 0x22221111u);

  // A channel alert names the channel in word 3.
  ASSERT_EQ(create(4), 0);
  const long id = chan(4)->wDspChnlId;
  seen().clear();
  ev("65535 2 0 1 2 " + std::to_string(id));
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
  e = first_event();
  EXPECT_EQ(e.who, "conn");
  EXPECT_EQ(e.data.stAlert.ucDeviceLevel, 0);
  // uId holds the DSP's channel id here, not connection id 4, although the callback was found
  // through the connection.
  EXPECT_EQ(e.data.stAlert.uId, uint32_t(id));

  seen().clear();
  ev("65535 6 0x9305 0x5678 0x1234");
  ASSERT_TRUE(waitf([] { return seen().n_events() >= 1; }));
  EXPECT_EQ(first_event().type, eVOCE_SPI_EVENT);
  EXPECT_EQ(first_event().data.stSpi.uValue, 0x12345678u);

  ev("65535 6 0x9333 1");
  ev("65535 6 0x9333 0");
  ASSERT_TRUE(waitf([] {
    std::lock_guard<std::mutex> g(seen().m);
    return seen().mdio.size() >= 2;
  }));
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_EQ(seen().mdio, (std::vector<int>{1, 0}));
  // The list was last cleared before the SPI event, so the one entry is that event.
  EXPECT_EQ(seen().events.size(), 1u);  // link status reaches no callback
}

TEST_F(Events, AlertIndicationGoesToTheHookOnly) {
  const std::string sent = sim.ctl(
      "raw {\"channel\": 65535, \"cmds\": [{\"index\": 0, \"class\": 193, \"type\": 117, "
      "\"fcode\": 0, \"words\": [0, 33]}]}");
  ASSERT_NE(sent.find("true"), std::string::npos) << sent;
  ASSERT_TRUE(waitf([] {
    std::lock_guard<std::mutex> g(seen().m);
    return !seen().dtl_cb.empty();
  }));
  // Type 117 is the 0x75 found in byte 2 of the raw command. The hook has run by now, and no event
  // callback has been called.
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_EQ(seen().dtl_cb[0].at(2), 0x75);
  EXPECT_TRUE(seen().events.empty());
}

TEST_F(Events, EventsForUnknownChannelsAndInvalidMessagesReachNoCallback) {
  ev("321 2 0x800D 5");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen().n_events(), 0u);

  VOCE_FrameStats before;
  VENG_StatsGet(&before);
  // Apart from the missing valid bit this is a well-formed tone event. The message is handed to
  // VENG_DTLReadCallback directly, so the counters can be read as soon as it returns.
  uint8_t cmd[12] = {10, 0, 3, 2, 0x0D, 0x80, 0, 0, 5, 0};
  DTL_Msg m{1, 12, 0, 0, 12, cmd};  // no valid bit
  VENG_DTLReadCallback(0, &m);
  VENG_DTLReadCallback(0, nullptr);
  VOCE_FrameStats after;
  VENG_StatsGet(&after);
  // The two calls together add exactly one error.
  EXPECT_EQ(after.uErrors, before.uErrors + 1);
  EXPECT_EQ(seen().n_events(), 0u);
}

TEST_F(Events, UndefinedEventWordCountComesFromItsLengthWithinTheFifo) {
  ASSERT_EQ(create(6), 0);
  const uint16_t id = chan(6)->wDspChnlId;
  // The count is (length - 6) / 2, limited by the fifo: 254 gives 124 words, but only 17 when the
  // fifo has 40 bytes, as (40 - 6) / 2 = 17. A length of 3 is below the header size and must give
  // 0, not a wrapped-around count.
  struct Case {
    uint8_t len;
    uint32_t fifo;
    uint16_t want;
  } cases[] = {{254, 300, 124}, {254, 40, 17}, {6, 8, 0}, {3, 8, 0}};
  for (const Case& c : cases) {
    auto* b = static_cast<uint8_t*>(calloc(1, c.fifo));
    b[0] = c.len;
    b[2] = 3;
    b[3] = 2;
    VSP_SetFcode(b, 0x8111);
    if (c.fifo >= 10) VSP_SetWord(b, 1, 0xBEEF);
    DTL_Msg m{3, uint16_t(c.fifo), id, 0, c.fifo, b};
    seen().clear();
    VENG_DTLReadCallback(0, &m);
    // The buffer is freed before the record is checked, so the event must hold copies of the words
    // and no pointer into the fifo. The callback has already run, on this thread, so no wait is
    // needed.
    free(b);
    ASSERT_EQ(seen().n_events(), 1u);
    const auto e = first_event();
    EXPECT_EQ(e.type, eVOCE_UNDEFINED_EVENT);
    EXPECT_EQ(e.data.stUndefined.wCount, c.want) << int(c.len) << "/" << c.fifo;
    if (c.want > 1) { EXPECT_EQ(e.data.stUndefined.awParams[1], 0xBEEF); }
  }
}

}  // namespace
}  // namespace vt
