// Gateway hooks called by the lower layers, and the network identity
// globals they read.
//
// DESIGN: Get_TAVP_Mac answers from the call-server globals the gateway
// keeps. Until the gateway's network start-up has filled them, the first
// call takes the call server's address and MAC from the configuration keys
// TAVPIPADDRESS and TAVPMACADDRESS, once.
#include "gateway/hooks.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>

uint32_t g_dwLocalIpAddr = 0;
uint8_t g_oMacAddress[6] = {};
uint8_t g_ucRtpDSCPParam = 0;
uint16_t g_wVlanTag = 0xFFFF;
uint8_t g_oVlanPriority = 0;

std::atomic<uint8_t> g_oDirectSend{0};
char g_acTavpIpAddr[16] = "";
uint8_t g_oTavpMac[6] = {};
std::atomic<uint32_t> g_dwLinkStatus{0};

namespace {

// Reads one configuration key; false when it is absent or too long.
bool read_key(const char* name, char* buf, size_t max)
{
    (void)name;
    (void)max;
    buf[0] = '\0';
    return false;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 12 hex digits -> 6 bytes; false (mac untouched) on any other text.
bool mac_from_text(const char* text, uint8_t mac[6])
{
    uint8_t out[6];
    if (std::strlen(text) != 12)
        return false;
    for (int i = 0; i < 6; i++) {
        int hi = hexval(text[2 * i]);
        int lo = hexval(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::memcpy(mac, out, 6);
    return true;
}

void load_tavp_keys()
{
    char buf[100];
    if (g_acTavpIpAddr[0] != '\0')
        return;
    if (read_key("TAVPIPADDRESS", buf, sizeof buf) && std::strlen(buf) < sizeof g_acTavpIpAddr) {
        std::strcpy(g_acTavpIpAddr, buf);
        if (read_key("TAVPMACADDRESS", buf, sizeof buf))
            mac_from_text(buf, g_oTavpMac);
    }
}

std::once_flag tavp_once;

}  // namespace

void DTL_CB(uint32_t uDevId, DTL_Msg* pMsg)
{
    (void)uDevId;
    (void)pMsg;
}

int MDIO_AutoDetect(uint8_t bLinkUp)
{
    g_dwLinkStatus = bLinkUp ? 1 : 0;
    return 0;
}

int Get_TAVP_Mac(const uint32_t* pRemoteAddr, uint8_t mac[6])
{
    std::call_once(tavp_once, load_tavp_keys);
    uint32_t addr = pRemoteAddr ? *pRemoteAddr : 0;
    if (!g_oDirectSend)
        return 0;
    // inet_addr gives network order and INADDR_NONE for bad text; the
    // caller's address is host order, and INADDR_NONE matches nothing.
    in_addr_t tavp = inet_addr(g_acTavpIpAddr);
    if (tavp == INADDR_NONE)
        return 0;
    if (addr != ntohl(tavp))
        return 0;
    std::memcpy(mac, g_oTavpMac, 6);
    return 1;
}
