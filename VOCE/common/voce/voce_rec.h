// Record and play: speech of a connection recorded into host memory, host
// speech played into a connection, and host speech passed through the DSP
// to change its coding. Speech travels as data frames (SYNCDAT pieces and
// a closing SYNCEOF) in class-2 commands and events of the channel; a UT
// timer ends a recording or playing after its duration.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct VENG_Chnl;

constexpr uint16_t VENG_FC_RECPLAY = 0x9400;
constexpr uint16_t VENG_FC_RECPLAY_9401 = 0x9401;
constexpr uint16_t VENG_FC_SYNCDAT = 0x9402;
constexpr uint16_t VENG_FC_SYNCEOF = 0x9403;
constexpr uint16_t VENG_FC_RECSETUP = 0x9404;

// Largest piece of frame data one SYNCDAT or SYNCEOF carries.
constexpr uint32_t VENG_SPEECH_FIRST_PIECE = 240;
constexpr uint32_t VENG_SPEECH_PIECE = 244;

VOCE_Status VOCE_StartRecording(uint32_t uConnId, uint8_t ucMediaHost, uint8_t ucCodec,
                                uint8_t ucSrcType, uint32_t uDuration, void* pvBuffer,
                                uint32_t uBufLen, PFNVoceReqDoneCb pfnFrameCb,
                                const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_StopRecording(uint32_t uConnId);
VOCE_Status VOCE_StartPlaying(uint32_t uConnId, uint8_t ucMediaHost, uint8_t ucCodec,
                              uint8_t ucSrcType, uint32_t uDuration, const void* pvData,
                              uint32_t uDataLen, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_StopPlaying(uint32_t uConnId);
// The frames the DSP returns are handed to a completion callback as the
// request's data (a blocking caller gets the status only).
VOCE_Status VOCE_ConvertHostSpeechData(uint32_t uConnId, const void* pvInput, uint32_t uInLen,
                                       uint8_t ucSrcCoding, uint32_t uWord1, uint32_t uWord2,
                                       uint8_t ucDstCoding, const VOCE_ReqBlock* pstReqBlk);

// Command builders (connection channel).
VOCE_Status VENG_RecPlayControl(VENG_Chnl* ch, uint8_t mode, uint8_t c1, uint8_t t1, uint8_t t2,
                                uint8_t c2);
VOCE_Status VENG_RecordSetup(VENG_Chnl* ch);
VOCE_Status VENG_RecPlayCmd9401(VENG_Chnl* ch, uint8_t value);
VOCE_Status VENG_AckSpeechFrame(VENG_Chnl* ch, uint16_t fcode);

// Request handlers (engine contract).
VOCE_Status VENG_StartRecording(VENG_Chnl* ch, DTL_Msg* msg);
VOCE_Status VENG_StartPlaying(VENG_Chnl* ch, DTL_Msg* msg);
VOCE_Status VENG_ConvertHostSpeechData(VENG_Chnl* ch, DTL_Msg* msg);
