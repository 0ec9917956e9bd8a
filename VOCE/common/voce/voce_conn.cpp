// Connection API and the request handlers behind it.
//
// Creation, destruction, the T.38 switch and loopbacks use two channels in
// turn. Creation moves its request from the supervisor channel to the new
// channel; destruction, the T.38 switch and loopbacks queue a copy on the
// second channel (VENG_QueueCopy) while the request itself stays at the
// head of its own channel, in progress, until the copy hands back.
//
// After a successful VENG_SendMsg a handler never touches its request
// again: the response may already have completed and freed it.

#include "VOCE/common/voce/voce_conn.h"

#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/veng_cmds.h"
#include "VOCE/common/voce/voce_api.h"

namespace {

// Loopback request block.
struct LoopParams {
  uint32_t uConnId2;  // 0xFFFFFFFF when the type needs no second connection
  uint32_t uType;
};

constexpr uint32_t kNoConn = 0xFFFFFFFF;

// The head request with its state advanced by one (the handler contract).
VENG_Request* step(VENG_Chnl* ch, const char* name, bool advance = true) {
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  auto* r = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
  if (r && advance) r->wState++;
  UT_SemPost(ch->pListSem);
  if (!r) UT_ErrorLog(UT_MOD_VENG, "%s: Request list empty\n", name);
  return r;
}

void set_state(VENG_Chnl* ch, VENG_Request* r, uint16_t s) {
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  r->wState = s;
  UT_SemPost(ch->pListSem);
}

void launch_next(VENG_Chnl* ch) {
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  auto* r = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
  const bool idle_head = r && !r->ucInProgress;
  UT_SemPost(ch->pListSem);
  if (idle_head) VENG_ProcessRequest(ch, nullptr);
}

// Completes req on ch; a success inside the launch call of a request with
// a callback reports -68043 (the engine turns it into the call's 0).
VOCE_Status finish(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch) {
  req->status = st;
  const bool cb = req->pfnCb != nullptr;
  VENG_DoReqCompletion(ch, req, true);
  return (st == VOCE_OK && cb && launch) ? VOCE_DONE_AT_LAUNCH : st;
}

bool bad_msg(const DTL_Msg* msg) {
  return msg && !VENG_IsTimeoutMsg(msg) && (!msg->pFifo || msg->uFifoLength < VSP_CMD_HDR_LEN);
}

DMGR_VoiceOp* voice_op(VENG_Chnl* ch) {
  if (!ch->pvParams) return nullptr;
  if (ch->wConnType == VOCE_CONN_VOIP) return &static_cast<DMGR_VoipParams*>(ch->pvParams)->stVoiceOp;
  if (ch->wConnType == VOCE_CONN_FOIP) return &static_cast<DMGR_FoipParams*>(ch->pvParams)->stVoiceOp;
  return nullptr;
}

DMGR_VoiceOpt* voice_opt(VENG_Chnl* ch) {
  if (!ch->pvParams) return nullptr;
  if (ch->wConnType == VOCE_CONN_VOIP) return &static_cast<DMGR_VoipParams*>(ch->pvParams)->stVoiceOpt;
  if (ch->wConnType == VOCE_CONN_FOIP) return &static_cast<DMGR_FoipParams*>(ch->pvParams)->stVoiceOpt;
  return nullptr;
}

size_t block_size(uint16_t type) {
  return type == VOCE_CONN_VOIP ? sizeof(DMGR_VoipParams)
                                : type == VOCE_CONN_FOIP ? sizeof(DMGR_FoipParams) : 0;
}

void free_template(void* p) {
  auto* t = static_cast<VENG_Chnl*>(p);
  free(t->pvParams);
  free(t);
}

// The request-API ending: a refused request and a blocking one are the
// caller's to free; a queued request with a callback is the engine's.
VOCE_Status run_request(VENG_Chnl* ch, VENG_Request* req) {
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

bool device_up(const VENG_Chnl* ch) { return ch->pstDev && ch->pstDev->uState == DMGR_DEV_UP; }

}  // namespace

// ---- API ----

VOCE_Status VOCE_CreateConnection(uint32_t uDevId, uint32_t uConnId, uint16_t wConnType,
                                  uint16_t wTimeslot, uint8_t ucAU_Law,
                                  const VOCE_ReqBlock* pstReqBlk, PFNVoceEventCb pfnEventCb) {
  if (!VOCE_IsInitialized()) {
    std::printf("VOCE_CreateConnection: VOCE library not initialized.\n");
    return VOCE_ERR_NOT_INIT;
  }
  if (DMGR_GetConnection(uConnId)) {
    UT_ErrorLog(UT_MOD_API, "Connection %u already exists\n", uConnId);
    return VOCE_ERR_BAD_CONN_ID;
  }
  DMGR_Device* dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  if (dev->uState != DMGR_DEV_UP) {
    UT_ErrorLog(UT_MOD_API, "VOCE_CreateConnection: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  if (ucAU_Law > 1) {
    UT_ErrorLog(UT_MOD_API, "VOCE_CreateConnection: Invalid ucAU_Law. \n");
    return VOCE_ERR_BAD_PARAM;
  }
  auto* tmpl = static_cast<VENG_Chnl*>(calloc(1, sizeof(VENG_Chnl)));
  if (!tmpl) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  tmpl->uConnId = uConnId;
  tmpl->pstDev = dev;
  tmpl->pfnEventCb = pfnEventCb;
  tmpl->wConnType = wConnType;
  tmpl->wTimeslot = wTimeslot;
  if (const size_t sz = block_size(wConnType)) {
    const void* def = DMGR_GetConnDefaults(wConnType);
    if (!def) {
      free(tmpl);
      return VOCE_ERR_INTERNAL;
    }
    tmpl->pvParams = malloc(sz);
    if (!tmpl->pvParams) {
      free(tmpl);
      UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
      return VOCE_ERR_NO_MEMORY;
    }
    std::memcpy(tmpl->pvParams, def, sz);
    voice_opt(tmpl)->aucOpt[DMGR_VOICEOPT_LAW] = ucAU_Law;
  }
  VENG_Request* req = VENG_AllocRequest(uConnId, VOCE_LEVEL_CONN, VENG_CreateConnection, pstReqBlk);
  if (!req) {
    free_template(tmpl);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  req->pvParams = tmpl;
  req->pfnFreeParams = free_template;
  VENG_ChnlRef sup(VENG_PinPtr(&dev->stSupChnl));
  const VOCE_Status st = run_request(sup.get(), req);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_CreateConnection, Conn Id = %u, Status = %d\n", uConnId, st);
  return st;
}

VOCE_Status VOCE_DestroyConnection(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk) {
  if (!VOCE_IsInitialized()) {
    std::printf("VOCE_DestroyConnection: VOCE library not initialized.\n");
    return VOCE_ERR_NOT_INIT;
  }
  VENG_ChnlRef ch(VENG_PinConnection(uConnId));
  if (!ch) {
    UT_ErrorLog(UT_MOD_API, "VOCE_DestroyConnection: Invalid connection id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  VENG_Chnl* c = ch.get();
  if (!device_up(c)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_DestroyConnection: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  UT_SemWait(c->pRecPlaySem, UT_WAIT_FOREVER);
  if (c->uPlayStops < c->uPlayStarts) c->uPlayStops = c->uPlayStarts;
  UT_SemPost(c->pRecPlaySem);
  VENG_Request* req = VENG_AllocRequest(uConnId, VOCE_LEVEL_CONN, VENG_DestroyConnection, pstReqBlk);
  if (!req) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  // From here on the channel refuses every request but its destruction.
  UT_SemWait(c->pListSem, UT_WAIT_FOREVER);
  req->uSaved = c->uState;
  c->uState = VENG_CHNL_DESTROYING;
  UT_SemPost(c->pListSem);
  const VOCE_Status st = run_request(c, req);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_DestroyConnection, ConnId = %u\n", uConnId);
  return st;
}

static VOCE_Status change_state(uint32_t connId, const VOCE_ReqBlock* blk, uint32_t how) {
  const bool en = how == 2;
  const char* fn = en ? "VOCE_EnableConnection" : "VOCE_DisableConnection";
  if (!VOCE_IsInitialized()) {
    std::printf("%s: VOCE library not initialized.\n", fn);
    return VOCE_ERR_NOT_INIT;
  }
  VENG_ChnlRef ch(VENG_PinConnection(connId));
  if (!ch) {
    UT_ErrorLog(UT_MOD_API, en ? "VOCE_EnableConnection : Invalid connection id\n"
                               : "VOCE_DisableConnection: Invalid connection id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(ch.get())) {
    UT_ErrorLog(UT_MOD_API, en ? "VOCE_EnableConnection: Device not up\n"
                               : "VOCE_DisableConnection: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  VENG_Request* req = VENG_AllocRequest(connId, VOCE_LEVEL_CONN, VENG_ChngConnState, blk);
  if (!req) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  req->uSaved = how;
  const VOCE_Status st = run_request(ch.get(), req);
  if (en)
    UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_EnableConnection Status = %d\n", st);
  else
    UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_DisableConnection Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_EnableConnection(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk) {
  return change_state(uConnId, pstReqBlk, 2);
}

VOCE_Status VOCE_DisableConnection(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk) {
  return change_state(uConnId, pstReqBlk, 1);
}

VOCE_Status VOCE_Loopback(uint32_t uConnId1, uint32_t uConnId2, uint32_t uType,
                          const VOCE_ReqBlock* pstReqBlk) {
  if (!VOCE_IsInitialized()) {
    std::printf("VOCE_Loopback: VOCE library not initialized.\n");
    return VOCE_ERR_NOT_INIT;
  }
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_Loopback ConnId1 = %u, ConnId2 = %u, type = %d\n",
           uConnId1, uConnId2, uType);
  VENG_ChnlRef ch1(VENG_PinConnection(uConnId1));
  if (!ch1) {
    UT_ErrorLog(UT_MOD_API, "Loopback %u & %u: Invalid ConnId", uConnId1, uConnId2);
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(ch1.get())) {
    UT_ErrorLog(UT_MOD_API, "VOCE_Loopback: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  if (ch1.get()->wConnType != VOCE_CONN_VOIP) {
    UT_ErrorLog(UT_MOD_API, "VOCE_Loopback: Channel type is not VOIP\n");
    return VOCE_ERR_NOT_CONFIGURED;
  }
  // Types 9 and 10 have no command for the second connection.
  if (uType == 9 || uType == 10 || uType > 11) return VOCE_ERR_BAD_PARAM;
  const bool pair = uType == 5 || uType == 6 || uType == 7 || uType == 11;
  if (pair) {
    VENG_ChnlRef ch2(VENG_PinConnection(uConnId2));
    if (!ch2 || ch2.get()->pstDev != ch1.get()->pstDev || ch2.get() == ch1.get()) {
      UT_ErrorLog(UT_MOD_API, "Loopback %u & %u: Invalid ConnId", uConnId1, uConnId2);
      return VOCE_ERR_BAD_CONN_ID;
    }
    if (ch2.get()->wConnType != VOCE_CONN_VOIP) {
      UT_ErrorLog(UT_MOD_API, "VOCE_Loopback: Channel type is not VOIP\n");
      return VOCE_ERR_NOT_CONFIGURED;
    }
  }
  VENG_Request* req = VENG_AllocRequest(uConnId1, VOCE_LEVEL_CONN, VENG_Loopback, pstReqBlk);
  auto* lp = static_cast<LoopParams*>(calloc(1, sizeof(LoopParams)));
  if (!req || !lp) {
    free(req);
    free(lp);
    UT_ErrorLog(UT_MOD_API, "Exiting VOCE_Loopback FAILED,ConnId1 = %u, ConnId2 = %u, Status = %d\n",
                uConnId1, uConnId2, VOCE_ERR_NO_MEMORY);
    return VOCE_ERR_NO_MEMORY;
  }
  lp->uConnId2 = pair ? uConnId2 : kNoConn;
  lp->uType = uType;
  req->pvParams = lp;
  const VOCE_Status st = run_request(ch1.get(), req);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_Loopback,ConnId1 = %u, ConnId2 = %u, Status = %d\n", uConnId1,
           uConnId2, st);
  return st;
}

// ---- handlers ----

VOCE_Status VENG_CreateConnection(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid ChnlId Passed to VENG_CreateConnection\n");
    return VOCE_ERR_BAD_PARAM;
  }
  UT_TRACE(UT_MOD_VENG, 1, "Entered VENG_CreateConnection\n");
  VENG_Request* req = step(ch, "VENG_CreateConnection");
  if (!req) return VOCE_ERR_INTERNAL;
  uint16_t state = req->wState;
  if ((state > 1 && !msg) || bad_msg(msg)) return VOCE_ERR_BAD_PARAM;
  const bool launch = state == 1;
  auto* tmpl = static_cast<VENG_Chnl*>(req->pvParams);
  DMGR_Device* dev = ch->pstDev;
  VENG_Chnl* done_on = ch;
  VOCE_Status st = VOCE_OK;
  UT_TRACE(UT_MOD_VENG, 2, "VENG_CreateConnection: Req state = %d, Conn = %d\n", state, req->uId);

  if (state == 1) {
    if ((dev->uItfType == 0 || dev->uItfType == 2) && !dev->uc010ASent) {
      st = VENG_DeviceCmd010A(ch, true, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
      goto done;
    }
    set_state(ch, req, state = 2);
    msg = nullptr;
  }
  if (state == 2) {
    if (!dev->uc010ASent) {
      dev->uc010ASent = 1;
      if (msg) (void)VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x010A);
    }
    if (dev->uc0013State == 0) {
      st = VENG_DeviceCmd0013(ch, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
      goto done;
    }
    set_state(ch, req, state = 3);
    msg = nullptr;
  }
  if (state == 3) {
    if (dev->uc0013State == 0) {
      const VOCE_Status s13 =
          VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0013);
      dev->uc0013State = s13 == VOCE_OK ? 1 : 2;
    }
    st = VENG_CreateChannel(ch, tmpl->wConnType, tmpl->wTimeslot, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
    goto done;
  }
  if (state == 4) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0010);
    if (st != VOCE_OK) goto done;
    if (VENG_CmdLength(msg, msg->pFifo) < 12 || msg->uFifoLength < 12) {
      st = VOCE_ERR_UNEXPECTED_RESP;
      goto done;
    }
    const uint16_t newId = VSP_GetWord(msg->pFifo, 2);
    VENG_Chnl* nch = VENG_InitChannel(dev, newId, tmpl);
    if (!nch) {
      st = -1;
      goto done;
    }
    tmpl->pvParams = nullptr;  // the channel's now
    UT_TRACE(UT_MOD_VENG, 2, "Created VSP Chnl %d on Dev %d ConnId %d\n", newId, dev->uDevId,
             nch->uConnId);
    // Move the request to the new channel.
    VENG_Unlink(ch, req);
    launch_next(ch);
    VENG_Append(nch, req);
    done_on = nch;
    if (nch->wConnType != VOCE_CONN_VOIP && nch->wConnType != VOCE_CONN_FOIP) goto done;
    auto* buf = static_cast<uint8_t*>(calloc(1, VENG_ASM_CAP));
    auto* m = static_cast<DTL_Msg*>(calloc(1, sizeof(DTL_Msg)));
    if (!buf || !m) {
      free(buf);
      free(m);
      st = VOCE_ERR_NO_MEMORY;
      goto done;
    }
    VENG_AsmInit(m, buf, nch);
    if (nch->wConnType == VOCE_CONN_VOIP) {
      auto* vp = static_cast<DMGR_VoipParams*>(nch->pvParams);
      vp->stVoiceOp.uVoiceOperation = 1;
      st = VENG_VoipVceopt(nch, &vp->stVoiceOpt, m);
      if (!st) st = VENG_VoipVopena(nch, &vp->stVoiceOp, m);
      if (!st) st = VENG_VoipJbopt(nch, &vp->stJbOpt, m);
      if (!st) st = VENG_VoipDgain(nch, &vp->stGains, m);
      if (!st) st = VENG_VoipCmd805B(nch, &vp->stCmd805B, m);
      if (!st) st = VENG_VoipDtmfOpt(nch, &vp->stDtmfOpt, m);
      if (!st) st = VENG_VoipCmd8092(nch, &vp->stCmd8092, m);
    } else {
      auto* fp = static_cast<DMGR_FoipParams*>(nch->pvParams);
      st = VENG_FoipFaxOpt(nch, &fp->stFaxOpt, m);
      if (!st) st = VENG_FoipFaxLevel(nch, fp->ucFaxLevel, m);
    }
    if (st != VOCE_OK) {
      VENG_FreeMsg(m);
      goto done;
    }
    req->pstPendMsg = m;  // before the write: the reply may come at once
    st = VENG_SendMsg(nch, m);
    if (st == VOCE_OK) return VOCE_OK;
    goto done;
  }
  // state 5, on the new channel
  st = VENG_CheckMultiResponse(ch, req->pstPendMsg, msg);

done:
  UT_TRACE(UT_MOD_VENG, 2, "VENG_CreateConnection: Completing Req (State = %d) Status = %d Conn %d\n",
           state, st, req->uId);
  free(req->pvRespData);
  req->pvRespData = nullptr;
  req->uRespLen = 0;
  UT_TRACE(UT_MOD_VENG, 1, "VENG_CreateConnection: Exiting with status %d\n", st);
  return finish(done_on, req, st, launch);
}

// Destruction runs on the connection's channel (voice off), then as a copy
// on the supervisor channel (destroy-channel or participant removal).
VOCE_Status VENG_DestroyConnection(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid ChnlId Passed to VENG_DestroyConnection\n");
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_Request* req = step(ch, "VENG_DestroyConnection");
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if ((state > 1 && state != 3 && !msg) || bad_msg(msg)) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 2, "VENG_DestroyConnection: Conn %u Req state = %d\n", req->uId, state);
  VOCE_Status st = VOCE_OK;

  if (!req->pstParent) {
    // On the connection's channel; later calls while the copy runs are
    // not this request's.
    if (state > 2) return VOCE_ERR_BAD_PARAM;
    if (state == 1) {
      DMGR_VoiceOp* op = voice_op(ch);
      if (op && op->uVoiceOperation != 0) {
        op->uVoiceOperation = 0;
        st = VENG_VoipVopena(ch, op, nullptr);
        if (st == VOCE_OK) return VOCE_OK;
      }
    } else {
      st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
    }
    if (st == VOCE_OK) {
      VENG_Chnl* sup = &ch->pstDev->stSupChnl;
      set_state(ch, req, 2);
      bool done = false;
      st = VENG_QueueCopy(ch, req, sup, 2, &done);
      if (st == VOCE_OK || done) return st;
    }
    // Failed: the connection accepts requests again.
    UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
    ch->uState = req->uSaved;
    UT_SemPost(ch->pListSem);
    UT_TRACE(UT_MOD_VENG, 2, "VENG_DestroyConnection Completing req (state=%d status=%d conn=%u)\n",
             state, st, req->uId);
    return finish(ch, req, st, state == 1);
  }

  // The copy, on the supervisor channel.
  VENG_Request* parent = req->pstParent;
  VENG_Chnl* conn = req->pstOther;
  if (state == 3) {
    VENG_Detach(conn, parent);
    if (conn->uPartKind == VENG_PART_NONE)
      st = VENG_DestroyChannel(ch, conn->wDspChnlId, nullptr);
    else
      st = VENG_RemoveParticipant(ch, conn->wDspChnlId,
                                  conn->pstConf ? conn->pstConf->wConfIndex : 0, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
  } else {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP,
                            conn->uPartKind == VENG_PART_NONE ? 0x0011 : 0x9313);
  }
  UT_TRACE(UT_MOD_VENG, 2, "VENG_DestroyConnection Completing req (state=%d status=%d conn=%u)\n",
           state, st, parent->uId);
  if (st == VOCE_OK) {
    VENG_FreeChannel(conn);
  } else {
    UT_SemWait(conn->pListSem, UT_WAIT_FOREVER);
    conn->uState = parent->uSaved;
    UT_SemPost(conn->pListSem);
  }
  VENG_DropCopy(ch, req);
  parent->status = st;
  VENG_CompleteDetached(parent);
  if (st != VOCE_OK) launch_next(conn);
  return st;
}

VOCE_Status VENG_ChngConnState(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid ChnlId Passed to VENG_ChngConnState\n");
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_Request* req = step(ch, "VENG_ChngConnState");
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if ((state > 1 && !msg) || bad_msg(msg)) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 2, "VENG_ChngConnState: Conn %u Req state = %d\n", req->uId, state);
  const bool en = req->uSaved == 2;
  const bool tdm_part = ch->wConnType == VOCE_CONN_VOIP && ch->uPartKind == VENG_PART_TDM;
  DMGR_VoiceOp* op = voice_op(ch);
  DMGR_VoiceOpt* opt = voice_opt(ch);
  VOCE_Status st = VOCE_OK;
  if (state == 1) {
    if (req->uSaved != 1 && req->uSaved != 2) {
      st = VOCE_ERR_BAD_PARAM;
    } else if (!op || !opt) {
      st = VOCE_ERR_NOT_SUPPORTED;
    } else if (en && !tdm_part) {
      const uint32_t mode = ch->pstDev->uIpServiceMode;
      if (mode == 1 && !ch->uIpHdrSet) {
        UT_ErrorLog(UT_MOD_VENG, ch->wConnType == VOCE_CONN_VOIP
                                     ? "VENG_ChngConnState: IP Header is not set for RTP packets\n"
                                     : "VENG_ChngConnState: IP Header is not set for FoIP channel\n");
        st = VOCE_ERR_NO_IP_MODE;
      } else if (mode == 0) {
        UT_ErrorLog(UT_MOD_VENG, "VENG_ChngConnState: IP or ALT Mode not defined\n");
        st = VOCE_ERR_NO_IP_MODE;
      }
    }
    if (st == VOCE_OK) {
      opt->aucOpt[4] = (!en || tdm_part) ? 1 : 0;
      st = VENG_VoipVceopt(ch, opt, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
    }
  } else if (state == 2) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8001);
    if (st == VOCE_OK) {
      bool send = false;
      if (ch->wConnType == VOCE_CONN_VOIP) {
        if (op->uVoiceOperation == 0) {
          op->uVoiceOperation = (en && tdm_part) ? 10 : 1;
          send = true;
        }
      } else if (en && op->uVoiceOperation == 0) {
        op->uVoiceOperation = 2;
        send = true;
      }
      if (send) {
        st = VENG_VoipVopena(ch, op, nullptr);
        if (st == VOCE_OK) return VOCE_OK;
      }
    }
  } else {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
  }
  UT_TRACE(UT_MOD_VENG, 2, "VENG_ChngConnState Completing req (state=%d status=%d conn=%u)\n", state,
           st, req->uId);
  return finish(ch, req, st, state == 1);
}

// Loopback: connection 1 first; pair types continue with a copy on
// connection 2, then (type 7) come back to connection 1.
VOCE_Status VENG_Loopback(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid ChnlId Passed to VENG_Loopback\n");
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_Request* req = step(ch, "VENG_Loopback");
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(msg)) return VOCE_ERR_BAD_PARAM;
  const auto* lp = static_cast<const LoopParams*>(req->pvParams);
  const uint32_t type = lp->uType;
  VOCE_Status st = VOCE_OK;
  auto expect = [type]() -> uint16_t { return type == 7 ? 0x9201 : type == 11 ? 0x8000 : 0x8012; };

  if (req->pstParent) {
    // The copy on connection 2; the parent waits on connection 1.
    VENG_Request* parent = req->pstParent;
    VENG_ChnlRef c1(VENG_PinPtr(req->pstOther));
    if (state == 3) {
      if (c1) set_state(c1.get(), parent, static_cast<uint16_t>(parent->wState + 1));
      if (type == 7) {
        st = VENG_LoopbackPrepare(ch, nullptr);
      } else if (type == 11) {
        DMGR_VoiceOp* op = voice_op(ch);
        op->uVoiceOperation = 0;
        st = VENG_VoipVopena(ch, op, nullptr);
      } else {
        st = c1 ? VENG_LoopbackCmd(ch, type, c1.get()->wDspChnlId, nullptr) : VOCE_ERR_BAD_CONN_ID;
      }
      if (st == VOCE_OK) return VOCE_OK;
    } else {
      if (!msg) return VOCE_ERR_BAD_PARAM;
      st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, expect());
      if (c1) set_state(c1.get(), parent, static_cast<uint16_t>(parent->wState + 1));
    }
    const uint16_t ts2 = ch->wTimeslot;
    VENG_DropCopy(ch, req);
    if (!c1) return st;  // connection 1 is gone with its request
    if (st == VOCE_OK && type == 7) {
      st = VENG_LoopbackConnect(c1.get(), ts2, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
    }
    UT_TRACE(UT_MOD_VENG, 2, "Exiting VENG_Loopback: Status = %d\n", st);
    return finish(c1.get(), parent, st, false);
  }

  if (state > 1 && !msg) return VOCE_ERR_BAD_PARAM;
  if (state == 1) {
    if (type == 7) {
      VENG_ChnlRef c2(VENG_PinConnection(lp->uConnId2));
      if (!c2) {
        st = VOCE_ERR_BAD_CONN_ID;
      } else {
        const DMGR_VoiceOp* o1 = voice_op(ch);
        const DMGR_VoiceOp* o2 = voice_op(c2.get());
        const auto g711 = [](const DMGR_VoiceOp* o) {
          return o->uRtpHeaderPT == 0 || o->uRtpHeaderPT == 8;
        };
        if (!o1 || !o2 || !o1->uVoiceOperation || !o2->uVoiceOperation) {
          st = VOCE_ERR_NOT_CONFIGURED;
          UT_ErrorLog(UT_MOD_VENG,
                      "Exiting VOCE_Loopback FAILED VOPENA Disabled,ConnId1 = %u, ConnId2 = %u, "
                      "Status = %d\n",
                      ch->uConnId, lp->uConnId2, st);
        } else if (voice_opt(ch)->aucOpt[DMGR_VOICEOPT_LAW] !=
                   voice_opt(c2.get())->aucOpt[DMGR_VOICEOPT_LAW]) {
          st = VOCE_ERR_NOT_CONFIGURED;
          UT_ErrorLog(UT_MOD_VENG,
                      "Exiting VOCE_Loopback FAILED, Encoding standards differ ,ConnId1 = %u, "
                      "ConnId2 = %u, Status = %d\n",
                      ch->uConnId, lp->uConnId2, st);
        } else if (!g711(o1) || !g711(o2)) {
          st = VOCE_ERR_NOT_CONFIGURED;
          UT_ErrorLog(UT_MOD_VENG,
                      "Exiting VOCE_Loopback FAILED, Payload type is not G711 ,ConnId1 = %u, "
                      "ConnId2 = %u, Status = %d\n",
                      ch->uConnId, lp->uConnId2, st);
        }
      }
      if (st == VOCE_OK) st = VENG_LoopbackPrepare(ch, nullptr);
    } else if (type == 11) {
      DMGR_VoiceOp* op = voice_op(ch);
      op->uVoiceOperation = 0;
      st = VENG_VoipVopena(ch, op, nullptr);
    } else {
      uint16_t other = 0;
      if (type == 5 || type == 6) {
        VENG_ChnlRef c2(VENG_PinConnection(lp->uConnId2));
        if (c2)
          other = c2.get()->wDspChnlId;
        else
          st = VOCE_ERR_BAD_CONN_ID;
      }
      if (st == VOCE_OK) st = VENG_LoopbackCmd(ch, type, other, nullptr);
    }
    if (st == VOCE_OK) return VOCE_OK;
  } else if (state == 2) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, expect());
    if (st == VOCE_OK && (type == 5 || type == 6 || type == 7 || type == 11)) {
      VENG_ChnlRef c2(VENG_PinConnection(lp->uConnId2));
      bool done = false;
      st = c2 ? VENG_QueueCopy(ch, req, c2.get(), 2, &done) : VOCE_ERR_BAD_CONN_ID;
      if (st == VOCE_OK || done) return st;
    }
  } else {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x9200);
  }
  UT_TRACE(UT_MOD_VENG, 2, "Exiting VENG_Loopback: Status = %d\n", st);
  return finish(ch, req, st, state == 1);
}

// The switch of a VoIP connection to T.38. The state is set explicitly:
// 0 launch, 1 voice off sent, 2..4 the copy on the supervisor channel
// (destroy, create), 4..6 the connection again (FAX_OPT, FAXLVL).
namespace {

VOCE_Status t38_fail(VENG_Chnl* conn, VENG_Request* req, VOCE_Status st, bool launch) {
  UT_TRACE(UT_MOD_VENG, 2, "VENG_SwitchToT38: Completing Req (State = %d) Status = %d Conn %d\n",
           req->wState, st, req->uId);
  free(req->pvRespData);
  req->pvRespData = nullptr;
  return finish(conn, req, st, launch);
}

// The connection's record becomes an FoIP channel with DSP id newId.
VOCE_Status make_foip(VENG_Chnl* conn, VENG_Request* parent, uint16_t newId) {
  const auto* def = static_cast<const DMGR_FoipParams*>(DMGR_GetConnDefaults(VOCE_CONN_FOIP));
  if (!def) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_SwitchToT38:No FoIP defaults available\n");
    return VOCE_ERR_INTERNAL;
  }
  auto* fp = static_cast<DMGR_FoipParams*>(malloc(sizeof(DMGR_FoipParams)));
  if (!fp) return VOCE_ERR_NO_MEMORY;
  *fp = *def;
  auto* vp = static_cast<DMGR_VoipParams*>(conn->pvParams);
  const auto* t38 = static_cast<const VOCE_T38Options*>(parent->pvParams);
  if (t38 && t38->uKeep == 0) {
    fp->stFaxOpt = t38->stFaxOpt;
    fp->ucFaxLevel = t38->ucFaxLevel;
  } else if (vp) {
    fp->stFaxOpt = vp->stFaxOpt;
    fp->ucFaxLevel = vp->ucFaxLevel;
  }
  if (vp) fp->stVoiceOpt.aucOpt[DMGR_VOICEOPT_LAW] = vp->stVoiceOpt.aucOpt[DMGR_VOICEOPT_LAW];
  UT_SemWait(conn->pIndexSem, UT_WAIT_FOREVER);
  conn->wDspChnlId = newId;
  conn->ucSeqIndex = 1;
  UT_SemPost(conn->pIndexSem);
  conn->uPartKind = VENG_PART_NONE;
  conn->uIpHdrSet = 0;
  conn->wConnType = VOCE_CONN_FOIP;
  conn->wDestPort = 0;
  conn->wSrcPort = 0;
  __atomic_store_n(&conn->uRecPlayActive, 0, __ATOMIC_RELEASE);
  conn->uRecStops = conn->uPlayStops = 0;
  UT_SemWait(conn->pListSem, UT_WAIT_FOREVER);
  conn->uState = VENG_CHNL_NORMAL;
  void* old = conn->pvParams;
  conn->pvParams = fp;
  UT_SemPost(conn->pListSem);
  free(old);
  return VOCE_OK;
}

}  // namespace

VOCE_Status VENG_SwitchToT38(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid ChnlId Passed to VENG_SwitchToT38\n");
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_Request* req = step(ch, "VENG_SwitchToT38", false);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if ((!msg && state != 0 && state != 2) || bad_msg(msg)) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 2, "VENG_SwitchToT38: Conn %u Req state = %d\n", req->uId, state);
  VOCE_Status st = VOCE_OK;

  if (req->pstParent) {
    // The copy, on the supervisor channel.
    VENG_Request* parent = req->pstParent;
    VENG_ChnlRef conn(VENG_PinPtr(req->pstOther));
    if (!conn) {
      VENG_DropCopy(ch, req);
      return VOCE_ERR_BAD_CONN_ID;
    }
    VENG_Chnl* c = conn.get();
    if (state == 2) {
      set_state(ch, req, 3);
      st = VENG_DestroyChannel(ch, c->wDspChnlId, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
    } else if (state == 3) {
      st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0011);
      if (st == VOCE_OK) {
        set_state(ch, req, 4);
        st = VENG_CreateChannel(ch, VOCE_CONN_FOIP, c->wTimeslot, nullptr);
        if (st == VOCE_OK) return VOCE_OK;
      }
    } else if (state == 4) {
      st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0010);
      if (st == VOCE_OK && (VENG_CmdLength(msg, msg->pFifo) < 12 || msg->uFifoLength < 12))
        st = VOCE_ERR_UNEXPECTED_RESP;
      if (st == VOCE_OK) {
        const uint16_t newId = VSP_GetWord(msg->pFifo, 2);
        st = VENG_MoveChannel(c->pstDev, c->wDspChnlId, newId);
        if (st == VOCE_OK) st = make_foip(c, parent, newId);
      }
      if (st == VOCE_OK) {
        VENG_DropCopy(ch, req);
        UT_TRACE(UT_MOD_VENG, 2, "VENG_SwitchToT38: Created VSP Chnl %d on Dev %d ConnId %d\n",
                 c->wDspChnlId, c->pstDev->uDevId, c->uConnId);
        set_state(c, parent, 5);
        auto* fp = static_cast<DMGR_FoipParams*>(c->pvParams);
        st = VENG_FoipFaxOpt(c, &fp->stFaxOpt, nullptr);
        if (st == VOCE_OK) return VOCE_OK;
        UT_ErrorLog(UT_MOD_VENG, "VENG_SwitchToT38: Unable to send FAX_OPT\n");
        return t38_fail(c, parent, st, false);
      }
    }
    VENG_DropCopy(ch, req);
    return t38_fail(c, parent, st, false);
  }

  // On the connection's channel.
  if (state == 0) {
    if (ch->wConnType != VOCE_CONN_VOIP) {
      UT_ErrorLog(UT_MOD_VENG, "VENG_SwitchToT38: Channel Type Invalid\n");
      return t38_fail(ch, req, VOCE_ERR_BAD_CHANNEL_TYPE, true);
    }
    if (ch->uPartKind != VENG_PART_NONE) {
      UT_ErrorLog(UT_MOD_VENG, "VENG_SwitchToT38: Fax Switch not allowed on Conferenceparticipants\n");
      return t38_fail(ch, req, VOCE_ERR_BAD_CHANNEL_TYPE, true);
    }
    DMGR_VoiceOp* op = voice_op(ch);
    if (op->uVoiceOperation != 0) {
      op->uVoiceOperation = 0;
      set_state(ch, req, 1);
      st = VENG_VoipVopena(ch, op, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
      return t38_fail(ch, req, st, true);
    }
  } else if (state == 1) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
    if (st != VOCE_OK) return t38_fail(ch, req, st, false);
  } else if (state == 5) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8003);
    if (st == VOCE_OK) {
      set_state(ch, req, 6);
      st = VENG_FoipFaxLevel(ch, static_cast<DMGR_FoipParams*>(ch->pvParams)->ucFaxLevel, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
      UT_ErrorLog(UT_MOD_VENG, "VENG_SwitchToT38: Unable to send FAXLVL\n");
    }
    return t38_fail(ch, req, st, false);
  } else if (state == 6) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8026);
    return t38_fail(ch, req, st, false);
  } else {
    // A response while the copy runs is not this request's.
    return VOCE_ERR_BAD_PARAM;
  }
  // Voice is off: continue on the supervisor channel.
  const bool launch = state == 0;
  set_state(ch, req, 2);
  bool done = false;
  st = VENG_QueueCopy(ch, req, &ch->pstDev->stSupChnl, 2, &done);
  if (st == VOCE_OK || done) return st;
  if (st == VOCE_ERR_NO_MEMORY) UT_ErrorLog(UT_MOD_VENG, "VENG_SwitchToT38:No memory avilable\n");
  return t38_fail(ch, req, st, launch);
}

VOCE_Status VENG_SetT38Options(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid ChnlId Passed to VENG_SetT38Options\n");
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_Request* req = step(ch, "VENG_SetT38Options");
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if ((state > 1 && !msg) || bad_msg(msg)) return VOCE_ERR_BAD_PARAM;
  const auto* t = static_cast<const VOCE_T38Options*>(req->pvParams);
  VOCE_Status st = VOCE_OK;
  const bool launch = state == 1;
  if (!t) return finish(ch, req, VOCE_ERR_BAD_PARAM, launch);
  if (ch->wConnType == VOCE_CONN_VOIP) {
    auto* vp = static_cast<DMGR_VoipParams*>(ch->pvParams);
    if (t->uKeep == 0) {
      vp->stFaxOpt = t->stFaxOpt;
      vp->ucFaxLevel = t->ucFaxLevel;
    }
    vp->uAutoFaxEnable = t->uAutoSwitch;
    vp->usAutoFaxEvents = t->usAutoSwitchEvents;
    return finish(ch, req, VOCE_OK, launch);
  }
  if (ch->wConnType != VOCE_CONN_FOIP) return finish(ch, req, VOCE_ERR_NOT_SUPPORTED, launch);
  auto* fp = static_cast<DMGR_FoipParams*>(ch->pvParams);
  if (state == 1) {
    if (t->uKeep != 0) return finish(ch, req, VOCE_OK, launch);
    if (std::memcmp(&fp->stFaxOpt, &t->stFaxOpt, sizeof fp->stFaxOpt) != 0) {
      fp->stFaxOpt = t->stFaxOpt;
      st = VENG_FoipFaxOpt(ch, &fp->stFaxOpt, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
      UT_ErrorLog(UT_MOD_VENG, "VENG_SetT38Options: Unable to send FAX_OPT\n");
      return finish(ch, req, st, launch);
    }
    set_state(ch, req, 2);
  } else if (state == 2) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8003);
    if (st != VOCE_OK) return finish(ch, req, st, false);
  } else {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8026);
    return finish(ch, req, st, false);
  }
  // The level step.
  if (fp->ucFaxLevel != t->ucFaxLevel) {
    fp->ucFaxLevel = t->ucFaxLevel;
    set_state(ch, req, 2);
    st = VENG_FoipFaxLevel(ch, fp->ucFaxLevel, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
    UT_ErrorLog(UT_MOD_VENG, "VENG_SetT38Options: Unable to send FAXLVL\n");
    return finish(ch, req, st, launch);
  }
  return finish(ch, req, VOCE_OK, launch);
}
