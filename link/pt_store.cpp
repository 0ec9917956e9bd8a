// Store of unacknowledged datagrams and retransmission (see pt_store.h).
#include "link/pt_store.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "link/pt_timer.h"
#include "link/pt_tx.h"

namespace {

// Store state, guarded by lock.
struct Store {
    std::mutex lock;
    PT_TX_PKT* first;       // committed blocks, oldest first
    PT_TX_PKT* last;
    int count;
} g_s;

std::atomic<PtGiveUpHook> g_hook{nullptr};
struct {
    std::atomic<uint32_t> sent, resent, acked, givenUp, unsound;
} g_stats;

constexpr size_t kRecord = sizeof(PT_TX_PKT);

uint16_t block_size(uint16_t payload) { return static_cast<uint16_t>((kRecord + payload + 3) & ~3u); }

bool sound(const PT_TX_PKT* b)
{
    uint16_t plen = ntohs(b->hdr.length);
    return plen <= 1024 && b->blockSize == block_size(plen) && b->timeout >= PT_RETX_TIMEOUT &&
           b->timeout <= 300;
}

bool in_list(const PT_TX_PKT* b)
{
    for (PT_TX_PKT* p = g_s.first; p; p = p->next)
        if (p == b)
            return true;
    return false;
}

// Unlinks a committed block; the caller holds the lock. False when the
// block's links disagree with the list (it is then left out of it).
bool unlink_block(PT_TX_PKT* b)
{
    if (!in_list(b))
        return false;
    if (b->prev)
        b->prev->next = b->next;
    else
        g_s.first = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        g_s.last = b->prev;
    b->prev = b->next = nullptr;
    b->storeMark = PT_STORE_FREE;
    g_s.count--;
    return true;
}

} // namespace

void ptTxStoreInit()
{
    std::lock_guard<std::mutex> g(g_s.lock);
    g_s.first = g_s.last = nullptr;
    g_s.count = 0;
}

void ptTxStoreTerm()
{
    std::lock_guard<std::mutex> g(g_s.lock);
    while (PT_TX_PKT* b = g_s.first) {
        g_s.first = b->next;
        std::free(b);
    }
    g_s.last = nullptr;
    g_s.count = 0;
}

PT_TX_PKT* ptTxStoreAlloc(uint16_t payloadLength)
{
    if (payloadLength > 1024)
        return nullptr;
    uint16_t size = block_size(payloadLength);
    auto* b = static_cast<PT_TX_PKT*>(std::calloc(1, size));
    if (!b)
        return nullptr;
    b->storeMark = PT_STORE_FREE;
    b->blockSize = size;
    b->timeout = PT_RETX_TIMEOUT;
    b->kind = PT_TXB_STORE;
    return b;
}

void ptTxStoreDiscard(PT_TX_PKT* b)
{
    if (!b)
        return;
    {
        std::lock_guard<std::mutex> g(g_s.lock);
        if (b->storeMark != PT_STORE_FREE)
            unlink_block(b);
    }
    std::free(b);
}

void ptTxStoreCommit(PT_TX_PKT* b)
{
    std::lock_guard<std::mutex> g(g_s.lock);
    b->storeMark = b->hdr.seq;
    b->next = nullptr;
    b->prev = g_s.last;
    if (g_s.last)
        g_s.last->next = b;
    else
        g_s.first = b;
    g_s.last = b;
    g_s.count++;
}

void ptTxStoreRelease(PT_TX_PKT* b)
{
    if (!b)
        return;
    std::lock_guard<std::mutex> g(g_s.lock);
    if (!unlink_block(b))
        g_stats.unsound++;
    std::free(b);
}

void ptTxStoreFree(PT_TX_PKT* b) { ptTxStoreRelease(b); }

int ptTxStoreCount()
{
    std::lock_guard<std::mutex> g(g_s.lock);
    return g_s.count;
}

// Moves a block to the end of the list (before each retransmission, so the
// list keeps send order).
static void requeue(PT_TX_PKT* b)
{
    std::lock_guard<std::mutex> g(g_s.lock);
    if (!unlink_block(b))
        return;
    uint16_t mark = b->hdr.seq;
    b->prev = g_s.last;
    if (g_s.last)
        g_s.last->next = b;
    else
        g_s.first = b;
    g_s.last = b;
    b->storeMark = mark;
    g_s.count++;
}

void ptSetGiveUpHook(PtGiveUpHook hook) { g_hook = hook; }

PtRetxStats ptRetxStats()
{
    return {g_stats.sent, g_stats.resent, g_stats.acked, g_stats.givenUp, g_stats.unsound};
}

void ptRetxNoteAcked() { g_stats.acked++; }

void ptPktSendArmRetx(PT_TX_PKT* b, bool reliable)
{
    if (!reliable) {
        ptPktTransmit(&b->desc, ptTxDatagram(b));
        return;
    }
    b->retries = PT_RETX_RETRIES;
    b->timeout = PT_RETX_TIMEOUT;
    uint32_t res = 0;
    int32_t id = ptTimerStart(PT_RETX_TIMEOUT + 150, PT_RETX_TAG | ntohs(b->hdr.seq),
                              reinterpret_cast<uintptr_t>(b), -1, ptPktRetransmitTimeout,
                              PT_TMR_POLICY_FIRST, &res);
    if (id != PT_TIMER_NONE && res == PT_TMR_INS_WAITS)
        return;
    g_stats.sent++;
    ptPktTransmit(&b->desc, ptTxDatagram(b));
}

int ptPktRetransmitTimeout(int32_t timerId, uint32_t tag, uintptr_t data)
{
    (void)timerId;
    auto* b = reinterpret_cast<PT_TX_PKT*>(data);
    if (!b)
        return -1;
    PtSendLock lock;
    if (!sound(b)) {
        g_stats.unsound++;
        ptTxStoreRelease(b);
        return 0;
    }
    if (b->retries > 0) {
        ptPktTransmit(&b->desc, ptTxDatagram(b));
        g_stats.resent++;
        requeue(b);
        b->retries--;
        b->timeout = static_cast<uint16_t>(b->timeout + PT_RETX_STEP);
        if (ptTimerStart(b->timeout, tag, data, -1, ptPktRetransmitTimeout, PT_TMR_POLICY_REARM,
                         nullptr) == PT_TIMER_NONE) {
            g_stats.givenUp++;
            ptTxStoreRelease(b);
        }
        return 0;
    }
    g_stats.givenUp++;
    if (PtGiveUpHook h = g_hook)
        h(b->desc.ipv4, b->desc.port, ntohs(b->hdr.seq), ptTxDatagram(b), b->desc.length);
    ptPktGiveUpNotice(b);
    ptTxStoreRelease(b);
    return 0;
}
