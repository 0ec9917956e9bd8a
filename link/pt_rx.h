// Receive side of the link: the receive thread, validation, acknowledgement,
// duplicate filter and dispatch.
//
// ptPktRxThread owns the unicast socket (own address, port 5588) and the
// multicast socket (group 239.20.19.50, port 6254). Each datagram is
// length-checked, filtered (multicast for other boards), validated
// (checksum, code), answered and dispatched by class. The same thread reads
// protrx and fires the link's timers.
//
// DESIGN: a reliable datagram is acknowledged only once it was taken: when
// its message cannot be queued for the application (no reader, queue full)
// it gets no acknowledgement and is not recorded by the duplicate filter,
// so the call server's retransmission delivers it later. Repeats of a
// taken datagram are acknowledged again and dropped. Call-server orders
// are taken only from the call server once its address is known. NAKs and
// echo replies to other peers are rate-limited.
#pragma once

#include <cstdint>

int ptPktRxStart(void* arg);
void ptPktRxStop();
int ptPktOpenUnicastSocket(uint16_t port = 5588);
int ptPktOpenMulticastSocket();
int ptPktRxJoinGroup();
int ptPktRxLeaveGroup();

// Duplicate filter: true when (source, sequence, checksum) repeats the
// source's last taken reliable datagram within 3 s. ptRxDupCheck also
// records it; ptRxDupSeen only looks and ptRxDupRecord only records.
void ptRxDupInit();
bool ptRxDupCheck(uint32_t ipv4, uint16_t port, uint16_t sequence, uint16_t checksum);
bool ptRxDupSeen(uint32_t ipv4, uint16_t port, uint16_t sequence, uint16_t checksum);
void ptRxDupRecord(uint32_t ipv4, uint16_t port, uint16_t sequence, uint16_t checksum);
void ptRxDupTerm();

// Processes one received datagram as the receive thread does (tests).
// fromMcast: it came in on the multicast socket.
void ptPktRxProcessForTest(const uint8_t* datagram, int len, uint32_t srcIPv4, uint16_t srcPort,
                           bool fromMcast);

// The call server's address (host order; 0: not known, orders from any
// source are taken). Set by the application from its configuration and
// when registration pins it.
void ptSetCallServerAddr(uint32_t ipv4);

struct PtRxStats {
    uint32_t received;      // datagrams of 14..1020 bytes
    uint32_t badLength;
    uint32_t badChecksum;
    uint32_t badCode;
    uint32_t mcastFiltered;
    uint32_t duplicates;
    uint32_t delivered;     // messages queued for the application
    uint32_t refused;       // not queued (no reader, full): left unacknowledged
    uint32_t foreign;       // call-server orders from another source
    uint32_t notTavo;       // class 2 from a node type other than the call server's
    uint32_t rateLimited;   // NAKs and echo replies not sent
    uint32_t acksSent;
    uint32_t naksSent;
};
PtRxStats ptRxStats();
