// UT timer service: one thread that ticks once a second on CLOCK_MONOTONIC
// and calls the callbacks of the timers whose second has come.
//
// DESIGN: ticks fall on whole seconds after the service started (absolute
// deadlines, so they do not drift). An expiry is the tick number at which
// the timer is due; starting a timer for S seconds takes the next whole
// tick from now plus S, so it fires between S and S+1 seconds after the
// start. Callbacks run one after another on this thread with the list
// unlocked, so a callback may start, stop or re-arm timers (its own too).
// Each timer has at most one entry: starting an armed timer moves it.
#include "VOCE/common/voce/ut.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern std::atomic<UT_Sem*> g_utDbgSem;

namespace {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    uint32_t expiry;    // tick number
    Timer* timer;
    TimerEntry* next;
};

// The service's state; every field is guarded by `lock`.
struct TimerService {
    std::mutex lock;
    std::condition_variable wake;   // signalled to stop the thread
    TimerEntry* head = nullptr;     // ascending expiry
    TimerEntry* tail = nullptr;
    uint32_t count = 0;
    UT_Thread* thread = nullptr;
    Clock::time_point start;        // tick 0
    bool running = false;
    bool stop = false;
};

TimerService& svc()
{
    static TimerService* s = new TimerService;  // never destroyed (threads may outlive exit)
    return *s;
}

// Whole seconds since the start (the current tick), and whether the
// current moment lies past the tick.
uint32_t elapsed(const TimerService& s, bool* past)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s.start).count();
    if (ns < 0)
        ns = 0;
    if (past)
        *past = ns % 1000000000 != 0;
    return uint32_t(ns / 1000000000);
}

bool due(uint32_t e, uint32_t now)
{
    // An expiry that wrapped below zero counts as due just after the start.
    return e <= now || (now <= 99 && e >= 0xFFFFFFFFu - 99);
}

// Unlinks every entry of t; returns the first one (for reuse) and frees
// the others. Called with the lock held.
TimerEntry* unlink_all(TimerService& s, Timer* t)
{
    TimerEntry* keep = nullptr;
    TimerEntry* prev = nullptr;
    for (TimerEntry* e = s.head; e;) {
        TimerEntry* next = e->next;
        if (e->timer == t) {
            if (prev)
                prev->next = next;
            else
                s.head = next;
            if (s.tail == e)
                s.tail = prev;
            --s.count;
            if (keep)
                free(e);
            else
                keep = e;
        } else {
            prev = e;
        }
        e = next;
    }
    return keep;
}

// Inserts in expiry order: at the head when e <= the head's expiry, after
// the last entry with expiry <= e, else at the tail. Lock held.
void insert(TimerService& s, TimerEntry* n)
{
    uint32_t e = n->expiry;
    n->next = nullptr;
    if (!s.head || e <= s.head->expiry) {
        n->next = s.head;
        s.head = n;
        if (!s.tail)
            s.tail = n;
    } else if (e < s.tail->expiry) {
        TimerEntry* p = s.head;
        while (p->next && p->next->expiry <= e)
            p = p->next;
        n->next = p->next;
        p->next = n;
    } else {
        s.tail->next = n;
        s.tail = n;
    }
    ++s.count;
}

void* timer_thread(void*)
{
    TimerService& s = svc();
    std::unique_lock<std::mutex> g(s.lock);
    while (!s.stop) {
        uint32_t now = elapsed(s, nullptr);
        while (s.head && due(s.head->expiry, now) && !s.stop) {
            TimerEntry* e = s.head;
            s.head = e->next;
            if (s.tail == e)
                s.tail = nullptr;
            --s.count;
            UT_TimerCb cb = e->timer->callback;
            void* arg = e->timer->arg;
            free(e);
            g.unlock();
            if (cb)
                cb(arg);
            g.lock();
        }
        g.unlock();
        fflush(stdout);
        g.lock();
        if (s.stop)
            break;
        auto next = s.start + std::chrono::seconds(int64_t(elapsed(s, nullptr)) + 1);
        s.wake.wait_until(g, next, [&] { return s.stop; });
    }
    return nullptr;
}

} // namespace

int UT_TimerInit(void)
{
    TimerService& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.running)
        return 0;
    s.head = s.tail = nullptr;
    s.count = 0;
    s.stop = false;
    s.start = Clock::now();
    s.thread = UT_CreateThread(timer_thread, nullptr);
    if (!s.thread) {
        UT_ErrorLog(UT_MOD_UT, "Unable to initialize linklist for timer");
        return -1;
    }
    s.running = true;
    return 0;
}

int UT_Init(void)
{
    if (UT_TimerInit() != 0)
        return -1;
    if (!g_utDbgSem.load()) {
        UT_Sem* sem = UT_SemInit(1);
        if (!sem)
            return -1;
        UT_Sem* expected = nullptr;
        if (!g_utDbgSem.compare_exchange_strong(expected, sem))
            UT_SemDestroy(sem);
    }
    return 0;
}

int UT_Close(void)
{
    TimerService& s = svc();
    UT_Thread* th;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.running)
            return -1;
        s.stop = true;
        th = s.thread;
    }
    s.wake.notify_all();
    UT_JoinThread(th);
    free(th);
    {
        // The timers stay their owners'; only the entries go.
        std::lock_guard<std::mutex> g(s.lock);
        while (s.head) {
            TimerEntry* e = s.head;
            s.head = e->next;
            free(e);
        }
        s.tail = nullptr;
        s.count = 0;
        s.thread = nullptr;
        s.running = false;
    }
    UT_SemDestroy(g_utDbgSem.exchange(nullptr));
    return 0;
}

Timer* Timer_create(void)
{
    auto* t = static_cast<Timer*>(calloc(1, sizeof(Timer)));
    if (!t)
        UT_ErrorLog(UT_MOD_UT, "Timer_create:No Memory Avilable");
    return t;
}

int UT_StartTimer(Timer* t, uint32_t seconds, UT_TimerCb callback, void* arg)
{
    if (!arg) {
        UT_ErrorLog(UT_MOD_UT, "Timer Data passed is NULL");
        return -1;
    }
    if (!t)
        return -1;
    TimerService& s = svc();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.running)
        return -1;
    TimerEntry* e = unlink_all(s, t);
    if (!e) {
        e = static_cast<TimerEntry*>(malloc(sizeof(TimerEntry)));
        if (!e) {
            UT_ErrorLog(UT_MOD_UT, "Not enough memory");
            UT_ErrorLog(UT_MOD_UT, "UT_StartTimer: Error While starting Timer\n");
            return -1;
        }
    }
    bool past = false;
    uint32_t now = elapsed(s, &past);
    t->expiry = now + (past ? 1 : 0) + seconds;
    t->callback = callback;
    t->arg = arg;
    e->expiry = t->expiry;
    e->timer = t;
    insert(s, e);
    return 0;
}

void UT_StopTimer(Timer* t)
{
    if (!t)
        return;
    UT_TRACE(UT_MOD_UT, 1, "UT_StopTimer: ENTRY\n");
    TimerService& s = svc();
    bool empty;
    {
        std::lock_guard<std::mutex> g(s.lock);
        empty = s.head == nullptr;
        free(unlink_all(s, t));
    }
    if (empty)
        UT_TRACE(UT_MOD_UT, 4, "UT_delete_node: Link LIST EMPTY!!!\n");
    UT_TRACE(UT_MOD_UT, 1, "UT_StopTimer: EXIT\n");
}

void Timer_delete(Timer* t)
{
    if (!t)
        return;
    TimerService& s = svc();
    {
        std::lock_guard<std::mutex> g(s.lock);
        free(unlink_all(s, t));
    }
    free(t);
}
