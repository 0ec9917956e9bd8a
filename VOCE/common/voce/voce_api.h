// The library's entry points for bringing it up and down, opening the DSP
// device, registering event callbacks and sending the application's own
// DSP commands (pass-through) through the request engine.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct DMGR_Device;
struct VENG_Chnl;

VOCE_Status VOCE_Init(void);
VOCE_Status VOCE_Close(void);
bool VOCE_IsInitialized(void);

VOCE_Status VOCE_RegisterEventCallback(uint32_t uId, uint8_t ucLevel, PFNVoceEventCb pfnCb);

VOCE_Status VOCE_OpenDevice(uint32_t uDevId, PFNVoceEventCb pfnDevCb);
VOCE_Status VOCE_CloseDevice(uint32_t uDevId, uint32_t uMode);
VOCE_Status APPITF_CloseDevice(DMGR_Device* pstDev, uint32_t uMode);

// Sends the caller's commands (host layout) to a connection (level 0), the
// device (1) or a conference (2) and returns the DSP's whole response fifo.
// Blocking without a request block; with one the callback gets the data.
// A response larger than *puRespLen is an error and nothing is copied.
VOCE_Status VOCE_PassThru(uint32_t uId, uint8_t ucLevel, DTL_Msg* pstMsg,
                          const VOCE_ReqBlock* pstReqBlk, void* pvResp, uint32_t* puRespLen);

void VOCE_PrintFrameStats(void);

// The pass-through request handler, and the copy of configured VoIP
// settings it keeps from every command sent on a VoIP connection.
VOCE_Status VENG_PassThru(VENG_Chnl* pstChnl, DTL_Msg* pstMsg);
void VENG_ExtractVoIPParams(VENG_Chnl* pstChnl, void* pvVoipBlock, const uint8_t* pucCmd,
                            uint32_t uAvail);
