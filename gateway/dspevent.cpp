// DSP request tracking (request ids, expected results, completion check)
// and the per-port DSP event handler.
#include "gateway/dspevent.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/hooks.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/voiceconn.h"
#include "gateway/dspchan.h"
#include "sys/config.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_conn.h"
#include "VOCE/common/voce/voce_netparams.h"

#include <cstring>
#include <new>

uint32_t uiReqId_g;
uint32_t uiCmdRecvd_g;
std::recursive_mutex* g_pResultLock;
UT_AVLTree* g_pResultTree;

std::atomic<int32_t> iT38LocalSwitchReqId[32];
std::atomic<uint32_t> g_dwFaxSwitchArmed[32];
pthread_t g_atFaxThread[32];

std::atomic<uint8_t> g_oDtmfStartFlag[32];
std::atomic<uint8_t> g_oDtmfDigit[32];
std::atomic<uint32_t> g_dwDtmfStartTime[32];
std::atomic<uint8_t> g_oDtmfReportReady[32];
std::atomic<uint8_t> g_oDtmfReportDigit[32];
std::atomic<uint8_t> g_oDtmfMuteReq[32];
std::atomic<uint16_t> g_wPacketRxDisabled[32];
std::atomic<uint8_t> g_oPlcRestoreTimer[32];
std::atomic<uint8_t> g_oFaxToneState[32];
std::atomic<uint8_t> g_oAnsToneEnded[32];
std::atomic<uint8_t> g_oCidActive[32];
std::atomic<uint8_t> g_oFaxCall[32];
std::atomic<uint8_t> g_bDtmfTrace{0};

namespace {

constexpr uint16_t kToneAnswer = 0x10;
constexpr uint16_t kToneEnd = 0xFF;
constexpr uint8_t kFaxToneAnswer = 4;
constexpr uint32_t kMinDigitTime = 300;     // DSP time-stamp units
constexpr uint16_t kFaxStateFcode = 0x8011;

std::recursive_mutex s_resultLock;

const bool s_t38Init = [] {
    for (auto& id : iT38LocalSwitchReqId)
        id = -1;
    return true;
}();

// Locks g_pResultLock when there is one.
struct ResultGuard {
    std::recursive_mutex* m = g_pResultLock;
    ResultGuard()
    {
        if (m)
            m->lock();
    }
    ~ResultGuard()
    {
        if (m)
            m->unlock();
    }
    ResultGuard(const ResultGuard&) = delete;
    ResultGuard& operator=(const ResultGuard&) = delete;
};

bool nation_82ff()
{
    return g_wNationCode[0] == 0x82 && g_wNationCode[1] == 0xFF;
}

void start_fax_thread(uint32_t port)
{
    int rc = pthread_create(&g_atFaxThread[port], nullptr, FaxPortConfigThread,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(port)));
    if (rc != 0) {
        UT_TRACE(UT_MOD_APP, 1, "\r\npthread_create : %d\r\n", rc);
        g_atFaxThread[port] = pthread_t{};
        UT_TRACE(UT_MOD_APP, 1, "pthread_create : Fail\r\n");
    }
}

const char* const kDigitText[6] = {"*", "#", "A", "B", "C", "D"};

void digit_start(uint32_t port, uint16_t tone, uint32_t stamp)
{
    uint8_t code = Dtmf_DigitCode(tone);
    if (g_bDtmfTrace) {
        if (tone <= 9)
            UT_TRACE(UT_MOD_APP, 6, "[T:%d] %d Port DTMF digit %d start detected\r\n",
                     static_cast<int>(g_dwTickCount.load()), static_cast<int>(port), tone);
        else
            UT_TRACE(UT_MOD_APP, 6, "%d Port DTMF digit %s start detected\r\n",
                     static_cast<int>(port), kDigitText[tone - 10]);
    }
    g_oDtmfDigit[port] = code;
    g_dwDtmfStartTime[port] = stamp;
    bool letterAB = code == 16 || code == 17;
    if (!(nation_82ff() && letterAB))
        g_oDtmfStartFlag[port] = 1;
    if (g_oVoiceConnected[port] == 1 && !(nation_82ff() && code >= 16)) {
        g_oDtmfMuteReq[port] = 1;
        if (g_oPlcRestoreTimer[port] == 0) {
            g_wPacket_Opt_Fifo8[port] = 0;
            UT_TRACE(UT_MOD_APP, 1, "Disable PLC >>> port=%d\r\n", static_cast<int>(port));
        }
        g_oPlcRestoreTimer[port] = 255;
    }
}

void answer_tone_ended(uint32_t port)
{
    g_oAnsToneEnded[port] = 1;
    if (!g_oFaxCall[port]) {
        uint32_t sp = port;
        if (g_oFourPortBoard && port >= 4 && port <= 7)
            sp = port - 4;
        const uint8_t body[1] = {kFaxToneAnswer};
        if (sp < static_cast<uint32_t>(kMaxCallIds))
            Send_CSLNK_Msg(static_cast<uint8_t>(sp), g_dwCallID[sp], CSLNK_MSG_FAX_EVENT, 1, body,
                           g_acTavpIpAddr);
    }
    g_oDtmfDigit[port] = 0;
    g_oFaxToneState[port] = 0;
}

// DESIGN: the letters A to D (codes 16..19) end like the other digits --
// the in-progress flag, the receive mute and the concealment switch-off
// set at their start would otherwise stay set until some later digit --
// but they are not reported to the call server.
void digit_end(uint32_t port, uint32_t stamp)
{
    uint8_t code = g_oDtmfDigit[port];
    g_oDtmfStartFlag[port] = 0;
    uint32_t dur = stamp - g_dwDtmfStartTime[port];
    bool connected = g_oVoiceConnected[port] != 0;
    if (dur < kMinDigitTime) {
        if (connected)
            g_wPacketRxDisabled[port] = 2;
        UT_TRACE(UT_MOD_APP, 6, "Error port %02d dtmf detect : %02d\r\n", static_cast<int>(port),
                 code);
        UT_TRACE(UT_MOD_APP, 6, "Error Time Stamp : %d\r\n", static_cast<int>(dur));
        return;
    }
    if (code == 0)
        return;
    if (g_bDtmfTrace)
        UT_TRACE(UT_MOD_APP, 6, "[T:%d] port %d, Time Stamp : %08x\r\n",
                 static_cast<int>(g_dwTickCount.load()), static_cast<int>(port), dur);
    if (code <= 15) {
        g_oDtmfReportDigit[port] = code;
        g_oDtmfReportReady[port] = 1;
    }
    if (connected)
        g_wPacketRxDisabled[port] = 25;
    if (g_oPlcRestoreTimer[port] == 255)
        g_oPlcRestoreTimer[port] = 200;
    if (g_bDtmfTrace) {
        UT_TRACE(UT_MOD_APP, 6, "port %02d dtmf detect : %02d\r\n", static_cast<int>(port), code);
        UT_TRACE(UT_MOD_APP, 6, "Time Stamp : %d\r\n", static_cast<int>(dur));
    }
}

void tone_event(uint32_t port, const VOCE_ToneDetectEvent& e)
{
    uint16_t tone = e.wToneId;
    if (tone <= 15) {
        digit_start(port, tone, e.uTimeStamp);
        return;
    }
    const char* text = nullptr;
    bool clearDigit = true;
    switch (tone) {
    case kToneAnswer:
        UT_TRACE(UT_MOD_APP, 1, "V.25 answer tone w/o phase reversals detected\r\n");
        g_oFaxToneState[port] = kFaxToneAnswer;
        return;
    case 0x11: text = "V.25 answer tone with phase reversals\r\n"; break;
    case 0x20: text = "T.30 CNG start detected (fax calling tone)\r\n"; break;
    case 0x22:
        text = "V.21 flags detected (fax without answer tone)\r\n";
        clearDigit = false;
        break;
    case 0x30: text = "Call Progress Tone detected\r\n"; break;
    case 0x31: text = "Inactivity Timeout detected\r\n"; break;
    case 0x41: text = "Fax CNG tone with correct cadence detected\r\n"; break;
    case 0x42: text = "End of fax CNG sequence\r\n"; break;
    case 0x43: text = "Special Information Tone / No Circuit Tone detected \r\n"; break;
    case 0x50: text = "SS7/COT tone detected\r\n"; break;
    case kToneEnd:
        if (g_oFaxToneState[port] == kFaxToneAnswer)
            answer_tone_ended(port);
        else
            digit_end(port, e.uTimeStamp);
        return;
    default:
        UT_TRACE(UT_MOD_APP, 1, "Unknown DTMF digit detected\r\n");
        return;
    }
    UT_TRACE(UT_MOD_APP, 1, "%s", text);
    if (clearDigit)
        g_oDtmfDigit[port] = 0;
}

const char* const kFaxLines[13] = {
    "V.21 Ch2",              "V.27 ter 2400",          "V.27 ter 4800",
    "V.29 7200",             "V.29 9600",              "V.17 7200 short train",
    "V.17 7200 long train",  "V.17 9600 short train",  "V.17 9600 long train",
    "V.17 12000 short train", "V.17 12000 long train", "V.17 14400 short train",
    "V.17 14400 long train",
};
const char* const kFaxFirst[6] = {"Idle", "No Signal from IP", "CNG received from PCM",
                                  "CNG sent to PCM", "CED recieved from PCM", "CED sent to PCM"};

void fax_state_text(uint16_t s)
{
    if (s < 6) {
        UT_TRACE(UT_MOD_APP, 1, "Fax State : %s\r\n", kFaxFirst[s]);
        return;
    }
    bool demod = s % 2 == 0;
    if (s == 7) // the remodulation text of V.21 has its own spacing
        UT_TRACE(UT_MOD_APP, 1, "Fax State : V.21 Ch 2 remodulation\r\n");
    else
        UT_TRACE(UT_MOD_APP, 1, "Fax State : %s %s\r\n", kFaxLines[(s - 6) / 2],
                 demod ? "demodulation" : "remodulation");
}

} // namespace

// Called with g_pResultLock taken.
uint32_t GetNextReqId()
{
    return ++uiReqId_g;
}

void InitResultTracking()
{
    uiReqId_g = 0;
    uiCmdRecvd_g = 0;
    g_pResultTree = nullptr;
    g_stDevIpInfo = VOCE_DevIpInfo{};
    g_stDevIpInfo.ucCount = 1;
    g_stDevIpInfo.uMode = 0;
    g_stDevIpInfo.auSrcIpAddr[0] = g_dwLocalIpAddr;
    g_stDevIpInfo.ucIpServiceFlag = 1;
    g_stDevIpInfo.ucIpServiceOption = 2;
    g_pResultLock = &s_resultLock;
}

void Voce_PrepareRequest(VOCE_ReqBlock* blk, PFNVoceReqDoneCb cb, uint8_t mode)
{
    if (!blk)
        return;
    ResultGuard g;
    blk->uReqId = GetNextReqId();
    blk->pfnReqDoneCb = mode == 1 ? cb : nullptr;
}

void ErrorHandler() {}

void AddResultNode(RESULT_NODE** out, uint32_t reqId, const void* expReply, uint32_t expLen)
{
    if (out)
        *out = nullptr;
    ResultGuard g;
    RESULT_NODE* n = new (std::nothrow) RESULT_NODE{0, 0, 0, expReply, expLen};
    if (!n) {
        UT_TRACE(UT_MOD_APP, 1,
                 "USER AddResultNode:Cannot Allocate Memory to the result node\r\n");
        ErrorHandler();
        return;
    }
    // A tree that is missing or already holds the id keeps no second record.
    if (UT_AddToAVLTree(g_pResultTree, static_cast<int32_t>(reqId), n) != 0) {
        UT_TRACE(UT_MOD_APP, 1, "USER AddResultNode: request %u not tracked\r\n", reqId);
        delete n;
        return;
    }
    if (out)
        *out = n;
}

void AddExpectedResult(RESULT_NODE** out, uint32_t conId, uint8_t level, uint32_t reqId,
                       const void* expReply, uint32_t expLen)
{
    ResultGuard g;
    RESULT_NODE* n = nullptr;
    AddResultNode(&n, reqId, expReply, expLen);
    if (n) {
        n->uExpConId = conId;
        n->ucExpLevel = level;
    }
    if (out)
        *out = n;
}

void CheckResult_PEP(uint32_t conId, uint8_t level, VOCE_Status result, void* data, uint32_t,
                     uint32_t reqId)
{
    ResultGuard g;
    auto* n = static_cast<RESULT_NODE*>(
        g_pResultTree ? UT_SearchAVLTree(g_pResultTree, static_cast<int32_t>(reqId)) : nullptr);
    if (!n) {
        UT_TRACE(UT_MOD_APP, 1,
                 "USER CheckResult_PEP: Unknown response for ReqId %d\r\nuiConId=%lu\n"
                 "ucCmdLevel=%dResult=%d\npvRetData=%x\r\n",
                 static_cast<int>(reqId), static_cast<unsigned long>(conId), level,
                 static_cast<int>(result),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
        return;
    }
    ++uiCmdRecvd_g;
    if (n->uExpConId != conId || n->ucExpLevel != level) {
        UT_TRACE(UT_MOD_APP, 1, "USER CheckResult_PEP: Unexpected ConId or Cmd Level\r\n");
        UT_TRACE(UT_MOD_APP, 1,
                 "Exp ConId %u, Exp CmdLevel %u Actual ConId %u Actual Cmd Level %u\r\n",
                 n->uExpConId, n->ucExpLevel, conId, level);
    }
    if (result != n->iExpResult) {
        UT_TRACE(UT_MOD_APP, 1,
                 "TEST CheckResult_PEP: Result mismatch 1\r\nExpected=%d, received=%d\r\n",
                 n->iExpResult, static_cast<int>(result));
        ConfigSetParam("RESET_VSPD", "CheckResult_PEP");
        ConfigCommit();
        reset_gw();
    }
    if (!data && conId < 32 && g_dwFaxSwitchArmed[conId] &&
        static_cast<int32_t>(reqId) == iT38LocalSwitchReqId[conId]) {
        g_dwFaxSwitchArmed[conId] = 0;
        UT_TRACE(UT_MOD_APP, 1, "uiTag = %d, uiConId = %d\r\n", static_cast<int>(reqId),
                 static_cast<int>(conId));
        UT_TRACE(UT_MOD_APP, 1, "iT38LocalSwitchReqId = %d\r\n",
                 static_cast<int>(iT38LocalSwitchReqId[conId].load()));
        iT38LocalSwitchReqId[conId] = -1;
        start_fax_thread(conId);
    }
    UT_RemFromAVLTree(g_pResultTree, static_cast<int32_t>(reqId));
    delete n;
}

uint8_t Voce_Create_Connection(uint8_t port, uint32_t devId, uint8_t mode, uint16_t connType)
{
    if (port >= 32)
        return port;
    VOCE_ReqBlock blk{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, mode);
    AddExpectedResult(nullptr, port, 0, blk.uReqId, nullptr, 0);
    VOCE_Status rc = VOCE_CreateConnection(devId, port, connType, port, 1, &blk,
                                           g_apfnPortEventCb[port]);
    if (rc == VOCE_OK && mode == 0)
        CheckResult_PEP(port, 0, VOCE_OK, nullptr, 0, blk.uReqId);
    return port;
}

void DevEventCallback(uint32_t type, void*)
{
    UT_TRACE(UT_MOD_APP, 1, "Inside Device Level Event Callback %d\r\n", static_cast<int>(type));
}

void PrintEventInfo(const void* data)
{
    if (!data)
        return;
    const auto& e = *static_cast<const VOCE_UndefinedEvent*>(data);
    UT_TRACE(UT_MOD_APP, 1, "************************************\r\n");
    if (e.ucLevel == 0) {
        UT_TRACE(UT_MOD_APP, 1, "EventReceived for Channel=%d\r\n", static_cast<int>(e.uId));
        if (e.wFcode != kFaxStateFcode)
            return;
        uint16_t s = e.wCount >= 2 ? e.awParams[1] : 0xFFFF;
        if (s < 32) {
            fax_state_text(s);
            return;
        }
        UT_TRACE(UT_MOD_APP, 1, "Fax State : Default : %03x\r\n", s);
    } else {
        UT_TRACE(UT_MOD_APP, 1, "EventReceived for Device=%d\r\n", static_cast<int>(e.uId));
    }
    UT_TRACE(UT_MOD_APP, 1, "Index for Event=%d\r\n", e.ucIndex);
    UT_TRACE(UT_MOD_APP, 1, "Command Class=%d\r\n", e.ucClass);
    UT_TRACE(UT_MOD_APP, 1, "Command Type=%d\r\n", e.ucType);
    UT_TRACE(UT_MOD_APP, 1, "Function Code=%3x\r\n", e.wFcode);
}

uint8_t Dtmf_DigitCode(uint16_t toneId)
{
    static const uint8_t kCode[16] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 17, 18, 19};
    return toneId < 16 ? kCode[toneId] : 0;
}

void Voce_Event_Handler(uint32_t type, void* data)
{
    if (!data)
        return;
    auto* e = static_cast<VOCE_EventData*>(data);
    uint32_t port = 0;
    bool channel = type != eVOCE_SPI_EVENT && type != eVOCE_ALERT_IND &&
                   type != eVOCE_UNDEFINED_EVENT;
    if (channel) {
        port = e->uConnId % 3000;
        if (port >= 32) {
            UT_TRACE(UT_MOD_APP, 1, "DSP event %u on connection %u: no such port\r\n", type,
                     e->uConnId);
            return;
        }
    }
    switch (type) {
    case eVOCE_SPI_EVENT:
        UT_TRACE(UT_MOD_APP, 1, "eVOCE_SPI_EVENT\r\n");
        break;
    case eVOCE_TONE_DETECT_EVENT:
        tone_event(port, e->stToneDetect);
        break;
    case eVOCE_NTE_TRANSMIT_COMPLETE_EVENT:
        UT_TRACE(UT_MOD_APP, 1, "eVOCE_NTE_TRANSMIT_COMPLETE_EVENT\r\n");
        UT_TRACE(UT_MOD_APP, 1, "NTE_TRANSMIT_COMPLETE_EVENT on ConId:%d\r\n",
                 static_cast<int>(e->uConnId));
        break;
    case eVOCE_NTE_RECVD_EVENT: {
        const VOCE_NteRecvdEvent& n = e->stNteRecvd;
        UT_TRACE(UT_MOD_APP, 1, "eVOCE_NTE_RECVD_EVENT\r\n");
        UT_TRACE(UT_MOD_APP, 1, "NTE_RECVD_EVENT on ConId:%d\r\n", static_cast<int>(n.uConnId));
        UT_TRACE(UT_MOD_APP, 1, "Paylod :%d\r\n", static_cast<int>(n.uPayload));
        UT_TRACE(UT_MOD_APP, 1, "PayloadTypeOverride :%d\r\n", n.wPtOverride);
        UT_TRACE(UT_MOD_APP, 1, "PayloadType :%d\r\n", n.wPayloadType);
        UT_TRACE(UT_MOD_APP, 1, "SSRC :%d\r\n", static_cast<int>(n.uSsrc));
        break;
    }
    case eVOCE_CALLER_ID_CMPLT_EVENT:
        UT_TRACE(UT_MOD_APP, 1, "Connection ID : %d\r\n", static_cast<int>(e->uConnId));
        switch (e->stWord1.wValue) {
        case 0:
            g_oCidActive[port] = 0;
            UT_TRACE(UT_MOD_APP, 1, "Normal termination of programmed sequence \r\n");
            break;
        case 1:
            UT_TRACE(UT_MOD_APP, 1, "Termination due to callerID stop request \r\n");
            break;
        case 2:
            UT_TRACE(UT_MOD_APP, 1,
                     "Termination due to failure of receiving of ACK from CPE in response to "
                     "CNDOffHookGen \r\n");
            break;
        default:
            UT_TRACE(UT_MOD_APP, 1, "Else strange return \r\n");
            break;
        }
        break;
    case eVOCE_REMOTE_DETECT_EVENT:
        UT_TRACE(UT_MOD_APP, 1, "eVOCE_REMOTE_DETECT_EVENT\r\n");
        UT_TRACE(UT_MOD_APP, 1, "REMOTE event detected pkt type = %02x event = %02x\r\n",
                 e->stRemoteDetect.ucPacketType, e->stRemoteDetect.ucEvent);
        break;
    case eVOCE_FAX_SWITCH_CMPLT_EVENT:
        UT_TRACE(UT_MOD_APP, 1, "FAX swithover completed at VOCE forConnection %d on Event %d",
                 static_cast<int>(e->stFaxSwitch.uConnId),
                 static_cast<int>(e->stFaxSwitch.uReason));
        break;
    case eVOCE_UNDEFINED_EVENT:
        PrintEventInfo(&e->stUndefined);
        UT_TRACE(UT_MOD_APP, 1, "UNdefined Event Received.\r\n");
        break;
    default:
        break;
    }
}

// One callback per port; the port comes from the event's connection id.
#define PORT_CB(n) \
    void PortEventCallback_##n(uint32_t t, void* d) { Voce_Event_Handler(t, d); }
PORT_CB(0) PORT_CB(1) PORT_CB(2) PORT_CB(3) PORT_CB(4) PORT_CB(5) PORT_CB(6) PORT_CB(7)
PORT_CB(8) PORT_CB(9) PORT_CB(10) PORT_CB(11) PORT_CB(12) PORT_CB(13) PORT_CB(14) PORT_CB(15)
PORT_CB(16) PORT_CB(17) PORT_CB(18) PORT_CB(19) PORT_CB(20) PORT_CB(21) PORT_CB(22) PORT_CB(23)
PORT_CB(24) PORT_CB(25) PORT_CB(26) PORT_CB(27) PORT_CB(28) PORT_CB(29) PORT_CB(30) PORT_CB(31)
#undef PORT_CB

PFNVoceEventCb const g_apfnPortEventCb[32] = {
    PortEventCallback_0,  PortEventCallback_1,  PortEventCallback_2,  PortEventCallback_3,
    PortEventCallback_4,  PortEventCallback_5,  PortEventCallback_6,  PortEventCallback_7,
    PortEventCallback_8,  PortEventCallback_9,  PortEventCallback_10, PortEventCallback_11,
    PortEventCallback_12, PortEventCallback_13, PortEventCallback_14, PortEventCallback_15,
    PortEventCallback_16, PortEventCallback_17, PortEventCallback_18, PortEventCallback_19,
    PortEventCallback_20, PortEventCallback_21, PortEventCallback_22, PortEventCallback_23,
    PortEventCallback_24, PortEventCallback_25, PortEventCallback_26, PortEventCallback_27,
    PortEventCallback_28, PortEventCallback_29, PortEventCallback_30, PortEventCallback_31,
};
