// Command builders: range checks, bit packing and the send-alone or
// append-to-message framing shared by all of them.

#include "VOCE/common/voce/veng_cmds.h"

#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"

namespace {

uint16_t bswap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Builds one command (class, function code, length, words 1..n; word 0 is
// always 0) and sends it alone or appends it to msg.
VOCE_Status emit(VENG_Chnl* ch, DTL_Msg* msg, uint8_t cls, uint16_t fcode, uint8_t len,
                 const uint16_t* w, unsigned n) {
  if (!ch) return VOCE_ERR_BAD_PARAM;
  const uint32_t step = VSP_RoundLen(len);
  if (!msg) {
    auto* buf = static_cast<uint8_t*>(calloc(1, step + 4));
    if (!buf) return VOCE_ERR_NO_MEMORY;
    DTL_Msg m{};
    m.pFifo = buf;
    VENG_InitMsgHeader(&m, ch->wDspChnlId, cls, VSP_TYPE_CMD, fcode, len);
    for (unsigned i = 0; i < n && VSP_CMD_HDR_LEN + 2 * (i + 2) <= step; ++i)
      VSP_SetWord(buf, i + 1, w[i]);
    const VOCE_Status st = VENG_SendMsg(ch, &m);
    free(buf);
    return st;
  }
  const uint32_t off = msg->usLength;
  if (off + step + 4 > VENG_ASM_CAP) return VOCE_ERR_BAD_PARAM;
  uint8_t* c = msg->pFifo + off;
  std::memset(c, 0, step);
  c[0] = len;
  c[1] = 0;
  c[2] = VSP_TYPE_CMD;
  c[3] = cls;
  VSP_SetFcode(c, fcode);
  for (unsigned i = 0; i < n && VSP_CMD_HDR_LEN + 2 * (i + 2) <= step; ++i) VSP_SetWord(c, i + 1, w[i]);
  msg->usLength = static_cast<uint16_t>(off + step);
  msg->uFifoLength = msg->usLength;
  UT_SemWait(ch->pIndexSem, UT_WAIT_FOREVER);
  msg->pFifo[1] = ch->ucSeqIndex;
  UT_SemPost(ch->pIndexSem);
  return VOCE_OK;
}

}  // namespace

void VENG_AsmInit(DTL_Msg* msg, uint8_t* buf, const VENG_Chnl* chnl) {
  std::memset(msg, 0, sizeof *msg);
  msg->usFlags = DTL_FLAG_HOST_LAYOUT | DTL_FLAG_VALID;
  msg->usChannel = chnl->wDspChnlId;
  msg->pFifo = buf;
}

// ---- device commands (supervisor channel) ----

VOCE_Status VENG_CreateChannel(VENG_Chnl* sup, uint16_t connType, uint16_t timeslot, DTL_Msg* msg) {
  const uint16_t w[] = {connType, timeslot};
  return emit(sup, msg, VSP_CLASS_DEV, 0x0010, 12, w, 2);
}

VOCE_Status VENG_DestroyChannel(VENG_Chnl* sup, uint16_t dspChnl, DTL_Msg* msg) {
  const uint16_t w[] = {dspChnl};
  return emit(sup, msg, VSP_CLASS_DEV, 0x0011, 10, w, 1);
}

VOCE_Status VENG_DeviceCmd0013(VENG_Chnl* sup, DTL_Msg* msg) {
  const uint16_t w[] = {4};
  return emit(sup, msg, VSP_CLASS_DEV, 0x0013, 10, w, 1);
}

VOCE_Status VENG_DeviceCmd010A(VENG_Chnl* sup, bool enable, DTL_Msg* msg) {
  const uint16_t w[] = {static_cast<uint16_t>(enable ? 1 : 0)};
  return emit(sup, msg, VSP_CLASS_DEV, 0x010A, 10, w, 1);
}

VOCE_Status VENG_RemoveParticipant(VENG_Chnl* sup, uint16_t dspChnl, uint16_t confIndex,
                                   DTL_Msg* msg) {
  UT_TRACE(UT_MOD_VENG, 2, "VENG_DestroyParticipant->Dev-%u,Ch-%u\n", sup->pstDev->uDevId, dspChnl);
  const uint16_t w[] = {dspChnl, confIndex};
  return emit(sup, msg, VSP_CLASS_DEV, 0x9313, 12, w, 2);
}

// ---- channel commands ----

VOCE_Status VENG_VoipVopena(VENG_Chnl* ch, const DMGR_VoiceOp* op, DTL_Msg* msg) {
  const uint32_t mode = op->uVoiceOperation;
  if (mode >= 11) return VOCE_ERR_BAD_PARAM;
  const bool rtp_checked = !(mode == 0 || mode == 2 || mode == 10);
  if (rtp_checked && (op->uRtpHeaderV >= 4 || op->uRtpHeaderP >= 2 || op->uRtpHeaderX >= 2 ||
                      op->uRtpHeaderCC >= 3 || op->uRtpHeaderPT >= 128))
    return VOCE_ERR_BAD_PARAM;
  uint16_t w[13] = {static_cast<uint16_t>(mode)};
  uint8_t len = 10;
  unsigned n = 1;
  if (mode == 1) {
    // The first two RTP header bytes in network order, then the SSRC (and
    // CSRCs) as big-endian halves: words 2..7 read as bytes are an RTP
    // header with sequence number and time stamp 0.
    const uint8_t b0 = static_cast<uint8_t>(op->uRtpHeaderV << 6 | op->uRtpHeaderP << 5 |
                                            op->uRtpHeaderX << 4 | op->uRtpHeaderCC);
    const uint8_t b1 = static_cast<uint8_t>(op->uRtpHeaderPT);
    w[1] = static_cast<uint16_t>(b0 | b1 << 8);
    w[5] = bswap16(static_cast<uint16_t>(op->uSSRC >> 16));
    w[6] = bswap16(static_cast<uint16_t>(op->uSSRC & 0xFFFF));
    len = 22;
    n = 7;
    if (op->uRtpHeaderCC >= 1) {
      w[7] = bswap16(static_cast<uint16_t>(op->uCSRC1 >> 16));
      w[8] = bswap16(static_cast<uint16_t>(op->uCSRC1 & 0xFFFF));
      len = 26;
      n = 9;
    }
    if (op->uRtpHeaderCC == 2) {
      w[9] = bswap16(static_cast<uint16_t>(op->uCSRC2 >> 16));
      w[10] = bswap16(static_cast<uint16_t>(op->uCSRC2 & 0xFFFF));
      len = 30;
      n = 11;
    }
  }
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8000, len, w, n);
}

bool VENG_PackVceopt(const DMGR_VoiceOpt* o, uint16_t w[4]) {
  const uint8_t* b = o->aucOpt;
  if (b[0] < 5 || b[0] > 200 || b[1] >= 4) return false;
  for (int i : {2, 3, 5, 6, 7, 10, 12, 14, 15})
    if (b[i] >= 2) return false;
  if (b[11] >= 8 || b[16] >= 4 || b[18] >= 4 || b[19] >= 4) return false;
  w[0] = static_cast<uint16_t>(b[0] << 8 | b[1] << 6 | b[2] << 5 | b[3] << 4 | (b[4] & 1) << 3 |
                               b[5] << 2 | b[6] << 1 | b[7]);
  w[1] = static_cast<uint16_t>((b[8] & 1) << 15 | (b[9] & 1) << 14 | b[10] << 13 | b[11] << 10 |
                               b[12] << 9 | (b[13] & 1) << 8 | b[14] << 7 | b[15] << 6 |
                               b[16] << 4 | b[18] << 2 | b[19]);
  w[2] = o->wOpt;
  w[3] = static_cast<uint16_t>(o->ucOpt22 << 8 | o->ucOpt23);
  return true;
}

void VENG_UnpackVceopt(const uint16_t w[4], DMGR_VoiceOpt* o) {
  uint8_t* b = o->aucOpt;
  b[0] = static_cast<uint8_t>(w[0] >> 8);
  b[1] = (w[0] >> 6) & 3;
  b[2] = (w[0] >> 5) & 1;
  b[3] = (w[0] >> 4) & 1;
  b[4] = (w[0] >> 3) & 1;
  b[5] = (w[0] >> 2) & 1;
  b[6] = (w[0] >> 1) & 1;
  b[7] = w[0] & 1;
  b[8] = (w[1] >> 15) & 1;
  b[9] = (w[1] >> 14) & 1;
  b[10] = (w[1] >> 13) & 1;
  b[11] = (w[1] >> 10) & 7;
  b[12] = (w[1] >> 9) & 1;
  b[13] = (w[1] >> 8) & 1;
  b[14] = (w[1] >> 7) & 1;
  b[15] = (w[1] >> 6) & 1;
  b[16] = (w[1] >> 4) & 3;
  b[18] = (w[1] >> 2) & 3;
  b[19] = w[1] & 3;
  o->wOpt = w[2];
  o->ucOpt22 = static_cast<uint8_t>(w[3] >> 8);
  o->ucOpt23 = static_cast<uint8_t>(w[3] & 0xFF);
}

VOCE_Status VENG_VoipVceopt(VENG_Chnl* ch, const DMGR_VoiceOpt* opt, DTL_Msg* msg) {
  uint16_t w[4];
  if (!VENG_PackVceopt(opt, w)) return VOCE_ERR_BAD_PARAM;
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8001, 14, w, 4);
}

bool VENG_PackDtmfOpt(const DMGR_DtmfOpt* o, uint16_t* w1) {
  const uint8_t* d = o->aucOpt;
  for (int i = 2; i < 6; ++i)
    if (d[i] >= 2) return false;
  *w1 = static_cast<uint16_t>(d[0] << 5 | (d[1] & 1) << 4 | d[2] << 3 | d[3] << 2 | d[4] << 1 | d[5]);
  return true;
}

void VENG_UnpackDtmfOpt(uint16_t w, DMGR_DtmfOpt* o) {
  o->aucOpt[0] = static_cast<uint8_t>(w >> 5);
  o->aucOpt[1] = (w >> 4) & 1;
  o->aucOpt[2] = (w >> 3) & 1;
  o->aucOpt[3] = (w >> 2) & 1;
  o->aucOpt[4] = (w >> 1) & 1;
  o->aucOpt[5] = w & 1;
}

VOCE_Status VENG_VoipDtmfOpt(VENG_Chnl* ch, const DMGR_DtmfOpt* opt, DTL_Msg* msg) {
  uint16_t w1;
  if (!VENG_PackDtmfOpt(opt, &w1)) return VOCE_ERR_BAD_PARAM;
  const uint16_t w[] = {w1};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8002, 10, w, 1);
}

VOCE_Status VENG_FoipFaxOpt(VENG_Chnl* ch, const DMGR_FaxOpt* a, DTL_Msg* msg) {
  if (a->ucA0 >= 4 || a->uA1 >= 2 || a->ucA2 >= 4 || a->ucA3 >= 8 || a->ucA4 >= 7 ||
      a->ucA5 >= 2 || a->ucA6 >= 2)
    return VOCE_ERR_BAD_PARAM;
  const uint16_t w[] = {
      static_cast<uint16_t>(a->ucA0 << 14 | (a->uA1 & 1) << 13 | (a->ucA2 & 3) << 11 |
                            (a->ucA3 & 7) << 8 | (a->ucA4 & 7) << 3 | (a->ucA5 & 1) << 1 |
                            (a->ucA6 & 1)),
      0x00FF, static_cast<uint16_t>((a->ucA8 & 7) | (a->ucA7 & 3) << 3), 0};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8003, 14, w, 4);
}

VOCE_Status VENG_VoipDgain(VENG_Chnl* ch, const DMGR_Gains* g, DTL_Msg* msg) {
  for (int32_t v : g->aiGain)
    if (v < -140 || v > 60) return VOCE_ERR_BAD_PARAM;
  const uint16_t w[] = {static_cast<uint16_t>(static_cast<int16_t>(g->aiGain[0])),
                        static_cast<uint16_t>(static_cast<int16_t>(g->aiGain[1]))};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8005, 12, w, 2);
}

bool VENG_PackEchoCancel(const DMGR_EchoCancel* e, uint16_t* w1) {
  const uint8_t* x = e->aucOpt;
  for (int i = 0; i < 10; ++i)
    if (x[i] >= 2) return false;
  const uint8_t t = x[10];
  if (!(t == 0 || t == 1 || t == 3 || t == 5 || t == 7 || t == 15)) return false;
  *w1 = static_cast<uint16_t>(x[0] << 15 | x[1] << 14 | x[2] << 12 | x[3] << 11 | x[4] << 10 |
                              x[5] << 9 | x[6] << 8 | x[7] << 7 | x[9] << 6 | x[8] << 4 | t);
  return true;
}

void VENG_UnpackEchoCancel(uint16_t w, DMGR_EchoCancel* e) {
  uint8_t* x = e->aucOpt;
  x[0] = (w >> 15) & 1;
  x[1] = (w >> 14) & 1;
  x[2] = (w >> 12) & 1;
  x[3] = (w >> 11) & 1;
  x[4] = (w >> 10) & 1;
  x[5] = (w >> 9) & 1;
  x[6] = (w >> 8) & 1;
  x[7] = (w >> 7) & 1;
  x[9] = (w >> 6) & 1;
  x[8] = (w >> 4) & 1;
  x[10] = w & 0xF;
}

VOCE_Status VENG_VoipEchoCancel(VENG_Chnl* ch, const DMGR_EchoCancel* e, DTL_Msg* msg) {
  uint16_t w1;
  if (!VENG_PackEchoCancel(e, &w1)) return VOCE_ERR_BAD_PARAM;
  const uint16_t w[] = {w1};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8006, 10, w, 1);
}

VOCE_Status VENG_LoopbackCmd(VENG_Chnl* ch, uint32_t type, uint16_t otherDsp, DTL_Msg* msg) {
  const bool pair = type == 5 || type == 6;
  const uint16_t w[] = {static_cast<uint16_t>((type == 8 || type == 9 || type == 10) ? 0 : type),
                        static_cast<uint16_t>(pair ? otherDsp : 0)};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8012, pair ? 12 : 10, w, pair ? 2 : 1);
}

VOCE_Status VENG_FoipFaxLevel(VENG_Chnl* ch, uint8_t level, DTL_Msg* msg) {
  if (level >= 16) return VOCE_ERR_BAD_PARAM;
  const uint16_t w[] = {level};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8026, 10, w, 1);
}

VOCE_Status VENG_VoipCmd805B(VENG_Chnl* ch, const DMGR_Cmd805B* g, DTL_Msg* msg) {
  uint16_t w1 = 0;
  for (int i = 0; i < 8; ++i) {
    if (g->auFlag[i] >= 2) return VOCE_ERR_BAD_PARAM;
    w1 = static_cast<uint16_t>(w1 | g->auFlag[i] << (7 - i));
  }
  const uint16_t w[] = {w1};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x805B, 10, w, 1);
}

VOCE_Status VENG_VoipJbopt(VENG_Chnl* ch, const DMGR_JbOpt* j, DTL_Msg* msg) {
  const uint16_t* v = j->awJb;
  if (v[0] > 200 || v[1] > 200 || v[2] > 200 || v[3] < 1000 || v[4] >= 2 || v[5] > 500)
    return VOCE_ERR_BAD_PARAM;
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8090, 20, v, 6);
}

VOCE_Status VENG_VoipCmd8092(VENG_Chnl* ch, const DMGR_Cmd8092* c, DTL_Msg* msg) {
  if (c->uA >= 2 || c->ucC >= 2 || c->uB >= 2) return VOCE_ERR_BAD_PARAM;
  const uint16_t w[] = {static_cast<uint16_t>((c->uA & 1) << 8 | (c->ucC & 1) << 4 | (c->uB & 1))};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x8092, 10, w, 1);
}

VOCE_Status VENG_LoopbackConnect(VENG_Chnl* ch, uint16_t otherTimeslot, DTL_Msg* msg) {
  const uint16_t w[] = {otherTimeslot};
  return emit(ch, msg, VSP_CLASS_CHNL, 0x9200, 10, w, 1);
}

VOCE_Status VENG_LoopbackPrepare(VENG_Chnl* ch, DTL_Msg* msg) {
  return emit(ch, msg, VSP_CLASS_CHNL, 0x9201, 8, nullptr, 0);
}
