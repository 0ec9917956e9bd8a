// Test stand-ins for the gateway hooks the link calls (gateway/hooks.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "gateway/hooks.h"

extern std::atomic<int> g_stubDirectSend;   // Get_TAVP_Mac answers
extern uint8_t g_stubTavpMac[6];
extern uint32_t g_stubTavpIp;               // host order
