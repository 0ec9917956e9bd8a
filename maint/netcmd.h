// Network configuration commands: "nr view", the "nr set" dialog and
// "factory".
#pragma once

#include "gateway/bootserver.h"
#include "maint/cli.h"

void mnt_Nr(CliLine* line);
void mnt_NrView(void);
void mnt_PromptRegMode(void);
void mnt_Factory(CliLine* line);
void mnt_NetDialogSummary(void);
void mnt_NetDialogSave(void);
void mnt_NetFactoryDefaults(void);
int mnt_InetAddr(const char* text);
int mnt_CheckVlanTag(const char* text);
int mnt_CheckPriorityTag(const char* text);
