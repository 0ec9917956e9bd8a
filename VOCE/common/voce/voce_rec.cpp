// Record, play and convert: API checks, the three request handlers and
// their commands.
//
// A handler keeps its progress in its parameter block (phase, position in
// the host data, the frame being received). Frames from the DSP arrive as
// events that event processing forwards while the channel's record/play
// flag is set. Every length a frame event claims is checked against the
// command and the frame buffer before anything is copied.
//
// DESIGN: a stop counted by VOCE_StopRecording/VOCE_StopPlaying is seen at
// the handler's next call; nothing is in flight then, so the handler sends
// the 0x9400 stop itself and completes on its response. A failure after
// the DSP started also sends the stop first and completes with the failure.

#include "VOCE/common/voce/voce_rec.h"

#include <cstddef>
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

enum Kind : uint8_t { kRecord = 1, kPlay = 2, kConvert = 3 };
enum Phase : uint8_t { kLaunch, kSetup, kControl, kRunning, kStopping };

// The record/play parameter block. The terminator (veng.cpp) reads the
// timer from the second pointer-sized word.
struct RecPlay {
  uint8_t ucHost;
  uint8_t ucC1;
  uint8_t ucT1;
  uint8_t ucT2;
  Timer* pstTimer;
  uint32_t uDuration;         // s
  uint8_t ucC2;
  uint8_t* pucBuf;            // recording: the caller's; else the library's copy
  uint32_t uBufLen;
  uint32_t uWord1, uWord2;    // converting: the caller's words (unused)
  PFNVoceReqDoneCb pfnFrame;  // recording: frame handler or null

  Kind kind;
  Phase phase;
  VOCE_Status err;            // failure to report once the DSP has stopped
  uint32_t uSendPos;          // start of the frame being sent
  uint32_t uPieceOff;         // bytes of that frame sent so far
  uint16_t wLastFcode;        // SYNCDAT or SYNCEOF in flight
  uint32_t uFill;             // bytes of the output buffer used
  bool bFull;
  // Frame being received.
  uint32_t uFrameBytes;
  uint32_t uFrameRoom;
  uint8_t ucHdr;              // 1 at the start of a frame
  uint8_t* pucFrame;
  // Converting: what the DSP returns (handed to the completion callback).
  uint8_t* pucOut;
  uint32_t uOutLen;
};
static_assert(offsetof(RecPlay, pstTimer) == sizeof(void*), "terminator reads the timer here");

void free_recplay(void* p) {
  auto* rp = static_cast<RecPlay*>(p);
  if (!rp) return;
  if (rp->pstTimer) Timer_delete(rp->pstTimer);
  if (rp->kind != kRecord) free(rp->pucBuf);
  free(rp->pucFrame);
  free(rp->pucOut);
  free(rp);
}

const char* name_of(Kind k) {
  return k == kRecord ? "VENG_StartRecording" : k == kPlay ? "VENG_StartPlaying"
                                                           : "VENG_ConvertHostSpeechData";
}

uint16_t rd16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

VOCE_Status send_words(VENG_Chnl* ch, uint16_t fcode, uint8_t len, uint8_t type,
                       const uint16_t* w, unsigned n, bool noresp) {
  auto* buf = static_cast<uint8_t*>(calloc(1, VSP_RoundLen(len) + 4));
  if (!buf) return VOCE_ERR_NO_MEMORY;
  DTL_Msg m{};
  m.pFifo = buf;
  VENG_InitMsgHeader(&m, ch->wDspChnlId, VSP_CLASS_CHNL, type, fcode, len);
  for (unsigned i = 0; i < n; ++i) VSP_SetWord(buf, i + 1, w[i]);
  VOCE_Status st;
  if (noresp) {
    // Sent alone: the fifo ends with a zero word after the command.
    m.usLength = static_cast<uint16_t>(m.usLength + 4);
    m.uFifoLength = m.usLength;
    UT_SemWait(ch->pIndexSem, UT_WAIT_FOREVER);
    buf[1] = ch->ucSeqIndex;
    UT_SemPost(ch->pIndexSem);
    st = VENG_SendMsgNoResp(ch, &m);
  } else {
    st = VENG_SendMsg(ch, &m);
  }
  free(buf);
  return st;
}

void set_flag(VENG_Chnl* ch, uint32_t v) { __atomic_store_n(&ch->uRecPlayActive, v, __ATOMIC_RELEASE); }

bool stop_counted(VENG_Chnl* ch, Kind k) {
  UT_SemWait(ch->pRecPlaySem, UT_WAIT_FOREVER);
  const bool s = (k == kRecord ? ch->uRecStops : ch->uPlayStops) != 0;
  UT_SemPost(ch->pRecPlaySem);
  return s;
}

// Ends the request: counters back (not below 0), flag cleared, completion.
VOCE_Status complete(VENG_Chnl* ch, VENG_Request* req, RecPlay* rp, VOCE_Status st, bool launch) {
  if (rp->pstTimer) UT_StopTimer(rp->pstTimer);
  set_flag(ch, 0);
  if (rp->kind != kConvert) {
    // Also on failure: a start left counted would let a later stop pass
    // and end the next recording at once.
    UT_SemWait(ch->pRecPlaySem, UT_WAIT_FOREVER);
    uint32_t& starts = rp->kind == kRecord ? ch->uRecStarts : ch->uPlayStarts;
    uint32_t& stops = rp->kind == kRecord ? ch->uRecStops : ch->uPlayStops;
    if (starts) --starts;
    if (stops) --stops;
    UT_SemPost(ch->pRecPlaySem);
  }
  UT_TRACE(UT_MOD_VENG, 2, "%s: Completing Req (State = %d) Status = %d Conn %d\n",
           name_of(rp->kind), req->wState, st, req->uId);
  req->status = st;
  free(req->pvRespData);
  req->pvRespData = nullptr;
  req->uRespLen = 0;
  if (rp->kind == kConvert && st == VOCE_OK && rp->uFill) {
    req->pvRespData = rp->pucOut;
    req->uRespLen = rp->uFill;
    rp->pucOut = nullptr;
  }
  const bool cb = req->pfnCb != nullptr;
  VENG_DoReqCompletion(ch, req, true);
  return (st == VOCE_OK && cb && launch) ? VOCE_DONE_AT_LAUNCH : st;
}

VOCE_Status control(VENG_Chnl* ch, RecPlay* rp, uint8_t mode) {
  return VENG_RecPlayControl(ch, mode, rp->ucC1, rp->ucT1, rp->ucT2, rp->ucC2);
}

// Sends the stop and waits for its response; err is reported then.
VOCE_Status begin_stop(VENG_Chnl* ch, VENG_Request* req, RecPlay* rp, VOCE_Status err) {
  if (rp->pstTimer) UT_StopTimer(rp->pstTimer);
  if (rp->err == VOCE_OK) rp->err = err;
  rp->phase = kStopping;
  const VOCE_Status st = control(ch, rp, 0);
  if (st != VOCE_OK) return complete(ch, req, rp, st, false);
  return VOCE_OK;
}

// ---- host data out ----

// Sends the next piece of host data. *sent is false when the data is done.
VOCE_Status send_next(VENG_Chnl* ch, RecPlay* rp, bool* sent) {
  *sent = false;
  const uint32_t left = rp->uBufLen - rp->uSendPos;
  if (left < 8) return VOCE_OK;
  const uint8_t* f = rp->pucBuf + rp->uSendPos;
  const uint32_t flen = rd16(f + 6) + 8u;
  if (flen > left) return VOCE_OK;  // does not fit in the data left: done
  const bool first = rp->uPieceOff == 0;
  const uint32_t rest = flen - rp->uPieceOff;
  const uint32_t cap = first ? VENG_SPEECH_FIRST_PIECE : VENG_SPEECH_PIECE;
  const bool eof = rest <= cap;
  const uint32_t n = eof ? rest : cap;
  const uint32_t hdr = first ? 12 : 8;
  const uint8_t len = static_cast<uint8_t>(eof ? n + hdr : 252);
  UT_TRACE(UT_MOD_VENG, 1, "Len in Frame = %d Hdr = %d SizeLeft = %d\n", static_cast<int>(flen),
           first ? 1 : 0, static_cast<int>(rest));
  UT_TRACE(UT_MOD_VENG, 1, eof ? "StartPlaying:Sending SyncEof Command\n"
                               : "StartPlaying:Sending SyncDat Command\n");
  const uint16_t fcode = eof ? VENG_FC_SYNCEOF : VENG_FC_SYNCDAT;
  auto* buf = static_cast<uint8_t*>(calloc(1, VSP_RoundLen(len) + 4));
  if (!buf) return VOCE_ERR_NO_MEMORY;
  DTL_Msg m{};
  m.pFifo = buf;
  VENG_InitMsgHeader(&m, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_CMD, fcode, len);
  std::memcpy(buf + hdr, f + rp->uPieceOff, n);
  // Progress first: the response may be handled before the send returns.
  rp->wLastFcode = fcode;
  if (eof) {
    rp->uSendPos += flen;
    rp->uPieceOff = 0;
  } else {
    rp->uPieceOff += n;
  }
  *sent = true;
  const VOCE_Status st = VENG_SendMsg(ch, &m);
  free(buf);
  return st;
}

// ---- DSP data in ----

void reset_frame(RecPlay* rp) {
  free(rp->pucFrame);
  rp->pucFrame = nullptr;
  rp->uFrameBytes = rp->uFrameRoom = 0;
  rp->ucHdr = 1;
}

void deliver(VENG_Request* req, RecPlay* rp) {
  uint8_t* out = rp->kind == kConvert ? rp->pucOut : rp->pucBuf;
  const uint32_t cap = rp->kind == kConvert ? rp->uOutLen : rp->uBufLen;
  if (rp->kind == kRecord && rp->pfnFrame) {
    rp->pfnFrame(req->uId, req->ucLevel, 0, rp->pucFrame, rp->uFrameBytes, req->uReqId);
    return;
  }
  const uint32_t slot = VSP_RoundLen(rp->uFrameBytes);
  if (!out || slot > cap - rp->uFill) {
    rp->bFull = true;
    return;
  }
  std::memcpy(out + rp->uFill, rp->pucFrame, rp->uFrameBytes);
  std::memset(out + rp->uFill + rp->uFrameBytes, 0, slot - rp->uFrameBytes);
  const uint16_t w = static_cast<uint16_t>(slot - 8);
  std::memcpy(out + rp->uFill + 6, &w, 2);
  rp->uFill += slot;
}

// One SYNCDAT/SYNCEOF event: checked, acknowledged (recording), appended.
void handle_frame(VENG_Chnl* ch, VENG_Request* req, RecPlay* rp, const DTL_Msg* msg) {
  const uint8_t* c = msg->pFifo;
  const uint16_t fcode = VSP_GetFcode(c);
  if (VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_EVENT, fcode) != VOCE_OK)
    return;
  if (rp->kind == kRecord) VENG_AckSpeechFrame(ch, fcode);
  uint32_t len = VENG_CmdLength(msg, c);
  if (len > msg->uFifoLength) len = msg->uFifoLength;
  const uint32_t off = rp->ucHdr ? 12 : 8;
  if ((rp->ucHdr && len < 20) || len < off) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid SYNCDAT/SYNCEOF packet recieved\n");
    reset_frame(rp);
    return;
  }
  if (rp->ucHdr) {
    const uint32_t size = rd16(c + 18) + 8u;
    rp->pucFrame = static_cast<uint8_t*>(malloc(size));
    if (!rp->pucFrame) {
      UT_ErrorLog(UT_MOD_VENG, "VENG_HandleFrame: No Memeory available\n");
      reset_frame(rp);
      return;
    }
    rp->uFrameRoom = size;
    rp->uFrameBytes = 0;
    rp->ucHdr = 0;
  }
  const uint32_t n = len - off;
  if (n > rp->uFrameRoom) {
    // More data than the frame's own header announced.
    UT_ErrorLog(UT_MOD_VENG, "Invalid SYNCDAT/SYNCEOF packet recieved\n");
    reset_frame(rp);
    return;
  }
  std::memcpy(rp->pucFrame + rp->uFrameBytes, c + off, n);
  rp->uFrameBytes += n;
  rp->uFrameRoom -= n;
  if (fcode == VENG_FC_SYNCEOF) {
    deliver(req, rp);
    reset_frame(rp);
  }
}

bool is_event(const DTL_Msg* msg) {
  return msg && msg->pFifo && !VENG_IsTerminatorMsg(msg) &&
         VENG_CmdType(msg, msg->pFifo) == VSP_TYPE_EVENT;
}

VOCE_Status check(VENG_Chnl* ch, const DTL_Msg* msg, uint16_t fcode) {
  return VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, fcode);
}

VOCE_Status run(VENG_Chnl* ch, DTL_Msg* msg, Kind kind) {
  const char* name = name_of(kind);
  VENG_Request* req = head(ch, name);
  if (!req) return VOCE_ERR_INTERNAL;
  auto* rp = static_cast<RecPlay*>(req->pvParams);
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", name);
  UT_TRACE(UT_MOD_VENG, 2, "%s: Conn %u Req state = %d\n", name, req->uId, req->wState);
  const bool launch = msg == nullptr;
  if (!rp) return finish(ch, req, VOCE_ERR_BAD_PARAM, launch);
  // Nothing usable (no whole command header): keep waiting.
  if (!launch && !VENG_IsTerminatorMsg(msg) && bad_msg(2, msg)) return VOCE_OK;

  // A stop counted while running.
  if (rp->phase == kRunning && kind != kConvert && stop_counted(ch, kind)) {
    if (kind == kRecord && is_event(msg)) VENG_AckSpeechFrame(ch, VSP_GetFcode(msg->pFifo));
    return begin_stop(ch, req, rp, VOCE_OK);
  }

  VOCE_Status st = VOCE_OK;
  bool sent = false;
  switch (rp->phase) {
    case kLaunch:
      // Each phase is set before its command goes: the response may be
      // handled on the receive thread before the send returns.
      if (kind == kRecord) {
        rp->phase = kSetup;
        st = VENG_RecordSetup(ch);
      } else {
        rp->phase = kControl;
        st = control(ch, rp, 2);
      }
      if (st != VOCE_OK) return complete(ch, req, rp, st, launch);
      return VOCE_OK;
    case kSetup:
      if (is_event(msg)) return VOCE_OK;
      st = check(ch, msg, VENG_FC_RECSETUP);
      rp->phase = kControl;
      if (st == VOCE_OK) st = control(ch, rp, 1);
      if (st != VOCE_OK) return complete(ch, req, rp, st, false);
      return VOCE_OK;
    case kControl:
      if (is_event(msg)) return VOCE_OK;
      st = check(ch, msg, VENG_FC_RECPLAY);
      if (st != VOCE_OK) return complete(ch, req, rp, st, false);
      set_flag(ch, kind == kRecord ? 1 : 2);
      rp->phase = kRunning;
      if (kind != kConvert) UT_StartTimer(rp->pstTimer, rp->uDuration, VENG_RecPlayTerminator, ch);
      if (kind == kRecord) return VOCE_OK;
      UT_TRACE(UT_MOD_VENG, 1, "BufferLen = %d\n", static_cast<int>(rp->uBufLen));
      st = send_next(ch, rp, &sent);
      if (st != VOCE_OK) return begin_stop(ch, req, rp, st);
      if (!sent) return begin_stop(ch, req, rp, VOCE_OK);
      return VOCE_OK;
    case kRunning:
      if (VENG_IsTerminatorMsg(msg)) {
        if (kind == kConvert) return VOCE_OK;
        return begin_stop(ch, req, rp, VOCE_OK);
      }
      if (is_event(msg)) {
        if (kind == kPlay) return VOCE_OK;
        handle_frame(ch, req, rp, msg);
        if (kind == kRecord && rp->bFull) return begin_stop(ch, req, rp, VOCE_OK);
        return VOCE_OK;
      }
      if (kind == kRecord) return VOCE_OK;  // nothing of ours is in flight
      st = check(ch, msg, rp->wLastFcode);
      if (st == VOCE_OK) st = send_next(ch, rp, &sent);
      if (st != VOCE_OK) return begin_stop(ch, req, rp, st);
      if (!sent) return begin_stop(ch, req, rp, VOCE_OK);
      return VOCE_OK;
    case kStopping:
      if (VENG_IsTerminatorMsg(msg)) return VOCE_OK;
      if (is_event(msg)) {
        if (kind == kRecord) {
          VENG_AckSpeechFrame(ch, VSP_GetFcode(msg->pFifo));
        } else if (kind == kConvert) {
          handle_frame(ch, req, rp, msg);
        }
        return VOCE_OK;
      }
      st = check(ch, msg, VENG_FC_RECPLAY);
      return complete(ch, req, rp, rp->err != VOCE_OK ? rp->err : st, false);
  }
  return VOCE_OK;
}

// ---- API helpers ----

uint8_t codec_coding(const DMGR_Device* dev, uint32_t idx) {
  const DMGR_DevTypeDefaults* td = DMGR_GetDevTypeDefaults(dev->ucDevType);
  return td && idx < DMGR_CODECS ? static_cast<uint8_t>(td->astCodec[idx].wCoding) : 0;
}

// The connection's own coding for a source type.
uint8_t conn_coding(const VENG_Chnl* ch, uint8_t src) {
  const DMGR_VoiceOpt* vo = nullptr;
  uint32_t codec = 0;
  if (ch->pvParams && ch->wConnType == VOCE_CONN_VOIP) {
    const auto* p = static_cast<const DMGR_VoipParams*>(ch->pvParams);
    vo = &p->stVoiceOpt;
    codec = p->uCodec;
  } else if (ch->pvParams && ch->wConnType == VOCE_CONN_FOIP) {
    vo = &static_cast<const DMGR_FoipParams*>(ch->pvParams)->stVoiceOpt;
  }
  if (src == 1) return codec_coding(ch->pstDev, vo && vo->aucOpt[DMGR_VOICEOPT_LAW] == 0 ? 8 : 0);
  return codec_coding(ch->pstDev, codec);
}

// Common checks of recording and playing; texts start with fn.
VOCE_Status recplay_checks(const char* fn, VENG_ChnlRef& ref, bool no_data, uint8_t host,
                           uint8_t codec, uint8_t src) {
  if (no_data) {
    UT_ErrorLog(UT_MOD_API, "%s:Pointer to buffer and frame handler function both are NULL\n", fn);
    return VOCE_ERR_BAD_PARAM;
  }
  if (host >= 2) {
    UT_ErrorLog(UT_MOD_API, "%s:Invalid MediaHost %d\n", fn, host);
    return VOCE_ERR_BAD_PARAM;
  }
  if (src < 1 || src > 3) {
    UT_ErrorLog(UT_MOD_API, "%s:Invalid Source type %d\n", fn, src);
    return VOCE_ERR_BAD_PARAM;
  }
  if (!ref) {
    UT_ErrorLog(UT_MOD_API, "%s:Invalid connection id\n", fn);
    return VOCE_ERR_BAD_CONN_ID;
  }
  const DMGR_Device* dev = ref.get()->pstDev;
  if (!device_up(dev)) {
    UT_ErrorLog(UT_MOD_API, "%s: Device is not up\n", fn);
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  if (codec >= DMGR_CODECS) {
    UT_ErrorLog(UT_MOD_API, "%s:Invalid coding scheme %d\n", fn, codec);
    return VOCE_ERR_BAD_PARAM;
  }
  const DMGR_DevTypeDefaults* td = DMGR_GetDevTypeDefaults(dev->ucDevType);
  if (!td || !td->astCodec[codec].uSupported) {
    UT_ErrorLog(UT_MOD_API, "%s:Invalid coding type for device\n", fn);
    return VOCE_ERR_BAD_PARAM;
  }
  return VOCE_OK;
}

void count_start(VENG_Chnl* ch, Kind k, int delta) {
  UT_SemWait(ch->pRecPlaySem, UT_WAIT_FOREVER);
  uint32_t& n = k == kRecord ? ch->uRecStarts : ch->uPlayStarts;
  if (delta > 0)
    ++n;
  else if (n)
    --n;
  UT_SemPost(ch->pRecPlaySem);
}

// Queues rp on ch; a start counted for it is taken back when the engine
// refuses the request.
VOCE_Status queue(VENG_Chnl* ch, uint32_t id, VENG_Handler h, RecPlay* rp,
                  const VOCE_ReqBlock* rb) {
  VENG_Request* req = VENG_AllocRequest(id, VOCE_LEVEL_CONN, h, rb);
  if (!req) {
    free_recplay(rp);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  req->pvParams = rp;
  req->pfnFreeParams = free_recplay;
  if (rp->kind != kConvert) count_start(ch, rp->kind, +1);
  const bool blocking = !req->pfnCb;
  bool queued = false;
  const Kind kind = rp->kind;
  const VOCE_Status st = VENG_Submit(ch, req, &queued);
  if (!queued) {
    if (kind != kConvert) count_start(ch, kind, -1);
    VENG_FreeRequest(req);
    return st;
  }
  if (!blocking) return st;
  const VOCE_Status res = st == VOCE_OK ? req->status : st;
  VENG_FreeRequest(req);
  return res;
}

RecPlay* new_block(Kind kind, uint32_t duration) {
  auto* rp = static_cast<RecPlay*>(calloc(1, sizeof(RecPlay)));
  if (!rp) return nullptr;
  rp->kind = kind;
  rp->ucHdr = 1;
  rp->uDuration = duration;
  if (kind != kConvert) {
    rp->pstTimer = Timer_create();
    if (!rp->pstTimer) {
      free(rp);
      return nullptr;
    }
  }
  return rp;
}

VOCE_Status stop(uint32_t id, Kind k, const char* fn, const char* text, VOCE_Status err) {
  if (not_initialized(fn)) return VOCE_ERR_NOT_INIT;
  VENG_ChnlRef ref(VENG_PinConnection(id));
  if (!ref) {
    UT_ErrorLog(UT_MOD_API, "%s:Invalid connection id\n", fn);
    return VOCE_ERR_BAD_CONN_ID;
  }
  VENG_Chnl* ch = ref.get();
  UT_SemWait(ch->pRecPlaySem, UT_WAIT_FOREVER);
  uint32_t& stops = k == kRecord ? ch->uRecStops : ch->uPlayStops;
  const uint32_t starts = k == kRecord ? ch->uRecStarts : ch->uPlayStarts;
  const bool ok = stops < starts;
  if (ok) ++stops;
  UT_SemPost(ch->pRecPlaySem);
  if (ok) return VOCE_OK;
  UT_ErrorLog(UT_MOD_API, "%s", text);
  return err;
}

}  // namespace

// ---- command builders ----

VOCE_Status VENG_RecPlayControl(VENG_Chnl* ch, uint8_t mode, uint8_t c1, uint8_t t1, uint8_t t2,
                                uint8_t c2) {
  const uint16_t w[] = {static_cast<uint16_t>(mode + (c1 << 8)),
                        static_cast<uint16_t>(t2 + ((t1 & 15) << 4) + (c2 << 8))};
  return send_words(ch, VENG_FC_RECPLAY, 12, VSP_TYPE_CMD, w, 2, false);
}

VOCE_Status VENG_RecordSetup(VENG_Chnl* ch) {
  const uint16_t w[] = {1, 0};
  return send_words(ch, VENG_FC_RECSETUP, 12, VSP_TYPE_CMD, w, 2, false);
}

VOCE_Status VENG_RecPlayCmd9401(VENG_Chnl* ch, uint8_t value) {
  const uint16_t w[] = {value};
  return send_words(ch, VENG_FC_RECPLAY_9401, 10, VSP_TYPE_CMD, w, 1, false);
}

VOCE_Status VENG_AckSpeechFrame(VENG_Chnl* ch, uint16_t fcode) {
  const uint16_t w[] = {0, 0};
  return send_words(ch, fcode, 12, VSP_TYPE_NO_RESP, w, 2, true);
}

// ---- handlers ----

VOCE_Status VENG_StartRecording(VENG_Chnl* ch, DTL_Msg* msg) { return run(ch, msg, kRecord); }
VOCE_Status VENG_StartPlaying(VENG_Chnl* ch, DTL_Msg* msg) { return run(ch, msg, kPlay); }
VOCE_Status VENG_ConvertHostSpeechData(VENG_Chnl* ch, DTL_Msg* msg) {
  return run(ch, msg, kConvert);
}

// ---- API ----

VOCE_Status VOCE_StartRecording(uint32_t uConnId, uint8_t ucMediaHost, uint8_t ucCodec,
                                uint8_t ucSrcType, uint32_t uDuration, void* pvBuffer,
                                uint32_t uBufLen, PFNVoceReqDoneCb pfnFrameCb,
                                const VOCE_ReqBlock* pstReqBlk) {
  const char* fn = "VOCE_StartRecording";
  if (not_initialized(fn)) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_StartRecording\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = recplay_checks(fn, ref, !pvBuffer && !pfnFrameCb, ucMediaHost, ucCodec,
                                  ucSrcType);
  if (st == VOCE_OK) {
    RecPlay* rp = new_block(kRecord, uDuration);
    if (!rp) {
      UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
      st = VOCE_ERR_NO_MEMORY;
    } else {
      VENG_Chnl* ch = ref.get();
      rp->ucHost = ucMediaHost;
      rp->ucC1 = conn_coding(ch, ucSrcType);
      rp->ucT1 = 0;
      rp->ucT2 = ucSrcType;
      rp->ucC2 = codec_coding(ch->pstDev, ucCodec);
      rp->pucBuf = static_cast<uint8_t*>(pvBuffer);
      rp->uBufLen = pvBuffer ? uBufLen : 0;
      rp->pfnFrame = pfnFrameCb;
      st = queue(ch, uConnId, VENG_StartRecording, rp, pstReqBlk);
    }
  }
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_StartRecording, Status = %u\n", static_cast<unsigned>(st));
  return st;
}

VOCE_Status VOCE_StopRecording(uint32_t uConnId) {
  return stop(uConnId, kRecord, "VOCE_StopRecording",
              "VOCE_StopRecording: No start recording called w.r.t. to stop recording\n",
              VOCE_ERR_NO_RECORDING);
}

VOCE_Status VOCE_StopPlaying(uint32_t uConnId) {
  return stop(uConnId, kPlay, "VOCE_StopPlaying",
              "VOCE_StopPlaying: No Start_Playing called w.r.t. to stop playing\n",
              VOCE_ERR_NO_PLAYING);
}

VOCE_Status VOCE_StartPlaying(uint32_t uConnId, uint8_t ucMediaHost, uint8_t ucCodec,
                              uint8_t ucSrcType, uint32_t uDuration, const void* pvData,
                              uint32_t uDataLen, const VOCE_ReqBlock* pstReqBlk) {
  const char* fn = "VOCE_StartPlaying";
  if (not_initialized(fn)) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_StartPlaying\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VOCE_Status st = recplay_checks(fn, ref, !pvData, ucMediaHost, ucCodec, ucSrcType);
  if (st == VOCE_OK) {
    RecPlay* rp = new_block(kPlay, uDuration);
    uint8_t* copy = rp ? static_cast<uint8_t*>(malloc(uDataLen ? uDataLen : 1)) : nullptr;
    if (!copy) {
      free_recplay(rp);
      UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
      st = VOCE_ERR_NO_MEMORY;
    } else {
      VENG_Chnl* ch = ref.get();
      std::memcpy(copy, pvData, uDataLen);
      rp->ucHost = ucMediaHost;
      rp->ucC1 = codec_coding(ch->pstDev, ucCodec);
      rp->ucT1 = ucSrcType;
      rp->ucT2 = 0;
      rp->ucC2 = conn_coding(ch, ucSrcType);
      rp->pucBuf = copy;
      rp->uBufLen = uDataLen;
      st = queue(ch, uConnId, VENG_StartPlaying, rp, pstReqBlk);
    }
  }
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_StartPlaying, Status = %u\n", static_cast<unsigned>(st));
  return st;
}

VOCE_Status VOCE_ConvertHostSpeechData(uint32_t uConnId, const void* pvInput, uint32_t uInLen,
                                       uint8_t ucSrcCoding, uint32_t uWord1, uint32_t uWord2,
                                       uint8_t ucDstCoding, const VOCE_ReqBlock* pstReqBlk) {
  const char* fn = "VOCE_ConvertHostSpeechData";
  if (not_initialized(fn)) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_ConvertHostSpeechData\n");
  if (!pvInput) {
    UT_ErrorLog(UT_MOD_API, "NULL pointer passed\n");
    return VOCE_ERR_NULL_POINTER;
  }
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  if (!ref) {
    UT_ErrorLog(UT_MOD_API, "VOCE_ConvertHostSpeechData:Invalid connection id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(ref.get()->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_ConvertHostSpeechData: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  RecPlay* rp = new_block(kConvert, 0);
  const uint32_t room = uInLen ? uInLen : 1;
  uint8_t* copy = rp ? static_cast<uint8_t*>(malloc(room)) : nullptr;
  uint8_t* out = copy ? static_cast<uint8_t*>(malloc(room)) : nullptr;
  if (!out) {
    free(copy);
    free_recplay(rp);
    UT_ErrorLog(UT_MOD_API, "VOCE_ConvertHostSpeechData:No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  std::memcpy(copy, pvInput, uInLen);
  rp->ucHost = 1;
  rp->ucC1 = ucSrcCoding;
  rp->ucC2 = ucDstCoding;
  rp->pucBuf = copy;
  rp->uBufLen = uInLen;
  rp->uWord1 = uWord1;
  rp->uWord2 = uWord2;
  rp->pucOut = out;
  rp->uOutLen = uInLen;
  const VOCE_Status st = queue(ref.get(), uConnId, VENG_ConvertHostSpeechData, rp, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_ConvertHostSpeechData, Status = %d\n", st);
  return st;
}
