// The gateway's globals that the library's header builders read; the
// test program stands in for the gateway.
#include <cstdint>

#include "gateway/hooks.h"

uint8_t g_ucRtpDSCPParam = 0;
uint16_t g_wVlanTag = 0xFFFF;
uint8_t g_oVlanPriority = 0;
