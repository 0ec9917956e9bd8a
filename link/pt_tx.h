// Transmit side of the link: packet construction and the transmit thread.
//
// Every datagram leaves through ptPktSend, which turns a two-part queue
// message into a datagram: class from category, code and source, header,
// destination from the address elements, checksum and code, then the store
// and retransmission for a reliable datagram. ptPktTxThread reads prottx
// for what the application and the receive thread queue there. The send
// lock serialises every build and send, whatever the thread.
#pragma once

#include <cstdint>

#include "link/pt_pkt.h"

// Where a send record came from.
enum : uint8_t {
    PT_TXB_STORE = 1,
    PT_TXB_STATIC = 2,
    PT_TXB_HEAP = 3,
};

int ptPktTxStart(void* arg);
void ptPktTxStop();
bool ptPktTxStarted();
// keyNamed: the key address (network order) for PT_SEND_NAMED_KEY.
int ptPktSend(const uint8_t* queueMessage, uint8_t headerFlags, uint32_t sendFlags,
              uint32_t keyNamed = 0);
int ptPktTransmit(const PT_TX_DESC* desc, const uint8_t* datagram);
int ptPktSetTos(uint8_t tos);
uint16_t ptPktLocalPort();
int ptMcastAddrTlvs(uint8_t* out);
void ptSleepMs(uint32_t ms);
uint16_t ptPktNextSeq();
int ptPktSendInitMc(int sock);
int ptPktSendInitLb(int sock);
// Class byte of a queue message, 0 when invalid.
uint8_t ptPktClassOf(uint8_t category, uint32_t code, uint8_t source);

// The send lock, held for a scope.
class PtSendLock {
public:
    PtSendLock();
    ~PtSendLock();
    PtSendLock(const PtSendLock&) = delete;
    PtSendLock& operator=(const PtSendLock&) = delete;
};

// Hook for the firewall-detect handshake: a given-up reliable datagram
// (called under the send lock before the block is freed).
void ptPktGiveUpNotice(const PT_TX_PKT* block);

// Tests: sets the next sequence number the counter hands out minus one.
void ptPktSetSeqForTest(uint16_t counter);
