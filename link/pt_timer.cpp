// Link timer service (see pt_timer.h).
#include "link/pt_timer.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <new>
#include <unistd.h>

#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_store.h"

namespace {

struct PtTimer {
    int32_t id;
    uint64_t start;     // us, monotonic
    uint64_t expiry;    // us, monotonic
    uint32_t param;
    uintptr_t data;
    int32_t queue;      // handle index, -1 none
    uint32_t handle;
    PtTimerCb cb;
    PtTimer* next;
    bool pooled;
};

// Service state, guarded by lock (released around callbacks).
struct TimerService {
    std::mutex lock;
    PtTimer* list;          // ordered by expiry; equal expiries in start order
    PtTimer pool[PT_TIMER_POOL];
    PtTimer* free;
    int32_t counter;
    uint32_t handle[PT_MSGQ_OBJ_COUNT];
    std::atomic<bool> initialised;
    std::atomic<uint64_t> skew;     // test clock shift, us
    std::atomic<int> wakeFd{-1};    // eventfd of the waiting receive thread
} g_t;

constexpr uint64_t kNever = UINT64_MAX;

// Caller holds lock.
uint64_t head_due() { return g_t.list ? g_t.list->expiry : kNever; }

// Tells the receive thread that the first expiry moved earlier than the
// wait it may be in (a timer started or made due on another thread).
void poke()
{
    int fd = g_t.wakeFd.load(std::memory_order_acquire);
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // Saturated: the thread is awake anyway.
    }
}

PtTimer* rec_get()
{
    PtTimer* r = g_t.free;
    if (r) {
        g_t.free = r->next;
        r->pooled = true;
    } else {
        r = new (std::nothrow) PtTimer;
        if (!r)
            return nullptr;
        r->pooled = false;
    }
    r->next = nullptr;
    return r;
}

void rec_put(PtTimer* r)
{
    if (r->pooled) {
        r->next = g_t.free;
        g_t.free = r;
    } else {
        delete r;
    }
}

bool tagged(const PtTimer* t)
{
    return (t->param & 0xFFFF0000u) == PT_RETX_TAG && t->data != 0 &&
           t->data != static_cast<uintptr_t>(-1);
}

uint32_t dest_of(const PtTimer* t) { return reinterpret_cast<const PT_TX_PKT*>(t->data)->desc.ipv4; }

bool same_dest(const PtTimer* t, uint32_t dest) { return tagged(t) && dest_of(t) == dest; }

void place(PtTimer* r)
{
    PtTimer** pp = &g_t.list;
    while (*pp && (*pp)->expiry <= r->expiry)
        pp = &(*pp)->next;
    r->next = *pp;
    *pp = r;
}

// Places a chain r..last (already linked) by r's expiry.
void place_chain(PtTimer* r, PtTimer* last)
{
    PtTimer** pp = &g_t.list;
    while (*pp && (*pp)->expiry <= r->expiry)
        pp = &(*pp)->next;
    last->next = *pp;
    *pp = r;
}

uint32_t insert(PtTimer* r, uint32_t policy)
{
    if (policy == PT_TMR_POLICY_PLAIN) {
        place(r);
        return PT_TMR_INS_PLAIN;
    }
    if (policy == PT_TMR_POLICY_FIRST) {
        PtTimer* lastSame = nullptr;
        uint32_t dest = dest_of(r);
        for (PtTimer* t = g_t.list; t && t->expiry <= r->expiry; t = t->next)
            if (same_dest(t, dest))
                lastSame = t;
        if (lastSame) {
            r->start = lastSame->start;
            r->expiry = lastSame->expiry;
            r->next = lastSame->next;
            lastSame->next = r;
            reinterpret_cast<PT_TX_PKT*>(r->data)->retries++;
            return PT_TMR_INS_WAITS;
        }
        place(r);
        return PT_TMR_INS_FIRST;
    }
    if (policy == PT_TMR_POLICY_REARM) {
        uint32_t dest = dest_of(r);
        PtTimer* last = r;
        bool moved = false;
        PtTimer** pp = &g_t.list;
        while (*pp && (*pp)->expiry <= r->expiry) {
            PtTimer* t = *pp;
            if (same_dest(t, dest)) {
                *pp = t->next;
                t->start = r->start;
                t->expiry = r->expiry;
                last->next = t;
                last = t;
                moved = true;
            } else {
                pp = &t->next;
            }
        }
        last->next = nullptr;
        place_chain(r, last);
        return moved ? PT_TMR_INS_MOVED : PT_TMR_INS_ALONE;
    }
    return PT_TMR_INS_FAIL;
}

PtTimer* unlink_id(int32_t id)
{
    for (PtTimer** pp = &g_t.list; *pp; pp = &(*pp)->next)
        if ((*pp)->id == id) {
            PtTimer* r = *pp;
            *pp = r->next;
            return r;
        }
    return nullptr;
}

PtTimer* unlink_tag(uint32_t tag, uint32_t dest, PtTimer** prevOut)
{
    PtTimer* prev = nullptr;
    for (PtTimer** pp = &g_t.list; *pp; prev = *pp, pp = &(*pp)->next)
        if ((*pp)->param == tag && same_dest(*pp, dest)) {
            PtTimer* r = *pp;
            *pp = r->next;
            *prevOut = prev;
            return r;
        }
    return nullptr;
}

} // namespace

uint64_t ptNowUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u +
           g_t.skew.load();
}

void ptTimerTestAdvance(uint64_t us)
{
    g_t.skew += us;
    poke();
}

void ptTimerSetWakeFd(int fd) { g_t.wakeFd.store(fd, std::memory_order_release); }

uint64_t ptTimerNextDue()
{
    if (!g_t.initialised)
        return kNever;
    std::lock_guard<std::mutex> g(g_t.lock);
    return head_due();
}

void ptTimerInit()
{
    if (g_t.initialised)
        return;
    std::lock_guard<std::mutex> g(g_t.lock);
    g_t.list = nullptr;
    g_t.free = nullptr;
    for (int i = PT_TIMER_POOL; i-- > 0;) {
        g_t.pool[i].next = g_t.free;
        g_t.free = &g_t.pool[i];
    }
    g_t.counter = 0;
    for (auto& h : g_t.handle)
        h = PT_MSGQ_INVALID;
    const int32_t writes[] = {PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN,
                              PT_MSGQ_OBJ_APP_SUB1};
    for (int32_t q : writes)
        g_t.handle[q] = ptMsgQOpen(q, PT_MSGQ_WRITE, 0);
    g_t.initialised = true;
}

void ptTimerTerm()
{
    if (!g_t.initialised)
        return;
    g_t.initialised = false;
    std::lock_guard<std::mutex> g(g_t.lock);
    while (PtTimer* r = g_t.list) {
        g_t.list = r->next;
        rec_put(r);
    }
}

int32_t ptTimerStart(uint32_t ms, uint32_t param, uintptr_t data, int32_t queueIndex, PtTimerCb cb,
                     uint32_t policy, uint32_t* insertResult)
{
    uint32_t handle = PT_MSGQ_INVALID;
    if (queueIndex >= 0 && queueIndex < PT_MSGQ_OBJ_COUNT)
        handle = g_t.handle[queueIndex];
    if (insertResult)
        *insertResult = 0;
    if (!g_t.initialised || (handle == PT_MSGQ_INVALID && !cb))
        return PT_TIMER_NONE;
    if (policy != PT_TMR_POLICY_PLAIN && (param & 0xFFFF0000u) != PT_RETX_TAG)
        return PT_TIMER_NONE;  // ordering policies need a retransmission block
    std::lock_guard<std::mutex> g(g_t.lock);
    PtTimer* r = rec_get();
    if (!r)
        return PT_TIMER_NONE;
    uint64_t due = head_due();
    r->param = param;
    r->data = data;
    r->queue = handle == PT_MSGQ_INVALID ? -1 : queueIndex;
    r->handle = handle;
    r->cb = cb;
    r->start = ptNowUs();
    r->expiry = r->start + static_cast<uint64_t>(ms) * 1000u;
    int32_t id = g_t.counter + 1;
    if (id == PT_TIMER_NONE)
        id = 0;
    g_t.counter = id;
    r->id = id;
    uint32_t res = insert(r, policy);
    if (insertResult)
        *insertResult = res;
    if (res == PT_TMR_INS_FAIL) {
        rec_put(r);
        return PT_TIMER_NONE;
    }
    if (head_due() < due)
        poke();
    return id;
}

int ptTimerCancel(int32_t id)
{
    if (!g_t.initialised)
        return -1;
    std::lock_guard<std::mutex> g(g_t.lock);
    PtTimer* r = unlink_id(id);
    if (!r)
        return -1;
    rec_put(r);
    return 0;
}

void ptTimerExpire()
{
    if (!g_t.initialised)
        return;
    std::unique_lock<std::mutex> g(g_t.lock);
    uint64_t now = ptNowUs();
    while (g_t.list && g_t.list->expiry <= now) {
        PtTimer copy = *g_t.list;
        if (copy.handle != PT_MSGQ_INVALID)
            ptMsgSendWords(copy.handle, PT_MSGQ_OBJ_PROT_TMR, 1, static_cast<uint32_t>(copy.id),
                           copy.param, static_cast<uint32_t>(copy.data));
        if (copy.cb) {
            g.unlock();
            copy.cb(copy.id, copy.param, copy.data);
            g.lock();
        }
        if (PtTimer* r = unlink_id(copy.id))
            rec_put(r);
    }
}

int ptTimerAckRelease(uint16_t sequence, uint32_t sourceIPv4)
{
    if (!g_t.initialised)
        return -1;
    uintptr_t block;
    {
        std::lock_guard<std::mutex> g(g_t.lock);
        PtTimer* prev = nullptr;
        PtTimer* r = unlink_tag(PT_RETX_TAG | sequence, sourceIPv4, &prev);
        if (!r)
            return -1;
        // The datagrams waiting behind it go out at the next pass.
        uint64_t due = head_due();
        uint64_t now = ptNowUs();
        PtTimer* follow = prev ? prev->next : g_t.list;
        if (!prev) {
            if (follow && same_dest(follow, sourceIPv4))
                follow->expiry = now;
        } else {
            PtTimer* first = nullptr;
            PtTimer* last = nullptr;
            while (follow && same_dest(follow, sourceIPv4)) {
                PtTimer* nx = follow->next;
                follow->expiry = now;
                follow->next = nullptr;
                if (!first)
                    first = follow;
                else
                    last->next = follow;
                last = follow;
                follow = nx;
            }
            if (first) {
                prev->next = follow;
                last->next = g_t.list;
                g_t.list = first;
            }
        }
        block = r->data;
        rec_put(r);
        if (head_due() < due)
            poke();
    }
    ptTxStoreRelease(reinterpret_cast<PT_TX_PKT*>(block));
    return 0;
}

int ptTimerNakResend(uint16_t sequence, uint32_t sourceIPv4)
{
    if (!g_t.initialised)
        return -1;
    std::lock_guard<std::mutex> g(g_t.lock);
    PtTimer* prev = nullptr;
    PtTimer* r = unlink_tag(PT_RETX_TAG | sequence, sourceIPv4, &prev);
    if (!r)
        return -1;
    uint64_t due = head_due();
    uint64_t now = ptNowUs();
    r->expiry = g_t.list && g_t.list->expiry < now ? g_t.list->expiry : now;
    r->next = g_t.list;
    g_t.list = r;
    if (head_due() < due)
        poke();
    return 0;
}

void ptTimerFlush()
{
    std::lock_guard<std::mutex> g(g_t.lock);
    while (PtTimer* r = g_t.list) {
        g_t.list = r->next;
        rec_put(r);
    }
}

int ptTimerCount()
{
    std::lock_guard<std::mutex> g(g_t.lock);
    int n = 0;
    for (PtTimer* t = g_t.list; t; t = t->next)
        n++;
    return n;
}
