// Private requests of the board's Ethernet driver.
#include "sys/ethdrv.h"

#include "platform/device.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>

int eth_priv_socket(void)
{
    return ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int eth_priv_ioctl(int sock, const char* ifname, unsigned long req, uint8_t* data, size_t len)
{
    if (!ifname || (len && !data) || len > ETH_IFREQ_DATA_SIZE ||
        std::strlen(ifname) >= IFNAMSIZ) {
        errno = EINVAL;
        return -1;
    }
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, ifname, std::strlen(ifname));
    auto* area = reinterpret_cast<uint8_t*>(&ifr) + ETH_IFREQ_DATA;
    if (len)
        std::memcpy(area, data, len);
    if (dev_netif_ioctl(sock, req, &ifr) < 0)
        return -1;
    if (len)
        std::memcpy(data, area, len);
    return 0;
}
