// The gateway's hooks and identity globals as the link's tests set them.
#include <cstring>

#include "link/tests/support/gw_stubs.h"

uint32_t g_dwLocalIpAddr = 0;
uint8_t g_oMacAddress[6] = {};
std::atomic<int> g_stubDirectSend{0};
uint8_t g_stubTavpMac[6] = {};
uint32_t g_stubTavpIp = 0;

int Get_TAVP_Mac(const uint32_t* pRemoteAddr, uint8_t mac[6])
{
    if (!g_stubDirectSend || !pRemoteAddr || *pRemoteAddr != g_stubTavpIp)
        return 0;
    std::memcpy(mac, g_stubTavpMac, 6);
    return 1;
}
