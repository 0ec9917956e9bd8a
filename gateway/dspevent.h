// DSP request tracking and the per-port DSP event dispatch.
//
// Every tracked DSP request gets an id from one counter and a RESULT_NODE
// in one AVL tree keyed by that id; CheckResult_PEP matches the outcome to
// it (called by the library on its DSP receive or timer thread, or by the
// caller after a blocking request succeeded). A failed result reboots the
// board. The port event callbacks turn DSP tone events into digit reports,
// receive-mute and concealment requests for the line task, answer-tone
// reports and the end of caller-ID generation.
//
// g_pResultLock (recursive) guards the counter, the tree and its records.
// The per-port event state is written on the DSP receive thread and read
// and cleared by the main thread without a lock: each entry is one byte,
// halfword or word written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "VOCE/common/voce/voce_types.h"

struct UT_AVLTree;

struct RESULT_NODE {
    int32_t iExpResult;         // always 0 (success)
    uint32_t uExpConId;
    uint8_t ucExpLevel;         // 0 connection, 1 device, 2 conference
    const void* pvExpReply;     // no caller supplies one
    uint32_t uExpReplyLen;
};

// ---- request tracking (under g_pResultLock) ----
extern uint32_t uiReqId_g;      // last id handed out
extern uint32_t uiCmdRecvd_g;   // results matched to a record
extern std::recursive_mutex* g_pResultLock;
extern UT_AVLTree* g_pResultTree;   // created by the DSP bring-up

// ---- T.38 completion, per port ----
extern std::atomic<int32_t> iT38LocalSwitchReqId[32];  // -1 none
extern std::atomic<uint32_t> g_dwFaxSwitchArmed[32];
extern pthread_t g_atFaxThread[32];

// ---- event state, per port ----
extern PFNVoceEventCb const g_apfnPortEventCb[32];
extern std::atomic<uint8_t> g_oDtmfStartFlag[32];
extern std::atomic<uint8_t> g_oDtmfDigit[32];          // code of the last digit, 0 none
extern std::atomic<uint32_t> g_dwDtmfStartTime[32];    // DSP time stamp
extern std::atomic<uint8_t> g_oDtmfReportReady[32];
extern std::atomic<uint8_t> g_oDtmfReportDigit[32];
extern std::atomic<uint8_t> g_oDtmfMuteReq[32];
extern std::atomic<uint16_t> g_wPacketRxDisabled[32];  // line-task ticks
extern std::atomic<uint8_t> g_oPlcRestoreTimer[32];    // 0 on, 255 off, 1..200 ticks
extern std::atomic<uint8_t> g_oFaxToneState[32];       // 4: V.25 answer tone running
extern std::atomic<uint8_t> g_oAnsToneEnded[32];
extern std::atomic<uint8_t> g_oCidActive[32];
extern std::atomic<uint8_t> g_oFaxCall[32];
extern std::atomic<uint8_t> g_bDtmfTrace;

void InitResultTracking();
uint32_t GetNextReqId();
void Voce_PrepareRequest(VOCE_ReqBlock* blk, PFNVoceReqDoneCb cb, uint8_t mode);
void AddExpectedResult(RESULT_NODE** out, uint32_t conId, uint8_t level, uint32_t reqId,
                       const void* expReply, uint32_t expLen);
void AddResultNode(RESULT_NODE** out, uint32_t reqId, const void* expReply, uint32_t expLen);
void ErrorHandler();
void CheckResult_PEP(uint32_t conId, uint8_t level, VOCE_Status result, void* data,
                     uint32_t length, uint32_t reqId);

// A blocking DSP request with result tracking on a connection: call(&blk)
// issues it; an immediate VOCE_OK is checked at once.
template <class F> VOCE_Status tracked(uint32_t id, uint8_t level, F call)
{
    VOCE_ReqBlock blk{};
    Voce_PrepareRequest(&blk, CheckResult_PEP, 0);
    AddExpectedResult(nullptr, id, level, blk.uReqId, nullptr, 0);
    VOCE_Status st = call(&blk);
    if (st == VOCE_OK)
        CheckResult_PEP(id, level, VOCE_OK, nullptr, 0, blk.uReqId);
    return st;
}

// Creates the port's DSP connection with tracking; returns the port.
uint8_t Voce_Create_Connection(uint8_t port, uint32_t devId, uint8_t mode, uint16_t connType);

void DevEventCallback(uint32_t type, void* data);

// PortEventCallback_0 .. _31, entry p of g_apfnPortEventCb: each hands the
// event to Voce_Event_Handler.
#define PORT_CB_DECL(n) void PortEventCallback_##n(uint32_t type, void* data);
PORT_CB_DECL(0) PORT_CB_DECL(1) PORT_CB_DECL(2) PORT_CB_DECL(3) PORT_CB_DECL(4)
PORT_CB_DECL(5) PORT_CB_DECL(6) PORT_CB_DECL(7) PORT_CB_DECL(8) PORT_CB_DECL(9)
PORT_CB_DECL(10) PORT_CB_DECL(11) PORT_CB_DECL(12) PORT_CB_DECL(13) PORT_CB_DECL(14)
PORT_CB_DECL(15) PORT_CB_DECL(16) PORT_CB_DECL(17) PORT_CB_DECL(18) PORT_CB_DECL(19)
PORT_CB_DECL(20) PORT_CB_DECL(21) PORT_CB_DECL(22) PORT_CB_DECL(23) PORT_CB_DECL(24)
PORT_CB_DECL(25) PORT_CB_DECL(26) PORT_CB_DECL(27) PORT_CB_DECL(28) PORT_CB_DECL(29)
PORT_CB_DECL(30) PORT_CB_DECL(31)
#undef PORT_CB_DECL
void Voce_Event_Handler(uint32_t type, void* data);
void PrintEventInfo(const void* data);

// DTMF detector tone id (0..15) to the digit code reported (0 for others).
uint8_t Dtmf_DigitCode(uint16_t toneId);
