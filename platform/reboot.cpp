// Hosted reboot: log the request, flush, end the process with a status
// the run script recognises.
#include "platform/reboot.h"

#include "platform/board.h"
#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_lock;                                   // guards g_hook, g_cleanups
std::function<void(const char*)> g_hook;
std::vector<void (*)()> g_cleanups;
std::atomic<int> g_count{0};

} // namespace

void plat_reboot_set_hook(std::function<void(const char*)> hook)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_hook = std::move(hook);
}

void plat_reboot_cleanup(void (*fn)())
{
    std::lock_guard<std::mutex> g(g_lock);
    g_cleanups.push_back(fn);
}

int plat_reboot_count()
{
    return g_count.load();
}

namespace {

[[noreturn]] void finish(int status)
{
    std::vector<void (*)()> cleanups;
    {
        std::lock_guard<std::mutex> g(g_lock);
        cleanups = g_cleanups;
    }
    for (auto fn : cleanups)
        fn();
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

void plat_exit(int status)
{
    finish(status);
}

void plat_reboot(const char* why)
{
    ++g_count;
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> g(g_lock);
        hook = g_hook;
    }
    if (hook)
        hook(why ? why : "");
    if (FILE* f = plat_fopen("/reboot.log", "a")) {
        std::fprintf(f, "%lld reboot: %s\n", static_cast<long long>(plat_clock_now()),
                     why ? why : "");
        std::fclose(f);
    }
    finish(kPlatRebootStatus);
}
