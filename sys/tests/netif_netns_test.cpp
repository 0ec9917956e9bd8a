// Interface, route and sysctl helpers inside a board namespace.
//
//     board namespace                    lan namespace
//   +---------------------+            +---------------------+
//   | eth0  10.20.0.2/24  |<-- veth -->| lan0  10.20.0.1/24  |
//   | wan0  10.30.0.2/24  |<-- veth -->| wanp  10.30.0.1/24  |
//   | eth1  10.40.0.2/24  |<-- veth -->| dspp  10.40.0.1/24  |
//   +---------------------+            +---------------------+
//
// The helpers run in a forked child whose only thread entered the board
// namespace, as gwapp runs wholly inside it (/proc/net follows the
// process, not the thread). Results come back as text.
#include "sys/netif.h"

#include "platform/testing/netns.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <net/route.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint32_t ip(const char* s)
{
    return ntohl(inet_addr(s));
}

std::string in_board(const std::string& ns, const std::function<std::string()>& fn)
{
    int p[2];
    if (::pipe(p) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string out = NetnsTopology::enter(ns) ? fn() : "enter failed";
        ssize_t w = ::write(p[1], out.data(), out.size());
        ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(p[1]);
    std::string out;
    char buf[4096];
    // The child's answer within 10 s; one that hangs is ended and reported.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd pf = {p[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pf, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            out = "no answer from the namespace within 10 s";
            break;
        }
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(p[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return out;
}

std::string host_ttl()
{
    std::ifstream f("/proc/sys/net/ipv4/ip_default_ttl");
    std::string s;
    f >> s;
    return s;
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string g_listing;
int collect(const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_listing += buf;
    return n;
}

class NetifNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        topo_ = std::make_unique<NetnsTopology>();
        ASSERT_TRUE(topo_->ok());
    }
    std::string board() const { return topo_->board(); }
    std::string run(const std::function<std::string()>& fn) const { return in_board(board(), fn); }
    std::string sh(const std::string& cmd) const { return NetnsTopology::sh_out(board(), cmd); }

    std::unique_ptr<NetnsTopology> topo_;
};

} // namespace

TEST_F(NetifNetns, DefaultTtlIsWrittenInTheBoardNamespaceOnly)
{
    const std::string before = host_ttl();
    EXPECT_EQ(run([] { return std::to_string(set_ip_default_ttl(0, 0x1FF)); }), "0");
    EXPECT_EQ(trim(sh("sysctl -n net.ipv4.ip_default_ttl")), "255");
    EXPECT_EQ(run([] { return std::to_string(set_ip_default_ttl(0, 128)); }), "0");
    EXPECT_EQ(trim(sh("sysctl -n net.ipv4.ip_default_ttl")), "128");
    // 0x100 leaves 0, which the kernel refuses.
    EXPECT_EQ(run([] { return std::to_string(set_ip_default_ttl(0, 0x100)); }), "-2");
    EXPECT_EQ(trim(sh("sysctl -n net.ipv4.ip_default_ttl")), "128");
    EXPECT_EQ(host_ttl(), before);

    EXPECT_EQ(run([] { return std::to_string(set_igmp_version(0, 2)); }), "0");
    EXPECT_EQ(trim(sh("cat /proc/sys/net/ipv4/conf/all/force_igmp_version")), "2");
}

TEST_F(NetifNetns, NetworkRouteShowsInTheTableAndFailuresAreReported)
{
    EXPECT_EQ(run([] { return std::to_string(add_net_route(0, ip("10.1.3.5"), ip("255.255.254.0"))); }),
              "0");
    EXPECT_NE(sh("ip route show dev eth0").find("10.1.2.0/23"), std::string::npos)
        << sh("ip route");
    // The same route again is refused by the kernel, and said so.
    EXPECT_EQ(run([] { return std::to_string(add_net_route(0, ip("10.1.2.9"), ip("255.255.254.0"))); }),
              "-3");
    EXPECT_EQ(run([] { return std::to_string(add_net_route(3, ip("10.1.2.9"), ip("255.255.254.0"))); }),
              "-1");
    EXPECT_EQ(run([] { return std::to_string(add_net_route(2, ip("10.77.0.1"), ip("255.255.0.0"))); }),
              "0");
    EXPECT_NE(sh("ip route show dev eth1").find("10.77.0.0/16"), std::string::npos);
}

TEST_F(NetifNetns, GetRouteAgreesWithTheKernelTable)
{
    ASSERT_EQ(NetnsTopology::sh(board(), "ip route add default via 10.20.0.1 dev eth0"), 0);
    std::string ours = run([] {
        std::ostringstream o;
        int count = get_route(-1, nullptr);
        o << count << "\n";
        for (int i = 0; i < count; i++) {
            char dev[16] = {};
            struct rtentry rt;
            std::memset(&rt, 0, sizeof rt);
            rt.rt_dev = dev;
            if (get_route(i, &rt) != i)
                return std::string("bad result");
            auto a = [](const struct sockaddr& sa) {
                struct sockaddr_in s;
                std::memcpy(&s, &sa, sizeof s);
                char b[16];
                std::snprintf(b, sizeof b, "%08X", s.sin_addr.s_addr);
                return std::string(b);
            };
            char fl[8];
            std::snprintf(fl, sizeof fl, "%04X", rt.rt_flags);
            o << dev << " " << a(rt.rt_dst) << " " << a(rt.rt_gateway) << " " << fl << " "
              << a(rt.rt_genmask) << "\n";
        }
        // Past the end: the count, and out is left alone.
        struct rtentry rt;
        std::memset(&rt, 0xAB, sizeof rt);
        struct rtentry copy = rt;
        o << (get_route(count + 2, &rt) == count && std::memcmp(&rt, &copy, sizeof rt) == 0 ? "kept"
                                                                                           : "changed");
        return o.str();
    });
    // The table as the kernel prints it, read apart from the helper.
    std::istringstream in(sh("cat /proc/net/route"));
    std::string line, want;
    std::getline(in, line);
    int count = 0;
    std::string rows;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dev, dst, gw, flags, ref, use, metric, mask;
        if (!(f >> dev >> dst >> gw >> flags >> ref >> use >> metric >> mask))
            continue;
        count++;
        rows += dev + " " + dst + " " + gw + " " + flags + " " + mask + "\n";
    }
    ASSERT_GE(count, 4);   // three connected routes and the default
    EXPECT_EQ(ours, std::to_string(count) + "\n" + rows + "kept");
}

TEST_F(NetifNetns, ListedRouteIsDeletedByItsNetwork)
{
    ASSERT_EQ(run([] { return std::to_string(add_net_route(2, ip("10.9.1.1"), ip("255.255.0.0"))); }), "0");
    std::string listing = run([] {
        g_listing.clear();
        int last = list_routes(collect);
        return g_listing + "#" + std::to_string(last);
    });
    EXPECT_NE(listing.find("] eth1 addr=10.9.0.0 mask=255.255.0.0 gateway=0.0.0.0\n\r"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find(" [0] "), std::string::npos);
    EXPECT_EQ(run([] { return std::to_string(del_net_route(2, ip("10.9.200.1"), ip("255.255.0.0"))); }), "0");
    EXPECT_EQ(sh("ip route show dev eth1").find("10.9.0.0/16"), std::string::npos);
    EXPECT_EQ(run([] { return std::to_string(del_net_route(2, ip("10.9.200.1"), ip("255.255.0.0"))); }), "-1");
    EXPECT_EQ(run([] { return std::to_string(del_net_route(7, 0, 0)); }), "-1");
}

TEST_F(NetifNetns, ArpCacheLookupFindsThePeer)
{
    ASSERT_EQ(NetnsTopology::sh(board(), "ping -c1 -W1 10.20.0.1"), 0);
    std::string lan_mac = trim(NetnsTopology::sh_out(topo_->lan(), "cat /sys/class/net/lan0/address"));
    std::string got = run([] {
        uint8_t m[6];
        int rc = arp_cache_lookup(0, ip("10.20.0.1"), m);
        char b[40];
        std::snprintf(b, sizeof b, "%d %02x:%02x:%02x:%02x:%02x:%02x", rc, m[0], m[1], m[2], m[3], m[4], m[5]);
        uint8_t x[6];
        return std::string(b) + " " + std::to_string(arp_cache_lookup(0, ip("10.20.0.99"), x)) + " " +
               std::to_string(arp_cache_lookup(0, ip("10.20.0.1"), nullptr)) + " " +
               std::to_string(arp_cache_lookup(5, ip("10.20.0.1"), x));
    });
    EXPECT_EQ(got, "0 " + lan_mac + " -4 -2 -1");
}

TEST_F(NetifNetns, InterfaceConfigurationSetsAddressRoutesAndState)
{
    EXPECT_EQ(run([] {
                  return std::to_string(set_if_config(1, ip("10.30.0.7"), ip("255.255.255.0"), ip("10.30.0.1"),
                                                      nullptr));
              }),
              "0");
    std::string addr = sh("ip -4 addr show wan0");
    EXPECT_NE(addr.find("inet 10.30.0.7/24 brd 10.30.0.255"), std::string::npos) << addr;
    EXPECT_NE(sh("ip route show dev wan0").find("10.30.0.0/24"), std::string::npos);
    EXPECT_EQ(sh("ip route show default"), "");   // a default route only on eth0

    const uint8_t mac[6] = {0x02, 0x4B, 0x45, 0x4D, 0x41, 0x08};
    EXPECT_EQ(run([&] {
                  return std::to_string(set_if_config(0, ip("10.20.0.9"), ip("255.255.255.0"), ip("10.20.0.1"), mac));
              }),
              "0");
    EXPECT_EQ(trim(sh("cat /sys/class/net/eth0/address")), "02:4b:45:4d:41:08");
    EXPECT_NE(sh("ip -4 addr show eth0").find("inet 10.20.0.9/24"), std::string::npos);
    EXPECT_NE(sh("ip route show default").find("default via 10.20.0.1 dev eth0"), std::string::npos)
        << sh("ip route");

    EXPECT_EQ(run([] { return std::to_string(set_if_config(1, 0, 0, 0, nullptr)); }), "0");
    EXPECT_EQ(sh("ip link show wan0").find("state UP"), std::string::npos);
    EXPECT_EQ(sh("ip link show wan0").find(",UP"), std::string::npos);
    EXPECT_EQ(run([] { return std::to_string(set_if_config(2, ip("10.40.0.9"), 0, 0, nullptr)); }), "-1");
}
