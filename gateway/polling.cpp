// Poll supervision of the call server and the main tick's housekeeping.
//
// The call server polls with type 29; in the remote mode the board also
// sends event polls of its own. After 14000 ticks (140 s) without either,
// the board re-registers while a call is connected (at most 10 times) and
// otherwise records the reason and reboots; while a port is blocked it
// starts over instead. Main thread only.
#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/netcfg.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/voiceconn.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "link/pt.h"
#include "sys/config.h"
#include "sys/rawpkt.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

uint8_t g_oPollSeen;
uint16_t g_wTAVPPolling;
uint16_t g_wEventPolling;
uint32_t g_dwWdtResumeTimer;

namespace {

constexpr uint8_t kEventPoll[3] = {0xAA, 0x01, 0x01};

void lost_call_server(uint16_t* counter, bool pollMode, const char* reason)
{
    uint32_t last = g_oPortCount;
    for (uint32_t p = g_dwFirstPort; p < last && p < 32; ++p) {
        if (g_oBlkChannel[p]) {
            g_dwRegTryCount = 0;
            g_wTAVPPolling = 1;
            return;
        }
    }
    bool connected = false;
    for (uint32_t p = g_dwFirstPort; p < last && p < 32; ++p) {
        if (g_oVoiceConnected[p] == 1) {
            connected = true;
            break;
        }
    }
    if (connected) {
        if (ptFwdEnabled()) {
            uint32_t server = ntohl(g_dwTavpIpAddr.load());
            if (*counter == kPollLossTicks && ptFwdGetState() != 8)
                ptFwdStart(0, server, CSLNK_PORT);
            switch (ptFwdGetState()) {
            case 16: {
                uint32_t ip = 0;
                uint16_t port = 0;
                ptFwdGetMappedAddr(&ip, &port);
                g_dwNaptIpAddr = ip;
                g_wNaptPort = port;
                g_oNaptDetected = ptFwdPeerTranslated() ? 1 : 0;
                break;
            }
            case 8:
                return;
            case 32:
                g_dwNaptIpAddr = 0;
                g_wNaptPort = 0;
                break;
            default:
                break;
            }
        }
        g_oDirectSend = 0;
        g_oPollSeen = 0;
        *counter = pollMode ? 1 : 0;
        g_oResetCause = 3;
        if (++g_dwRegTryCount <= kMaxReRegistrations) {
            Send_CSLNK_Registration(1, 3);
            return;
        }
    }
    ConfigSetParam("RESETCAUSE", "33");
    ConfigCommit();
    ConfigSetParam("RESET_TAVO", reason);
    ConfigCommit();
    reset_gw();
}

} // namespace

void Process_CSLNK_Polling(uint8_t port, const uint8_t* body, int length)
{
    g_oPollSeen = 1;
    if (length > 0 && body[0] == 0xAA) {
        g_wEventPolling = 0;
        return;
    }
    Send_CSLNK_PollAnswer(port);
    g_wTAVPPolling = 1;
}

void Send_CSLNK_PollAnswer(uint8_t port)
{
    int p = Cslnk_ServerPort(port);
    if (p < 0 || p >= kMaxCallIds)
        return;
    Send_CSLNK_Msg(static_cast<uint8_t>(p), g_dwCallID[p], CSLNK_MSG_POLLING, 0, nullptr,
                   g_acTavpIpAddr);
}

void Send_CSLNK_EventPoll()
{
    Send_CSLNK_Msg(0, g_dwCallID[0], CSLNK_MSG_POLLING, sizeof kEventPoll, kEventPoll,
                   g_acTavpIpAddr);
}

void Check_TAVP_Polling()
{
    if (g_dwWdtResumeTimer && --g_dwWdtResumeTimer == 0)
        Watchdog_Enable();
    if (!g_oPollSeen)
        return;
    if (g_wTAVPPolling) {
        if (++g_wTAVPPolling <= kPollLossTicks - 1)
            return;
        UT_TRACE(UT_MOD_APP, 1, "g_wTAVPPolling : %d\r\n", g_wTAVPPolling);
        UT_TRACE(UT_MOD_APP, 1, "ONEMINUTE*2 + _20SEC : %d\r\n", kPollLossTicks);
        lost_call_server(&g_wTAVPPolling, true, "tavo polling 140s");
        return;
    }
    if (!g_oRemoteMode || !g_oSysToneReady)
        return;
    ++g_wEventPolling;
    if (g_wEventPolling % kEventPollTicks != 0)
        return;
    if (g_wEventPolling <= kPollLossTicks - 1) {
        Send_CSLNK_EventPoll();
        return;
    }
    UT_TRACE(UT_MOD_APP, 1, "g_wEventPolling : %d\r\n", g_wEventPolling);
    lost_call_server(&g_wEventPolling, false, "tavo Event polling");
}

void Gw_Housekeeping()
{
    uint32_t tick = g_dwTickCount.load();
    if (g_dwRouterIpAddr != 0 && tick % 120000 == 0) {
        Watchdog_Disable();
        struct sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = g_dwRouterIpAddr;
        uint8_t mac[6];
        int rc = arp_resolve(0, &target, mac, ARP_WAIT, 100);
        if (rc == 0) {
            if (std::memcmp(mac, g_oRouterMac, 6) != 0) {
                std::memcpy(g_oRouterMac, mac, 6);
                UT_TRACE(UT_MOD_APP, 1, "Router Mac Changed=%02x %02x %02x %02x %02x %02x \r\n",
                         mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            }
        } else {
            UT_TRACE(UT_MOD_APP, 1, " Fail gethwaddress 20 minutes >>> value = %d\r\n", rc);
        }
        Watchdog_Enable();
    }
    if (tick % 100 != 0)
        return;
    Flush_NMS_Alerts();
    Nms_ServiceSlots();
}
