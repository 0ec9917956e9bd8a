// Gateway hooks called by the lower layers, and the network identity
// globals they read.
//
// Get_TAVP_Mac answers from the call-server globals that the network
// start-up and the registration keep. MDIO_AutoDetect is in regist.cpp,
// DTL_CB in dspcmd.cpp.
#include "gateway/hooks.h"

#include "gateway/netcfg.h"

#include <arpa/inet.h>
#include <cstring>

#include "VOCE/common/voce/ut.h"

uint32_t g_dwLocalIpAddr = 0;
uint8_t g_oMacAddress[6] = {};
uint8_t g_ucRtpDSCPParam = 0;
uint16_t g_wVlanTag = 0xFFFF;
uint8_t g_oVlanPriority = 0;

std::atomic<uint8_t> g_oDirectSend{0};
char g_acTavpIpAddr[20] = "";
uint8_t g_oTavpMac[7] = {};
std::atomic<uint32_t> g_dwLinkStatus{1};


// Runs on the link's sending threads: reads the parsed address, which the
// main thread replaces in one store, never the text it is parsed from.
int Get_TAVP_Mac(const uint32_t* pRemoteAddr, uint8_t mac[6])
{
    if (!pRemoteAddr)
        UT_TRACE(UT_MOD_APP, 6, "uRemoteAddr NULL\r\n");
    uint32_t addr = pRemoteAddr ? *pRemoteAddr : 0;
    if (!g_oDirectSend)
        return 0;
    // inet_addr gives network order and INADDR_NONE for bad text; the
    // caller's address is host order, and INADDR_NONE matches nothing.
    uint32_t tavp = g_dwTavpIpAddr.load();
    if (tavp == INADDR_NONE)
        return 0;
    if (addr != ntohl(tavp))
        return 0;
    std::memcpy(mac, g_oTavpMac, 6);
    return 1;
}
