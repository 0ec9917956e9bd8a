// Record, play and convert against dspsim: the API's checks and counters,
// a recording ended by its duration, by a full buffer and by a stop, frames
// reassembled from pieces, host data cut into pieces for playing, the
// DSP's frames of a conversion, and frame events that lie about lengths.
#include <chrono>
#include <thread>

#include "VOCE/common/voce/tests/voce_fixture.h"
#include "VOCE/common/voce/voce_rec.h"

namespace vt {
namespace {

// Frame k of dspsim's recording: header (u16 at 6 = payload length), payload.
std::vector<uint8_t> sim_frame(int k, int payload) {
  std::vector<uint8_t> f(8 + payload, 0);
  f[0] = uint8_t(k);
  f[6] = uint8_t(payload);
  f[7] = uint8_t(payload >> 8);
  for (int i = 0; i < payload; ++i) f[8 + i] = uint8_t(k * 31 + i);
  return f;
}

std::vector<uint8_t> host_frame(int payload, uint8_t seed) {
  std::vector<uint8_t> f(8 + payload, 0);
  f[6] = uint8_t(payload);
  f[7] = uint8_t(payload >> 8);
  for (int i = 0; i < payload; ++i) f[8 + i] = uint8_t(seed + i);
  return f;
}

struct Frames {
  std::mutex m;
  std::vector<std::vector<uint8_t>> got;
};
Frames& frames_seen() {
  static Frames f;
  return f;
}
void frame_cb(uint32_t, uint8_t, VOCE_Status, void* data, uint32_t len, uint32_t) {
  std::lock_guard<std::mutex> g(frames_seen().m);
  auto* p = static_cast<uint8_t*>(data);
  frames_seen().got.emplace_back(p, p + len);
}

class Rec : public Lib {
 protected:
  void SetUp() override {
    Lib::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(create(1), 0);
    dsp = chan(1)->wDspChnlId;
    std::lock_guard<std::mutex> g(frames_seen().m);
    frames_seen().got.clear();
  }
  uint16_t dsp = 0;

  // Commands the board sent on the connection's channel, with their type.
  std::vector<Cmd> chan_cmds() {
    std::vector<Cmd> out;
    for (auto& f : frames())
      if (f.channel == dsp)
        for (auto& c : f.cmds) out.push_back(c);
    return out;
  }
  size_t count(long fcode, long type) {
    size_t n = 0;
    for (auto& c : chan_cmds()) n += c.fcode == fcode && c.type == type;
    return n;
  }
  uint32_t starts() { return chan(1)->uRecStarts; }
};

TEST_F(Rec, StopWithoutStartIsRefused) {
  EXPECT_EQ(VOCE_StopRecording(1), VOCE_ERR_NO_RECORDING);
  EXPECT_EQ(VOCE_StopPlaying(1), VOCE_ERR_NO_PLAYING);
  EXPECT_EQ(VOCE_StopRecording(99), VOCE_ERR_BAD_CONN_ID);
}

TEST_F(Rec, BadArgumentsCountNoStartAndSendNothing) {
  const DMGR_DevTypeDefaults* td = DMGR_GetDevTypeDefaults(chan(1)->pstDev->ucDevType);
  uint8_t unsupported = 0xFF;
  for (uint8_t i = 0; i < DMGR_CODECS && unsupported == 0xFF; ++i)
    if (!td->astCodec[i].uSupported) unsupported = i;
  ASSERT_NE(unsupported, 0xFF);
  uint8_t buf[64];
  struct Case {
    const char* what;
    uint32_t conn;
    uint8_t host, codec, src;
    void* buf;
    VOCE_Status want;
  };
  const Case cases[] = {
      {"no buffer, no handler", 1, 0, 0, 1, nullptr, VOCE_ERR_BAD_PARAM},
      {"media host 2", 1, 2, 0, 1, buf, VOCE_ERR_BAD_PARAM},
      {"source type 0", 1, 0, 0, 0, buf, VOCE_ERR_BAD_PARAM},
      {"source type 4", 1, 0, 0, 4, buf, VOCE_ERR_BAD_PARAM},
      {"unknown connection", 9, 0, 0, 1, buf, VOCE_ERR_BAD_CONN_ID},
      {"codec 32", 1, 0, 32, 1, buf, VOCE_ERR_BAD_PARAM},
      {"unsupported codec", 1, 0, unsupported, 1, buf, VOCE_ERR_BAD_PARAM},
  };
  clear_log();
  for (const Case& c : cases) {
    EXPECT_EQ(VOCE_StartRecording(c.conn, c.host, c.codec, c.src, 1, c.buf, sizeof buf, nullptr,
                                  nullptr),
              c.want)
        << c.what;
    EXPECT_EQ(VOCE_StartPlaying(c.conn, c.host, c.codec, c.src, 1, c.buf, sizeof buf, nullptr),
              c.want)
        << c.what;
  }
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(chan(1)->uPlayStarts, 0u);
  EXPECT_TRUE(chan_cmds().empty());
}

TEST_F(Rec, RecordingEndsWithItsDurationAndFillsTheBuffer) {
  uint8_t buf[1000];
  std::memset(buf, 0xAA, sizeof buf);
  clear_log();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(VOCE_StartRecording(1, 0, 0, 2, 1, buf, sizeof buf, nullptr, nullptr), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // Setup, start (mode 1, source type 2 in word 2), three acks, stop.
  auto cmds = chan_cmds();
  std::vector<long> fc;
  for (auto& c : cmds)
    if (c.type == 0) fc.push_back(c.fcode);
  EXPECT_EQ(fc, (std::vector<long>{0x9404, 0x9400, 0x9400}));
  for (auto& c : cmds)
    if (c.fcode == 0x9400) {
      ASSERT_GE(c.words.size(), 3u);
    }
  long first_mode = -1, last_mode = -1, word2 = -1;
  for (auto& c : cmds)
    if (c.fcode == 0x9400) {
      if (first_mode < 0) {
        first_mode = c.words[1] & 0xFF;
        word2 = c.words[2];
      }
      last_mode = c.words[1] & 0xFF;
    }
  EXPECT_EQ(first_mode, 1);
  EXPECT_EQ(word2 & 0xFF, 2);
  EXPECT_EQ(last_mode, 0);
  EXPECT_EQ(count(0x9403, 5), 3u);
  // Three frames of 28 bytes, in order, header word 6 = slot - 8.
  for (int k = 0; k < 3; ++k) {
    auto f = sim_frame(k, 20);
    EXPECT_EQ(std::vector<uint8_t>(buf + 28 * k, buf + 28 * k + 28), f) << k;
  }
  EXPECT_EQ(buf[84], 0xAA);
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(__atomic_load_n(&chan(1)->uRecPlayActive, __ATOMIC_ACQUIRE), 0u);
  EXPECT_EQ(VOCE_StopRecording(1), VOCE_ERR_NO_RECORDING);
}

TEST_F(Rec, FullBufferStopsBeforeTheDuration) {
  uint8_t buf[60];
  std::memset(buf, 0xAA, sizeof buf);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(VOCE_StartRecording(1, 0, 0, 1, 20, buf, sizeof buf, nullptr, nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 28), sim_frame(0, 20));
  EXPECT_EQ(std::vector<uint8_t>(buf + 28, buf + 56), sim_frame(1, 20));
  EXPECT_EQ(buf[56], 0xAA);  // the third frame did not fit
}

TEST_F(Rec, FrameHandlerGetsFramesJoinedFromPiecesAndStopEndsTheRecording) {
  ASSERT_NE(sim.ctl("recframes 2 500").find("true"), std::string::npos);
  const VOCE_ReqBlock blk{7, req_done_cb};
  ASSERT_EQ(VOCE_StartRecording(1, 0, 0, 1, 30, nullptr, 0, frame_cb, &blk), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([&] {
    std::lock_guard<std::mutex> g(frames_seen().m);
    return frames_seen().got.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> g(frames_seen().m);
    EXPECT_EQ(frames_seen().got[0], sim_frame(0, 500));
    EXPECT_EQ(frames_seen().got[1], sim_frame(1, 500));
  }
  // 508 bytes: 240 + 244 in SYNCDATs, 24 in the SYNCEOF; each acknowledged
  // (the last acknowledgement may reach dspsim after the handler ran).
  EXPECT_TRUE(waitf([&] { return count(0x9402, 5) == 4 && count(0x9403, 5) == 2; }));
  EXPECT_EQ(count(0x9402, 5), 4u);
  EXPECT_EQ(count(0x9403, 5), 2u);
  ASSERT_EQ(VOCE_StopRecording(1), 0);
  EXPECT_EQ(seen().n_done(), 0u);
  // The handler notices the stop at its next call: one more frame event.
  ev(std::to_string(dsp) + " 2 0x9403 0 0 0 0 0 8");
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }, 5000));
  EXPECT_EQ(seen().done[0].status, 0);
  EXPECT_EQ(seen().done[0].req_id, 7u);
  EXPECT_EQ(chan(1)->uRecStarts, 0u);
  EXPECT_EQ(chan(1)->uRecStops, 0u);
}

TEST_F(Rec, LyingFrameEventsAreDroppedAndGoodFramesStillArrive) {
  ASSERT_NE(sim.ctl("recframes 0 0").find("true"), std::string::npos);
  uint8_t buf[200];
  std::memset(buf, 0xAA, sizeof buf);
  const VOCE_ReqBlock blk{1, req_done_cb};
  ASSERT_EQ(VOCE_StartRecording(1, 0, 0, 1, 2, buf, sizeof buf, nullptr, &blk), VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([&] { return __atomic_load_n(&chan(1)->uRecPlayActive, __ATOMIC_ACQUIRE) == 1; }));
  const std::string ch = std::to_string(dsp);
  // (The event command supplies word 0.) First piece too short for a frame header.
  ev(ch + " 2 0x9403 0 0 0");
  // A frame announcing 4 payload bytes that carries 40.
  std::string lie = ch + " 2 0x9403 0 0 0 0 0 4";
  for (int i = 0; i < 20; ++i) lie += " 0x5555";
  ev(lie);
  // A good frame: header {9,0,0,4}, payload 01 02 03 04.
  ev(ch + " 2 0x9403 0 0 9 0 0 4 0x0201 0x0403");
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }, 8000));
  EXPECT_EQ(seen().done[0].status, 0);
  const uint8_t want[12] = {9, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12), std::vector<uint8_t>(want, want + 12));
  EXPECT_EQ(buf[12], 0xAA);
}

TEST_F(Rec, PlayingSendsEachFrameInPiecesAndStops) {
  auto a = host_frame(20, 1), b = host_frame(500, 7);
  std::vector<uint8_t> data = a;
  data.insert(data.end(), b.begin(), b.end());
  data.push_back(0x33);  // a partial header at the end is not a frame
  clear_log();
  ASSERT_EQ(VOCE_StartPlaying(1, 0, 0, 3, 20, data.data(), uint32_t(data.size()), nullptr), 0);
  std::vector<long> fc;
  std::vector<uint8_t> sent;
  std::vector<std::vector<uint8_t>> got;
  bool first = true;
  for (auto& c : chan_cmds()) {
    if (c.type != 0) continue;
    fc.push_back(c.fcode);
    if (c.fcode != 0x9402 && c.fcode != 0x9403) continue;
    for (size_t w = first ? 3 : 1; w < c.words.size(); ++w) {
      sent.push_back(uint8_t(c.words[w]));
      sent.push_back(uint8_t(c.words[w] >> 8));
    }
    first = false;
    if (c.fcode == 0x9403) {
      got.push_back(sent);
      sent.clear();
      first = true;
    }
  }
  EXPECT_EQ(fc, (std::vector<long>{0x9400, 0x9403, 0x9402, 0x9402, 0x9403, 0x9400}));
  ASSERT_EQ(got.size(), 2u);
  got[0].resize(a.size());
  got[1].resize(b.size());
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  EXPECT_EQ(chan(1)->uPlayStarts, 0u);
}

TEST_F(Rec, StopPlayingEndsAfterThePieceInFlight) {
  std::vector<uint8_t> data;
  for (int k = 0; k < 5; ++k) {
    auto f = host_frame(100, uint8_t(k));
    data.insert(data.end(), f.begin(), f.end());
  }
  clear_log();
  sim.ctl("pause");  // the start's reply waits
  const VOCE_ReqBlock blk{3, req_done_cb};
  ASSERT_EQ(VOCE_StartPlaying(1, 0, 0, 1, 20, data.data(), uint32_t(data.size()), &blk),
            VOCE_ERR_PENDING);
  EXPECT_EQ(VOCE_StopPlaying(1), 0);
  EXPECT_EQ(VOCE_StopPlaying(1), VOCE_ERR_NO_PLAYING);  // one stop per start
  sim.ctl("resume");
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, 0);
  std::vector<long> fc;
  for (auto& c : chan_cmds())
    if (c.type == 0) fc.push_back(c.fcode);
  EXPECT_EQ(fc, (std::vector<long>{0x9400, 0x9403, 0x9400}));
  EXPECT_EQ(chan(1)->uPlayStarts, 0u);
  EXPECT_EQ(chan(1)->uPlayStops, 0u);
}

TEST_F(Rec, ConversionHandsTheDspFramesToTheCallback) {
  ASSERT_NE(sim.ctl("speechecho on").find("true"), std::string::npos);
  auto a = host_frame(40, 3), b = host_frame(300, 9);
  std::vector<uint8_t> data = a;
  data.insert(data.end(), b.begin(), b.end());
  const VOCE_ReqBlock blk{5, req_done_cb};
  ASSERT_EQ(VOCE_ConvertHostSpeechData(1, data.data(), uint32_t(data.size()), 4, 0, 0, 8, &blk),
            VOCE_ERR_PENDING);
  ASSERT_TRUE(waitf([] { return seen().n_done() == 1; }));
  EXPECT_EQ(seen().done[0].status, 0);
  EXPECT_EQ(seen().done[0].data, data);
  EXPECT_EQ(__atomic_load_n(&chan(1)->uRecPlayActive, __ATOMIC_ACQUIRE), 0u);
}

}  // namespace
}  // namespace vt
