// Maintenance console: start-up tasks, watchdog feeder, the maintenance
// task with its password gate, command table and interpreter.
#pragma once

#include "maint/cli.h"
#include "maint/debugcmd.h"

#include <cstdint>

struct MaintCmd {
    const char* name;
    void (*handler)(CliLine* line);
    const char* usage;
    const char* help;
    // Argument completer: fills list (at most size entries); the count.
    int (*completer)(CliContext* ctx, int words, char** argv, char last, int size, const char** list);
};

// Bounds of the command table (its own section "cmd_maint").
extern const MaintCmd __start_cmd_maint[];
extern const MaintCmd __stop_cmd_maint[];

extern CliContext g_stCliContext;
extern int32_t g_bMaintSession, g_bMaintActive, g_bFactorySession, g_bHistRecall;

// ---- start-up and watchdog feeder ----
extern int32_t g_iInitGate1Waiters, g_iInitGate2Waiters;
extern int g_iPsuMonCtrlQid;
extern uint32_t g_iPsuMonCtrlType;

int SYS_StartUartThread(void);
int INIT_WaitGate1(void);
int INIT_WaitGate2(void);
void CONS_CreateConsoleChannels(void);
int MAINT_Init(void);

// One 100 ms check of the feeder: kicks through Watchdog_Kick(1) while the
// main tick stands still, at most 49 times in a row.
struct FeederState {
    uint32_t lastTick = 0;
    uint32_t stalls = 0;
};
// 1 when it kicked.
int Feeder_Check(FeederState* st, uint32_t tick, uint8_t enabled);

// ---- maintenance task ----
void* Maint_Task(void* arg);
int MAINT_CommandLoop(CliLine* line);
int MAINT_SetActive(const char* task, int flag);
int MAINT_IsActive(void);
// For a program that ends (tests): waits up to timeout_ms until the
// maintenance task is not acting on a line, and keeps it from acting again,
// so nothing it runs meets the program's exit. 0, or -1 when it stayed busy.
int MAINT_Stop(int32_t timeout_ms);
int CLI_Execute(CliContext* ctx, CliLine* line);
const MaintCmd* CLI_FindCommand(CliContext* ctx, const char* name);
int CLI_ParseArgs(CliContext* ctx, char* text, char** words);
int CLI_CheckInterrupt(CliContext* ctx);
void CLI_PrintHelp(CliContext* ctx, const char* name);
void mnt_Help(CliLine* line);
void mnt_Sys(CliLine* line);
void mnt_Exit(CliLine* line);
void mnt_PrintChunked(const char* text, int length);
void mnt_PrintExitBanner(void);
void mnt_PrintLoginBanner(void);

// Handlers built elsewhere in later work; these answer "not available".
void mnt_NetDialogReset(void);
void mnt_NetDialogInput(CliLine* line);
