// DSP pass-through commands: ready-made DSP command records, patched in
// place from per-port words and sent through the library's pass-through
// call on a port's connection, a connection id or the device.
//
// A record is patched and copied under one lock and the copy is sent after
// it is released, so two senders of the same record never mix their words
// and a slow DSP reply holds up no other sender.
#pragma once

#include <cstdint>
#include <functional>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;

constexpr int kPassThruWords = 750;

struct PASSTHRU_CMD {
    uint16_t usFlags;           // library message flags
    uint16_t usMsgLength;
    uint16_t usChannel;
    uint16_t usReserved;
    uint32_t uFifoLength;       // bytes of the command in ausFifo
    uint16_t ausFifo[kPassThruWords];   // little-endian words, DSP command layout
};

constexpr int kPassThruCmds = 95;
constexpr uint8_t VOIP_VOICE_OPT_ENABLE = 8;

extern PASSTHRU_CMD g_stPassThruCmds[kPassThruCmds];
extern PASSTHRU_CMD g_stRedirectCmds[3];
extern PASSTHRU_CMD g_stGainCmd;
extern PASSTHRU_CMD g_stEcGainCmd;

constexpr int kGainSteps = 47;
extern const int16_t g_asRxGainTable[kGainSteps];
extern const int16_t g_asTxGainTable[kGainSteps];

// Per-port words (slot-indexed).
extern int16_t g_wRxGainWord[32];       // -50 at start
extern int16_t g_wTxGainWord[32];
extern int32_t g_aiPortCurGain[32];
extern uint16_t g_wToneCtrl_Fifo4[32];  // 0x001F at start
extern uint16_t g_wVoice_Pt_Fifo5[32], g_wVoice_Ssrc_Fifo9[32], g_wVoice_Ssrc_Fifo10[32];
extern uint16_t g_wPacket_Tx_Fifo4[32], g_wPacket_Rx_Fifo5[32], g_wPacket_Opt_Fifo8[32];
extern int32_t g_iIpServiceMode;        // -1 at start

void Set_PassThru_Cmd(uint8_t port, uint8_t cmd);
void Set_PassThru_Cmd_ConID(uint32_t conId, uint8_t cmd);
void Set_PassThru_Cmd_Device(uint8_t cmd);
void Set_PassThru_Redirect(uint8_t type);
void Set_PassThru_TimeSlot_Mode(uint8_t cmd);
void Set_PassThru_Gain(uint8_t port, uint8_t gain);
void Set_PassThru_TxGain(uint8_t port, uint8_t gain, uint8_t keep);
void Set_PassThru_ECGain(uint8_t port, uint8_t gain);

int Vsp_SelectIpService(int32_t mode);
int Vsp_SetServiceCmd66(int32_t mode, uint16_t value);
int Vsp_SetServiceCmd67(int32_t mode, uint16_t a, uint16_t b);
int Vsp_SetUdpPortRange(int32_t mode, uint16_t first, uint16_t last);
int Vsp_SetIpHeaderTemplate(int32_t mode, uint32_t addr, uint16_t first, uint16_t last);

// A copy of record `cmd` taken under the table's lock (an empty record for
// a number outside the table), and the send of such a copy as it stands.
PASSTHRU_CMD PassThru_Copy(uint8_t cmd);
VOCE_Status PassThru_SendCopy(uint32_t id, uint8_t level, const PASSTHRU_CMD& copy);

// Runs edit with the table's lock held, so a record that edit changes is
// never copied for a send half-changed (callers outside the senders, such
// as the console's debug words). edit must not send: the lock is held.
void PassThru_Locked(const std::function<void()>& edit);

// The pass-through call every sender goes through (VOCE_PassThru as a
// blocking request without a reply buffer); tests put a recorder here.
using PassThruSendFn = VOCE_Status (*)(uint32_t id, uint8_t level, DTL_Msg* msg);
extern PassThruSendFn g_pfnPassThruSend;

// Every record of the table holds its whole parameter list (tests).
bool PassThru_TableConsistent();
