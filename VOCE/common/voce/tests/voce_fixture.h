// Fixture of the library tests: a board root, dspsim behind the DSP
// socket, the library initialised with device 0 open, the application
// hooks recording what they see, and readers for dspsim's frame log.
#pragma once

#ifndef KEMA_SOURCE_DIR
// The repository root, from this file's own path.
#define KEMA_SOURCE_DIR                                                        \
  (std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/VOCE/common/voce/tests/")))
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/tests/base/dspsim_fixture.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/voce_conn.h"
#include "platform/testing/board_root.h"

namespace vt {

// Waits generously: many boards (and their dspsims) may share the machine.
template <class Pred>
bool waitf(Pred pred, int ms = 15000) {
  return wait_for(pred, ms);
}

// One frame in dspsim's log: what the board sent (rx) or dspsim sent (tx).
struct Cmd {
  long index = 0, cls = 0, type = 0, fcode = 0;
  std::vector<long> words;
};
struct Frame {
  bool rx = false;
  long channel = 0;
  std::vector<Cmd> cmds;
};

// Parses the integers of a JSON array that starts at text[p] == '['.
inline std::vector<long> json_array(const std::string& s, size_t p) {
  std::vector<long> out;
  if (p >= s.size() || s[p] != '[') return out;
  ++p;
  while (p < s.size() && s[p] != ']') {
    if (s[p] == '-' || isdigit(static_cast<unsigned char>(s[p]))) {
      char* end;
      out.push_back(strtol(s.c_str() + p, &end, 10));
      p = end - s.c_str();
    } else {
      ++p;
    }
  }
  return out;
}

inline long json_int_after(const std::string& s, const std::string& key, size_t from,
                           size_t to) {
  const size_t p = s.find("\"" + key + "\": ", from);
  if (p == std::string::npos || p >= to) return -1;
  return strtol(s.c_str() + p + key.size() + 4, nullptr, 10);
}

inline std::vector<Frame> parse_log(const std::string& js) {
  std::vector<Frame> out;
  const std::string start = "{\"dir\": ";
  size_t p = js.find(start);
  while (p != std::string::npos) {
    size_t next = js.find(start, p + 1);
    const size_t end = next == std::string::npos ? js.size() : next;
    Frame f;
    f.rx = js.compare(p + start.size(), 4, "\"rx\"") == 0;
    f.channel = json_int_after(js, "channel", p, end);
    const size_t cmds = js.find("\"cmds\": [", p);
    if (cmds != std::string::npos && cmds < end) {
      size_t q = js.find("{\"index\": ", cmds);
      while (q != std::string::npos && q < end) {
        Cmd c;
        const size_t qe = std::min(end, js.find('}', q));
        c.index = json_int_after(js, "index", q, qe);
        c.cls = json_int_after(js, "class", q, qe);
        c.type = json_int_after(js, "type", q, qe);
        c.fcode = json_int_after(js, "fcode", q, qe);
        const size_t w = js.find("\"words\": ", q);
        if (w != std::string::npos && w < qe) c.words = json_array(js, w + 9);
        f.cmds.push_back(c);
        q = js.find("{\"index\": ", qe);
      }
    }
    out.push_back(std::move(f));
    p = next;
  }
  return out;
}

// What the application hooks and the callbacks saw (any thread).
struct Seen {
  std::mutex m;
  std::vector<std::vector<uint8_t>> dtl_cb;  // first command bytes
  std::vector<int> mdio;
  struct Event {
    uint32_t type;
    std::string who;  // which callback
    VOCE_EventData data;
  };
  std::vector<Event> events;
  struct Done {
    uint32_t id;
    VOCE_Status status;
    uint32_t req_id;
    std::vector<uint8_t> data;
  };
  std::vector<Done> done;

  void clear() {
    std::lock_guard<std::mutex> g(m);
    dtl_cb.clear();
    mdio.clear();
    events.clear();
    done.clear();
  }
  size_t n_events() {
    std::lock_guard<std::mutex> g(m);
    return events.size();
  }
  size_t n_done() {
    std::lock_guard<std::mutex> g(m);
    return done.size();
  }
};
Seen& seen();

void conn_event_cb(uint32_t type, void* data);
void dev_event_cb(uint32_t type, void* data);
void global_event_cb(uint32_t type, void* data);
void req_done_cb(uint32_t id, uint8_t level, VOCE_Status st, void* data, uint32_t len,
                 uint32_t req_id);

class Lib : public testing::Test {
 protected:
  TempBoardRoot root;
  DspSim sim{root.path()};

  void SetUp() override {
    KEMA_REQUIRE_DSP_NET();
    ASSERT_TRUE(sim.ok()) << "dspsim did not start";
    seen().clear();
    ASSERT_EQ(VOCE_Init(), 0);
    DMGR_GetDefaults()->uRespTimeout = 1;  // time-outs within a few seconds
    ASSERT_EQ(VOCE_OpenDevice(0, dev_event_cb), 0);
    // dspsim takes the library's connection a moment after the open; the
    // frames a test makes it send need that connection.
    ASSERT_TRUE(waitf([this] { return sim.ctl("ping").find("\"boards\": 0") == std::string::npos; }))
        << sim.ctl("ping");
  }
  void TearDown() override { VOCE_Close(); }

  std::vector<Frame> frames(bool rx = true) {
    std::vector<Frame> out;
    for (auto& f : parse_log(sim.ctl("log")))
      if (f.rx == rx) out.push_back(std::move(f));
    return out;
  }
  // Function codes of the commands the board sent, in order.
  std::vector<long> sent_fcodes() {
    std::vector<long> out;
    for (auto& f : frames())
      for (auto& c : f.cmds) out.push_back(c.fcode);
    return out;
  }
  void clear_log() { sim.ctl("clear"); }

  // A device-level pass-through of one class-6 command.
  VOCE_Status dev_cmd(uint16_t fcode, const VOCE_ReqBlock* blk = nullptr, uint8_t type = 0,
                      uint16_t word1 = 0) {
    uint8_t fifo[16] = {10, 0, type, 6, uint8_t(fcode), uint8_t(fcode >> 8), 0, 0,
                        uint8_t(word1), uint8_t(word1 >> 8)};
    DTL_Msg m{3, 12, 0xFFFF, 0, 16, fifo};
    return VOCE_PassThru(0, VOCE_LEVEL_DEVICE, &m, blk, nullptr, nullptr);
  }
  // Sets the device's IP service so connections can be enabled.
  void ip_service() { ASSERT_EQ(dev_cmd(0x0500), 0); }

  VOCE_Status create(uint32_t conn, uint16_t ts = 1, const VOCE_ReqBlock* blk = nullptr) {
    return VOCE_CreateConnection(0, conn, VOCE_CONN_VOIP, ts, 1, blk, conn_event_cb);
  }
  VENG_Chnl* chan(uint32_t conn) { return DMGR_GetConnection(conn); }
  std::string ev(const std::string& args) { return sim.ctl("event " + args); }
};

}  // namespace vt
