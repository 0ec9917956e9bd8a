// Board-level CSLNK orders: restarts, addresses, MACs, upgrade, and the
// power-supply notice.
//
// Every element is found with the bounded lookup of the message layer; an
// element shorter than the value it must hold counts as absent.
#include "gateway/boardmsg.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/regist.h"
#include "gateway/confroom.h"
#include "gateway/voiceconn.h"
#include "gateway/dspchan.h"
#include "gateway/systone.h"
#include "link/pt.h"
#include "link/pt_fwd.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/netif.h"
#include "VOCE/common/voce/ut.h"
#include "web/download.h"
#include "web/ftpclient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

constexpr uint8_t kIeIdentify = 0x2d;       // first byte 2: identified by address
constexpr uint8_t kIeChangeIpDefault = 0x33;
constexpr uint8_t kIeEvenRestart = 0x49;
constexpr uint32_t kFwdBusy = 8;

// Value of element `code` when it holds at least `min` bytes, else null.
const uint8_t* value(const uint8_t* body, int length, uint8_t code, int min, int* len = nullptr)
{
    const uint8_t* ie = Find_CSLNK_IE(body, code, length);
    if (!ie || code >= 0x80 || ie[1] < min)
        return nullptr;
    if (len)
        *len = ie[1];
    return ie + 2;
}

void hex12(const uint8_t* mac, char out[13])
{
    std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
}

void dotted(const uint8_t* a, char out[16])
{
    std::snprintf(out, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

bool mac23_matches(const uint8_t* body, int length)
{
    const uint8_t* v = value(body, length, CSLNK_IE_TAVP_MAC_ADDR, 6);
    if (!v)
        return false;
    char t[13];
    hex12(v, t);
    return std::strcmp(t, g_acTavpMacText) == 0;
}

bool ip24_matches(const uint8_t* body, int length)
{
    const uint8_t* v = value(body, length, CSLNK_IE_TAVP_IP_ADDR, 4);
    if (!v)
        return false;
    char t[16];
    dotted(v, t);
    return std::strcmp(t, g_acTavpIpAddr) == 0;
}

bool by_address(const uint8_t* body, int length)
{
    const uint8_t* v = value(body, length, kIeIdentify, 1);
    return v && v[0] == 2;
}

bool local_direct_fixed()
{
    return g_oRemoteMode == 0 && g_oSetDirectSending == 1 && g_oDhcpMode == 0;
}

uint32_t addr_of(const uint8_t* v)
{
    uint32_t a;
    std::memcpy(&a, v, 4);
    return a;
}

void write_address(const char* key, const char* env, const char* text)
{
    ConfigSetParam(key, text);
    bootenv_set(env, text);
}

// Records the reason and reboots.
[[noreturn]] void reboot(const char* cause, const char* reason, bool directSend)
{
    if (directSend)
        ConfigSetParam("DIRECTSEND", "YES");
    ConfigSetParam("RESETCAUSE", cause);
    ConfigCommit();
    ConfigSetParam("RESET_TAVO", reason);
    ConfigCommit();
    reset_gw();
}

// Element 38 names a new router: written to the keys and the boot
// environment. True when written.
bool new_router(const uint8_t* body, int length)
{
    const uint8_t* v = value(body, length, CSLNK_IE_DEV_ROUTER_IP_ADDR, 4);
    if (!v || addr_of(v) == g_dwRouterIpAddr)
        return false;
    char t[16];
    dotted(v, t);
    write_address("IF0IPGATEWAY", "gatewayip", t);
    return true;
}

bool change_to_default(const uint8_t* body, int length)
{
    const uint8_t* v = value(body, length, kIeChangeIpDefault, 1);
    if (!v || v[0] != 1)
        return false;
    write_address("IF0IPADDRESS", "ipaddr", g_oBoardClass == 2 ? "10.10.10.248" : "10.10.10.247");
    return true;
}

void start_firewall_detect()
{
    if (ptFwdEnabled() && ptFwdGetState() != kFwdBusy)
        ptFwdStart(0, ntohl(g_dwTavpIpAddr.load()), CSLNK_PORT);
}

void reregister_after_backoff(uint8_t port)
{
    int sp = Cslnk_ServerPort(port);
    if (sp >= 0 && sp < kMaxCallIds)
        std::memset(g_dwCallID[sp], 0xFE, 4);
    g_oRegUnicast = 1;
    g_iRegRetryTimer = 100 + 100 * (g_oMacAddress[5] % 5);
    g_oResetCause = 2;
    g_dwRegTryCount = 0;
    g_oSysToneReady = 0;
    g_oRegistered = 0;
    std::memset(g_acLastTavpMac, 0, sizeof g_acLastTavpMac);
    start_firewall_detect();
}

void store_tavp_mac(const uint8_t* mac)
{
    char t[13];
    hex12(mac, t);
    if (std::strcmp(t, g_acTavpMacText) == 0)
        return;
    std::snprintf(g_acTavpMacText, sizeof g_acTavpMacText, "%s", t);
    ConfigSetParam("TAVPMACADDRESS", t);
    MacStr2Bytes(g_oTavpMac, t);
}

} // namespace

void Process_CSLNK_SoftRestart(uint8_t port, const uint8_t* body, int length)
{
    int macLen = 0;
    const uint8_t* mac = value(body, length, CSLNK_IE_MAC_ADDR, 0, &macLen);
    if (mac && (macLen < 6 || std::memcmp(mac, g_oMacAddress, 6) != 0))
        return;
    bool byAddr = by_address(body, length);
    if (byAddr ? !ip24_matches(body, length) : !mac23_matches(body, length))
        return;

    g_aucSoftRestartChan = 0;
    int keptLen = 0;
    const uint8_t* kept = value(body, length, CSLNK_IE_VOLK_SOFT_RESTART, 0, &keptLen);
    if (kept) {
        g_wTAVPPolling = 0;
        for (int i = 0; i < keptLen; ++i) {
            uint32_t slot = static_cast<uint32_t>(i) + (g_oFourPortBoard ? g_dwFirstPort : 0);
            if (slot >= 32)
                break;
            if (kept[i])
                g_aucSoftRestartChan |= 1u << slot;
            else if (g_uiConId[slot] >= 0)
                Voce_Destroy_Channel(static_cast<uint8_t>(slot));
        }
        UT_TRACE(UT_MOD_APP, 1, "ORV_IE_VOLK_SOFT_RESTART : g_aucSoftRestartChan[0]=%02x\r\n",
                 g_aucSoftRestartChan);
        for (int r = 0; r < 10; ++r) {
            if (g_stConfRoom[r].ConfRoomId == 0)
                continue;
            Conf_LeaveRoom(r, 1);
            Conf_LeaveRoom(r, 2);
            if (g_stConfRoom[r].ConfRoomId != 0)
                Conf_Destroy(r);
        }
    }

    Process_CSLNK_TavpAddr(port, length, body);

    if (local_direct_fixed()) {
        bool written = false;
        const uint8_t* ip = value(body, length, CSLNK_IE_IP_ADDR, 4);
        if (ip && addr_of(ip) != 0 && addr_of(ip) != g_dwLocalIpAddr) {
            char t[16];
            dotted(ip, t);
            write_address("IF0IPADDRESS", "ipaddr", t);
            written = true;
        }
        written |= new_router(body, length);
        if (written)
            reboot("11", byAddr ? "ip changed" : "ip chagned 3", true);
    }

    bool connections = false;
    for (int p = 0; p < 32; ++p)
        connections |= g_uiConId[p] >= 0;
    if (g_aucSoftRestartChan == 0 && g_oSysToneReady && connections)
        reboot("11", byAddr ? "ip changed 2" : "ip changed 5", false);

    g_oResetCause = 1;
    g_oRegUnicast = 1;
    g_dwRegTryCount = 0;
    g_iRegRetryTimer = 1;
    g_oRegistered = 0;
    g_oSysToneReady = 0;
    std::memset(g_acLastTavpMac, 0, sizeof g_acLastTavpMac);
    start_firewall_detect();
}

void Process_CSLNK_TavpAddr(uint8_t, int length, const uint8_t* body)
{
    uint8_t copy[1000];
    size_t n = std::min<size_t>(length > 0 ? static_cast<size_t>(length) : 0, sizeof copy);
    if (n)
        std::memcpy(copy, body, n);
    size_t off = 0;
    const uint8_t* ie = nullptr;
    while (Cslnk_NextElement(copy, n, &off, &ie)) {
        const uint8_t* v = ie + 2;
        switch (ie[0]) {
        case CSLNK_IE_TAVP_MAC_ADDR:
            if (ie[1] >= 6)
                store_tavp_mac(v);
            break;
        case CSLNK_IE_TAVP_IP_ADDR: {
            if (ie[1] < 4)
                break;
            char t[16];
            dotted(v, t);
            uint32_t a = addr_of(v), old = g_dwTavpIpAddr.load();
            Set_TavpIpText(t);
            if (a != old)
                ConfigSetParam("TAVPIPADDRESS", t);
            if (g_oRemoteMode == 0 && g_oSetDirectSending == 1 && a != 0)
                add_net_route(0, ntohl(a), 0xFFFFFFFFu);
            break;
        }
        case CSLNK_IE_TAVP_NET_MASK:
            if (ie[1] >= 4)
                std::memcpy(&g_dwTavpNetMask, v, 4);
            break;
        default:
            break;
        }
    }
}

void TAVP_Restart(uint8_t port, const uint8_t* body, int length)
{
    const uint8_t* range = value(body, length, kIeEvenRestart, 2);
    if (range && (g_oMacAddress[5] < range[0] || g_oMacAddress[5] > range[1]))
        return;

    if (by_address(body, length)) {
        if (!ip24_matches(body, length) && g_acTavpIpAddr[0] != 0)
            return;
        Process_CSLNK_TavpAddr(port, length, body);
        if (local_direct_fixed()) {
            bool written = change_to_default(body, length);
            written |= new_router(body, length);
            if (written)
                reboot("22", "tavo restart ip", true);
        }
        reregister_after_backoff(port);
        return;
    }

    if (!mac23_matches(body, length) && g_acTavpMacText[0] != 0)
        return;
    if (local_direct_fixed() && change_to_default(body, length))
        reboot("22", "tavo restart mac", true);
    const uint8_t* cnt = value(body, length, CSLNK_IE_MULTICAST_RESET_CNT, 2);
    if (!cnt)
        return;
    char text[5], stored[16];
    std::snprintf(text, sizeof text, "%02x%02x", cnt[0], cnt[1]);
    if (ConfigGetParam("RESETCOUNT", stored, sizeof stored) != 0)
        return;
    if ((!g_oRegistered && !g_oSysToneReady) || std::strcmp(text, stored) != 0) {
        Process_CSLNK_TavpAddr(port, length, body);
        std::memcpy(g_acResetCount, text, sizeof g_acResetCount);
        ConfigSetParam("RESETCOUNT", text);
        reregister_after_backoff(port);
        UT_TRACE(UT_MOD_APP, 6, "TAVP_Restart[1e] >>> MAC\r\n");
    }
}

void Process_CSLNK_SetMac(const uint8_t* body, int length)
{
    const uint8_t* ie = Find_CSLNK_IE(body, CSLNK_IE_MAC_ADDR, length);
    if (!ie || ie[1] != 6)
        return;
    const uint8_t* m = ie + 2;
    char t[18];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    if (!std::strcmp(t, "00:00:00:00:00:00") || !std::strcmp(t, "FF:FF:FF:FF:FF:FF") ||
        !std::strcmp(t, "ff:ff:ff:ff:ff:ff"))
        return;
    Watchdog_Kick(1);
    SetLocalMac(m);
    ConfigSetParam("IF0MAC", t);
    Watchdog_Kick(1);
    ConfigCommit();
    Watchdog_Kick(1);
    CONS_Printf(" call reset_gw 9 !!!\n");
    reset_gw();
}

void Process_CSLNK_TavpMac(uint8_t, const uint8_t* body, int length)
{
    const uint8_t* v = value(body, length, CSLNK_IE_MAC_ADDR, 6);
    if (!v)
        return;
    char t[13];
    hex12(v, t);
    if (std::strcmp(t, g_acTavpMacText) == 0)
        return;
    store_tavp_mac(v);
    ConfigCommit();
}

int Gw_UpgradeTaskRunning()
{
    return g_bUpgradeTask ? 1 : 0;
}

void Process_CSLNK_Upgrade(const uint8_t* body, int length, int commitFirst)
{
    // One upgrade task at a time: an order while one runs changes nothing.
    if (!UpgradeTaskClaim()) {
        UT_ErrorLog(UT_MOD_APP, "Process_CSLNK_Upgrade : an upgrade task is running, order refused\r\n");
        return;
    }
    char text[128];
    const uint8_t* v = value(body, length, 0x01, 4);
    if (v)
        dotted(v, text);
    else
        text[0] = 0;
    ConfigSetParam("UPGR_SERV", text);

    int len = 0;
    v = value(body, length, 0x02, 0, &len);
    len = v ? std::min(len, 127) : 0;
    if (len)
        std::memcpy(text, v, static_cast<size_t>(len));
    text[len] = 0;
    // A name the store cannot hold must not leave the last one in place.
    if (ConfigSetParam("UPGR_FILENAME", text) != CONFIG_OK) {
        UT_ErrorLog(UT_MOD_APP, "Process_CSLNK_Upgrade : file name of %d bytes not stored\r\n",
                    len);
        ConfigSetParam("UPGR_FILENAME", "");
    }

    int mlen = 0;
    const uint8_t* mv = value(body, length, 0x04, 0, &mlen);
    uint8_t method = mv && mlen > 0 ? mv[0] : 0;
    if (mv)
        ConfigSetParam("UPGR_METHOD", method == 1 ? "TFTP" : "FTP");

    int olen = 0;
    const uint8_t* ov = value(body, length, 0x03, 0, &olen);
    if (ov) {
        bool on = olen > 0 && ov[0] == 1;
        if (method == 1)
            ConfigSetParam("UPGR_MODE", on ? "FIXED" : "");
        else if (method == 2)
            ConfigSetParam("UPGR_MODE", on ? "PASV" : "");
    }
    if (commitFirst)
        ConfigCommit();

    ConfigSetParam("UPGRADE", "YES");
    ConfigSetParam("RESETCOUNT", "0000");
    ConfigCommit();
    Watchdog_Disable();

    if (method == 2) {
        if (!FtpClientCreate())
            UpgradeTaskEnd();
        return;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, TftpUpgradeTask, nullptr) == 0) {
        pthread_detach(t);
    } else {
        UT_ErrorLog(UT_MOD_APP, "TftpUpgradeTask : thread not started\r\n");
        UpgradeTaskEnd();
    }
}

int Send_CSLNK_PsuNotice(int length, const uint8_t* data)
{
    if (g_bCabinetCheck == 0)
        return 0;
    if (length < 0 || length > 253 || (length > 0 && !data))
        return 0;
    uint8_t body[257];
    body[0] = CSLNK_IE_SUB_IE;
    body[1] = static_cast<uint8_t>(length + 2);
    body[2] = 7;
    body[3] = static_cast<uint8_t>(length);
    if (length)
        std::memcpy(body + 4, data, static_cast<size_t>(length));
    Send_CSLNK_Msg(0, g_dwCallID[0], CSLNK_MSG_SYS_CTRL, length + 4, body, g_acTavpIpAddr);
    return 1;
}
