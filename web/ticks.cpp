// The download code's time base: 10-ms ticks on the monotonic clock.
#include "web/ftpclient.h"

#include <cerrno>
#include <ctime>

std::atomic<uint32_t> g_dwTick10msUs{10000};

int GetTick10ms(uint32_t* out)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t us = (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    uint32_t unit = g_dwTick10msUs.load();
    *out = (uint32_t)(us / (unit ? unit : 1));
    return 1;
}

void SleepTicks10ms(uint32_t count)
{
    uint64_t ns = (uint64_t)count * g_dwTick10msUs.load() * 1000u;
    timespec ts{(time_t)(ns / 1000000000u), (long)(ns % 1000000000u)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int TimeExpired(uint32_t start, uint32_t length)
{
    // Wrap-safe: the ticks gone since start, as an unsigned difference.
    uint32_t now;
    GetTick10ms(&now);
    return (uint32_t)(now - start) > length ? 1 : 0;
}
