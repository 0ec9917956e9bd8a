// Network and media parameters: API checks, request handlers and the
// command builders behind them.
//
// Handlers that must stop voice around their own command (the DSP takes
// some changes of a running channel only then) share one step function:
// voice off, the own command, voice on again. Voice is restarted also when
// the own command fails, so a failed change never leaves a connection
// silent. The phase lives in the request's uSaved word: bit 0 says voice
// was stopped here, bits 8 and up name the command in flight.
//
// After a successful VENG_SendMsg a handler never touches its request
// again: the response may already have completed and freed it.

#include "VOCE/common/voce/voce_netparams.h"

#include <cstdlib>
#include <cstring>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/veng_cmds.h"
#include "VOCE/common/voce/veng_steps.h"
#include "VOCE/common/voce/voce_api.h"
#include "gateway/hooks.h"

using namespace vstep;

namespace {

// ---- private parameter blocks ----

struct EthMacBlk {
  uint8_t aucSrc[6];
  uint8_t aucDst[6];
};

struct UdpBlk {
  uint32_t uDestIp;
  uint16_t wDestPort;
  uint16_t wSrcPort;
  uint8_t ucKind;  // 1 destination, 0 source
};

struct CodecBlk {
  uint32_t uCodec;
  // Kept between the steps of the change.
  uint32_t bScratch;  // the saved values below are valid
  uint32_t bDone;
  uint32_t uSavedPT;
  VOCE_Status kept;
};

struct PayloadBlk {
  uint32_t uCodec;
  uint16_t wCoding;
  uint8_t ucPT;
  uint8_t ucDir;
};

struct NteBlk {
  uint32_t uEvent;
  uint16_t wMask;
  uint16_t wOpt1;
  uint32_t uOpt2;
  uint16_t wOpt3;
};

struct SsrcBlk {
  uint32_t uSsrc;
};

struct ConnIpBlk {
  uint32_t uDestIp;
  uint16_t wDestPort;
  uint16_t wSrcPort;
  uint32_t uSrcIp;
};

DMGR_VoipParams* voip(VENG_Chnl* ch) {
  return ch->wConnType == VOCE_CONN_VOIP ? static_cast<DMGR_VoipParams*>(ch->pvParams) : nullptr;
}

bool voip_or_foip(const VENG_Chnl* ch) {
  return ch->pvParams && (ch->wConnType == VOCE_CONN_VOIP || ch->wConnType == VOCE_CONN_FOIP);
}

void trace_state(const char* name, const VENG_Request* req) {
  UT_TRACE(UT_MOD_VENG, 2, "%s: Conn %u Req state = %d\n", name, req->uId, req->wState);
}

VOCE_Status done(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch, const char* name) {
  UT_TRACE(UT_MOD_VENG, 2, "%s: Completing Req (State = %d) Status = %d\n", name, req->wState, st);
  UT_TRACE(UT_MOD_VENG, 1, "%s: Exiting with status %d\n", name, st);
  return finish(ch, req, st, launch);
}

template <typename T>
T* alloc_blk(const char* nomem = "No memory avilable\n") {
  auto* b = static_cast<T*>(calloc(1, sizeof(T)));
  if (!b) UT_ErrorLog(UT_MOD_API, "%s", nomem);
  return b;
}

// ---- voice pause ----

enum : uint32_t { kOwn = 1, kPause = 2, kRestart = 3 };

struct Pausing {
  const char* name;
  uint8_t cls;
  uint16_t fcode;
  VOCE_Status (*send)(VENG_Chnl*, VENG_Request*);  // the own command
  void (*on_ok)(VENG_Chnl*, VENG_Request*);        // after its success, or null
};

bool needs_pause(VENG_Chnl* ch) {
  DMGR_VoipParams* vp = voip(ch);
  return vp && vp->stVoiceOpt.aucOpt[4] != 1 && vp->stVoiceOp.uVoiceOperation != 0;
}

// After the own command (sent or failed): voice on again when it was
// stopped here, completing with the own command's status after that.
VOCE_Status restart_or_finish(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch,
                              const Pausing& p) {
  DMGR_VoipParams* vp = voip(ch);
  if ((req->uSaved & 1) && vp && vp->stVoiceOp.uVoiceOperation == 0) {
    vp->stVoiceOp.uVoiceOperation = 1;
    req->status = st;
    req->uSaved = 1 | (kRestart << 8);
    const VOCE_Status s2 = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
    if (s2 == VOCE_OK) return VOCE_OK;
    return done(ch, req, st != VOCE_OK ? st : s2, launch, p.name);
  }
  return done(ch, req, st, launch, p.name);
}

VOCE_Status send_own(VENG_Chnl* ch, VENG_Request* req, bool launch, const Pausing& p) {
  req->uSaved = (req->uSaved & 1) | (kOwn << 8);
  const VOCE_Status st = p.send(ch, req);
  if (st == VOCE_OK) return VOCE_OK;
  return restart_or_finish(ch, req, st, launch, p);
}

VOCE_Status pausing_step(VENG_Chnl* ch, VENG_Request* req, DTL_Msg* msg, const Pausing& p) {
  if (req->wState == 1) {
    req->uSaved = 0;
    if (needs_pause(ch)) {
      DMGR_VoipParams* vp = voip(ch);
      vp->stVoiceOp.uVoiceOperation = 0;
      req->uSaved = 1 | (kPause << 8);
      const VOCE_Status st = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
      if (st == VOCE_OK) return VOCE_OK;
      vp->stVoiceOp.uVoiceOperation = 1;  // never reached the DSP
      return done(ch, req, st, true, p.name);
    }
    return send_own(ch, req, true, p);
  }
  const uint16_t dsp = ch->wDspChnlId;
  switch (req->uSaved >> 8) {
    case kPause: {
      const VOCE_Status st = VENG_CheckResponse(msg, dsp, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
      if (st != VOCE_OK) return done(ch, req, st, false, p.name);
      return send_own(ch, req, false, p);
    }
    case kOwn: {
      const VOCE_Status st = VENG_CheckResponse(msg, dsp, p.cls, VSP_TYPE_RESP, p.fcode);
      if (st == VOCE_OK && p.on_ok) p.on_ok(ch, req);
      return restart_or_finish(ch, req, st, false, p);
    }
    default: {
      const VOCE_Status st = VENG_CheckResponse(msg, dsp, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
      const VOCE_Status kept = req->status;
      return done(ch, req, kept != VOCE_OK ? kept : st, false, p.name);
    }
  }
}

// ---- API helpers ----

// The connection named by id, pinned; logs and reports the checks shared
// by the connection-level functions.
struct ConnCheck {
  VENG_ChnlRef ref;
  VOCE_Status st;
};

ConnCheck check_conn(uint32_t id, const char* bad_id, const char* not_up, bool bad_id_has_id) {
  VENG_Chnl* c = VENG_PinConnection(id);
  if (!c) {
    if (bad_id_has_id)
      UT_ErrorLog(UT_MOD_API, "%s%d\n", bad_id, static_cast<int>(id));
    else
      UT_ErrorLog(UT_MOD_API, "%s", bad_id);
    return {VENG_ChnlRef(nullptr), VOCE_ERR_BAD_CONN_ID};
  }
  if (!device_up(c->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "%s", not_up);
    return {VENG_ChnlRef(c), VOCE_ERR_DEVICE_NOT_UP};
  }
  return {VENG_ChnlRef(c), VOCE_OK};
}

}  // namespace

// ---- command builders ----

VOCE_Status VENG_SendEthMacAddr(VENG_Chnl* ch, const uint8_t* src, const uint8_t* dst) {
  if (!ch || !src || !dst) vspcmds_assert("VENG_SendEthMacAddr: null argument");
  const bool sup = ch->wDspChnlId == VSP_SUPERVISOR_CHNL;
  uint8_t b[20] = {};
  put16(b, 1);
  std::memcpy(b + 2, dst, 6);
  std::memcpy(b + 8, src, 6);
  uint8_t len = 24;
  const uint16_t vlan = __atomic_load_n(&g_wVlanTag, __ATOMIC_RELAXED);
  if (vlan == 0xFFFF) {
    b[14] = 0x08;
    b[15] = 0x00;
  } else {
    // 802.1Q: TPID, then the tag control word most significant byte first.
    const uint8_t prio = __atomic_load_n(&g_oVlanPriority, __ATOMIC_RELAXED);
    const uint16_t tci = static_cast<uint16_t>((prio << 13) | vlan);
    b[14] = 0x81;
    b[15] = 0x00;
    put16be(b + 16, tci);
    b[18] = 0x08;
    b[19] = 0x00;
    len = 28;
  }
  return send_cmd(ch, sup ? VSP_CLASS_DEV : VSP_CLASS_CHNL, sup ? 0x0100 : 0x9010, len, b,
                  len - 8u);
}

VOCE_Status VENG_IpServiceConfig(VENG_Chnl* ch, uint8_t flag, uint8_t option) {
  if (!ch) vspcmds_assert("VENG_IpServiceConfig: null channel");
  uint8_t b[2];
  put16(b, static_cast<uint16_t>((flag & 1) | ((option & 3) << 8)));
  return send_cmd(ch, VSP_CLASS_DEV, 0x0302, 10, b, 2);
}

VOCE_Status VENG_SetIpAddr(VENG_Chnl* ch, const uint32_t* addr) {
  if (!ch || !addr) vspcmds_assert("VENG_SetIpAddr: null argument");
  return send_cmd(ch, VSP_CLASS_DEV, 0x0303, 12, reinterpret_cast<const uint8_t*>(addr), 4);
}

VOCE_Status VENG_SetIpAddrList(VENG_Chnl* ch, const uint32_t* addrs, uint8_t count) {
  if (!ch || !addrs) vspcmds_assert("VENG_SetIpAddrList: null argument");
  if (count > VOCE_MAX_DEV_IPS) return VOCE_ERR_BAD_PARAM;
  return send_cmd(ch, VSP_CLASS_DEV, 0x010F, static_cast<uint8_t>(8 + 4 * count),
                  reinterpret_cast<const uint8_t*>(addrs), 4u * count);
}

VOCE_Status VENG_EnableARP(VENG_Chnl* ch) {
  if (!ch) vspcmds_assert("VENG_EnableARP: null channel");
  uint8_t b[2];
  put16(b, 1);
  return send_cmd(ch, VSP_CLASS_DEV, 0x0105, 10, b, 2);
}

VOCE_Status VENG_EnableICMP(VENG_Chnl* ch) {
  if (!ch) vspcmds_assert("VENG_EnableICMP: null channel");
  uint8_t b[2];
  put16(b, 0xFF01);
  return send_cmd(ch, VSP_CLASS_DEV, 0x0304, 10, b, 2);
}

VOCE_Status VENG_SetIpHdrChnl(VENG_Chnl* ch, const VOCE_ConnIpParams* p) {
  if (!ch) vspcmds_assert("VENG_SetIpHdrChnl: null channel");
  DMGR_IpUdpHdr* h = nullptr;
  if (ch->wConnType == VOCE_CONN_VOIP && ch->pvParams) {
    h = &static_cast<DMGR_VoipParams*>(ch->pvParams)->stIpUdpHdr;
    h->ucTos = static_cast<uint8_t>(__atomic_load_n(&g_ucRtpDSCPParam, __ATOMIC_RELAXED) * 4);
  } else if (ch->wConnType == VOCE_CONN_FOIP && ch->pvParams) {
    h = &static_cast<DMGR_FoipParams*>(ch->pvParams)->stIpUdpHdr;
  }
  if (!h) return VOCE_ERR_BAD_PARAM;
  const bool sup = ch->wDspChnlId == VSP_SUPERVISOR_CHNL;
  uint8_t b[30] = {};
  put16(b, static_cast<uint16_t>((h->ucOpt0 << 8) | h->ucOpt1));
  // Bytes 10 on are the IPv4 and UDP headers in network order; the u16
  // fields are copied as stored.
  b[2] = static_cast<uint8_t>((h->ucVersion << 4) | (h->ucHdrLen & 0x0F));
  b[3] = h->ucTos;
  std::memcpy(b + 4, &h->wTotalLen, 2);
  std::memcpy(b + 6, &h->wIdent, 2);
  // The stored fragment word 0x0040 relies on little-endian storage: its
  // bytes 0x40 0x00 are the don't-fragment flag in network order.
  std::memcpy(b + 8, &h->wFragment, 2);
  b[10] = h->ucTtl;
  b[11] = h->ucProtocol;
  std::memcpy(b + 12, &h->wChecksum, 2);
  if (p) {
    std::memcpy(b + 14, &p->uSrcIpAddr, 4);
    std::memcpy(b + 18, &p->uDestIpAddr, 4);
    std::memcpy(b + 22, &p->wSrcUdpPort, 2);
    std::memcpy(b + 24, &p->wDestUdpPort, 2);
  } else {
    std::memcpy(b + 14, ch->pstDev->aucIpAddr, 4);
    std::memcpy(b + 18, &ch->uDestIp, 4);
    std::memcpy(b + 22, &ch->wSrcPort, 2);
    std::memcpy(b + 24, &ch->wDestPort, 2);
  }
  std::memcpy(b + 26, &h->wSpare1, 2);
  std::memcpy(b + 28, &h->wSpare2, 2);
  return send_cmd(ch, sup ? VSP_CLASS_DEV : VSP_CLASS_CHNL, sup ? 0x0300 : 0x9000, 38, b, 30);
}

VOCE_Status VENG_PlTypSet(VENG_Chnl* ch, uint16_t coding, uint8_t pt, bool second) {
  if (!ch) vspcmds_assert("VENG_PlTypSet: null channel");
  uint8_t b[2];
  put16(b, static_cast<uint16_t>(((coding & 0xFF) << 8) | pt));
  return send_cmd(ch, VSP_CLASS_CHNL, second ? 0x802D : 0x802B, 10, b, 2);
}

VOCE_Status VENG_SendNteCmd(VENG_Chnl* ch, uint32_t event, uint32_t opt2, uint16_t mask,
                            uint16_t opt3, uint16_t opt1) {
  if (!ch) vspcmds_assert("VENG_SendNteCmd: null channel");
  uint8_t b[14] = {};
  put16(b, static_cast<uint16_t>(event >> 16));
  put16(b + 2, static_cast<uint16_t>(event));
  uint8_t len = 12;
  if (mask) {
    put16(b + 4, mask);
    put16(b + 6, opt1);
    put16(b + 8, static_cast<uint16_t>(opt2 >> 16));
    put16(b + 10, static_cast<uint16_t>(opt2));
    put16(b + 12, opt3);
    len = 22;
  }
  return send_cmd(ch, VSP_CLASS_CHNL, 0x801E, len, b, len - 8u);
}

// ---- API ----

VOCE_Status VOCE_SetEthMac(uint32_t uId, uint8_t ucLevel, const uint8_t* pastSrcEthMac,
                           const uint8_t* pastDestEthMac, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetEthMac")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetEthMac for Id(Dev or Chnl) = %u\n", uId);
  if (!pastSrcEthMac || !pastDestEthMac) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetEthMac: Invalid Src Mac Addr or Dest Mac Addr\n");
    return VOCE_ERR_NULL_POINTER;
  }
  VENG_Chnl* ch = nullptr;
  if (ucLevel == VOCE_LEVEL_DEVICE) {
    DMGR_Device* dev = DMGR_GetDevice(uId);
    if (!dev) {
      UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
      return VOCE_ERR_BAD_DEVICE_ID;
    }
    ch = VENG_PinPtr(&dev->stSupChnl);
  } else if (ucLevel == VOCE_LEVEL_CONN) {
    ch = VENG_PinConnection(uId);
    if (!ch) {
      UT_ErrorLog(UT_MOD_API, "Invalid Conn id %u\n", uId);
      return VOCE_ERR_BAD_CONN_ID;
    }
    UT_TRACE(UT_MOD_API, 1, "VOCE_SetEthMac: Conn: %u\n", ch->uConnId);
  } else {
    return VOCE_ERR_BAD_PARAM;
  }
  VENG_ChnlRef ref(ch);
  if (!ch || !device_up(ch->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetEthMac: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  auto* b = alloc_blk<EthMacBlk>("VOCE_SetEthMac: No memory avilable\n");
  if (!b) return VOCE_ERR_NO_MEMORY;
  std::memcpy(b->aucSrc, pastSrcEthMac, 6);
  std::memcpy(b->aucDst, pastDestEthMac, 6);
  const VOCE_Status st = queue(ch, uId, ucLevel, VENG_SetEthMac, b, nullptr, pstReqBlk,
                               "VOCE_SetEthMac: No memory avilable\n");
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetEthMac Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetDeviceIPAddr(uint32_t uDevId, const VOCE_DevIpInfo* pstInfo,
                                 const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetDeviceIPAddr")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetDeviceIPAddr for DevId = %u\n", uDevId);
  if (!pstInfo) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetDeviceIPAddr: Invalid Pointer passed as Ip addr info\n");
    return VOCE_ERR_NULL_POINTER;
  }
  DMGR_Device* dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  if (!device_up(dev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetDeviceIPAddr: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  if (pstInfo->uMode > 1) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetDeviceIPAddr:Invalid mode %u\n", pstInfo->uMode);
    return VOCE_ERR_BAD_PARAM;
  }
  if ((pstInfo->uMode == 1 && dev->uIpAddrState == 2) ||
      (pstInfo->uMode == 0 && dev->uIpAddrState == 1)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetDeviceIPAddr:Invalid switching bw Single/Multiple mode\n");
    return VOCE_ERR_BAD_PARAM;
  }
  // The list holds ten addresses; an empty list would send no address.
  if (pstInfo->uMode == 1 && (pstInfo->ucCount == 0 || pstInfo->ucCount > VOCE_MAX_DEV_IPS)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetDeviceIPAddr:Invalid address count %d\n", pstInfo->ucCount);
    return VOCE_ERR_BAD_PARAM;
  }
  const int n = pstInfo->uMode == 0 ? 1 : pstInfo->ucCount;
  for (int i = 0; i < n; ++i) {
    if (pstInfo->auSrcIpAddr[i] == 0) {
      UT_ErrorLog(UT_MOD_API, "VOCE_SetDeviceIPAddr:Invalid SrcIpAddr at index %d\n", i);
      return VOCE_ERR_BAD_PARAM;
    }
  }
  auto* b = alloc_blk<VOCE_DevIpInfo>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = *pstInfo;
  VENG_ChnlRef sup(VENG_PinPtr(&dev->stSupChnl));
  const VOCE_Status st =
      queue(sup.get(), uDevId, VOCE_LEVEL_DEVICE, VENG_SetDeviceIPAddr, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetDeviceIPAddr Status = %d\n", st);
  return st;
}

static VOCE_Status set_udp(uint32_t id, const UdpBlk& v, const VOCE_ReqBlock* rb, bool dest) {
  ConnCheck c = dest ? check_conn(id, "VOCE_SetConnDestIpUdp:Invalid connection id:",
                                  "VOCE_SetConnDestIpUdp: Device not up\n", true)
                     : check_conn(id, "VOCE_SetConnSrcUdp:Invalid connection id\n",
                                  "VOCE_SetSrcUdp: Device not up\n", false);
  if (c.st != VOCE_OK) return c.st;
  auto* b = alloc_blk<UdpBlk>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = v;
  return queue(c.ref.get(), id, VOCE_LEVEL_CONN, VENG_SetSrcDestConIpUdp, b, nullptr, rb);
}

VOCE_Status VOCE_SetConnDestIpUdp(uint32_t uConnId, uint32_t uDestIp, uint16_t wDestPort,
                                  const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetConnDestIpUdp")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetConnDestIpUdp\n");
  const VOCE_Status st = set_udp(uConnId, UdpBlk{uDestIp, wDestPort, 0, 1}, pstReqBlk, true);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetConnDestIpUdp Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetSrcUdp(uint32_t uConnId, uint16_t wSrcPort, uint32_t,
                           const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetSrcUdp")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetSrcUdp\n");
  const VOCE_Status st = set_udp(uConnId, UdpBlk{0, 0, wSrcPort, 0}, pstReqBlk, false);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetConnSrcUdp Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetCodecType(uint32_t uConnId, uint32_t uCodec, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetCodecType")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetCodecType\n");
  ConnCheck c = check_conn(uConnId, "VOCE_SetCodecType:Invalid connection id\n",
                           "VOCE_SetCodecType: Device not up\n", false);
  if (c.st != VOCE_OK) return c.st;
  if (uCodec >= DMGR_CODECS) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetCodecType: Invalid codec vlue\n");
    return VOCE_ERR_BAD_PARAM;
  }
  DMGR_Device* dev = c.ref.get()->pstDev;
  const DMGR_DevTypeDefaults* dt = DMGR_GetDevTypeDefaults(dev->ucDevType);
  if (!dt || !dt->astCodec[uCodec].uSupported) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetCodecType: Codec %u not supported on device %u of type %u\n",
                uCodec, dev->uDevId, dev->ucDevType);
    return VOCE_ERR_BAD_PARAM;
  }
  auto* b = alloc_blk<CodecBlk>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  b->uCodec = uCodec;
  const VOCE_Status st = queue(c.ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SetCodecType, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetCodecType Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetPacketInterval(uint32_t uConnId, uint8_t ucInterval,
                                   const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetPacketInterval")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetPacketInterval\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  VENG_Chnl* ch = ref.get();
  if (!ch) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPacketInterval:Invalid connection id %u\n", uConnId);
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(ch->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPacketInterval: Device %u not up\n", ch->pstDev->uDevId);
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  if (ucInterval != 5 && ucInterval % 10 != 0) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n",
                uConnId, ucInterval);
    return VOCE_ERR_BAD_PARAM;
  }
  const DMGR_DevTypeDefaults* dt = DMGR_GetDevTypeDefaults(ch->pstDev->ucDevType);
  if (!dt) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPacketInterval:Device type for this conn. id is invalid \n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (const DMGR_VoipParams* vp = voip(ch); vp && vp->uCodec < DMGR_CODECS) {
    const DMGR_CodecEntry& e = dt->astCodec[vp->uCodec];
    if (e.ucRanges > 0) {
      bool in = false;
      for (int i = 0; i < e.ucRanges && i < 2; ++i)
        in = in || (ucInterval >= e.astRange[i].ucMin && ucInterval <= e.astRange[i].ucMax);
      if (!in) {
        UT_ErrorLog(UT_MOD_API, "VOCE_SetPacketInterval: Conn %u - Invalid Pkt. interval: %u\n",
                    uConnId, ucInterval);
        return VOCE_ERR_BAD_PARAM;
      }
    }
  }
  auto* b = alloc_blk<uint8_t>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = ucInterval;
  const VOCE_Status st = queue(ch, uConnId, VOCE_LEVEL_CONN, VENG_SetPacketInterval, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetPacketInterval Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetPayloadType(uint32_t uConnId, uint32_t uCodec, uint8_t ucPayloadType,
                                uint32_t eDir, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetPayloadType")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetPayloadType\n");
  ConnCheck c = check_conn(uConnId, "VOCE_SetPayloadType:Invalid connection id\n",
                           "VOCE_SetPayloadType: Device not up\n", false);
  if (c.st != VOCE_OK) return c.st;
  if (uCodec >= DMGR_CODECS) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPayloadType: Invalid Codec type,Codec = %d\n", uCodec);
    return VOCE_ERR_BAD_PARAM;
  }
  if (eDir > 2) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPayloadType: Invalid Dir,eDir = %d\n", eDir);
    return VOCE_ERR_BAD_PARAM;
  }
  DMGR_Device* dev = c.ref.get()->pstDev;
  const DMGR_DevTypeDefaults* dt = DMGR_GetDevTypeDefaults(dev->ucDevType);
  if (!dt || !dt->astCodec[uCodec].uSupported) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetPayloadType: Codec %u not supported on device %u of type %u\n",
                uCodec, dev->uDevId, dev->ucDevType);
    return VOCE_ERR_BAD_PARAM;
  }
  auto* b = alloc_blk<PayloadBlk>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = PayloadBlk{uCodec, dt->astCodec[uCodec].wCoding, ucPayloadType, static_cast<uint8_t>(eDir)};
  const VOCE_Status st =
      queue(c.ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SetPayloadType, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetPayloadType Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_EchoCancellorReset(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_EchoCancellorReset")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_EchoCancellorReset\n");
  ConnCheck c = check_conn(uConnId, "VOCE_EchoCancellorReset:Invalid connection id\n",
                           "VOCE_EchoCancellorReset: Device not up\n", false);
  if (c.st != VOCE_OK) return c.st;
  const VOCE_Status st =
      queue(c.ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_EchoCancellorReset, nullptr, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_EchoCancellorReset Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SendNteEvent(uint32_t uConnId, uint32_t uEvent, uint16_t wOptMask, uint16_t wOpt1,
                              uint32_t uOpt2, uint16_t wOpt3, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SendNteEvent")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SendNteEvent\n");
  ConnCheck c = check_conn(uConnId, "VOCE_SendNteEvent:Invalid connection id\n",
                           "VOCE_SendNteEvent: Device not up\n", false);
  if (c.st != VOCE_OK) return c.st;
  auto* b = alloc_blk<NteBlk>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = NteBlk{uEvent, wOptMask, wOpt1, uOpt2, wOpt3};
  const VOCE_Status st = queue(c.ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SendNte, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SendNteEvent,Status = %u\n", st);
  return st;
}

VOCE_Status VOCE_SetRtpSsrcHeader(uint32_t uConnId, uint32_t uSsrc, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetRtpSsrcHeader")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetRtpSsrcHeader\n");
  ConnCheck c = check_conn(uConnId, "VOCE_SetRtpSsrcHeader:Invalid connection id\n",
                           "VOCE_SetRtpSsrcHeader: Device not up\n", false);
  if (c.st != VOCE_OK) return c.st;
  auto* b = alloc_blk<SsrcBlk>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  b->uSsrc = uSsrc;
  const VOCE_Status st =
      queue(c.ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SetRtpSsrcHeader, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetRtpSsrcHeader, Status = %u\n", st);
  return st;
}

VOCE_Status VOCE_ConfigureT38Options(uint32_t uConnId, const VOCE_T38Options* pstOpt,
                                     const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_ConfigureT38Options")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_ConfigureT38Options\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  if (!ref) {
    UT_ErrorLog(UT_MOD_API, "VOCE_ConfigureT38Options: Invalid connection id\n");
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!pstOpt) {
    UT_ErrorLog(UT_MOD_API, "Invalid parameter\n");
    return VOCE_ERR_NULL_POINTER;
  }
  if (!device_up(ref.get()->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_ConfigureT38Options: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  auto* b = alloc_blk<VOCE_T38Options>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = *pstOpt;
  const VOCE_Status st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SetT38Options, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_ConfigureT38Options, Status = %u\n", st);
  return st;
}

VOCE_Status VOCE_SwitchToT38(uint32_t uConnId, const VOCE_T38Options* pstOpt,
                             const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SwitchToT38")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SwitchToT38\n");
  VENG_ChnlRef ref(VENG_PinConnection(uConnId));
  if (!ref) {
    UT_ErrorLog(UT_MOD_API, "Connection %u does not exist\n", uConnId);
    return VOCE_ERR_BAD_CONN_ID;
  }
  if (!device_up(ref.get()->pstDev)) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SwitchToT38: Device is not up\n");
    return VOCE_ERR_DEVICE_NOT_UP;
  }
  VOCE_T38Options* b = nullptr;
  if (pstOpt) {
    b = alloc_blk<VOCE_T38Options>();
    if (!b) return VOCE_ERR_NO_MEMORY;
    *b = *pstOpt;
  }
  const VOCE_Status st = queue(ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SwitchToT38, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SwitchToT38, Conn Id = %u, Status = %d\n", uConnId, st);
  return st;
}

VOCE_Status VOCE_SetConnIpParams(uint32_t uConnId, const VOCE_ConnIpParams* pstParams,
                                 const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_SetConnIpParams")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetConnIpParams\n");
  ConnCheck c = check_conn(uConnId, "VOCE_SetConnIpParams:Invalid connection id:",
                           "VOCE_SetConnIpParams: Device not up\n", true);
  if (c.st != VOCE_OK) return c.st;
  if (!pstParams) {
    UT_ErrorLog(UT_MOD_API, "VOCE_SetConnIpParams: Invalid IP params passed\n");
    return VOCE_ERR_BAD_PARAM;
  }
  auto* b = alloc_blk<ConnIpBlk>();
  if (!b) return VOCE_ERR_NO_MEMORY;
  *b = ConnIpBlk{pstParams->uDestIpAddr, pstParams->wDestUdpPort, pstParams->wSrcUdpPort,
                 pstParams->uSrcIpAddr};
  const VOCE_Status st =
      queue(c.ref.get(), uConnId, VOCE_LEVEL_CONN, VENG_SetConnIPParams, b, nullptr, pstReqBlk);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetConnIpParams Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_SetDebugLevel(uint8_t ucPreset, uint8_t ucValue) {
  if (not_initialized("VOCE_SetDebugLevel")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_SetDebugLevel\n");
  UT_SetDebugLevel(ucPreset, ucValue);
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_SetDebugLevel Status = SUCCESS\n");
  return VOCE_OK;
}

// ---- handlers ----

namespace {

VOCE_Status eth_send(VENG_Chnl* ch, VENG_Request* req) {
  const auto* b = static_cast<const EthMacBlk*>(req->pvParams);
  return VENG_SendEthMacAddr(ch, b->aucSrc, b->aucDst);
}

VOCE_Status interval_send(VENG_Chnl* ch, VENG_Request* req) {
  DMGR_VoipParams* vp = voip(ch);
  vp->stVoiceOpt.aucOpt[0] = *static_cast<const uint8_t*>(req->pvParams);
  return VENG_VoipVceopt(ch, &vp->stVoiceOpt, nullptr);
}

}  // namespace

VOCE_Status VENG_SetEthMac(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetEthMac";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  const bool launch = req->wState == 1;
  if (!req->pvParams) return done(ch, req, VOCE_ERR_BAD_PARAM, launch, kName);
  if (ch->wDspChnlId == VSP_SUPERVISOR_CHNL) {
    if (launch) {
      const VOCE_Status st = eth_send(ch, req);
      if (st == VOCE_OK) return VOCE_OK;
      return done(ch, req, st, true, kName);
    }
    const VOCE_Status st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0100);
    if (st == VOCE_OK) ch->pstDev->uEthHdrSet = 1;
    return done(ch, req, st, false, kName);
  }
  if (launch && ch->wConnType != VOCE_CONN_VOIP)
    return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
  static const Pausing p{kName, VSP_CLASS_CHNL, 0x9010, eth_send, nullptr};
  return pausing_step(ch, req, msg, p);
}

VOCE_Status VENG_SetPacketInterval(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VOCE_SetPacketInterval";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  const bool launch = req->wState == 1;
  if (launch && !req->pvParams) return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
  if (launch && !voip(ch)) return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
  static const Pausing p{kName, VSP_CLASS_CHNL, 0x8001, interval_send, nullptr};
  return pausing_step(ch, req, msg, p);
}

namespace {
enum : uint32_t { kIpCfg = 1, kIpAddr = 2, kIpArp = 3, kIpIcmp = 4 };

VOCE_Status send_addr(VENG_Chnl* ch, VENG_Request* req, const VOCE_DevIpInfo* b) {
  req->uSaved = kIpAddr;
  return b->uMode == 0 ? VENG_SetIpAddr(ch, &b->auSrcIpAddr[0])
                       : VENG_SetIpAddrList(ch, b->auSrcIpAddr, b->ucCount);
}
}  // namespace

VOCE_Status VENG_SetDeviceIPAddr(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetDeviceIPAddr";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  const bool launch = req->wState == 1;
  DMGR_Device* dev = ch->pstDev;
  if (dev->uEthHdrSet != 1) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_SetDeviceIPAddr: Ethernet header not set on Device\n");
    return done(ch, req, VOCE_ERR_NOT_CONFIGURED, launch, kName);
  }
  const auto* b = static_cast<const VOCE_DevIpInfo*>(req->pvParams);
  if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, launch, kName);
  VOCE_Status st = VOCE_OK;
  if (launch) {
    if (dev->uIpServiceMode == 0) {
      req->uSaved = kIpCfg;
      st = VENG_IpServiceConfig(ch, b->ucIpServiceFlag, b->ucIpServiceOption);
    } else {
      st = send_addr(ch, req, b);
    }
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  const uint16_t sup = ch->wDspChnlId;
  switch (req->uSaved) {
    case kIpCfg:
      st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0302);
      if (st == VOCE_OK) {
        dev->uIpServiceMode = 1;
        st = send_addr(ch, req, b);
        if (st == VOCE_OK) return VOCE_OK;
      }
      break;
    case kIpAddr:
      st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP,
                              b->uMode == 0 ? 0x0303 : 0x010F);
      if (st == VOCE_OK) {
        std::memcpy(dev->aucIpAddr, &b->auSrcIpAddr[0], 4);
        dev->uIpAddrState = b->uMode == 1 ? 1 : 2;
        if (dev->uBootWord != 0) {
          req->uSaved = kIpArp;
          st = VENG_EnableARP(ch);
          if (st == VOCE_OK) return VOCE_OK;
        }
      }
      break;
    case kIpArp:
      st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0105);
      if (st == VOCE_OK) {
        req->uSaved = kIpIcmp;
        st = VENG_EnableICMP(ch);
        if (st == VOCE_OK) return VOCE_OK;
      }
      break;
    default:
      st = VENG_CheckResponse(msg, sup, VSP_CLASS_DEV, VSP_TYPE_RESP, 0x0304);
      break;
  }
  return done(ch, req, st, false, kName);
}

VOCE_Status VENG_SetSrcDestConIpUdp(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetSrcDestConIpUdp";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  if (req->wState > 1) {
    const VOCE_Status st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x9000);
    if (st == VOCE_OK) ch->uIpHdrSet = 1;
    return done(ch, req, st, false, kName);
  }
  const auto* b = static_cast<const UdpBlk*>(req->pvParams);
  if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
  if (!voip_or_foip(ch)) return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
  DMGR_Device* dev = ch->pstDev;
  if (dev->uIpServiceMode != 1) {
    UT_ErrorLog(UT_MOD_API,
                "VENG_SetSrcDestConIpUdp:Send IP_SERVICE_CONFIG or call VOCE_SetDeviceIpAddr first\n");
    return done(ch, req, VOCE_ERR_NOT_CONFIGURED, true, kName);
  }
  if (b->ucKind == 1) {
    ch->uDestIp = b->uDestIp;
    ch->wDestPort = b->wDestPort;
  } else {
    ch->wSrcPort = b->wSrcPort;
  }
  uint32_t devIp;
  std::memcpy(&devIp, dev->aucIpAddr, 4);
  if (devIp == 0) {
    UT_ErrorLog(UT_MOD_API, "VENG_SetSrcDestConIpUdp:Call VOCE_SetDeviceIPAddr first\n");
    return done(ch, req, VOCE_ERR_NO_DEVICE_IP, true, kName);
  }
  if (ch->uDestIp == 0 || ch->wDestPort == 0) {
    UT_TRACE(UT_MOD_API, 1, "VENG_SetSrcDestConIpUdp:Incomplete info - Dest IP/UDP missing\n");
    return done(ch, req, VOCE_ERR_NO_DEST_IP_UDP, true, kName);
  }
  if (ch->wSrcPort == 0) {
    UT_TRACE(UT_MOD_API, 1, "VENG_SetSrcDestConIpUdp:Incomplete info - Src UDP missing\n");
    return done(ch, req, VOCE_ERR_NO_SRC_UDP, true, kName);
  }
  const VOCE_Status st = VENG_SetIpHdrChnl(ch, nullptr);
  if (st == VOCE_OK) return VOCE_OK;
  return done(ch, req, st, true, kName);
}

VOCE_Status VENG_SetConnIPParams(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetConnIPParams";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  if (req->wState > 1) {
    const VOCE_Status st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x9000);
    if (st == VOCE_OK) ch->uIpHdrSet = 1;
    return done(ch, req, st, false, kName);
  }
  const auto* b = static_cast<const ConnIpBlk*>(req->pvParams);
  if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
  if (ch->pstDev->uIpServiceMode != 1) {
    UT_ErrorLog(UT_MOD_API,
                "VENG_SetConnIPParams:Send IP_SERVICE_CONFIG or call VOCE_SetDeviceIpAddr first\n");
    return done(ch, req, VOCE_ERR_NOT_CONFIGURED, true, kName);
  }
  if (!voip_or_foip(ch)) return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
  VOCE_ConnIpParams p{};
  p.uDestIpAddr = b->uDestIp;
  p.wDestUdpPort = b->wDestPort;
  p.uSrcIpAddr = b->uSrcIp;
  p.wSrcUdpPort = b->wSrcPort;
  const VOCE_Status st = VENG_SetIpHdrChnl(ch, &p);
  if (st == VOCE_OK) return VOCE_OK;
  return done(ch, req, st, true, kName);
}

namespace {

// The end of a codec change: the new codec is recorded only when the
// change is done; otherwise the payload type goes back.
VOCE_Status codec_done(VENG_Chnl* ch, VENG_Request* req, VOCE_Status st, bool launch) {
  auto* b = static_cast<CodecBlk*>(req->pvParams);
  DMGR_VoipParams* vp = voip(ch);
  if (b && b->bScratch && vp) {
    if (b->bDone && st == VOCE_OK) {
      vp->uCodec = b->uCodec;
    } else {
      vp->stVoiceOp.uRtpHeaderPT = b->uSavedPT;
      if (b->kept != VOCE_OK) st = b->kept;
    }
  }
  return done(ch, req, st, launch, "VENG_SetCodecType");
}

}  // namespace

VOCE_Status VENG_SetCodecType(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetCodecType";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  auto* b = static_cast<CodecBlk*>(req->pvParams);
  if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  DMGR_VoipParams* vp = voip(ch);
  VOCE_Status st = VOCE_OK;
  if (state == 1) {
    if (!vp) return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
    if (ch->uPartKind == VENG_PART_TDM) return done(ch, req, VOCE_ERR_NOT_CONFIGURED, true, kName);
    b->bScratch = 1;
    b->uSavedPT = vp->stVoiceOp.uRtpHeaderPT;
    vp->stVoiceOp.uRtpHeaderPT = vp->astPtTable[b->uCodec].ucPayloadType;
    if (vp->stVoiceOp.uVoiceOperation == 0) {
      b->bDone = 1;
      return codec_done(ch, req, VOCE_OK, true);
    }
    vp->stVoiceOp.uVoiceOperation = 0;
    st = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
    vp->stVoiceOp.uVoiceOperation = 1;  // never reached the DSP
    return codec_done(ch, req, st, true);
  }
  st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000);
  if (state == 2) {
    // Voice is off: on again with the new payload type.
    if (st != VOCE_OK) return codec_done(ch, req, st, false);
    if (vp->stVoiceOp.uVoiceOperation == 0) vp->stVoiceOp.uVoiceOperation = 1;
    st = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
  } else if (state == 3) {
    if (st == VOCE_OK) {
      b->bDone = 1;
      return codec_done(ch, req, VOCE_OK, false);
    }
  } else {
    // The response to the restore of the old payload type.
    b->bDone = 0;
    return codec_done(ch, req, st, false);
  }
  // The restart failed: voice on once more with the old payload type.
  b->kept = st;
  vp->stVoiceOp.uRtpHeaderPT = b->uSavedPT;
  set_state(ch, req, 3);
  const VOCE_Status s2 = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
  if (s2 == VOCE_OK) return VOCE_OK;
  return codec_done(ch, req, st, false);
}

VOCE_Status VENG_SetPayloadType(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetPayloadType";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  const uint16_t state = req->wState;
  if (bad_msg(state, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  const auto* b = static_cast<const PayloadBlk*>(req->pvParams);
  if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, state == 1, kName);
  VOCE_Status st;
  if (state == 1) {
    st = VENG_PlTypSet(ch, b->wCoding, b->ucPT, b->ucDir == 1);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  const bool second = b->ucDir == 1 || state == 3;
  st = VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP,
                          second ? 0x802D : 0x802B);
  if (st == VOCE_OK && b->ucDir == 2 && state == 2) {
    st = VENG_PlTypSet(ch, b->wCoding, b->ucPT, true);
    if (st == VOCE_OK) return VOCE_OK;
  }
  if (st == VOCE_OK && b->ucDir != 1)
    if (DMGR_VoipParams* vp = voip(ch)) vp->astPtTable[b->uCodec].ucPayloadType = b->ucPT;
  return done(ch, req, st, false, kName);
}

VOCE_Status VENG_EchoCancellorReset(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_EchoCancellorReset";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  if (req->wState == 1) {
    DMGR_VoipParams* vp = voip(ch);
    if (!vp) return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
    const VOCE_Status st = VENG_VoipEchoCancel(ch, &vp->stEchoCancel, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  return done(ch, req, VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8006),
              false, kName);
}

VOCE_Status VENG_SendNte(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SendNte";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  if (req->wState == 1) {
    const auto* b = static_cast<const NteBlk*>(req->pvParams);
    if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
    if (!voip(ch)) return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
    const VOCE_Status st = VENG_SendNteCmd(ch, b->uEvent, b->uOpt2, b->wMask, b->wOpt3, b->wOpt1);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  return done(ch, req, VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x801E),
              false, kName);
}

VOCE_Status VENG_SetRtpSsrcHeader(VENG_Chnl* ch, DTL_Msg* msg) {
  static const char kName[] = "VENG_SetRtpSsrcHeader";
  if (!ch) return VOCE_ERR_BAD_PARAM;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", kName);
  VENG_Request* req = head(ch, kName);
  if (!req) return VOCE_ERR_INTERNAL;
  if (bad_msg(req->wState, msg)) return VOCE_ERR_BAD_PARAM;
  trace_state(kName, req);
  if (req->wState == 1) {
    const auto* b = static_cast<const SsrcBlk*>(req->pvParams);
    if (!b) return done(ch, req, VOCE_ERR_BAD_PARAM, true, kName);
    DMGR_VoipParams* vp = voip(ch);
    if (!vp) return done(ch, req, VOCE_ERR_NOT_SUPPORTED, true, kName);
    vp->stVoiceOp.uSSRC = b->uSsrc;
    const VOCE_Status st = VENG_VoipVopena(ch, &vp->stVoiceOp, nullptr);
    if (st == VOCE_OK) return VOCE_OK;
    return done(ch, req, st, true, kName);
  }
  return done(ch, req, VENG_CheckResponse(msg, ch->wDspChnlId, VSP_CLASS_CHNL, VSP_TYPE_RESP, 0x8000),
              false, kName);
}
