// Raw packet services between the board and lan namespaces.
//
//   board ns                        lan ns
//   eth0 10.20.0.2  <-- veth -->  lan0 10.20.0.1
//   raw UDP, ARP, ICMP out  --->  UDP socket, packet capture, kernel ARP/ICMP
//
// The lan side checks what arrives with its own parsing and checksums, and
// with tshark when it is installed.
#include "sys/rawpkt.h"

#include "platform/testing/netns.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kAfPacket = 17;
constexpr uint16_t kAll = 0x0003; // ETH_P_ALL

sockaddr_in addr(const char* ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

std::vector<uint8_t> if_mac(const char* name)
{
    std::vector<uint8_t> mac(6);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, 6);
    close(s);
    return mac;
}

// Packet socket on one interface, made inside the namespace.
int capture_socket(const char* ifname, uint16_t proto)
{
    int s = socket(kAfPacket, SOCK_RAW, htons(proto));
    if (s < 0)
        return -1;
    struct {
        uint16_t family, protocol;
        int32_t ifindex;
        uint16_t hatype;
        uint8_t pkttype, halen, addr[8];
    } la{};
    la.family = kAfPacket;
    la.protocol = htons(proto);
    la.ifindex = static_cast<int32_t>(if_nametoindex(ifname));
    if (bind(s, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Frames received on s within ms, at most `count`.
std::vector<std::vector<uint8_t>> frames(int s, size_t count, int ms,
                                         bool (*keep)(const std::vector<uint8_t>&))
{
    std::vector<std::vector<uint8_t>> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 20) != 1)
            continue;
        std::vector<uint8_t> f(2048);
        ssize_t n = recv(s, f.data(), f.size(), 0);
        if (n <= 0)
            continue;
        f.resize(static_cast<size_t>(n));
        if (keep(f))
            out.push_back(f);
    }
    return out;
}

// Independent RFC 1071 sum, for checking what the lan side received.
uint32_t sum16(const uint8_t* p, size_t n, uint32_t s = 0)
{
    for (size_t i = 0; i < n; i++)
        s += (i & 1) ? p[i] : static_cast<uint32_t>(p[i]) << 8;
    return s;
}
uint16_t fold(uint32_t s)
{
    while (s > 0xFFFF)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(s);
}
bool ip_ok(const uint8_t* ip)
{
    return fold(sum16(ip, 20)) == 0xFFFF;
}
bool udp_ok(const uint8_t* ip)
{
    const uint8_t* udp = ip + 20;
    size_t len = static_cast<size_t>(udp[4] << 8 | udp[5]);
    uint32_t s = sum16(ip + 12, 8); // addresses
    s += 17 + static_cast<uint32_t>(len);
    return fold(sum16(udp, len, s)) == 0xFFFF;
}

bool is_udp_to_7000s(const std::vector<uint8_t>& f)
{
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 17 && f[36] == 0x1B;
}

// Writes frames as a pcap file and asks tshark for the checksum verdicts.
// Returns "" when tshark is not installed.
std::string tshark_verdicts(const std::vector<std::vector<uint8_t>>& fs)
{
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        return "";
    char path[] = "/tmp/kema-rawpkt-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE* f = fdopen(fd, "wb");
    const uint32_t gh[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    std::fwrite(gh, 4, 6, f);
    for (auto& fr : fs) {
        uint32_t rh[4] = {0, 0, static_cast<uint32_t>(fr.size()), static_cast<uint32_t>(fr.size())};
        std::fwrite(rh, 4, 4, f);
        std::fwrite(fr.data(), 1, fr.size(), f);
    }
    std::fclose(f);
    std::string cmd = std::string("tshark -r ") + path +
                      " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE"
                      " -T fields -e ip.checksum.status -e udp.checksum.status 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    unlink(path);
    return out;
}

class RawPkt : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        topo_ = new NetnsTopology;
        if (topo_->ok()) {
            NetnsTopology::run_in(topo_->lan(), [] { lan_mac_ = if_mac("lan0"); });
            NetnsTopology::run_in(topo_->board(), [] { eth0_mac_ = if_mac("eth0"); });
        }
    }
    static void TearDownTestSuite()
    {
        delete topo_;
        topo_ = nullptr;
    }
    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        ASSERT_TRUE(topo_ && topo_->ok()) << "namespaces could not be made";
    }
    static void on_board(const std::function<void()>& fn) { NetnsTopology::run_in(topo_->board(), fn); }
    static void on_lan(const std::function<void()>& fn) { NetnsTopology::run_in(topo_->lan(), fn); }

    static NetnsTopology* topo_;
    static std::vector<uint8_t> lan_mac_, eth0_mac_;
};
NetnsTopology* RawPkt::topo_ = nullptr;
std::vector<uint8_t> RawPkt::lan_mac_, RawPkt::eth0_mac_;

TEST_F(RawPkt, UdpArrivesWithSourceTosTtlChecksumsAndCountingIpIds)
{
    int rx = -1, cap = -1;
    on_lan([&] {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = addr(NetnsTopology::kLanEth0, 7000);
        int on = 1;
        setsockopt(rx, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
        setsockopt(rx, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
        cap = capture_socket("lan0", kAll);
    });
    ASSERT_GE(rx, 0);
    ASSERT_GE(cap, 0);

    int results[3] = {};
    on_board([&] {
        int tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me = addr("0.0.0.0", 6000);
        bind(tx, reinterpret_cast<sockaddr*>(&me), sizeof me);
        int tos = 0xB8, ttl = 33;
        setsockopt(tx, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        setsockopt(tx, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        sockaddr_in to = addr(NetnsTopology::kLanEth0, 7000);
        for (int i = 0; i < 3; i++) {
            std::string msg = "datagram " + std::to_string(i) + (i == 1 ? "!" : "");
            results[i] = raw_udp_sendto(tx, 0, msg.data(), static_cast<uint32_t>(msg.size()), 0, &to,
                                        sizeof to, lan_mac_.data());
        }
        close(tx);
    });
    EXPECT_EQ(results[0], 42 + 10);
    EXPECT_EQ(results[1], 42 + 11);

    for (int i = 0; i < 3; i++) {
        char buf[64], ctl[128];
        sockaddr_in from{};
        iovec iov = {buf, sizeof buf};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        pollfd p = {rx, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1) << "datagram " << i << " did not arrive";
        ssize_t n = recvmsg(rx, &mh, 0);
        ASSERT_GT(n, 0);
        std::string want = "datagram " + std::to_string(i) + (i == 1 ? "!" : "");
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want);
        char src[32];
        inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
        EXPECT_STREQ(src, NetnsTopology::kBoardEth0) << "unbound socket sends from the interface";
        EXPECT_EQ(ntohs(from.sin_port), 6000);
        int tos = -1, ttl = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                tos = *CMSG_DATA(c);
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
        EXPECT_EQ(tos, 0xB8);
        EXPECT_EQ(ttl, 33);
    }

    auto fs = frames(cap, 3, 2000, is_udp_to_7000s);
    ASSERT_EQ(fs.size(), 3u);
    // The interface's counter starts at 1 for the process; tests before this
    // one in the process may have sent frames already.
    const int first = fs[0][14 + 4] << 8 | fs[0][14 + 5];
    EXPECT_GE(first, 1);
    for (size_t i = 0; i < fs.size(); i++) {
        const uint8_t* ip = fs[i].data() + 14;
        EXPECT_EQ(0, std::memcmp(fs[i].data(), lan_mac_.data(), 6));
        EXPECT_EQ(0, std::memcmp(fs[i].data() + 6, eth0_mac_.data(), 6));
        EXPECT_EQ(ip[4] << 8 | ip[5], first + static_cast<int>(i)) << "IP identifiers count up by one";
        EXPECT_EQ(ip[6] << 8 | ip[7], 0) << "no fragment flags";
        EXPECT_TRUE(ip_ok(ip));
        EXPECT_TRUE(udp_ok(ip));
    }
    std::string verdicts = tshark_verdicts(fs);
    if (!verdicts.empty()) {
        EXPECT_EQ(verdicts, "1\t1\n1\t1\n1\t1\n") << "tshark: 1 = good checksum";
    }
    close(rx);
    close(cap);
}

TEST_F(RawPkt, NoCheckSendsZeroAndAComputedZeroGoesOutAsFfff)
{
    int cap = -1;
    on_lan([&] { cap = capture_socket("lan0", kAll); });
    ASSERT_GE(cap, 0);
    on_board([&] {
        sockaddr_in to = addr(NetnsTopology::kLanEth0, 7001);
        int tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me = addr(NetnsTopology::kBoardEth0, 6001);
        bind(tx, reinterpret_cast<sockaddr*>(&me), sizeof me);
        int on = 1;
        ASSERT_EQ(setsockopt(tx, SOL_SOCKET, 11 /* SO_NO_CHECK */, &on, sizeof on), 0);
        EXPECT_GT(raw_udp_sendto(tx, 0, "nc", 2, 0, &to, sizeof to, lan_mac_.data()), 0);
        on = 0;
        setsockopt(tx, SOL_SOCKET, 11, &on, sizeof on);
        // A two-byte payload equal to the checksum of the same datagram with
        // a zero payload makes the sum come out as zero.
        uint8_t probe[10] = {0x17, 0x71, 0x1B, 0x59, 0, 10, 0, 0, 0, 0};
        uint32_t s = sum16(probe, 10, 0x0A14 + 0x0002 + 0x0A14 + 0x0001 + 17 + 10);
        uint16_t w = static_cast<uint16_t>(~fold(s));
        uint8_t payload[2] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
        EXPECT_GT(raw_udp_sendto(tx, 0, payload, 2, 0, &to, sizeof to, lan_mac_.data()), 0);
        close(tx);
    });
    auto fs = frames(cap, 2, 2000, [](const std::vector<uint8_t>& f) {
        return f.size() >= 42 && f[12] == 0x08 && f[23] == 17 && f[36] == 0x1B && f[37] == 0x59;
    });
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0][40] << 8 | fs[0][41], 0) << "SO_NO_CHECK leaves the checksum out";
    EXPECT_EQ(fs[1][40] << 8 | fs[1][41], 0xFFFF);
    EXPECT_TRUE(udp_ok(fs[1].data() + 14));
    close(cap);
}

TEST_F(RawPkt, OwnAddressGoesThroughTheKernelAndBadArgumentsAreRefused)
{
    on_board([&] {
        int rx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in own = addr(NetnsTopology::kBoardEth0, 7002);
        bind(rx, reinterpret_cast<sockaddr*>(&own), sizeof own);
        int tx = socket(AF_INET, SOCK_DGRAM, 0);
        const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
        EXPECT_EQ(raw_udp_sendto(tx, 0, "self", 4, 0, &own, sizeof own, mac), 4) << "plain sendto result";
        char buf[16];
        pollfd p = {rx, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 4);

        sockaddr_in to = addr(NetnsTopology::kLanEth0, 7003);
        std::vector<uint8_t> big(RAW_UDP_MAX_PAYLOAD + 1, 'b');
        EXPECT_EQ(
            raw_udp_sendto(tx, 0, big.data(), RAW_UDP_MAX_PAYLOAD + 1, 0, &to, sizeof to, lan_mac_.data()),
            RAW_ERR_TOOLONG);
        EXPECT_EQ(raw_udp_sendto(tx, 0, big.data(), RAW_UDP_MAX_PAYLOAD, 0, &to, sizeof to, lan_mac_.data()),
                  1448);
        EXPECT_EQ(raw_udp_sendto(tx, 3, "x", 1, 0, &to, sizeof to, mac), RAW_ERR_IFACE);
        EXPECT_EQ(raw_udp_sendto(tx, -1, "x", 1, 0, &to, sizeof to, mac), RAW_ERR_IFACE);
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(raw_udp_sendto(tcp, 0, "x", 1, 0, &to, sizeof to, mac), RAW_ERR_SOCKTYPE);
        EXPECT_EQ(raw_udp_sendto(-1, 0, "x", 1, 0, &to, sizeof to, mac), -1);
        uint8_t m[6];
        uint32_t a = 0;
        EXPECT_EQ(get_if_addr(0, m, &a), 0);
        EXPECT_EQ(a, 0x0A140002u) << "host order";
        EXPECT_EQ(0, std::memcmp(m, eth0_mac_.data(), 6));
        EXPECT_EQ(get_if_addr(5, m, &a), -2);
        close(tcp);
        close(tx);
        close(rx);
    });
}

TEST_F(RawPkt, ArpResolvesTheLanKernelsMacAndItsOwnWithoutAsking)
{
    on_board([&] {
        uint8_t mac[6] = {};
        sockaddr_in lan = addr(NetnsTopology::kLanEth0, 0);
        EXPECT_EQ(arp_resolve(0, &lan, mac, ARP_WAIT, 100), 0);
        EXPECT_EQ(0, std::memcmp(mac, lan_mac_.data(), 6));
        std::memset(mac, 0, 6);
        EXPECT_EQ(arp_resolve(0, &lan, mac, ARP_WAIT_STRICT, 100), 0);
        EXPECT_EQ(0, std::memcmp(mac, lan_mac_.data(), 6));
        sockaddr_in own = addr(NetnsTopology::kBoardEth0, 0);
        EXPECT_EQ(arp_resolve(0, &own, mac, ARP_WAIT, 100), 0);
        EXPECT_EQ(0, std::memcmp(mac, eth0_mac_.data(), 6));
        EXPECT_EQ(arp_resolve(0, &lan, nullptr, ARP_SEND, 100), 0);

        struct {
            int32_t iface;
            uint8_t* mac;
            uint32_t flags;
            int32_t want;
        } bad[] = {{0, mac, 0, -1},
                   {0, nullptr, ARP_WAIT, -2},
                   {0, nullptr, ARP_WAIT_STRICT, -2},
                   {2, mac, ARP_WAIT, -4},
                   {-1, mac, ARP_WAIT, -4}};
        for (auto& b : bad)
            EXPECT_EQ(arp_resolve(b.iface, &lan, b.mac, b.flags, 100), b.want);

        sockaddr_in nobody = addr("10.20.0.99", 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(arp_resolve(0, &nobody, mac, ARP_WAIT, 100), -7);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, std::chrono::milliseconds(95));
    });
}

TEST_F(RawPkt, StrictArpIgnoresAReplyWhoseSenderIsNotTheFrameSource)
{
    // A responder in the lan namespace answers for 10.20.0.77, naming a
    // sender MAC that is not its frame's source unless `honest` is set.
    int s = -1;
    on_lan([&] { s = capture_socket("lan0", 0x0806); });
    ASSERT_GE(s, 0);
    std::atomic<bool> stop{false}, honest{false};
    const uint8_t fake[6] = {0x02, 0xde, 0xad, 0xbe, 0xef, 0x01};
    std::vector<uint8_t> own = lan_mac_;
    std::thread responder([&] {
        while (!stop) {
            pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            uint8_t f[128];
            ssize_t n = recv(s, f, sizeof f, 0);
            if (n < 42 || f[21] != 1 || f[38] != 10 || f[39] != 20 || f[40] != 0 || f[41] != 77)
                continue;
            uint8_t r[60] = {};
            std::memcpy(r, f + 6, 6);
            std::memcpy(r + 6, own.data(), 6);
            r[12] = 0x08, r[13] = 0x06, r[14] = 0, r[15] = 1, r[16] = 8, r[17] = 0, r[18] = 6, r[19] = 4,
            r[20] = 0, r[21] = 2;
            std::memcpy(r + 22, honest ? own.data() : fake, 6);
            std::memcpy(r + 28, f + 38, 4);
            std::memcpy(r + 32, f + 22, 6);
            std::memcpy(r + 38, f + 28, 4);
            send(s, r, sizeof r, 0);
        }
    });
    on_board([&] {
        uint8_t mac[6] = {};
        sockaddr_in t = addr("10.20.0.77", 0);
        EXPECT_EQ(arp_resolve(0, &t, mac, ARP_WAIT_STRICT, 150), -7);
        EXPECT_EQ(arp_resolve(0, &t, mac, ARP_WAIT, 500), 0);
        EXPECT_EQ(0, std::memcmp(mac, fake, 6)) << "plain wait takes the ARP sender MAC";
        honest = true;
        EXPECT_EQ(arp_resolve(0, &t, mac, ARP_WAIT_STRICT, 500), 0);
        EXPECT_EQ(0, std::memcmp(mac, own.data(), 6));
    });
    stop = true;
    responder.join();
    close(s);
}

TEST_F(RawPkt, PingGetsTheLanKernelsEchoReply)
{
    on_board([&] {
        sockaddr_in lan = addr(NetnsTopology::kLanEth0, 0);
        EXPECT_EQ(icmp_ping(0, &lan, 1000, 0), 0);
        EXPECT_EQ(icmp_ping(0, &lan, 1000, 1), 0);
        sockaddr_in nobody = addr("10.20.0.99", 0);
        EXPECT_EQ(icmp_ping(0, &nobody, 200, 0), -4);
        EXPECT_EQ(icmp_ping(2, &lan, 200, 0), -2);
    });
}

} // namespace
