// DSP bring-up and per-port voice channels (see dspchan.h).
#include "gateway/dspchan.h"

#include "gateway/board.h"
#include "gateway/callctl.h"
#include "gateway/confroom.h"
#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/systone.h"
#include "gateway/voiceconn.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/voce_conn.h"
#include "platform/device.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

int32_t g_uiConId[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
uint8_t g_oFaxEcmEnable;
uint8_t g_oUdRedirectOn[32];
uint8_t g_oDestroyFailCount;
VOCE_DevIpInfo g_stDevIpInfo;
// The DSP puts this destination on the packets it sends to the board.
const uint8_t g_acDevDestMac[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

uint8_t g_oPendingTone[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                              255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                              255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
uint8_t g_oConfTone[32];
uint8_t g_oUdTraceEnable[32];
uint8_t g_oUdTraceSpu[32];
uint8_t g_oUdTraceDest;
uint8_t g_bFaxTcf;

uint8_t g_oConnectedRxTx[32][2];
uint8_t g_oLoopbackOn[32];
uint8_t g_oIpParamsSet[32];
int32_t g_iLoopPartner[32];
uint32_t g_dwLastPeerIp[32];
uint8_t g_oDtmfBypass[32];
uint8_t g_acPeerMac[32][6];
uint8_t g_oSrtpConnected[32];
uint32_t g_dwLastPeerPort[32];
uint8_t g_oEchoCanState[32];
uint8_t g_oFaxToneEnableReq[32];
uint8_t g_oFaxToneDisableReq[32];
PEER_INFO g_astPeerInfo[32];
uint8_t g_oModemJbSet[32];
uint8_t g_oVoiceConnectSRTP[32];
uint8_t g_oConnectLeg[32];

namespace {

// One bus, 32 slots.
VOCE_TdmParams make_tdm()
{
    VOCE_TdmParams t{};
    t.wBusMode = 1;
    t.ucBusCount = 1;
    VOCE_TdmBus& b = t.astBus[0];
    b.ucBus = 0;
    const uint8_t flags[8] = {1, 0, 0, 0, 0, 0, 1, 0};
    std::memcpy(b.aucFlag, flags, sizeof flags);
    b.wFirst = 32;
    b.ucFlag9 = 0;
    b.ucFlag10 = 1;
    return t;
}

int run_shell(const char* command)
{
    return std::system(command);
}

bool ok(VOCE_Status st)
{
    return st == VOCE_OK || st == VOCE_ERR_PENDING;
}

#define UNABLE_TEXT "%%%%%%%%%%%%%%%%%%%%%%%%%%Unable to Create Connection\r\n"

#define TRACE(lvl, ...) UT_TRACE(UT_MOD_APP, (lvl), __VA_ARGS__)

// Word 4 of a pass-through record, then the command on the port.
void send_word4(uint8_t port, uint8_t cmd, uint16_t value)
{
    PassThru_Locked([&] { g_stPassThruCmds[cmd].ausFifo[4] = value; });
    Set_PassThru_Cmd(port, cmd);
}

} // namespace

VOCE_TdmParams g_stTdmParams = make_tdm();
DspShellFn g_pfnDspShell = run_shell;

int VAINIT()
{
    InitResultTracking();
    g_pResultTree = UT_CreateAVLTree();
    if (!g_pResultTree)
        TRACE(1, "USER kema : Cannot Create AVL Tree\r\n");

    g_pfnDspShell("ifconfig eth1 0.0.0.1 netmask 255.255.255.255");

    if (VOCE_Init() != VOCE_OK) {
        TRACE(1, "VOCE_Init Failed\r\n");
        ErrorHandler();
    } else {
        TRACE(1, "VOCE_Init SUCCESS\r\n");
    }
    TRACE(1, "USER Pots2Pots : ucMode -> MASTER\r\n");

    if (VOCE_OpenDevice(0, DevEventCallback) != VOCE_OK) {
        TRACE(1, "VOCE_OpenDevice Failed\r\n");
        ErrorHandler();
    } else {
        TRACE(1, "VOCE_OpenDevice SUCCESS\r\n");
    }

    g_pDspCmdTree = UT_CreateAVLTree();
    if (!g_pDspCmdTree) {
        UT_ErrorLog(UT_MOD_APP, "VAINIT : create VAL tree for device fail!\r\n");
        return 0;
    }

    char text[64] = {};
    TRACE(1, "ST %d : query about vsp spucode_version : ", 1);
    if (Vsp_QuerySpuVersion(text) < 0)
        TRACE(1, "no response\n\r");
    else
        TRACE(1, "%s\n\r", text);
    TRACE(1, "ST %d : spucode_version verification : ", 2);
    if (Vsp_CheckSpuVersion(nullptr) == 0) {
        TRACE(1, "zero revision code read!\r\n\r");
        TRACE(1, "entering dsp fault mode...\r\n\r\n");
        DspFaultMode();
    }
    TRACE(1, "passed!\r\n\r\n");

    Set_PassThru_Cmd_Device(75);

    g_iFastvoFd = dev_open("/dev/vivizaz", O_RDWR | O_NONBLOCK);
    if (g_iFastvoFd >= 0)
        va_relayInit(g_oPortCount);
    else
        TRACE(1, "VAINIT : dev(ipfilter) open fail!\r\n\r");

    g_wVlanTag = 0xFFFF;

    if (VOCE_SetTDMParams(0, &g_stTdmParams, nullptr) != VOCE_OK)
        TRACE(1, "VOCE_SetTdmParams Failed\r\n");
    else
        TRACE(1, "VOCE_SetTdmParams SUCCESS\r\n");

    Set_PassThru_TimeSlot_Mode(34);

    if (!ok(VOCE_SetEthMac(0, 1, g_oMacAddress, g_acDevDestMac, nullptr)))
        TRACE(1, "Error in sending Commands thru VOCE_SetEthMac for Device\r\n");
    else
        TRACE(1, "Command Successful thru VOCE_SetEthmac  for Device\r\n");

    if (!ok(VOCE_SetDeviceIPAddr(0, &g_stDevIpInfo, nullptr)))
        TRACE(1, "Error in sending Commands thru VOCE_SetDeviceIPAddr for Device\r\n");
    else
        TRACE(1, "Command Successful thru  VOCE_SetDeviceIPAddr for Device\r\n");

    Set_PassThru_Cmd_Device(21);
    Set_PassThru_Cmd_Device(31);
    Set_PassThru_Cmd_Device(33);

    Vsp_SetUdpPortRange(0, 60000, 64095);
    Vsp_SetIpHeaderTemplate(4, ntohl(GetLocalIpAddr()), 8002, 8990);
    Vsp_SetServiceCmd66(2, 0x10);
    Vsp_SetServiceCmd67(2, 3, 0x10);
    Vsp_SelectIpService(0);

    Set_PassThru_Cmd_Device(61);
    Set_Multicast_Paging(inet_addr("224.0.0.1"));

    if (g_oDualFilter) {
        std::puts("dualfilter enabled!!!");
        PassThru_Locked([] { g_stPassThruCmds[41].ausFifo[4] = 0x1004; });
    } else {
        std::puts("dualfilter disabled!!!");
    }
    Set_PassThru_Cmd_Device(41);
    return 0;
}

void Dsp_ClearPortTables()
{
    std::memset(g_oUdRedirectOn, 0, sizeof g_oUdRedirectOn);
    std::memset(g_oConfTone, 0, sizeof g_oConfTone);
}

int Voce_Create_Channel(uint8_t p)
{
    if (p >= 32)
        return -1;
    uint32_t part = IsMemberConfRoom(p);
    if (part != 0) {
        TRACE(6, "Voce_Create_Channel >>> ConfPort=%d, ConfID=%d\r\n", p, static_cast<int>(part));
        g_uiConId[p] = -1;
        TRACE(1, UNABLE_TEXT);
        return -1;
    }
    g_uiConId[p] = Voce_Create_Connection(p, 0, 0, 2);
    if (g_uiConId[p] < 0) {
        TRACE(1, UNABLE_TEXT);
        return -1;
    }
    if (g_oDualFilter) {
        Set_PassThru_Cmd(p, 7);
        Set_PassThru_Cmd(p, 82);
        Set_PassThru_Cmd(p, 6);
    }
    VOCE_RegisterEventCallback(static_cast<uint32_t>(g_uiConId[p]), 0, g_apfnPortEventCb[p]);
    Set_PassThru_Gain(p, g_aoPortDtmfGain[p]);
    if (g_dwFaxSwitchArmed[p] == 0) {
        Set_PassThru_Cmd(p, 56);
    } else {
        Set_PassThru_Cmd(p, 36);
        if (!g_oFaxCall[p])
            Set_PassThru_Cmd(p, 55);
    }
    if (g_oUdTraceEnable[p]) {
        Set_PassThru_Cmd(p, 7);
        Set_PassThru_Redirect(g_oUdTraceDest);
        Set_PassThru_Cmd(p, 0);
        Set_PassThru_Cmd(p, 2);
        TRACE(1, "UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
        if (g_oUdTraceSpu[p]) {
            Set_PassThru_Cmd(p, 43);
            Set_PassThru_Cmd(p, 45);
            TRACE(1, "UD_PACKET_REDIRECT_DSPENCAPS >>> \r\n");
            for (uint8_t c : {47, 48, 49})
                send_word4(p, c, 1);
            g_oUdTraceSpu[p] |= 0x80;
        }
        Set_PassThru_Cmd(p, 58);
        Set_PassThru_Cmd(p, 6);
        g_oUdRedirectOn[p] = 1;
    }
    Set_PassThru_Cmd(p, 73);
    Set_PassThru_Cmd(p, 74);
    return 0;
}

namespace {

void reset_call_state(uint8_t p)
{
    g_oIpParamsSet[p] = 0;
    g_uiConId[p] = -1;
    g_iLoopPartner[p] = -1;
    g_oVoiceConnected[p] = 0;
    g_dwLastPeerIp[p] = 0;
    g_oDtmfBypass[p] = 0;
    g_oConnectedRxTx[p][0] = g_oConnectedRxTx[p][1] = 0;
    std::memset(g_acPeerMac[p], 0, 6);
    SavedSrtp[p][0].UseFlag = SavedSrtp[p][1].UseFlag = 0;
    g_oSrtpConnected[p] = 0;
    SavedConfSrtp[p][0] = SRTP_SAVED{};
    SavedConfSrtp[p][1] = SRTP_SAVED{};
    g_oPortCodec[p] = 255;
    g_oFaxToneState[p] = 0;
    g_dwLastPeerPort[p] = 0;
    g_oAnsToneEnded[p] = 0;
    g_oDtmfDigit[p] = 0;
    g_wToneCtrl_Fifo4[p] = g_oFaxCall[p] ? 0x1F : 0x0001;
    g_oEchoCanState[p] = 255;
    g_oDtmfStartFlag[p] = 0;
    g_oFaxToneEnableReq[p] = 0;
    g_oFaxToneDisableReq[p] = 0;
    g_oPendingTone[p] = 255;
    g_astPeerInfo[p] = PEER_INFO{};
    g_oModemJbSet[p] = 0;
    g_oVoiceConnectSRTP[p] = 0;
    if (g_oBlkChannel[p] == 1)
        g_oBlkChannel[p] = 2;
}

} // namespace

int Voce_Destroy_Channel(uint8_t p)
{
    if (p >= 32)
        return -1;
    if (g_atFaxThread[p] != pthread_t{}) {
        pthread_join(g_atFaxThread[p], nullptr);
        g_atFaxThread[p] = pthread_t{};
    }
    Nms_ClosingSample(p);

    if (g_oUdTraceEnable[p] || g_oUdRedirectOn[p] == 1) {
        g_oUdRedirectOn[p] = 0;
        Set_PassThru_Cmd(p, 1);
        Set_PassThru_Cmd(p, 3);
        TRACE(6, "UD_TDM_REDIRECT >>> DISABLE\r\n");
        if (g_oUdTraceSpu[p]) {
            Set_PassThru_Cmd(p, 44);
            Set_PassThru_Cmd(p, 46);
            TRACE(6, "UD_PACKET_REDIRECT >>> DISABLE\r\n ");
            for (uint8_t c : {47, 48, 49})
                send_word4(p, c, 0);
            g_oUdTraceSpu[p] &= 0x0F;
        }
        Set_PassThru_Cmd(p, 59);
    }

    VOCE_ReqBlock blk{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, 0);
    AddExpectedResult(nullptr, p, 0, blk.uReqId, nullptr, 0);

    for (int leg = 1; leg <= 2; ++leg) {
        for (int side : {1, 2}) {
            if (!(g_oConnectedRxTx[p][leg - 1] & side))
                continue;
            va_relaySetup(p, 0, 0, nullptr, leg, side, 0);
            va_espSetup(p, leg - 1, side, 0, 0, 0, 0, nullptr, 0);
        }
    }
    va_remoteClose(p);

    if (g_oLoopbackOn[p]) {
        Set_PassThru_Cmd(p, 60);
        g_oLoopbackOn[p] = 0;
    }

    VOCE_DisableConnection(p, nullptr);
    VOCE_Status st = VOCE_DestroyConnection(p, &blk);
    if (st == VOCE_OK) {
        CheckResult_PEP(p, 0, VOCE_OK, nullptr, 0, blk.uReqId);
        g_oDestroyFailCount = 0;
    } else if (st != VOCE_ERR_PENDING) {
        TRACE(1, "Unable to destroy connection : port=%d\r\n", p);
        if (++g_oDestroyFailCount > 3) {
            TRACE(6, "Voce_Destroy_Channel >>> ERROR!!! RESET!!! \r\n");
            g_oWatchdogEnable = 0;
            reset_gw();
        }
    }

    for (int leg = 1; leg <= 2; ++leg) {
        for (int dir : {1, 2}) {
            const SRTP_SAVED& s = SavedSrtp[p][leg - 1];
            if (!(s.UseFlag & static_cast<uint32_t>(dir)))
                continue;
            SRTP_LEG_PARAMS prm{};
            prm.port = p;
            prm.addr = dir == 1 ? s.rxAddr : s.txAddr;
            prm.udpPort = dir == 1 ? s.rxPort : s.txPort;
            prm.ssrc = dir == 1 ? s.rxSsrc : s.txSsrc;
            int rc = vm_CallSrtpSetup(&prm, leg, dir, 0);
            TRACE(1, "%d = 33. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_DELETE)\n", rc,
                  p, leg, dir == 1 ? "RX" : "TX", static_cast<unsigned long>(prm.ssrc));
        }
    }

    TRACE(1, "############################ Port=%d, Connection %d Destroyed \r\n", p,
          static_cast<int>(g_uiConId[p]));
    if (g_aucSoftRestartChan & (1u << p)) {
        g_aucSoftRestartChan &= ~(1u << p);
        TRACE(1, "DEV_CONNECT : port=%d\r\n", p);
    }
    reset_call_state(p);
    return 0;
}

void Voce_Start_Tone(uint8_t p, uint8_t tone, uint8_t direction)
{
    if (p >= 32)
        return;
    if (g_uiConId[p] < 0) {
        TRACE(1, "Process_CSLNK_Msg : Voce_Create_Channel : %d ****************************** \r\n",
              p);
        Voce_Create_Channel(p);
    }
    DTMF_PCMConfigureLevel(p, tone, direction);
    if (g_oDtmfStartFlag[p]) {
        g_oPendingTone[p] = tone;
        return;
    }
    if (!ok(VOCE_StartTone(static_cast<uint32_t>(g_uiConId[p]), direction, tone, 0, nullptr)))
        TRACE(1, "Error in sending Commands thru VOCE_StartTone\r\n");
}

void Voce_Start_Tone_Ex(uint8_t p, uint32_t conId, uint8_t tone, uint8_t direction)
{
    if (p >= 32)
        return;
    g_oConfTone[p] = tone;
    DTMF_PCMConfigureLevel(p, tone, direction);
    if (ok(VOCE_StartTone(conId, direction, tone, 0, nullptr)))
        TRACE(1, "The Tone Start Command send success\r\n");
    else
        TRACE(1, "Error in sending Commands thru VOCE_StartTone\r\n");
}

void Voce_Stop_Tone(uint8_t p)
{
    if (p >= 32 || g_uiConId[p] < 0)
        return;
    if (g_oDtmfStartFlag[p]) {
        TRACE(1, "[T:%d] TEST :: Hold Voce_Stop_Tone(%d) off .....\r\n",
              static_cast<int>(g_dwTickCount.load()), p);
        g_oPendingTone[p] = 0;
        return;
    }
    TRACE(1, "[T:%d] TEST :: Voce_Stop_Tone(%d) .....\r\n", static_cast<int>(g_dwTickCount.load()),
          p);
    if (!ok(VOCE_StopTone(static_cast<uint32_t>(g_uiConId[p]), 0, nullptr)))
        TRACE(1, "Error in sending Commands thru VOCE_StopTone\r\n");
}

void Voce_Stop_Tone_Ex(uint32_t conId)
{
    if (ok(VOCE_StopTone(conId, 50, nullptr)))
        TRACE(1, "The Tone Stop Command send success\r\n");
    else
        TRACE(1, "Error in sending Commands thru VOCE_StopTone\r\n");
}

namespace {

template <class Store> int32_t switch_t38(uint32_t c, uint8_t mode, Store store)
{
    if (!g_oT38Enable) {
        TRACE(1, "T38 is not enable.\r\n");
        return 0;
    }
    VOCE_ReqBlock blk{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, mode);
    AddExpectedResult(nullptr, c, 0, blk.uReqId, nullptr, 0);
    store(blk.uReqId);             // before the request: its completion may come at once
    VOCE_Status st = VOCE_SwitchToT38(c, nullptr, &blk);
    if (mode == 0 && st == VOCE_OK) {
        TRACE(1, "tavik : VOCE_SwitchToT38 Success\r\n");
        CheckResult_PEP(c, 0, VOCE_OK, nullptr, 0, blk.uReqId);
        return 0;
    }
    if (!ok(st)) {
        UT_ErrorLog(UT_MOD_APP, "VOCE_SwitchToT38 Failed Err = %d\r\n", static_cast<int>(st));
        ErrorHandler();
        return -1;
    }
    TRACE(1, "VOCE_SwitchToT38 for Connection %d success\r\n", static_cast<int>(c));
    return 0;
}

} // namespace

int32_t Voce_Switch_T38(uint32_t c, uint32_t* reqId, uint8_t mode)
{
    return switch_t38(c, mode, [&](uint32_t id) {
        if (reqId)
            *reqId = id;
    });
}

int32_t Voce_Switch_T38(uint32_t c, std::atomic<int32_t>* reqId, uint8_t mode)
{
    return switch_t38(c, mode, [&](uint32_t id) {
        if (reqId)
            *reqId = static_cast<int32_t>(id);
    });
}

int32_t SendConfigureT38(uint32_t c, const VOCE_T38Options* options, uint8_t mode)
{
    TRACE(1, "USER General : SendConfigureT38\r\n");
    VOCE_ReqBlock blk{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, mode);
    AddExpectedResult(nullptr, c, 0, blk.uReqId, nullptr, 0);
    VOCE_Status st = VOCE_ConfigureT38Options(c, options, &blk);
    if (!ok(st)) {
        TRACE(1, "USER SendConfigureT38: VOCE_ConfigureT38Options Failed\r\n");
        return -1;
    }
    TRACE(1, "Successful VOCE_ConfigureT38Options for Conn: %d\r\n", static_cast<int>(c));
    return 0;
}

void* FaxPortConfigThread(void* arg)
{
    auto p = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(arg));
    TRACE(1, "Configuring FAX Ports ucCID : %d\r\n", p);
    if (p >= 32)
        return nullptr;
    if (g_oUdTraceEnable[p]) {
        TRACE(1, "UD_DIAG_REPORTCMD_ENABLE >>> \r\n");
        Set_PassThru_Cmd(p, 58);
        Set_PassThru_Cmd(p, 7);
        Set_PassThru_Redirect(g_oUdTraceDest);
        Set_PassThru_Cmd(p, 0);
        Set_PassThru_Cmd(p, 2);
        TRACE(1, "UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
        Set_PassThru_Cmd(p, 43);
        Set_PassThru_Cmd(p, 45);
        TRACE(1, "UD_PACKET_REDIRECT_DSPENCAPS >>> \r\n");
        g_oUdRedirectOn[p] = 1;
    }
    send_word4(p, 91, g_bFaxTcf ? 0x2301 : 0x2300);
    Set_PassThru_Cmd(p, 92);
    Set_PassThru_Cmd(p, 65);

    VOCE_ReqBlock blk{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, 0);
    AddExpectedResult(nullptr, p, 0, blk.uReqId, nullptr, 0);
    int leg = g_oConnectLeg[p] == 2 ? 2 : 1;
    VOCE_ConnIpParams ip{};
    ip.uDestIpAddr = htonl(va_relayLocalAddr);
    ip.wDestUdpPort = htons(va_relayPort(p, leg, false));
    ip.uSrcIpAddr = g_stDevIpInfo.auSrcIpAddr[0];
    ip.wSrcUdpPort = g_awDspRtpPort[p][leg - 1];
    if (!ok(VOCE_SetConnIpParams(p, &ip, &blk))) {
        UT_ErrorLog(UT_MOD_APP,
                    "Error in sending Commands thru VOCE_SetConnDestIpUdp for channel\r\n");
        return nullptr;
    }
    CheckResult_PEP(p, 0, VOCE_OK, nullptr, 0, blk.uReqId);

    if (g_oFaxEcmEnable) {
        TRACE(1, "FOIP_SET_DATAGRAM Start\r\n");
        Set_PassThru_Cmd(p, 72);
        Set_PassThru_Cmd(p, 70);
        Set_PassThru_Cmd(p, 65);
        TRACE(1, "FOIP_SET_DATAGRAM End\r\n");
    }

    blk = VOCE_ReqBlock{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, 0);
    AddExpectedResult(nullptr, p, 0, blk.uReqId, nullptr, 0);
    VOCE_Status st = VOCE_EnableConnection(p, &blk);
    if (st == VOCE_OK) {
        CheckResult_PEP(p, 0, VOCE_OK, nullptr, 0, blk.uReqId);
    } else if (st != VOCE_ERR_PENDING) {
        UT_ErrorLog(UT_MOD_APP, "USER Pots2Pots : VOCE_EnableConnection Failed for connId %d\r\n",
                    p);
        return nullptr;
    }
    TRACE(1, "Enabled Connection: %d\r\n\r\n", p);
    return nullptr;
}
