// Conferences: DSP mixing rooms on a device, named by the application's
// conference id, with a DSP conference index below 64. Participants are
// DSP channels of their own (TDM-side or IP-side), kept as connections
// with participant kind 0 or 1, so the connection functions enable,
// disable and destroy them. Conference requests run on the device's
// supervisor channel.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;

VOCE_Status VOCE_CreateConference(uint32_t uDevId, uint32_t uConfId, const VOCE_ConfParams* pstParams,
                                  uint32_t uOptFlag, const VOCE_ConfOptions* pstOptions,
                                  const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_DestroyConference(uint32_t uConfId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_CreateTdmSideParticipant(uint32_t uConfId, uint32_t uPartId, uint16_t wTimeslot,
                                          uint8_t ucAU_Law, const VOCE_ReqBlock* pstReqBlk,
                                          PFNVoceEventCb pfnEventCb);
VOCE_Status VOCE_CreateIpSideParticipant(uint32_t uConfId, uint32_t uPartId,
                                         const VOCE_ReqBlock* pstReqBlk, PFNVoceEventCb pfnEventCb);
VOCE_Status APPITF_CreateParticipant(uint32_t uConfId, uint32_t uPartId, uint16_t wTimeslot,
                                     uint8_t ucLaw, uint32_t uKind, const VOCE_ReqBlock* pstReqBlk,
                                     PFNVoceEventCb pfnEventCb);
VOCE_Status VOCE_DestroyParticipant(uint32_t uPartId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_EnableParticipant(uint32_t uPartId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_DisableParticipant(uint32_t uPartId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_PutParticipantOnHold(uint32_t uPartId, uint32_t uHoldState, uint32_t uSrcPartId,
                                      const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_MuteParticipant(uint32_t uPartId, uint16_t wMute, const VOCE_ReqBlock* pstReqBlk);

// Request handlers (engine contract).
VOCE_Status VENG_CreateConference(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_CreateParticipant(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_DestroyConference(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_PutParticipantOnHold(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_MutePartId(VENG_Chnl* chnl, DTL_Msg* msg);
