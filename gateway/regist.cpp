// Main tick, registration retry schedule, registration request and
// acknowledgement, status message, multicast rejoin and link events.
#include "gateway/regist.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/startup.h"
#include "gateway/callctl.h"
#include "gateway/voiceconn.h"
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "link/pt.h"
#include "link/pt_state.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "sys/netif.h"
#include "sys/rawpkt.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

std::atomic<uint32_t> g_dwTickCount{0};
uint8_t g_acCslnkRxBuf[PT_MSG_MAX];

uint8_t g_oRegistered;
uint8_t g_oSysToneReady;
int32_t g_iRegRetryTimer;
uint32_t g_dwRegTryCount;
uint8_t g_oRegUnicast = 1;
uint8_t g_oResetCause;
uint32_t g_dwGwNo;
uint8_t g_oRegHdrByte;
std::atomic<uint32_t> g_oSendCallIdIe{0};
uint8_t g_acLastTavpMac[7];
uint32_t g_aucSoftRestartChan;

uint8_t g_dwCallID[kMaxCallIds][4];
uint8_t g_wNationCode[2];
uint8_t g_oT38Enable;
uint32_t g_abPrivNetMask, g_abPrivNetAddr, g_dwTavpNetMask;
uint32_t g_dwSubIpAddr, g_dwSubIpNetmask;
char g_acResetCount[5];
uint16_t g_awDspRtpPort[32][2];
std::atomic<uint32_t> g_dwForeignAckCount{0};

namespace {

constexpr uint8_t kRegCallId[4] = {0xFE, 0xFE, 0xFE, 0xFE};
constexpr size_t kAckCopyMax = 500;
constexpr int kMaxMsgsPerTick = 22;

std::atomic<uint8_t> g_linkUpPending{0};   // set on the DSP receive thread

// Builds a message body element by element, never past its buffer.
class Body {
public:
    void ie(uint8_t code, const void* value, size_t len)
    {
        if (len > 255 || used_ + 2 + len > sizeof buf_) {
            full_ = true;
            return;
        }
        buf_[used_++] = code;
        buf_[used_++] = static_cast<uint8_t>(len);
        std::memcpy(buf_ + used_, value, len);
        used_ += len;
    }
    void ie8(uint8_t code, uint8_t v) { ie(code, &v, 1); }
    void ie16(uint8_t code, uint16_t v)
    {
        uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        ie(code, b, 2);
    }
    void ie32(uint8_t code, uint32_t v)
    {
        uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        ie(code, b, 4);
    }
    void ieAddr(uint8_t code, uint32_t netOrder) { ie(code, &netOrder, 4); }
    const uint8_t* data() const { return buf_; }
    int size() const { return static_cast<int>(used_); }

private:
    uint8_t buf_[900];
    size_t used_ = 0;
    bool full_ = false;
};

uint8_t dev_id()
{
    return g_oBoardClass == 2 ? 0x77 : 0x78;
}

uint8_t reported_ports()
{
    return g_oFourPortBoard ? 4 : g_oPortCount;
}

void dotted(uint32_t netOrder, char* out, size_t size)
{
    struct in_addr a;
    a.s_addr = netOrder;
    std::snprintf(out, size, "%s", inet_ntoa(a));
}

bool local_direct_fixed()
{
    return g_oRemoteMode == 0 && g_oSetDirectSending == 1 && g_oDhcpMode == 0;
}

uint32_t addr_value(const uint8_t* ie)
{
    uint32_t v;
    std::memcpy(&v, ie + 2, 4);
    return v;
}

// Element of code `code` whose value holds at least `min` bytes.
const uint8_t* find_ie(const uint8_t* body, int len, uint8_t code, uint8_t min)
{
    const uint8_t* ie = Find_CSLNK_IE(body, code, len);
    return (ie && ie[1] >= min) ? ie : nullptr;
}

void set_nation(const uint8_t* v)
{
    g_wNationCode[0] = v[0];
    g_wNationCode[1] = v[1];
    uint16_t code = Gw_NationCode();
    int set;
    const char* text;
    switch (code) {
    case 0x1FFF: text = "Nation Code : America\r\n"; set = 5; break;
    case 0x82FF: text = "Nation Code : Korea, USA\r\n"; set = 5; break;
    case 0x61FF: text = "Nation Code : Australia\r\n"; set = 0; break;
    case 0xB61F: text = "Nation Code : TELSTRA is same with Australia\r\n"; set = 0; break;
    case 0x27FF: text = "Nation Code : South Africa\r\n"; set = 3; break;
    case 0xB27F: text = "Nation Code : TELKOM is same with South Africa\r\n"; set = 3; break;
    case 0x64FF: text = "Nation Code : New Zealand\r\n"; set = 2; break;
    default:
        if (Is_EuNationCode(code)) {
            text = "Nation Code : EU\r\n";
            set = 6;
        } else {
            text = "Nation Code : default, KOR\r\n";
            set = 5;
        }
    }
    UT_TRACE(UT_MOD_APP, 1, "%s", text);
    Lcodec_SetCountry(set);
}

} // namespace

uint16_t Gw_NationCode()
{
    return static_cast<uint16_t>(g_wNationCode[0] << 8 | g_wNationCode[1]);
}

int Is_EuNationCode(uint16_t code)
{
    static constexpr uint16_t kEu[] = {0x30FF, 0x31FF, 0x32FF, 0x33FF, 0x34FF, 0x351F,
                                       0x352F, 0x353F, 0x356F, 0x357F, 0x358F, 0x377F,
                                       0x39FF, 0x40FF, 0x41FF, 0x42FF, 0x44FF, 0x45FF,
                                       0x46FF, 0x47FF, 0x48FF, 0x49FF, 0x90FF, 0xB39F};
    for (uint16_t c : kEu)
        if (c == code)
            return 1;
    return 0;
}

int Gw_MainTick()
{
    Gw_RunLinkUpWork();
    int handle = g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN];
    int n = ptMsgQReceive(static_cast<uint32_t>(handle), g_acCslnkRxBuf, sizeof g_acCslnkRxBuf);
    if (n > 0) {
        Process_CSLNK_Msg(g_acCslnkRxBuf, static_cast<size_t>(n));
        std::memset(g_acCslnkRxBuf, 0, sizeof g_acCslnkRxBuf);
        int read = 1;
        while (g_oReadMoreMsgs && read < kMaxMsgsPerTick) {
            n = ptMsgQReceive(static_cast<uint32_t>(handle), g_acCslnkRxBuf,
                              sizeof g_acCslnkRxBuf);
            if (n <= 0)
                break;
            Process_CSLNK_Msg(g_acCslnkRxBuf, static_cast<size_t>(n));
            std::memset(g_acCslnkRxBuf, 0, sizeof g_acCslnkRxBuf);
            ++read;
        }
        // Clear after a connect-voice message: it stays clear only when
        // that was the last message this tick could read.
        if (!g_oReadMoreMsgs && read < kMaxMsgsPerTick)
            g_oReadMoreMsgs = 1;
    }
    if (g_oRegistered && g_oSysToneReady)
        KEMG_LineTask();
    else if (g_dwLinkStatus.load())
        Registration_Retry();
    ++g_dwTickCount;
    Gw_Housekeeping();
    if (g_oWatchdogEnable)
        Watchdog_Kick(0);
    if (g_dwLampBlinkTimer) {
        if (++g_dwLampBlinkTimer > 200) {
            g_dwLampBlinkTimer = 0;
            g_oLampBlink = 0;
        }
    }
    Check_TAVP_Polling();
    Port_DeferredAction();
    return 1;
}

void Registration_Retry()
{
    if (g_iRegRetryTimer == 10 && ptFwdEnabled())
        ptFwdStart(0, ntohl(g_dwTavpIpAddr.load()), CSLNK_PORT);
    if (--g_iRegRetryTimer > 0)
        return;
    g_dwGwNo = 0;
    g_oRegHdrByte = 0;
    g_oRegUnicast = 1;
    g_iRegRetryTimer = 5;
    if (ptFwdEnabled()) {
        switch (ptFwdGetState()) {
        case 2:
            ptFwdStart(0, ntohl(g_dwTavpIpAddr.load()), CSLNK_PORT);
            return;
        case 8:
            return;
        case 16: {
            uint32_t ip = 0;
            uint16_t port = 0;
            ptFwdGetMappedAddr(&ip, &port);
            g_dwNaptIpAddr = ip;
            g_wNaptPort = port;
            g_oNaptDetected = ptFwdPeerTranslated() ? 1 : 0;
            break;
        }
        case 32:
            g_dwNaptIpAddr = 0;
            g_wNaptPort = 0;
            ptFwdStart(0, ntohl(g_dwTavpIpAddr.load()), CSLNK_PORT);
            break;
        default:
            break;
        }
    }
    if (g_oRemoteMode || g_oSetDirectSending == 0) {
        g_oRegUnicast = 1;
        g_iRegRetryTimer = 500;
    } else {
        uint32_t n = ++g_dwRegTryCount;
        g_iRegRetryTimer = static_cast<int32_t>(6000 + 1000 * n);
        if (n == 1) {
            g_oRegUnicast = 1;
        } else {
            g_oRegUnicast = 0;
            if (n >= 3)
                g_dwRegTryCount = 0;
            if (g_oDhcpMode && g_dwLocalIpAddr == 0) {
                UT_TRACE(UT_MOD_APP, 6, "DHCP >>> Restart!!!\r\n");
                g_oWatchdogEnable = 0;
                reset_gw();
            }
        }
    }
    g_oPollSeen = 0;
    g_oDirectSend = 0;
    Send_CSLNK_Registration(g_oRegUnicast, g_oResetCause);
    g_oRegistered = 0;
    g_oSysToneReady = 0;
}

void Send_CSLNK_Registration(uint8_t unicast, uint8_t resetCause)
{
    Body b;
    b.ie(CSLNK_IE_MAC_ADDR, g_oMacAddress, 6);
    b.ieAddr(CSLNK_IE_IP_ADDR, g_dwLocalIpAddr);
    b.ie8(CSLNK_IE_DEV_ID, dev_id());
    b.ie16(CSLNK_IE_CSLNK_PORT, CSLNK_PORT);
    b.ie8(CSLNK_IE_NO_OF_PORT, reported_ports());
    b.ie8(CSLNK_IE_RTP_CODEC_TYPE, 0);
    static constexpr uint8_t kPacketization[4] = {0x01, 0x14, 0x02, 0x14};
    b.ie(CSLNK_IE_PACKETIZATION, kPacketization, 4);
    b.ie8(CSLNK_IE_GW_RESET_CAUSE, resetCause);
    b.ie8(CSLNK_IE_CPU_TYPE, 8);
    bool napt = ptFwdEnabled() && g_dwNaptIpAddr != 0;
    if (g_oRemoteMode == 0) {
        uint32_t mode = (g_oSetDirectSending != 1 ? 1u : 0u) | (g_oDhcpMode == 1 ? 2u : 0u);
        b.ie32(CSLNK_IE_IP_MODE, mode);
        napt = napt && g_oSetDirectSending == 0;
    } else {
        b.ie8(CSLNK_IE_SUB_DEV_ID, 2);
    }
    if (napt) {
        b.ieAddr(CSLNK_IE_NAPT_SIGNAL_IP, htonl(g_dwNaptIpAddr));
        b.ie16(CSLNK_IE_NAPT_SIGNAL_PORT, g_wNaptPort);
        b.ie8(CSLNK_IE_FIREWALL_DETECT, g_oNaptDetected == 1 ? 1 : 0);
    }
    b.ie8(CSLNK_IE_IPSEC_PARA, 0x19);
    b.ieAddr(CSLNK_IE_TAVP_IP_ADDR, g_dwTavpIpAddr.load());
    b.ieAddr(CSLNK_IE_DEV_ROUTER_IP_ADDR, g_dwRouterIpAddr);
    if (g_aucSoftRestartChan) {
        uint8_t kept[32];
        int first = g_oFourPortBoard ? 4 : 0;
        int count = g_oFourPortBoard ? 4 : std::min<int>(g_oPortCount, 32);
        for (int i = 0; i < count; ++i)
            kept[i] = g_oVoiceConnected[first + i];
        b.ie(CSLNK_IE_VOLK_SOFT_RESTART, kept, static_cast<size_t>(count));
    }
    Join_Multicast_Group(0);
    Send_CSLNK_Msg(0, kRegCallId, CSLNK_MSG_REGISTER, b.size(), b.data(),
                   unicast ? g_acTavpIpAddr : nullptr);
}

void Join_Multicast_Group(uint32_t group)
{
    int sock = group == 0 ? g_siPtMcSocket : g_siMCSocket;
    struct ip_mreq m = {};
    m.imr_multiaddr.s_addr = group == 0 ? inet_addr("239.20.19.50") : group;
    m.imr_interface.s_addr = g_dwLocalIpAddr;
    int rc = ::setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
    if (rc < 0)
        UT_TRACE(UT_MOD_APP, 6, "1: %d = setsockopt(%d,%d,%d)\n", rc, g_siPtMcSocket, IPPROTO_IP,
                 IP_DROP_MEMBERSHIP);
    Sleep_ms(20);
    rc = ::setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    if (rc < 0)
        UT_TRACE(UT_MOD_APP, 6, "2: %d = setsockopt(%d,%d,%d)\n", rc, g_siPtMcSocket, IPPROTO_IP,
                 IP_ADD_MEMBERSHIP);
    Sleep_ms(10);
}

void Process_CSLNK_RegisterAck(uint8_t, uint8_t headerByte4, const uint8_t* body, int length)
{
    if (length < 0 || static_cast<size_t>(length) > kAckCopyMax) {
        UT_TRACE(UT_MOD_APP, 6, "RegisterAck: body of %d bytes dropped\r\n", length);
        return;
    }
    const uint8_t* mac = Find_CSLNK_IE(body, CSLNK_IE_MAC_ADDR, length);
    if (mac && (mac[1] < 6 || std::memcmp(mac + 2, g_oMacAddress, 6) != 0))
        return;
    uint32_t gwNo = 0;
    if (const uint8_t* gw = find_ie(body, length, CSLNK_IE_GW_NO, 2))
        std::memcpy(&gwNo, gw + 2, 2);
    g_oResetCause = 99;
    if (g_oRegistered) {
        const uint8_t* ip = find_ie(body, length, CSLNK_IE_TAVP_IP_ADDR, 4);
        if (!ip)
            return;
        char text[20];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[2], ip[3], ip[4], ip[5]);
        if (std::strcmp(text, g_acTavpIpAddr) != 0)
            return;
    }
    g_dwGwNo = gwNo;
    g_iRegRetryTimer += 12000;
    g_oRegistered = 1;
    g_oRegHdrByte = headerByte4;
    uint8_t copy[kAckCopyMax];
    std::memcpy(copy, body, static_cast<size_t>(length));
    Parse_CallID_Set(copy, length);
}

void Parse_CallID_Set(const uint8_t* body, int length)
{
    const uint8_t* mac23 = find_ie(body, length, CSLNK_IE_TAVP_MAC_ADDR, 6);
    const uint8_t* ip24 = find_ie(body, length, CSLNK_IE_TAVP_IP_ADDR, 4);
    if (mac23 && std::memcmp(mac23 + 2, g_oTavpMac, 6) != 0 && ip24 &&
        addr_value(ip24) != g_dwTavpIpAddr.load() &&
        std::memcmp(mac23 + 2, g_acLastTavpMac, 6) != 0) {
        std::memcpy(g_acLastTavpMac, mac23 + 2, 6);
        g_oSysToneReady = 0;
        g_oRegistered = 0;
        g_iRegRetryTimer = 1000;
        return;
    }
    bool fixed = local_direct_fixed();
    bool reboot = false;
    char text[32];
    size_t len = static_cast<size_t>(length), off = 0;
    // Every element is stepped over by its length byte; the walk ends at
    // one that does not fit, and a value shorter than its use is skipped.
    const uint8_t* ie;
    while (Cslnk_NextElement(body, len, &off, &ie)) {
        uint8_t code = ie[0];
        uint8_t l = ie[1];
        switch (code) {
        case CSLNK_IE_IP_ADDR:
            if (fixed && l >= 4) {
                uint32_t a = addr_value(ie);
                if (a != 0 && a != g_dwLocalIpAddr) {
                    dotted(a, text, sizeof text);
                    ConfigSetParam("IF0IPADDRESS", text);
                    bootenv_set("ipaddr", text);
                    g_dwLocalIpAddr = a;
                    reboot = true;
                }
            }
            break;
        case CSLNK_IE_CALL_ID: {
            UT_TRACE(UT_MOD_APP, 1, "ORV_IE_CALL_ID Len= %d \r\n", l);
            int entries = std::min(l / 5, kMaxCallIds);
            for (int k = 0; k < entries; ++k) {
                std::memcpy(g_dwCallID[k], ie + 2 + 5 * k + 1, 4);
                const uint8_t* c = g_dwCallID[k];
                UT_TRACE(UT_MOD_APP, 1, "ORV_IE_CALL_ID[%d]= %08x \r\n", k,
                         static_cast<unsigned>(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]));
            }
            break;
        }
        case CSLNK_IE_PRIVATE_NET_MASK:
            if (l >= 4) g_abPrivNetMask = addr_value(ie);
            break;
        case CSLNK_IE_PRIVATE_NET_ADDR:
            if (l >= 4) g_abPrivNetAddr = addr_value(ie);
            break;
        case CSLNK_IE_TAVP_NET_MASK:
            if (l >= 4) g_dwTavpNetMask = addr_value(ie);
            break;
        case CSLNK_IE_SUB_IP_ADDR:
            if (l >= 4) g_dwSubIpAddr = addr_value(ie);
            break;
        case CSLNK_IE_SUB_IP_NETMASK:
            if (l >= 4) g_dwSubIpNetmask = addr_value(ie);
            break;
        case CSLNK_IE_NATION_CODE:
            if (l >= 2)
                set_nation(ie + 2);
            break;
        case CSLNK_IE_TAVP_MAC_ADDR:
            if (l >= 6) {
                std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", ie[2], ie[3], ie[4],
                              ie[5], ie[6], ie[7]);
                if (std::strcmp(text, g_acTavpMacText) != 0) {
                    ConfigSetParam("RESETCOUNT", "0000");
                    std::snprintf(g_acTavpMacText, sizeof g_acTavpMacText, "%s", text);
                    ConfigSetParam("TAVPMACADDRESS", text);
                    MacStr2Bytes(g_oTavpMac, g_acTavpMacText);
                }
            }
            break;
        case CSLNK_IE_TAVP_IP_ADDR:
            if (l >= 4) {
                uint32_t a = addr_value(ie);
                dotted(a, text, sizeof text);
                Set_TavpIpText(text);
                ConfigSetParam("TAVPIPADDRESS", text);
                if (g_oRemoteMode == 0 && g_oSetDirectSending == 1 && a != 0)
                    add_net_route(0, ntohl(a), 0xFFFFFFFFu);
            }
            break;
        case CSLNK_IE_MULTICAST_RESET_CNT:
            if (l >= 2) {
                std::snprintf(g_acResetCount, sizeof g_acResetCount, "%02x%02x", ie[2], ie[3]);
                ConfigSetParam("RESETCOUNT", g_acResetCount);
            }
            break;
        case CSLNK_IE_DEV_ROUTER_IP_ADDR:
            if (fixed && l >= 4) {
                uint32_t a = addr_value(ie);
                if (a != g_dwRouterIpAddr) {
                    g_dwRouterIpAddr = a;
                    dotted(a, text, sizeof text);
                    ConfigSetParam("IF0IPGATEWAY", text);
                    bootenv_set("gatewayip", text);
                    reboot = true;
                }
            }
            break;
        case CSLNK_IE_SUB_IE: {
            size_t s = 0;
            const uint8_t* si;
            while (Cslnk_NextElement(ie + 2, l, &s, &si)) {
                if (si[0] == 1 && si[1] >= 1) {
                    g_oT38Enable = si[2];
                    UT_TRACE(UT_MOD_APP, 1, "%s",
                             g_oT38Enable ? "Board Attribute : T38 Enable\r\n"
                                          : "Board Attribute : T38 Disable\r\n");
                }
            }
            break;
        }
        default:
            break;
        }
    }
    if (fixed) {
        uint32_t mask = (g_abPrivNetMask & g_dwLocalIpAddr) == (g_abPrivNetMask & g_abPrivNetAddr)
                            ? g_abPrivNetMask
                            : g_dwTavpNetMask;
        // No mask known from any acknowledgement yet: a zero mask would cut
        // the board off and reboot it at every registration.
        if (mask != 0 && mask != g_dwNetMaskAddr) {
            g_dwNetMaskAddr = mask;
            dotted(mask, text, sizeof text);
            ConfigSetParam("IF0IPNETMASK", text);
            bootenv_set("netmask", text);
            reboot = true;
        }
    }
    if (reboot) {
        UT_TRACE(UT_MOD_APP, 1, "Parse_CallID_Set >>> Reset !!!\r\n");
        ConfigCommit();
        ConfigSetParam("RESET_TAVO", "parse callid set");
        ConfigCommit();
        reset_gw();
    }
    if (Find_CSLNK_IE(body, CSLNK_IE_LINKEDSTN_START, length))
        g_oSendCallIdIe = 1;
    ConfigCommit();
    Status_CSLNK_Msg();
}

void Status_CSLNK_Msg()
{
    UT_TRACE(UT_MOD_APP, 1, "Status_CSLNK_Msg \r\n");
    int first = g_oFourPortBoard ? 4 : 0;
    int count = g_oFourPortBoard ? 4 : std::min<int>(g_oPortCount, 32);
    uint8_t rtp[5 * 32], rtcp[5 * 32];
    for (int i = 0; i < count; ++i) {
        int s = first + i;
        uint16_t p[4] = {static_cast<uint16_t>(8002 + 4 * s), static_cast<uint16_t>(8004 + 4 * s),
                         static_cast<uint16_t>(8003 + 4 * s), static_cast<uint16_t>(8005 + 4 * s)};
        uint8_t* r = rtp + 5 * i;
        uint8_t* c = rtcp + 5 * i;
        r[0] = c[0] = static_cast<uint8_t>(i + 1);
        r[1] = static_cast<uint8_t>(p[0] >> 8), r[2] = static_cast<uint8_t>(p[0]);
        r[3] = static_cast<uint8_t>(p[1] >> 8), r[4] = static_cast<uint8_t>(p[1]);
        c[1] = static_cast<uint8_t>(p[2] >> 8), c[2] = static_cast<uint8_t>(p[2]);
        c[3] = static_cast<uint8_t>(p[3] >> 8), c[4] = static_cast<uint8_t>(p[3]);
        g_awDspRtpPort[s][0] = htons(p[0]);
        g_awDspRtpPort[s][1] = htons(p[1]);
    }
    Body b;
    b.ie8(CSLNK_IE_DEV_ID, dev_id());
    b.ie(CSLNK_IE_RTP_PORT, rtp, static_cast<size_t>(5 * count));
    b.ie(CSLNK_IE_RTCP_PORT, rtcp, static_cast<size_t>(5 * count));
    b.ie(CSLNK_IE_MAC_ADDR, g_oMacAddress, 6);
    b.ieAddr(CSLNK_IE_IP_ADDR, g_dwLocalIpAddr);
    b.ie16(CSLNK_IE_CSLNK_PORT, CSLNK_PORT);
    b.ie8(CSLNK_IE_NO_OF_PORT, reported_ports());
    b.ie(CSLNK_IE_FW_VERSION, "40Ja", 4);
    b.ie(CSLNK_IE_RELEASE_DATE, "(27/OCT/09)", 11);
    b.ie8(CSLNK_IE_CPU_TYPE, 8);
    b.ie8(CSLNK_IE_DEV_SERVICE_SW, g_oServiceSwitch);
    static constexpr uint8_t kSub[3] = {3, 1, 1};
    b.ie(CSLNK_IE_SUB_IE, kSub, 3);
    Send_CSLNK_Msg(0, g_dwCallID[0], CSLNK_MSG_STATUS, b.size(), b.data(), g_acTavpIpAddr);
}

// DSP receive thread: must not block. The group rejoin sleeps and the
// poll answer goes through the queue, so both are left to the main tick.
int MDIO_AutoDetect(uint8_t linkUp)
{
    g_dwLinkStatus = linkUp ? 1 : 0;
    if (linkUp && !g_oExitFlag)
        g_linkUpPending = 1;
    UT_TRACE(UT_MOD_APP, 6, "MDIO_AUTODETECT >>>\r\n");
    UT_TRACE(UT_MOD_APP, 6, "LinkStatus = %d\r\n", linkUp ? 1 : 0);
    return 0;
}

void Gw_RunLinkUpWork()
{
    if (!g_linkUpPending.exchange(0))
        return;
    Join_Multicast_Group(0);
    Send_CSLNK_PollAnswer(0);
}
