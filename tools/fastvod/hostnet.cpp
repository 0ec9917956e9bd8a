#include "tools/fastvod/hostnet.h"

#include <cstdio>
#include <cstring>

#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fastvod
{

bool host_if(const char* name, unsigned* mtu, unsigned char* mac, int* index)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
    bool ok = ioctl(s, SIOCGIFINDEX, &ifr) == 0;
    if (ok)
        *index = ifr.ifr_ifindex;
    ok = ok && ioctl(s, SIOCGIFMTU, &ifr) == 0;
    if (ok)
        *mtu = static_cast<unsigned>(ifr.ifr_mtu);
    ok = ok && ioctl(s, SIOCGIFHWADDR, &ifr) == 0;
    if (ok)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    close(s);
    return ok;
}

int tx_socket(int ifindex)
{
    int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0); // protocol 0: sends only
    if (s < 0)
        return -1;
    sockaddr_ll sa{};
    sa.sll_family = AF_PACKET;
    sa.sll_ifindex = ifindex;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) < 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace fastvod
