// Module state of the link transport shared by its parts (bring-up, send,
// receive, handshake hooks). One struct, each field with its owner.
#pragma once

#include <atomic>
#include <cstdint>

struct PtStackState {
    // Written once by ptDEZProtInitialize before any link thread runs.
    uint32_t ownIPv4;           // host order
    uint8_t ownMac[6];
    // Version byte of the last class 2/1 unicast datagram: written by the
    // receive thread, read by senders.
    std::atomic<uint8_t> tavoVersion;
    // Firewall detection (pt_fwd.cpp): mode flag from the start-up flags,
    // and the mapped address (network order, 0 = none) that keys the
    // board's codes while enabled.
    std::atomic<uint8_t> fwdEnabled;
    std::atomic<uint32_t> fwdMappedIPv4;
    // The call server's address (host order, 0 = not known yet): set by
    // the application from its configuration and at registration. While
    // known, category-4 orders from other sources are dropped.
    std::atomic<uint32_t> callServerIPv4;
    // Sockets, opened by the receive side at start and shared with the
    // transmit side; -1 when closed.
    std::atomic<int> ucSock;
    std::atomic<int> mcSock;
};
extern PtStackState g_ptStack;
// The multicast socket (the application leaves and rejoins the group on it).
extern int g_siPtMcSocket;
