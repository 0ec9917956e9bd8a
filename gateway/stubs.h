// Stand-ins for the gateway functions and tables that later work builds:
// line control, line-board hardware, DSP bring-up and channels, system
// tones, board handlers and the web server. Each does what its callers here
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
extern uint8_t g_oFaxEcmEnable;
extern uint8_t g_aucSltType[4];

// Set and cleared by the download code; the main loop only reads it.
extern std::atomic<uint8_t> g_oDownloading;

// ---- web ----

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

// Start-up steps that are stand-ins here, in the order they ran (tests).
const std::vector<std::string>& Stub_StartupSteps();

// Clears what the stand-ins were asked (tests).
void Stub_ResetCalls();
