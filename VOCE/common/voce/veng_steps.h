// Small pieces shared by the parameter, tone and conference request
// handlers: the handler contract's head-request step, completion, the
// request-API ending, and sending one command built in a byte buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/voce_api.h"

namespace vstep {

// The channel's head request, its state advanced by one when asked.
inline VENG_Request* head(VENG_Chnl* ch, const char* name, bool advance = true) {
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  auto* r = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
  if (r && advance) r->wState++;
  UT_SemPost(ch->pListSem);
  if (!r) UT_ErrorLog(UT_MOD_VENG, "%s: Request list empty", name);
  return r;
}

inline void set_state(VENG_Chnl* ch, VENG_Request* r, uint16_t s) {
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  r->wState = s;
  UT_SemPost(ch->pListSem);
}

// Completes req on ch and launches the next request. A success inside the
// launch call of a request with a callback reports -68043, which the
// engine turns into the call's 0.
inline VOCE_Status finish(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch) {
  req->status = st;
  free(req->pvRespData);
  req->pvRespData = nullptr;
  req->uRespLen = 0;
  const bool cb = req->pfnCb != nullptr;
  VENG_DoReqCompletion(ch, req, true);
  return (st == VOCE_OK && cb && launch) ? VOCE_DONE_AT_LAUNCH : st;
}

// A call after the launch must carry a message: a response, an event or a
// time-out marker; a message without a whole command header is refused.
inline bool bad_msg(uint16_t state, const DTL_Msg* msg) {
  if (state > 1 && !msg) return true;
  return msg && !VENG_IsTimeoutMsg(msg) && (!msg->pFifo || msg->uFifoLength < VSP_CMD_HDR_LEN);
}

// The request-API ending: a refused request and a blocking one are the
// caller's to free; a queued request with a callback is the engine's.
inline VOCE_Status submit(VENG_Chnl* ch, VENG_Request* req) {
  const bool blocking = !req->pfnCb;
  bool queued = false;
  const VOCE_Status st = VENG_Submit(ch, req, &queued);
  if (!queued) {
    VENG_FreeRequest(req);
    return st;
  }
  if (!blocking) return st;
  const VOCE_Status res = st == VOCE_OK ? req->status : st;
  VENG_FreeRequest(req);
  return res;
}

// Queues a request whose API checks are done. blk (may be null) becomes
// the request's parameter block, freed with free_fn (free() when null),
// also when the request itself cannot be allocated.
inline VOCE_Status queue(VENG_Chnl* ch, uint32_t id, uint8_t level, VENG_Handler h, void* blk,
                         void (*free_fn)(void*), const VOCE_ReqBlock* rb,
                         const char* nomem = "No memory avilable\n") {
  VENG_Request* req = VENG_AllocRequest(id, level, h, rb);
  if (!req) {
    if (free_fn)
      free_fn(blk);
    else
      free(blk);
    UT_ErrorLog(UT_MOD_API, "%s", nomem);
    return VOCE_ERR_NO_MEMORY;
  }
  req->pvParams = blk;
  req->pfnFreeParams = free_fn;
  return submit(ch, req);
}

inline bool device_up(const DMGR_Device* d) { return d && d->uState == DMGR_DEV_UP; }

inline bool not_initialized(const char* fn) {
  if (VOCE_IsInitialized()) return false;
  char text[128];
  snprintf(text, sizeof text, "%s: VOCE library not initialized.", fn);
  puts(text);
  return true;
}

// Sends one command of len bytes on ch: header (flags 3, type 0, the
// channel's DSP id) and bytes 8.. from body (bytes 6-7 stay 0).
inline VOCE_Status send_cmd(VENG_Chnl* ch, uint8_t cls, uint16_t fcode, uint8_t len,
                            const uint8_t* body, size_t body_len) {
  const uint32_t room = VSP_RoundLen(len) + 4;
  auto* buf = static_cast<uint8_t*>(calloc(1, room));
  if (!buf) return VOCE_ERR_NO_MEMORY;
  DTL_Msg m{};
  m.pFifo = buf;
  VENG_InitMsgHeader(&m, ch->wDspChnlId, cls, VSP_TYPE_CMD, fcode, len);
  if (body_len > 0u + len - 8) body_len = len > 8 ? len - 8 : 0;
  if (body && body_len) std::memcpy(buf + 8, body, body_len);
  const VOCE_Status st = VENG_SendMsg(ch, &m);
  free(buf);
  return st;
}

// Host-order u16 into a command body.
inline void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
// Most significant byte first.
inline void put16be(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Builders stop the program on a null channel or argument.
[[noreturn]] inline void vspcmds_assert(const char* what) {
  fprintf(stderr, "vspcmds: assertion failed: %s\n", what);
  abort();
}

}  // namespace vstep
