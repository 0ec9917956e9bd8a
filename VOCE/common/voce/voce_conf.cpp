// Conferences and participants: API checks, request handlers and the
// conference commands.
//
// Participant creation starts on the supervisor channel and moves its
// request to the new participant's channel once the DSP has named it.
// Conference destruction removes the participants one at a time in slot
// order: a participant whose voice runs gets a copy of the request on its
// own channel that switches voice off, then hands back to the request on
// the supervisor channel, which sends the removal. Whatever the outcome,
// the end of the destruction takes every remaining participant out of the
// conference before the conference record goes.
//
// After a successful VENG_SendMsg a handler never touches its request
// again: the response may already have completed and freed it.

#include "VOCE/common/voce/voce_conf.h"

#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/veng_cmds.h"
#include "VOCE/common/voce/veng_steps.h"
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/voce_conn.h"

using namespace vstep;

namespace {

// Participant creation: the channel template and the conference it joins.
struct PartBlk {
  VENG_Chnl stTmpl;
  uint32_t uConfId;
};

void free_part(void* p) {
  auto* b = static_cast<PartBlk*>(p);
  if (b) free(b->stTmpl.pvParams);
  free(b);
}

void free_conf_blk(void* p) {
  auto* c = static_cast<DMGR_Conf*>(p);
  if (c) {
    free(c->pstParams);
    free(c->pstOptions);
  }
  free(c);
}

struct DestroyBlk {
  uint32_t uConfId;
  uint32_t uNext;     // first slot not yet visited
  uint16_t wCurrent;  // DSP channel id of the participant being removed
};

struct HoldBlk {
  uint32_t uHold;
  uint16_t wPart;
  uint16_t wConfIndex;
  uint32_t uSrc;
};

struct MuteBlk {
  uint16_t wPart;
  uint16_t wConfIndex;
  uint16_t wMute;
};

void trace_state(const char* name, const VENG_Request* req) {
  UT_TRACE(UT_MOD_VENG, 2, "%s: Req state = %d, Conn = %d\n", name, req->wState, req->uId);
}

VOCE_Status done(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch, const char* name) {
  UT_TRACE(UT_MOD_VENG, 2, "%s: Completing Req (State = %d) Status = %d Conn %d\n", name, req->wState,
           st, req->uId);
  UT_TRACE(UT_MOD_VENG, 1, "Exiting %s\n", name);
  return finish(ch, req, st, launch);
}

void launch_next(VENG_Chnl* ch) {
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  auto* r = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
  const bool idle_head = r && !r->ucInProgress;
  UT_SemPost(ch->pListSem);
  if (idle_head) VENG_ProcessRequest(ch, nullptr);
}

// Parameter word 2 of a response (the new index or channel id).
bool resp_word2(const DTL_Msg* msg, uint16_t* out) {
  if (!msg || !msg->pFifo || msg->uFifoLength < 12 || VENG_CmdLength(msg, msg->pFifo) < 12)
    return false;
  *out = VSP_GetWord(msg->pFifo, 2);
  return true;
}

DMGR_VoipParams* voip(VENG_Chnl* ch) {
  return ch && ch->wConnType == VOCE_CONN_VOIP ? static_cast<DMGR_VoipParams*>(ch->pvParams) : nullptr;
}

// ---- builders ----

VOCE_Status send_words(VENG_Chnl* ch, uint8_t cls, uint16_t fcode, uint8_t len, const uint16_t* w,
                       size_t n) {
  uint8_t b[32] = {};
  for (size_t i = 0; i < n && 2 * i + 2 <= sizeof b; ++i) put16(b + 2 * i, w[i]);
  return send_cmd(ch, cls, fcode, len, b, 2 * n);
}

VOCE_Status conf_create_cmd(VENG_Chnl* sup, const VOCE_ConfParams& p) {
  const uint16_t w = static_cast<uint16_t>((p.uFlag1 & 0xFFFF) | ((p.uFlag2 & 0xFFFF) << 1));
  return send_words(sup, VSP_CLASS_DEV, 0x9310, 10, &w, 1);
}

VOCE_Status conf_options_cmd(VENG_Chnl* sup, uint16_t index, const VOCE_ConfOptions& o) {
  uint16_t w[12] = {index, static_cast<uint16_t>(o.uPresent & 0xFFFF)};
  for (int i = 0; i < 10; ++i) w[2 + i] = o.awOpt[i];
  return send_words(sup, VSP_CLASS_DEV, 0x9316, 32, w, 12);
}

VOCE_Status conf_destroy_cmd(VENG_Chnl* sup, uint16_t index) {
  return send_words(sup, VSP_CLASS_DEV, 0x9311, 10, &index, 1);
}

VOCE_Status part_create_cmd(VENG_Chnl* sup, uint32_t kind, uint16_t timeslot, uint16_t index) {
  if (kind > 1) return VOCE_ERR_BAD_PARAM;
  const uint16_t w[3] = {static_cast<uint16_t>(kind), timeslot, index};
  return send_words(sup, VSP_CLASS_DEV, 0x9312, 14, w, 3);
}

bool part_options_wanted(const VOCE_PartOptions& o) { return o.uFlag1 != 0 || o.uFlag2 != 0; }

VOCE_Status part_options_cmd(VENG_Chnl* ch, const VOCE_PartOptions& o) {
  if (o.uFlag1 > 1 || o.uFlag2 > 1 || o.ucOpt0 > 2 || o.ucOpt1 > 2 || o.wOpt2 % 8 || o.wOpt3 % 8 ||
      o.wOpt4 > 120 || o.wOpt6 > 120)
    return VOCE_ERR_BAD_PARAM;
  const uint16_t w[7] = {
      static_cast<uint16_t>(o.uFlag1 | (o.uFlag2 << 1) | (o.ucOpt0 << 2) | (o.ucOpt1 << 4)),
      o.wOpt2, o.wOpt3, o.wOpt4, static_cast<uint16_t>(o.sOpt5), o.wOpt6, static_cast<uint16_t>(o.sOpt7)};
  return send_words(ch, VSP_CLASS_CHNL, 0x80D1, 22, w, 7);
}

}  // namespace

// ---- API ----

VOCE_Status VOCE_CreateConference(uint32_t uDevId, uint32_t uConfId, const VOCE_ConfParams* pstParams,
                                  uint32_t uOptFlag, const VOCE_ConfOptions* pstOptions,
                                  const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_CreateConference")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_CreateConference ConfId:%d\n", uConfId);
  if (!pstParams) {
    UT_ErrorLog(UT_MOD_API, "Conference parameters not provided\n");
    return VOCE_ERR_BAD_PARAM;
  }
  DMGR_Device* dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  if (!device_up(dev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_CreateConference: Device is not up.\n");
    return VOCE_ERR_DEVICE_STATE;
  }
  if (DMGR_GetConference(uConfId)) {
    UT_ErrorLog(UT_MOD_API, "Conference already exists.\n");
    return VOCE_ERR_BAD_CONF_ID;
  }
  auto* c = static_cast<DMGR_Conf*>(calloc(1, sizeof(DMGR_Conf)));
  if (c) c->pstParams = static_cast<VOCE_ConfParams*>(malloc(sizeof(VOCE_ConfParams)));
  if (c && uOptFlag && pstOptions)
    c->pstOptions = static_cast<VOCE_ConfOptions*>(malloc(sizeof(VOCE_ConfOptions)));
  if (!c || !c->pstParams || (uOptFlag && pstOptions && !c->pstOptions)) {
    free_conf_blk(c);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  c->uConfId = uConfId;
  c->pstDev = dev;
  *c->pstParams = *pstParams;
  c->uOptFlag = uOptFlag;
  if (c->pstOptions) *c->pstOptions = *pstOptions;
  VENG_ChnlRef sup(VENG_PinPtr(&dev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uConfId, VOCE_LEVEL_CONF, VENG_CreateConference, c, free_conf_blk, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_CreateConference Status = %d\n", st);
  return st;
}

VOCE_Status APPITF_CreateParticipant(uint32_t uConfId, uint32_t uPartId, uint16_t wTimeslot,
                                     uint8_t ucLaw, uint32_t uKind, const VOCE_ReqBlock* pstReqBlk,
                                     PFNVoceEventCb pfnEventCb) {
  if (not_initialized("APPITF_CreateParticipant")) return VOCE_ERR_NOT_INIT;
  if (DMGR_GetConnection(uPartId)) {
    UT_ErrorLog(UT_MOD_API, "Connection %u already exists\n", uPartId);
    return VOCE_ERR_BAD_CONN_ID;
  }
  DMGR_Conf* conf = DMGR_GetConference(uConfId);
  if (!conf) {
    UT_ErrorLog(UT_MOD_API, "Invalid Conference id :%d\n", uConfId);
    return VOCE_ERR_BAD_CONF_ID;
  }
  DMGR_Device* dev = conf->pstDev;
  if (!device_up(dev)) {
    UT_ErrorLog(UT_MOD_API, "APPITF_CreateParticipant: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  if (ucLaw >= 2) {
    UT_ErrorLog(UT_MOD_API, "APPITF_CreateParticipant: Invalid ucAU_Law. \n");
    return VOCE_ERR_BAD_PARAM;
  }
  const auto* def = static_cast<const DMGR_VoipParams*>(DMGR_GetConnDefaults(VOCE_CONN_VOIP));
  if (!def) {
    UT_ErrorLog(UT_MOD_API, "No defaults are avilable\n");
    return VOCE_ERR_INTERNAL;
  }
  auto* b = static_cast<PartBlk*>(calloc(1, sizeof(PartBlk)));
  if (b) b->stTmpl.pvParams = malloc(sizeof(DMGR_VoipParams));
  if (!b || !b->stTmpl.pvParams) {
    free_part(b);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  auto* vp = static_cast<DMGR_VoipParams*>(b->stTmpl.pvParams);
  *vp = *def;
  vp->stVoiceOpt.aucOpt[DMGR_VOICEOPT_LAW] = ucLaw;
  if (uKind == VENG_PART_TDM) vp->stVoiceOp.uVoiceOperation = 10;
  b->uConfId = uConfId;
  b->stTmpl.uConnId = uPartId;
  b->stTmpl.pstDev = dev;
  b->stTmpl.pfnEventCb = pfnEventCb;
  b->stTmpl.wConnType = VOCE_CONN_VOIP;
  b->stTmpl.wTimeslot = wTimeslot;
  b->stTmpl.uPartKind = uKind;
  VENG_ChnlRef sup(VENG_PinPtr(&dev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uPartId, VOCE_LEVEL_CONN, VENG_CreateParticipant, b, free_part, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting APPITF_CreateParticipant, Conn Id = %u, Status = %d\n", uPartId, st);
  return st;
}

VOCE_Status VOCE_CreateTdmSideParticipant(uint32_t uConfId, uint32_t uPartId, uint16_t wTimeslot,
                                          uint8_t ucAU_Law, const VOCE_ReqBlock* pstReqBlk,
                                          PFNVoceEventCb pfnEventCb) {
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_CreateTdmSideParticipant\n");
  const VOCE_Status st = APPITF_CreateParticipant(uConfId, uPartId, wTimeslot, ucAU_Law,
                                                  VENG_PART_TDM, pstReqBlk, pfnEventCb);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_CreateTdmSideParticipant Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_CreateIpSideParticipant(uint32_t uConfId, uint32_t uPartId,
                                         const VOCE_ReqBlock* pstReqBlk, PFNVoceEventCb pfnEventCb) {
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_CreateIpSideParticipant\n");
  const VOCE_Status st =
      APPITF_CreateParticipant(uConfId, uPartId, 0, 0, VENG_PART_IP, pstReqBlk, pfnEventCb);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_CreateIpSideParticipant Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_DestroyParticipant(uint32_t uPartId, const VOCE_ReqBlock* pstReqBlk) {
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_DestroyParticipant\n");
  const VOCE_Status st = VOCE_DestroyConnection(uPartId, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_DestroyParticipant\n");
  return st;
}

VOCE_Status VOCE_EnableParticipant(uint32_t uPartId, const VOCE_ReqBlock* pstReqBlk) {
  UT_TRACE(UT_MOD_API, 1, "Entering VOCE_EnableParticipant\n");
  const VOCE_Status st = VOCE_EnableConnection(uPartId, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_EnableParticipant\n");
  return st;
}

VOCE_Status VOCE_DisableParticipant(uint32_t uPartId, const VOCE_ReqBlock* pstReqBlk) {
  UT_TRACE(UT_MOD_API, 1, "Entering VOCE_DisableParticipant\n");
  const VOCE_Status st = VOCE_DisableConnection(uPartId, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_DisableParticipant\n");
  return st;
}

VOCE_Status VOCE_DestroyConference(uint32_t uConfId, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_DestroyConference")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_DestroyConference ConfId:%d\n", uConfId);
  DMGR_Conf* conf = DMGR_GetConference(uConfId);
  if (!conf) {
    UT_ErrorLog(UT_MOD_API, "Invalid conference id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  DMGR_Device* dev = conf->pstDev;
  if (!device_up(dev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_DestroyConference: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  auto* b = static_cast<DestroyBlk*>(calloc(1, sizeof(DestroyBlk)));
  if (!b) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  b->uConfId = uConfId;
  VENG_ChnlRef sup(VENG_PinPtr(&dev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uConfId, VOCE_LEVEL_CONF, VENG_DestroyConference, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_DestroyConference, ConfId = %u\n", uConfId);
  return st;
}

VOCE_Status VOCE_PutParticipantOnHold(uint32_t uPartId, uint32_t uHoldState, uint32_t uSrcPartId,
                                      const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_PutParticipantOnHold")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_PutParticipantOnHold\n");
  VENG_ChnlRef part(VENG_PinConnection(uPartId));
  if (!part) {
    UT_ErrorLog(UT_MOD_API, "VOCE_PutParticipantOnHold: Invalid connection id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  VENG_Chnl* p = part.get();
  if (uHoldState > 2) {
    UT_ErrorLog(UT_MOD_API, "VOCE_PutParticipantOnHold:Invalid Hold State\n");
    return VOCE_ERR_BAD_PARAM;
  }
  uint32_t src_dsp = 0;
  if (uHoldState == 2) {
    VENG_ChnlRef src(VENG_PinConnection(uSrcPartId));
    if (!src) {
      UT_ErrorLog(UT_MOD_API, "Invalid source participant id\n");
      return VOCE_ERR_BAD_CONN_ID;
    }
    if (src.get()->uPartKind == VENG_PART_NONE || src.get() == p || !p->pstConf) {
      UT_ErrorLog(UT_MOD_API, "VOCE_PutParticipantOnHold:Invalid source participant id\n");
      if (src.get() == p)
        UT_ErrorLog(UT_MOD_API,
                    "VOCE_PutParticipantOnHold:ParticipantId to be hold is same as Src Part id \n");
      return VOCE_ERR_BAD_CONN_ID;
    }
    src_dsp = src.get()->wDspChnlId;
  }
  if (p->uPartKind == VENG_PART_NONE || !p->pstConf) {
    UT_ErrorLog(UT_MOD_API, "Invalid participant id: Not a Participant\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(p->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_PutParticipantOnHold: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  auto* b = static_cast<HoldBlk*>(calloc(1, sizeof(HoldBlk)));
  if (!b) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  *b = HoldBlk{uHoldState, p->wDspChnlId, p->pstConf->wConfIndex, src_dsp};
  VENG_ChnlRef sup(VENG_PinPtr(&p->pstDev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uPartId, VOCE_LEVEL_CONN, VENG_PutParticipantOnHold, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_PutParticipantOnHold, Status = %u\n", st);
  return st;
}

VOCE_Status VOCE_MuteParticipant(uint32_t uPartId, uint16_t wMute, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_MuteParticipant")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_MuteParticipant\n");
  VENG_ChnlRef part(VENG_PinConnection(uPartId));
  if (!part) {
    UT_ErrorLog(UT_MOD_API, "VOCE_MuteParticipant: Invalid connection id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  VENG_Chnl* p = part.get();
  if (p->uPartKind == VENG_PART_NONE || !p->pstConf) {
    UT_ErrorLog(UT_MOD_API, "Invalid participant id: Not a Participant\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(p->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_MuteParticipant: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  auto* b = static_cast<MuteBlk*>(calloc(1, sizeof(MuteBlk)));
  if (!b) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  *b = MuteBlk{p->wDspChnlId, p->pstConf->wConfIndex, wMute};
  VENG_ChnlRef sup(VENG_PinPtr(&p->pstDev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uPartId, VOCE_LEVEL_CONN, VENG_MutePartId, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_MuteParticipant, Status = %u\n", st);
  return st;
}

// ---- handlers ----

VOCE_Status VENG_CreateConference(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_CreateConference";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  auto* blk = static_cast<DMGR_Conf*>(req->pvParams);
  if (!blk || (state <= 2 && !blk->pstParams))
    return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  const uint16_t sup = ch->wDspChnlId;
  VOCE_Status st;
  if (state == 1) {
    st = conf_create_cmd(ch, *blk->pstParams);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  if (state > 2) {
    st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x9316);
    return done(ch, req, st, false, kName);
  }
  st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x9310);
  uint16_t index = 0;
  if (st == VOCE_OK && !resp_word2(msg, &index)) st = VOCE_ERR_UNEXPECTED_RESP;
  if (st != VOCE_OK) return done(ch, req, st, false, kName);
  DMGR_Device* dev = ch->pstDev;
  DMGR_Conf* conf = DMGR_AddConf(dev, index, blk->uConfId);
  if (!conf) return done(ch, req, VOCE_ERR_NO_MEMORY, false, kName);
  // The copies are the conference's from here on.
  conf->pstParams = blk->pstParams;
  blk->pstParams = nullptr;
  conf->uOptFlag = blk->uOptFlag;
  conf->pstOptions = blk->pstOptions;
  blk->pstOptions = nullptr;
  if (!conf->pstOptions) {
    conf->pstOptions = static_cast<VOCE_ConfOptions*>(malloc(sizeof(VOCE_ConfOptions)));
    if (!conf->pstOptions) return done(ch, req, VOCE_ERR_NO_MEMORY, false, kName);
    const DMGR_ConfDefaults* d = DMGR_GetConfDefaults();
    if (d)
      *conf->pstOptions = d->stConfOpt;
    else
      std::memset(conf->pstOptions, 0, sizeof *conf->pstOptions);
  }
  if (conf->uOptFlag) conf->pstOptions->uPresent = 1;
  UT_TRACE(UT_MOD_VENG, 2, "Created VSP Conference %d on Dev %d ConfId %d\n", index, dev->uDevId,
           conf->uConfId);
  if (!conf->pstOptions->uPresent) return done(ch, req, VOCE_OK, false, kName);
  st = conf_options_cmd(ch, index, *conf->pstOptions);
  if (st == VOCE_OK) return VOCE_OK;
  return done(ch, req, st, false, kName);
}

VOCE_Status VENG_CreateParticipant(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_CreateParticipant";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  auto* b = static_cast<PartBlk*>(req->pvParams);
  const DMGR_ConfDefaults* defs = DMGR_GetConfDefaults();
  DMGR_Conf* conf = b ? DMGR_GetConference(b->uConfId) : nullptr;
  VOCE_Status st;
  if (state == 1) {
    if (!b || !b->stTmpl.pvParams || !conf || !defs)
      return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
    st = part_create_cmd(ch, b->stTmpl.uPartKind, b->stTmpl.wTimeslot, conf->wConfIndex);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  if (state == 2) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x9312);
    uint16_t id = 0;
    if (st == VOCE_OK && !resp_word2(msg, &id)) st = VOCE_ERR_UNEXPECTED_RESP;
    if (st == VOCE_OK && !conf) st = VOCE_ERR_BAD_CONF_ID;
    // The conference's slots hold DSP channel ids below their count only.
    if (st == VOCE_OK && id >= DMGR_CONF_MAX_CHNLS) {
      UT_ErrorLog(UT_MOD_VENG, "VENG_CreateParticipant: participant id %u out of range\n", id);
      st = VOCE_ERR_UNEXPECTED_RESP;
    }
    if (st != VOCE_OK) return done(ch, req, st, false, kName);
    DMGR_Device* dev = ch->pstDev;
    VENG_Chnl* nch = VENG_InitChannel(dev, id, &b->stTmpl);
    if (!nch) return done(ch, req, VOCE_ERR_NO_MEMORY, false, kName);
    b->stTmpl.pvParams = nullptr;  // the channel's now
    nch->uPartKind = b->stTmpl.uPartKind;
    nch->pstConf = conf;
    conf->apstChnls[id] = nch;
    UT_TRACE(UT_MOD_VENG, 2, "Created VSP Participant %d on Dev %d Participant Id %d\n", id,
             dev->uDevId, nch->uConnId);
    VENG_Unlink(ch, req);
    launch_next(ch);
    VENG_Append(nch, req);
    DMGR_VoipParams* vp = voip(nch);
    if (defs && part_options_wanted(defs->stPartOpt)) {
      st = part_options_cmd(nch, defs->stPartOpt);
    } else {
      set_state(nch, req, 3);
      st = VENG_VoipVceopt(nch, &vp->stVoiceOpt, nullptr);
    }
    if (st == VOCE_OK) return VOCE_OK;
    return done(nch, req, st, false, kName);
  }
  // On the participant's own channel.
  DMGR_VoipParams* vp = voip(ch);
  if (!vp) return done(ch, req, VOCE_ERR_BAD_PARAM, false, kName);
  if (state == 3) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x80D1);
    if (st == VOCE_OK) st = VENG_VoipVceopt(ch, &vp->stVoiceOpt, nullptr);
  } else if (state == 4) {
    st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8001);
    if (st == VOCE_OK) {
      vp->stVoiceOp.uVoiceOperation = ch->uPartKind == VENG_PART_TDM ? 10 : 1;
      st = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
    }
  } else {
    return done(ch, req, VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000),
                false, kName);
  }
  if (st == VOCE_OK) return VOCE_OK;
  return done(ch, req, st, false, kName);
}

namespace {

constexpr uint32_t kRemove = 1, kDestroy = 2, kCopyWait = 3;
constexpr uint16_t kCopyState = 10;  // a copy's launch runs as state 11

// Ends the destruction: every participant still in the conference leaves
// it (freed, or only detached when it is the channel whose handler runs),
// then the conference record goes.
VOCE_Status conf_done(VENG_Chnl* sup, VENG_Request* parent, VOCE_Status st, bool launch,
                      VENG_Chnl* running) {
  static const char kName[] = "VENG_DestroyConference";
  const auto* b = static_cast<const DestroyBlk*>(parent->pvParams);
  DMGR_Conf* conf = b ? DMGR_GetConference(b->uConfId) : nullptr;
  if (conf && conf->pstDev == sup->pstDev) {
    for (uint32_t i = 0; i < DMGR_CONF_MAX_CHNLS; ++i) {
      VENG_Chnl* p = conf->apstChnls[i];
      if (!p) continue;
      conf->apstChnls[i] = nullptr;
      p->pstConf = nullptr;
      // The channel whose handler runs cannot be freed under it: it stays
      // an ordinary connection, which the application destroys as one.
      if (p != running)
        VENG_FreeChannel(p);
      else
        p->uPartKind = VENG_PART_NONE;
    }
    DMGR_RemoveConf(sup->pstDev, conf->wConfIndex);
  }
  UT_TRACE(UT_MOD_VENG, 2, "%s Completing req (state=%d status=%d conn=%u)\n", kName, parent->wState,
           st, parent->uId);
  return finish(sup, parent, st, launch);
}

// The next participant from the block's cursor on: its removal, a copy on
// its channel to stop its voice first, or the conference destroy.
VOCE_Status next_step(VENG_Chnl* sup, VENG_Request* parent, DMGR_Conf* conf, bool launch) {
  auto* b = static_cast<DestroyBlk*>(parent->pvParams);
  VENG_Chnl* p = nullptr;
  while (b->uNext < DMGR_CONF_MAX_CHNLS && !p) p = conf->apstChnls[b->uNext++];
  VOCE_Status st;
  if (!p) {
    if (parent->status != VOCE_OK) return conf_done(sup, parent, parent->status, launch, nullptr);
    parent->uSaved = kDestroy;
    st = conf_destroy_cmd(sup, conf->wConfIndex);
    if (st == VOCE_OK) return VOCE_OK;
    return conf_done(sup, parent, st, launch, nullptr);
  }
  b->wCurrent = p->wDspChnlId;
  const DMGR_VoipParams* vp = voip(p);
  if (!vp || vp->stVoiceOp.uVoiceOperation == 0) {
    parent->uSaved = kRemove;
    st = VENG_RemoveParticipant(sup, p->wDspChnlId, conf->wConfIndex, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
    return conf_done(sup, parent, st, launch, nullptr);
  }
  parent->uSaved = kCopyWait;
  VENG_ChnlRef pin(VENG_PinPtr(p));
  if (!pin) return conf_done(sup, parent, VOCE_ERR_CONN_CLOSING, launch, nullptr);
  bool parent_done = false;
  st = VENG_QueueCopy(sup, parent, p, kCopyState, &parent_done);
  if (st == VOCE_OK || parent_done) return st;
  return conf_done(sup, parent, st, launch, nullptr);
}

}  // namespace

VOCE_Status VENG_DestroyConference(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_DestroyConference";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  // A copy's launch (state 11) comes without a message too.
  if (msg ? bad_msg(2, msg) : state != 1 && state != kCopyState + 1) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 2, "%s: Conn %u Req state = %d\n", kName, req->uId, state);
  auto* b = static_cast<DestroyBlk*>(req->pvParams);
  if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);

  if (req->pstParent) {
    // The copy on a participant's channel: voice off, then back to the
    // request on the supervisor channel.
    VENG_Request* parent = req->pstParent;
    VENG_ChnlRef sup(VENG_PinPtr(req->pstOther));
    DMGR_VoipParams* vp = voip(ch);
    VOCE_Status st;
    if (state == kCopyState + 1) {
      if (sup) set_state(sup.get(), parent, static_cast<uint16_t>(parent->wState + 1));
      if (!vp) {
        st = VOCE_ERR_BAD_PARAM;
      } else {
        vp->stVoiceOp.uVoiceOperation = 0;
        st = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
        if (st == VOCE_OK) return VOCE_OK;
      }
    } else {
      st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
      if (sup) set_state(sup.get(), parent, static_cast<uint16_t>(parent->wState + 1));
    }
    const uint16_t dsp = ch->wDspChnlId;
    VENG_DropCopy(ch, req);
    if (!sup) return st;  // the supervisor channel is gone with its request
    DMGR_Conf* conf = DMGR_GetConference(b->uConfId);
    if (st == VOCE_OK && conf) {
      parent->uSaved = kRemove;
      b->wCurrent = dsp;
      st = VENG_RemoveParticipant(sup.get(), dsp, conf->wConfIndex, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
    }
    return conf_done(sup.get(), parent, st != VOCE_OK ? st : VOCE_ERR_BAD_PARAM, false, ch);
  }

  DMGR_Conf* conf = DMGR_GetConference(b->uConfId);
  if (!conf) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_DestroyConference: Invalid conference id confId:%d\n", b->uConfId);
    return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  }
  if (state == 1) {
    req->status = VOCE_OK;
    return next_step(ch, req, conf, true);
  }
  if (req->uSaved == kRemove) {
    const VOCE_Status st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x9313);
    req->status = st;
    // Frees the participant this request named, whatever the response says.
    if (b->wCurrent < DMGR_CONF_MAX_CHNLS) {
      VENG_Chnl* p = conf->apstChnls[b->wCurrent];
      conf->apstChnls[b->wCurrent] = nullptr;
      if (p) {
        p->pstConf = nullptr;
        VENG_FreeChannel(p);
      }
    }
    return next_step(ch, req, conf, false);
  }
  if (req->uSaved == kDestroy)
    return conf_done(ch, req, VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x9311),
                     false, nullptr);
  // A message while the copy runs is not this request's.
  return VOCE_ERR_BAD_PARAM;
}

static VOCE_Status sup_one_cmd(VENG_Chnl* ch, DTL_Msg* msg, const char* name, uint16_t fcode,
                               uint8_t len, bool hold) {
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", name);
  VENG_Request* req = head(ch, name);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(name, req);
  if (!req->pvParams) return done(ch, req, VOCE_ERR_BAD_PARAM, req->wState == 1, name);
  if (req->wState == 1) {
    VOCE_Status st;
    if (hold) {
      const auto* b = static_cast<const HoldBlk*>(req->pvParams);
      const uint16_t w[4] = {b->wPart, b->wConfIndex, static_cast<uint16_t>(b->uHold),
                             static_cast<uint16_t>(b->uSrc)};
      st = send_words(ch, VSP_CLASS_DEV, fcode, len, w, 4);
    } else {
      const auto* b = static_cast<const MuteBlk*>(req->pvParams);
      const uint16_t w[3] = {b->wPart, b->wConfIndex, b->wMute};
      st = send_words(ch, VSP_CLASS_DEV, fcode, len, w, 3);
    }
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, name);
  }
  return done(ch, req, VENG_CheckResponse(msg, VSP_SUPERVISOR_CHNL, VSP_CLASS_DEV, VSP_TYPE_RESP, fcode),
              false, name);
}

VOCE_Status VENG_PutParticipantOnHold(VENG_Chnl* ch, DTL_Msg* msg) {
  return sup_one_cmd(ch, msg, "VENG_PutParticipantOnHold", 0x9315, 16, true);
}

VOCE_Status VENG_MutePartId(VENG_Chnl* ch, DTL_Msg* msg) {
  return sup_one_cmd(ch, msg, "VENG_MutePartId", 0x9314, 14, false);
}
