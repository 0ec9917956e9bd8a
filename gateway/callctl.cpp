// Call control handlers, deferred per-port work, DTMF levels and paging
// groups (see callctl.h).
#include "gateway/callctl.h"

#include "gateway/board.h"
#include "gateway/confroom.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/line.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/callerid.h"
#include "gateway/systone.h"
#include "gateway/voiceconn.h"
#include "sys/cons.h"
#include "VOCE/common/voce/country.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

uint8_t g_oActiveTone[32];
uint8_t g_oToneRingType[32];
uint16_t usAppSwitchMask_g[32];
uint8_t g_oCngFromTavo[32];
uint32_t g_adwPagingGroup[kPagingGroups];

namespace {

#define TRACE(...) UT_TRACE(UT_MOD_APP, 1, __VA_ARGS__)

constexpr uint8_t kIeToneRingType = 0x1c;

// Element value of a body given as (length + 3, type byte).
const uint8_t* tb_ie(int length, const uint8_t* typeByte, uint8_t code, int* len)
{
    if (!typeByte || length < 3)
        return nullptr;
    const uint8_t* e = Find_CSLNK_IE(typeByte + 3, code, length - 3);
    if (!e)
        return nullptr;
    *len = e[1];
    return e + 2;
}

bool digit_on(uint8_t p)
{
    return g_oDtmfStartFlag[p] != 0;
}

uint8_t dual(uint8_t withDual, uint8_t without)
{
    return g_oDualFilter ? withDual : without;
}

void arm_fax_switch(uint8_t p)
{
    usAppSwitchMask_g[p] |= 0x15;
    TRACE("usAppSwitchMask_g[%d] : %02x\r\n", p, usAppSwitchMask_g[p]);
    g_dwFaxSwitchArmed[p] = 1;
}

// Echo canceller off for fax or modem (state 1), or on with the fax setting (state 0).
void ec_off(uint8_t p)
{
    g_oEchoCanState[p] = 1;
    Set_PassThru_Cmd(p, dual(83, 36));
}

void ec_fax(uint8_t p)
{
    g_oEchoCanState[p] = 0;
    Set_PassThru_Cmd(p, dual(84, 85));
}

void send_type74(uint8_t p, uint8_t value)
{
    int sp = Cslnk_ServerPort(p);
    if (sp < 0 || sp >= kMaxCallIds)
        return;
    Send_CSLNK_Msg(static_cast<uint8_t>(sp), g_dwCallID[sp], CSLNK_MSG_FAX_EVENT, 1, &value,
                   g_acTavpIpAddr);
}

// The switch to T.38 ordered by the call server; true when it was made.
bool switch_t38(uint8_t p, int32_t* err)
{
    *err = 0;
    if (g_oT38Switched[p] || usAppSwitchMask_g[p] == 0)
        return false;
    if (!g_oFaxCall[p] && g_uiConId[p] < 0) {
        // No channel to switch: the library's refusal, and the port stays
        // open for its next connect.
        *err = -1;
        return false;
    }
    g_oT38Switched[p] = 1;
    if (!g_oFaxCall[p])
        *err = Voce_Switch_T38(static_cast<uint32_t>(g_uiConId[p]), &iT38LocalSwitchReqId[p], 1);
    return *err == 0;
}

void stop_tone(uint8_t p)
{
    TRACE("Voce_Stop_Tone : %d ****************************** \r\n", p);
    Voce_Stop_Tone(p);
    g_oActiveTone[p] = 0;
}

void create_channel(uint8_t p)
{
    if (g_uiConId[p] >= 0)
        return;
    TRACE("Voce_Create_Channel : %d ****************************** \r\n", p);
    Voce_Create_Channel(p);
}

void deferred(uint8_t p)
{
    if (g_oAnsToneEnded[p]) {
        if (g_oCngFromTavo[p] == 1) {
            g_wPacket_Tx_Fifo4[p] |= 8;
            Set_PassThru_Cmd(p, VOIP_VOICE_OPT_ENABLE);
        }
        g_oAnsToneEnded[p] = 0;
    }
    if (Gw_NationCode() == 0x44FF && g_oFskSendReadyTime[p] > 0)
        --g_oFskSendReadyTime[p];
    if (g_oDtmfReportReady[p] != 1)
        return;
    uint8_t digit = g_oDtmfReportDigit[p];
    int sp = Cslnk_ServerPort(p);
    if (sp >= 0 && sp < kMaxCallIds)
        Send_CSLNK_Msg(static_cast<uint8_t>(sp), g_dwCallID[sp], CSLNK_MSG_DIGIT, 1, &digit,
                       g_acTavpIpAddr);
    g_oDtmfReportReady[p] = 0;
    TRACE("g_oDtmfStartFlag[%d] = %d, g_oVoiceConnectSRTP[%d] = %d\r\n", p,
          static_cast<int>(g_oDtmfStartFlag[p]), p, g_oVoiceConnectSRTP[p]);
    if (digit_on(p))
        return;
    if (g_oVoiceConnectSRTP[p]) {
        g_oVoiceConnectSRTP[p] = 0;
        Set_PassThru_Cmd(p, 6);
        TRACE("g_oVoiceConnectFlag[%d] >>> FALSE\r\n", p);
    }
    if (digit_on(p))
        return;
    if (g_oFaxToneEnableReq[p]) {
        if (g_oFaxCall[p]) {
            if (!g_oModemJbSet[p]) {
                g_oEchoCanState[p] = 1;
                g_oModemJbSet[p] = 1;
                CONS_Printf("\r\necho_cancel :: MODEM_VOIP_JB_OPT case 61\n");
                Set_PassThru_Cmd(p, 87);
                Set_PassThru_Cmd(p, dual(83, 36));
            }
        } else {
            TRACE(".......   voce_call2 :: FAX_TONE_DETECT_ENABLE\n");
            g_oEchoCanState[p] = 0;
            Set_PassThru_Cmd(p, 55);
            if (g_oFaxEchoCan)
                Set_PassThru_Cmd(p, dual(84, 85));
        }
        arm_fax_switch(p);
        g_oFaxToneEnableReq[p] = 0;
    }
    if (digit_on(p))
        return;
    if (g_oFaxToneDisableReq[p]) {
        TRACE(".......   voce_call3 :: FAX_TONE_DETECT_DISABLE\n");
        Set_PassThru_Cmd(p, 56);
        g_oFaxToneDisableReq[p] = 0;
        if (g_oModemJbSet[p] == 1) {
            if (g_oFaxCall[p])
                ec_off(p);
            else
                ec_fax(p);
        } else {
            g_oEchoCanState[p] = 0;
            if (!g_oDualFilter)
                Set_PassThru_Cmd(p, 35);
        }
    }
    if (digit_on(p))
        return;
    if (g_oPendingTone[p] != 255) {
        bool conf = IsMemberConfRoom(p) != 0;
        if (g_oPendingTone[p] == 0) {
            if (!conf)
                Voce_Stop_Tone(p);
        } else if (!conf && !g_oT38Switched[p]) {
            Voce_Start_Tone(p, g_oPendingTone[p], 0);
        }
        g_oPendingTone[p] = 255;
    }
}

} // namespace

void Process_CSLNK_CreateChannel(uint8_t port, int, const uint8_t*)
{
    if (port < 32)
        create_channel(port);
}

void KEMG_CloseRtpPort(uint8_t port, int, const uint8_t*)
{
    if (port >= 32)
        return;
    TRACE("KEMG_CloseRtpPort... pxCidInfo.CidState[%d] = %d\n", port, pxCidInfo.CidState[port]);
    PolarRelayState[port / 4] &= static_cast<uint8_t>(~(2u << (2 * (port % 4))));
    const uint8_t* s = PolarRelayState;
    TRACE("restore2 .. PolarRelayState = %x %x %x %x %x %x %x %x\n", s[0], s[1], s[2], s[3], s[4],
          s[5], s[6], s[7]);
    uint16_t nation = Gw_NationCode();
    if (nation == 0x44FF) {
        uint8_t st = pxCidInfo.CidState[port];
        g_oCidFixTiming[port] = st >= 2 && st <= 4 ? 1 : 0;
    }
    if (g_uiConId[port] >= 0) {
        Voce_Destroy_Channel(port);
        if (nation == 0x44FF)
            g_oFskSendReadyTime[port] = 250;
    }
    if (nation == 0x44FF || nation == 0x45FF || nation == 0x46FF) {
        g_oCallerIdSendBit[port] = 0;
        g_oCallerIdReceiveBit[port] = 0;
        pxCidInfo.CidState[port] = 0;
        pxCidInfo.CidTicks[port] = 0;
    }
    g_oFaxCall[port] = 0;
}

void Process_CSLNK_ToneRing(uint8_t port, int length, const uint8_t* typeByte)
{
    if (port >= 32 || !typeByte || length < 3)
        return;
    uint8_t gain = 21, type = 0, on = 0;
    bool found = false;
    size_t off = 0;
    const uint8_t* e = nullptr;
    const uint8_t* body = typeByte + 3;
    auto n = static_cast<size_t>(length - 3);
    while (Cslnk_NextElement(body, n, &off, &e)) {
        if (e[0] == VC_IE_GAIN && e[1] >= 1)
            gain = e[2];
        if (e[0] == kIeToneRingType && e[1] >= 2) {
            type = e[2];
            on = e[3];
            found = true;
        }
    }
    if (!found)
        return;
    g_oToneRingType[port] = on ? type : 0;
    uint32_t member = IsMemberConfRoom(port);
    if (type == 22 || type == 23 || type == 26) {
        uint8_t pattern = type == 22 ? 0 : type == 23 ? 1 : 2;
        g_abRingCadence[port] = pattern;
        KEMG_RingControl(port, pattern, on);
        return;
    }
    if (type == 0 || !on) {
        if (member) {
            Voce_Stop_Tone_Ex(member);
            return;
        }
        stop_tone(port);
        if (type == 0) {
            KEMG_RingControl(port, 0, 0);
            KEMG_RingControl(port, 1, 0);
        }
        return;
    }
    if (member) {
        Voce_Start_Tone_Ex(port, member, type, 0);
        return;
    }
    create_channel(port);
    Set_PassThru_Gain(port, gain);
    if (type != g_oActiveTone[port]) {
        TRACE("Voce_Start_Tone : %d ****************************** \r\n", port);
        g_oActiveTone[port] = type;
        if (!g_oT38Switched[port])
            Voce_Start_Tone(port, type, 0);
    }
}

void Process_CSLNK_Type69(uint8_t, int length, const uint8_t* typeByte)
{
    int n = 0;
    (void)tb_ie(length, typeByte, kIeToneRingType, &n);
}

void Process_CSLNK_DtmfTone(uint8_t port, int length, const uint8_t* typeByte)
{
    if (port >= 32 || !typeByte || length < 3)
        return;
    int index = -1;
    size_t off = 0;
    const uint8_t* e = nullptr;
    while (Cslnk_NextElement(typeByte + 3, static_cast<size_t>(length - 3), &off, &e))
        if (e[0] == kIeToneRingType && e[1] >= 1 && (e[2] & 0x7F) != 0)
            index = (e[2] & 0x7F) - 1;
    if (index < 0 || !g_oVoiceConnected[port])
        return;
    auto tone = static_cast<uint8_t>(65 + index);
    if (uint32_t member = IsMemberConfRoom(port)) {
        TRACE("Port %d Voce_Start_Tone Conf(%d) dtmf_val : %02x)\r\n", port,
              static_cast<int>(member), tone);
        Voce_Start_Tone_Ex(port, member, tone, 0);
    } else {
        TRACE("Port %d Voce_Start_Tone dtmf_val : %02x)\r\n", port, tone);
        Voce_Start_Tone(port, tone, 0);
    }
}

void Process_CSLNK_DtmfDetect(uint8_t port, int length, const uint8_t* typeByte)
{
    int n = 0;
    const uint8_t* v = tb_ie(length, typeByte, VC_IE_DETECT_DTMF, &n);
    if (port >= 32 || !v || n < 1)
        return;
    static const uint8_t kOn[3] = {53, 77, 12}, kOff[3] = {54, 78, 11};
    for (uint8_t c : v[0] ? kOn : kOff)
        Set_PassThru_Cmd(port, c);
}

void Process_CSLNK_CodecChange(uint8_t port, int length, const uint8_t* typeByte)
{
    if (port >= 32)
        return;
    int n = 0;
    int dir = 0;
    if (const uint8_t* v = tb_ie(length, typeByte, VC_IE_RTP_PORT_IDX, &n); v && n >= 2)
        dir = v[1];
    else if (!g_oVoiceConnected[port])
        return;
    const uint8_t* cv = tb_ie(length, typeByte, CSLNK_IE_RTP_CODEC_TYPE, &n);
    uint8_t codec = cv && n >= 1 ? cv[0] : g_oCodecType;
    const uint8_t* pv = tb_ie(length, typeByte, CSLNK_IE_PACKETIZATION, &n);
    uint8_t ptime = pv && n >= 1 && pv[0] ? pv[0] : Call_DefaultPacketTime(codec);
    bool changed = codec != g_oPortCodec[port];
    if (changed)
        Set_PassThru_Cmd(port, 7);
    g_wVoice_Pt_Fifo5[port] = static_cast<uint16_t>(codec << 8 | 0x80);
    if (dir == 1)
        g_wPacket_Rx_Fifo5[port] = 0x3C00;
    else
        g_wPacket_Tx_Fifo4[port] = static_cast<uint16_t>(ptime << 8 | g_oTdmLaw | 0x30);
    Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
    if (changed) {
        g_oPortCodec[port] = codec;
        Set_PassThru_Cmd(port, 6);
    }
}

void Process_CSLNK_Type74(uint8_t, const uint8_t*, int) {}

void Process_CSLNK_Type75(uint8_t, const uint8_t*, int) {}

void Process_CSLNK_FaxAddr(uint8_t port, const uint8_t* body, int length)
{
    if (port >= 32 || !body || length < 1)
        return;
    uint8_t kind = body[0];
    uint8_t arg = length >= 2 ? body[1] : 0;
    if (kind == 1 && arg) {
        if (g_oEchoCanState[port]) {
            g_oEchoCanState[port] = 0;
            if (!g_oDualFilter)
                Set_PassThru_Cmd(port, 35);
        }
        if (digit_on(port)) {
            g_oFaxToneDisableReq[port] = 1;
            return;
        }
        TRACE("......   voce_call3 :: FAX_TONE_DETECT_DISABLE\n");
        Set_PassThru_Cmd(port, 56);
        return;
    }
    if (kind == 1) {
        TRACE("g_dwFaxIPAddr[%d] : %08x\r\n", port, g_dwFaxIPAddr[port]);
        TRACE("g_dwLocalIpAddr : %08x\r\n", g_dwLocalIpAddr);
        if (g_dwFaxIPAddr[port] == g_dwLocalIpAddr) {
            TRACE("\r\nSame IP\r\n");
            Set_PassThru_Cmd(port, 56);
            return;
        }
        g_oModemJbSet[port] = 1;
        Set_PassThru_Cmd(port, g_oFaxCall[port] ? 87 : 86);
        if (!g_oT38Enable) {
            if (digit_on(port)) {
                g_oFaxToneDisableReq[port] = 1;
                return;
            }
            TRACE("......   voce_call1 :: FAX_TONE_DETECT_DISABLE\n");
            Set_PassThru_Cmd(port, 56);
            if (g_oFaxEchoCan && !g_oFaxCall[port])
                ec_fax(port);
            else
                ec_off(port);
            return;
        }
        if (digit_on(port)) {
            g_oFaxToneEnableReq[port] = 1;
            return;
        }
        if (!g_oFaxCall[port]) {
            TRACE("......   voce_call11 :: FAX_TONE_DETECT_ENABLE\n");
            Set_PassThru_Cmd(port, 55);
        }
        if (g_oFaxEchoCan && !g_oFaxCall[port])
            ec_fax(port);
        else
            ec_off(port);
        arm_fax_switch(port);
        return;
    }
    if (kind == 3) {
        g_oFaxCall[port] = 1;
        if (digit_on(port))
            return;
        TRACE("......   voce_call1 :: FAX_TONE_DETECT_DISABLE\n");
        Set_PassThru_Cmd(port, 56);
        if (!g_oModemJbSet[port]) {
            CONS_Printf("\r\necho_cancel :: MODEM_VOIP_JB_OPT case 42\n");
            g_oModemJbSet[port] = 1;
            Set_PassThru_Cmd(port, 87);
            Set_PassThru_Cmd(port, dual(83, 36));
        }
    }
}

void Process_CSLNK_FaxTone(uint8_t port, const uint8_t* body, int length)
{
    if (port >= 32 || !body || length < 1)
        return;
    int32_t err = 0;
    int con = g_uiConId[port];
    switch (body[0]) {
    case 1:
        TRACE("eLOCAL_CNG is received from TAVO\r\n");
        g_oCngFromTavo[port] = 1;
        break;
    case 4:
        TRACE("eLOCAL_ANS is received from TAVO\r\n");
        if (!g_oFaxCall[port])
            send_type74(port, 0xFF);
        if (switch_t38(port, &err))
            TRACE("SendSwitchToT38 on eLOCAL_CNG for Connection %d success\r\n", con);
        else if (err)
            TRACE("USER General : SendSwitchToT38 on eLOCAL_CNG Failed Err = %d\r\n", err);
        break;
    case 16:
        TRACE("eLOCAL_V21 is received from TAVO\r\n");
        if (switch_t38(port, &err))
            TRACE("SendSwitchToT38 on eLOCAL_V21 for Connection %d success\r\n", con);
        else if (err)
            TRACE("USER General : SendSwitchToT38 on eLOCAL_V21 Failed Err = %d\r\n", err);
        break;
    case 255:
        TRACE("eCOMPLETE is received from TAVO\r\n");
        if (switch_t38(port, &err)) {
            TRACE("2. SendSwitchToT38 on eCOMPLETE for Connection %d success\r\n", con);
            send_type74(port, 0xFD);
        } else if (err) {
            TRACE("USER General : SendSwitchToT38 on eCOMPLETE Failed Err = %d\r\n", err);
        }
        break;
    case 254:
        break;
    default:
        TRACE("Invalid Fax Tone is received from TAVO %02x\r\n", body[0]);
        break;
    }
}

void Port_DeferredAction()
{
    for (int p = 0; p < g_oPortCount && p < 32; ++p)
        deferred(static_cast<uint8_t>(p));
}

void SetPacketSideCtrl(uint8_t port, uint8_t dir, uint8_t disable)
{
    if (port >= 32)
        return;
    TRACE(">>> SetPacketSideCtrl[%d], dir[%d], disable[%d], g_wPacketRxDisabled[%d]\r\n", port, dir,
          disable, static_cast<int>(g_wPacketRxDisabled[port]));
    if (disable == 1)
        return;
    if (dir == 1)
        g_wPacket_Rx_Fifo5[port] &= 0x7FFF;
    else
        g_wPacket_Tx_Fifo4[port] &= static_cast<uint16_t>(~8);
    Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
}

void DTMF_PCMConfigureLevel(uint8_t port, uint8_t tone, uint8_t mode)
{
    if (port >= 32 || tone < 65 || tone > 80)
        return;
    int level;
    if (mode == 1) {
        level = g_oRtpDtmfGain;
    } else {
        level = g_sToneLevelTbl[tone] + g_aiPortCurGain[port];
        TRACE("DTMF_PCMConfigureLevel : port=%d, dtmf=%d, CurGain=%d, DtmfGain=%d\r\n", port, tone,
              static_cast<int>(g_aiPortCurGain[port]), level);
    }
    level = std::clamp(level, 2, kToneLevels - 1);
    VOCE_Cadence& c = g_VoceCountryTable[0].astTone[tone].astCadence[0];
    // The second frequency sits two steps louder than the first.
    c.wLevel1 = g_awToneLevelMap[level - 2];
    c.wLevel2 = g_awToneLevelMap[level];
}

int Find_Multicast_Paging(uint32_t group)
{
    int n = std::min<int>(3 * g_oPortCount, kPagingGroups);
    for (int i = 0; i < n; ++i)
        if (g_adwPagingGroup[i] == group)
            return i;
    return -1;
}

int Alloc_Multicast_Paging()
{
    return std::max(0, Find_Multicast_Paging(0));
}

void Set_Multicast_Paging(uint32_t group)
{
    if (group == 0)
        return;
    if (Find_Multicast_Paging(group) >= 0) {
        TRACE("SUPVSR_SET_MULTICAST_PAGING >>> 0x%08x is already exist!!!\r\n", group);
        return;
    }
    g_adwPagingGroup[Alloc_Multicast_Paging()] = group;
    TRACE("SUPVSR_SET_MULTICAST_PAGING >>> 0x%08x\r\n", group);
    uint32_t g = ntohl(group);
    uint8_t b[4] = {0x5E, static_cast<uint8_t>((g >> 16) & 0x7F), static_cast<uint8_t>(g >> 8),
                    static_cast<uint8_t>(g)};
    // The filter words go into the copy sent, never shared with other senders.
    PASSTHRU_CMD c = PassThru_Copy(23);
    c.ausFifo[6] = static_cast<uint16_t>(b[0] | b[1] << 8);
    c.ausFifo[7] = static_cast<uint16_t>(b[2] | b[3] << 8);
    TRACE("Set_PassThru_Cmd_Device : type:%d **************\r\n", 23);
    if (PassThru_SendCopy(0, 1, c) != VOCE_OK)
        TRACE("Set_PassThru_Cmd_Device Failed\r\n");
}

void Gw_ResetPortState()
{
    for (int p = 0; p < 32; ++p) {
        g_uiConId[p] = -1;
        g_iLoopPartner[p] = -1;
        g_oLoopbackOn[p] = 0;
        g_dwFaxIPAddr[p] = 0;
        g_wPacket_Rx_Fifo5[p] = 0;
        g_oVoiceConnected[p] = 0;
        g_oIpParamsSet[p] = 0;
        g_oConnectedRxTx[p][0] = g_oConnectedRxTx[p][1] = 0;
        g_oConnectedConfRxTx[p][0] = g_oConnectedConfRxTx[p][1] = 0;
        g_dwLastPeerIp[p] = g_dwLastPeerPort[p] = 0;
        g_astPeerInfo[p] = PEER_INFO{};
        std::memset(g_acPeerMac[p], 0, sizeof g_acPeerMac[p]);
        g_oSrtpConnected[p] = 0;
        g_oDtmfBypass[p] = 0;
        g_oConnectLeg[p] = 0;
        g_oActiveTone[p] = 0;
        g_oToneRingType[p] = 0;
        usAppSwitchMask_g[p] = 0;
        g_oCngFromTavo[p] = 0;
        g_oFaxToneEnableReq[p] = g_oFaxToneDisableReq[p] = 0;
        g_oVoiceConnectSRTP[p] = 0;
        g_oModemJbSet[p] = 0;
        g_oPendingTone[p] = 255;
        g_oCallerIdReceiveBit[p] = 0;
    }
    Conf_ResetTables();
}
