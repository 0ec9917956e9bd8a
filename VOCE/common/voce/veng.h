// VENG, the request engine: every library operation that talks to the DSP
// is a request queued on one channel (a connection, a conference
// participant or a device's supervisor channel). One request per channel is
// in flight; its handler builds and sends the DSP commands, each accepted
// response (or a time-out marker) calls the handler again, and the request
// ends by waking its blocked caller or calling its completion callback.
//
// Threads: launches run on the caller's thread (or the thread that completed
// the previous request); responses and events on the DSP receive thread;
// time-outs on the UT timer thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct VENG_Chnl;
struct DMGR_Device;
struct UT_Sem;
struct VENG_Request;

// A request's state machine: called with a null message at the launch and
// with the response (or marker, or forwarded event) afterwards.
typedef VOCE_Status (*VENG_Handler)(VENG_Chnl* chnl, DTL_Msg* msg);

// One request. Allocated zero-filled by whoever creates it (VENG_AllocRequest).
struct VENG_Request {
  VENG_Request* pstNext;        // list link; must stay the first field
  uint32_t uId;                 // connection, device or conference id
  uint16_t wState;              // handler calls so far
  DTL_Msg* pstPendMsg;          // message whose response is checked later
  void* pvParams;               // the operation's input, owned by the request
  void* pvRespData;             // malloc'ed result handed to the caller
  uint32_t uRespLen;
  VOCE_Status status;
  UT_Sem* pCmplSem;             // blocking requests only
  PFNVoceReqDoneCb pfnCb;       // null for a blocking request
  uint32_t uReqId;
  VENG_Handler pfnHandler;
  uint8_t ucInProgress;
  uint8_t ucLevel;
  uint32_t uFirstLaunch;

  // Engine bookkeeping.
  uint64_t uSerial;             // unique per request; time-out markers carry it
  void (*pfnFreeParams)(void*); // frees pvParams; null means free()
  uint32_t uSaved;              // small value kept by a handler (e.g. the
                                // channel state before destruction)
  uint8_t bCounted;             // counted as queued in the frame statistics
  // Two-channel operations run a copy on a second channel: the copy points
  // at the request it works for and at that request's channel.
  VENG_Request* pstParent;
  VENG_Chnl* pstOther;
  // On the request a copy works for: the copy and its channel while it
  // exists, and whether the copy took the request out of its list.
  VENG_Request* pstCopy;
  VENG_Chnl* pstCopyChnl;
  uint8_t bDetached;
  struct VENG_LaunchCtx* pLaunch;  // set while its first launch runs
};

// Allocation and release of requests (every record freed exactly once).
VENG_Request* VENG_AllocRequest(uint32_t id, uint8_t level, VENG_Handler handler,
                                const VOCE_ReqBlock* block);
void VENG_FreeRequest(VENG_Request* req);
void VENG_FreeMsg(DTL_Msg* msg);     // frees the message and its fifo

VOCE_Status VENG_Init(void);
VOCE_Status VENG_Close(void);

VOCE_Status VENG_ProcessRequest(VENG_Chnl* chnl, VENG_Request* req);
// As VENG_ProcessRequest; *queued tells whether the engine took the request
// over (false: refused before queuing, the caller still owns it).
VOCE_Status VENG_Submit(VENG_Chnl* chnl, VENG_Request* req, bool* queued);

void VENG_ProcessResposne(uint32_t devId, DTL_Msg* msg);
void VENG_DoReqCompletion(VENG_Chnl* chnl, VENG_Request* req, bool launchNext);
// Ends a request that is in no channel's list (a parent whose copy finished).
void VENG_CompleteDetached(VENG_Request* req);
// Takes a copy's parent out of its channel's list (the copy finishes it).
void VENG_Detach(VENG_Chnl* chnl, VENG_Request* parent);

VOCE_Status VENG_SendMsg(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SendMsgNoResp(VENG_Chnl* chnl, DTL_Msg* msg);
// Re-arms the response timer for the head request without sending (a
// request that waits for an event after its last response).
void VENG_ArmTimer(VENG_Chnl* chnl);
VOCE_Status VENG_CheckResponse(const DTL_Msg* msg, uint16_t chnl, uint8_t cls, uint8_t type,
                               uint16_t fcode);
VOCE_Status VENG_CheckMultiResponse(VENG_Chnl* chnl, const DTL_Msg* sent, const DTL_Msg* rcvd);
void VENG_InitMsgHeader(DTL_Msg* msg, uint16_t chnl, uint8_t cls, uint8_t type, uint16_t fcode,
                        uint8_t cmdLen);
DTL_Msg* VENG_NextFifoCmd(DTL_Msg* msg);

void VENG_TimeoutHandler(void* chnl);
void VENG_RecPlayTerminator(void* chnl);
bool VENG_IsTimeoutMsg(const DTL_Msg* msg);
bool VENG_IsTerminatorMsg(const DTL_Msg* msg);
void VENG_TraceMsg(const DTL_Msg* msg, bool transmitted);
// The word dump of a message trace ("0x%04x " per word, at most 100),
// with the parameters of key-carrying commands shown as zeros.
size_t VENG_TraceWords(const DTL_Msg* msg, char* out, size_t cap);

VENG_Chnl* VENG_InitChannel(DMGR_Device* dev, uint16_t dspChnl, const VENG_Chnl* tmpl);
void VENG_FreeChannel(VENG_Chnl* chnl);
// Channel array changes, made under the lock the response path looks
// channels up with.
int VENG_MoveChannel(DMGR_Device* dev, uint16_t from, uint16_t to);
// Takes the device's channel array out of reach of lookups; the caller
// frees the channels and the array.
VENG_Chnl** VENG_DetachChannels(DMGR_Device* dev);

// Head request of a channel under its list semaphore, or null.
VENG_Request* VENG_HeadRequest(VENG_Chnl* chnl);
// Removes a request from a channel's list (no completion).
void VENG_Unlink(VENG_Chnl* chnl, VENG_Request* req);
// Appends a request that moved here from another channel; no launch.
void VENG_Append(VENG_Chnl* chnl, VENG_Request* req);
// Queues a copy of req (state given, the first channel in pstOther) on
// another channel. The copy shares req's parameter block. A non-zero
// result with *parentDone set means the copy failed at its launch and has
// completed req already (req may be gone).
VOCE_Status VENG_QueueCopy(VENG_Chnl* from, VENG_Request* req, VENG_Chnl* to, uint16_t state,
                           bool* parentDone);
// Removes a finished copy from its channel, frees it and launches that
// channel's next request.
void VENG_DropCopy(VENG_Chnl* chnl, VENG_Request* copy);

// Channel references: a pinned channel is not freed until unpinned.
// Lookups return null for channels that are gone or being freed.
VENG_Chnl* VENG_PinConnection(uint32_t connId);
VENG_Chnl* VENG_PinChannel(uint32_t devId, uint16_t dspChnl);
VENG_Chnl* VENG_PinPtr(VENG_Chnl* chnl);
void VENG_Unpin(VENG_Chnl* chnl);

class VENG_ChnlRef {
 public:
  explicit VENG_ChnlRef(VENG_Chnl* c) : c_(c) {}
  ~VENG_ChnlRef() {
    if (c_) VENG_Unpin(c_);
  }
  VENG_ChnlRef(const VENG_ChnlRef&) = delete;
  VENG_ChnlRef& operator=(const VENG_ChnlRef&) = delete;
  VENG_Chnl* get() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  VENG_Chnl* c_;
};

// Frame statistics (kept by the library; changed by the engine and the
// read callback).
struct VOCE_FrameStats {
  uint32_t uReceived;
  uint32_t uErrors;
  uint32_t uCompleted;
  uint32_t uSent;
  uint32_t uQueued;
};
void VENG_StatsInit(void);
void VENG_StatsClose(void);
void VENG_StatsGet(VOCE_FrameStats* out);
void VENG_StatsReceived(bool error);

// Response time-out in seconds (word 0 of the library defaults).
uint32_t VENG_RespTimeout(void);

// Global event callback slot (level 2 registration).
extern PFNVoceEventCb g_pfnVoceGlobalEventCb;
VOCE_Status VENG_RegisterEventCallback(uint32_t id, uint8_t level, PFNVoceEventCb cb);

// Read callback given to DTL; runs on the DSP receive thread.
void VENG_DTLReadCallback(uint32_t devId, DTL_Msg* msg);
void VENG_ProcessEvent(uint32_t devId, DTL_Msg* msg);
VOCE_Status VENG_AutoT38Switch(VENG_Chnl* chnl, uint16_t reason);
void VENG_NotifyT38Switchover(uint32_t connId, uint8_t level, VOCE_Status status, void* data,
                              uint32_t len, uint32_t reqId);

// Layout-aware readers of a message's first command.
uint8_t VENG_CmdType(const DTL_Msg* msg, const uint8_t* cmd);
uint8_t VENG_CmdClass(const DTL_Msg* msg, const uint8_t* cmd);
uint8_t VENG_CmdIndex(const DTL_Msg* msg, const uint8_t* cmd);
uint8_t VENG_CmdLength(const DTL_Msg* msg, const uint8_t* cmd);
