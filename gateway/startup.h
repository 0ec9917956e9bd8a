// Start-up sequence, main loop and the 100 ms periodic timer.
//
// Gw_Main brings the board up in a fixed order and then runs the main
// loop on the calling (main) thread until the exit flag is set. The loop
// keeps 100 ticks per second on absolute CLOCK_MONOTONIC deadlines, as the
// board's 100 Hz kernel did. The periodic timer's thread watches the
// default router's MAC every 1200 s.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

constexpr uint32_t kPhysWindowBase = 0x10000000;
constexpr uint32_t kPhysWindowSize = 0x200000;

extern std::atomic<uint8_t> g_oExitFlag;        // set by the debug exit command
extern int g_iPhysMemFd;
extern void* g_pPhysWindow;                     // SoC register window, or null
extern int g_atAppMainMsgQIDs[7];               // link queue handles by index
extern int g_siMCSocket;                        // paging multicast socket
extern uint8_t g_oRouterMac[7];                 // main thread and timer thread
extern uint32_t g_dwRouterWatchCount;           // timer thread only

// The program: start-up and main loop. Returns 0 when start-up ends early
// (unknown board) or the exit flag ends the loop.
int Gw_Main();

// One turn of the main loop after start-up; returns false once the loop
// ends. `deadline_ns` is the loop's absolute CLOCK_MONOTONIC deadline.
bool Gw_MainLoopTurn(int64_t* deadline_ns);

// Blocks SIGTERM and SIGINT in every thread made afterwards and starts a
// thread that waits for them: the first sets the exit flag (the main loop
// ends and Gw_Stop follows); if the program has not ended 3 s later, or
// at a second signal, the stop clean-ups run and the program ends.
// Called first in main, before any other thread exists.
void Gw_WatchStopSignals();

// Stops the link's threads and removes every queue, then ends the
// program with status; never returns.
[[noreturn]] void Gw_Stop(int status);

void BootEnv_Open();
int Gw_ProtocolInit();
void KEMG_SetTimer();
void Timer_1_HISR(union sigval value);

// Main loop period (ns): 10 ms, one tick of the board's kernel.
constexpr int64_t kMainTickNs = 10'000'000;
