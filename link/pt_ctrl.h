// A received control datagram (header flag 0x40) as the receive thread
// hands it to the firewall-detect and peer group handlers.
#pragma once

#include <cstdint>

struct PtCtrlRx {
    const uint8_t* payload;     // after the header; byte 0 the control kind
    uint16_t length;            // payload bytes
    uint32_t srcIPv4;           // host order
    uint16_t srcPort;           // host order
    uint8_t hdrFlags;           // the header's flags
};
