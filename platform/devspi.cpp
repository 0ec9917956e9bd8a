// "/dev/devspi" model (see devspi.h).
#include "platform/devspi.h"

#include "platform/devgpio.h"
#include "platform/device.h"
#include "platform/devices.h"
#include "platform/devmodel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChips = 8;
constexpr int kSlots = 32;
constexpr size_t kFrameLog = 4096;  // frames kept for tests

// One logged frame: a short one (every frame the board sends) is kept in
// place, so that logging touches one record and allocates nothing; a longer
// one goes to `spill`.
struct Frame {
    uint32_t len = 0;
    uint8_t bytes[12] = {};
    std::vector<uint8_t> spill;
};

struct Spi {
    std::mutex lock;  // guards every field
    // Register data by chip (0-based), channel and group code.
    std::map<uint8_t, std::vector<uint8_t>> regs[kChips][4];
    bool offHook[kSlots] = {};
    Clock::time_point flashUntil[kSlots] = {};
    // Frames for tests: a ring of records.
    std::vector<Frame> frames = std::vector<Frame>(kFrameLog);
    size_t frameHead = 0;   // oldest kept frame
    size_t frameCount = 0;
};

Spi& spi()
{
    static Spi* s = new Spi;  // never destroyed: the control thread may outlive main
    return *s;
}

// Data bytes that a write of group `code` carries; -1 for an unknown group.
int data_len(uint8_t code)
{
    switch (code) {
    case 0x00: case 0x01: case 0x02: case 0x04: case 0x05: case 0x06: case 0x07:
        return 8;
    case 0x08: case 0x09: case 0x13: case 0x1b:
        return 4;
    case 0x15:
        return 6;
    case 0x1e:
        return 7;
    default:
        return -1;
    }
}

// Groups kept per chip rather than per channel.
bool chip_wide(uint8_t code)
{
    return code == 0x1e || code == 0x1b;
}

// The board's shape from the settings, derived again only when they change
// (every SPI frame asks).
struct Shape {
    bool fourPort = false;
    int slots = 8;
};

// Settings generation in bits 63-8, four-port flag in bit 7, slots in bits 6-0.
std::atomic<uint64_t> g_shape{0};

Shape shape()
{
    uint64_t gen = devmodel_generation();
    uint64_t packed = g_shape.load(std::memory_order_acquire);
    if (packed >> 8 != gen) {
        std::string t = devmodel_get("board_type", "KEMA8");
        bool four = t == "KEMA4" || (t == "KEMA8" && devmodel_get_int("four_port", 0) != 0);
        uint64_t slots = t == "KEMA32" ? 32 : 8;
        packed = gen << 8 | (four ? 0x80u : 0u) | slots;
        g_shape.store(packed, std::memory_order_release);
    }
    return {(packed & 0x80) != 0, static_cast<int>(packed & 0x7f)};
}

int port_slots()
{
    return shape().slots;
}

bool present(const Shape& sh, int chip)
{
    if (sh.fourPort)
        return chip == 2;
    return chip >= 1 && chip <= sh.slots / 4;
}

bool chip_present(int chip)
{
    return present(shape(), chip);
}

// Channel k's bit pair in an output byte: bit 2k and 2k+1.
int bit(uint8_t v, int n)
{
    return (v >> n) & 1;
}

bool on_hook(Spi& s, int slot, Clock::time_point now)
{
    return !s.offHook[slot] || now < s.flashUntil[slot];
}

class SpiHandle : public DeviceHandle {
public:
    int ioctl(unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }

    ssize_t write(const void* buf, size_t len) override
    {
        const uint8_t* f = static_cast<const uint8_t*>(buf);
        Spi& s = spi();
        std::lock_guard<std::mutex> g(s.lock);
        log(s, f, len);  // every frame sent, accepted or not
        if (len < 2) {
            errno = EINVAL;
            return -1;
        }
        int chip = f[0];
        if (chip != 15 && !chip_present(chip)) {
            errno = ENXIO;
            return -1;
        }
        if (f[1] == 0x98) {  // initialisation command, no data
            if (len != 2) {
                errno = EINVAL;
                return -1;
            }
            return 2;
        }
        uint8_t code = f[1] & 0x3f;
        int channel = chip_wide(code) ? 0 : f[1] >> 6;
        int n = data_len(code);
        if (n < 0 || len != static_cast<size_t>(n) + 2) {
            errno = EINVAL;
            return -1;
        }
        Shape sh = shape();
        for (int c = 1; c <= kChips; ++c)
            if ((chip == 15 && present(sh, c)) || c == chip)
                s.regs[c - 1][channel][code].assign(f + 2, f + len);
        return static_cast<ssize_t>(len);
    }

    ssize_t read(void* buf, size_t len) override
    {
        uint8_t* b = static_cast<uint8_t*>(buf);
        if (len < 2) {
            errno = EINVAL;
            return -1;
        }
        int chip = b[0];
        if (!chip_present(chip)) {
            errno = ENXIO;
            return -1;
        }
        uint8_t cmd = b[1];
        uint8_t code = cmd & 0x3f;
        if (!(code & 0x20)) {
            errno = EINVAL;
            return -1;
        }
        code &= 0x1f;
        Spi& s = spi();
        std::lock_guard<std::mutex> g(s.lock);
        std::memset(b + 2, 0, len - 2);
        if (code == 0x18) {  // line-interface inputs
            if (len >= 3) {
                uint8_t hook = 0;
                auto now = Clock::now();
                for (int k = 0; k < 4; ++k)
                    if (on_hook(s, (chip - 1) * 4 + k, now))
                        hook |= static_cast<uint8_t>(1 << (2 * k));
                b[2] = hook;
            }
            return static_cast<ssize_t>(len);
        }
        if (data_len(code) < 0 || code == 0x1b || code == 0x13) {
            errno = EINVAL;
            return -1;
        }
        int channel = chip_wide(code) ? 0 : cmd >> 6;
        auto it = s.regs[chip - 1][channel].find(code);
        if (it != s.regs[chip - 1][channel].end())
            std::memcpy(b + 2, it->second.data(), std::min(len - 2, it->second.size()));
        return static_cast<ssize_t>(len);
    }

private:
    static void log(Spi& s, const uint8_t* f, size_t len)
    {
        Frame& r = s.frames[(s.frameHead + s.frameCount) % kFrameLog];
        r.len = static_cast<uint32_t>(len);
        if (len <= sizeof r.bytes) {
            std::memcpy(r.bytes, f, len);
            r.spill.clear();
        } else {
            r.spill.assign(f, f + len);
        }
        if (s.frameCount < kFrameLog)
            ++s.frameCount;
        else
            s.frameHead = (s.frameHead + 1) % kFrameLog;
    }
};

DeviceHandle* spi_open(int, int*, int*)
{
    return new SpiHandle;
}

const DeviceDriver kSpi = {spi_open};

int parse_slot(const std::string& w)
{
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    if (w.empty() || *end || v < 0 || v >= kSlots)
        return -1;
    return static_cast<int>(v);
}

std::string cmd_hook(const std::vector<std::string>& a)
{
    if (a.size() != 2 || (a[1] != "off" && a[1] != "on"))
        return "err usage: hook <slot> off|on";
    int slot = parse_slot(a[0]);
    if (slot < 0)
        return "err slot";
    devspi_set_hook(slot, a[1] == "off");
    return "ok";
}

std::string cmd_flash(const std::vector<std::string>& a)
{
    if (a.empty() || a.size() > 2)
        return "err usage: flash <slot> [ms]";
    int slot = parse_slot(a[0]);
    if (slot < 0)
        return "err slot";
    long ms = 300;
    if (a.size() == 2) {
        char* end = nullptr;
        ms = std::strtol(a[1].c_str(), &end, 10);
        if (*end || ms < 1 || ms > 5000)
            return "err ms (1-5000)";
    }
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.offHook[slot])
        return "err slot is on-hook";
    s.flashUntil[slot] = Clock::now() + std::chrono::milliseconds(ms);
    return "ok";
}

std::string cmd_lines(const std::vector<std::string>&)
{
    std::string out = "ok supply=";
    out += devgpio_ring_supply() ? "on" : "off";
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    auto now = Clock::now();
    int slots = port_slots();
    for (int p = 0; p < slots; ++p) {
        int chip = p / 4, k = p % 4;
        auto it = s.regs[chip][0].find(0x1b);
        uint8_t d[4] = {0, 0, 0, 0};
        if (it != s.regs[chip][0].end())
            std::memcpy(d, it->second.data(), 4);
        char buf[96];
        std::snprintf(buf, sizeof buf, " | %d %s led=%d lamp=%d polar=%d ring=%d pulse=%d", p,
                      on_hook(s, p, now) ? "on" : "off", bit(d[0], 4 + k), bit(d[2], 2 * k),
                      bit(d[2], 2 * k + 1), bit(d[3], 2 * k), bit(d[3], 2 * k + 1));
        out += buf;
    }
    return out;
}

std::string cmd_codec(const std::vector<std::string>& a)
{
    if (a.size() != 1)
        return "err usage: codec <slot>";
    int slot = parse_slot(a[0]);
    if (slot < 0)
        return "err slot";
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    std::string out = "ok";
    for (int wide = 0; wide < 2; ++wide) {
        for (const auto& [code, data] : s.regs[slot / 4][wide ? 0 : slot % 4]) {
            if (chip_wide(code) != (wide != 0))
                continue;
            char buf[8];
            std::snprintf(buf, sizeof buf, " %02x:", code);
            out += buf;
            for (uint8_t v : data) {
                std::snprintf(buf, sizeof buf, "%02x", v);
                out += buf;
            }
        }
    }
    return out;
}

} // namespace

std::vector<std::vector<uint8_t>> devspi_take_frames()
{
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<std::vector<uint8_t>> r;
    r.reserve(s.frameCount);
    for (size_t i = 0; i < s.frameCount; ++i) {
        const Frame& f = s.frames[(s.frameHead + i) % kFrameLog];
        if (f.len <= sizeof f.bytes)
            r.emplace_back(f.bytes, f.bytes + f.len);
        else
            r.push_back(f.spill);
    }
    s.frameHead = s.frameCount = 0;
    return r;
}

void devspi_reset()
{
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& chip : s.regs)
        for (auto& ch : chip)
            ch.clear();
    for (int p = 0; p < kSlots; ++p) {
        s.offHook[p] = false;
        s.flashUntil[p] = {};
    }
    s.frameHead = s.frameCount = 0;
}

std::vector<uint8_t> devspi_register(int chip, int channel, uint8_t code)
{
    if (chip < 1 || chip > kChips || channel < 0 || channel > 3)
        return {};
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.regs[chip - 1][channel].find(code);
    return it == s.regs[chip - 1][channel].end() ? std::vector<uint8_t>{} : it->second;
}

bool devspi_set_hook(int slot, bool offHook)
{
    if (slot < 0 || slot >= kSlots)
        return false;
    Spi& s = spi();
    std::lock_guard<std::mutex> g(s.lock);
    s.offHook[slot] = offHook;
    s.flashUntil[slot] = {};
    return true;
}

void devspi_start()
{
    dev_register("/dev/devspi", &kSpi);
    devmodel_add_command("hook", cmd_hook);
    devmodel_add_command("flash", cmd_flash);
    devmodel_add_command("lines", cmd_lines);
    devmodel_add_command("codec", cmd_codec);
}
