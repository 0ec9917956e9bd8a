// DSP boot, boot MAC and core dump: API checks, the boot-loader command
// builders and the four request handlers, all on the device's supervisor
// channel.
//
// The boot and dump-preparation handlers walk a list of steps fixed at
// launch for the device's interface; each response is checked against the
// step whose command is in flight before the next step runs. Download
// steps stay current until their area is sent. Every offset and length
// read from the image is checked against the image before it is used, and
// a memory-read reply is copied only as far as it really carries data.

#include "VOCE/common/voce/voce_boot.h"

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

constexpr uint32_t kItfDspe = 0, kItfPci = 1, kItfPos = 2;
constexpr uint32_t kMacStepAddr = 0x100DE344;

enum Step : uint8_t {
  kNone,
  kMass, kMac0B, kMac0A,
  kPhyId, kClock, kPll, k15, kSdram, k0D, k0E, k0F,
  kCodeSize, kCode, kDataSize, kData, kSeg, kMemFill, kChecksum, kStart, kReady,
};

// Boot working data, then the step list.
struct BootWork {
  int32_t iCodeBytesToLoad;
  uint32_t uiCodeLoadAddr;
  uint32_t uiCodeImageOffset;
  int32_t iDataBytesToLoad;
  uint32_t uiDataLoadAddr;
  uint32_t uiDataImageOffset;
  int32_t iFatBytesToLoad;
  uint32_t uiFatLoadAddr;
  uint32_t uiFatImageOffset;
  uint32_t uiImageEnd;
  uint32_t uiFatOffset;
  uint32_t uiChecksumAddr;
};

struct Seq {
  // Boot only: image size and the private copy of the image.
  uint32_t uImageSize;
  uint8_t* pucImage;
  BootWork w;
  uint32_t uEntry, uBss, uBase, uCodeSize, uDataSize;
  uint32_t uSegVisits;   // bounds the segment walk of a looping chain
  uint8_t aSteps[20];
  uint8_t nSteps;
  uint8_t idx;
  Step last;             // step whose command is in flight
  const char* name;
  uint32_t okState;      // device state on success
};

void free_seq(void* p) {
  auto* s = static_cast<Seq*>(p);
  if (s) free(s->pucImage);
  free(s);
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }
uint16_t lo(uint32_t v) { return static_cast<uint16_t>(v); }

uint32_t itf(const VENG_Chnl* sup) { return sup->pstDev->uItfType; }

// One boot-loader command (interfaces 0 and 1): header, parameter words
// (interface 0 most significant byte first, 1 in host order), then raw
// image bytes.
VOCE_Status send_boot(VENG_Chnl* sup, uint8_t type, const uint16_t* w, unsigned n,
                      const uint8_t* data = nullptr, uint32_t dlen = 0) {
  const uint32_t i = itf(sup);
  if (i != kItfDspe && i != kItfPci) return VOCE_ERR_INTERNAL;
  const uint32_t len = 6 + 2 * n + dlen;
  auto* buf = static_cast<uint8_t*>(calloc(1, VSP_RoundLen(len) + 4));
  if (!buf) return VOCE_ERR_NO_MEMORY;
  buf[2] = i == kItfDspe ? VSP_CLASS_BOOT : type;
  buf[3] = i == kItfDspe ? type : VSP_CLASS_BOOT;
  for (unsigned k = 0; k < n; ++k) {
    if (i == kItfDspe)
      put16be(buf + 6 + 2 * k, w[k]);
    else
      put16(buf + 6 + 2 * k, w[k]);
  }
  if (dlen) std::memcpy(buf + 6 + 2 * n, data, dlen);
  DTL_Msg m{};
  m.usFlags = DTL_FLAG_VALID;
  m.usLength = static_cast<uint16_t>(len);
  m.usChannel = 0;
  m.uFifoLength = len;
  m.pFifo = buf;
  const VOCE_Status st = VENG_SendMsg(sup, &m);
  free(buf);
  return st;
}

// One POS command: sub-command and u32 parameters in host order.
VOCE_Status send_pos(VENG_Chnl* sup, const char* name, uint32_t sub, const uint32_t* p,
                     unsigned n, const uint8_t* data = nullptr, uint32_t dlen = 0) {
  if (itf(sup) != kItfPos) {
    UT_ErrorLog(UT_MOD_VENG, "%s: Invalid Interface type\n", name);
    return VOCE_ERR_INTERNAL;
  }
  const uint32_t len = 12 + 4 * n + dlen;
  auto* buf = static_cast<uint8_t*>(calloc(1, VSP_RoundLen(len) + 4));
  if (!buf) return VOCE_ERR_NO_MEMORY;
  put16(buf + 2, 0x0414);
  put32(buf + 8, sub);
  for (unsigned k = 0; k < n; ++k) put32(buf + 12 + 4 * k, p[k]);
  if (dlen) std::memcpy(buf + 12 + 4 * n, data, dlen);
  DTL_Msg m{};
  m.usFlags = DTL_FLAG_VALID;
  m.usLength = static_cast<uint16_t>(len);
  m.uFifoLength = len;
  m.pFifo = buf;
  const VOCE_Status st = VENG_SendMsg(sup, &m);
  free(buf);
  return st;
}

VOCE_Status check_boot(const VENG_Chnl* sup, const DTL_Msg* msg) {
  if (itf(sup) == kItfDspe)
    return VENG_CheckResponse(msg, 0, VSP_CLASS_BOOT, VENG_BL_REPLY, 0);
  return VENG_CheckResponse(msg, 0, VENG_BL_REPLY, VSP_CLASS_BOOT, 0);
}

uint16_t fifo_word(const DTL_Msg* msg, uint32_t off, bool* ok) {
  if (!msg || !msg->pFifo || msg->uFifoLength < off + 2) {
    *ok = false;
    return 0;
  }
  uint16_t v;
  std::memcpy(&v, msg->pFifo + off, 2);
  return v;
}

void set_dev_state(VENG_Chnl* sup, uint32_t st) {
  __atomic_store_n(&sup->pstDev->uState, st, __ATOMIC_RELEASE);
}

// ---- image ----

bool seg_is_checksum(const uint8_t* entry) {
  return strncmp(reinterpret_cast<const char*>(entry + 12), "CHECKSUM", VOCE_SEG_NAME_LEN) == 0;
}

// Takes the segment entry at off as current; false when its header or
// data would end beyond the image.
bool take_segment(Seq* s, uint32_t off, bool first) {
  const uint64_t size = s->uImageSize;
  if (uint64_t(off) + VOCE_SEG_HDR_LEN > size) return false;
  const uint8_t* e = s->pucImage + off;
  const uint32_t addr = be32(e + 4), count = be32(e + 8);
  if (uint64_t(off) + VOCE_SEG_HDR_LEN + count > size) return false;
  s->w.uiFatOffset = off;
  s->w.uiFatLoadAddr = addr;
  s->w.iFatBytesToLoad = static_cast<int32_t>(count);
  s->w.uiFatImageOffset = off + VOCE_SEG_HDR_LEN;
  if (seg_is_checksum(e) && count >= 4) {
    s->w.uiChecksumAddr = be32(e + VOCE_SEG_HDR_LEN);
    if (first)
      UT_TRACE(UT_MOD_VENG, 1, "Check Sum Address = %X , Actual = %X size = %d\n",
               s->w.uiChecksumAddr, s->w.uiChecksumAddr, static_cast<int>(count));
    else
      UT_TRACE(UT_MOD_VENG, 1, "Check Sum Address = %X\n", s->w.uiChecksumAddr);
  }
  return true;
}

// Follows the chain to the next entry with data; false at its end.
bool next_segment(Seq* s) {
  const uint32_t max_visits = s->uImageSize / VOCE_SEG_HDR_LEN + 1;
  while (s->uSegVisits++ < max_visits) {
    const uint32_t next = be32(s->pucImage + s->w.uiFatOffset);
    if (next == 0 || !take_segment(s, next, false)) return false;
    if (s->w.iFatBytesToLoad > 0) return true;
  }
  return false;
}

VOCE_Status parse_image(Seq* s) {
  const uint64_t size = s->uImageSize;
  if (size < VOCE_IMG_HDR_LEN) return VOCE_ERR_BAD_IMAGE;
  const uint8_t* h = s->pucImage;
  s->uEntry = le32(h + VOCE_IMG_ENTRY);
  s->uCodeSize = le32(h + VOCE_IMG_CODE_SIZE);
  s->uDataSize = le32(h + VOCE_IMG_DATA_SIZE);
  s->uBss = le32(h + VOCE_IMG_BSS_SIZE);
  s->uBase = le32(h + VOCE_IMG_BASE);
  BootWork& w = s->w;
  w.uiImageEnd = s->uImageSize;
  w.iCodeBytesToLoad = static_cast<int32_t>(s->uCodeSize);
  w.uiCodeLoadAddr = s->uBase;
  w.uiCodeImageOffset = VOCE_IMG_HDR_LEN;
  UT_TRACE(UT_MOD_VENG, 1, "VENG_Boot: Initializing Exec data Code area\n");
  UT_TRACE(UT_MOD_VENG, 1, "uiImageEnd = %d\n", static_cast<int>(w.uiImageEnd));
  UT_TRACE(UT_MOD_VENG, 1, "iCodeBytesToLoad = %d\n", w.iCodeBytesToLoad);
  UT_TRACE(UT_MOD_VENG, 1, "uiCodeLoadAddr = %d\n", static_cast<int>(w.uiCodeLoadAddr));
  UT_TRACE(UT_MOD_VENG, 1, "uiCodeImageOffset = %d\n", static_cast<int>(w.uiCodeImageOffset));
  if (VOCE_IMG_HDR_LEN + uint64_t(s->uCodeSize) > size || s->uCodeSize > 0x7FFFFFFF)
    return VOCE_ERR_BAD_IMAGE;
  w.iDataBytesToLoad = static_cast<int32_t>(s->uDataSize);
  w.uiDataLoadAddr = s->uBase + s->uCodeSize;
  w.uiDataImageOffset = VOCE_IMG_HDR_LEN + s->uCodeSize;
  UT_TRACE(UT_MOD_VENG, 1, "VENG_Boot: Initializing Exec data Data area\n");
  UT_TRACE(UT_MOD_VENG, 1, "iDataBytesToLoad = %d\n", w.iDataBytesToLoad);
  UT_TRACE(UT_MOD_VENG, 1, "uiDataLoadAddr = %d\n", static_cast<int>(w.uiDataLoadAddr));
  UT_TRACE(UT_MOD_VENG, 1, "uiDataImageOffset = %d\n", static_cast<int>(w.uiDataImageOffset));
  if (VOCE_IMG_HDR_LEN + uint64_t(s->uCodeSize) + s->uDataSize > size ||
      s->uDataSize > 0x7FFFFFFF)
    return VOCE_ERR_BAD_IMAGE;
  if (!take_segment(s, le32(h + VOCE_IMG_SEG_OFFSET), true)) return VOCE_ERR_BAD_IMAGE;
  UT_TRACE(UT_MOD_VENG, 1, "VENG_Boot: Initializing Exec data FAT area\n");
  UT_TRACE(UT_MOD_VENG, 1, "iFatBytesToLoad = %d\n", w.iFatBytesToLoad);
  UT_TRACE(UT_MOD_VENG, 1, "uiFatLoadAddr = %d\n", static_cast<int>(w.uiFatLoadAddr));
  UT_TRACE(UT_MOD_VENG, 1, "uiFatImageOffset = %d\n", static_cast<int>(w.uiFatImageOffset));
  UT_TRACE(UT_MOD_VENG, 1, "uiFatOffset = %d\n", static_cast<int>(w.uiFatOffset));
  return VOCE_OK;
}

// ---- the step machine ----

VOCE_Status send_download(VENG_Chnl* sup, Seq* s, int32_t* left, uint32_t* addr, uint32_t* pos) {
  uint32_t chunk = sup->pstDev->uMaxMsgSize;
  if (static_cast<uint32_t>(*left) < chunk) chunk = static_cast<uint32_t>(*left);
  const uint8_t* data = s->pucImage + *pos;
  const uint32_t at = *addr;
  // Advanced before the send: the response may be handled at once on the
  // receive thread. A failed send ends the request.
  *pos += chunk;
  *addr += chunk;
  *left -= static_cast<int32_t>(chunk);
  if (itf(sup) == kItfPos) return VENG_POSDownload(sup, at, data, chunk);
  const uint16_t w[] = {hi(at), lo(at), static_cast<uint16_t>(chunk)};
  return send_boot(sup, VENG_BL_DOWNLOAD, w, 3, data, chunk);
}

VOCE_Status send_size(VENG_Chnl* sup, uint32_t addr, uint32_t count) {
  const uint32_t b = count & 0xFFFF;
  const uint16_t w[] = {lo(addr), hi(addr), static_cast<uint16_t>((b >> 1) + (b & 1))};
  return send_boot(sup, VENG_BL_DLSIZE, w, 3);
}

// Runs steps until one has sent a command (*sent) or the list ends.
VOCE_Status pump(VENG_Chnl* sup, Seq* s, bool* sent) {
  *sent = false;
  BootWork& w = s->w;
  const bool pos = itf(sup) == kItfPos;
  while (s->idx < s->nSteps) {
    const Step step = static_cast<Step>(s->aSteps[s->idx]);
    VOCE_Status st = VOCE_OK;
    bool skip = false, stay = false;
    switch (step) {
      case kCodeSize: case kCode: skip = w.iCodeBytesToLoad <= 0; stay = step == kCode; break;
      case kDataSize: case kData: skip = w.iDataBytesToLoad <= 0; stay = step == kData; break;
      case kSeg: skip = w.iFatBytesToLoad <= 0 && !next_segment(s); stay = true; break;
      case kNone: skip = true; break;
      default: break;
    }
    if (skip) {
      s->idx++;
      continue;
    }
    // The step in flight is set before its command goes: the response may
    // be handled on the receive thread before the send returns.
    s->last = step;
    if (!stay) s->idx++;
    if (step == kStart && itf(sup) == kItfPci) {
      // On PCI the program start gets no answer: the ready message is next.
      s->last = kReady;
      if (s->idx < s->nSteps && s->aSteps[s->idx] == kReady) s->idx++;
    }
    if (step == kReady) {
      // The loader took the program start: wait for the program itself.
      *sent = true;
      VENG_ArmTimer(sup);
      return VOCE_OK;
    }
    switch (step) {
      case kMass: st = VENG_MassAssign(sup); break;
      case kMac0B: {
        const uint16_t v[] = {hi(kMacStepAddr), lo(kMacStepAddr), 0x10};
        st = send_boot(sup, VENG_BL_MAC_0B, v, 3);
        break;
      }
      case kMac0A: {
        const uint16_t v[] = {hi(kMacStepAddr), lo(kMacStepAddr), 0};
        st = send_boot(sup, VENG_BL_MAC_0A, v, 3);
        break;
      }
      case kPhyId:
        UT_TRACE(UT_MOD_VENG, 1, "%s: Sending PHYID assign\n", s->name);
        st = VENG_POSPhyIdAssign(sup);
        break;
      case kClock: st = VENG_BRMSetClock(sup); break;
      case kPll: st = VENG_POSSetPLL(sup); break;
      case k15: {
        const uint16_t v[] = {3};
        st = send_boot(sup, VENG_BL_STEP_15, v, 1);
        break;
      }
      case kSdram: st = VENG_POSSetSDRAM(sup); break;
      case k0D: {
        const uint16_t v[] = {0xD2DB, 0x00EA, 0x079E, 10, 0};
        st = send_boot(sup, VENG_BL_STEP_0D, v, itf(sup) == kItfDspe ? 5 : 3);
        break;
      }
      case k0E: {
        if (itf(sup) != kItfPci) return VOCE_ERR_INTERNAL;
        const uint16_t v[] = {10, 0, 0};
        st = send_boot(sup, VENG_BL_STEP_0E, v, 3);
        break;
      }
      case k0F: {
        const uint16_t v[] = {0, 0, 12};
        st = send_boot(sup, VENG_BL_STEP_0F, v, 3);
        break;
      }
      case kCodeSize:
        st = send_size(sup, w.uiCodeLoadAddr, static_cast<uint32_t>(w.iCodeBytesToLoad));
        break;
      case kDataSize:
        st = send_size(sup, w.uiDataLoadAddr, static_cast<uint32_t>(w.iDataBytesToLoad));
        break;
      case kCode:
        st = send_download(sup, s, &w.iCodeBytesToLoad, &w.uiCodeLoadAddr, &w.uiCodeImageOffset);
        break;
      case kData:
        st = send_download(sup, s, &w.iDataBytesToLoad, &w.uiDataLoadAddr, &w.uiDataImageOffset);
        break;
      case kSeg:
        st = send_download(sup, s, &w.iFatBytesToLoad, &w.uiFatLoadAddr, &w.uiFatImageOffset);
        break;
      case kMemFill:
        st = VENG_POSMemFill(sup, s->uBase + s->uCodeSize + s->uDataSize, s->uBss, 0);
        break;
      case kChecksum:
        if (pos) {
          st = VENG_POSChksum(sup, w.uiChecksumAddr);
        } else {
          const uint16_t v[] = {hi(w.uiChecksumAddr), lo(w.uiChecksumAddr)};
          st = send_boot(sup, VENG_BL_CHECKSUM, v, 2);
        }
        break;
      case kStart: {
        const uint32_t a = s->uBase + s->uEntry;
        if (pos) {
          st = VENG_POSProgStart(sup, a);
        } else {
          const uint16_t v[] = {hi(a), lo(a)};
          st = send_boot(sup, VENG_BL_PROGSTART, v, 2);
        }
        break;
      }
      default:
        break;
    }
    if (st != VOCE_OK) return st;
    *sent = true;
    return VOCE_OK;
  }
  return VOCE_OK;
}

// Checks the response to the step in flight; the step's own code on failure.
VOCE_Status check_step(VENG_Chnl* sup, const Seq* s, const DTL_Msg* msg) {
  if (s->last == kReady) {
    const VOCE_Status st = VENG_CheckResponse(msg, VSP_SUPERVISOR_CHNL, 3, 0xD4, 0);
    if (st != VOCE_OK) return VOCE_ERR_SUPERVISOR_READY;
    bool ok = true;
    const uint16_t word = fifo_word(msg, 8, &ok);
    if (!ok || word != 0xFFFF) {
      UT_ErrorLog(UT_MOD_VENG, "Supervisor Ready returned an error %d\n", word);
      return VOCE_ERR_SUPERVISOR_READY;
    }
    return VOCE_OK;
  }
  VOCE_Status st = check_boot(sup, msg);
  switch (s->last) {
    case kMass:
    case kMac0B:
      if (st != VOCE_OK && s->okState == DMGR_DEV_BOOT_MAC) st = VOCE_ERR_MAAS_FAILED;
      break;
    case kPhyId:
      if (st != VOCE_OK) st = VOCE_ERR_PHYID_ASSIGN;
      break;
    case kStart:
      if (st != VOCE_OK) st = VOCE_ERR_BOOT_STEP;
      break;
    case kChecksum: {
      const VOCE_Status chk = st;
      bool ok = st == VOCE_OK;
      const uint32_t i = itf(sup);
      if (ok && i == kItfPci) ok = fifo_word(msg, 6, &ok) != 0 && ok;
      if (ok && i == kItfDspe) ok = fifo_word(msg, 8, &ok) != 0 && ok;
      if (!ok) {
        if (i == kItfDspe)
          UT_ErrorLog(UT_MOD_VENG, "VENG_BootDevice: FRM Checksum Failed Status -> %d\n", chk);
        st = VOCE_ERR_FRM_CHECKSUM;
      }
      break;
    }
    default:
      break;
  }
  return st;
}

VOCE_Status seq_done(VENG_Chnl* sup, VENG_Request* req, Seq* s, VOCE_Status st, bool launch) {
  set_dev_state(sup, st == VOCE_OK ? s->okState : DMGR_DEV_NOT_BOOTED);
  UT_TRACE(UT_MOD_VENG, 2, "%s Completing req (state=%d status=%d conn=%u)\n", s->name,
           req->wState, st, req->uId);
  if (s->okState == DMGR_DEV_DUMP)
    UT_TRACE(UT_MOD_VENG, 1, "\nVENG_SetDeviceForDump exiting: Status = %d, Reg = %d\n", st,
             static_cast<int>(sup->pstDev->uState));
  return finish(sup, req, st, launch);
}

// Shared body of the three sequence handlers. start() runs at the launch.
VOCE_Status run_seq(VENG_Chnl* sup, DTL_Msg* msg, const char* name,
                    VOCE_Status (*start)(VENG_Chnl*, VENG_Request*, Seq*)) {
  VENG_Request* req = head(sup, name);
  if (!req) return VOCE_ERR_INTERNAL;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", name);
  UT_TRACE(UT_MOD_VENG, 2, "%s: Conn %u Req state = %d\n", name, req->uId, req->wState);
  const bool launch = msg == nullptr;
  auto* s = static_cast<Seq*>(req->pvParams);
  VOCE_Status st = VOCE_OK;
  if (!s) {
    set_dev_state(sup, DMGR_DEV_NOT_BOOTED);
    return finish(sup, req, VOCE_ERR_BAD_PARAM, launch);
  }
  if (launch) {
    st = start(sup, req, s);
  } else {
    if (bad_msg(2, msg)) return VOCE_OK;
    st = check_step(sup, s, msg);
    if (st == VOCE_OK && s->last == kReady) return seq_done(sup, req, s, VOCE_OK, false);
  }
  bool sent = false;
  if (st == VOCE_OK) st = pump(sup, s, &sent);
  if (st != VOCE_OK || !sent) return seq_done(sup, req, s, st, launch);
  return VOCE_OK;
}

void add(Seq* s, std::initializer_list<Step> steps) {
  for (Step x : steps)
    if (s->nSteps < sizeof s->aSteps) s->aSteps[s->nSteps++] = x;
}

VOCE_Status start_mac(VENG_Chnl* sup, VENG_Request*, Seq* s) {
  s->name = "VENG_AssignBootMAC";
  s->okState = DMGR_DEV_BOOT_MAC;
  const int32_t r = DTL_Reset(sup->pstDev->uDevId);
  if (r != 0) return r;
  UT_TRACE(UT_MOD_VENG, 1, "VENG_Boot: Sending MASS assign\n");
  add(s, {kMass, kMac0B, kMac0A});
  return VOCE_OK;
}

VOCE_Status start_dump_prep(VENG_Chnl* sup, VENG_Request*, Seq* s) {
  s->name = "VENG_SetDeviceForDump";
  s->okState = DMGR_DEV_DUMP;
  switch (itf(sup)) {
    case kItfDspe:
      UT_TRACE(UT_MOD_VENG, 1, "VENG_SetDeviceForDump: Sending MASS assign\n");
      add(s, {kMass, kClock, k15, k0D, k0F});
      break;
    case kItfPci: add(s, {kClock, k15, k0D, k0E, k0F}); break;
    case kItfPos: add(s, {kPhyId, kPll, kSdram}); break;
    default: return VOCE_ERR_INTERNAL;
  }
  return VOCE_OK;
}

VOCE_Status start_boot(VENG_Chnl* sup, VENG_Request*, Seq* s) {
  s->name = "VENG_BootDevice";
  s->okState = DMGR_DEV_UP;
  if (!s->pucImage) return VOCE_ERR_BAD_PARAM;
  set_dev_state(sup, DMGR_DEV_BOOTING);
  VOCE_Status st = parse_image(s);
  if (st != VOCE_OK) return st;
  const uint32_t i = itf(sup);
  if (i == kItfPci || i == kItfPos) {
    st = DTL_Reset(sup->pstDev->uDevId);
    if (st != 0) return st;
  }
  switch (i) {
    case kItfDspe:
      add(s, {kClock, k15, k0D, k0F, kCode, kData, kSeg});
      if (sup->pstDev->ucDevType == 1) add(s, {kChecksum});
      add(s, {kStart, kReady});
      break;
    case kItfPci:
      add(s, {kClock, k15, k0D, k0E, k0F, kCodeSize, kCode, kDataSize, kData, kSeg, kChecksum,
              kStart, kReady});
      break;
    case kItfPos:
      add(s, {kPhyId, kPll, kSdram, kCode, kData, kSeg, kMemFill, kChecksum, kStart, kReady});
      break;
    default: return VOCE_ERR_INTERNAL;
  }
  return VOCE_OK;
}

// ---- core dump ----

struct DumpBlock {
  uint8_t* pucBuf;
  uint32_t uBufLen;
  uint32_t* puBytesRead;
  uint32_t uBase;
  uint32_t uSize;
  uint32_t uOffset;        // current offset in the region
  uint32_t* puEnd;
  uint32_t uChunk;         // bytes asked by the read in flight
};

VOCE_Status send_read(VENG_Chnl* sup, DumpBlock* d) {
  const uint32_t max = itf(sup) == kItfDspe ? VENG_DUMP_CHUNK_DSPE : VENG_DUMP_CHUNK;
  uint32_t chunk = d->uSize - d->uOffset;
  const uint32_t room = d->uBufLen - *d->puBytesRead;
  if (room < chunk) chunk = room;
  if (chunk > max) chunk = max;
  if (chunk > 1 && (chunk & 1)) chunk -= 1;
  const uint32_t addr = d->uBase + d->uOffset;
  // Set before the send: the reply may be handled before it returns.
  d->uChunk = chunk;
  d->uOffset += chunk;
  if (itf(sup) == kItfPos) return VENG_POSMemRead(sup, addr, chunk);
  const uint16_t w[] = {hi(addr), lo(addr), static_cast<uint16_t>(chunk)};
  return send_boot(sup, VENG_BL_MEMREAD, w, 3);
}

VOCE_Status queue_blocking(VENG_Chnl* sup, uint32_t id, VENG_Handler h, void* blk,
                           void (*free_fn)(void*)) {
  VENG_Request* req = VENG_AllocRequest(id, VOCE_LEVEL_DEVICE, h, nullptr);
  if (!req) {
    if (free_fn) free_fn(blk); else free(blk);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  req->pvParams = blk;
  req->pfnFreeParams = free_fn;
  return submit(sup, req);
}

VOCE_Status queue_seq(VENG_Chnl* sup, uint32_t id, VENG_Handler h, Seq* s,
                      const VOCE_ReqBlock* rb) {
  VENG_Request* req = VENG_AllocRequest(id, VOCE_LEVEL_DEVICE, h, rb);
  if (!req) {
    free_seq(s);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  req->pvParams = s;
  req->pfnFreeParams = free_seq;
  return submit(sup, req);
}

uint32_t dev_state(const DMGR_Device* d) { return __atomic_load_n(&d->uState, __ATOMIC_ACQUIRE); }

}  // namespace

// ---- builders ----

VOCE_Status VENG_MassAssign(VENG_Chnl* sup) {
  if (itf(sup) != kItfDspe) return VOCE_ERR_INTERNAL;
  const auto* a = reinterpret_cast<const DTL_DspeAddr*>(sup->pstDev->pucItfAddr);
  const uint8_t* dm = a->aucDevMac;
  const uint8_t* hm = a->aucHostMac;
  UT_TRACE(UT_MOD_VENG, 1, "VENG_MassAssign: psMac->devMac = 0x%x\n", be32(dm + 2));
  UT_TRACE(UT_MOD_VENG, 1, "VENG_MassAssign: psMac->hostMac = 0x%x\n", be32(hm + 2));
  uint16_t w[7];
  for (int k = 0; k < 3; ++k) {
    w[k] = static_cast<uint16_t>(dm[2 * k] << 8 | dm[2 * k + 1]);
    w[3 + k] = static_cast<uint16_t>(hm[2 * k] << 8 | hm[2 * k + 1]);
  }
  w[6] = 0x889B;
  return send_boot(sup, VENG_BL_MASS_ASSIGN, w, 7);
}

VOCE_Status VENG_BRMSetClock(VENG_Chnl* sup) {
  const uint32_t i = itf(sup);
  if (i != kItfDspe && i != kItfPci) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_BRMSetClock: Invalid Interface type\n");
    return VOCE_ERR_INTERNAL;
  }
  const uint16_t w[] = {static_cast<uint16_t>(i == kItfDspe ? 0x1400 : 0x0014)};
  return send_boot(sup, VENG_BL_CLOCK, w, 1);
}

VOCE_Status VENG_POSPhyIdAssign(VENG_Chnl* sup) {
  const uint32_t phy = sup->pstDev->pucItfAddr ? sup->pstDev->pucItfAddr[0] : 0;
  if (phy > 30) {
    UT_ErrorLog(UT_MOD_VENG, "VENG_POSPhyIdAssign: Invalid Phy Id(%lu). Valid range is 0 to 30\n",
                static_cast<unsigned long>(phy));
    return VOCE_ERR_BAD_PARAM;
  }
  return send_pos(sup, "VENG_POSPhyIdAssign", 1, &phy, 1);
}

VOCE_Status VENG_POSSetPLL(VENG_Chnl* sup) {
  const uint32_t p[] = {0x19};
  return send_pos(sup, "VENG_POSSetPLL", 2, p, 1);
}

VOCE_Status VENG_POSSetSDRAM(VENG_Chnl* sup) {
  const uint32_t p[] = {0xD2DB, 0x2A, 0x79E, 0, 0, 0xC};
  return send_pos(sup, "VENG_POSSetSDRAM", 3, p, 6);
}

VOCE_Status VENG_POSProgStart(VENG_Chnl* sup, uint32_t addr) {
  return send_pos(sup, "VENG_POSProgStart", 6, &addr, 1);
}

VOCE_Status VENG_POSChksum(VENG_Chnl* sup, uint32_t addr) {
  return send_pos(sup, "VENG_POSChksum", 7, &addr, 1);
}

VOCE_Status VENG_POSMemFill(VENG_Chnl* sup, uint32_t addr, uint32_t count, uint32_t value) {
  const uint32_t p[] = {addr, count, value};
  return send_pos(sup, "VENG_POSMemFill", 8, p, 3);
}

VOCE_Status VENG_POSDownload(VENG_Chnl* sup, uint32_t addr, const uint8_t* data, uint32_t n) {
  const uint32_t p[] = {addr, n};
  return send_pos(sup, "VENG_POSDownload", 9, p, 2, data, n);
}

VOCE_Status VENG_POSMemRead(VENG_Chnl* sup, uint32_t addr, uint32_t count) {
  const uint32_t p[] = {addr, count & 0xFFFF};
  return send_pos(sup, "VENG_POSMemRead", 10, p, 2);
}

// ---- handlers ----

VOCE_Status VENG_AssignBootMAC(VENG_Chnl* sup, DTL_Msg* msg) {
  return run_seq(sup, msg, "VENG_AssignBootMAC", start_mac);
}

VOCE_Status VENG_BootDevice(VENG_Chnl* sup, DTL_Msg* msg) {
  return run_seq(sup, msg, "VENG_BootDevice", start_boot);
}

VOCE_Status VENG_SetDeviceForDump(VENG_Chnl* sup, DTL_Msg* msg) {
  return run_seq(sup, msg, "VENG_SetDeviceForDump", start_dump_prep);
}

VOCE_Status VENG_ReadDeviceMemory(VENG_Chnl* sup, DTL_Msg* msg) {
  const char* name = "VENG_ReadDeviceMemory";
  VENG_Request* req = head(sup, name);
  if (!req) return VOCE_ERR_INTERNAL;
  UT_TRACE(UT_MOD_VENG, 1, "Entered %s\n", name);
  auto* d = static_cast<DumpBlock*>(req->pvParams);
  const bool launch = msg == nullptr;
  VOCE_Status st = VOCE_OK;
  if (!d) return finish(sup, req, VOCE_ERR_BAD_PARAM, launch);
  if (launch) {
    *d->puBytesRead = 0;
    *d->puEnd = 0;
    st = send_read(sup, d);
    return st == VOCE_OK ? VOCE_OK : finish(sup, req, st, true);
  }
  if (bad_msg(2, msg)) return VOCE_OK;
  st = check_boot(sup, msg);
  if (st != VOCE_OK) return finish(sup, req, st, false);
  // The reply must carry the bytes asked for (whole words on DSPE).
  const uint32_t need = itf(sup) == kItfDspe ? (d->uChunk + 1) & ~1u : d->uChunk;
  if (msg->uFifoLength < 6 + need) {
    UT_ErrorLog(UT_MOD_VENG, "%s: short reply (%u of %u bytes)\n", name,
                static_cast<unsigned>(msg->uFifoLength), static_cast<unsigned>(6 + need));
    d->uOffset -= d->uChunk;
    return finish(sup, req, VOCE_ERR_UNEXPECTED_RESP, false);
  }
  uint8_t* out = d->pucBuf + *d->puBytesRead;
  const uint8_t* in = msg->pFifo + 6;
  for (uint32_t k = 0; k < d->uChunk; ++k) out[k] = itf(sup) == kItfDspe ? in[k ^ 1] : in[k];
  *d->puBytesRead += d->uChunk;
  if (d->uOffset >= d->uSize) {
    *d->puEnd = 1;
    return finish(sup, req, VOCE_OK, false);
  }
  const uint32_t s = d->uBufLen - *d->puBytesRead;
  const uint32_t r = d->uSize - d->uOffset;
  const bool more = itf(sup) == kItfDspe ? (s >= VENG_DUMP_CHUNK_DSPE || r <= s)
                                         : !(s < VENG_DUMP_CHUNK && r > s);
  if (!more) return finish(sup, req, VOCE_OK, false);
  st = send_read(sup, d);
  return st == VOCE_OK ? VOCE_OK : finish(sup, req, st, false);
}

// ---- API ----

VOCE_Status VOCE_AssignBootMAC(uint32_t uDevId, const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_AssignBootMAC")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_AssignBootMAC \n");
  DMGR_Device* dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    return VOCE_ERR_BAD_DEVICE_ID;
  }
  if (dev->uItfType != kItfDspe) {
    UT_ErrorLog(UT_MOD_API, "VOCE_AssignMAC: Interface in not DSPE\n");
    return VOCE_ERR_NOT_DSPE;
  }
  switch (dev_state(dev)) {
    case DMGR_DEV_CLOSING:
      UT_ErrorLog(UT_MOD_API, "VOCE_AssignMAC: Device is not up\n");
      return VOCE_ERR_DEVICE_NOT_UP;
    case DMGR_DEV_BOOT_MAC:
      UT_ErrorLog(UT_MOD_API, "VOCE_AssignMAC: MAAS already done \n");
      return VOCE_ERR_MAAS_STATE;
    case DMGR_DEV_UP:
      UT_ErrorLog(UT_MOD_API, "VOCE_AssignMAC: Device already booted\n");
      return VOCE_ERR_DEVICE_STATE;
    default:
      break;
  }
  auto* s = static_cast<Seq*>(calloc(1, sizeof(Seq)));
  if (!s) {
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    return VOCE_ERR_NO_MEMORY;
  }
  return queue_seq(&dev->stSupChnl, uDevId, VENG_AssignBootMAC, s, pstReqBlk);
}

VOCE_Status VOCE_BootDevice(uint32_t uDevId, const void* pvImage, uint32_t uImageSize,
                            const VOCE_ReqBlock* pstReqBlk) {
  if (not_initialized("VOCE_BootDevice")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_BootDevice (Image Size = %u)\n", uImageSize);
  VOCE_Status st = VOCE_OK;
  DMGR_Device* dev = nullptr;
  Seq* s = nullptr;
  if (!pvImage || uImageSize == 0) {
    UT_ErrorLog(UT_MOD_API, "VSP image buffer is NULL\n");
    st = VOCE_ERR_NULL_POINTER;
    goto out;
  }
  dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    st = VOCE_ERR_BAD_DEVICE_ID;
    goto out;
  }
  if (dev_state(dev) == DMGR_DEV_CLOSING) {
    UT_ErrorLog(UT_MOD_API, "VOCE_BootDevice: Device is not up\n");
    st = VOCE_ERR_DEVICE_NOT_UP;
    goto out;
  }
  if (dev->uItfType == kItfDspe && dev_state(dev) != DMGR_DEV_BOOT_MAC) {
    UT_ErrorLog(UT_MOD_API, "VOCE_BootDevice: MAAS assign not done\n");
    st = VOCE_ERR_MAAS_STATE;
    goto out;
  }
  if (dev_state(dev) == DMGR_DEV_UP) {
    UT_ErrorLog(UT_MOD_API, "VOCE_BootDevice: Device already booted\n");
    st = VOCE_ERR_DEVICE_STATE;
    goto out;
  }
  s = static_cast<Seq*>(calloc(1, sizeof(Seq)));
  if (s) s->pucImage = static_cast<uint8_t*>(malloc(uImageSize));
  if (!s || !s->pucImage) {
    free_seq(s);
    UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
    st = VOCE_ERR_NO_MEMORY;
    goto out;
  }
  std::memcpy(s->pucImage, pvImage, uImageSize);
  s->uImageSize = uImageSize;
  st = queue_seq(&dev->stSupChnl, uDevId, VENG_BootDevice, s, pstReqBlk);
out:
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_BootDevice Status = %d\n", st);
  return st;
}

VOCE_Status VOCE_GetCoreDump(uint32_t uDevId, uint8_t ucMemIndex, uint8_t* pucBuf,
                             uint32_t uBufLen, uint32_t* puBytesRead, uint32_t uOffset,
                             uint32_t* puEnd) {
  if (not_initialized("VOCE_GetCoreDump")) return VOCE_ERR_NOT_INIT;
  UT_TRACE(UT_MOD_API, 1, "Entered VOCE_GetCoreDump\n");
  VOCE_Status st = VOCE_OK;
  DMGR_Device* dev = nullptr;
  uint32_t count = 0;
  if (!pucBuf || !puBytesRead || !puEnd) {
    UT_ErrorLog(UT_MOD_API, "NULL pointer passed\n");
    st = VOCE_ERR_NULL_POINTER;
    goto out;
  }
  dev = DMGR_GetDevice(uDevId);
  if (!dev) {
    UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
    st = VOCE_ERR_BAD_DEVICE_ID;
    goto out;
  }
  if (dev_state(dev) == DMGR_DEV_BOOTING || dev_state(dev) == DMGR_DEV_CLOSING) {
    UT_ErrorLog(UT_MOD_API, "VOCE_GetCoreDump: Invalid device state\n");
    st = VOCE_ERR_DUMP_STATE;
    goto out;
  }
  // The table has room for four regions.
  count = dev->auDevParams[0] < 4 ? dev->auDevParams[0] : 4;
  if (ucMemIndex >= count) {
    UT_ErrorLog(UT_MOD_API, "VOCE_GetCoreDump: Memory index(%d) out of range(0-%d)\n", ucMemIndex,
                static_cast<int>(count) - 1);
    st = VOCE_ERR_DUMP_INDEX;
    goto out;
  }
  if (uOffset >= dev->auDevParams[5 + ucMemIndex]) {
    UT_ErrorLog(UT_MOD_API, "VOCE_GetCoreDump: Invalid offset in memory\noffset = 0x%x, memory indx = %d\n",
                uOffset, ucMemIndex);
    st = VOCE_ERR_DUMP_OFFSET;
    goto out;
  }
  if (dev_state(dev) == DMGR_DEV_UP) {
    VOCE_CloseDevice(uDevId, 0);
    VOCE_OpenDevice(uDevId, nullptr);
    if (DTL_Reset(uDevId) != 0) {
      UT_ErrorLog(UT_MOD_API, "VOCE_GetCoreDump: Unable to reset device\n");
      st = VOCE_ERR_INTERNAL;
      goto out;
    }
    dev = DMGR_GetDevice(uDevId);
    if (!dev) {
      UT_ErrorLog(UT_MOD_API, "Invalid device id\n");
      st = VOCE_ERR_BAD_DEVICE_ID;
      goto out;
    }
  }
  if (dev_state(dev) == DMGR_DEV_NOT_BOOTED) {
    auto* s = static_cast<Seq*>(calloc(1, sizeof(Seq)));
    if (!s) {
      UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
      st = VOCE_ERR_NO_MEMORY;
      goto out;
    }
    st = queue_seq(&dev->stSupChnl, uDevId, VENG_SetDeviceForDump, s, nullptr);
  }
  if (dev_state(dev) == DMGR_DEV_DUMP) {
    auto* d = static_cast<DumpBlock*>(calloc(1, sizeof(DumpBlock)));
    if (!d) {
      UT_ErrorLog(UT_MOD_API, "No memory avilable\n");
      st = VOCE_ERR_NO_MEMORY;
      goto out;
    }
    *d = DumpBlock{pucBuf, uBufLen, puBytesRead, dev->auDevParams[1 + ucMemIndex],
                   dev->auDevParams[5 + ucMemIndex], uOffset, puEnd, 0};
    st = queue_blocking(&dev->stSupChnl, uDevId, VENG_ReadDeviceMemory, d, nullptr);
  }
out:
  UT_TRACE(UT_MOD_API, 1, "Exiting VOCE_GetCoreDump Status = %d\n", st);
  return st;
}
