// The Ethernet, 802.1Q, IPv4 and UDP header bytes the library hands the
// DSP (0x0100, 0x9010, 0x9000), put into a capture file and dissected by
// tshark: what the DSP will send is what a real decoder reads.
#include <cstdio>
#include <fstream>

#include "VOCE/common/voce/tests/netparam_fixture.h"

namespace vt {
namespace {

using NetParamPcap = Params;

// Rebuilds whole Ethernet frames from the header bytes in the logged commands, writes them to a
// capture file and compares the fields tshark reads with the values given to the library. frame()
// joins an Ethernet header with the IPv4/UDP header and fills in lengths and checksum,
// write_pcap() stores the frames, and run() returns tshark's output line by line. The device-level
// and connection-level Ethernet headers each get a frame and must decode identically.
uint16_t ip_checksum(const uint8_t* h, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += (h[i] << 8) | h[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// One frame: the Ethernet header of the command, then the IPv4/UDP
// header of 0x9000 with the per-packet fields (lengths, IP checksum) the
// DSP fills in, then an RTP-sized payload.
std::vector<uint8_t> frame(const Sent& eth, const Sent& ipudp) {
  std::vector<uint8_t> f = eth.bytes(10, eth.length);
  // Bytes 10 to 37 are 28 bytes: 20 of IPv4 header, then 8 of UDP.
  std::vector<uint8_t> h = ipudp.bytes(10, 38);
  const size_t payload = 12;
  // 28 + 12 = 40 for the IP total length; the UDP length at offset 24 counts only its own header
  // and payload, 8 + 12 = 20.
  const uint16_t total = static_cast<uint16_t>(h.size() + payload);
  h[2] = static_cast<uint8_t>(total >> 8);
  h[3] = static_cast<uint8_t>(total);
  const uint16_t ulen = static_cast<uint16_t>(8 + payload);
  h[24] = static_cast<uint8_t>(ulen >> 8);
  h[25] = static_cast<uint8_t>(ulen);
  // Must come after the total length is written, because the sum covers it. Bytes 10 and 11 are
  // summed too, so they have to be zero at this point.
  const uint16_t sum = ip_checksum(h.data(), 20);
  h[10] = static_cast<uint8_t>(sum >> 8);
  h[11] = static_cast<uint8_t>(sum);
  f.insert(f.end(), h.begin(), h.end());
  f.insert(f.end(), payload, 0x80);
  return f;
}

void write_pcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  std::ofstream out(path, std::ios::binary);
  // Written in host byte order, which readers recognise from the magic number. The rest is version
  // 2.4, a 65535-byte capture limit and link type 1.
  const uint32_t g[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};  // Ethernet
  out.write(reinterpret_cast<const char*>(g), sizeof g);
  uint32_t t = 1;
  for (const auto& f : frames) {
    // Captured and original length are equal because no frame is cut short.
    const uint32_t rec[4] = {t++, 0, static_cast<uint32_t>(f.size()), static_cast<uint32_t>(f.size())};
    out.write(reinterpret_cast<const char*>(rec), sizeof rec);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
}

std::vector<std::string> run(const std::string& cmd) {
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed start gives no lines, which the caller's row count check then reports.
  if (!p) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  pclose(p);
  return lines;
}

TEST_F(NetParamPcap, HeadersDissectAsTaggedIpv4UdpWithTheGatewaysDscp) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  // Set before bring_up() because the tag, priority and DSCP go into the headers built from there
  // on. The fixture's SetUp resets all three for the next test.
  g_wVlanTag = 100;
  g_oVlanPriority = 5;
  g_ucRtpDSCPParam = 46;
  bring_up("10.1.2.3");
  ASSERT_EQ(create(30), 0);
  ASSERT_EQ(VOCE_SetEthMac(30, VOCE_LEVEL_CONN, kDevMac, kHostMac, nullptr), 0);
  // Destination comes first, then source, so 16384 ends up as the last field of the expected row.
  VOCE_ConnIpParams p{ip("10.9.8.7"), htons(16384), ip("10.1.2.3"), htons(20000)};
  ASSERT_EQ(VOCE_SetConnIpParams(30, &p, nullptr), 0);
  const Sent* dev_eth = nullptr;
  const Sent* conn_eth = nullptr;
  const Sent* hdr = nullptr;
  // The three pointers refer into this vector, so it has to outlive them. Where a code occurs more
  // than once, the last command wins.
  const auto s = sent();
  for (const Sent& c : s) {
    if (c.fcode == 0x0100) dev_eth = &c;
    if (c.fcode == 0x9010) conn_eth = &c;
    if (c.fcode == 0x9000) hdr = &c;
  }
  ASSERT_TRUE(dev_eth && conn_eth && hdr);

  const std::string path = root.path() + "/headers.pcap";
  write_pcap(path, {frame(*conn_eth, *hdr), frame(*dev_eth, *hdr)});
  const auto rows = run("tshark -r " + path +
                        " -T fields -E separator=, -e eth.dst -e eth.src -e vlan.priority"
                        " -e vlan.id -e ip.version -e ip.hdr_len -e ip.flags.df -e ip.ttl"
                        " -e ip.proto -e ip.dsfield.dscp -e ip.src -e ip.dst -e udp.srcport"
                        " -e udp.dstport 2>/dev/null");
  ASSERT_EQ(rows.size(), 2u);
  const std::string want =
      "02:00:00:00:00:02,02:00:00:00:00:01,5,100,4,20,1,128,17,46,10.1.2.3,10.9.8.7,20000,16384";
  EXPECT_EQ(rows[0], want);
  EXPECT_EQ(rows[1], want);
}

}  // namespace
}  // namespace vt
