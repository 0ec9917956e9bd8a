// The default gateway of an interface.
//
// The board's kernel answers a private socket request for it; this kernel
// has none, so the hosted board reads the routing table instead.
#pragma once

#include <cstdint>

// Writes the gateway of the default route through `ifname` (network byte
// order) and returns 0; -1 when there is none or the table cannot be read.
int plat_default_gateway(const char* ifname, uint32_t* gw);
