// PHY register access of the maintenance console.
#pragma once

#include "maint/cli.h"

#include <cstdint>

void mnt_Phy(CliLine* line);
uint32_t mnt_HexToUl(const char* text);
int mnt_ToLower(int c);
