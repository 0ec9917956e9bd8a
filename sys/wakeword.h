// A word a waiting thread sleeps on until a writer moves it: lets a loop
// that only waits for input (a queue of this process) sleep until the input
// comes, bounded by a timeout, instead of polling in short steps.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

class WakeWord
{
public:
    // Read before looking at the input; pass to wait().
    uint32_t seen() const { return word_.load(std::memory_order_acquire); }
    // After the input was written.
    void wake()
    {
        word_.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    // Returns at once when the word moved since `seen`, else after a wake or
    // timeout_ms (below 0: no time limit; 0: no wait). Spurious returns are
    // possible: callers look again.
    void wait(uint32_t seen, int32_t timeout_ms)
    {
        if (timeout_ms == 0)
            return;
        timespec ts{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen,
                timeout_ms < 0 ? nullptr : &ts, nullptr, 0);
    }

private:
    std::atomic<uint32_t> word_{0};
    static_assert(sizeof(std::atomic<uint32_t>) == 4, "a futex word");
};
