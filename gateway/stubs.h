// Stand-ins for the gateway functions and tables that later work builds:
// line control, line-board hardware, DSP bring-up and channels, call
// handlers, system tones, board handlers, NMS statistics and alerts and
// the web server. Each does what its callers here
// need and nothing more; this file and stubs.cpp go away piece by piece.
#pragma once

#include "gateway/callerid.h"
#include "gateway/dspchan.h"   // callers of the DSP channel functions include this file
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// ---- per-port call state ----
extern int32_t g_uiConId[32];               // DSP connection id, -1 none
extern uint8_t g_oVoiceConnected[32];       // 1: a call is connected
extern uint8_t g_oFaxEcmEnable;
extern uint8_t g_aucSltType[4];

// Set and cleared by the download code; the main loop only reads it.
extern std::atomic<uint8_t> g_oDownloading;

// ---- per-port call and fax state of the call handlers ----
extern uint8_t g_oPortCodec[32];            // 255: no codec in use
extern uint16_t usAppSwitchMask_g[32];
extern uint8_t g_oCngFromTavo[32];
void SetPacketSideCtrl(uint8_t port, uint8_t dir, uint8_t disable);

// ---- web ----

// ---- per-port deferred work, reset of the call code's tables ----
void Port_DeferredAction();
void Gw_ResetPortState();
void Dsp_ClearPortTables();

// ---- conference rooms, paging, DTMF levels ----
struct CONF_ROOM {
    uint16_t ConfRoomId;        // 0: room not in use
    uint8_t ConfRoomPort;
    uint8_t PartPort[2];
};
extern CONF_ROOM g_stConfRoom[10];
void Conf_LeaveRoom(int index, int leg);
void Conf_LeaveRoom2(int index, int leg);
void Conf_Destroy(int index);
// Participant id of a port that is a member of a conference room, else -1.
int IsMemberConfRoom(uint8_t port);
void Set_Multicast_Paging(uint32_t group);      // group IPv4, wire order
void DTMF_PCMConfigureLevel(uint8_t port, uint8_t tone, uint8_t direction);

// ---- serial device monitor and downloads (other subsystems; weak, so
// their real definitions take over) ----
int PsuMon_SendCtrl(const uint8_t* msg, int length);
int FtpClientCreate();
void* TftpUpgradeTask(void* arg);
// What the stand-ins above were asked, for tests.
struct StubRecord {
    std::vector<std::vector<uint8_t>> psuCtrl;
    int ftpStarts = 0;
    std::vector<int> packetSide;        // SetPacketSideCtrl: port * 100 + dir * 10 + disable
    std::vector<int> roomsLeft, roomsLeft2, roomsDestroyed;
};
StubRecord& Stub_Record();
int Stub_TftpStarts();          // TftpUpgradeTask runs on its own thread

// ---- CSLNK handlers ----
void Process_CSLNK_CreateChannel(uint8_t port, int length, const uint8_t* typeByte);
void KEMG_CloseRtpPort(uint8_t port, int length, const uint8_t* typeByte);
void Dev_Connect_Voice(uint8_t port, const uint8_t* body, int length);
void Dev_Disconnect_Voice(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_ToneRing(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_Type69(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_DtmfTone(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_DtmfDetect(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_CodecChange(uint8_t port, int length, const uint8_t* typeByte);
void Process_CSLNK_Type74(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_Type75(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_FaxAddr(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_FaxTone(uint8_t port, const uint8_t* body, int length);

// Start-up steps that are stand-ins here, in the order they ran (tests).
const std::vector<std::string>& Stub_StartupSteps();

// Calls of the handlers above, for tests: type -> count.
uint32_t Stub_HandlerCalls(uint8_t type);
void Stub_ResetCalls();
