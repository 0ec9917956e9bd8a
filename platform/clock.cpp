// The board clock as an offset from the host's real-time clock.
#include "platform/clock.h"

#include <atomic>
#include <sys/time.h>

namespace {

std::atomic<long long> g_offset{0};  // board - host, seconds; any thread

} // namespace

int plat_clock_set(time_t t)
{
    g_offset = static_cast<long long>(t) - static_cast<long long>(::time(nullptr));
    return 0;
}

time_t plat_clock_now()
{
    return static_cast<time_t>(::time(nullptr) + g_offset.load());
}

void plat_clock_now_tv(struct timeval* tv)
{
    ::gettimeofday(tv, nullptr);
    tv->tv_sec = static_cast<time_t>(tv->tv_sec + g_offset.load());
}

long long plat_clock_offset()
{
    return g_offset.load();
}
