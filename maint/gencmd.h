// General maintenance commands (versions, trace, fault log, reset,
// priorities, forced fault, threads, ping, web password, history).
#pragma once

#include "maint/cli.h"

extern int32_t g_iFaultDepth;

void mnt_Ver(CliLine* line);
void mnt_VerVsp(CliLine* line);
void mnt_VerKernel(CliLine* line);
void mnt_BdIssue(CliLine* line);
void mnt_Trace(CliLine* line);
void mnt_Log(CliLine* line);
void mnt_Reset(CliLine* line);
void mnt_Pid(CliLine* line);
void mnt_TestReset(CliLine* line);
void mnt_Ts(CliLine* line);
void mnt_Ping(CliLine* line);
void mnt_ClearPw(CliLine* line);

// The first occurrence of pattern inside words 1..argc-1, or nullptr.
const char* mnt_FindOption(CliLine* line, const char* pattern);
