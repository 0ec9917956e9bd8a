// The request engine: queueing and launching requests per channel, sending
// commands with a sequence index and a response timer, matching responses,
// time-outs and completion.
//
// DESIGN: besides the channel record's own list, index and handler
// semaphores, the engine keeps a registry of live channels (g_reg below).
// Every thread that works on a channel outside the channel's own handler
// chain pins it there first; freeing a channel marks it dying, completes
// its queued requests, then waits until no other thread holds a pin. The
// registry also holds what the response timer was armed for (the request's
// serial, the sequence index and the command sent), so a time-out marker
// belongs to one request and is dropped once that request is gone, and a
// reply with index 0 is taken only when it answers the command in flight.
//
// A launch can lose its request at any moment after the write (the receive
// thread may complete and free it): launchers keep what they need in
// locals, and the first-launch bookkeeping goes through a launch context on
// the launcher's stack, guarded by g_reg.mx.

#include "VOCE/common/voce/veng.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_conn.h"
#include "gateway/hooks.h"

#include <pthread.h>

struct VENG_LaunchCtx {
  bool completed = false;
  pthread_t tid = pthread_self();  // the thread running the launch call
};

namespace {

// What the response timer of a channel was armed for.
struct Armed {
  bool on = false;
  uint64_t serial = 0;
  uint8_t index = 0;
  uint8_t cls = 0;
  uint16_t fcode = 0;
};

struct ChanExt {
  int pins = 0;           // threads working on the channel
  bool dying = false;     // being freed: no new pins
  Armed armed;
};

// Registry of live channels. mx guards the map, every ChanExt and every
// request's pLaunch field; cv signals unpins.
struct Registry {
  std::mutex mx;
  std::condition_variable cv;
  std::unordered_map<VENG_Chnl*, ChanExt> chans;
};
Registry g_reg;

// Pins this thread holds, per channel. Plain data: it must outlive the
// thread-local destructors (a close may run from an exit handler).
struct ThreadPin {
  VENG_Chnl* chnl;
  int count;
};
constexpr int kMaxThreadPins = 32;
thread_local ThreadPin t_pins[kMaxThreadPins];
thread_local int t_npins;

std::atomic<uint64_t> g_serial{1};

// Frame statistics under one semaphore-like lock.
std::mutex g_stats_mx;
VOCE_FrameStats g_stats;

// This thread's pin count of c; null when the table is full.
int* my_pins(VENG_Chnl* c) {
  for (int i = 0; i < t_npins; ++i)
    if (t_pins[i].chnl == c) return &t_pins[i].count;
  if (t_npins == kMaxThreadPins) return nullptr;
  t_pins[t_npins] = ThreadPin{c, 0};
  return &t_pins[t_npins++].count;
}

void drop_my_pin_entry(VENG_Chnl* c) {
  for (int i = 0; i < t_npins; ++i)
    if (t_pins[i].chnl == c && t_pins[i].count == 0) {
      t_pins[i] = t_pins[--t_npins];
      return;
    }
}

// Called with g_reg.mx held.
VENG_Chnl* pin_locked(VENG_Chnl* c) {
  if (!c) return nullptr;
  auto it = g_reg.chans.find(c);
  if (it == g_reg.chans.end() || it->second.dying) return nullptr;
  int* mine = my_pins(c);
  if (!mine) return nullptr;
  ++*mine;
  it->second.pins++;
  return c;
}

const uint8_t* first_cmd(const DTL_Msg* m) { return m->pFifo; }

bool has_cmd(const DTL_Msg* m) {
  return m && m->pFifo && m->uFifoLength >= VSP_CMD_HDR_LEN;
}

void stats_add(uint32_t VOCE_FrameStats::*field, int delta) {
  std::lock_guard<std::mutex> g(g_stats_mx);
  g_stats.*field += delta;
}

void clear_armed(VENG_Chnl* c, uint64_t serial_or_0) {
  std::lock_guard<std::mutex> g(g_reg.mx);
  auto it = g_reg.chans.find(c);
  if (it == g_reg.chans.end()) return;
  if (serial_or_0 == 0 || it->second.armed.serial == serial_or_0) it->second.armed = Armed{};
}

// The common end of a request that is out of every list: counters, then
// callback (and free) or wake-up of the blocked caller.
void complete_core(VENG_Request* req) {
  VENG_FreeMsg(req->pstPendMsg);
  req->pstPendMsg = nullptr;
  req->ucInProgress = 0;
  if (req->bCounted) {
    std::lock_guard<std::mutex> g(g_stats_mx);
    if (g_stats.uQueued) g_stats.uQueued--;
    g_stats.uCompleted++;
  }
  // Inside its own launch call (same thread) the request reports through
  // the call's result; a completion elsewhere means the launch already
  // returned "pending" or is about to.
  bool in_launch = false;
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    if (req->pLaunch) {
      in_launch = pthread_equal(req->pLaunch->tid, pthread_self()) != 0;
      req->pLaunch->completed = true;
      req->pLaunch = nullptr;
    }
  }
  if (req->pfnCb) {
    // A request that ends inside its caller's own call reports through the
    // call's result, not the callback.
    if (!in_launch)
      req->pfnCb(req->uId, req->ucLevel, req->status, req->pvRespData, req->uRespLen,
                 req->uReqId);
    VENG_FreeRequest(req);
  } else {
    // The blocked caller owns the request from here on.
    UT_SemPost(req->pCmplSem);
  }
}

}  // namespace

PFNVoceEventCb g_pfnVoceGlobalEventCb;

// ---- requests and messages ----

VENG_Request* VENG_AllocRequest(uint32_t id, uint8_t level, VENG_Handler handler,
                                const VOCE_ReqBlock* block) {
  auto* r = static_cast<VENG_Request*>(calloc(1, sizeof(VENG_Request)));
  if (!r) return nullptr;
  r->uId = id;
  r->ucLevel = level;
  r->pfnHandler = handler;
  r->uSerial = g_serial.fetch_add(1);
  if (block && block->pfnReqDoneCb) {
    r->pfnCb = block->pfnReqDoneCb;
    r->uReqId = block->uReqId;
  }
  return r;
}

void VENG_FreeMsg(DTL_Msg* msg) {
  if (!msg) return;
  free(msg->pFifo);
  free(msg);
}

void VENG_FreeRequest(VENG_Request* req) {
  if (!req) return;
  VENG_FreeMsg(req->pstPendMsg);
  if (!req->pstParent && req->pvParams) {
    if (req->pfnFreeParams)
      req->pfnFreeParams(req->pvParams);
    else
      free(req->pvParams);
  }
  free(req->pvRespData);
  if (req->pCmplSem) UT_SemDestroy(req->pCmplSem);
  free(req);
}

// ---- statistics ----

void VENG_StatsInit(void) {
  std::lock_guard<std::mutex> g(g_stats_mx);
  g_stats = VOCE_FrameStats{};
}
void VENG_StatsClose(void) {}
void VENG_StatsGet(VOCE_FrameStats* out) {
  std::lock_guard<std::mutex> g(g_stats_mx);
  *out = g_stats;
}
void VENG_StatsReceived(bool error) {
  if (error)
    stats_add(&VOCE_FrameStats::uErrors, 1);
  else
    stats_add(&VOCE_FrameStats::uReceived, 1);
}

uint32_t VENG_RespTimeout(void) {
  const uint32_t t = DMGR_GetRespTimeout();
  return t ? t : 30;
}

VOCE_Status VENG_Init(void) {
  __atomic_store_n(&g_pfnVoceGlobalEventCb, nullptr, __ATOMIC_RELEASE);
  return VOCE_OK;
}
VOCE_Status VENG_Close(void) {
  __atomic_store_n(&g_pfnVoceGlobalEventCb, nullptr, __ATOMIC_RELEASE);
  return VOCE_OK;
}

// ---- channel registry ----

VENG_Chnl* VENG_PinPtr(VENG_Chnl* chnl) {
  std::lock_guard<std::mutex> g(g_reg.mx);
  return pin_locked(chnl);
}

VENG_Chnl* VENG_PinConnection(uint32_t connId) {
  std::lock_guard<std::mutex> g(g_reg.mx);
  return pin_locked(DMGR_GetConnection(connId));
}

VENG_Chnl* VENG_PinChannel(uint32_t devId, uint16_t dspChnl) {
  std::lock_guard<std::mutex> g(g_reg.mx);
  return pin_locked(DMGR_GetChannel(devId, dspChnl));
}

void VENG_Unpin(VENG_Chnl* chnl) {
  int* mine = my_pins(chnl);
  if (!mine) return;
  if (*mine <= 0) {
    drop_my_pin_entry(chnl);
    return;
  }
  --*mine;
  drop_my_pin_entry(chnl);
  std::lock_guard<std::mutex> g(g_reg.mx);
  auto it = g_reg.chans.find(chnl);
  if (it != g_reg.chans.end()) it->second.pins--;
  g_reg.cv.notify_all();
}

// Gives up every pin this thread holds on chnl (before a blocking wait
// during which the channel may be freed).
static void release_my_pins(VENG_Chnl* chnl) {
  int* mine = my_pins(chnl);
  if (!mine) return;
  const int n = *mine;
  *mine = 0;
  drop_my_pin_entry(chnl);
  if (n == 0) return;
  std::lock_guard<std::mutex> g(g_reg.mx);
  auto it = g_reg.chans.find(chnl);
  if (it != g_reg.chans.end()) it->second.pins -= n;
  g_reg.cv.notify_all();
}

// ---- lists ----

VENG_Request* VENG_HeadRequest(VENG_Chnl* chnl) {
  UT_SemWait(chnl->pListSem, UT_WAIT_FOREVER);
  auto* r = chnl->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(chnl->pstReqList)) : nullptr;
  UT_SemPost(chnl->pListSem);
  return r;
}

void VENG_Unlink(VENG_Chnl* chnl, VENG_Request* req) {
  UT_SemWait(chnl->pListSem, UT_WAIT_FOREVER);
  if (chnl->pstReqList) UT_RemoveNode(chnl->pstReqList, req);
  req->pstNext = nullptr;
  UT_SemPost(chnl->pListSem);
}

void VENG_Append(VENG_Chnl* chnl, VENG_Request* req) {
  UT_SemWait(chnl->pListSem, UT_WAIT_FOREVER);
  if (!chnl->pstReqList) chnl->pstReqList = UT_CreateList();
  UT_AddToTail(chnl->pstReqList, req);
  req->ucInProgress = 1;
  UT_SemPost(chnl->pListSem);
}

// ---- queueing and launching ----

VOCE_Status VENG_Submit(VENG_Chnl* chnl, VENG_Request* req, bool* queued) {
  if (queued) *queued = false;
  if (!chnl) {
    UT_ErrorLog(UT_MOD_VENG, "Exiting VENG_ProcessRequest:..Channel structure pointer is NULL\n");
    return VOCE_ERR_BAD_PARAM;
  }
  UT_SemWait(chnl->pListSem, UT_WAIT_FOREVER);
  if (req && req->pfnHandler != VENG_DestroyConnection && chnl->uState == 3) {
    UT_SemPost(chnl->pListSem);
    return VOCE_ERR_CONN_CLOSING;
  }
  if (!chnl->pstReqList) chnl->pstReqList = UT_CreateList();
  if (!chnl->pstReqList) {
    UT_SemPost(chnl->pListSem);
    return VOCE_ERR_NO_MEMORY;
  }
  const bool nonempty = !UT_IsListEmpty(chnl->pstReqList);
  // A given request waits its turn behind others; the head is launched.
  const bool busy = req ? nonempty : false;
  bool blocking = false;
  bool first = false;
  if (!req) {
    if (!nonempty) {
      UT_SemPost(chnl->pListSem);
      UT_TRACE(UT_MOD_VENG, 4, "VENG_ProcessRequest:Req list is empty and No req. provided\n");
      return VOCE_ERR_BAD_PARAM;
    }
    req = static_cast<VENG_Request*>(UT_GetFront(chnl->pstReqList));
    if (req->ucInProgress) {
      UT_SemPost(chnl->pListSem);
      UT_TRACE(UT_MOD_VENG, 4, "VENG_ProcessRequest:Req is already being processed\n");
      return VOCE_ERR_BAD_PARAM;
    }
  } else {
    blocking = !req->pfnCb && req->wState == 0;
    if (blocking) {
      req->pCmplSem = UT_SemInit(0);
      if (!req->pCmplSem) {
        UT_SemPost(chnl->pListSem);
        return VOCE_ERR_NO_MEMORY;
      }
    }
    UT_AddToTail(chnl->pstReqList, req);
    if (queued) *queued = true;
    if (req->wState == 0) {
      req->bCounted = 1;
      stats_add(&VOCE_FrameStats::uQueued, 1);
      if (!busy) {
        req->uFirstLaunch = 1;
        first = true;
      }
    }
  }
  if (!busy) req->ucInProgress = 1;

  // What the end needs, kept before the request can be freed elsewhere.
  const uint32_t connId = chnl->uConnId;
  const uint16_t dspId = chnl->wDspChnlId;
  UT_Sem* const sem = blocking ? req->pCmplSem : nullptr;
  VENG_LaunchCtx ctx;
  if (first && !blocking) {
    std::lock_guard<std::mutex> g(g_reg.mx);
    req->pLaunch = &ctx;
  }
  UT_SemPost(chnl->pListSem);

  VOCE_Status st = VOCE_OK;
  if (!busy) {
    UT_TRACE(UT_MOD_VENG, 1, "Launching ReqId = %u State=%u\n", req->uReqId, req->wState);
    st = req->pfnHandler(chnl, nullptr);
  }
  if (first && !blocking) {
    std::lock_guard<std::mutex> g(g_reg.mx);
    if (!ctx.completed) req->pLaunch = nullptr;  // still alive: not completed yet
  }

  if (blocking) {
    if (st == VOCE_OK) {
      UT_TRACE(UT_MOD_VENG, 2, "Blocking for req. on Conn: %d, Chnl %d\n", connId, dspId);
      release_my_pins(chnl);
      UT_SemWait(sem, UT_WAIT_FOREVER);
      UT_TRACE(UT_MOD_VENG, 2, "Request Completed on Chnl (Req Id = %d)\n", 0);
    }
    // The request is the caller's again; it frees it (and the semaphore).
    return st;
  }
  if (st == VOCE_OK) return VOCE_ERR_PENDING;
  if (st == VOCE_DONE_AT_LAUNCH && first) return VOCE_OK;
  return st;
}

VOCE_Status VENG_ProcessRequest(VENG_Chnl* chnl, VENG_Request* req) {
  return VENG_Submit(chnl, req, nullptr);
}

void VENG_CompleteDetached(VENG_Request* req) { complete_core(req); }

void VENG_DoReqCompletion(VENG_Chnl* chnl, VENG_Request* req, bool launchNext) {
  VENG_Unlink(chnl, req);
  clear_armed(chnl, req->uSerial);
  complete_core(req);
  if (!launchNext) return;
  UT_SemWait(chnl->pListSem, UT_WAIT_FOREVER);
  const bool more = chnl->pstReqList && !UT_IsListEmpty(chnl->pstReqList);
  UT_SemPost(chnl->pListSem);
  if (more) VENG_ProcessRequest(chnl, nullptr);
}

VOCE_Status VENG_QueueCopy(VENG_Chnl* from, VENG_Request* req, VENG_Chnl* to, uint16_t state,
                           bool* parentDone) {
  *parentDone = false;
  auto* c = static_cast<VENG_Request*>(malloc(sizeof(VENG_Request)));
  if (!c) return VOCE_ERR_NO_MEMORY;
  *c = *req;
  c->pstNext = nullptr;
  c->wState = state;
  c->ucInProgress = 0;
  c->pstPendMsg = nullptr;
  c->pvRespData = nullptr;
  c->uRespLen = 0;
  c->pCmplSem = nullptr;
  c->pfnCb = nullptr;
  c->bCounted = 0;
  c->uFirstLaunch = 0;
  c->pLaunch = nullptr;
  c->uSerial = g_serial.fetch_add(1);
  c->pstParent = req;
  c->pstOther = from;
  c->pstCopy = nullptr;
  c->pstCopyChnl = nullptr;
  c->bDetached = 0;
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    req->pstCopy = c;
    req->pstCopyChnl = to;
  }
  bool queued = false;
  const VOCE_Status st = VENG_Submit(to, c, &queued);
  if (!queued) {
    std::lock_guard<std::mutex> g(g_reg.mx);
    req->pstCopy = nullptr;
    req->pstCopyChnl = nullptr;
    free(c);
    return st;
  }
  // A queued copy reports its end through its parent; one that failed at
  // its launch has completed the parent already.
  if (st == VOCE_OK || st == VOCE_ERR_PENDING) return VOCE_OK;
  *parentDone = true;
  return st;
}

void VENG_Detach(VENG_Chnl* chnl, VENG_Request* parent) {
  VENG_Unlink(chnl, parent);
  std::lock_guard<std::mutex> g(g_reg.mx);
  parent->bDetached = 1;
}

void VENG_DropCopy(VENG_Chnl* chnl, VENG_Request* copy) {
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    if (copy->pstParent && copy->pstParent->pstCopy == copy) {
      copy->pstParent->pstCopy = nullptr;
      copy->pstParent->pstCopyChnl = nullptr;
    }
  }
  VENG_Unlink(chnl, copy);
  clear_armed(chnl, copy->uSerial);
  VENG_FreeMsg(copy->pstPendMsg);
  free(copy->pvRespData);
  free(copy);
  UT_SemWait(chnl->pListSem, UT_WAIT_FOREVER);
  const bool more = chnl->pstReqList && !UT_IsListEmpty(chnl->pstReqList);
  UT_SemPost(chnl->pListSem);
  if (more) VENG_ProcessRequest(chnl, nullptr);
}

// ---- message layout ----

uint8_t VENG_CmdLength(const DTL_Msg* msg, const uint8_t* cmd) {
  return (msg->usFlags & 1) ? cmd[0] : cmd[1];
}
uint8_t VENG_CmdIndex(const DTL_Msg* msg, const uint8_t* cmd) {
  return (msg->usFlags & 1) ? cmd[1] : cmd[0];
}
uint8_t VENG_CmdType(const DTL_Msg* msg, const uint8_t* cmd) {
  return (msg->usFlags & 1) ? cmd[2] : cmd[3];
}
uint8_t VENG_CmdClass(const DTL_Msg* msg, const uint8_t* cmd) {
  return (msg->usFlags & 1) ? cmd[3] : cmd[2];
}

void VENG_InitMsgHeader(DTL_Msg* msg, uint16_t chnl, uint8_t cls, uint8_t type, uint16_t fcode,
                        uint8_t cmdLen) {
  msg->usFlags = 3;
  msg->usLength = static_cast<uint16_t>(VSP_RoundLen(cmdLen));
  msg->usChannel = chnl;
  msg->usSpare = 0;
  msg->uFifoLength = msg->usLength;
  uint8_t* c = msg->pFifo;
  c[0] = cmdLen;
  c[1] = 0;
  c[2] = type;
  c[3] = cls;
  VSP_SetFcode(c, fcode);
}

DTL_Msg* VENG_NextFifoCmd(DTL_Msg* msg) {
  if (!has_cmd(msg)) return nullptr;
  int64_t rest = msg->uFifoLength;
  const uint8_t len = VENG_CmdLength(msg, msg->pFifo);
  if (len == 0) return nullptr;
  const uint32_t step = VSP_RoundLen(len);
  rest -= step;
  // The next command needs at least a header inside what is left.
  if (rest < static_cast<int64_t>(VSP_CMD_HDR_LEN)) return nullptr;
  msg->pFifo += step;
  msg->uFifoLength = static_cast<uint32_t>(rest);
  if (VENG_CmdLength(msg, msg->pFifo) == 0) return nullptr;
  return msg;
}

bool VENG_IsTimeoutMsg(const DTL_Msg* msg) {
  return msg && msg->usFlags == 0xFFFF && msg->pFifo == nullptr;
}
bool VENG_IsTerminatorMsg(const DTL_Msg* msg) {
  return msg && msg->usFlags == 0xFFEE && msg->pFifo == nullptr && msg->usSpare == 0xFFEE;
}

// Function codes whose parameters carry key material: traced as zeros.
static bool carries_keys(uint16_t fcode) {
  return fcode == 0x8201;  // conference SRTP key and salt
}

size_t VENG_TraceWords(const DTL_Msg* msg, char* out, size_t cap) {
  if (!cap) return 0;
  out[0] = 0;
  if (!has_cmd(msg)) return 0;
  size_t used = 0;
  const uint32_t words = std::min<uint32_t>(msg->uFifoLength / 2, 100);
  uint32_t next = 0, key_from = 0, key_to = 0;
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t b = 2 * i;
    if (b == next && b + VSP_CMD_HDR_LEN <= msg->uFifoLength) {  // a command starts here
      const uint8_t* c = msg->pFifo + b;
      const uint8_t len = VENG_CmdLength(msg, c);
      if (len && carries_keys(VSP_GetFcode(c))) {
        key_from = b + VSP_CMD_HDR_LEN;
        key_to = b + VSP_RoundLen(len);
      }
      next = len ? b + VSP_RoundLen(len) : msg->uFifoLength;
    }
    uint16_t w;
    std::memcpy(&w, msg->pFifo + b, 2);
    if (b >= key_from && b < key_to) w = 0;
    const int n = snprintf(out + used, cap - used, "0x%04x ", w);
    if (n < 0 || used + n >= cap) break;
    used += n;
  }
  return used;
}

void VENG_TraceMsg(const DTL_Msg* msg, bool transmitted) {
  if (!has_cmd(msg)) return;
  const uint8_t* c = first_cmd(msg);
  if (VSP_GetFcode(c) == 0x9331) return;
  uint8_t mod = UT_MOD_VENG, lvl = 3;
  if (!transmitted && VENG_CmdType(msg, c) == VSP_TYPE_ALERT && VENG_CmdClass(msg, c) == 0xC1) {
    mod = UT_MOD_APP;
    lvl = 6;
  }
  if (g_VoceDbgLevel[mod] > lvl) return;
  UT_Log(mod, lvl, "%s", transmitted ? "TX :" : "RX :");
  UT_Log(mod, lvl, "0x%04x,0x%04x,0x%04x\n", msg->usFlags, msg->usLength, msg->usChannel);
  UT_Log(mod, lvl, "Fifo(%d) ", static_cast<int>(msg->uFifoLength));
  char text[100 * 7 + 1];
  const size_t n = VENG_TraceWords(msg, text, sizeof text);
  // In pieces the trace log accepts (whole words of 7 characters).
  for (size_t off = 0; off < n; off += 140) UT_Log(mod, lvl, "%.140s", text + off);
  UT_Log(mod, lvl, "\n");
}

// ---- sending ----

VOCE_Status VENG_SendMsg(VENG_Chnl* chnl, DTL_Msg* msg) {
  if (!chnl || !has_cmd(msg)) return VOCE_ERR_BAD_PARAM;
  VENG_Request* head = VENG_HeadRequest(chnl);
  uint8_t* c = msg->pFifo;
  UT_SemWait(chnl->pIndexSem, UT_WAIT_FOREVER);
  if (msg->usFlags & 1) {
    c[1] = chnl->ucSeqIndex;
    msg->usLength = static_cast<uint16_t>(msg->usLength + 4);
    msg->uFifoLength = msg->usLength;
  } else {
    c[0] = chnl->ucSeqIndex;
  }
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    auto it = g_reg.chans.find(chnl);
    if (it != g_reg.chans.end()) {
      Armed& a = it->second.armed;
      a.on = true;
      a.serial = head ? head->uSerial : 0;
      a.index = chnl->ucSeqIndex;
      a.cls = VENG_CmdClass(msg, c);
      a.fcode = VSP_GetFcode(c);
    }
  }
  UT_SemPost(chnl->pIndexSem);
  UT_StartTimer(chnl->pstTimer, VENG_RespTimeout(), VENG_TimeoutHandler, chnl);
  VENG_TraceMsg(msg, true);
  const uint32_t devId = chnl->pstDev->uDevId;
  const VOCE_Status st = DTL_Write(devId, msg);
  stats_add(&VOCE_FrameStats::uSent, 1);
  if (st != VOCE_OK) {
    // Nothing will answer: the timer must not fire for a later request.
    UT_StopTimer(chnl->pstTimer);
    clear_armed(chnl, 0);
  }
  return st;
}

void VENG_ArmTimer(VENG_Chnl* chnl) {
  if (!chnl) return;
  VENG_Request* head = VENG_HeadRequest(chnl);
  UT_SemWait(chnl->pIndexSem, UT_WAIT_FOREVER);
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    auto it = g_reg.chans.find(chnl);
    if (it != g_reg.chans.end()) {
      Armed& a = it->second.armed;
      a.on = true;
      a.serial = head ? head->uSerial : 0;
      a.index = chnl->ucSeqIndex;
      a.cls = 0;
      a.fcode = 0;
    }
  }
  UT_SemPost(chnl->pIndexSem);
  UT_StartTimer(chnl->pstTimer, VENG_RespTimeout(), VENG_TimeoutHandler, chnl);
}

VOCE_Status VENG_SendMsgNoResp(VENG_Chnl* chnl, DTL_Msg* msg) {
  if (!chnl || !has_cmd(msg)) return VOCE_ERR_BAD_PARAM;
  VENG_TraceMsg(msg, true);
  const VOCE_Status st = DTL_Write(chnl->pstDev->uDevId, msg);
  stats_add(&VOCE_FrameStats::uSent, 1);
  return st;
}

// ---- checking responses ----

VOCE_Status VENG_CheckResponse(const DTL_Msg* msg, uint16_t chnl, uint8_t cls, uint8_t type,
                               uint16_t fcode) {
  if (!msg) return -1;
  if (VENG_IsTimeoutMsg(msg)) return VOCE_ERR_RESP_TIMEOUT;
  if (VENG_IsTerminatorMsg(msg)) return 0xEEEE;
  const bool ok_hdr = has_cmd(msg);
  const uint8_t* c = ok_hdr ? first_cmd(msg) : nullptr;
  if (!ok_hdr || msg->usChannel != chnl || VENG_CmdClass(msg, c) != cls ||
      VENG_CmdType(msg, c) != type || VSP_GetFcode(c) != fcode) {
    UT_ErrorLog(UT_MOD_VENG, "Unexpected VSP Resposne ExpCh:%u ActCh %u Msg %x Fifo = 0x%x\n",
                chnl, msg->usChannel, msg->usFlags, msg->uFifoLength);
    UT_ErrorLog(UT_MOD_VENG,
                " Got Class : %x Type : %x, FCode %x\t Expected Class : %x Type : %x, FCode %x\n",
                c ? VENG_CmdClass(msg, c) : 0, c ? VENG_CmdType(msg, c) : 0,
                c ? VSP_GetFcode(c) : 0, cls, type, fcode);
    return VOCE_ERR_UNEXPECTED_RESP;
  }
  if ((cls == VSP_CLASS_CHNL || cls == VSP_CLASS_DEV) && type == VSP_TYPE_RESP) {
    // The status word sits at bytes 8-9; a shorter reply carries none.
    const uint8_t len = VENG_CmdLength(msg, c);
    if (len >= 10 && msg->uFifoLength >= 10) {
      const uint16_t s = VSP_GetWord(c, 1);
      if (s) {
        UT_ErrorLog(UT_MOD_VENG, "FAILURE Returned by VSP -> 0x%X\n", s);
        return -static_cast<VOCE_Status>(s);
      }
    }
  }
  return VOCE_OK;
}

VOCE_Status VENG_CheckMultiResponse(VENG_Chnl* chnl, const DTL_Msg* sent, const DTL_Msg* rcvd) {
  if (!chnl || !sent || !rcvd) return VOCE_ERR_BAD_PARAM;
  if (VENG_IsTimeoutMsg(rcvd)) return VOCE_ERR_RESP_TIMEOUT;
  if (!has_cmd(sent) || !has_cmd(rcvd)) return VOCE_ERR_UNEXPECTED_RESP;
  DTL_Msg s = *sent, r = *rcvd;
  DTL_Msg* ps = &s;
  DTL_Msg* pr = &r;
  VOCE_Status st = VOCE_OK;
  while (ps && pr) {
    const uint8_t* sc = ps->pFifo;
    const uint8_t cls = VENG_CmdClass(ps, sc);
    const uint8_t type = VENG_CmdType(ps, sc);
    if (cls == VSP_CLASS_DEV || cls == VSP_CLASS_CHNL) {
      st = VENG_CheckResponse(pr, chnl->wDspChnlId, cls,
                              type == VSP_TYPE_CMD ? VSP_TYPE_RESP : VSP_TYPE_RESP_OTHER,
                              VSP_GetFcode(sc));
    } else if (cls == 5 || cls == 1) {
      st = VENG_CheckResponse(pr, chnl->wDspChnlId, cls, type, VSP_GetFcode(sc));
    }
    if (st != VOCE_OK || chnl->wDspChnlId == VSP_SUPERVISOR_CHNL) break;
    ps = VENG_NextFifoCmd(ps);
    pr = VENG_NextFifoCmd(pr);
  }
  return st;
}

// ---- the response path ----

namespace {

struct Marker {
  uint64_t serial;
  uint8_t index;
};

void process_response(uint32_t devId, DTL_Msg* msg, const Marker* mk) {
  if (!msg) return;
  UT_TRACE(UT_MOD_VENG, 1, "Entered VENG_ProcessResposne on Device %u\n", devId);
  const bool timeout = VENG_IsTimeoutMsg(msg);
  const bool marker = timeout || VENG_IsTerminatorMsg(msg);
  if (!marker) {
    if (!has_cmd(msg)) return;
    DTL_CB(devId, msg);
  }

  VENG_Chnl* ch = VENG_PinChannel(devId, msg->usChannel);
  if (!ch && msg->usChannel == 0) {
    DMGR_Device* dev = DMGR_GetDevice(devId);
    if (dev && (dev->uState == 0 || dev->uState == 1 || dev->uState == 2 || dev->uState == 5))
      ch = VENG_PinPtr(&dev->stSupChnl);
  }
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Exit VENG_ProcessResposne->Chnl not found Dev=%u,Ch=%u\n", devId,
                msg->usChannel);
    return;
  }
  VENG_ChnlRef ref(ch);

  UT_SemWait(ch->pIndexSem, UT_WAIT_FOREVER);
  bool advance = true;
  if (timeout) {
    // Only the marker of the request the timer was armed for counts.
    bool valid = false;
    {
      std::lock_guard<std::mutex> g(g_reg.mx);
      auto it = g_reg.chans.find(ch);
      if (it != g_reg.chans.end() && it->second.armed.on && mk &&
          it->second.armed.serial == mk->serial && ch->ucSeqIndex == mk->index) {
        valid = true;
        it->second.armed = Armed{};
      }
    }
    if (!valid) {
      UT_SemPost(ch->pIndexSem);
      return;
    }
  } else if (!marker) {
    const uint8_t* c = first_cmd(msg);
    const uint8_t type = VENG_CmdType(msg, c);
    if (type == VSP_TYPE_EVENT || type == VSP_TYPE_NO_RESP) {
      advance = false;
    } else {
      const uint8_t idx = VENG_CmdIndex(msg, c);
      if (idx != 0 && idx != ch->ucSeqIndex) {
        UT_SemPost(ch->pIndexSem);
        UT_TRACE(UT_MOD_VENG, 4, "Exit VENG_ProcessResposne Retransmitted response %d %d for Chnl %d\n",
                 ch->ucSeqIndex, idx, ch->wDspChnlId);
        return;
      }
      bool ours = true;
      {
        std::lock_guard<std::mutex> g(g_reg.mx);
        auto it = g_reg.chans.find(ch);
        if (it != g_reg.chans.end()) {
          const Armed& a = it->second.armed;
          // Index 0 answers the command in flight only when it names it;
          // otherwise it is someone else's (DTL_CB has seen it).
          if (idx == 0 && (!a.on || a.cls != VENG_CmdClass(msg, c) || a.fcode != VSP_GetFcode(c)))
            ours = false;
          if (ours) it->second.armed = Armed{};
        }
      }
      if (!ours) {
        UT_SemPost(ch->pIndexSem);
        UT_TRACE(UT_MOD_VENG, 4, "Exit VENG_ProcessResposne Retransmitted response %d %d for Chnl %d\n",
                 ch->ucSeqIndex, idx, ch->wDspChnlId);
        return;
      }
      UT_StopTimer(ch->pstTimer);
    }
  }
  if (advance) {
    ch->ucSeqIndex = static_cast<uint8_t>(ch->ucSeqIndex + 1);
    if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
  }
  UT_SemPost(ch->pIndexSem);

  VENG_Request* head = VENG_HeadRequest(ch);
  if (!head) {
    UT_TRACE(UT_MOD_VENG, 4, "VENG_ProcessResposne: Request not found for Chnl %d\n", ch->wDspChnlId);
    return;
  }
  UT_SemWait(ch->pHandlerSem, UT_WAIT_FOREVER);
  if (VENG_HeadRequest(ch) == head && head->ucInProgress) head->pfnHandler(ch, msg);
  UT_SemPost(ch->pHandlerSem);
  UT_TRACE(UT_MOD_VENG, 1, "Exit VENG_ProcessResposne -> Processing Done\n");
}

}  // namespace

void VENG_ProcessResposne(uint32_t devId, DTL_Msg* msg) { process_response(devId, msg, nullptr); }

void VENG_TimeoutHandler(void* arg) {
  auto* ch = VENG_PinPtr(static_cast<VENG_Chnl*>(arg));
  if (!ch) return;
  VENG_ChnlRef ref(ch);
  Marker mk{};
  bool armed = false;
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    auto it = g_reg.chans.find(ch);
    if (it != g_reg.chans.end() && it->second.armed.on) {
      armed = true;
      mk.serial = it->second.armed.serial;
      mk.index = it->second.armed.index;
    }
  }
  if (!armed) return;  // answered or given up meanwhile
  UT_ErrorLog(UT_MOD_VENG, "TIMEOUT: Request on Conn %d Chnl %d\n", ch->uConnId, ch->wDspChnlId);
  UT_SemWait(ch->pIndexSem, UT_WAIT_FOREVER);
  if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
  UT_SemPost(ch->pIndexSem);
  UT_StopTimer(ch->pstTimer);
  DTL_Msg m{};
  m.usFlags = 0xFFFF;
  m.usLength = 0xFFFF;
  m.usChannel = ch->wDspChnlId;
  m.usSpare = 0xFFFF;
  m.uFifoLength = 0;
  m.pFifo = nullptr;
  process_response(ch->pstDev->uDevId, &m, &mk);
}

void VENG_RecPlayTerminator(void* arg) {
  auto* ch = VENG_PinPtr(static_cast<VENG_Chnl*>(arg));
  if (!ch) return;
  VENG_ChnlRef ref(ch);
  UT_TRACE(UT_MOD_VENG, 1, "VENG_RecPlayTerminator: Request on Conn %d Chnl %d\n", ch->uConnId,
           ch->wDspChnlId);
  UT_SemWait(ch->pIndexSem, UT_WAIT_FOREVER);
  if (ch->ucSeqIndex == 0) ch->ucSeqIndex = 1;
  UT_SemPost(ch->pIndexSem);
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  auto* head = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
  if (!head) {
    UT_SemPost(ch->pListSem);
    UT_ErrorLog(UT_MOD_VENG, "VENG_StartRecording: Request list empty\n");
    return;
  }
  // The record/play handlers keep their timer in the second word of their block.
  if (head->pvParams) {
    Timer* t = nullptr;
    std::memcpy(&t, static_cast<uint8_t*>(head->pvParams) + sizeof(void*), sizeof t);
    UT_StopTimer(t);
  }
  UT_SemPost(ch->pListSem);
  DTL_Msg m{};
  m.usFlags = 0xFFEE;
  m.usLength = 0xFFFF;
  m.usChannel = ch->wDspChnlId;
  m.usSpare = 0xFFEE;
  process_response(ch->pstDev->uDevId, &m, nullptr);
}

// ---- channels ----

VENG_Chnl* VENG_InitChannel(DMGR_Device* dev, uint16_t dspChnl, const VENG_Chnl* tmpl) {
  if (!dev) return nullptr;
  VENG_Chnl* ch;
  if (tmpl) {
    {
      // The channel array is read under the registry lock (VENG_PinChannel).
      std::lock_guard<std::mutex> g(g_reg.mx);
      ch = DMGR_AddChnl(dev, dspChnl, tmpl->uConnId);
    }
    if (!ch) return nullptr;
    ch->uConnId = tmpl->uConnId;
    ch->pfnEventCb = tmpl->pfnEventCb;
    ch->wConnType = tmpl->wConnType;
    ch->wTimeslot = tmpl->wTimeslot;
    ch->pvParams = tmpl->pvParams;
  } else {
    if (dspChnl != VSP_SUPERVISOR_CHNL) return nullptr;
    ch = &dev->stSupChnl;
  }
  ch->wDspChnlId = dspChnl;
  ch->pstDev = dev;
  ch->uState = 0;
  ch->uIpHdrSet = 0;
  ch->uPartKind = 2;
  ch->uRecPlayActive = 0;
  ch->uRecStops = ch->uPlayStops = ch->uRecStarts = ch->uPlayStarts = 0;
  ch->pstReqList = UT_CreateList();
  ch->pstTimer = Timer_create();
  ch->pListSem = UT_SemInit(1);
  ch->pIndexSem = UT_SemInit(1);
  ch->pRecPlaySem = UT_SemInit(1);
  ch->pHandlerSem = UT_SemInit(1);
  ch->ucSeqIndex = 1;
  if (!ch->pstReqList || !ch->pstTimer || !ch->pListSem || !ch->pIndexSem || !ch->pRecPlaySem ||
      !ch->pHandlerSem) {
    if (ch->pstReqList) UT_DeleteList(ch->pstReqList);
    if (ch->pstTimer) Timer_delete(ch->pstTimer);
    if (ch->pListSem) UT_SemDestroy(ch->pListSem);
    if (ch->pIndexSem) UT_SemDestroy(ch->pIndexSem);
    if (ch->pRecPlaySem) UT_SemDestroy(ch->pRecPlaySem);
    if (ch->pHandlerSem) UT_SemDestroy(ch->pHandlerSem);
    ch->pstReqList = nullptr;
    ch->pstTimer = nullptr;
    ch->pListSem = ch->pIndexSem = ch->pRecPlaySem = ch->pHandlerSem = nullptr;
    if (tmpl) {
      ch->pvParams = nullptr;  // stays the caller's
      std::lock_guard<std::mutex> g(g_reg.mx);
      DMGR_RemoveChnl(dev, dspChnl);
    }
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_reg.mx);
  g_reg.chans[ch] = ChanExt{};
  return ch;
}

void VENG_FreeChannel(VENG_Chnl* ch) {
  if (!ch) return;
  {
    std::lock_guard<std::mutex> g(g_reg.mx);
    auto it = g_reg.chans.find(ch);
    if (it == g_reg.chans.end() || it->second.dying) return;
    it->second.dying = true;
    it->second.armed = Armed{};
  }
  // No time-out fires for it from now on; one already running holds a pin.
  Timer_delete(ch->pstTimer);
  ch->pstTimer = nullptr;

  // Queued requests end with -68027 before the channel goes.
  for (;;) {
    UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
    auto* r = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
    if (r) UT_RemoveNode(ch->pstReqList, r);
    UT_SemPost(ch->pListSem);
    if (!r) break;
    r->pstNext = nullptr;
    if (r->pstParent) {  // a copy working for another channel's request
      VENG_Request* parent = r->pstParent;
      VENG_Chnl* other = r->pstOther;
      bool detached;
      {
        std::lock_guard<std::mutex> g(g_reg.mx);
        parent->pstCopy = nullptr;
        parent->pstCopyChnl = nullptr;
        detached = parent->bDetached != 0;
      }
      VENG_FreeMsg(r->pstPendMsg);
      free(r->pvRespData);
      free(r);
      parent->status = VOCE_ERR_CONN_CLOSING;
      if (detached)
        complete_core(parent);
      else
        VENG_DoReqCompletion(other, parent, true);
      continue;
    }
    // A copy of it elsewhere goes first: it must not outlive its parent.
    VENG_Request* copy;
    VENG_Chnl* copyChnl;
    {
      std::lock_guard<std::mutex> g(g_reg.mx);
      copy = r->pstCopy;
      copyChnl = r->pstCopyChnl;
      r->pstCopy = nullptr;
      r->pstCopyChnl = nullptr;
    }
    if (copy) {
      VENG_DropCopy(copyChnl, copy);
    }
    r->status = VOCE_ERR_CONN_CLOSING;
    complete_core(r);
  }

  {
    std::unique_lock<std::mutex> g(g_reg.mx);
    const int* mp = my_pins(ch);
    const int mine = mp ? *mp : 0;
    g_reg.cv.wait(g, [&] {
      auto it = g_reg.chans.find(ch);
      return it == g_reg.chans.end() || it->second.pins <= mine;
    });
    g_reg.chans.erase(ch);
  }
  if (int* mp = my_pins(ch)) *mp = 0;
  drop_my_pin_entry(ch);

  UT_DeleteList(ch->pstReqList);
  ch->pstReqList = nullptr;
  UT_SemDestroy(ch->pListSem);
  UT_SemDestroy(ch->pIndexSem);
  UT_SemDestroy(ch->pRecPlaySem);
  UT_SemDestroy(ch->pHandlerSem);
  ch->pListSem = ch->pIndexSem = ch->pRecPlaySem = ch->pHandlerSem = nullptr;
  if (ch->uPartKind != 2 && ch->pstConf && ch->wDspChnlId < DMGR_CONF_MAX_CHNLS)
    ch->pstConf->apstChnls[ch->wDspChnlId] = nullptr;
  free(ch->pvParams);
  ch->pvParams = nullptr;
  if (ch->wDspChnlId != VSP_SUPERVISOR_CHNL) {
    std::lock_guard<std::mutex> g(g_reg.mx);
    DMGR_RemoveChnl(ch->pstDev, ch->wDspChnlId);
  }
}

int VENG_MoveChannel(DMGR_Device* dev, uint16_t from, uint16_t to) {
  std::lock_guard<std::mutex> g(g_reg.mx);
  return DMGR_MoveChnl(dev, from, to);
}

VENG_Chnl** VENG_DetachChannels(DMGR_Device* dev) {
  std::lock_guard<std::mutex> g(g_reg.mx);
  VENG_Chnl** a = dev->ppstChnls;
  dev->ppstChnls = nullptr;
  return a;
}

VOCE_Status VENG_RegisterEventCallback(uint32_t id, uint8_t level, PFNVoceEventCb cb) {
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_RegisterEventCallback %d,%d,%x\n", id, level,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(cb)));
  VOCE_Status st = VOCE_OK;
  if (level == VOCE_LEVEL_CONN) {
    VENG_ChnlRef ch(VENG_PinConnection(id));
    if (!ch)
      st = VOCE_ERR_BAD_CONN_ID;
    else
      __atomic_store_n(&ch.get()->pfnEventCb, cb, __ATOMIC_RELEASE);
  } else if (level == VOCE_LEVEL_DEVICE) {
    DMGR_Device* dev = DMGR_GetDevice(id);
    if (!dev) {
      st = VOCE_ERR_BAD_DEVICE_ID;
    } else {
      __atomic_store_n(&dev->pfnEventCb, cb, __ATOMIC_RELEASE);
      __atomic_store_n(&dev->stSupChnl.pfnEventCb, cb, __ATOMIC_RELEASE);
    }
  } else if (level == VOCE_LEVEL_ALL) {
    __atomic_store_n(&g_pfnVoceGlobalEventCb, cb, __ATOMIC_RELEASE);
  }
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_RegisterEventCallback Status %d\n", st);
  return st;
}
