// Network configuration from the configuration store and the boot
// environment, DiffServ and option keys, boot-environment requests and the
// eth0 queries.
#include "gateway/netcfg.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/callctl.h"
#include "gateway/dspchan.h"
#include "gateway/systone.h"
#include "link/pt.h"
#include "platform/device.h"
#include "platform/netgw.h"
#include "sys/config.h"
#include "sys/netif.h"
#include "sys/rawpkt.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

uint32_t g_dwRouterIpAddr;
uint32_t g_dwNetMaskAddr;
uint8_t g_oDhcpMode;
uint8_t g_oRemoteMode;
uint8_t g_oSetDirectSending;
std::atomic<uint32_t> g_dwTavpIpAddr{0};
char g_acTavpMacText[100];
uint32_t g_dwNaptIpAddr;
uint16_t g_wNaptPort;
uint8_t g_oNaptDetected;
char g_acIpsecDefaultKey[24];
char g_acIpsecSharedKey[24];
uint16_t g_wNetworkJitter = 20;
uint8_t g_oDualFilter;
uint16_t g_wDualFilterWord = 0x900F;
uint8_t g_oFaxEchoCan;
int g_iBootEnvFd = -1;

const char* const kIpsecDefaultKeyName = "IPSECDEFAULTKEY";
const char* const kIpsecSharedKeyName = "IPSECSHAREDKEY";

namespace {

// Boot-environment requests.
enum : unsigned long {
    BOOTENV_GET_NET = 0,
    BOOTENV_SET_NET = 1,
    BOOTENV_GET_MAC = 2,
    BOOTENV_SET_MAC = 3,
    BOOTENV_GET_SERVER = 4,
    BOOTENV_SET_SERVER = 5,
};

constexpr const char* kDefaultKey = "QX-BOLMANTH-RIVEWAP-ZUN7";
constexpr const char* kDefaultSharedKey = "WUF-MONDRAVO-TULBIN-QAX4";

// Reads a key; false when it is missing (or does not fit).
bool get_key(const char* name, char* buf, uint16_t size)
{
    buf[0] = 0;
    return ConfigGetParam(name, buf, size) == 0;
}

bool key_is(const char* name, const char* value)
{
    char buf[100];
    return get_key(name, buf, sizeof buf) && std::strcmp(buf, value) == 0;
}

void set_dotted(const char* key, uint32_t netOrder)
{
    struct in_addr a;
    a.s_addr = netOrder;
    ConfigSetParam(key, inet_ntoa(a));
}

// A 24-character key setting; the built-in default when missing.
void load_key(const char* name, const char* def, char* out)
{
    char buf[100];
    const char* v = get_key(name, buf, sizeof buf) && std::strlen(buf) == 24 ? buf : def;
    std::memcpy(out, v, 24);
}

int if_query(unsigned long req, const char* who, uint32_t* out)
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth0");
    int rc = s < 0 ? -1 : ::ioctl(s, req, &ifr);
    if (s >= 0)
        ::close(s);
    if (rc < 0) {
        UT_TRACE(UT_MOD_APP, 1, "%s : ioctl Error %d\r\n", who, rc);
        return -1;
    }
    if (out) {
        const auto* sin = reinterpret_cast<const struct sockaddr_in*>(&ifr.ifr_addr);
        *out = sin->sin_addr.s_addr;
    }
    return 1;
}

} // namespace

void Set_TavpIpText(const char* text)
{
    std::snprintf(g_acTavpIpAddr, sizeof g_acTavpIpAddr, "%s", text ? text : "");
    uint32_t a = g_acTavpIpAddr[0] ? inet_addr(g_acTavpIpAddr) : 0;
    g_dwTavpIpAddr = a;
    // The link takes orders only from this address (0: from anyone).
    ptSetCallServerAddr(a == INADDR_NONE ? 0 : ntohl(a));
}

int GetLocalNetInfo()
{
    uint32_t net[3] = {};
    uint8_t mac[8] = {};
    if (dev_ioctl(g_iBootEnvFd, BOOTENV_GET_NET, net) < 0 ||
        dev_ioctl(g_iBootEnvFd, BOOTENV_GET_MAC, mac) < 0) {
        UT_TRACE(UT_MOD_APP, 6, "IOCTL_GET_IP fail!\r\n");
        return -1;
    }
    g_dwLocalIpAddr = htonl(net[0]);
    g_dwRouterIpAddr = htonl(net[1]);
    g_dwNetMaskAddr = htonl(net[2]);
    std::memcpy(g_oMacAddress, mac, 6);
    return 0;
}

void SetLocalNetwork(uint32_t ip, uint32_t mask, uint32_t gateway)
{
    UT_TRACE(UT_MOD_APP, 6, "SetLocalNetwork\r\n");
    uint32_t net[3] = {ntohl(ip), ntohl(gateway), ntohl(mask)};
    dev_ioctl(g_iBootEnvFd, BOOTENV_SET_NET, net);
}

void SetLocalServerIP(uint32_t ip)
{
    UT_TRACE(UT_MOD_APP, 6, "\r\n\r\nSetLocalServerIP : %x\r\n\r\n", ip);
    uint32_t host = ntohl(ip);
    dev_ioctl(g_iBootEnvFd, BOOTENV_SET_SERVER, &host);
}

void GetLocalServerIP()
{
    uint32_t ip = 0;
    dev_ioctl(g_iBootEnvFd, BOOTENV_GET_SERVER, &ip);
    UT_TRACE(UT_MOD_APP, 6, "ServerIp : %x\r\n", ip);
}

void SetLocalMac(const uint8_t* mac)
{
    uint8_t rec[8] = {};
    std::memcpy(rec, mac, 6);
    dev_ioctl(g_iBootEnvFd, BOOTENV_SET_MAC, rec);
}

int get_my_ip_addr(uint32_t* out)
{
    return if_query(SIOCGIFADDR, "get_my_ip_addr", out);
}

int get_my_netmask_addr(uint32_t* out)
{
    return if_query(SIOCGIFNETMASK, "get_my_netmask_addr", out);
}

// The board kernel's gateway request is answered from the routing table.
int get_my_gateway_addr(uint32_t* out)
{
    uint32_t gw = 0;
    if (plat_default_gateway("eth0", &gw) < 0) {
        UT_TRACE(UT_MOD_APP, 1, "%s : ioctl Error %d\r\n", "get_my_gateway_addr", -1);
        return -1;
    }
    if (out)
        *out = gw;
    return 1;
}

int arp_table_getentry(uint32_t ip, uint8_t* mac)
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct arpreq r = {};
    auto* sin = reinterpret_cast<struct sockaddr_in*>(&r.arp_pa);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = ip;
    std::snprintf(r.arp_dev, sizeof r.arp_dev, "eth0");
    int rc = s < 0 ? -1 : ::ioctl(s, SIOCGARP, &r);
    int err = errno;
    if (s >= 0)
        ::close(s);
    if (rc == 0) {
        std::memcpy(mac, r.arp_ha.sa_data, 6);
        UT_TRACE(UT_MOD_APP, 1, "arp_table_getentry :ioctl succeded.\r\n");
        UT_TRACE(UT_MOD_APP, 1, "IP:%08x, MAC:%02x %02x %02x %02x %02x %02x\r\n", ip, mac[0],
                 mac[1], mac[2], mac[3], mac[4], mac[5]);
    } else {
        UT_TRACE(UT_MOD_APP, 1, "arp_table_getentry : ioctl failed. !!! SIOCGARP errno:%x\r\n",
                 err);
        UT_TRACE(UT_MOD_APP, 1, "IP:%08x\r\n", ip);
    }
    return rc;
}

void _InitializeDiffServParam()
{
    g_ucRtpDSCPParam = 0;
    char cls[100], bits[100];
    bool valid = key_is("DIFFSERV_RTP", "ENABLED");
    if (valid) {
        if (!get_key("PHBCLASS_RTP", cls, sizeof cls))
            return;
        int t = 0;
        const char* bitKey = nullptr;
        if (std::strcmp(cls, "PHB_DE") == 0)
            t = 0;
        else if (std::strcmp(cls, "PHB_EF") == 0)
            t = 0xB8;
        else if (std::strcmp(cls, "PHB_AF") == 0)
            bitKey = "PHBAF_RTP";
        else if (std::strcmp(cls, "PHB_UD") == 0)
            bitKey = "DSCPUD_RTP";
        else
            valid = false;
        if (bitKey) {
            if (!get_key(bitKey, bits, sizeof bits)) {
                valid = false;
            } else {
                for (int i = 0; i < 6; ++i) {
                    if (bits[i] != '0' && bits[i] != '1') {
                        valid = false;
                        break;
                    }
                    if (bits[i] == '1')
                        t |= 1 << (7 - i);
                }
            }
        }
        if (valid) {
            g_ucRtpDSCPParam = static_cast<uint8_t>(t / 4);
            UT_TRACE(UT_MOD_APP, 6, "_InitializeDiffServParam : g_ucRtpDSCPParam = %02x\r\n", t);
            int rc = set_ip_default_ttl(0, 128);
            if (rc < 0)
                UT_TRACE(UT_MOD_APP, 6, "Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\r\n",
                         rc, g_ucRtpDSCPParam);
            ptPktSetTos(static_cast<uint8_t>((g_ucRtpDSCPParam & 0x3F) * 4));
            return;
        }
    }
    g_ucRtpDSCPParam = 4;
    int rc = set_ip_default_ttl(0, 128);
    if (rc < 0)
        UT_TRACE(UT_MOD_APP, 6, "Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\r\n", rc,
                 g_ucRtpDSCPParam);
    ptPktSetTos(0x10);
}

void Init_OptionParam()
{
    char buf[100];
    g_wNetworkJitter = 20;
    if (!get_key("DUALFILTER", buf, sizeof buf)) {
        g_oDualFilter = 1;
        g_wDualFilterWord = 0x900F;
    } else if (std::strcmp(buf, "DISABLED") == 0) {
        g_oDualFilter = 0;
    } else {
        g_oDualFilter = 1;
        g_wDualFilterWord = std::strcmp(buf, "DFDATTEN") == 0 ? 0x920F : 0x900F;
        std::printf("DUALFILTER : fifo[4]=%04x\r\n", g_wDualFilterWord);
    }
    std::printf("DUALFILTER = %d, %04x\r\n", g_oDualFilter, g_wDualFilterWord);
    if (key_is("FAXECHOCAN", "DISABLED")) {
        g_oFaxEchoCan = 0;
        UT_TRACE(UT_MOD_APP, 6, "Fax Echo Cancellation > DISABLE \r\n");
    } else {
        g_oFaxEchoCan = 1;
        UT_TRACE(UT_MOD_APP, 6, "Fax Echo Cancellation > ENABLE \r\n");
    }
    if (get_key("NETWORK_JITTER", buf, sizeof buf)) {
        g_wNetworkJitter = static_cast<uint16_t>(std::strtoul(buf, nullptr, 10));
        UT_TRACE(UT_MOD_APP, 6, "NETWORK_JITTER : %d\r\n", g_wNetworkJitter);
    } else {
        ConfigSetParam("NETWORK_JITTER", "20");
    }
    ConfigSetParam("IF0ENABLED", "YES");
    static const struct {
        const char* key;
        const char* def;
    } kDefaults[] = {
        {"IPMODE", "LOCAL"},     {"SETDIRECTSENDING", "YES"}, {"TAVPIPADDRESS", "10.10.10.2"},
        {"T1ENABLE", "NO"},      {"BTENABLE", "NO"},
    };
    bool missing = false;
    for (const auto& d : kDefaults) {
        char v[31];
        if (ConfigGetParam(d.key, v, sizeof v) == 2) {
            ConfigSetParam(d.key, d.def);
            missing = true;
        }
    }
    char pw[31];
    if (ConfigGetParam("$PWVAL", pw, sizeof pw) == 2)
        missing = true;
    if (get_key("IF0VLANTAG", buf, sizeof buf) && buf[0]) {
        g_wVlanTag = static_cast<uint16_t>(std::strtoul(buf, nullptr, 10));
        UT_TRACE(UT_MOD_APP, 6, "VLANTAG >>> %d\r\n", g_wVlanTag);
    } else {
        g_wVlanTag = 0xFFFF;
    }
    if (get_key("IF0PRIORITYTAG", buf, sizeof buf) && buf[0]) {
        g_oVlanPriority = static_cast<uint8_t>(std::strtoul(buf, nullptr, 10));
        UT_TRACE(UT_MOD_APP, 6, "PRIORITYTAG >>> %d\r\n", g_oVlanPriority);
    } else {
        g_oVlanPriority = 0;
    }
    if (g_wVlanTag == 0xFFFF)
        clr_vlan_tag(0);
    else
        set_vlan_tag(0, g_oVlanPriority, g_wVlanTag);
    if (missing)
        ConfigCommit();
}

int CSLNK_SetParam()
{
    char buf[100];
    g_oRegistered = 0;
    g_oSysToneReady = 0;
    g_dwRegTryCount = 0;
    g_oRegHdrByte = 0;
    g_dwGwNo = 0;
    g_oResetCause = 0;
    g_oRegUnicast = 1;

    ConfigParamInit();
    Init_OptionParam();

    if (!get_key("IF0DHCP", buf, sizeof buf)) {
        ConfigSetParam("IF0DHCP", "FIXED");
        g_oDhcpMode = 0;
    } else {
        g_oDhcpMode = std::strcmp(buf, "FIXED") != 0;
    }
    ConfigSetParam("IF0DHCP_A", g_oDhcpMode ? "Dynamic" : "Static");

    if (get_key("IPMODE", buf, sizeof buf)) {
        if (std::strcmp(buf, "REMOTE") == 0) {
            g_oRemoteMode = 1;
            g_oSetDirectSending = 0;
        } else {
            g_oRemoteMode = 0;
            ConfigSetParam("IPMODE", "LOCAL");
            if (get_key("SETDIRECTSENDING", buf, sizeof buf)) {
                if (std::strcmp(buf, "NO") == 0) {
                    g_oSetDirectSending = 0;
                } else {
                    ConfigSetParam("SETDIRECTSENDING", "YES");
                    g_oSetDirectSending = 1;
                }
            }
        }
    }

    char ip[20];
    Set_TavpIpText("");
    if (ConfigGetParam("TAVPIPADDRESS", ip, sizeof ip) == 0)
        Set_TavpIpText(ip);
    if (get_key("TAVPMACADDRESS", g_acTavpMacText, sizeof g_acTavpMacText)) {
        UT_TRACE(UT_MOD_APP, 6, "CSLNK_SetParam >>> TAVO  MAC Addr : %s\r\n", g_acTavpMacText);
        MacStr2Bytes(g_oTavpMac, g_acTavpMacText);
    } else {
        g_acTavpMacText[0] = 0;
        std::memset(g_oTavpMac, 0, sizeof g_oTavpMac);
    }

    g_dwNaptIpAddr = 0;
    g_wNaptPort = 0;
    std::memset(g_oRouterMac, 0, sizeof g_oRouterMac);
    load_key(kIpsecDefaultKeyName, kDefaultKey, g_acIpsecDefaultKey);
    load_key(kIpsecSharedKeyName, kDefaultSharedKey, g_acIpsecSharedKey);

    Gw_ResetPortState();
    _InitializeDiffServParam();
    std::memset(g_acLastTavpMac, 0, sizeof g_acLastTavpMac);

    if (!g_oDhcpMode) {
        if (GetLocalNetInfo() != 0) {
            UT_TRACE(UT_MOD_APP, 6, "GetLocalNetInfo fail\r\n");
            return -1;
        }
        set_dotted("IF0IPADDRESS", g_dwLocalIpAddr);
        set_dotted("IF0IPADDRESS_A", g_dwLocalIpAddr);
        set_dotted("IF0IPGATEWAY", g_dwRouterIpAddr);
        set_dotted("IF0IPGATEWAY_A", g_dwRouterIpAddr);
        set_dotted("IF0IPNETMASK", g_dwNetMaskAddr);
        set_dotted("IF0IPNETMASK_A", g_dwNetMaskAddr);
    } else {
        if (get_my_ip_addr(&g_dwLocalIpAddr) < 0 || get_my_netmask_addr(&g_dwNetMaskAddr) < 0 ||
            get_my_gateway_addr(&g_dwRouterIpAddr) < 0) {
            UT_TRACE(UT_MOD_APP, 6, "\r\n\r\n\r\n\r\nDHCP failed\r\n");
            return -1;
        }
        std::memset(g_oMacAddress, 0, sizeof g_oMacAddress);
        uint8_t mac[8] = {};
        if (dev_ioctl(g_iBootEnvFd, BOOTENV_GET_MAC, mac) < 0) {
            UT_TRACE(UT_MOD_APP, 6, "IOCTL_GET_MAC fail!\r\n");
            return -1;
        }
        std::memcpy(g_oMacAddress, mac, 6);
        set_dotted("IF0IPADDRESS_A", g_dwLocalIpAddr);
        set_dotted("IF0IPGATEWAY_A", g_dwRouterIpAddr);
        set_dotted("IF0IPNETMASK_A", g_dwNetMaskAddr);
        ConfigSetParam("IF0IPDNS_A", "");
        ConfigSetParam("IF0DNSDOMAINNAME_A", "");
        ConfigSetParam("IF0VLANTAG_A", "");
        ConfigSetParam("IF0PRIORITYTAG_A", "");
    }

    g_iRegRetryTimer = g_oRemoteMode ? 10 : 100 + 100 * (g_oMacAddress[5] % 5);

    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", g_oMacAddress[0],
                  g_oMacAddress[1], g_oMacAddress[2], g_oMacAddress[3], g_oMacAddress[4],
                  g_oMacAddress[5]);
    ConfigSetParam("IF0MAC", buf);
    ConfigCommit();

    SysTone_Clear();

    if (get_key("RESETCAUSE", buf, sizeof buf) && std::strcmp(buf, "NO") != 0) {
        g_oResetCause = static_cast<uint8_t>(buf[0] - '0');
        ConfigSetParam("RESETCAUSE", "NO");
        ConfigCommit();
    }

    UT_SetDebugLevel(7, key_is("T1ENABLE", "YES") ? 1 : 6);
    g_bBoardTrace = key_is("BTENABLE", "YES") ? 1 : 0;

    Dsp_ClearPortTables();
    return 0;
}
