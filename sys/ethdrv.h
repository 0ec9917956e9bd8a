// Board Ethernet driver interface.
//
// Beside the standard network-device requests, the board's Ethernet
// driver serves a few private requests (SIOCDEVPRIVATE 0x89F0 on), issued
// on a socket with a 32-byte interface request: the interface name in the
// first 16 bytes, the request's data from byte 16. They go through the
// platform's dev_netif_ioctl, which reaches the driver (or its stand-in).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long ETH_PRIV_TAG_ROOM = 0x89F0;   // ok: frames carry an 8-byte tag
constexpr unsigned long ETH_PRIV_VLAN_SET = 0x89F1;   // u32 (prio & 7) << 13 | (vid & 0xFFF)
constexpr unsigned long ETH_PRIV_VLAN_CLR = 0x89F2;   // u32 0
constexpr unsigned long ETH_PRIV_WORD = 0x89F9;       // big-endian u32, no result used
constexpr unsigned long ETH_PRIV_THREADREG = 0x89FA;  // thread registry (sys/threadreg.h)

constexpr size_t ETH_IFREQ_DATA = 16;        // offset of the data in the request
constexpr size_t ETH_IFREQ_DATA_SIZE = 16;   // bytes of data the board's request holds

// The packet socket (AF_PACKET, SOCK_DGRAM, protocol 0) these requests
// are issued on; -1 on failure. The caller closes it.
int eth_priv_socket(void);

// Issues private request req for interface ifname on sock. data (len <=
// 16 bytes) is copied to byte 16 of the request and copied back from it
// afterwards, so the driver's answer lands in data. 0, or -1 with errno.
int eth_priv_ioctl(int sock, const char* ifname, unsigned long req, uint8_t* data, size_t len);
