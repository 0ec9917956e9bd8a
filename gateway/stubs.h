// Stand-ins for the gateway functions and tables that later work builds:
// line control, line-board hardware, DSP bring-up and channels, call
// handlers, system tones, board handlers, NMS statistics and alerts and
// the web server. Each does what its callers here
// need and nothing more; this file and stubs.cpp go away piece by piece.
#pragma once

#include "gateway/dspchan.h"   // callers of the DSP channel functions include this file
#include "gateway/line.h"
#include "gateway/linehw.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// ---- per-port call state ----
extern uint8_t g_oCallerIdReceiveBit[32];
extern uint8_t g_oBlkChannel[32];           // 0 free, 1/2 blocked
extern uint8_t g_oFaxEcmEnable;
extern uint8_t g_aucSltType[4];

// Set and cleared by the download code; the main loop only reads it.
extern std::atomic<uint8_t> g_oDownloading;

// ---- caller ID (per port) ----
struct CID_INFO {
    uint8_t CidState[32];       // 0 idle, 1 start, ... 7 done
    uint32_t CidTicks[32];
};
extern CID_INFO pxCidInfo;
extern uint8_t g_oCallerIdSendBit[32];
extern uint16_t g_wCidBaseTime[32];
extern uint16_t g_oFskSendReadyTime[32];
extern uint8_t g_oCidFixTiming[32];
extern uint8_t g_oCidRingPattern[32];
int Cid_Default(uint8_t port);
int Cid_UkPolarity(uint8_t port);
int Cid_Dtmf(uint8_t port);

// ---- web ----

// ---- NMS statistics slots and alerts ----
struct NmsStatSlot {
    uint8_t active;
    uint8_t item;           // 1 packets, 2 voice, 3 fax
    uint16_t timer;         // seconds to the next report
    uint16_t period;        // seconds
    uint16_t count, total;  // reports sent, reports asked for
    uint32_t portMask;      // by slot
};
extern NmsStatSlot NmsStatData[5];
void Flush_NMS_Alerts();
void Nms_SamplePacketStat();
void Report_PacketStat(int slot);
void accmulateVoicestat(int port, int slot);
void Report_VoiceStat(int slot);
void accmulateFaxstat(int port, int slot);
void Report_FaxStat(int slot);
void Nms_ClearSlot(int slot);

// ---- NMS alerts ----
void Send_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code);
int Queue_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code);
struct StubAlert {
    bool queued;
    uint8_t kind, channel;
    uint16_t code;
};
std::vector<StubAlert> Stub_Alerts();   // called from the DSP receive thread too
void Stub_ClearAlerts();

// ---- serial device monitor and downloads (other subsystems; weak, so
// their real definitions take over) ----
int PsuMon_SendCtrl(const uint8_t* msg, int length);
int FtpClientCreate();
void* TftpUpgradeTask(void* arg);
// What the stand-ins above were asked, for tests.
struct StubRecord {
    std::vector<std::vector<uint8_t>> psuCtrl;
    int ftpStarts = 0;
};
StubRecord& Stub_Record();
int Stub_TftpStarts();          // TftpUpgradeTask runs on its own thread

// ---- CSLNK handlers ----
void Process_NMS_StatReq(uint8_t port, const uint8_t* body, int length);
void Cmd_Line_Control(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_CallerInfo(uint8_t port, int length, const uint8_t* typeByte);

// Start-up steps that are stand-ins here, in the order they ran (tests).
const std::vector<std::string>& Stub_StartupSteps();

// Calls of the handlers above, for tests: type -> count.
uint32_t Stub_HandlerCalls(uint8_t type);
void Stub_ResetCalls();
