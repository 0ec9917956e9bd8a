// The request engine against dspsim: sequence indexes, queueing,
// completion by wake-up or callback, time-outs and stale replies, DSP
// failures, channels being destroyed, and the pass-through API.
#include <chrono>
#include <cstring>
#include <thread>

#include "VOCE/common/voce/tests/voce_fixture.h"

namespace vt {
namespace {

using Engine = Lib;

// Takes the first command's index as the frame's index. A frame without commands yields -1 instead
// of being skipped, so positions in the result still match positions in fs.
std::vector<long> indexes_of(const std::vector<Frame>& fs) {
  std::vector<long> out;
  for (auto& f : fs) out.push_back(f.cmds.empty() ? -1 : f.cmds[0].index);
  return out;
}

// The expected 1 and 2 hold only while nothing has used the supervisor channel's index since the
// device was opened. A command added to the set-up there would shift both numbers.
TEST_F(Engine, BlockingSupervisorRequestsCarryIndexOneThenTwo) {
  clear_log();
  EXPECT_EQ(dev_cmd(0x0100), 0);
  EXPECT_EQ(dev_cmd(0x0100), 0);
  EXPECT_EQ(indexes_of(frames()), (std::vector<long>{1, 2}));
  VOCE_FrameStats s;
  VENG_StatsGet(&s);
  EXPECT_EQ(s.uQueued, 0u);
  EXPECT_GE(s.uCompleted, 2u);
}

TEST_F(Engine, IndexWrapsFrom255ToOne) {
  DMGR_Device* dev = DMGR_GetDevice(0);
  // The index is overwritten while its semaphore is held, so the write cannot fall in the middle
  // of another holder's update. It must be posted again before dev_cmd, or a request that needs
  // the semaphore would block.
  UT_SemWait(dev->stSupChnl.pIndexSem, UT_WAIT_FOREVER);
  dev->stSupChnl.ucSeqIndex = 255;
  UT_SemPost(dev->stSupChnl.pIndexSem);
  clear_log();
  EXPECT_EQ(dev_cmd(0x0100), 0);
  EXPECT_EQ(dev_cmd(0x0100), 0);
  // The index after 255 is 1: 0 is skipped. Replies may carry index 0, and the engine then goes by
  // the function code, so a request numbered 0 could not be told apart by its index.
  EXPECT_EQ(indexes_of(frames()), (std::vector<long>{255, 1}));
}

TEST_F(Engine, MultiCommandFailureOnSecondCommandIsReturnedNegated) {
  ASSERT_EQ(create(7), 0);
  const uint16_t id = chan(7)->wDspChnlId;
  // Three channel commands in one message: 0x8090, 0x8002 (fails), 0x805B.
  uint8_t fifo[64] = {};
  const uint16_t codes[3] = {0x8090, 0x8002, 0x805B};
  // Each command is 10 bytes long but takes 12, because lengths are rounded up to a multiple of 4.
  // The commands start at 0, 12 and 24 and end at 36; four zero bytes then end the list, which
  // gives the 40 in the message.
  for (int i = 0; i < 3; ++i) {
    uint8_t* c = fifo + 12 * i;
    c[0] = 10;
    c[3] = 2;
    VSP_SetFcode(c, codes[i]);
  }
  // An injected fault without n= serves one matching command. That is why the second pass-through
  // below succeeds without the fault being cleared.
  sim.ctl("fault status 0x55 fcode=0x8002");
  DTL_Msg m{3, 40, id, 0, 40, fifo};
  // The status of the second command decides the result although the first one succeeded: 0x55 is
  // 85, so the call returns -85.
  EXPECT_EQ(VOCE_PassThru(7, VOCE_LEVEL_CONN, &m, nullptr, nullptr, nullptr), -0x55);
  // Without the fault the same message succeeds and returns the whole fifo.
  uint8_t resp[64];
  // len goes in as the size of resp and comes back as the size of the response, here 3 * 12 + 4 =
  // 40.
  uint32_t len = sizeof resp;
  EXPECT_EQ(VOCE_PassThru(7, VOCE_LEVEL_CONN, &m, nullptr, resp, &len), 0);
  EXPECT_EQ(len, 3u * 12 + 4);
  EXPECT_EQ(VSP_GetFcode(resp + 12), 0x8002);
  EXPECT_EQ(resp[2], VSP_TYPE_RESP);
}

TEST_F(Engine, CallbackRequestsOnOneChannelCompleteInOrderOneAfterTheOther) {
  clear_log();
  const VOCE_ReqBlock a{11, req_done_cb}, b{12, req_done_cb};
  // A request block with a callback makes the call return VOCE_ERR_PENDING at once. The result
  // then comes only through the callback, with the block's id (11 or 12) to tell the requests
  // apart.
  EXPECT_EQ(dev_cmd(0x0100, &a), VOCE_ERR_PENDING);
  EXPECT_EQ(dev_cmd(0x0302, &b), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([] { return seen().n_done() >= 2; }));
  {
    // Callbacks fill seen() from the engine's own threads, so its lists are read under its mutex.
    std::lock_guard<std::mutex> g(seen().m);
    EXPECT_EQ(seen().done[0].req_id, 11u);
    EXPECT_EQ(seen().done[1].req_id, 12u);
    EXPECT_EQ(seen().done[0].status, 0);
    EXPECT_EQ(seen().done[1].status, 0);
    EXPECT_EQ(seen().done[1].data.size(), 12u);  // the whole response fifo
  }
  // The second command left only after the first one's reply.
  std::vector<std::pair<bool, long>> order;
  // The whole log is used here, with both directions: rx is true for a command the simulator
  // received and false for its reply. Had both commands gone out together, order[1] would be
  // (true, 0x0302) instead of the reply to 0x0100.
  for (auto& f : parse_log(sim.ctl("log")))
    if (!f.cmds.empty()) order.emplace_back(f.rx, f.cmds[0].fcode);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], std::make_pair(true, 0x0100L));
  EXPECT_EQ(order[1], std::make_pair(false, 0x0100L));
  EXPECT_EQ(order[2], std::make_pair(true, 0x0302L));
  // The device recorded what succeeded.
  EXPECT_EQ(DMGR_GetDevice(0)->uEthHdrSet, 1u);
  EXPECT_EQ(DMGR_GetDevice(0)->uIpServiceMode, 1u);
}

TEST_F(Engine, UnansweredCommandTimesOutAndItsLateReplyIsDroppedAsStale) {
  // The delay must be longer than the default response time-out, so that the request has already
  // failed when its reply comes in after 2600 ms.
  sim.ctl("fault delay 2600 fcode=0x0100");
  const VOCE_ReqBlock a{21, req_done_cb};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dev_cmd(0x0100, &a), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([] { return seen().n_done() >= 1; }));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  {
    std::lock_guard<std::mutex> g(seen().m);
    EXPECT_EQ(seen().done[0].status, VOCE_ERR_RESP_TIMEOUT);
  }
  // The late reply arrives (the hook sees it) but completes nothing.
  const size_t hooks = [] {
    std::lock_guard<std::mutex> g(seen().m);
    return seen().dtl_cb.size();
  }();
  ASSERT_TRUE(waitf(
      [&] {
        std::lock_guard<std::mutex> g(seen().m);
        return seen().dtl_cb.size() > hooks;
      }));
  EXPECT_EQ(seen().n_done(), 1u);
  // The channel goes on with the next index.
  clear_log();
  EXPECT_EQ(dev_cmd(0x0100), 0);
  // The timed-out request used up index 1, so the next one carries 2. A reply still on its way
  // with index 1 therefore cannot be mistaken for the answer to the new request.
  EXPECT_EQ(indexes_of(frames()), (std::vector<long>{2}));
}

TEST_F(Engine, BlockingRequestTimesOut) {
  sim.ctl("fault noreply fcode=0x0100");
  EXPECT_EQ(dev_cmd(0x0100), VOCE_ERR_RESP_TIMEOUT);
  // The fault swallowed one reply only. Success here shows that the timed-out request was taken
  // off the channel and no longer holds back the next one.
  EXPECT_EQ(dev_cmd(0x0100), 0);
}

TEST_F(Engine, ReplyWithWrongCommandFailsWithUnexpectedResponse) {
  sim.ctl("fault wrongfcode fcode=0x0100");
  // A reply to another command ends the request with its own error at once, instead of leaving it
  // to run into the time-out.
  EXPECT_EQ(dev_cmd(0x0100), VOCE_ERR_UNEXPECTED_RESP);
  sim.ctl("fault zeroindex fcode=0x0100");
  EXPECT_EQ(dev_cmd(0x0100), 0);  // index 0 is accepted when it names the command
}

TEST_F(Engine, ForeignIndexZeroReplyIsLeftToTheHook) {
  // Raises the time-out well above the 800 ms delay, so that the request is still waiting when the
  // foreign reply arrives and ends by its own reply.
  DMGR_GetDefaults()->uRespTimeout = 4;
  sim.ctl("fault delay 800 fcode=0x0100");
  const VOCE_ReqBlock a{31, req_done_cb};
  EXPECT_EQ(dev_cmd(0x0100, &a), VOCE_ERR_PENDING);
  // A reply of the gateway's own synchronous command arrives meanwhile.
  sim.ctl(
      "raw {\"channel\": 65535, \"cmds\": [{\"index\": 0, \"class\": 6, \"type\": 4, "
      "\"fcode\": 34, \"words\": [0, 0, 17238]}]}");
  // The injected reply has index 0 and function code 34, while the pending request is 0x0100.
  // Index 0 is accepted only together with the right function code, so the request stays pending.
  ASSERT_TRUE(waitf([] {
    std::lock_guard<std::mutex> g(seen().m);
    return !seen().dtl_cb.empty();
  }));
  EXPECT_EQ(seen().n_done(), 0u);
  ASSERT_TRUE(waitf([] { return seen().n_done() >= 1; }));
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_EQ(seen().done[0].status, 0);
  // One entry is the foreign reply, the other the real one: the hook also sees replies that
  // complete a request.
  EXPECT_EQ(seen().dtl_cb.size(), 2u);
}

TEST_F(Engine, DspFailureIsNegatedAndCallbackErrorsAtLaunchAreReturned) {
  sim.ctl("fault status 0x1234 fcode=0x0100");
  EXPECT_EQ(dev_cmd(0x0100), -0x1234);
  // A DTL write failure at launch: the call returns it, no callback follows.
  ASSERT_EQ(DTL_Close(0), 0);
  const VOCE_ReqBlock a{41, req_done_cb};
  EXPECT_EQ(dev_cmd(0x0100, &a), DTL_ERR_NOT_OPEN);
  // That no callback comes can only be checked by waiting a while; without the pause a late one
  // would go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen().n_done(), 0u);
  ASSERT_EQ(DTL_Open(0), 0);
  EXPECT_EQ(dev_cmd(0x0100), 0);
}

TEST_F(Engine, ChannelBeingDestroyedRefusesRequestsButAcceptsItsDestruction) {
  ASSERT_EQ(create(5), 0);
  // Pausing the simulator holds back the reply to the first destruction, so the calls below meet a
  // channel that is still closing.
  sim.ctl("pause");
  const VOCE_ReqBlock d{51, req_done_cb};
  EXPECT_EQ(VOCE_DestroyConnection(5, &d), VOCE_ERR_PENDING);
  // No IP service is set up in this test, yet the answer is not VOCE_ERR_NO_IP_MODE: the check for
  // a closing channel comes first.
  EXPECT_EQ(VOCE_EnableConnection(5, nullptr), VOCE_ERR_CONN_CLOSING);
  const VOCE_ReqBlock d2{52, req_done_cb};
  EXPECT_EQ(VOCE_DestroyConnection(5, &d2), VOCE_ERR_PENDING);
  sim.ctl("resume");
  ASSERT_TRUE(waitf([] { return seen().n_done() >= 2; }));
  std::lock_guard<std::mutex> g(seen().m);
  // Request 52 was submitted later but ends first. It is still queued when the channel goes away
  // and is ended with it, before the callback of 51 reports the finished destruction.
  EXPECT_EQ(seen().done[0].req_id, 52u);  // the queued one ends with the channel
  EXPECT_EQ(seen().done[0].status, VOCE_ERR_CONN_CLOSING);
  EXPECT_EQ(seen().done[1].req_id, 51u);
  EXPECT_EQ(seen().done[1].status, 0);
  EXPECT_EQ(DMGR_GetConnection(5), nullptr);
}

TEST_F(Engine, ClosingTheLibraryEndsQueuedRequestsWakingBlockedCallers) {
  ASSERT_EQ(create(3), 0);
  sim.ctl("pause");
  const VOCE_ReqBlock a{61, req_done_cb}, b{62, req_done_cb};
  uint8_t fifo[16] = {10, 0, 0, 2, 0x90, 0x80};
  DTL_Msg m{3, 12, 0, 0, 16, fifo};
  EXPECT_EQ(VOCE_PassThru(3, VOCE_LEVEL_CONN, &m, &a, nullptr, nullptr), VOCE_ERR_PENDING);
  EXPECT_EQ(VOCE_PassThru(3, VOCE_LEVEL_CONN, &m, &b, nullptr, nullptr), VOCE_ERR_PENDING);
  std::atomic<VOCE_Status> blocked{1};
  std::thread t([&] { blocked = VOCE_PassThru(3, VOCE_LEVEL_CONN, &m, nullptr, nullptr, nullptr); });
  // The request in flight counts as queued too, so three means that the thread's request has been
  // submitted as well. Closing earlier could give that thread VOCE_ERR_NOT_INIT instead of the
  // closing error.
  ASSERT_TRUE(waitf([&] {
    VOCE_FrameStats s;
    VENG_StatsGet(&s);
    return s.uQueued >= 3;
  }));
  // Close has to come before join: the thread is blocked in its request, and with the simulator
  // paused it is the close that wakes it.
  VOCE_Close();
  t.join();
  EXPECT_EQ(blocked.load(), VOCE_ERR_CONN_CLOSING);
  std::lock_guard<std::mutex> g(seen().m);
  ASSERT_EQ(seen().done.size(), 2u);
  EXPECT_EQ(seen().done[0].req_id, 61u);
  EXPECT_EQ(seen().done[0].status, VOCE_ERR_CONN_CLOSING);
  EXPECT_EQ(seen().done[1].status, VOCE_ERR_CONN_CLOSING);
}

TEST_F(Engine, PassThruArgumentsAndResultsTable) {
  // Four bytes cannot hold the six-byte command header (length, index, type, class and a two-byte
  // function code), so the message is refused before anything is sent.
  uint8_t small[4] = {4, 0, 0, 6};
  DTL_Msg shortMsg{3, 4, 0xFFFF, 0, 4, small};
  EXPECT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &shortMsg, nullptr, nullptr, nullptr),
            VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, nullptr, nullptr, nullptr, nullptr),
            VOCE_ERR_NULL_POINTER);
  uint8_t fifo[16] = {10, 0, 0, 6, 0x00, 0x01};
  DTL_Msg m{3, 12, 0xFFFF, 0, 16, fifo};
  // The level decides what the first argument names: a device, a connection or a conference. The
  // same message with an unknown id therefore gives a different error at each level, and an
  // unknown level is a bad parameter.
  EXPECT_EQ(VOCE_PassThru(9, VOCE_LEVEL_DEVICE, &m, nullptr, nullptr, nullptr),
            VOCE_ERR_BAD_DEVICE_ID);
  EXPECT_EQ(VOCE_PassThru(99, VOCE_LEVEL_CONN, &m, nullptr, nullptr, nullptr),
            VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_PassThru(0, 3, &m, nullptr, nullptr, nullptr), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(VOCE_PassThru(99, VOCE_LEVEL_CONF, &m, nullptr, nullptr, nullptr),
            VOCE_ERR_BAD_CONF_ID);

  // A response larger than the caller's buffer is an error; nothing copied.
  uint8_t buf[8];
  // The fill pattern would show a partial copy. After the error, len still holds the 8 that was
  // passed in, so it does not tell the caller how much room is needed.
  std::memset(buf, 0xAA, sizeof buf);
  uint32_t len = sizeof buf;
  EXPECT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &m, nullptr, buf, &len), VOCE_ERR_BAD_PARAM);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(buf[0], 0xAA);

  // A command without response returns 0 at once and calls no callback.
  clear_log();
  fifo[2] = VSP_TYPE_NO_RESP;
  const VOCE_ReqBlock a{71, req_done_cb};
  EXPECT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &m, &a, nullptr, nullptr), 0);
  EXPECT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &m, nullptr, nullptr, nullptr), 0);
  // Both calls returned without waiting for the simulator, so the frames may still be on their way
  // and have to be awaited.
  ASSERT_TRUE(waitf([&] { return frames().size() >= 2; }));
  EXPECT_EQ(seen().n_done(), 0u);

  // A device IP address command is remembered with its address.
  uint8_t ip[16] = {12, 0, 0, 6, 0x03, 0x03, 0, 0, 10, 1, 2, 3};
  DTL_Msg mi{3, 12, 0xFFFF, 0, 16, ip};
  EXPECT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &mi, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DMGR_GetDevice(0)->uIpAddrState, 2u);
  EXPECT_EQ(std::memcmp(DMGR_GetDevice(0)->aucIpAddr, ip + 8, 4), 0);
}

TEST_F(Engine, LifecycleCallsAndTheirErrors) {
  EXPECT_EQ(VOCE_Init(), VOCE_ERR_INTERNAL);
  EXPECT_EQ(VOCE_OpenDevice(0, nullptr), VOCE_ERR_DEVICE_OPEN);
  EXPECT_EQ(VOCE_RegisterEventCallback(99, VOCE_LEVEL_CONN, conn_event_cb), VOCE_ERR_BAD_CONN_ID);
  EXPECT_EQ(VOCE_RegisterEventCallback(9, VOCE_LEVEL_DEVICE, conn_event_cb), VOCE_ERR_BAD_DEVICE_ID);
  // Unlike VOCE_PassThru, registration accepts an unknown level and returns 0.
  EXPECT_EQ(VOCE_RegisterEventCallback(0, 7, conn_event_cb), 0);
  EXPECT_EQ(VOCE_CloseDevice(0, 1), VOCE_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VOCE_Close(), 0);
  // From here to the new VOCE_Init, each call must report the missing initialisation, whatever its
  // other arguments are.
  EXPECT_EQ(VOCE_Close(), VOCE_ERR_NOT_INIT);
  EXPECT_EQ(VOCE_OpenDevice(0, nullptr), VOCE_ERR_NOT_INIT);
  EXPECT_EQ(dev_cmd(0x0100), VOCE_ERR_NOT_INIT);
  EXPECT_EQ(create(1), VOCE_ERR_NOT_INIT);
  // Up again for the fixture's own close.
  ASSERT_EQ(VOCE_Init(), 0);
  ASSERT_EQ(VOCE_OpenDevice(0, dev_event_cb), 0);
  EXPECT_EQ(dev_cmd(0x0100), 0);
}

// ---- message helpers, without a DSP ----

TEST(EngineMsg, CheckResponseReadsStatusOnlyFromLongEnoughReplies) {
  struct Case {
    uint8_t len;
    uint32_t fifo;
    uint16_t status;
    VOCE_Status want;
  } cases[] = {
      {10, 10, 0, 0}, {10, 10, 7, -7}, {8, 8, 7, 0}, {12, 12, 0xFFFF, -0xFFFF},
  };
  for (const Case& c : cases) {
    auto* b = static_cast<uint8_t*>(calloc(1, c.fifo));  // exact size: ASan sees overreads
    b[0] = c.len;
    b[2] = VSP_TYPE_RESP;
    b[3] = VSP_CLASS_DEV;
    VSP_SetFcode(b, 0x0100);
    if (c.fifo >= 10) VSP_SetWord(b, 1, c.status);
    DTL_Msg m{3, uint16_t(c.fifo), 0xFFFF, 0, c.fifo, b};
    EXPECT_EQ(VENG_CheckResponse(&m, 0xFFFF, 6, 2, 0x0100), c.want) << int(c.len);
    // A wrong function code or a wrong channel gives the same error for all four rows, also for
    // those with a failure status: whose reply it is gets checked before what it says.
    EXPECT_EQ(VENG_CheckResponse(&m, 0xFFFF, 6, 2, 0x0101), VOCE_ERR_UNEXPECTED_RESP);
    EXPECT_EQ(VENG_CheckResponse(&m, 3, 6, 2, 0x0100), VOCE_ERR_UNEXPECTED_RESP);
    free(b);
  }
  // The time-out and terminator messages have no fifo, so VENG_CheckResponse has to recognise them
  // before it reads a command header through pFifo.
  DTL_Msg t{0xFFFF, 0xFFFF, 0, 0xFFFF, 0, nullptr};
  EXPECT_TRUE(VENG_IsTimeoutMsg(&t));
  EXPECT_EQ(VENG_CheckResponse(&t, 0, 2, 2, 0x8000), VOCE_ERR_RESP_TIMEOUT);
  DTL_Msg e{0xFFEE, 0xFFFF, 0, 0xFFEE, 0, nullptr};
  EXPECT_TRUE(VENG_IsTerminatorMsg(&e));
  EXPECT_EQ(VENG_CheckResponse(&e, 0, 2, 2, 0x8000), 0xEEEE);
  EXPECT_EQ(VENG_CheckResponse(nullptr, 0, 2, 2, 0x8000), -1);
}

TEST(EngineMsg, NextFifoCmdStepsByRoundedLengthsAndStopsAtTheEnd) {
  uint8_t fifo[32] = {};
  fifo[0] = 10;   // 0..11
  fifo[12] = 8;   // 12..19
  fifo[20] = 14;  // 20..35 would pass the end: not returned
  DTL_Msg m{3, 32, 0, 0, 24, fifo};
  // VENG_NextFifoCmd moves the message it is given and returns that same pointer, so each walk
  // needs its own copy. From 0, length 10 steps to 12 and length 8 to 20. There 14 rounds up to 16
  // and would end at 36, past the 24 bytes of this fifo.
  DTL_Msg w = m;
  ASSERT_EQ(VENG_NextFifoCmd(&w), &w);
  EXPECT_EQ(w.pFifo, fifo + 12);
  EXPECT_EQ(VENG_NextFifoCmd(&w), nullptr);
  DTL_Msg z = m;
  z.uFifoLength = 32;
  fifo[20] = 0;  // a zero length ends the list
  ASSERT_EQ(VENG_NextFifoCmd(&z), &z);
  EXPECT_EQ(VENG_NextFifoCmd(&z), nullptr);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(EngineMsg, TraceBlanksTheParametersOfKeyCommands) {
  uint8_t fifo[24] = {};
  fifo[0] = 8;  // 0x8001 with one word
  fifo[3] = 2;
  VSP_SetFcode(fifo, 0x8001);
  VSP_SetWord(fifo, 0, 0x1111);
  // The second command starts right after the first one's 8 bytes. Blanking has to follow the
  // command boundaries, since the same trace must show 0x1111 and hide the three key words.
  fifo[8] = 12;  // the conference SRTP key command, three key words
  fifo[11] = 2;
  VSP_SetFcode(fifo + 8, 0x8201);
  VSP_SetWord(fifo + 8, 0, 0xAAAA);
  VSP_SetWord(fifo + 8, 1, 0xBBBB);
  VSP_SetWord(fifo + 8, 2, 0xCCCC);
  DTL_Msg m{3, 24, 0, 0, 24, fifo};
  char out[256];
  VENG_TraceWords(&m, out, sizeof out);
  const std::string t = out;
  EXPECT_NE(t.find("0x1111"), std::string::npos);
  EXPECT_NE(t.find("0x8201"), std::string::npos);  // the header stays readable
  EXPECT_EQ(t.find("0xaaaa"), std::string::npos);
  EXPECT_EQ(t.find("0xbbbb"), std::string::npos);
  EXPECT_EQ(t.find("0xcccc"), std::string::npos);
  // The 24 bytes are 12 words of 7 characters each, 84 in all. Blanked words keep their width, so
  // the trace still shows how long the command was.
  EXPECT_EQ(t.size(), 12u * 7);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(Engine, ClosingWhileCopiesRunOnOtherChannelsEndsEachRequestOnce) {
  DMGR_GetDefaults()->uRespTimeout = 5;
  ASSERT_EQ(create(1), 0);
  ASSERT_EQ(create(2), 0);
  ASSERT_EQ(create(3), 0);
  // With voice marked off, the destruction skips the voice-off command and sends 0x0011 directly.
  static_cast<DMGR_VoipParams*>(chan(3)->pvParams)->stVoiceOp.uVoiceOperation = 0;
  clear_log();
  sim.ctl("fault delay 600 fcode=0x8012 n=2");
  sim.ctl("fault delay 3000 fcode=0x0011");
  const VOCE_ReqBlock l{81, req_done_cb}, d{82, req_done_cb};
  EXPECT_EQ(VOCE_Loopback(1, 2, 5, &l), VOCE_ERR_PENDING);
  EXPECT_EQ(VOCE_DestroyConnection(3, &d), VOCE_ERR_PENDING);
  // Both copies are out: the loopback's on connection 2, the destruction's
  // on the supervisor channel.
  ASSERT_TRUE(waitf(
      [&] {
        int n = 0;
        for (auto fc : sent_fcodes()) n += fc == 0x8012 || fc == 0x0011;
        return n >= 3;
      }));
  VOCE_Close();
  std::lock_guard<std::mutex> g(seen().m);
  // Two requests, two callbacks: ending a copy on another channel must not report its request a
  // second time.
  ASSERT_EQ(seen().done.size(), 2u);
  for (auto& x : seen().done) EXPECT_EQ(x.status, VOCE_ERR_CONN_CLOSING) << x.req_id;
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(Engine, FailedWriteLeavesNoTimerForTheNextRequest) {
  ASSERT_EQ(DTL_Close(0), 0);
  EXPECT_EQ(dev_cmd(0x0100), DTL_ERR_NOT_OPEN);
  ASSERT_EQ(DTL_Open(0), 0);
  // The limit is raised only after the failed request. A timer left over from that one would carry
  // the shorter default and end the next request before its reply at 2200 ms.
  DMGR_GetDefaults()->uRespTimeout = 4;
  sim.ctl("fault delay 2200 fcode=0x0100");
  EXPECT_EQ(dev_cmd(0x0100), 0);  // not ended by a time-out armed for the failed one
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// Caller threads, the receive thread (replies and events) and the timer
// thread (time-outs) all at work on several channels at once.
TEST_F(Engine, ConcurrentCallersEventsAndTimeoutsEndEveryRequestOnce) {
  // Without the IP service the VOCE_EnableConnection calls below would return VOCE_ERR_NO_IP_MODE
  // and be counted as bad.
  ip_service();
  constexpr int kThreads = 4, kRounds = 12;
  for (int t = 0; t < kThreads; ++t) ASSERT_EQ(create(10 + t, uint16_t(t)), 0);
  sim.ctl("fault noreply fcode=0x805B n=3");  // three requests time out
  std::atomic<int> async{0}, bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before the function ends.
    th.emplace_back([&, t] {
      const uint32_t conn = 10 + t;
      uint8_t fifo[16] = {10, 0, 0, 2, 0x5B, 0x80};
      DTL_Msg m{3, 12, 0, 0, 16, fifo};
      for (int i = 0; i < kRounds; ++i) {
        // Ids stay unique because a thread has only 12 rounds: round 5 of thread 2 is 205. Odd
        // rounds use the callback, even rounds block.
        const VOCE_ReqBlock b{uint32_t(t * 100 + i), req_done_cb};
        const VOCE_Status s = VOCE_PassThru(conn, VOCE_LEVEL_CONN, &m, (i & 1) ? &b : nullptr,
                                            nullptr, nullptr);
        // A callback request must be accepted as pending, since its time-out arrives in the
        // callback. A blocking one may return the time-out itself, because any of these requests
        // can meet one of the three unanswered commands.
        if (i & 1) {
          if (s == VOCE_ERR_PENDING) async++;
          else bad++;
        } else if (s != 0 && s != VOCE_ERR_RESP_TIMEOUT) {
          bad++;
        }
        if (i % 4 == 0) {
          const VOCE_Status e = VOCE_EnableConnection(conn, nullptr);
          if (e != 0 && e != VOCE_ERR_RESP_TIMEOUT) bad++;
        }
      }
    });
  }
  std::thread events([&] {
    for (int i = 0; i < 20; ++i)
      for (int t = 0; t < kThreads; ++t) {
        VENG_Chnl* ch = chan(10 + t);
        if (ch) ev(std::to_string(ch->wDspChnlId) + " 2 0x8010 1");
      }
  });
  // The callers are joined first so that async is final before the callbacks are compared with it.
  for (auto& x : th) x.join();
  events.join();
  ASSERT_TRUE(waitf([&] { return int(seen().n_done()) == async.load(); }));
  EXPECT_EQ(bad.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(VOCE_DestroyConnection(10 + t, nullptr), 0);
  VOCE_FrameStats s;
  VENG_StatsGet(&s);
  EXPECT_EQ(s.uQueued, 0u);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST_F(Engine, QueuedCallbackRequestFailingAtItsLaunchGetsItsCallback) {
  sim.ctl("fault delay 300 fcode=0x0100");
  const VOCE_ReqBlock a{91, req_done_cb}, b{92, req_done_cb};
  EXPECT_EQ(dev_cmd(0x0100, &a), VOCE_ERR_PENDING);
  EXPECT_EQ(dev_cmd(0x0302, &b), VOCE_ERR_PENDING);
  // The close must come within the 300 ms during which the first request holds back the second.
  // The second call has already returned VOCE_ERR_PENDING, so its write error can reach the caller
  // only through the callback.
  ASSERT_EQ(DTL_Close(0), 0);  // the queued one's write will fail
  ASSERT_TRUE(waitf([] { return seen().n_done() >= 2; }));
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_EQ(seen().done[0].status, 0);
  EXPECT_EQ(seen().done[1].req_id, 92u);
  EXPECT_EQ(seen().done[1].status, DTL_ERR_NOT_OPEN);
}

TEST_F(Engine, ConferencePassThruTakesOnlyTheConferenceCommand) {
  // The DSP's conference first (its index comes back in word 2).
  uint8_t mk[16] = {10, 0, 0, 6, 0x10, 0x93};
  DTL_Msg mm{3, 12, 0xFFFF, 0, 16, mk};
  uint8_t resp[32];
  uint32_t len = sizeof resp;
  ASSERT_EQ(VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &mm, nullptr, resp, &len), 0);
  const uint16_t index = VSP_GetWord(resp, 2);
  DMGR_Conf* cf = DMGR_AddConf(DMGR_GetDevice(0), index, 77);
  ASSERT_NE(cf, nullptr);
  uint8_t fifo[16] = {12, 0, 0, 6, 0x10, 0x93};
  // The channel 0x1234 is a wrong value on purpose: the frame must leave on 0xFFFF all the same.
  // Word 1 is zero here and is filled in with the conference's DSP index.
  DTL_Msg m{3, 12, 0x1234, 0, 16, fifo};
  clear_log();
  EXPECT_EQ(VOCE_PassThru(77, VOCE_LEVEL_CONF, &m, nullptr, nullptr, nullptr),
            VOCE_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(sent_fcodes().empty());
  // Only the function code changes, so it alone decides between the refusal above and the success
  // below.
  VSP_SetFcode(fifo, 0x9316);
  EXPECT_EQ(VOCE_PassThru(77, VOCE_LEVEL_CONF, &m, nullptr, nullptr, nullptr), 0);
  auto fs = frames();
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].channel, 0xFFFF);
  EXPECT_EQ(fs[0].cmds[0].fcode, 0x9316);
  EXPECT_EQ(fs[0].cmds[0].words.at(1), index);  // the conference's DSP index
  DMGR_RemoveConf(DMGR_GetDevice(0), index);
}

}  // namespace
}  // namespace vt
