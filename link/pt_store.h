// Store of unacknowledged reliable datagrams and their retransmission.
//
// A reliable datagram is built in a store block, committed to the
// outstanding list and its retransmission timer armed before it is first
// sent, so an acknowledgement that arrives at once finds a committed block.
// Unacknowledged it is sent again 300, 170, 190 and 210 ms apart and given
// up 230 ms after the last send. Later reliable datagrams to the same
// address wait behind it (stop-and-wait per destination, pt_timer.h).
//
// DESIGN: blocks come from the heap (one per datagram) and the outstanding
// list is a doubly linked list guarded by the store lock. A block whose
// links disagree with the list fails alone: it is freed (never the whole
// store, which timers point into).
#pragma once

#include <cstdint>

#include "link/pt_pkt.h"

constexpr uint16_t PT_STORE_FREE = 0xFFFF;
constexpr uint16_t PT_RETX_RETRIES = 4;
constexpr uint16_t PT_RETX_TIMEOUT = 150;   // stored; first wait is 150 + 150
constexpr uint16_t PT_RETX_STEP = 20;

void ptTxStoreInit();
void ptTxStoreTerm();
PT_TX_PKT* ptTxStoreAlloc(uint16_t payloadLength);
void ptTxStoreDiscard(PT_TX_PKT* block);
void ptTxStoreCommit(PT_TX_PKT* block);
void ptTxStoreRelease(PT_TX_PKT* block);
void ptTxStoreFree(PT_TX_PKT* block);
// Outstanding blocks (tests).
int ptTxStoreCount();

// Arms the retransmission of a committed reliable block and sends it now
// unless it waits behind another datagram to the same address. Called by
// ptPktSend under the send lock.
void ptPktSendArmRetx(PT_TX_PKT* block, bool reliable);
int ptPktRetransmitTimeout(int32_t timerId, uint32_t tag, uintptr_t block);

// Report of a given-up datagram: destination (host order), sequence and
// the datagram. Runs on the receive thread under the send lock; must not
// send. Null: no report.
using PtGiveUpHook = void (*)(uint32_t ipv4, uint16_t port, uint16_t seq, const uint8_t* datagram,
                              uint16_t length);
void ptSetGiveUpHook(PtGiveUpHook hook);

struct PtRetxStats {
    uint32_t sent;          // first sends of reliable datagrams
    uint32_t resent;        // retransmissions
    uint32_t acked;         // released by an acknowledgement
    uint32_t givenUp;
    uint32_t unsound;       // blocks freed because they looked broken
};
PtRetxStats ptRetxStats();
// Counts a datagram released by its acknowledgement.
void ptRetxNoteAcked();
