// The voice DSP's bring-up at start-up and each port's DSP voice channel:
// creation with its standard commands, destruction with everything that
// hangs on it, tones, the switch to T.38 and the fax set-up thread.
//
// A port's connection id is its slot number. The per-port fields have no
// lock: each port's are changed by the thread that handles its call; the
// fax set-up thread is joined before the channel is destroyed.
#pragma once

#include <atomic>
#include <cstdint>

#include "VOCE/common/voce/voce_netparams.h"
#include "VOCE/common/voce/voce_tone.h"

struct VOCE_T38Options;

extern int32_t g_uiConId[32];           // DSP connection id (the port), -1 none
extern uint8_t g_oFaxEcmEnable;         // 1: T.38 with error correction (debug words)
extern uint8_t g_oUdRedirectOn[32];
extern uint8_t g_oDestroyFailCount;
extern VOCE_TdmParams g_stTdmParams;
extern VOCE_DevIpInfo g_stDevIpInfo;
extern const uint8_t g_acDevDestMac[6];

// Tones
extern uint8_t g_oPendingTone[32];      // 255 none, 0 stop, else a tone id
extern uint8_t g_oConfTone[32];

// Trace options
extern uint8_t g_oUdTraceEnable[32];
extern uint8_t g_oUdTraceSpu[32];       // low nibble: copy packets; bit 7: copying is on
extern uint8_t g_oUdTraceDest;          // redirect type 0 or 1
extern uint8_t g_bFaxTcf;

// Per-port call state reset with the channel.
struct PEER_INFO {
    uint32_t addr;
    uint16_t rtpPort;
    uint8_t leg;
    uint8_t mac[6];
};
extern uint8_t g_oConnectedRxTx[32][2];  // per leg: 1 receive, 2 transmit
extern uint8_t g_oLoopbackOn[32];
extern uint8_t g_oIpParamsSet[32];
extern int32_t g_iLoopPartner[32];
extern uint32_t g_dwLastPeerIp[32];
extern uint8_t g_oDtmfBypass[32];
extern uint8_t g_acPeerMac[32][6];
extern uint8_t g_oSrtpConnected[32];
extern uint32_t g_dwLastPeerPort[32];
extern uint8_t g_oEchoCanState[32];
extern uint8_t g_oFaxToneEnableReq[32];
extern uint8_t g_oFaxToneDisableReq[32];
extern PEER_INFO g_astPeerInfo[32];
extern uint8_t g_oModemJbSet[32];
extern uint8_t g_oVoiceConnectSRTP[32];
extern uint8_t g_oConnectLeg[32];       // 1 or 2

int VAINIT();
// Start-up: the per-port redirect and conference-tone bytes to 0.
void Dsp_ClearPortTables();
int Voce_Create_Channel(uint8_t port);
int Voce_Destroy_Channel(uint8_t port);
void Voce_Start_Tone(uint8_t port, uint8_t tone, uint8_t direction);
void Voce_Start_Tone_Ex(uint8_t port, uint32_t conId, uint8_t tone, uint8_t direction);
void Voce_Stop_Tone(uint8_t port);
void Voce_Stop_Tone_Ex(uint32_t conId);
int32_t Voce_Switch_T38(uint32_t conId, uint32_t* reqId, uint8_t mode);
// The same, with the id stored where the completion check looks for it.
int32_t Voce_Switch_T38(uint32_t conId, std::atomic<int32_t>* reqId, uint8_t mode);
int32_t SendConfigureT38(uint32_t conId, const VOCE_T38Options* options, uint8_t mode);
void* FaxPortConfigThread(void* arg);

// The bring-up's shell command; tests put a recorder here so that no
// interface of the test machine is touched.
using DspShellFn = int (*)(const char* command);
extern DspShellFn g_pfnDspShell;
