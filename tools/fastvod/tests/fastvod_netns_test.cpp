// fastvod for real, in the board's namespace:
//
//   lan namespace                         board namespace
//   peer 10.20.0.1:4000  lan0 <--veth--> eth0 10.20.0.2 (relay own:8002)
//   DSP  10.40.0.1:5004  dspp <--veth--> eth1 10.40.0.2 (relay 16.0.0.1:50000)
//                                        fastvod: NFQUEUE in, AF_PACKET out
//
// RTP from an ordinary UDP socket of the peer is relayed to the DSP and
// the DSP's answer back to the peer; the frames on the wire are checked
// by an independent checksum on a packet socket at the receiving end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/device.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"
#include "platform/testing/seed.h"
#include "platform/vivizaz.h"
#include "tools/fastvod/tests/fastvod_start.h"

namespace
{

constexpr uint32_t kRelay = IF_RELAY_LOCAL_ADDR;

// Returns the address in host order, as the ioctl records take it: a first part of 10 lands in the
// top byte as 0x0a. send_to converts back to network order.
uint32_t ip4(const char* s)
{
    in_addr a{};
    inet_pton(AF_INET, s, &a);
    return ntohl(a.s_addr);
}

// Reads the address inside `ns`, because an interface is visible only in its own namespace. If the
// text does not parse as six bytes, the result keeps length 0.
if_ioc_hwaddr mac_of(const std::string& ns, const char* ifname)
{
    std::string t = NetnsTopology::sh_out(ns, std::string("cat /sys/class/net/") + ifname + "/address");
    if_ioc_hwaddr h{};
    unsigned b[6] = {};
    if (sscanf(t.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
        h.len = 6;
        for (int i = 0; i < 6; i++)
            h.addr[i] = (uint8_t)b[i];
    }
    return h;
}

// The socket belongs to the namespace the caller is in when it is created and stays there. The
// tests therefore call this inside run_in and use the socket from outside afterwards. Returns -1
// if the socket or the bind fails.
int udp_bound(const char* addr, uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr, &sa.sin_addr);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
        close(s);
        return -1;
    }
    return s;
}

// Takes address and port in host order. A failed send is not reported here; it shows as a timeout
// in the recv_within that follows.
void send_to(int s, uint32_t addr, uint16_t port, const std::vector<uint8_t>& b)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

// One datagram within `ms`; its source in *from.
bool recv_within(int s, std::vector<uint8_t>* b, sockaddr_in* from, int ms = 2000)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    // The buffer is opened to 2048 bytes for the read and then cut to the datagram's size, so
    // callers can compare whole vectors. An empty datagram still counts as received.
    b->resize(2048);
    socklen_t l = sizeof(*from);
    ssize_t n = recvfrom(s, b->data(), b->size(), 0, reinterpret_cast<sockaddr*>(from), &l);
    if (n < 0)
        return false;
    b->resize((size_t)n);
    return true;
}

// Adds the carries back in until 16 bits remain. One pass is not always enough: 0x2fffe becomes
// 0x10000, and only the second pass gives 1.
uint16_t fold(uint32_t acc)
{
    while (acc >> 16)
        acc = (acc & 0xffff) + (acc >> 16);
    return (uint16_t)acc;
}

// Sums big-endian 16-bit words without folding, so a result can be passed on as `acc` for the next
// piece. An odd last byte counts as the high half of a word: 12 34 56 gives 0x1234 + 0x5600 =
// 0x6834. Only the last piece of a chain may therefore be odd. A 2048-byte frame stays far below
// the 32-bit limit.
uint32_t sum16(const uint8_t* p, size_t n, uint32_t acc = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        acc += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        acc += (uint32_t)p[n - 1] << 8;
    return acc;
}

// The first IPv4/UDP frame to `port` seen on a packet socket; checks both checksums.
void expect_wire_checksums(int ps, uint16_t port)
{
    std::vector<uint8_t> f(2048);
    for (int tries = 0; tries < 50; tries++) {
        pollfd p{ps, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 2000), 0) << "no frame to port " << port;
        ssize_t n = recv(ps, f.data(), f.size(), 0);
        // 42 bytes are the Ethernet, minimal IPv4 and UDP headers, 14 + 20 + 8. Bytes 12 and 13
        // hold the EtherType, and byte 23 is the protocol at offset 9 of the IP header, 17 for
        // UDP. Other frames use up one of the 50 tries.
        if (n < 42 || f[12] != 0x08 || f[13] != 0 || f[23] != 17)
            continue;
        const uint8_t* ip = f.data() + 14;
        size_t ihl = (ip[0] & 15) * 4u;
        if ((ip[ihl + 2] << 8 | ip[ihl + 3]) != port)
            continue;
        // Summed together with its stored checksum, an intact header folds to 0xffff, so the field
        // need not be taken out and recomputed.
        EXPECT_EQ(fold(sum16(ip, ihl)), 0xffff) << "IP checksum";
        size_t ulen = (size_t)(ip[ihl + 4] << 8 | ip[ihl + 5]);
        // The UDP checksum also covers a pseudo header: both addresses (8 bytes from offset 12),
        // the protocol and the UDP length. These seed the sum over the datagram; for the 172-byte
        // RTP packet the length is 180.
        uint32_t acc = sum16(ip + 12, 8) + 17 + (uint32_t)ulen;
        // In UDP over IPv4 a zero field means that no checksum was computed, so it must be nonzero
        // for the comparison below to mean anything.
        EXPECT_NE(ip[ihl + 6] | ip[ihl + 7], 0) << "UDP checksum present";
        EXPECT_EQ(fold(sum16(ip + ihl, ulen, acc)), 0xffff) << "UDP checksum";
        return;
    }
    ADD_FAILURE() << "no UDP frame to port " << port;
}

// Gives raw frames with their Ethernet header, which expect_wire_checksums reads and the
// mangled-frame test writes. The interface name is looked up in the current namespace, so this too
// has to run inside run_in.
int packet_socket(const char* ifname)
{
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
    sockaddr_ll sa{};
    sa.sll_family = AF_PACKET;
    sa.sll_protocol = htons(ETH_P_IP);
    sa.sll_ifindex = (int)if_nametoindex(ifname);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
        close(s);
        return -1;
    }
    return s;
}

class FastvodNetns : public ::testing::Test
{
protected:
    TempBoardRoot root;
    // Shared by the start, the explicit stop, StopFirst and TearDown. fastvod_stop sets it back to
    // -1 and does nothing for such a value, so the repeated stops on the way out are harmless.
    pid_t pid = -1;

    bool start_fastvod(const NetnsTopology& t)
    {
        return fastvod_start(FASTVOD_BIN, t.board(), root.path(), &pid);
    }

    int stop_fastvod() { return fastvod_stop(&pid); }

    void TearDown() override { fastvod_stop(&pid); }
    // Declared after the topology: the module (or fastvod) stops before its
    // namespace goes, however the test ends (the kernel's module holds the
    // namespace's devices until it is unloaded).
    struct StopFirst {
        FastvodNetns* f;
        // Works through the fixture pointer because the pid is set only after this object is made.
        // It also runs when a failed ASSERT leaves the test early.
        ~StopFirst() { fastvod_stop(&f->pid); }
    };

    // Relays own:8002 (eth0) to the DSP at 10.40.0.1:5004 from relay:50000,
    // and relay:50000 (eth1) back to the peer 10.20.0.1:4000 from own:8002.
    // The lan routes the DSP's addresses to the board and drops no
    // asymmetric packet; fastvod comes up and *fd has the relay of
    // relay_setup, open on the control device.
    void start_relay(NetnsTopology& t, int* fd)
    {
        const std::string& lan = t.lan();
        NetnsTopology::sh(lan, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dspp.rp_filter=0 "
                               "net.ipv4.conf.lan0.rp_filter=0");
        // The DSP side sends its answers to the relay address, which lies outside the subnets of
        // both links; this route carries them to the board's eth1.
        ASSERT_EQ(NetnsTopology::sh(lan, "ip route add 16.0.0.0/8 via 10.40.0.2 dev dspp"), 0);
        vivizaz_start();
        ASSERT_TRUE(start_fastvod(t)) << "fastvod did not come up";
        *fd = dev_open(FASTVO_DEV_PATH, O_RDWR);
        ASSERT_GE(*fd, 0) << strerror(errno);
        // An ASSERT inside relay_setup returns only from relay_setup. This wrapper passes the
        // failure on, as the tests do again around start_relay.
        ASSERT_NO_FATAL_FAILURE(relay_setup(*fd, t));
    }

    // Sets ranges, then heads, then nodes, each node naming an existing head by its fd. The two
    // directions mirror each other: what arrives for head 7 leaves with head 8's address and port
    // as its source, and the reverse. Each side can therefore answer the source it sees and reach
    // the other head.
    void relay_setup(int fd, const NetnsTopology& t)
    {
        const uint32_t own = ip4(NetnsTopology::kBoardEth0), peer = ip4(NetnsTopology::kLanEth0);
        const uint32_t dsp = ip4(NetnsTopology::kLanEth1);
        const std::string& lan = t.lan();
        std::vector<uint8_t> ranges(4 + 24);
        uint32_t n = 2;
        if_ioc_range r[2] = {{0, kRelay, 50000, 50031}, {0, own, 8002, 8033}};
        memcpy(ranges.data(), &n, 4);
        memcpy(ranges.data() + 4, r, sizeof(r));
        ASSERT_EQ(dev_ioctl(fd, IF_IOC_SET_RANGES, ranges.data()), 0);

        if_ioc_head h{};
        h.fd = 7;
        h.addr = own;
        h.port = 8002;
        h.hw = mac_of(t.board(), "eth0");
        ASSERT_EQ(dev_ioctl(fd, IF_IOC_ADD_HEAD, &h), 0);
        // The record of the first head is reused, so fields not set again keep their values.
        h.fd = 8;
        h.addr = kRelay;
        h.port = 50000;
        h.hw = mac_of(t.board(), "eth1");
        ASSERT_EQ(dev_ioctl(fd, IF_IOC_ADD_HEAD, &h), 0);
        if_ioc_node to_dsp{};
        to_dsp.fd = 7;
        to_dsp.src_addr = kRelay;
        to_dsp.src_port = 50000;
        // The node carries both link addresses of the outgoing frame: the board's own interface as
        // source and the far end of that veth pair as destination. They must come from the same
        // link, here eth1 and dspp.
        to_dsp.src_hw = mac_of(t.board(), "eth1");
        to_dsp.dst_addr = dsp;
        to_dsp.dst_port = 5004;
        to_dsp.dst_hw = mac_of(lan, "dspp");
        to_dsp.dev = IF_DEV_DSP;
        ASSERT_EQ(dev_ioctl(fd, IF_IOC_ADD_NODE, &to_dsp), 0);
        if_ioc_node to_peer{};
        to_peer.fd = 8;
        to_peer.src_addr = own;
        to_peer.src_port = 8002;
        to_peer.src_hw = mac_of(t.board(), "eth0");
        to_peer.dst_addr = peer;
        to_peer.dst_port = 4000;
        to_peer.dst_hw = mac_of(lan, "lan0");
        to_peer.ttl = 64;
        to_peer.dev = IF_DEV_NET;
        ASSERT_EQ(dev_ioctl(fd, IF_IOC_ADD_NODE, &to_peer), 0);
    }
};

TEST_F(FastvodNetns, RtpIsRelayedToTheDspAndBackAndOtherTrafficPasses)
{
    KEMA_REQUIRE_ROOT();
    NetnsTopology t;
    StopFirst stop_first{this};
    ASSERT_TRUE(t.ok());
    const std::string& lan = t.lan();
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(start_relay(t, &fd));
    const uint32_t own = ip4(NetnsTopology::kBoardEth0), peer = ip4(NetnsTopology::kLanEth0);

    int peer_s = -1, dsp_s = -1, dsp_ps = -1, peer_ps = -1, board_s = -1;
    // All lan sockets, the packet sockets included, are open before anything is sent, so the
    // relayed frames are already queued when the checksum check reads them.
    NetnsTopology::run_in(lan, [&] {
        peer_s = udp_bound(NetnsTopology::kLanEth0, 4000);
        dsp_s = udp_bound(NetnsTopology::kLanEth1, 5004);
        dsp_ps = packet_socket("dspp");
        peer_ps = packet_socket("lan0");
    });
    // Port 9999 lies outside both relay ranges (8002 to 8033 and 50000 to 50031), so the board's
    // own stack has to deliver what arrives there.
    NetnsTopology::run_in(t.board(), [&] { board_s = udp_bound("0.0.0.0", 9999); });
    ASSERT_GE(peer_s, 0);
    ASSERT_GE(dsp_s, 0);
    ASSERT_GE(dsp_ps, 0);
    ASSERT_GE(peer_ps, 0);
    ASSERT_GE(board_s, 0);

    std::vector<uint8_t> rtp(172, 0x42), got;
    // 0x80 is RTP version 2 without padding, extension or contributing sources; 172 bytes are the
    // 12-byte header and 160 bytes of payload.
    rtp[0] = 0x80;
    sockaddr_in from{};
    send_to(peer_s, own, 8002, rtp);
    ASSERT_TRUE(recv_within(dsp_s, &got, &from)) << "nothing reached the DSP";
    EXPECT_EQ(got, rtp);
    // The DSP must see the node's source address and port, not the peer's; this is what shows that
    // the packet was relayed and not merely routed.
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), kRelay);
    EXPECT_EQ(ntohs(from.sin_port), 50000);
    expect_wire_checksums(dsp_ps, 5004);

    // Payload type 18 with the marker clear. The changed byte also tells the answer apart from the
    // first packet.
    rtp[1] = 0x12;
    send_to(dsp_s, kRelay, 50000, rtp);
    ASSERT_TRUE(recv_within(peer_s, &got, &from)) << "nothing came back to the peer";
    EXPECT_EQ(got, rtp);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), own);
    EXPECT_EQ(ntohs(from.sin_port), 8002);
    expect_wire_checksums(peer_ps, 4000);

    // Not a relay: the board's own stack gets it untouched.
    std::vector<uint8_t> other = {'h', 'e', 'l', 'l', 'o'};
    send_to(peer_s, own, 9999, other);
    ASSERT_TRUE(recv_within(board_s, &got, &from));
    EXPECT_EQ(got, other);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), peer);

    std::string stat;
    ASSERT_GT(vivizaz_proc_read("/proc/driver/relay_stat", &stat), 0);
    // Read before the burst, while exactly one packet has gone each way. The datagram to port 9999
    // must not have raised the figures.
    EXPECT_NE(stat.find("TOTAL PACKETS: 2 2 0 0 0"), std::string::npos) << stat;

    // A burst that mixes relayed packets (the module sends its copies, the
    // queue drops the originals) with the board's own (accepted): read and
    // judged together, each gets its own fate.
    for (int i = 0; i < 8; i++) {
        // The index goes into the high byte of the RTP sequence number, and for the other stream
        // into the first letter, 'a' to 'h'.
        rtp[2] = (uint8_t)i;
        send_to(peer_s, own, 8002, rtp);
        other[0] = (uint8_t)('a' + i);
        send_to(peer_s, own, 9999, other);
    }
    int relayed = 0, local = 0;
    for (int i = 0; i < 8; i++) {
        // The count drops for order as well as for loss: if packet 3 were missing, round 3 would
        // read packet 4, every later round would be off by one, and only 3 would be counted.
        if (recv_within(dsp_s, &got, &from) && got.size() == rtp.size() && got[2] == i)
            relayed++;
        if (recv_within(board_s, &got, &from) && got.size() == other.size() && got[0] == 'a' + i)
            local++;
    }
    EXPECT_EQ(relayed, 8) << "relayed in order, none lost";
    EXPECT_EQ(local, 8) << "the board's own, in order, none lost";

    dev_close(fd);
    for (int s : {peer_s, dsp_s, dsp_ps, peer_ps, board_s})
        close(s);
    // Stopped explicitly because StopFirst discards the exit status. The rules are then listed
    // while the namespace still exists, since `t` goes out of scope only at the end.
    EXPECT_EQ(stop_fastvod(), 0);
    EXPECT_EQ(
        NetnsTopology::sh_out(t.board(), "iptables -w -S -t raw; iptables -w -S -t mangle").find("NFQUEUE"),
        std::string::npos)
        << "queue rules left behind";
}

// Seconds of the mangled-packet run below: KEMA_WIRE_FUZZ=<s> (default 3).
int wire_fuzz_seconds()
{
    const char* s = getenv("KEMA_WIRE_FUZZ");
    // An unset variable, text without a leading number, zero and negative values all end up as 3
    // seconds.
    int n = s ? atoi(s) : 0;
    return n > 0 ? n : 3;
}

// A frame of the module fuzz tests' mix: random bytes under an IPv4 header
// that is mostly sound (version, length, a checksum the stack takes) aimed
// at the relay heads, a group, the peer; random fragment fields, lengths,
// header lengths and protocols in between.
std::vector<uint8_t> mangled_frame(std::mt19937& rng, const uint8_t* dst_mac, const uint8_t* src_mac)
{
    static const uint32_t dsts[] = {0x0a140002, kRelay, 0xe1010101, 0x0a140001};
    // 8002 and 50000 have heads; 8003 lies in a configured range but has none; the other two are
    // outside both ranges.
    static const uint16_t ports[] = {8002, 8003, 50000, 6000, 0};
    // Gives 20 to 1419 bytes, so there is room for a minimal IPv4 header and the packet stays
    // below Ethernet's usual 1500.
    size_t len = 20 + rng() % 1400;
    std::vector<uint8_t> f(14 + len);
    memcpy(f.data(), dst_mac, 6);
    memcpy(f.data() + 6, src_mac, 6);
    f[12] = 0x08;
    f[13] = 0;
    uint8_t* p = f.data() + 14;
    // The random fill comes first and the steps below overwrite single fields, so whatever they
    // leave alone stays random.
    for (size_t i = 0; i < len; i++)
        p[i] = (uint8_t)rng();
    // The version is always 4. Three times in four the header length is 5 words; otherwise it is
    // anything from 0 to 15, such as 3, a 12-byte header shorter than IPv4 permits.
    p[0] = (uint8_t)(0x40 | (rng() % 4 ? 5 : rng() % 16));
    if (rng() % 4)
        p[9] = 17;
    // One time in four the claimed length has no relation to the bytes really sent, and may be
    // shorter or longer.
    uint16_t tot = rng() % 4 ? (uint16_t)len : (uint16_t)rng();
    p[2] = (uint8_t)(tot >> 8);
    p[3] = (uint8_t)tot;
    if (rng() % 3) {
        p[6] = 0;
        p[7] = 0;
    }
    uint32_t d = dsts[rng() % 4];
    for (int k = 0; k < 4; k++)
        p[16 + k] = (uint8_t)(d >> (24 - 8 * k));
    // These offsets assume a 20-byte header: the UDP destination port at 22 and the first RTP byte
    // at 28. Shorter packets are left random, which also keeps the writes inside the buffer.
    if (len >= 32) {
        uint16_t dp = ports[rng() % 5];
        p[22] = (uint8_t)(dp >> 8);
        p[23] = (uint8_t)dp;
        p[28] = (uint8_t)(rng() % 2 ? 0x80 : rng());
    }
    size_t ihl = (p[0] & 15) * 4u;
    // Done last, because the checksum covers the fields set above. The kernel drops a packet with
    // a bad header checksum before PRE_ROUTING, so without this step few frames would reach the
    // queue. The bounds keep the sum inside the frame: a 60-byte header claimed in a 20-byte
    // packet is skipped.
    if (rng() % 4 && ihl >= 20 && ihl <= len) {
        p[10] = p[11] = 0;
        uint16_t c = (uint16_t)~fold(sum16(p, ihl));
        p[10] = (uint8_t)(c >> 8);
        p[11] = (uint8_t)c;
    }
    return f;
}

// Discards datagrams until none arrives within `ms`. With 0 it takes only what is already queued.
void drain(int s, int ms = 0)
{
    std::vector<uint8_t> b;
    sockaddr_in from{};
    while (recv_within(s, &b, &from, ms)) {
    }
}

TEST_F(FastvodNetns, MangledPacketMixOnBothLinksLeavesTheRelayWorking)
{
    KEMA_REQUIRE_ROOT();
    NetnsTopology t;
    StopFirst stop_first{this};
    ASSERT_TRUE(t.ok());
    const std::string& lan = t.lan();
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(start_relay(t, &fd));
    const uint32_t own = ip4(NetnsTopology::kBoardEth0);
    // The dump is armed for the relay port, so the mangled packets meet an active dump as well as
    // the relay.
    const char arm[] = "ip=0 port=8002 dest dir=rx";
    ASSERT_GT(vivizaz_proc_write("/proc/driver/relay_dump", arm, strlen(arm)), 0);

    int peer_s = -1, dsp_s = -1, lan_ps = -1, dsp_ps = -1;
    NetnsTopology::run_in(lan, [&] {
        peer_s = udp_bound(NetnsTopology::kLanEth0, 4000);
        dsp_s = udp_bound(NetnsTopology::kLanEth1, 5004);
        lan_ps = packet_socket("lan0");
        dsp_ps = packet_socket("dspp");
    });
    ASSERT_GE(peer_s, 0);
    ASSERT_GE(dsp_s, 0);
    ASSERT_GE(lan_ps, 0);
    ASSERT_GE(dsp_ps, 0);
    struct Link {
        int ps;
        if_ioc_hwaddr to, from;
    } links[2] = {{lan_ps, mac_of(t.board(), "eth0"), mac_of(lan, "lan0")},
                  {dsp_ps, mac_of(t.board(), "eth1"), mac_of(lan, "dspp")}};

    std::mt19937 rng(kema_test_seed(27));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(wire_fuzz_seconds());
    long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; i++, sent++) {
            const Link& l = links[rng() % 2];
            std::vector<uint8_t> f = mangled_frame(rng, l.to.addr, l.from.addr);
            // A full send queue only loses this frame and the run goes on. `sent` still counts it,
            // so the total is of attempts.
            if (send(l.ps, f.data(), f.size(), 0) < 0 && errno != ENOBUFS && errno != EAGAIN)
                FAIL() << "send: " << strerror(errno);
            if (sent % 500 == 0) {
                // The stop has to come first, since an armed dump refuses another arm. This
                // repeats every 500 frames, beginning with the first, so the dump is restarted
                // under traffic.
                vivizaz_proc_write("/proc/driver/relay_dump", "stop", 4);
                vivizaz_proc_write("/proc/driver/relay_dump", arm, strlen(arm));
            }
        }
        // Some mangled frames are relayed or delivered to these sockets; emptying them each round
        // keeps their buffers from filling.
        drain(dsp_s);
        drain(peer_s);
    }
    // Waits for 200 ms of silence on each socket, so that a late mangled datagram is not taken for
    // the answer to the clean packets below.
    drain(dsp_s, 200);
    drain(peer_s, 200);

    // Still relays, both ways.
    std::vector<uint8_t> rtp(172, 0x42), got;
    rtp[0] = 0x80;
    sockaddr_in from{};
    send_to(peer_s, own, 8002, rtp);
    ASSERT_TRUE(recv_within(dsp_s, &got, &from))
        << "no relay to the DSP after " << sent << " mangled frames";
    EXPECT_EQ(got, rtp);
    rtp[1] = 0x12;
    send_to(dsp_s, kRelay, 50000, rtp);
    ASSERT_TRUE(recv_within(peer_s, &got, &from))
        << "no relay to the peer after " << sent << " mangled frames";
    EXPECT_EQ(got, rtp);
    std::string text;
    EXPECT_GT(vivizaz_proc_read("/proc/driver/relay_dump", &text), 0);
    EXPECT_GT(vivizaz_proc_read("/proc/driver/relay_ports", &text), 0);
    printf("wire fuzz: %ld frames in %d s\n", sent, wire_fuzz_seconds());

    dev_close(fd);
    for (int s : {peer_s, dsp_s, lan_ps, dsp_ps})
        close(s);
    // A process killed by a signal yields -1 here, so 0 also shows that fastvod survived the whole
    // run and ended in the normal way.
    EXPECT_EQ(stop_fastvod(), 0);
}

} // namespace
