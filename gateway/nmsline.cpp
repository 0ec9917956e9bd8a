// NMS line control and alerts (see nmsline.h).
#include "gateway/nmsline.h"

#include "gateway/board.h"
#include "gateway/callerid.h"
#include "gateway/confroom.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/hooks.h"
#include "gateway/line.h"
#include "gateway/nmsstat.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <cstring>

uint8_t g_oBlkChannel[32];
NMS_ALERT g_astNmsAlert[kNmsAlerts];

#define TRACE(lvl, ...) UT_TRACE(UT_MOD_APP, lvl, __VA_ARGS__)

namespace {

enum : uint8_t {
    NMS_IE_CTRL_ITEM = 0x01,
    NMS_IE_PORT_LIST = 0x02,
};

int ports()
{
    return g_oPortCount > 32 ? 32 : g_oPortCount;
}

bool has_conn(int p)
{
    return g_uiConId[p] >= 0;
}

// The port slot of a number as the call server numbers ports.
int slot_of(uint8_t n)
{
    return n + (g_oFourPortBoard ? static_cast<int>(g_dwFirstPort) : 0);
}

uint8_t blocked_state(int p)
{
    return has_conn(p) ? 1 : 2;
}

uint16_t nation()
{
    return static_cast<uint16_t>(g_wNationCode[0] << 8 | g_wNationCode[1]);
}

// The conference room a port hosts or belongs to: its index (1..9) and
// the leg (0 host, 1 or 2 a member); 0 when none.
int conf_room(int p, int* leg)
{
    for (int i = 1; i < kConfRooms; ++i) {
        const CONF_ROOM& r = g_stConfRoom[i];
        if (r.ConfRoomId == 0)
            continue;
        if (r.ConfRoomPort == p) {
            *leg = 0;
            return i;
        }
        for (int k = 0; k < 2; ++k) {
            if (r.PartPort[k] == p && r.PartId[k] != 0) {
                *leg = k + 1;
                return i;
            }
        }
    }
    return 0;
}

} // namespace

void Cmd_Line_Control(uint8_t, const uint8_t* body, int length)
{
    const uint8_t* ie = body ? Find_CSLNK_IE(body, NMS_IE_CTRL_ITEM, length) : nullptr;
    if (!ie) {
        TRACE(1, "Cmd_Line_Control :: ie(0x01 => NMS_IE_CTRL_ITEM) search fail\r\n");
        return;
    }
    uint8_t item = ie[1] ? ie[2] : 0;
    switch (item) {
    case 1: Nms_LineStatusReply(body, length); break;
    case 2: case 3: case 4: case 5: case 6: Nms_BlockControl(body, length); break;
    case 7: Nms_CtrlNoop(); break;
    default: TRACE(1, "Unassigned Ctrl Item (%d)\r\n", item); break;
    }
}

void Nms_LineStatusReply(const uint8_t*, int)
{
    uint8_t status[32] = {};
    for (int p = static_cast<int>(g_dwFirstPort); p < ports(); ++p) {
        uint8_t st = has_conn(p) ? 1 : g_oBlkChannel[p] ? 2 : 0;
        int i = g_oFourPortBoard ? p - static_cast<int>(g_dwFirstPort) : p;
        if (i >= 0 && i < 32)
            status[i] = st;
    }
    TRACE(1, "g_oBlkChannel : ");
    for (int p = 0; p < ports(); ++p)
        TRACE(1, " %d", g_oBlkChannel[p]);
    TRACE(1, "\r\n");
    TRACE(1, "ChannelStatus : ");
    for (int p = 0; p < ports(); ++p)
        TRACE(1, "%d", status[p]);
    TRACE(1, "\r\n");
    uint8_t b[46] = {0x01, 1, 1, 0x02, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 1, 1, 0x04, 32};
    std::memcpy(b + 14, status, 32);
    Send_CSLNK_Msg(0, g_dwCallID[0], CSLNK_MSG_NMS_LINE_CTRL, sizeof b, b, g_acTavpIpAddr);
}

void Nms_BlockControl(const uint8_t* body, int length)
{
    const uint8_t* ie = Find_CSLNK_IE(body, NMS_IE_CTRL_ITEM, length);
    if (!ie || ie[1] == 0)
        return;
    uint8_t item = ie[2];
    const uint8_t* list = Find_CSLNK_IE(body, NMS_IE_PORT_LIST, length);
    switch (item) {
    case 2:
    case 3:
        if (!list) {
            TRACE(1, "NMS_IE_CTRL_ITEM is missing\r\n");
            return;
        }
        for (int i = 0; i < list[1]; ++i) {
            uint8_t n = list[2 + i];
            TRACE(1, "blk/ublk port(%d) BlkUblk(%d)\r\n", n, item);
            int p = slot_of(n);
            if (p >= ports())
                return;
            g_oBlkChannel[p] = item == 2 ? 0 : blocked_state(p);
        }
        break;
    case 4:
        for (int p = static_cast<int>(g_dwFirstPort); p < ports(); ++p)
            g_oBlkChannel[p] = 0;
        break;
    case 5:
        for (int p = static_cast<int>(g_dwFirstPort); p < ports(); ++p)
            g_oBlkChannel[p] = blocked_state(p);
        break;
    case 6:
        if (!list) {
            TRACE(1, "NMS_IE_CTRL_ITEM is missing\r\n");
            return;
        }
        for (int i = 0; i < list[1]; ++i) {
            int p = slot_of(list[2 + i]);
            if (p >= ports())
                return;
            forcedCallRelease(static_cast<uint8_t>(p));
        }
        break;
    default:
        break;
    }
}

void Nms_CtrlNoop() {}

void forcedCallRelease(uint8_t port)
{
    int p = port;
    if (p >= 32)
        return;
    TRACE(1, "forcedCallRelease port(%d)\r\n", p);
    if (g_oConnectedRxTx[p][0] != 0) {
        g_wPacket_Rx_Fifo5[p] |= 0x8000;
        g_wPacket_Tx_Fifo4[p] |= 0x0008;
        g_oConnectedRxTx[p][0] = 0;
        if (has_conn(p))
            Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
        va_relaySetup(port, 0, 0, nullptr, 1, 1, 0);
        va_relaySetup(port, 0, 0, nullptr, 1, 2, 0);
        va_espSetup(port, 0, 1, 0, 0, 0, 0, nullptr, 0);
        va_espSetup(port, 0, 2, 0, 0, 0, 0, nullptr, 0);
        g_oIpParamsSet[p] = 0;
        if (g_iLoopPartner[p] >= 0)
            Voce_Destroy_Channel(port);
    }
    // A conference port has no DSP channel of its own: it leaves its room,
    // which takes down the relays and ESP of its leg.
    int leg = 0;
    int room = conf_room(p, &leg);
    if (room) {
        TRACE(1, "forcedCallRelease port(%d) leaves room(%d) leg(%d)\r\n", p, room, leg);
        if (leg == 0)
            Conf_LeaveRoom(room, 1);
        else
            Conf_LeaveRoom2(room, leg);
    }
    PolarRelayState[p / 4] &= static_cast<uint8_t>(~(2u << (2 * (p % 4))));
    uint16_t n = nation();
    if (n == 0x44FF) {
        uint8_t st = pxCidInfo.CidState[p];
        g_oCidFixTiming[p] = st >= 2 && st <= 4 ? 1 : 0;
    }
    if (has_conn(p))
        Voce_Destroy_Channel(port);
    if (n == 0x44FF || n == 0x45FF || n == 0x46FF)
        Cid_Reset(port);
}

void Send_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code)
{
    uint8_t b[10] = {0x01, 1, kind, 0x02, 1, channel, 0x03, 2};
    Put_BE_Field(b + 8, &code, 2);
    Send_CSLNK_Msg(0, g_dwCallID[0], CSLNK_MSG_NMS_ALERT, sizeof b, b, g_acTavpIpAddr);
}

int Queue_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code)
{
    for (NMS_ALERT& a : g_astNmsAlert) {
        if (a.used.load(std::memory_order_acquire))
            continue;
        a.kind = kind;
        a.channel = channel;
        a.code = code;
        a.used.store(1, std::memory_order_release);
        return 1;
    }
    return 0;
}

void Free_NMS_Alert(int index)
{
    if (index < 0 || index >= kNmsAlerts)
        return;
    NMS_ALERT& a = g_astNmsAlert[index];
    a.kind = 0;
    a.channel = 0;
    a.code = 0;
    a.used.store(0, std::memory_order_release);
}

void Flush_NMS_Alerts()
{
    for (int i = 0; i < kNmsAlerts; ++i) {
        NMS_ALERT& a = g_astNmsAlert[i];
        if (a.used.load(std::memory_order_acquire) != 1)
            continue;
        Send_NMS_Alert(static_cast<uint8_t>(a.kind), a.channel, a.code);
        Free_NMS_Alert(i);
    }
}

void Generate_Alert(uint16_t code)
{
    uint16_t cmd[5] = {10, 0x0600, 0x0409, 0, code};
    DTL_Msg m{};
    m.usFlags = 11;
    m.usLength = 8;
    m.usChannel = 0;
    m.usSpare = 0;
    m.uFifoLength = 10;
    m.pFifo = reinterpret_cast<uint8_t*>(cmd);
    if (g_pfnPassThruSend(0, 1, &m) != VOCE_OK)
        TRACE(1, "Alert Generation fail.!!!\r\n");
}
