// Memory and PHY access of the maintenance console: the memory windows
// mapped at start-up, "mr" and "mw" on them, and "phy" through the DSP.
#pragma once

#include "maint/cli.h"

#include <cstdint>

// Maps the register window and the areas that the Ethernet driver
// reports; a window that cannot be mapped stays unmapped. Always 0.
int MEM_MapInit(void);
uint32_t MEM_GetRegBase(void);
uint32_t MEM_GetRegSize(void);
void* MEM_GetRegMap(void);
uint32_t MEM_GetArea0Base(void);
uint32_t MEM_GetArea0Size(void);
void* MEM_GetArea0Map(void);
int MEM_IsArea0Mapped(void);

void mnt_MemRead(CliLine* line);
void mnt_MemWrite(CliLine* line);
void mnt_Phy(CliLine* line);
uint32_t mnt_HexToUl(const char* text);
int mnt_ToLower(int c);
