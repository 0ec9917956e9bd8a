// Default gateway from /proc/net/route (the kernel's table of the
// calling thread's network namespace).
#include "platform/netgw.h"

#include <cstdio>
#include <cstring>

int plat_default_gateway(const char* ifname, uint32_t* gw)
{
    FILE* f = std::fopen("/proc/net/route", "r");
    if (!f)
        return -1;
    char line[256];
    int rc = -1;
    // Iface Destination Gateway Flags ...; the words are hex in the
    // kernel's byte order, which is how the address sits in memory.
    while (std::fgets(line, sizeof line, f)) {
        char name[32];
        unsigned dest, via, flags;
        if (std::sscanf(line, "%31s %x %x %x", name, &dest, &via, &flags) != 4)
            continue;
        if (std::strcmp(name, ifname) == 0 && dest == 0 && (flags & 0x2)) {
            *gw = via;
            rc = 0;
            break;
        }
    }
    std::fclose(f);
    return rc;
}
