// Tones, caller ID and the TDM bus: the DSP plays and stops tones of a
// country record on a connection, generates an on-hook caller-ID message
// (with an optional alerting tone), detects caller ID, and takes the
// device's TDM bus set-up. Each call copies what it needs from the
// country records (country.h) into its request.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/country.h"
#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct VENG_Chnl;

constexpr int VOCE_TDM_BUSES = 4;

struct VOCE_TdmBus {
  uint8_t ucBus;            // below the bus mode
  uint8_t aucFlag[8];       // flags 1 to 8, each 0 or 1
  uint16_t wFirst;          // 3 to 1023
  uint8_t ucFlag9;
  uint8_t ucFlag10;
  uint16_t wSecond;         // at most 4095
  uint16_t wThird;          // at most 4095
  uint8_t aucPad[2];
};
static_assert(sizeof(VOCE_TdmBus) == 20, "a bus entry is 20 bytes");

struct VOCE_TdmParams {
  uint16_t wBusMode;        // 1, 2 or 4
  uint8_t ucBusCount;       // at most the bus mode
  VOCE_TdmBus astBus[VOCE_TDM_BUSES];
};

// Longest caller-ID message per mode: its command length is a u8.
constexpr uint32_t VOCE_CID_MAX_MODE1 = 246;
constexpr uint32_t VOCE_CID_MAX_MODE0 = 247;

VOCE_Status VOCE_StartTone(uint32_t uConnId, uint8_t ucDirection, uint32_t uToneId,
                           uint32_t uCountry, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_StopTone(uint32_t uConnId, uint16_t wValue, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_StartCallerId(uint32_t uConnId, const char* pcMessage, uint8_t ucMode,
                               uint32_t uCountry, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_StopCallerId(uint32_t uConnId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_EnableCIDDetection(uint32_t uConnId, uint32_t uCountry, uint8_t ucMode,
                                    const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_SetTDMParams(uint32_t uDevId, const VOCE_TdmParams* pstTdm,
                              const VOCE_ReqBlock* pstReqBlk);

// Request handlers (engine contract).
VOCE_Status VENG_StartTone(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_StopTone(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_StartCallerId(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_StopCallerId(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_EnableCIDDetection(VENG_Chnl* chnl, DTL_Msg* msg);
VOCE_Status VENG_SetTDMParams(VENG_Chnl* chnl, DTL_Msg* msg);
