// Fixture of the parameter, tone, caller-ID and conference tests: the
// library fixture plus the commands the board sent with their lengths and
// bytes, and the device bring-up the gateway does.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "VOCE/common/voce/tests/voce_fixture.h"
#include "VOCE/common/voce/voce_conf.h"
#include "VOCE/common/voce/voce_netparams.h"
#include "VOCE/common/voce/voce_tone.h"
#include "gateway/hooks.h"

namespace vt {

// One command the board sent, rebuilt from dspsim's log.
struct Sent {
  long channel = 0, cls = 0, type = 0, fcode = 0, length = 0;
  std::vector<long> words;  // word 0 (bytes 6-7) first
  // Command byte n (n >= 6), 0 past the words.
  uint8_t byte(size_t n) const {
    const size_t k = (n - 6) / 2;
    if (n < 6 || k >= words.size()) return 0;
    return static_cast<uint8_t>((n - 6) % 2 ? words[k] >> 8 : words[k]);
  }
  std::vector<uint8_t> bytes(size_t from, size_t to) const {
    std::vector<uint8_t> out;
    for (size_t n = from; n < to; ++n) out.push_back(byte(n));
    return out;
  }
  long w(size_t n) const { return n < words.size() ? words[n] : -1; }
};

class Params : public Lib {
 protected:
  static constexpr uint8_t kDevMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  static constexpr uint8_t kHostMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

  void SetUp() override {
    Lib::SetUp();
    g_wVlanTag = 0xFFFF;
    g_oVlanPriority = 0;
    g_ucRtpDSCPParam = 0;
  }

  // Every command the board sent, in order.
  std::vector<Sent> sent() {
    const std::string js = sim.ctl("log");
    std::vector<long> lengths;
    for (size_t q = js.find("{\"index\": "); q != std::string::npos;
         q = js.find("{\"index\": ", q + 1))
      lengths.push_back(json_int_after(js, "length", q, js.find('}', q)));
    std::vector<Sent> out;
    size_t i = 0;
    for (auto& f : parse_log(js)) {
      for (auto& c : f.cmds) {
        const long len = i < lengths.size() ? lengths[i] : 0;
        ++i;
        if (!f.rx) continue;
        out.push_back(Sent{f.channel, c.cls, c.type, c.fcode, len, c.words});
      }
    }
    return out;
  }
  std::vector<long> fcodes() {
    std::vector<long> v;
    for (auto& s : sent()) v.push_back(s.fcode);
    return v;
  }

  static uint32_t ip(const char* dotted) { return inet_addr(dotted); }

  // The gateway's bring-up: device Ethernet header, one address with IP
  // service flag 1 and option 2.
  void bring_up(const char* addr = "10.0.0.5") {
    ASSERT_EQ(VOCE_SetEthMac(0, VOCE_LEVEL_DEVICE, kDevMac, kHostMac, nullptr), 0);
    VOCE_DevIpInfo info{};
    info.uMode = 0;
    info.auSrcIpAddr[0] = ip(addr);
    info.ucIpServiceFlag = 1;
    info.ucIpServiceOption = 2;
    ASSERT_EQ(VOCE_SetDeviceIPAddr(0, &info, nullptr), 0);
  }

  // A VoIP connection with its IP/UDP header set and voice enabled.
  void live_conn(uint32_t conn, uint16_t ts = 1) {
    ASSERT_EQ(create(conn, ts), 0);
    ASSERT_EQ(VOCE_SetConnDestIpUdp(conn, ip("10.0.0.9"), htons(4000), nullptr),
              VOCE_ERR_NO_SRC_UDP);
    ASSERT_EQ(VOCE_SetSrcUdp(conn, htons(5000), 0, nullptr), 0);
    ASSERT_EQ(VOCE_EnableConnection(conn, nullptr), 0);
  }

  DMGR_VoipParams* vp(uint32_t conn) {
    return static_cast<DMGR_VoipParams*>(chan(conn)->pvParams);
  }

  std::string state() { return sim.ctl("state"); }
};

}  // namespace vt
