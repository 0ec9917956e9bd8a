// Network records of the boot environment over its variables.
#include "platform/bootnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool get_ip(const BootnetGet& get, const char* name, uint32_t* host)
{
    std::string v;
    struct in_addr a;
    if (!get(name, &v) || inet_pton(AF_INET, v.c_str(), &a) != 1)
        return false;
    *host = ntohl(a.s_addr);
    return true;
}

bool set_ip(const BootnetSet& set, const char* name, uint32_t host)
{
    struct in_addr a;
    a.s_addr = htonl(host);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return set(name, text);
}

int fail(int e)
{
    errno = e;
    return -1;
}

} // namespace

bool bootnet_handles(unsigned long req)
{
    return req <= 5;
}

int bootnet_request(unsigned long req, void* arg, const BootnetGet& get, const BootnetSet& set)
{
    if (!arg)
        return fail(EFAULT);
    auto* w = static_cast<uint32_t*>(arg);
    auto* b = static_cast<uint8_t*>(arg);
    switch (req) {
    case 0: {
        uint32_t v[3];
        if (!get_ip(get, "ipaddr", &v[0]) || !get_ip(get, "gatewayip", &v[1]) ||
            !get_ip(get, "netmask", &v[2]))
            return fail(ENOENT);
        std::memcpy(w, v, sizeof v);
        return 0;
    }
    case 1:
        return set_ip(set, "ipaddr", w[0]) && set_ip(set, "gatewayip", w[1]) &&
                       set_ip(set, "netmask", w[2])
                   ? 0
                   : fail(EIO);
    case 2: {
        std::string v;
        unsigned m[6];
        if (!get("ethaddr", &v) ||
            std::sscanf(v.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4],
                        &m[5]) != 6)
            return fail(ENOENT);
        for (int i = 0; i < 6; ++i)
            b[i] = static_cast<uint8_t>(m[i]);
        b[6] = b[7] = 0;
        return 0;
    }
    case 3: {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                      b[4], b[5]);
        return set("ethaddr", text) ? 0 : fail(EIO);
    }
    case 4:
        return get_ip(get, "serverip", w) ? 0 : fail(ENOENT);
    case 5:
        return set_ip(set, "serverip", w[0]) ? 0 : fail(EIO);
    default:
        return fail(ENOTTY);
    }
}
