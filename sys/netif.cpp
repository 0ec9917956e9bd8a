// Interface, route, VLAN and sysctl helpers.
#include "sys/netif.h"

#include "platform/sysctl.h"
#include "sys/ethdrv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char* const kIfName[3] = {"eth0", "wan0", "eth1"};

const char* if_name(int32_t iface, int32_t last)
{
    return iface >= 0 && iface <= last ? kIfName[iface] : nullptr;
}

// Closes the helper's socket on every way out.
struct Sock {
    int fd = eth_priv_socket();
    ~Sock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }
};

// Copies at most size - 1 characters and a NUL.
void copy_name(char* dst, const char* src, size_t size)
{
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void set_in(struct sockaddr* sa, uint32_t net_order)
{
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = net_order;
    std::memcpy(sa, &sin, sizeof sin);
}

uint32_t get_in(const struct sockaddr* sa)
{
    struct sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof sin);
    return sin.sin_addr.s_addr;
}

int vlan_request(int32_t iface, unsigned long req, uint32_t word)
{
    const char* name = if_name(iface, 1);
    if (!name)
        return -1;
    Sock s;
    if (!s.ok())
        return -2;
    uint8_t data[4];
    std::memcpy(data, &word, 4);
    return eth_priv_ioctl(s.fd, name, req, data, sizeof data) == 0 ? 0 : -3;
}

// One parsed line of /proc/net/route.
struct RouteLine {
    char dev[21];
    unsigned long dst, gw, mask, mtu, window;
    unsigned short flags, irtt;
    short metric;
};

// Calls fn(index, line) for each route; returns the route count, or -1
// when the table cannot be opened. fn returning false stops the walk.
template <typename Fn>
int walk_routes(Fn fn)
{
    FILE* f = std::fopen("/proc/net/route", "r");
    if (!f)
        return -1;
    char line[258];
    int count = 0;
    bool header = true;
    while (std::fgets(line, sizeof line, f)) {
        bool whole = std::strchr(line, '\n') != nullptr;
        if (!whole) {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        if (header) {
            header = false;
            continue;
        }
        RouteLine r;
        if (std::sscanf(line, "%20s %lX %lX %hX %*d %*u %hd %lX %lu %lu %hu", r.dev, &r.dst, &r.gw,
                        &r.flags, &r.metric, &r.mask, &r.mtu, &r.window, &r.irtt) != 9)
            continue;
        bool go = fn(count, r);
        count++;
        if (!go)
            break;
    }
    std::fclose(f);
    return count;
}

void fill_rtentry(const RouteLine& r, struct rtentry* out)
{
    char* dev = out->rt_dev;
    std::memset(out, 0, sizeof *out);
    set_in(&out->rt_dst, static_cast<uint32_t>(r.dst));
    set_in(&out->rt_gateway, static_cast<uint32_t>(r.gw));
    set_in(&out->rt_genmask, static_cast<uint32_t>(r.mask));
    out->rt_flags = r.flags;
    out->rt_metric = r.metric;
    out->rt_mtu = r.mtu;
    out->rt_window = r.window;
    out->rt_irtt = r.irtt;
    out->rt_dev = dev;
    if (dev) {
        copy_name(dev, r.dev, 16);
    }
}

int if_flags(int sock, const char* name, short* flags)
{
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    copy_name(ifr.ifr_name, name, IFNAMSIZ);
    if (::ioctl(sock, SIOCGIFFLAGS, &ifr) < 0)
        return -1;
    *flags = ifr.ifr_flags;
    return 0;
}

int set_flags(int sock, const char* name, short flags)
{
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    copy_name(ifr.ifr_name, name, IFNAMSIZ);
    ifr.ifr_flags = flags;
    return ::ioctl(sock, SIOCSIFFLAGS, &ifr);
}

// Reads (get) or writes (set) one IPv4 address request.
int if_addr(int sock, const char* name, unsigned long req, uint32_t* net_order, bool set)
{
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    copy_name(ifr.ifr_name, name, IFNAMSIZ);
    if (set)
        set_in(&ifr.ifr_addr, *net_order);
    if (::ioctl(sock, req, &ifr) < 0)
        return -1;
    if (!set)
        *net_order = get_in(&ifr.ifr_addr);
    return 0;
}

bool if_listed(int sock, const char* name, bool* ok)
{
    struct ifreq list[10];
    struct ifconf ifc;
    std::memset(list, 0, sizeof list);
    ifc.ifc_len = sizeof list;
    ifc.ifc_req = list;
    *ok = ::ioctl(sock, SIOCGIFCONF, &ifc) == 0;
    if (!*ok)
        return false;
    int n = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
    for (int i = 0; i < n && i < 10; i++)
        if (std::strncmp(list[i].ifr_name, name, IFNAMSIZ) == 0)
            return true;
    return false;
}

} // namespace

int set_ip_default_ttl(uint32_t, uint32_t ttl)
{
    const int name[3] = {3, 5, 37};
    int v = static_cast<int>(ttl & 0xFF);
    return plat_sysctl(name, 3, nullptr, nullptr, &v, sizeof v) == 0 ? 0 : -2;
}

int set_igmp_version(uint32_t, uint32_t value)
{
    const int name[3] = {3, 5, 17};
    int v = static_cast<int>(value);
    if (plat_sysctl(name, 3, nullptr, nullptr, &v, sizeof v) != 0) {
        std::printf("sysctl - igmp_version err=%d\n", errno);
        return -2;
    }
    return 0;
}

int add_net_route(int32_t iface, uint32_t addr, uint32_t mask)
{
    const char* name = if_name(iface, 2);
    if (!name)
        return -1;
    Sock s;
    if (!s.ok())
        return -2;
    return route_add(s.fd, name, addr & mask, 0, mask) == 0 ? 0 : -3;
}

int set_vlan_tag(int32_t iface, uint32_t priority, uint32_t vid)
{
    return vlan_request(iface, ETH_PRIV_VLAN_SET, (priority & 7) << 13 | (vid & 0xFFF));
}

int clr_vlan_tag(int32_t iface)
{
    return vlan_request(iface, ETH_PRIV_VLAN_CLR, 0);
}

int get_route(int32_t n, struct rtentry* out)
{
    bool found = false;
    int count = walk_routes([&](int i, const RouteLine& r) {
        if (n >= 0 && i == n) {
            if (out)
                fill_rtentry(r, out);
            found = true;
        }
        return true;
    });
    if (count < 0) {
        std::printf("get_route(): Cannot open proc route file (%m)");
        return 0;
    }
    return found ? n : count;
}

int route_add(int sock, const char* ifname, uint32_t dst, uint32_t gateway, uint32_t mask)
{
    struct rtentry rt;
    std::memset(&rt, 0, sizeof rt);
    if (gateway) {
        set_in(&rt.rt_dst, 0);
        set_in(&rt.rt_genmask, 0);
        set_in(&rt.rt_gateway, htonl(gateway));
        rt.rt_flags = RTF_UP | RTF_GATEWAY;
    } else {
        set_in(&rt.rt_dst, htonl(dst & mask));
        set_in(&rt.rt_genmask, htonl(mask));
        set_in(&rt.rt_gateway, 0);
        rt.rt_flags = RTF_UP;
    }
    char dev[IFNAMSIZ] = {};
    if (ifname)
        copy_name(dev, ifname, IFNAMSIZ);
    rt.rt_dev = ifname ? dev : nullptr;
    return ::ioctl(sock, SIOCADDRT, &rt) == 0 ? 0 : errno;
}

int route_delete(int sock, struct rtentry* route)
{
    if (!route)
        return 0;
    uint32_t dst = get_in(&route->rt_dst), mask = get_in(&route->rt_genmask),
             gw = get_in(&route->rt_gateway);
    bool match = false;
    walk_routes([&](int, const RouteLine& r) {
        match = static_cast<uint32_t>(r.dst) == dst && static_cast<uint32_t>(r.mask) == mask &&
                static_cast<uint32_t>(r.gw) == gw;
        return !match;
    });
    if (!match)
        return 0;
    set_in(&route->rt_dst, dst);
    set_in(&route->rt_genmask, mask);
    set_in(&route->rt_gateway, gw);
    return ::ioctl(sock, SIOCDELRT, route) == 0 ? 0 : errno;
}

int del_net_route(int32_t iface, uint32_t addr, uint32_t mask)
{
    const char* name = if_name(iface, 2);
    if (!name)
        return -1;
    Sock s;
    if (!s.ok())
        return -2;
    uint32_t dst = htonl(addr & mask), m = htonl(mask);
    bool found = false;
    char dev[IFNAMSIZ] = {};
    struct rtentry rt;
    std::memset(&rt, 0, sizeof rt);
    walk_routes([&](int, const RouteLine& r) {
        if (r.gw == 0 && static_cast<uint32_t>(r.dst) == dst && static_cast<uint32_t>(r.mask) == m) {
            rt.rt_dev = dev;
            fill_rtentry(r, &rt);
            found = true;
        }
        return !found;
    });
    if (!found)
        return -1;
    return route_delete(s.fd, &rt);
}

int list_routes(RoutePrintFn cb)
{
    int last = 0;
    bool called = false;
    int count = walk_routes([&](int i, const RouteLine& r) {
        if (!cb)
            return true;
        uint8_t d[4], m[4], g[4];
        uint32_t v = static_cast<uint32_t>(r.dst);
        std::memcpy(d, &v, 4);
        v = static_cast<uint32_t>(r.mask);
        std::memcpy(m, &v, 4);
        v = static_cast<uint32_t>(r.gw);
        std::memcpy(g, &v, 4);
        last = cb(" [%d] %s addr=%d.%d.%d.%d mask=%d.%d.%d.%d gateway=%d.%d.%d.%d\n\r", i, r.dev,
                  d[0], d[1], d[2], d[3], m[0], m[1], m[2], m[3], g[0], g[1], g[2], g[3]);
        called = true;
        return true;
    });
    return called ? last : (count < 0 ? 0 : count);
}

int arp_cache_lookup(int32_t iface, uint32_t addr, uint8_t mac[6])
{
    const char* name = if_name(iface, 2);
    if (!name)
        return -1;
    if (!mac)
        return -2;
    Sock s;
    if (!s.ok())
        return -3;
    struct arpreq req;
    std::memset(&req, 0, sizeof req);
    set_in(&req.arp_pa, htonl(addr));
    copy_name(req.arp_dev, name, sizeof req.arp_dev);
    if (::ioctl(s.fd, SIOCGARP, &req) < 0 || !(req.arp_flags & ATF_COM))
        return -4;
    std::memcpy(mac, req.arp_ha.sa_data, 6);
    return 0;
}

uint32_t ip_broadcast_addr(uint32_t addr, uint32_t mask)
{
    uint32_t low = mask & (~mask + 1);
    return low ? (addr & mask) | (low - 1) : 0xFFFFFFFFu;
}

int set_if_config(int32_t iface, uint32_t addr, uint32_t mask, uint32_t gateway, const uint8_t* mac)
{
    const char* name = if_name(iface, 1);
    if (!name)
        return -1;
    Sock s;
    if (!s.ok())
        return -2;
    bool list_ok = false;
    bool present = if_listed(s.fd, name, &list_ok);
    if (!list_ok)
        return -2;
    short flags = 0;

    if (addr == 0) {
        if (!present)
            return -5;
        if (if_flags(s.fd, name, &flags) < 0)
            return -6;
        set_flags(s.fd, name, static_cast<short>(flags & ~IFF_UP));
        return 0;
    }
    if (addr == 0xFFFFFFFFu) {
        if (!present)
            return -5;
        if (if_flags(s.fd, name, &flags) < 0)
            return -3;
        set_flags(s.fd, name, static_cast<short>(flags | IFF_UP | IFF_BROADCAST));
        return 0;
    }

    if (mac && present) {
        struct ifreq ifr;
        std::memset(&ifr, 0, sizeof ifr);
        copy_name(ifr.ifr_name, name, IFNAMSIZ);
        if (::ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0)
            return -4;
        if (ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER && std::memcmp(ifr.ifr_hwaddr.sa_data, mac, 6) != 0) {
            bool up = if_flags(s.fd, name, &flags) == 0 && (flags & IFF_UP);
            if (up)
                set_flags(s.fd, name, static_cast<short>(flags & ~IFF_UP));
            std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
            ::ioctl(s.fd, SIOCSIFHWADDR, &ifr);
            if (up)
                set_flags(s.fd, name, flags);
        }
    }

    uint32_t cur = 0, want = htonl(addr);
    if (if_addr(s.fd, name, SIOCGIFADDR, &cur, false) < 0)
        return -7;
    if (cur != want)
        if_addr(s.fd, name, SIOCSIFADDR, &want, true);
    uint32_t nm = 0;
    if (if_addr(s.fd, name, SIOCGIFNETMASK, &nm, false) < 0)
        return -8;
    if (mask != 0 && nm != htonl(mask)) {
        nm = htonl(mask);
        if_addr(s.fd, name, SIOCSIFNETMASK, &nm, true);
    }
    uint32_t brd = htonl(ip_broadcast_addr(addr, ntohl(nm)));
    if_addr(s.fd, name, SIOCSIFBRDADDR, &brd, true);
    if (if_flags(s.fd, name, &flags) == 0)
        set_flags(s.fd, name, static_cast<short>(flags | IFF_UP));

    if (gateway && mask) {
        // Replace the interface's routes: collect first, then delete.
        struct Rt {
            struct rtentry e;
            char dev[16];
        };
        Rt rts[32];
        int n = 0;
        walk_routes([&](int, const RouteLine& r) {
            if (std::strcmp(r.dev, name) == 0 && n < 32) {
                rts[n].e.rt_dev = rts[n].dev;
                fill_rtentry(r, &rts[n].e);
                n++;
            }
            return true;
        });
        for (int i = 0; i < n; i++)
            route_delete(s.fd, &rts[i].e);
        route_add(s.fd, name, addr, 0, mask);
        if (iface == 0)
            route_add(s.fd, name, 0, gateway, 0);
    }
    return 0;
}
