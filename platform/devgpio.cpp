// "/dev/devgpio" model (see devgpio.h).
//
// DESIGN: the watchdog is checked by one thread started at the first open,
// which sleeps until the running watchdog's deadline (kicks only move it
// later), or 1 s at most: the time-out is read from the settings at each
// check so that tests and tools can arm it at run time.
#include "platform/devgpio.h"

#include "platform/device.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/reboot.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRequestLog = 8192; // requests kept for tests

struct Gpio {
    std::mutex lock;  // guards every field
    bool supplyOn = false;
    // The latest requests, for tests: a fixed ring, so that a board that
    // runs for days keeps a flat memory size and a tick allocates nothing.
    unsigned long requests[kRequestLog] = {};
    size_t requestHead = 0;   // oldest kept
    size_t requestCount = 0;
    // Watchdog.
    bool started = false;  // the first open happened
    bool running = false;  // not stopped by request 114
    bool expired = false;
    unsigned long lastKick = 0;  // 112 or 113, 0 before the first
    unsigned long kicks = 0;
    Clock::time_point kickedAt;
    std::function<void()> resetAction;
    bool threadStarted = false;
    std::condition_variable changed;  // run state changed: the thread looks again
    // Settings the per-tick requests read, taken again when they change.
    uint64_t settingsGen = 0;
    bool large = false;       // KEMA32
    long serviceSwitch = 0;
};

Gpio& gpio()
{
    static Gpio* g = new Gpio;  // never destroyed: the watchdog thread outlives main
    return *g;
}

bool kema32()
{
    return devmodel_get("board_type", "KEMA8") == "KEMA32";
}

// Caller holds g.lock.
void refresh_settings(Gpio& g)
{
    uint64_t gen = devmodel_generation();
    if (g.settingsGen == gen)
        return;
    g.large = kema32();
    g.serviceSwitch = devmodel_get_int("service_switch", 0);
    g.settingsGen = gen;
}

void watchdog_loop()
{
    Gpio& g = gpio();
    std::unique_lock<std::mutex> l(g.lock);
    for (;;) {
        long ms = devmodel_get_int("watchdog_ms", 0);
        // A changed setting is seen within 1 s; a stop, a restart or a
        // reset wakes the thread at once.
        auto wake = Clock::now() + std::chrono::seconds(1);
        if (ms > 0 && g.running && !g.expired) {
            auto deadline = g.kickedAt + std::chrono::milliseconds(ms);
            if (Clock::now() >= deadline) {
                g.expired = true;
                std::function<void()> action = g.resetAction;
                l.unlock();
                if (action)
                    action();
                else
                    plat_reboot("watchdog");
                l.lock();
                continue;
            }
            wake = std::min(wake, deadline);
        }
        g.changed.wait_until(l, wake);
    }
}

class GpioHandle : public DeviceHandle {
public:
    int ioctl(unsigned long req, void*) override
    {
        Gpio& g = gpio();
        std::lock_guard<std::mutex> l(g.lock);
        int r = request(g, req);
        if (r < 0)
            return r;  // not a request (ENOTTY): not logged
        g.requests[(g.requestHead + g.requestCount) % kRequestLog] = req;
        if (g.requestCount < kRequestLog)
            ++g.requestCount;
        else
            g.requestHead = (g.requestHead + 1) % kRequestLog;
        return r;
    }

private:
    // The request's result (0 or above), or -1 with ENOTTY. Caller holds g.lock.
    static int request(Gpio& g, unsigned long req)
    {
        switch (req) {
        case 80:
        case 128:
        case 129:
        case 147:
            return 0;
        case 81:
        case 82:
            refresh_settings(g);
            g.supplyOn = (req == 81) != g.large;
            return 0;
        case 96:
            refresh_settings(g);
            return static_cast<int>(g.serviceSwitch & 0xff);
        case 97:
            return devmodel_get_int("four_port", 0) != 0 ? 0 : 1;
        case 130:
        case 131:
        case 132:
            return static_cast<int>((devmodel_get_int("board_issue", 5) >> (req - 130)) & 1);
        case 112:
        case 113:
            if (req != g.lastKick) {
                g.lastKick = req;
                ++g.kicks;
                g.kickedAt = Clock::now();
            }
            return 0;
        case 114:
            g.running = false;
            g.changed.notify_one();
            return 0;
        case 115:
            g.running = true;
            g.expired = false;
            g.kickedAt = Clock::now();
            g.changed.notify_one();
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    }
};

DeviceHandle* gpio_open(int, int*, int*)
{
    Gpio& g = gpio();
    std::lock_guard<std::mutex> l(g.lock);
    if (!g.started) {  // power-up: the watchdog runs
        g.started = g.running = true;
        g.kickedAt = Clock::now();
        g.changed.notify_one();
    }
    if (!g.threadStarted) {
        g.threadStarted = true;
        std::thread(watchdog_loop).detach();
    }
    return new GpioHandle;
}

const DeviceDriver kGpio = {gpio_open};

std::string cmd_watchdog(const std::vector<std::string>&)
{
    long ms = devmodel_get_int("watchdog_ms", 0);
    Gpio& g = gpio();
    std::lock_guard<std::mutex> l(g.lock);
    long since = g.started ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   Clock::now() - g.kickedAt)
                                                   .count())
                           : 0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "ok timeout_ms=%ld running=%d kicks=%lu since_kick_ms=%ld expired=%d",
                  ms, g.running ? 1 : 0, g.kicks, since, g.expired ? 1 : 0);
    return buf;
}

} // namespace

bool devgpio_ring_supply()
{
    Gpio& g = gpio();
    std::lock_guard<std::mutex> l(g.lock);
    return g.supplyOn;
}

std::vector<unsigned long> devgpio_take_requests()
{
    Gpio& g = gpio();
    std::lock_guard<std::mutex> l(g.lock);
    std::vector<unsigned long> r;
    r.reserve(g.requestCount);
    for (size_t i = 0; i < g.requestCount; ++i)
        r.push_back(g.requests[(g.requestHead + i) % kRequestLog]);
    g.requestHead = g.requestCount = 0;
    return r;
}

void devgpio_set_reset_action(std::function<void()> action)
{
    Gpio& g = gpio();
    std::lock_guard<std::mutex> l(g.lock);
    g.resetAction = std::move(action);
}

void devgpio_reset()
{
    Gpio& g = gpio();
    std::lock_guard<std::mutex> l(g.lock);
    g.supplyOn = false;
    g.requestHead = g.requestCount = 0;
    g.started = g.running = g.expired = false;
    g.lastKick = 0;
    g.kicks = 0;
    g.changed.notify_one();
}

void devgpio_start()
{
    dev_register("/dev/devgpio", &kGpio);
    devmodel_add_command("watchdog", cmd_watchdog);
}
