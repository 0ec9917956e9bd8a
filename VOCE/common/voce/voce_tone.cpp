// Tones, caller ID and TDM parameters: API checks, request handlers and
// their command builders.
//
// Caller-ID generation stays open after its last response until the DSP's
// completion event (0x803D), which event processing hands to the handler.
// The response timer is armed again for that wait, so a lost event ends
// the request with a time-out instead of blocking the connection.

#include "VOCE/common/voce/voce_tone.h"

#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/veng_steps.h"
#include "VOCE/common/voce/voce_api.h"

using namespace vstep;

namespace {

void free_cid(void* p) {
  auto* g = static_cast<VOCE_CidGenParams*>(p);
  if (g) free(g->pstAlertTone);
  free(g);
}

void trace_state(const char* name, const VENG_Request* req) {
  UT_TRACE(UT_MOD_VENG, 2, "%s: Conn %u Req state = %d\n", name, req->uId, req->wState);
}

VOCE_Status done(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch, const char* name) {
  UT_TRACE(UT_MOD_VENG, 2, "%s Completing req (state=%d status=%d conn=%u)\n", name, req->wState, st,
           req->uId);
  UT_TRACE(UT_MOD_VENG, 2, "Exiting %s: Status = %d\n", name, st);
  return finish(ch, req, st, launch);
}

bool tone_ok(const VOCE_ToneDesc& t) {
  if (t.ucDirection > 1 || t.ucMode > 3 || t.ucFlag > 1 || t.ucCadences > VOCE_CADENCES) return false;
  for (int k = 0; k < t.ucCadences; ++k) {
    const VOCE_Cadence& c = t.astCadence[k];
    if (c.wFreq1 > 4000 || c.wFreq2 > 4000 || c.wLevel1 > 692 || c.wLevel2 > 692) return false;
  }
  return true;
}

uint16_t tone_word(const VOCE_ToneDesc& t) {
  return static_cast<uint16_t>(t.ucDirection | (t.ucMode << 1) | (t.ucFlag << 3) | (t.ucRepeat << 8));
}

// The tone command (0x8009): 24 bytes and 16 per cadence entry.
VOCE_Status send_tone(VENG_Chnl* ch, const VOCE_ToneDesc& t) {
  if (!tone_ok(t)) return VOCE_ERR_BAD_PARAM;
  uint8_t b[16 + 16 * VOCE_CADENCES] = {};
  put16(b, tone_word(t));
  put16(b + 2, t.ucOpt1);
  put16(b + 4, t.wOpt2);
  put16(b + 6, t.ucOpt3);
  put16(b + 8, t.wOpt4);
  for (int k = 0; k < t.ucCadences; ++k) {
    const VOCE_Cadence& c = t.astCadence[k];
    uint8_t* e = b + 16 + 16 * k;
    put16(e, c.wFreq1);
    put16(e + 2, c.wLevel1);
    put16(e + 4, c.wFreq2);
    put16(e + 6, c.wLevel2);
    put16(e + 8, c.wOnTime);
    put16(e + 10, c.wOffTime);
  }
  const uint8_t len = static_cast<uint8_t>(24 + 16 * t.ucCadences);
  return send_cmd(ch, VSP_CLASS_CHNL, 0x8009, len, b, len - 8u);
}

// Items of the caller-ID commands: a header word (number in the low byte,
// length in the high byte), u8 fields as one byte, u16 most significant
// byte first, a 0 byte to make the length even.
struct Items {
  uint8_t* p;
  size_t n = 0;
  size_t hdr = 0;
  void begin(uint8_t num) {
    hdr = n;
    p[n] = num;
    n += 2;
  }
  void u8(uint8_t v) { p[n++] = v; }
  void u16(uint16_t v) {
    put16be(p + n, v);
    n += 2;
  }
  void end() {
    if ((n - hdr) % 2) p[n++] = 0;
    p[hdr + 1] = static_cast<uint8_t>(n - hdr - 2);
  }
};

bool cid_ok(const VOCE_CidGenParams& g) {
  if (g.ucMode > 1 || g.ucFlag > 1 || g.ucMsgLen == 0) return false;
  if (g.ucI1b > 1 || g.ucI1c > 2 || g.ucI1e > 1 || g.ucI2b > 1 || g.ucI2c > 3 || g.ucI4c > 40 ||
      g.wI4d > 4000 || g.ucI4f > 1 || g.wI4g > 630)
    return false;
  if (g.uAlertTone && g.pstAlertTone) {
    const VOCE_ToneDesc& t = *g.pstAlertTone;
    if (t.ucDirection > 1 || t.ucMode > 3 || t.ucFlag > 1 || t.ucCadences > VOCE_CADENCES) return false;
  }
  return true;
}

// Caller-ID set-up (0x803A): items 1 to 4, item 5 with the alerting tone.
VOCE_Status send_cid_setup(VENG_Chnl* ch, const VOCE_CidGenParams& g) {
  if (!cid_ok(g)) return VOCE_ERR_BAD_PARAM;
  uint8_t b[80] = {};
  Items it{b};
  it.begin(1);
  it.u8(g.ucI1a);
  it.u8(g.ucI1b);
  it.u8(g.ucI1c);
  it.u16(g.wI1d);
  it.u8(g.ucI1e);
  it.u16(g.wI1f);
  it.end();
  it.begin(2);
  it.u8(g.ucI2a);
  it.u8(g.ucI2b);
  it.u8(g.ucI2c);
  it.u16(g.wI2d);
  it.end();
  it.begin(3);
  it.u16(g.wI3a);
  it.u16(g.wI3b);
  it.u8(g.ucI3c);
  it.u16(g.wI3d);
  it.u16(g.wI3e);
  it.end();
  it.begin(4);
  it.u8(g.ucI4a);
  it.u8(g.ucI4b);
  it.u8(g.ucI4c);
  it.u16(g.wI4d);
  it.u8(g.ucI4e);
  it.u8(g.ucI4f);
  it.u16(g.wI4g);
  it.end();
  if (g.uAlertTone && g.pstAlertTone) {
    // Item 5 is in host-order words.
    const VOCE_ToneDesc& t = *g.pstAlertTone;
    uint8_t* q = b + it.n;
    put16(q, 0x2205);
    put16(q + 2, tone_word(t));
    put16(q + 4, t.ucOpt1);
    put16(q + 6, t.wOpt2);
    put16(q + 8, t.ucOpt3);
    put16(q + 10, t.wOpt4);
    const VOCE_Cadence& c = t.astCadence[0];
    const uint16_t cw[6] = {c.wFreq1, c.wLevel1, c.wFreq2, c.wLevel2, c.wOnTime, c.wOffTime};
    for (int i = 0; i < 6; ++i) put16(q + 18 + 2 * i, cw[i]);
    q[34] = g.ucAlertParam;
    it.n += 36;
  }
  return send_cmd(ch, VSP_CLASS_CHNL, 0x803A, static_cast<uint8_t>(8 + it.n), b, it.n);
}

// The message (0x8039 mode 1 with the flag byte first, 0x803B mode 0).
VOCE_Status send_cid_msg(VENG_Chnl* ch, const VOCE_CidGenParams& g) {
  uint8_t b[1 + 255] = {};
  size_t n = 0;
  if (g.ucMode == 1) b[n++] = g.ucFlag;
  std::memcpy(b + n, g.aucMsg, g.ucMsgLen);
  n += g.ucMsgLen;
  if (8 + n > 255) return VOCE_ERR_BAD_PARAM;
  return send_cmd(ch, VSP_CLASS_CHNL, g.ucMode == 1 ? 0x8039 : 0x803B, static_cast<uint8_t>(8 + n),
                  b, n);
}

VOCE_Status send_cid_switch(VENG_Chnl* ch, bool on) {
  uint8_t b[2];
  put16(b, on ? 3 : 1);
  return send_cmd(ch, VSP_CLASS_CHNL, 0x80B1, 10, b, 2);
}

// Caller-ID detection parameters (0x80AE), items 1 to 6.
VOCE_Status send_cid_det(VENG_Chnl* ch, const VOCE_CidDetParams& d) {
  uint8_t b[40] = {};
  Items it{b};
  it.begin(1);
  it.u8(d.ucI1a);
  it.u8(d.ucI1b);
  it.end();
  it.begin(2);
  it.u8(d.ucI2a);
  it.u16(d.wI2b);
  it.u16(d.wI2c);
  it.end();
  it.begin(3);
  it.u16(d.wI3a);
  it.u16(d.wI3b);
  it.end();
  it.begin(4);
  it.u16(d.wI4a);
  it.end();
  it.begin(5);
  it.u8(d.ucI5a);
  it.u8(d.ucI5b);
  it.u8(d.ucI5c);
  it.u16(d.wI5d);
  it.end();
  it.begin(6);
  it.u8(d.ucI6a);
  it.end();
  return send_cmd(ch, VSP_CLASS_CHNL, 0x80AE, static_cast<uint8_t>(8 + it.n), b, it.n);
}

bool tdm_ok(const VOCE_TdmParams& t) {
  if (t.wBusMode != 1 && t.wBusMode != 2 && t.wBusMode != 4) return false;
  if (t.ucBusCount > t.wBusMode || t.ucBusCount > VOCE_TDM_BUSES) return false;
  for (int i = 0; i < t.ucBusCount; ++i) {
    const VOCE_TdmBus& e = t.astBus[i];
    if (e.ucBus >= t.wBusMode || e.wFirst < 3 || e.wFirst > 1023 || e.wSecond > 4095 ||
        e.wThird > 4095 || e.ucFlag9 > 1 || e.ucFlag10 > 1)
      return false;
    for (uint8_t f : e.aucFlag)
      if (f > 1) return false;
  }
  return true;
}

VOCE_Status send_tdm_entry(VENG_Chnl* ch, const VOCE_TdmBus& e) {
  uint16_t w0 = static_cast<uint16_t>(e.wFirst & 0xFF);
  for (int i = 0; i < 8; ++i) w0 = static_cast<uint16_t>(w0 | ((e.aucFlag[i] & 1) << (15 - i)));
  const uint16_t w1 = static_cast<uint16_t>(((e.wSecond & 0xC00) << 4) | ((e.ucFlag9 & 1) << 11) |
                                            ((e.ucFlag10 & 1) << 10) | (e.wSecond & 0x3FF));
  uint8_t b[8];
  put16(b, w0);
  put16(b + 2, w1);
  put16(b + 4, e.wThird);
  put16(b + 6, static_cast<uint16_t>((e.ucBus << 2) | (e.wFirst >> 8)));
  return send_cmd(ch, VSP_CLASS_DEV, 0x0407, 16, b, 8);
}

VOCE_Status send_word(VENG_Chnl* ch, uint8_t cls, uint16_t fcode, uint16_t w) {
  uint8_t b[2];
  put16(b, w);
  return send_cmd(ch, cls, fcode, 10, b, 2);
}

// Pins the connection for an API call and runs the shared checks.
VOCE_Status conn_checks(uint32_t id, VENG_ChnlRef& ref, const char* bad, const char* not_up) {
  if (!ref) {
    UT_ErrorLog(UT_MOD_API, "%s", bad);
    return VOCE_ERR_BAD_CONN_ID;
  }
  (void)id;
  if (!device_up(ref.get()->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "%s", not_up);
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  return VOCE_OK;
}

}  // namespace

// ---- API ----

VOCE_Status VOCE_StartTone(uint32_t uConnId, uint8_t ucDirection, uint32_t uToneId,
                           uint32_t uCountry, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_StartTone")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_StartTone\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = conn_checks(uConnId, ref, "VOCE_StartTone: Invalid connection id\n",
                               "VOCE_StartTone: Device is not up\n");
  if (st != VOCE_OK) return st;
  if (uToneId >= VOCE_TONES) {
    UT_ErrorLog(UT_MOD_API, "Invalid Tone ID %d\n", uToneId);
    return VOCE_ERR_BAD_PARAM;
  }
  if (ucDirection >= 2) {
    UT_ErrorLog(UT_MOD_API, "Invalid Direction \n");
    return VOCE_ERR_BAD_PARAM;
  }
  const VOCE_CountryRecord* rec = DMGR_GetCountryData(uCountry);
  if (!rec) {
    UT_ErrorLog(UT_MOD_API, "Invalid Country Code \n");
    return VOCE_ERR_BAD_PARAM;
  }
  auto* t = static_cast<VOCE_ToneDesc*>(malloc(sizeof(VOCE_ToneDesc)));
  if (!t) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  *t = rec->astTone[uToneId];
  t->ucDirection = ucDirection;
  st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_StartTone, t, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_StartTone Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_StopTone(uint32_t uConnId, uint16_t wValue, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_StopTone")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_StopTone\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = conn_checks(uConnId, ref, "VOCE_StopTone: Invalid connection id\n",
                               "VOCE_StopTone: Device is not up\n");
  if (st != VOCE_OK) return st;
  auto* v = static_cast<uint16_t*>(malloc(sizeof(uint16_t)));
  if (!v) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  *v = wValue;
  st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_StopTone, v, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_StopTone Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_StartCallerId(uint32_t uConnId, const char* pcMessage, uint8_t ucMode,
                               uint32_t uCountry, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_StartCallerId")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_StartCallerId\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = conn_checks(uConnId, ref, "VOCE_StartCallerId: Invalid connection id\n",
                               "VOCE_StartCallerId: Device is not up\n");
  if (st != VOCE_OK) return st;
  if (!pcMessage) {
    UT_ErrorLog(UT_MOD_API, "Invalid Caller Id Message String \n");
    return VOCE_ERR_BAD_PARAM;
  }
  const VOCE_CountryRecord* rec = DMGR_GetCountryData(uCountry);
  if (!rec) {
    UT_ErrorLog(UT_MOD_API, "Invalid Country Code \n");
    return VOCE_ERR_BAD_PARAM;
  }
  // The message command's length is one byte: 9 (mode 1) or 8 bytes plus
  // the message.
  const size_t limit = ucMode == 1 ? VOCE_CID_MAX_MODE1 : VOCE_CID_MAX_MODE0;
  const size_t len = strnlen(pcMessage, limit + 1);
  if (len > limit) {
    UT_ErrorLog(UT_MOD_API, "Invalid Caller Id Message String \n");
    return VOCE_ERR_BAD_PARAM;
  }
  auto* g = static_cast<VOCE_CidGenParams*>(malloc(sizeof(VOCE_CidGenParams)));
  if (!g) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  *g = rec->stCidGen;
  g->pstAlertTone = nullptr;
  g->ucMode = ucMode;
  g->ucFlag = 0;
  g->ucMsgLen = static_cast<uint8_t>(len);
  std::memset(g->aucMsg, 0, sizeof g->aucMsg);
  std::memcpy(g->aucMsg, pcMessage, len);
  if (g->uAlertTone) {
    g->pstAlertTone = static_cast<VOCE_ToneDesc*>(malloc(sizeof(VOCE_ToneDesc)));
    if (!g->pstAlertTone) {
      free(g);
      UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
      return VOCE_ERR_NO_MEMORY;
    }
    *g->pstAlertTone = rec->astTone[25];
  }
  st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_StartCallerId, g, free_cid, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_StartCallerId Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_StopCallerId(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_StopCallerId")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_StopCallerId\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = conn_checks(uConnId, ref, "VOCE_StopCallerId: Invalid connection id\n",
                               "VOCE_StopCallerId: Device is not up\n");
  if (st != VOCE_OK) return st;
  st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_StopCallerId, nullptr, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_StopCallerId Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_EnableCIDDetection(uint32_t uConnId, uint32_t uCountry, uint8_t ucMode,
                                    const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_EnableCIDDetection")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_EnableCIDDetection\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = conn_checks(uConnId, ref, "VOCE_EnableCIDDetection: Invalid connection id\n",
                               "VOCE_EnableCIDDetection: Device is not up\n");
  if (st != VOCE_OK) return st;
  if (ref.get()->pstDev->uc0013State != 1) {
    UT_ErrorLog(UT_MOD_API, "VOCE_EnableCIDDetection: SPU Feature not Enabled\n");
    return VOCE_ERR_SPU_FEATURE;
  }
  const VOCE_CountryRecord* rec = DMGR_GetCountryData(uCountry);
  if (!rec) {
    UT_ErrorLog(UT_MOD_API, "Invalid Country Code \n");
    return VOCE_ERR_BAD_PARAM;
  }
  auto* d = static_cast<VOCE_CidDetParams*>(malloc(sizeof(VOCE_CidDetParams)));
  if (!d) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  *d = rec->stCidDet;
  d->ucDetMode = ucMode;
  st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_EnableCIDDetection, d, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_EnableCIDDetection Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetTDMParams(uint32_t uDevId, const VOCE_TdmParams* pstTdm,
                              const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetTDMParams")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetTDMParams\n");
  DMGR_Device* dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  if (!pstTdm) {
    UT_ErrorLog(UT_MOD_API, "Invalid TDM Parameters \n");
    return VOCE_ERR_BAD_PARAM;
  }
  if (!device_up(dev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetTDMParams: Device is not up.\n");
    return VOCE_ERR_DEVICE_STATE;
  }
  auto* t = static_cast<VOCE_TdmParams*>(calloc(1, sizeof(VOCE_TdmParams)));
  if (!t) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  t->wBusMode = pstTdm->wBusMode;
  t->ucBusCount = pstTdm->ucBusCount;
  const int n = pstTdm->ucBusCount < VOCE_TDM_BUSES ? pstTdm->ucBusCount : VOCE_TDM_BUSES;
  for (int i = 0; i < n; ++i) t->astBus[i] = pstTdm->astBus[i];
  VENG_ChnlRef sup(VENG_PinPtr(&dev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uDevId, VOCE_LEVEL_DEVICE, VENG_SetTDMParams, t, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetTDMParams Status = %d\n", st);
  return st;
}

// ---- handlers ----

// One-command handlers: the launch sends, the response completes.
static VOCE_Status one_cmd(VENG_Chnl* ch, DTL_Msg* msg, const char* name, uint16_t fcode,
                           VOCE_Status (*send)(VENG_Chnl*, const void*), bool needs_block) {
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", name);
  VENG_Request* req = head(ch, name);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(name, req);
  if (req->wState == 1) {
    if (needs_block && !req->pvParams) return done(ch, req, VOCE_ERR_BAD_PARAM, true, name);
    const VOCE_Status st = send(ch, req->pvParams);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, name);
  }
  return done(ch, req, VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, fcode),
              false, name);
}

VOCE_Status VENG_StartTone(VENG_Chnl* ch, DTL_Msg* msg) {
  return one_cmd(ch, msg, "VENG_StartTone", 0x8009, [](VENG_Chnl* c, const void* p) {
    return send_tone(c, *static_cast<const VOCE_ToneDesc*>(p));
  }, true);
}

VOCE_Status VENG_StopTone(VENG_Chnl* ch, DTL_Msg* msg) {
  return one_cmd(ch, msg, "VENG_StopTone", 0x8014, [](VENG_Chnl* c, const void* p) {
    return send_word(c, VSP_CLASS_CHNL, 0x8014, *static_cast<const uint16_t*>(p));
  }, true);
}

VOCE_Status VENG_StopCallerId(VENG_Chnl* ch, DTL_Msg* msg) {
  return one_cmd(ch, msg, "VENG_StopCallerId", 0x803C, [](VENG_Chnl* c, const void*) {
    return send_cmd(c, VSP_CLASS_CHNL, 0x803C, 8, nullptr, 0);
  }, false);
}

VOCE_Status VENG_StartCallerId(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_StartCallerId";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  const auto* g = static_cast<const VOCE_CidGenParams*>(req->pvParams);
  if (!g) return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  const uint16_t dsp = ch->wDspChnlId;
  const uint16_t msg_fcode = g->ucMode == 1 ? 0x8039 : 0x803B;
  VOCE_Status st;
  switch (state) {
    case 1:
      st = send_cid_setup(ch, *g);
      if (st == VOCE_OK) return VOCE_OK;
      return done(ch, req, st, true, kName);
    case 2:
      st = VENG_CheckResponse(msg, dsp, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x803A);
      if (st == VOCE_OK) st = send_cid_msg(ch, *g);
      if (st == VOCE_OK) return VOCE_OK;
      return done(ch, req, st, false, kName);
    case 3:
      st = VENG_CheckResponse(msg, dsp, VSP_CLASS_CHNL, VSP_TYPE_RESP, msg_fcode);
      if (st != VOCE_OK) return done(ch, req, st, false, kName);
      // Waits for the completion event, under the response timer.
      __atomic_store_n(&ch->uCidWaiting, 1, __ATOMIC_RELEASE);
      VENG_ArmTimer(ch);
      return VOCE_OK;
    default:
      __atomic_store_n(&ch->uCidWaiting, 0, __ATOMIC_RELEASE);
      UT_StopTimer(ch->pstTimer);
      st = VENG_CheckResponse(msg, dsp, VSP_CLASS_CHNL, VSP_TYPE_EVENT, 0x803D);
      return done(ch, req, st, false, kName);
  }
}

VOCE_Status VENG_EnableCIDDetection(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_EnableCIDDetection";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  auto* d = static_cast<VOCE_CidDetParams*>(req->pvParams);
  if (!d) return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  const uint16_t dsp = ch->wDspChnlId;
  VOCE_Status st;
  if (state == 1) {
    if (d->ucDetMode <= 1) {
      st = send_cid_switch(ch, d->ucDetMode == 1);
    } else {
      d->ucDetMode = 2;  // off, on again, then the parameters
      st = send_cid_switch(ch, false);
    }
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  const bool cycle = d->ucDetMode == 2;
  const bool expect_switch = state == 2 || (cycle && state == 3);
  st = VENG_CheckResponse(msg, dsp, VSP_CLASS_CHNL, VSP_TYPE_RESP, expect_switch ? 0x80B1 : 0x80AE);
  if (st != VOCE_OK || !expect_switch) return done(ch, req, st, false, kName);
  st = (cycle && state == 2) ? send_cid_switch(ch, true) : send_cid_det(ch, *d);
  if (st == VOCE_OK) return VOCE_OK;
  return done(ch, req, st, false, kName);
}

VOCE_Status VENG_SetTDMParams(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetTDMParams";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  const auto* t = static_cast<const VOCE_TdmParams*>(req->pvParams);
  if (!t) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_SetTDMParams: pstTdm is NULL\n");
    return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  }
  const uint16_t sup = ch->wDspChnlId;
  VOCE_Status st;
  if (state == 1) {
    st = tdm_ok(*t) ? send_word(ch, VSP_CLASS_DEV, 0x0417, t->wBusMode) : VOCE_ERR_BAD_PARAM;
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  if (state == 2) {
    st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0417);
    if (st == VOCE_OK) st = send_word(ch, VSP_CLASS_DEV, 0x0405, t->ucBusCount);
  } else if (state == 3) {
    st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0405);
    if (st == VOCE_OK) st = send_tdm_entry(ch, t->astBus[0]);
  } else {
    st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0407);
    const int sent = state - 3;
    if (st != VOCE_OK || sent >= t->ucBusCount || sent >= VOCE_TDM_BUSES)
      return done(ch, req, st, false, kName);
    st = send_tdm_entry(ch, t->astBus[sent]);
  }
  if (st == VOCE_OK) return VOCE_OK;
  return done(ch, req, st, false, kName);
}
