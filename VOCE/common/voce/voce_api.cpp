// Library lifecycle, device open and close, event callback registration and
// the pass-through of the application's own DSP commands.
//
// Every entry point checks the initialised flag first. Requests follow the
// engine's convention: a blocking call frees its request after the wake-up;
// a request with a callback belongs to the engine once it is queued.

#include "VOCE/common/voce/voce_api.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/veng_cmds.h"

namespace {

std::atomic<uint32_t> g_initialised{0};

bool check_init(const char* fn) {
  if (g_initialised.load()) return true;
  std::printf("%s: VOCE library not initialized.\n", fn);
  std::fflush(stdout);
  return false;
}

// Parameter block of a pass-through request: a private copy of the
// caller's message and commands.
void free_passthru_copy(void* p) {
  auto* m = static_cast<DTL_Msg*>(p);
  VENG_FreeMsg(m);
}

}  // namespace

bool VOCE_IsInitialized(void) { return g_initialised.load() != 0; }

VOCE_Status VOCE_Init(void) {
  if (g_initialised.load()) {
    std::puts("VOCE_Init: VOCE library already initialized.");
    return VOCE_ERR_INTERNAL;
  }
  VENG_StatsInit();
  int st = UT_Init();
  if (st != 0) {
    std::puts("UT_Init Module Failed to initialize");
    return st;
  }
  st = DTL_Init(VENG_DTLReadCallback);
  if (st != 0) {
    UT_ErrorLog(UT_MOD_API, "Failed to initialize DTL Layer\n");
    return st;
  }
  st = DMGR_Init();
  if (st != 0) {
    UT_ErrorLog(UT_MOD_API, "Failed to initilize DMGR Module\n");
    return st;
  }
  st = VENG_Init();
  if (st != 0) {
    UT_ErrorLog(UT_MOD_API, "Failed to initilize VENG Module\n");
    return st;
  }
  std::puts("\n*************************************************************");
  std::puts(VOCE_GetVersion());
  std::puts("\n*************************************************************");
  g_initialised.store(1);
  UT_TRACE(UT_MOD_API, 1, "VOCE Initilized sucessfully\n");
  return VOCE_OK;
}

VOCE_Status VOCE_Close(void) {
  if (!g_initialised.load()) {
    std::puts("VOCE_Close: VOCE_Close: VOCE library not initialized.");
    return VOCE_ERR_NOT_INIT;
  }
  VENG_StatsClose();
  UT_TRACE(UT_MOD_API, 2, "Closing DMGR...\n");
  for (;;) {
    uint32_t cursor = 0xFFFFFFFF;
    DMGR_Device* dev = DMGR_GetNextDevice(&cursor);
    if (!dev) break;
    APPITF_CloseDevice(dev, 0);
  }
  // The receive thread stops before the records it reads go away.
  UT_TRACE(UT_MOD_API, 2, "Closing DTL...\n");
  const VOCE_Status st = DTL_Shutdown();
  if (st != 0) UT_ErrorLog(UT_MOD_API, "Failed to shutdown DTL Layer\n");
  DMGR_Close();
  UT_TRACE(UT_MOD_API, 2, "Closing VENG...\n");
  VENG_Close();
  UT_TRACE(UT_MOD_API, 2, "Closing UT...\n");
  UT_Close();
  g_initialised.store(0);
  return st;
}

VOCE_Status VOCE_RegisterEventCallback(uint32_t uId, uint8_t ucLevel, PFNVoceEventCb pfnCb) {
  if (!check_init("VOCE_RegisterEventCallback")) return VOCE_ERR_NOT_INIT;
  return VENG_RegisterEventCallback(uId, ucLevel, pfnCb);
}

VOCE_Status VOCE_OpenDevice(uint32_t uDevId, PFNVoceEventCb pfnDevCb) {
  if (!check_init("VOCE_OpenDevice")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_OpenDevice %u\n", uDevId);
  if (DMGR_GetDevice(uDevId)) {
    UT_ErrorLog(UT_MOD_API, "Device is already Open\n");
    return VOCE_ERR_DEVICE_OPEN;
  }
  int32_t st = DTL_Open(uDevId);
  if (st < 0) {
    UT_ErrorLog(UT_MOD_API, "DTL Open device Failed\n");
    return st == DTL_ERR_ALREADY_OPEN ? VOCE_ERR_DEVICE_OPEN : st;
  }
  DMGR_Device dev{};
  dev.uDevId = uDevId;
  dev.pfnEventCb = pfnDevCb;
  dev.stSupChnl.uConnId = uDevId;
  dev.stSupChnl.pfnEventCb = pfnDevCb;
  dev.stSupChnl.wDspChnlId = VSP_SUPERVISOR_CHNL;

  auto* addr = static_cast<uint8_t*>(
      calloc(1, sizeof(DTL_AddrBlock) > DMGR_ADDR_LEN ? sizeof(DTL_AddrBlock) : DMGR_ADDR_LEN));
  if (!addr) return VOCE_ERR_NO_MEMORY;
  DTL_ItfInfo info{};
  info.pAddr = addr;
  st = DTL_QueryInterface(uDevId, &info);
  if (st != 0) {
    UT_ErrorLog(UT_MOD_API, "VOCE_OpenDevice: DTL_QueryInterface Failed %d\n", st);
    free(addr);
    return st;
  }
  dev.pucItfAddr = addr;
  dev.uItfType = info.uItfType;
  dev.uBootWord = info.uBootWord;
  dev.ucDevType = info.ucDevType;
  dev.wMaxChannels = info.usMaxChannels;
  const DMGR_DevTypeDefaults* td = DMGR_GetDevTypeDefaults(info.ucDevType);
  if (!td) {
    free(addr);
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  std::memcpy(dev.auDevParams, td->auDevParams, sizeof dev.auDevParams);
  dev.ppstChnls = static_cast<VENG_Chnl**>(calloc(dev.wMaxChannels ? dev.wMaxChannels : 1,
                                                   sizeof(VENG_Chnl*)));
  if (!dev.ppstChnls) {
    free(addr);
    return VOCE_ERR_NO_MEMORY;
  }
  dev.uMaxMsgSize = info.uItfType == 0 ? 1360 : info.uItfType == 2 ? 500 : 0xFFF0;
  dev.uState = info.uBootWord == 0 ? DMGR_DEV_UP : DMGR_DEV_NOT_BOOTED;
  dev.uc0013State = 0;
  UT_TRACE(UT_MOD_VENG, 1, "VOCE_OpenDevice: DevId = %d, ItfType = %d\n", uDevId, dev.uItfType);
  st = DMGR_AddDevice(&dev);
  if (st != 0) {
    UT_ErrorLog(UT_MOD_API, "DMGR failed to add device\n");
    free(dev.ppstChnls);
    free(addr);
    return st;
  }
  // The supervisor channel lives in the table's copy of the record.
  DMGR_Device* rec = DMGR_GetDevice(uDevId);
  if (!rec || !VENG_InitChannel(rec, VSP_SUPERVISOR_CHNL, nullptr)) {
    if (rec) {
      free(rec->ppstChnls);
      free(rec->pucItfAddr);
      DMGR_RemoveDevice(uDevId);
    }
    return VOCE_ERR_NO_MEMORY;
  }
  return VOCE_OK;
}

VOCE_Status VOCE_CloseDevice(uint32_t uDevId, uint32_t uMode) {
  if (!check_init("VOCE_CloseDevice")) return VOCE_ERR_NOT_INIT;
  DMGR_Device* dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  return APPITF_CloseDevice(dev, uMode);
}

VOCE_Status APPITF_CloseDevice(DMGR_Device* dev, uint32_t uMode) {
  dev->uState = DMGR_DEV_CLOSING;
  if (uMode != 0) {
    UT_ErrorLog(UT_MOD_API, "APPITF_CloseDevice: Unsupported mode\n");
    return VOCE_ERR_NOT_SUPPORTED;
  }
  const int32_t st = DTL_Close(dev->uDevId);
  if (st != 0) UT_ErrorLog(UT_MOD_API, "DTL_Close Failed %d\n", st);
  // Each channel is freed while still reachable (its queued requests end
  // first); then the array goes out of reach and is freed.
  for (uint32_t i = 0; dev->ppstChnls && i < dev->wMaxChannels; ++i) {
    VENG_Chnl* ch = VENG_PinChannel(dev->uDevId, static_cast<uint16_t>(i));
    if (!ch) continue;
    VENG_Unpin(ch);
    UT_TRACE(UT_MOD_VENG, 1, "VOCE_CloseDevice(%u) Closing channel at index %u", dev->uDevId, i);
    VENG_FreeChannel(ch);
  }
  free(VENG_DetachChannels(dev));
  // Conferences go with the device (their participants went above).
  for (uint16_t i = 0; i < DMGR_MAX_CONFS; ++i) DMGR_RemoveConf(dev, i);
  free(dev->pucItfAddr);
  dev->pucItfAddr = nullptr;
  VENG_FreeChannel(&dev->stSupChnl);
  DMGR_RemoveDevice(dev->uDevId);
  return VOCE_OK;
}

void VOCE_PrintFrameStats(void) {
  VOCE_FrameStats s;
  VENG_StatsGet(&s);
  std::printf("voce_frames_completed=%u\n", s.uCompleted);
  std::printf("voce_frames_queued=%u\n", s.uQueued);
  std::printf("api_frames_received=%u\n", s.uReceived);
  std::printf("api_error_frames_received=%u\n", s.uErrors);
  std::printf("api_frames_sent=%u\n", s.uSent);
}

// ---- pass-through ----

VOCE_Status VOCE_PassThru(uint32_t uId, uint8_t ucLevel, DTL_Msg* pstMsg,
                          const VOCE_ReqBlock* pstReqBlk, void* pvResp, uint32_t* puRespLen) {
  if (!check_init("VOCE_PassThru")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_PassThru %u %u\n", uId, ucLevel);
  if (!pstMsg || (!pstMsg->pFifo && pstMsg->uFifoLength)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_PassThru: Invalid pstMsg\n");
    return VOCE_ERR_NULL_POINTER;
  }
  const uint32_t fifoLen = pstMsg->uFifoLength;
  if (fifoLen < 8 || fifoLen > 252)
    UT_ErrorLog(UT_MOD_API, "VOCE_PassThru: Warning fifo lenght out of range (%d)\n",
                static_cast<int>(fifoLen));
  // The engine needs at least one whole command header; RETH reads
  // commands up to the fifo length, which stays within the private copy.
  if (fifoLen < VSP_CMD_HDR_LEN || fifoLen > 0xFFF0) return VOCE_ERR_BAD_PARAM;

  VENG_Chnl* ch = nullptr;
  DMGR_Device* dev = nullptr;
  uint16_t confIndex = 0;
  bool conf = false;
  if (ucLevel == VOCE_LEVEL_DEVICE) {
    dev = DMGR_GetDevice(uId);
    if (!dev) {
      UT_ErrorLog(UT_MOD_API, "Invalid device id %u\n", uId);
      return VOCE_ERR_BAD_DEVICE_ID;
    }
    ch = VENG_PinPtr(&dev->stSupChnl);
  } else if (ucLevel == VOCE_LEVEL_CONN) {
    ch = VENG_PinConnection(uId);
    if (!ch) {
      UT_ErrorLog(UT_MOD_API, "Invalid Conn id %u\n", uId);
      return VOCE_ERR_BAD_CONN_ID;
    }
    dev = ch->pstDev;
  } else if (ucLevel == VOCE_LEVEL_CONF) {
    DMGR_Conf* cf = DMGR_GetConference(uId);
    if (!cf || !cf->pstDev) {
      UT_ErrorLog(UT_MOD_API, "Invalid Conf id %u\n", uId);
      return VOCE_ERR_BAD_CONF_ID;
    }
    if (VSP_GetFcode(pstMsg->pFifo) != 0x9316) {
      UT_ErrorLog(UT_MOD_API, "This conference command is not supp thru VOCE_PassThru\n");
      return VOCE_ERR_NOT_SUPPORTED;
    }
    dev = cf->pstDev;
    confIndex = cf->wConfIndex;
    conf = true;
    ch = VENG_PinPtr(&dev->stSupChnl);
  } else {
    UT_ErrorLog(UT_MOD_API, "VOCE_PassThru: Invalid Cmd Level %u\n", ucLevel);
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_ChnlRef ref(ch);
  if (!ch) return ucLevel == VOCE_LEVEL_CONN ? VOCE_ERR_BAD_CONN_ID : VOCE_ERR_BAD_DEVICE_ID;
  if (dev->uState != DMGR_DEV_UP) {
    UT_ErrorLog(UT_MOD_API, "VOCE_PassThru: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }

  VENG_Request* req = VENG_AllocRequest(uId, ucLevel, VENG_PassThru, pstReqBlk);
  auto* copy = static_cast<DTL_Msg*>(calloc(1, sizeof(DTL_Msg)));
  // Padded to whole words plus the terminating zero word.
  const uint32_t room = VSP_RoundLen(fifoLen) + 4;
  auto* cmds = static_cast<uint8_t*>(calloc(1, room));
  if (!req || !copy || !cmds) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    free(req);
    free(copy);
    free(cmds);
    return VOCE_ERR_NO_MEMORY;
  }
  *copy = *pstMsg;
  std::memcpy(cmds, pstMsg->pFifo, fifoLen);
  copy->pFifo = cmds;
  if (conf) {
    copy->usChannel = VSP_SUPERVISOR_CHNL;
    if (fifoLen >= 10) VSP_SetWord(cmds, 1, confIndex);
  }
  req->pvParams = copy;
  req->pfnFreeParams = free_passthru_copy;

  const bool blocking = !req->pfnCb;
  bool queued = false;
  const VOCE_Status st = VENG_Submit(ch, req, &queued);
  if (!blocking && (st == VOCE_OK || st == VOCE_ERR_PENDING)) return st;
  if (!queued) {
    VENG_FreeRequest(req);
    return st;
  }
  if (!blocking) return st;  // failed at its launch; the engine freed it
  VOCE_Status res = st == VOCE_OK ? req->status : st;
  if (res == VOCE_OK && req->pvRespData && req->uRespLen && puRespLen) {
    if (req->uRespLen <= *puRespLen) {
      if (pvResp) std::memcpy(pvResp, req->pvRespData, req->uRespLen);
      *puRespLen = req->uRespLen;
    } else {
      UT_ErrorLog(UT_MOD_API, "VOCE_PassThru: response of %u bytes exceeds buffer of %u\n",
                  req->uRespLen, *puRespLen);
      res = VOCE_ERR_BAD_PARAM;
    }
  }
  VENG_FreeRequest(req);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_PassThru Status %d\n", res);
  return res;
}

namespace {

// What a successful device-level command set, kept in the device record.
void record_device_setting(DMGR_Device* dev, const DTL_Msg* sent) {
  const uint8_t* c = sent->pFifo;
  switch (VSP_GetFcode(c)) {
    case 0x0302:
      dev->uIpServiceMode = 1;
      break;
    case 0x0500:
      dev->uIpServiceMode = 2;
      break;
    case 0x0303:
      dev->uIpAddrState = 2;
      if (sent->uFifoLength >= 12) std::memcpy(dev->aucIpAddr, c + 8, 4);
      break;
    case 0x010F:
      dev->uIpAddrState = 1;
      break;
    case 0x0100:
      dev->uEthHdrSet = 1;
      break;
    case 0x0013:
      dev->uc0013State = 1;
      break;
    default:
      break;
  }
}

}  // namespace

VOCE_Status VENG_PassThru(VENG_Chnl* ch, DTL_Msg* msg) {
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_SemWait(ch->pListSem, UT_WAIT_FOREVER);
  auto* req = ch->pstReqList ? static_cast<VENG_Request*>(UT_GetFront(ch->pstReqList)) : nullptr;
  if (!req) {
    UT_SemPost(ch->pListSem);
    UT_ErrorLog(UT_MOD_VENG, "VENG_PassThru: Request list empty\n");
    return VOCE_ERR_INTERNAL;
  }
  const uint16_t state = ++req->wState;
  UT_SemPost(ch->pListSem);

  auto* copy = static_cast<DTL_Msg*>(req->pvParams);
  VOCE_Status st;
  if (state == 1) {
    if (msg) return VOCE_ERR_BAD_PARAM;
    uint8_t* c = copy->pFifo;
    const uint8_t cls = c[3], type = c[2];
    copy->usChannel = ch->wDspChnlId;
    if ((cls == VSP_CLASS_DEV || cls == VSP_CLASS_CHNL) && type == VSP_TYPE_NO_RESP) {
      if (copy->uFifoLength >= 8) VSP_SetWord(c, 0, 0);
      copy->usLength = static_cast<uint16_t>(copy->uFifoLength);
      st = VENG_SendMsgNoResp(ch, copy);
    } else {
      // The engine adds the terminating word back.
      copy->usLength = static_cast<uint16_t>(copy->uFifoLength - 4);
      st = VENG_SendMsg(ch, copy);
      if (st == VOCE_OK) return VOCE_OK;  // the request may be gone already
    }
  } else {
    if (!msg || (!msg->pFifo && !VENG_IsTimeoutMsg(msg))) return VOCE_ERR_BAD_PARAM;
    st = VENG_CheckMultiResponse(ch, copy, msg);
    if (st == VOCE_OK && msg->uFifoLength) {
      req->pvRespData = malloc(msg->uFifoLength);
      if (req->pvRespData) {
        std::memcpy(req->pvRespData, msg->pFifo, msg->uFifoLength);
        req->uRespLen = msg->uFifoLength;
      } else {
        st = VOCE_ERR_NO_MEMORY;
      }
    }
  }

  req->status = st;
  if (st == VOCE_OK) {
    if (ch->wDspChnlId == VSP_SUPERVISOR_CHNL) {
      record_device_setting(ch->pstDev, copy);
    } else if (ch->wConnType == VOCE_CONN_VOIP && ch->pvParams) {
      DTL_Msg walk = *copy;
      for (DTL_Msg* w = &walk; w; w = VENG_NextFifoCmd(w))
        VENG_ExtractVoIPParams(ch, ch->pvParams, w->pFifo, w->uFifoLength);
    }
  }
  UT_TRACE(UT_MOD_VENG, 2, "VENG_PassThru Completing req (state=%d status=%d conn=%u)\n", state, st,
           ch->uConnId);
  const bool cb = req->pfnCb != nullptr;
  VENG_DoReqCompletion(ch, req, true);
  if (state == 1 && st == VOCE_OK && cb) return VOCE_DONE_AT_LAUNCH;
  return st;
}

// Keeps the VoIP block equal to what a sent command configured. uAvail is
// the number of command bytes present.
void VENG_ExtractVoIPParams(VENG_Chnl* ch, void* block, const uint8_t* c, uint32_t uAvail) {
  if (!ch || !block || !c || uAvail < VSP_CMD_HDR_LEN) return;
  auto* vp = static_cast<DMGR_VoipParams*>(block);
  const uint32_t len = std::min<uint32_t>(c[0], uAvail);
  auto has = [len](unsigned n) { return VSP_CMD_HDR_LEN + 2 * n + 2 <= len; };
  auto w = [c, &has](unsigned n) -> uint16_t { return has(n) ? VSP_GetWord(c, n) : 0; };
  auto swap = [](uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); };
  const bool tr = g_VoceDbgLevel[UT_MOD_VENG] <= 1;
  switch (VSP_GetFcode(c)) {
    case 0x8000: {
      DMGR_VoiceOp& op = vp->stVoiceOp;
      if (!has(1)) return;
      if (w(1) == 0) {
        op.uVoiceOperation = 0;
      } else if (w(1) == 1) {
        op.uVoiceOperation = 1;
        const uint16_t h = w(2);
        op.uRtpHeaderV = (h >> 6) & 3;
        op.uRtpHeaderP = (h >> 5) & 1;
        op.uRtpHeaderX = (h >> 4) & 1;
        op.uRtpHeaderCC = h & 0xF;
        op.uRtpHeaderPT = (h >> 8) & 0xFF;
        op.uSSRC = uint32_t(swap(w(6))) << 16 | swap(w(7));
        if (op.uRtpHeaderCC != 0) op.uCSRC1 = uint32_t(swap(w(8))) << 16 | swap(w(9));
        if (op.uRtpHeaderCC == 2) op.uCSRC2 = uint32_t(swap(w(10))) << 16 | swap(w(11));
      } else {
        return;
      }
      if (tr) {
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uVoiceOperation = %d\n",
               op.uVoiceOperation);
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uRtpHeaderV = %d\n", op.uRtpHeaderV);
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uRtpHeaderP  = %d\n", op.uRtpHeaderP);
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uRtpHeaderX = %d\n", op.uRtpHeaderX);
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uRtpHeaderCC = %d\n", op.uRtpHeaderCC);
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uRtpHeaderPT = %d\n", op.uRtpHeaderPT);
        UT_Log(UT_MOD_VENG, 1, "VENG_ExtractVoIPParams: stVopena.uSSRC = %d\n", op.uSSRC);
      }
      break;
    }
    case 0x8001:
      if (has(4)) {
        const uint16_t ws[4] = {w(1), w(2), w(3), w(4)};
        VENG_UnpackVceopt(ws, &vp->stVoiceOpt);
      }
      break;
    case 0x8002:
      if (has(1)) VENG_UnpackDtmfOpt(w(1), &vp->stDtmfOpt);
      break;
    case 0x8006:
      if (has(1)) VENG_UnpackEchoCancel(w(1), &vp->stEchoCancel);
      break;
    case 0x8005:
      if (has(2)) {
        vp->stGains.aiGain[0] = static_cast<int16_t>(w(1));
        vp->stGains.aiGain[1] = static_cast<int16_t>(w(2));
      }
      break;
    case 0x8090:
      if (has(6))
        for (unsigned i = 0; i < 6; ++i) vp->stJbOpt.awJb[i] = w(i + 1);
      break;
    case 0x9000: {
      if (!has(7)) return;
      DMGR_IpUdpHdr& h = vp->stIpUdpHdr;
      h.ucOpt0 = (w(1) >> 8) & 1;
      h.ucOpt1 = w(1) & 0xFF;
      h.ucVersion = (w(2) >> 4) & 0xF;
      h.ucHdrLen = w(2) & 0xF;
      h.ucTos = static_cast<uint8_t>(w(2) >> 8);
      std::printf("IP Tos : %02x\n", h.ucTos);
      h.wTotalLen = w(3);
      h.wIdent = w(4);
      h.wFragment = w(5);
      h.ucProtocol = static_cast<uint8_t>(w(6) >> 8);
      h.ucTtl = static_cast<uint8_t>(w(6) & 0xFF);
      h.wChecksum = w(7);
      h.wSpare1 = w(14);
      h.wSpare2 = w(15);
      ch->uIpHdrSet = 1;
      break;
    }
    default:
      break;
  }
}
