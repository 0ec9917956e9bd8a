// Raw Ethernet and IP packet services.
//
// Three contexts, each made on first use and kept for the process:
//  - raw: one AF_PACKET socket for every interface and an entry per
//    interface (index, address, MAC, IP identifier counter); its mutex is
//    held for each whole send, so identifiers go out in order;
//  - ARP: a packet socket per interface bound to ETH_P_ARP; its mutex is
//    held for a whole resolution, wait included;
//  - ICMP: a mutex and the ping sequence; a ping opens its own socket and
//    resolves the target with arp_resolve.
// Waits sleep in poll() in steps of at most 100 ms until the deadline.
#include "sys/rawpkt.h"

#include "gateway/hooks.h"

// The echo's TOS comes from the gateway; programs without the gateway
// (the system-service tests) send TOS 0.
#pragma weak g_ucRtpDSCPParam

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Kernel packet-socket definitions, written out here.
namespace
{

constexpr uint16_t kEthIp = 0x0800;
constexpr uint16_t kEthArp = 0x0806;
constexpr int kAfPacket = 17;

struct LinkAddr { // struct sockaddr_ll
    uint16_t family;
    uint16_t protocol; // network order
    int32_t ifindex;
    uint16_t hatype;
    uint8_t pkttype;
    uint8_t halen;
    uint8_t addr[8];
};
static_assert(sizeof(LinkAddr) == 20, "sockaddr_ll is 20 bytes");

constexpr int kSoNoCheck = 11;

const char* const kIfNames[3] = {"eth0", "wan0", "eth1"};

constexpr uint32_t kEthHdr = 14, kIpHdr = 20, kUdpHdr = 8;
constexpr uint32_t kHdrs = kEthHdr + kIpHdr + kUdpHdr; // payload offset 42
constexpr uint32_t kUdpFrame = 1448;
static_assert(kUdpFrame - kHdrs == RAW_UDP_MAX_PAYLOAD);

// Packet under construction: headers are prepended in front of `data`.
struct PacketBuild {
    uint32_t len;
    uint8_t* data;
};

uint8_t* prepend(PacketBuild& pb, uint32_t hdrlen)
{
    pb.data -= hdrlen;
    pb.len += hdrlen;
    return pb.data;
}

struct SockDefaults {
    UtilNode node; // key: the socket
    uint8_t tos;
    uint8_t ttl;
};

struct RawIfEntry {
    int32_t ifindex;
    uint32_t addr;    // network order, read once
    uint16_t next_id; // IP identifier of the next frame
    uint8_t mac[6];
    UtilNode* defaults; // SockDefaults nodes
    SockDefaults raw_defaults;
};

struct RawIpContext {
    std::recursive_mutex lock; // held for each whole send
    int sock = -1;             // -1 until made
    RawIfEntry entries[3];
    bool present[3] = {};
} g_raw;
std::mutex g_raw_make; // guards making the raw context

struct IfPacketSocket {
    int fd = -1;
    int32_t ifindex = 0;
    uint32_t addr = 0; // network order
    uint8_t mac[6] = {};
};

struct ArpContext {
    std::recursive_mutex lock; // held for a whole resolution
    uint8_t buf[4096];
    IfPacketSocket socks[2];
} g_arp;

struct IcmpContext {
    std::mutex lock;  // serialises pings
    uint16_t seq = 0; // last sequence sent
} g_icmp;

void now_tv(timeval* tv)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

// Reads index, MAC and IPv4 address of an interface. False when any fails.
bool if_info(const char* name, int32_t* ifindex, uint8_t mac[6], uint32_t* addr)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    bool ok = false;
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFINDEX, &ifr) != 0)
        goto out;
    *ifindex = ifr.ifr_ifindex;
    if (::ioctl(s, SIOCGIFHWADDR, &ifr) != 0)
        goto out;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    if (::ioctl(s, SIOCGIFADDR, &ifr) == 0) {
        sockaddr_in sin;
        std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
        *addr = sin.sin_addr.s_addr;
    } else {
        *addr = 0;
    }
    ok = true;
out:
    ::close(s);
    return ok;
}

bool raw_context()
{
    std::lock_guard<std::mutex> g(g_raw_make);
    if (g_raw.sock >= 0)
        return true;
    int s = ::socket(kAfPacket, SOCK_RAW | SOCK_CLOEXEC, htons(kEthIp));
    if (s < 0)
        return false;
    for (int i = 0; i < 3; i++) {
        RawIfEntry& e = g_raw.entries[i];
        std::memset(&e, 0, sizeof e);
        if (!if_info(kIfNames[i], &e.ifindex, e.mac, &e.addr))
            continue;
        e.next_id = 1;
        e.raw_defaults.node.key = s;
        e.raw_defaults.tos = 0;
        e.raw_defaults.ttl = 128;
        list_append(&e.defaults, &e.raw_defaults.node);
        g_raw.present[i] = true;
    }
    g_raw.sock = s;
    return true;
}

bool open_if_socket(IfPacketSocket& ps, int iface, uint16_t proto)
{
    int32_t ifindex;
    uint8_t mac[6];
    uint32_t addr;
    if (!if_info(kIfNames[iface], &ifindex, mac, &addr))
        return false;
    int s = ::socket(kAfPacket, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(proto));
    if (s < 0)
        return false;
    LinkAddr la;
    std::memset(&la, 0, sizeof la);
    la.family = kAfPacket;
    la.protocol = htons(proto);
    la.ifindex = ifindex;
    if (::bind(s, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0) {
        ::close(s);
        return false;
    }
    ps.fd = s;
    ps.ifindex = ifindex;
    ps.addr = addr;
    std::memcpy(ps.mac, mac, 6);
    return true;
}

int send_frame(int fd, int32_t ifindex, uint16_t proto, const uint8_t* frame, uint32_t len, int flags)
{
    LinkAddr la;
    std::memset(&la, 0, sizeof la);
    la.family = kAfPacket;
    la.protocol = htons(proto);
    la.ifindex = ifindex;
    return static_cast<int>(::sendto(fd, frame, len, flags, reinterpret_cast<sockaddr*>(&la), sizeof la));
}

void build_ip(uint8_t* ip, uint8_t tos, uint16_t total, uint16_t id, uint8_t ttl, uint8_t proto,
              uint32_t src_net, uint32_t dst_net)
{
    ip[0] = 0x45;
    ip[1] = tos;
    put_be16(ip, 2, total);
    put_be16(ip, 4, id);
    put_be16(ip, 6, 0);
    ip[8] = ttl;
    ip[9] = proto;
    put_be16(ip, 10, 0);
    std::memcpy(ip + 12, &src_net, 4);
    std::memcpy(ip + 16, &dst_net, 4);
    put_be16(ip, 10, ip_checksum(ip, 10));
}

void build_eth(uint8_t* eth, const uint8_t dst[6], const uint8_t src[6], uint16_t type)
{
    std::memcpy(eth, dst, 6);
    std::memcpy(eth + 6, src, 6);
    put_be16(eth, 12, type);
}

// Milliseconds left before the deadline, or <= 0.
int64_t left_ms(const timeval& start, int64_t timeout_ms)
{
    timeval now;
    now_tv(&now);
    return timeout_ms - timeval_diff_ms(&start, &now);
}

void wait_readable(int fd, int64_t left)
{
    pollfd p = {fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left > 100 ? 100 : left));
}

} // namespace

int32_t raw_udp_sendto(int32_t fd, int32_t iface, const void* buf, uint32_t len, int32_t flags,
                       const struct sockaddr_in* to, uint32_t tolen, const uint8_t nexthop_mac[6])
{
    int type = 0, nocheck = 0, tos = 0, ttl = 0;
    socklen_t ol = sizeof(int);
    int r = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &ol);
    if (r != 0)
        return r;
    if (type != SOCK_DGRAM)
        return RAW_ERR_SOCKTYPE;
    ol = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, kSoNoCheck, &nocheck, &ol) != 0)
        return RAW_ERR_NOCHECK;
    ol = sizeof(int);
    if (::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &ol) != 0)
        return RAW_ERR_TOS;
    ol = sizeof(int);
    if (::getsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, &ol) != 0)
        return RAW_ERR_TTL;
    sockaddr_in self;
    socklen_t sl = sizeof self;
    std::memset(&self, 0, sizeof self);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0)
        return RAW_ERR_SOCKNAME;
    if (!raw_context())
        return RAW_ERR_CONTEXT;
    if (iface < 0 || iface > 2)
        return RAW_ERR_IFACE;
    if (!to || !nexthop_mac || (!buf && len))
        return RAW_ERR_SEND;

    std::unique_lock<std::recursive_mutex> g(g_raw.lock);
    if (!g_raw.present[iface])
        return RAW_ERR_NOENTRY;
    RawIfEntry& e = g_raw.entries[iface];
    if (e.addr == to->sin_addr.s_addr) {
        g.unlock();
        return static_cast<int32_t>(
            ::sendto(fd, buf, len, flags, reinterpret_cast<const sockaddr*>(to), tolen));
    }
    if (len > RAW_UDP_MAX_PAYLOAD)
        return RAW_ERR_TOOLONG;

    uint32_t src = self.sin_addr.s_addr ? self.sin_addr.s_addr : e.addr;
    auto* defs = reinterpret_cast<SockDefaults*>(list_find(e.defaults, g_raw.sock));
    uint8_t out_tos = tos ? static_cast<uint8_t>(tos) : (defs ? defs->tos : 0);
    uint8_t out_ttl = ttl ? static_cast<uint8_t>(ttl) : (defs ? defs->ttl : 128);

    uint8_t frame[kUdpFrame];
    PacketBuild pb = {len, frame + kHdrs};
    if (len)
        std::memcpy(pb.data, buf, len);

    uint8_t* udp = prepend(pb, kUdpHdr);
    std::memcpy(udp, &self.sin_port, 2);
    std::memcpy(udp + 2, &to->sin_port, 2);
    put_be16(udp, 4, static_cast<uint16_t>(len + kUdpHdr));
    put_be16(udp, 6, 0);
    if (!nocheck) {
        uint16_t sum = udp_checksum(udp, ntohl(src), ntohl(to->sin_addr.s_addr), IPPROTO_UDP);
        put_be16(udp, 6, sum ? sum : 0xFFFF);
    }

    uint8_t* ip = prepend(pb, kIpHdr);
    build_ip(ip, out_tos, static_cast<uint16_t>(pb.len), e.next_id++, out_ttl, IPPROTO_UDP, src,
             to->sin_addr.s_addr);

    uint8_t* eth = prepend(pb, kEthHdr);
    build_eth(eth, nexthop_mac, e.mac, kEthIp);

    int n = send_frame(g_raw.sock, e.ifindex, kEthIp, pb.data, pb.len, flags);
    if (n < 1)
        return RAW_ERR_SEND;
    return n;
}

int32_t get_if_addr(int32_t iface, uint8_t* mac, uint32_t* addr)
{
    if (!raw_context())
        return -1;
    if (iface < 0 || iface > 2)
        return -2;
    std::lock_guard<std::recursive_mutex> g(g_raw.lock);
    if (!g_raw.present[iface])
        return -2;
    if (mac)
        std::memcpy(mac, g_raw.entries[iface].mac, 6);
    if (addr)
        *addr = ntohl(g_raw.entries[iface].addr);
    return 0;
}

int32_t arp_resolve(int32_t iface, const struct sockaddr_in* target, uint8_t mac[6], uint32_t flags,
                    int32_t timeout_ms)
{
    if (!(flags & (ARP_SEND | ARP_WAIT | ARP_WAIT_STRICT)))
        return -1;
    bool want = flags & (ARP_WAIT | ARP_WAIT_STRICT);
    if (want && !mac)
        return -2;
    if (iface < 0 || iface > 1)
        return -4;
    if (!target)
        return -6;
    if (timeout_ms <= 0)
        timeout_ms = 1;

    std::lock_guard<std::recursive_mutex> g(g_arp.lock);
    IfPacketSocket& ps = g_arp.socks[iface];
    if (ps.fd < 0 && !open_if_socket(ps, iface, kEthArp))
        return -5;
    uint32_t asked = target->sin_addr.s_addr;
    if (want && asked == ps.addr) {
        std::memcpy(mac, ps.mac, 6);
        return 0;
    }

    uint8_t* f = g_arp.buf;
    static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::memset(f, 0, 60);
    build_eth(f, bcast, ps.mac, kEthArp);
    uint8_t* a = f + kEthHdr;
    put_be16(a, 0, 1);
    put_be16(a, 2, kEthIp);
    a[4] = 6;
    a[5] = 4;
    put_be16(a, 6, 1);
    std::memcpy(a + 8, ps.mac, 6);
    std::memcpy(a + 14, &ps.addr, 4);
    std::memcpy(a + 18, bcast, 6);
    std::memcpy(a + 24, &asked, 4);

    timeval start;
    now_tv(&start);
    if (send_frame(ps.fd, ps.ifindex, kEthArp, f, 60, 0) != 60)
        return -6;
    if (!want)
        return 0;

    for (;;) {
        for (;;) {
            ssize_t n = ::recv(ps.fd, f, 256, MSG_DONTWAIT);
            if (n < 0)
                break;
            if (n < static_cast<ssize_t>(kEthHdr + 28))
                continue;
            const uint8_t* r = f + kEthHdr;
            if (get_be16(f, 12) != kEthArp || get_be16(r, 6) != 2 || get_be16(r, 0) != 1 || r[4] != 6 ||
                r[5] != 4)
                continue;
            if (std::memcmp(r + 14, &asked, 4) != 0 || std::memcmp(r + 24, &ps.addr, 4) != 0)
                continue;
            if ((flags & ARP_WAIT_STRICT) && std::memcmp(r + 8, f + 6, 6) != 0)
                continue;
            std::memcpy(mac, r + 8, 6);
            return 0;
        }
        int64_t left = left_ms(start, timeout_ms);
        if (left <= 0)
            return -7;
        wait_readable(ps.fd, left);
    }
}

int32_t icmp_ping(int32_t iface, const struct sockaddr_in* target, uint32_t timeout_ms, int32_t strict)
{
    if (iface < 0 || iface > 1)
        return -2;
    if (!target)
        return -4;
    if (timeout_ms == 0)
        timeout_ms = 1;
    std::lock_guard<std::mutex> g(g_icmp.lock);
    IfPacketSocket ps;
    if (!open_if_socket(ps, iface, kEthIp))
        return -3;
    int32_t rc = -6;
    uint8_t peer[6];
    uint16_t seq;
    timeval start;
    static const char kData[] = "abcdefghijklmnopqrstuvwabcdefghi";
    constexpr uint32_t kDataLen = 32;
    constexpr uint32_t kIcmpLen = 8 + kDataLen;
    constexpr uint16_t kIdent = 0xF55A;
    uint8_t* buf = new (std::nothrow) uint8_t[1540];
    if (!buf) {
        rc = -3;
        goto out;
    }
    if (arp_resolve(iface, target, peer, strict ? 6 : 2, 100) != 0) {
        rc = -4;
        goto out;
    }
    seq = ++g_icmp.seq;
    {
        uint8_t* icmp = buf + kEthHdr + kIpHdr;
        icmp[0] = 8;
        icmp[1] = 0;
        put_be16(icmp, 2, 0);
        put_be16(icmp, 4, kIdent);
        put_be16(icmp, 6, seq);
        std::memcpy(icmp + 8, kData, kDataLen);
        put_be16(icmp, 2, icmp_checksum(icmp, kIcmpLen));
        uint8_t dscp = &g_ucRtpDSCPParam ? g_ucRtpDSCPParam : 0;
        build_ip(buf + kEthHdr, static_cast<uint8_t>(dscp << 2), static_cast<uint16_t>(kIpHdr + kIcmpLen),
                 seq, 128, IPPROTO_ICMP, ps.addr, target->sin_addr.s_addr);
        build_eth(buf, peer, ps.mac, kEthIp);
    }
    now_tv(&start);
    if (send_frame(ps.fd, ps.ifindex, kEthIp, buf, kEthHdr + kIpHdr + kIcmpLen, 0) < 1)
        goto out;
    for (;;) {
        for (;;) {
            ssize_t n = ::recv(ps.fd, buf, 1540, MSG_DONTWAIT);
            if (n < 0)
                break;
            if (n < static_cast<ssize_t>(kEthHdr + kIpHdr + 8))
                continue;
            const uint8_t* ip = buf + kEthHdr;
            uint32_t ihl = (ip[0] & 0x0F) * 4u;
            if (ihl < kIpHdr || static_cast<uint32_t>(n) < kEthHdr + ihl + 8)
                continue;
            const uint8_t* icmp = ip + ihl;
            if (std::memcmp(buf, ps.mac, 6) != 0 || std::memcmp(buf + 6, peer, 6) != 0 ||
                get_be16(buf, 12) != kEthIp || ip[9] != IPPROTO_ICMP ||
                std::memcmp(ip + 12, &target->sin_addr.s_addr, 4) != 0 || icmp[0] != 0 ||
                get_be16(icmp, 4) != kIdent || get_be16(icmp, 6) != seq)
                continue;
            rc = 0;
            goto out;
        }
        int64_t left = left_ms(start, timeout_ms);
        if (left <= 0)
            goto out;
        wait_readable(ps.fd, left);
    }
out:
    delete[] buf;
    ::close(ps.fd);
    return rc;
}

// ---- utilities ----

void util_memset(void* p, uint8_t byte, uint32_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < n; i++)
        b[i] = byte;
}

void util_memcpy(void* dst, const void* src, uint32_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; i++)
        d[i] = s[i];
}

void util_strcpy(char* dst, const char* src)
{
    while ((*dst++ = *src++) != '\0') {
    }
}

void put_be32(uint8_t* p, uint32_t off, uint32_t v)
{
    p[off] = static_cast<uint8_t>(v >> 24);
    p[off + 1] = static_cast<uint8_t>(v >> 16);
    p[off + 2] = static_cast<uint8_t>(v >> 8);
    p[off + 3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p, uint32_t off)
{
    return static_cast<uint32_t>(p[off]) << 24 | static_cast<uint32_t>(p[off + 1]) << 16 |
           static_cast<uint32_t>(p[off + 2]) << 8 | p[off + 3];
}

void put_be16(uint8_t* p, uint32_t off, uint16_t v)
{
    p[off] = static_cast<uint8_t>(v >> 8);
    p[off + 1] = static_cast<uint8_t>(v);
}

uint16_t get_be16(const uint8_t* p, uint32_t off)
{
    return static_cast<uint16_t>(p[off] << 8 | p[off + 1]);
}

uint32_t util_htonl(uint32_t v)
{
    return htonl(v);
}

uint16_t util_htons(uint16_t v)
{
    return htons(v);
}

namespace
{

uint32_t sum_bytes(uint32_t sum, const uint8_t* p, uint32_t len)
{
    for (uint32_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (len & 1)
        sum += static_cast<uint32_t>(p[len - 1] << 8);
    return sum;
}

uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

uint16_t ip_checksum(const void* p, uint32_t nwords)
{
    return fold(sum_bytes(0, static_cast<const uint8_t*>(p), nwords * 2));
}

uint32_t pseudo_checksum(uint32_t src, uint32_t dst, uint8_t proto, uint16_t len)
{
    return (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + proto + len;
}

uint16_t udp_checksum(const uint8_t* pkt, uint32_t src, uint32_t dst, uint8_t proto)
{
    uint16_t len = get_be16(pkt, 4);
    return fold(sum_bytes(pseudo_checksum(src, dst, proto, len), pkt, len));
}

uint16_t icmp_checksum(const uint8_t* pkt, uint32_t len)
{
    return fold(sum_bytes(0, pkt, len));
}

void list_append(UtilNode** head, UtilNode* node)
{
    node->next = nullptr;
    while (*head)
        head = &(*head)->next;
    *head = node;
}

UtilNode* list_find(UtilNode* head, int32_t key)
{
    for (; head; head = head->next)
        if (head->key == key)
            return head;
    return nullptr;
}

int64_t timeval_diff_ms(const struct timeval* start, const struct timeval* now)
{
    int64_t sec = now->tv_sec - start->tv_sec;
    int64_t usec = now->tv_usec - start->tv_usec;
    if (usec < 0) {
        sec -= 1;
        usec += 1000000;
    }
    return sec * 1000 + usec / 1000;
}
