// What the DSP sends: the read callback separates events, alert
// indications and responses; events become a VOCE_EventType and record for
// the connection's, device's or global callback. On a VoIP connection with
// the automatic fax switch on, fax tones start a switch to T.38 instead and
// the end of that switch is reported as its own event.
//
// Runs on the DSP receive thread, one message at a time.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/voce_conn.h"
#include "gateway/hooks.h"

namespace {

// Connections whose automatic switch is queued or running; a second fax
// tone meanwhile starts no second switch.
std::mutex g_auto_mx;
std::unordered_set<uint32_t> g_auto_pending;

// Parameter words of one event command, never read past its length or
// the fifo.
struct EventWords {
  const uint8_t* cmd;
  uint32_t avail;  // bytes of the command that are really there

  uint16_t w(unsigned n) const {
    const uint32_t off = VSP_CMD_HDR_LEN + 2 * n;
    if (off + 2 > avail) return 0;
    return VSP_GetWord(cmd, n);
  }
  uint8_t byte(unsigned i) const { return i < avail ? cmd[i] : 0; }
};

PFNVoceEventCb pick_callback(VENG_Chnl* ch) {
  PFNVoceEventCb cb = ch ? __atomic_load_n(&ch->pfnEventCb, __ATOMIC_ACQUIRE) : nullptr;
  if (!cb && ch && ch->pstDev) cb = __atomic_load_n(&ch->pstDev->pfnEventCb, __ATOMIC_ACQUIRE);
  if (!cb) cb = __atomic_load_n(&g_pfnVoceGlobalEventCb, __ATOMIC_ACQUIRE);
  return cb;
}

struct AutoRule {
  uint16_t fcode;
  uint16_t value;
  uint16_t bit;
  uint16_t reason;
  const char* text;
};

// Tone detect: CNG, then V.21, then ANS.
const AutoRule kToneRules[] = {
    {0x800D, 0x20, 0x01, 1, " VENG_ProcessEvent: Got eLOCAL_CNG Flags event\n"},
    {0x800D, 0x22, 0x10, 16, " VENG_ProcessEvent: Got eLOCAL_V21 Flags event\n"},
    {0x800D, 0x10, 0x04, 4, " VENG_ProcessEvent: Got eLOCAL_ANS EVENT\n"},
};
// Remote detect: only the first rule whose bit is set is considered.
const AutoRule kRemoteRules[] = {
    {0x805C, 0x2403, 0x02, 2, " VENG_ProcessEvent: GOT eREM_CNG event\n"},
    {0x805C, 0x2003, 0x08, 8, " VENG_ProcessEvent: GOT eREM_ANS event\n"},
    {0x805C, 5, 0x20, 8, " VENG_ProcessEvent:GOT eREM_UDPTL event\n"},
};

// The rule an event matches on this channel, or null.
const AutoRule* auto_switch_rule(VENG_Chnl* ch, uint16_t fcode, uint16_t word1) {
  if (ch->wConnType != VOCE_CONN_VOIP || !ch->pvParams) return nullptr;
  const auto* vp = static_cast<const DMGR_VoipParams*>(ch->pvParams);
  if (!vp->uAutoFaxEnable) return nullptr;
  const uint16_t bits = vp->usAutoFaxEvents;
  if (fcode == 0x800D) {
    if (!bits) return nullptr;
    for (const auto& r : kToneRules)
      if (word1 == r.value && (bits & r.bit)) return &r;
  } else if (fcode == 0x805C) {
    for (const auto& r : kRemoteRules)
      if (bits & r.bit) return word1 == r.value ? &r : nullptr;
  }
  return nullptr;
}

}  // namespace

void VENG_DTLReadCallback(uint32_t devId, DTL_Msg* msg) {
  UT_TRACE(UT_MOD_VENG, 1, "Enetred VENG_DTLReadCallback DevId = %u pstMsg = 0x%x\n", devId,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(msg)));
  if (!msg || !msg->pFifo || msg->uFifoLength < VSP_CMD_HDR_LEN) {
    UT_ErrorLog(UT_MOD_VENG, "Exit VENG_DTLReadCallback pstMsg is NULL\n");
    return;
  }
  VENG_TraceMsg(msg, false);
  if (!(msg->usFlags & DTL_FLAG_VALID)) {
    UT_ErrorLog(UT_MOD_VENG, "Invalid Message from DTL -> msg_id = 0x%X\n", msg->usFlags);
    VENG_StatsReceived(true);
    return;
  }
  VENG_StatsReceived(false);
  const uint8_t* c = msg->pFifo;
  const uint8_t type = VENG_CmdType(msg, c);
  const uint8_t cls = VENG_CmdClass(msg, c);
  if (type == VSP_TYPE_EVENT && cls != 4 && cls != 3)
    VENG_ProcessEvent(devId, msg);
  else if (type == VSP_TYPE_ALERT)
    DTL_CB(devId, msg);
  else
    VENG_ProcessResposne(devId, msg);
  UT_TRACE(UT_MOD_VENG, 1, "Exit VENG_DTLReadCallback\n");
}

void VENG_ProcessEvent(uint32_t devId, DTL_Msg* msg) {
  UT_TRACE(UT_MOD_VENG, 1, "VENG_ProcessEvent Entry Dev = %u\n", devId);
  if (!msg || !msg->pFifo || msg->uFifoLength < VSP_CMD_HDR_LEN) return;
  uint8_t* c = msg->pFifo;
  const uint8_t len = VENG_CmdLength(msg, c);
  EventWords ev{c, std::min<uint32_t>(len, msg->uFifoLength)};
  const uint16_t fcode = VSP_GetFcode(c);

  VENG_Chnl* found;
  if (fcode == 0) {
    const uint16_t w3 = ev.w(3);
    if (w3 == 0xFFFE) {
      DMGR_Device* dev = DMGR_GetDevice(devId);
      found = dev ? VENG_PinPtr(&dev->stSupChnl) : nullptr;
    } else {
      found = VENG_PinChannel(devId, w3);
    }
  } else {
    found = VENG_PinChannel(devId, msg->usChannel);
  }
  if (!found) return;  // no such channel: dropped silently
  VENG_ChnlRef ref(found);
  VENG_Chnl* ch = found;
  const bool sup = ch->wDspChnlId == VSP_SUPERVISOR_CHNL;

  if (const AutoRule* r = auto_switch_rule(ch, fcode, ev.w(1))) {
    UT_TRACE(UT_MOD_VENG, 1, "%s", r->text);
    bool start;
    {
      std::lock_guard<std::mutex> g(g_auto_mx);
      start = g_auto_pending.insert(ch->uConnId).second;
    }
    if (start) VENG_AutoT38Switch(ch, r->reason);
    return;
  }

  auto* d = static_cast<VOCE_EventData*>(calloc(1, sizeof(VOCE_EventData)));
  if (!d) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_ProcessEvent: Allocation of pvData Failed\n");
    return;
  }
  uint32_t type = eVOCE_UNDEFINED_EVENT;
  const uint32_t id = ch->uConnId;
  switch (fcode) {
    case 0x9305:
      type = eVOCE_SPI_EVENT;
      d->stSpi.uDevId = devId;
      d->stSpi.uValue = ev.w(1) | (uint32_t(ev.w(2)) << 16);
      break;
    case 0x800D:
      type = eVOCE_TONE_DETECT_EVENT;
      d->stToneDetect.uConnId = id;
      d->stToneDetect.wToneId = ev.w(1);
      d->stToneDetect.wToneParam = ev.w(4);
      d->stToneDetect.uTimeStamp = ev.w(2) | (uint32_t(ev.w(3)) << 16);
      break;
    case 0x8010:
      type = eVOCE_TONE_GEN_CMPLT_EVENT;
      d->stWord1.uConnId = id;
      d->stWord1.wValue = ev.w(1);
      break;
    case 0x800F:
      type = eVOCE_PT_CHANGE_EVENT;
      d->stDword1.uConnId = id;
      d->stDword1.uValue = ev.w(1);
      break;
    case 0x800E:
    case 0x8027:
      type = fcode == 0x800E ? eVOCE_SSRC_CHANGE_EVENT : eVOCE_SSRC_VIOLATION_EVENT;
      d->stDword1.uConnId = id;
      d->stDword1.uValue = ev.w(1) | (uint32_t(ev.w(2)) << 16);
      break;
    case 0x801F:
      type = eVOCE_NTE_TRANSMIT_COMPLETE_EVENT;
      d->uConnId = id;
      break;
    case 0x8020:
      type = eVOCE_NTE_RECVD_EVENT;
      d->stNteRecvd.uConnId = id;
      d->stNteRecvd.uPayload = ev.w(2) | (uint32_t(ev.w(1)) << 16);
      d->stNteRecvd.wPtOverride = ev.w(3);
      d->stNteRecvd.uSsrc = ev.w(6) | (uint32_t(ev.w(5)) << 16);
      d->stNteRecvd.wPayloadType = ev.w(4);
      break;
    case 0x803D:
      // Ends the caller-ID request that waits for it: stamped with the
      // channel's own index and handed to the response path. A late event
      // (its request already timed out) must not end whatever request is
      // in flight now.
      if (__atomic_exchange_n(&ch->uCidWaiting, 0, __ATOMIC_ACQ_REL)) {
        UT_SemWait(ch->pIndexSem, UT_WAIT_FOREVER);
        if (msg->usFlags & DTL_FLAG_HOST_LAYOUT)
          c[1] = ch->ucSeqIndex;
        else
          c[0] = ch->ucSeqIndex;
        UT_SemPost(ch->pIndexSem);
        VENG_ProcessResposne(devId, msg);
      }
      type = eVOCE_CALLER_ID_CMPLT_EVENT;
      d->stWord1.uConnId = id;
      d->stWord1.wValue = ev.w(1);
      break;
    case 0x8017: {
      const uint16_t w1 = ev.w(1);
      if (w1 == 0x40 || w1 == 0x44 || w1 == 0x45)
        type = eVOCE_G711_CONCURRENT_DECODER_EVENT;
      else if (w1 == 0x46 || w1 == 0x47 || w1 == 0x48)
        type = eVOCE_PASSTHRU_CONCURRENT_DECODER_EVENT;
      if (type != eVOCE_UNDEFINED_EVENT) {
        d->stWord1.uConnId = id;
        d->stWord1.wValue = w1;
      }
      break;
    }
    case 0x80AD:
      UT_TRACE(UT_MOD_VENG, 1, "Caller Id Detection Event (CNDRXMSG)\n");
      type = eVOCE_CALLER_ID_DETECTED_EVENT;
      d->stCidDetected.uConnId = id;
      d->stCidDetected.wWord1 = ev.w(1);
      d->stCidDetected.ucWord2High = static_cast<uint8_t>(ev.w(2) >> 8);
      d->stCidDetected.pucData = ev.avail > 10 ? c + 10 : nullptr;
      break;
    case 0x805C:
      UT_TRACE(UT_MOD_VENG, 1, "Remote Detection Event (REMDET)\n");
      type = eVOCE_REMOTE_DETECT_EVENT;
      d->stRemoteDetect.uConnId = id;
      d->stRemoteDetect.ucEvent = static_cast<uint8_t>(ev.w(1) >> 8);
      d->stRemoteDetect.ucPacketType = static_cast<uint8_t>(ev.w(1) & 0xFF);
      d->stRemoteDetect.wWord2 = ev.w(2);
      break;
    case 0x9333:
      // Link status goes to the gateway's hook only.
      MDIO_AutoDetect(ev.w(1) != 0 ? 1 : 0);
      free(d);
      return;
    case 0x9402:
    case 0x9403:
      if (__atomic_load_n(&ch->uRecPlayActive, __ATOMIC_ACQUIRE)) VENG_ProcessResposne(devId, msg);
      free(d);
      return;
    case 0:
      type = eVOCE_ALERT_IND;
      d->stAlert.ucDeviceLevel = sup ? 1 : 0;
      d->stAlert.uId = sup ? devId : ev.w(3);
      d->stAlert.wWord1 = ev.w(1);
      d->stAlert.ucWord2Low = static_cast<uint8_t>(ev.w(2) & 0xFF);
      d->stAlert.wWord4 = ev.w(4);
      d->stAlert.uWord9_10 = ev.w(9) | (uint32_t(ev.w(10)) << 16);
      break;
    default:
      break;
  }
  if (type == eVOCE_UNDEFINED_EVENT) {
    VOCE_UndefinedEvent& u = d->stUndefined;
    u.ucLevel = sup ? 1 : 0;
    u.uId = sup ? devId : id;
    u.ucIndex = ev.byte(1);
    u.ucClass = ev.byte(3);
    u.ucType = ev.byte(2);
    u.wFcode = fcode;
    // Word count from the command's own length, within what arrived.
    uint32_t n = ev.avail > VSP_CMD_HDR_LEN ? (ev.avail - VSP_CMD_HDR_LEN) / 2 : 0;
    if (n > VOCE_EVENT_MAX_WORDS) n = VOCE_EVENT_MAX_WORDS;
    u.wCount = static_cast<uint16_t>(n);
    std::memcpy(u.awParams, c + VSP_CMD_HDR_LEN, 2 * n);
  }
  if (PFNVoceEventCb cb = pick_callback(ch)) {
    UT_TRACE(UT_MOD_VENG, 1, "VENG_ProcessEvent Calling event CB Code = %u\n", type);
    cb(type, d);
  }
  free(d);
  UT_TRACE(UT_MOD_VENG, 1, "VENG_ProcessEvent Exit\n");
}

VOCE_Status VENG_AutoT38Switch(VENG_Chnl* ch, uint16_t reason) {
  const VOCE_ReqBlock blk{reason, VENG_NotifyT38Switchover};
  VENG_Request* r = VENG_AllocRequest(ch->uConnId, VOCE_LEVEL_CONN, VENG_SwitchToT38, &blk);
  if (!r) {
    UT_ErrorLog(UT_MOD_VENG, "No memory avilable\n");
    std::lock_guard<std::mutex> g(g_auto_mx);
    g_auto_pending.erase(ch->uConnId);
    return VOCE_ERR_NO_MEMORY;
  }
  bool queued = false;
  const uint32_t connId = ch->uConnId;
  const VOCE_Status st = VENG_Submit(ch, r, &queued);
  if (!queued) VENG_FreeRequest(r);
  if (st != VOCE_OK && st != VOCE_ERR_PENDING) {
    // Refused or failed at its launch: no completion callback follows, so
    // the end of the switch is reported here.
    VENG_NotifyT38Switchover(connId, VOCE_LEVEL_CONN, st, nullptr, 0, reason);
  }
  return st;
}

void VENG_NotifyT38Switchover(uint32_t connId, uint8_t, VOCE_Status status, void*, uint32_t,
                              uint32_t reqId) {
  UT_TRACE(UT_MOD_VENG, 1, "VENG_NotifyT38Switchover Entry Conn = %u\n", connId);
  {
    std::lock_guard<std::mutex> g(g_auto_mx);
    g_auto_pending.erase(connId);
  }
  VENG_ChnlRef ch(VENG_PinConnection(connId));
  if (!ch) {
    UT_ErrorLog(UT_MOD_VENG, "Errors while notifying swithover to user\n");
    return;
  }
  if (PFNVoceEventCb cb = pick_callback(ch.get())) {
    UT_TRACE(UT_MOD_VENG, 1, "VENG_NotifyT38Switchover Calling event CB Code = %u\n",
             unsigned(eVOCE_FAX_SWITCH_CMPLT_EVENT));
    VOCE_FaxSwitchEvent e{connId, status, reqId};
    cb(eVOCE_FAX_SWITCH_CMPLT_EVENT, &e);
  }
  UT_TRACE(UT_MOD_VENG, 1, "VENG_NotifyT38Switchover Exit\n");
}
