// Connections: a DSP voice channel on a TDM timeslot, configured for VoIP
// (RTP) or FoIP (T.38). Creation, enable/disable, loopback and destruction,
// the switch of a VoIP connection to T.38 and the T.38 option handler.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;

// T.38 options: uKeep 0 applies the fax options and level below; the
// automatic switch settings are always taken.
struct VOCE_T38Options {
  uint32_t uKeep;
  DMGR_FaxOpt stFaxOpt;
  uint8_t ucFaxLevel;
  uint32_t uAutoSwitch;
  uint16_t usAutoSwitchEvents;
};

VOCE_Status VOCE_CreateConnection(uint32_t uDevId, uint32_t uConnId, uint16_t wConnType,
                                  uint16_t wTimeslot, uint8_t ucAU_Law,
                                  const VOCE_ReqBlock* pstReqBlk, PFNVoceEventCb pfnEventCb);
VOCE_Status VOCE_DestroyConnection(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_EnableConnection(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_DisableConnection(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_Loopback(uint32_t uConnId1, uint32_t uConnId2, uint32_t uType,
                          const VOCE_ReqBlock* pstReqBlk);

// Request handlers (engine contract).
VOCE_Status VENG_CreateConnection(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_DestroyConnection(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_ChngConnState(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_Loopback(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SwitchToT38(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetT38Options(VENG_Chnl* chnl, DTL_Msg* msg);
