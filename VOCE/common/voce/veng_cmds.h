// Builders of the voice-channel and device DSP commands. Each builds one
// command in host layout: sent alone (msg null; a zeroed buffer of the
// rounded length plus 4, freed after VENG_SendMsg) or appended to a message
// being assembled (VENG_AsmInit). A field out of its range gives -68004 and
// nothing is sent or appended.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct VENG_Chnl;
struct DMGR_VoiceOp;
struct DMGR_VoiceOpt;
struct DMGR_DtmfOpt;
struct DMGR_FaxOpt;
struct DMGR_Gains;
struct DMGR_EchoCancel;
struct DMGR_Cmd805B;
struct DMGR_JbOpt;
struct DMGR_Cmd8092;

// Capacity of an assembled message's command buffer.
constexpr uint32_t VENG_ASM_CAP = 256;

// Prepares msg to collect commands for chnl in buf (VENG_ASM_CAP bytes, zeroed).
void VENG_AsmInit(DTL_Msg* msg, uint8_t* buf, const VENG_Chnl* chnl);

VOCE_Status VENG_CreateChannel(VENG_Chnl* sup, uint16_t connType, uint16_t timeslot, DTL_Msg* msg);
VOCE_Status VENG_DestroyChannel(VENG_Chnl* sup, uint16_t dspChnl, DTL_Msg* msg);
VOCE_Status VENG_DeviceCmd0013(VENG_Chnl* sup, DTL_Msg* msg);
VOCE_Status VENG_DeviceCmd010A(VENG_Chnl* sup, bool enable, DTL_Msg* msg);
VOCE_Status VENG_RemoveParticipant(VENG_Chnl* sup, uint16_t dspChnl, uint16_t confIndex,
                                   DTL_Msg* msg);
VOCE_Status VENG_VoipVopena(VENG_Chnl* ch, const DMGR_VoiceOp* op, DTL_Msg* msg);
VOCE_Status VENG_VoipVceopt(VENG_Chnl* ch, const DMGR_VoiceOpt* opt, DTL_Msg* msg);
VOCE_Status VENG_VoipDtmfOpt(VENG_Chnl* ch, const DMGR_DtmfOpt* opt, DTL_Msg* msg);
VOCE_Status VENG_FoipFaxOpt(VENG_Chnl* ch, const DMGR_FaxOpt* opt, DTL_Msg* msg);
VOCE_Status VENG_VoipDgain(VENG_Chnl* ch, const DMGR_Gains* g, DTL_Msg* msg);
VOCE_Status VENG_VoipEchoCancel(VENG_Chnl* ch, const DMGR_EchoCancel* e, DTL_Msg* msg);
VOCE_Status VENG_LoopbackCmd(VENG_Chnl* ch, uint32_t type, uint16_t otherDsp, DTL_Msg* msg);
VOCE_Status VENG_FoipFaxLevel(VENG_Chnl* ch, uint8_t level, DTL_Msg* msg);
VOCE_Status VENG_VoipCmd805B(VENG_Chnl* ch, const DMGR_Cmd805B* g, DTL_Msg* msg);
VOCE_Status VENG_VoipJbopt(VENG_Chnl* ch, const DMGR_JbOpt* j, DTL_Msg* msg);
VOCE_Status VENG_VoipCmd8092(VENG_Chnl* ch, const DMGR_Cmd8092* c, DTL_Msg* msg);
VOCE_Status VENG_LoopbackConnect(VENG_Chnl* ch, uint16_t otherTimeslot, DTL_Msg* msg);
VOCE_Status VENG_LoopbackPrepare(VENG_Chnl* ch, DTL_Msg* msg);

// Packing of the option words, shared with the pass-through's inverse.
bool VENG_PackVceopt(const DMGR_VoiceOpt* o, uint16_t w[4]);
void VENG_UnpackVceopt(const uint16_t w[4], DMGR_VoiceOpt* o);
bool VENG_PackDtmfOpt(const DMGR_DtmfOpt* o, uint16_t* w1);
void VENG_UnpackDtmfOpt(uint16_t w1, DMGR_DtmfOpt* o);
bool VENG_PackEchoCancel(const DMGR_EchoCancel* e, uint16_t* w1);
void VENG_UnpackEchoCancel(uint16_t w1, DMGR_EchoCancel* e);
