// Boot environment and flash requests on "/dev/bootenv".
#include "sys/bootenv.h"

#include "platform/device.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>

namespace {

// The process's descriptor; shared without a lock (a race opens a spare
// descriptor at worst, which is closed again).
std::atomic<int> g_fd{-1};

// Accepts up to 255 bytes, so the field keeps room for its NUL: a length of 255 passes, 256 fails.
// An empty string passes with *n = 0; *n is left unset on failure.
bool clean_text(const char* s, size_t* n)
{
    size_t len = strnlen(s, BOOTENV_FIELD);
    if (len >= BOOTENV_FIELD)
        return false;
    for (size_t i = 0; i < len; i++) {
        // Without the unsigned cast, bytes from 0x80 up could turn negative where char is signed
        // and be refused as control characters.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    *n = len;
    return true;
}

} // namespace

int bootenv_open(void)
{
    int fd = g_fd.load();
    if (fd >= 0)
        return fd;
    fd = dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int expected = -1;
    // Only one thread can replace the -1. A loser finds the winner's descriptor in expected,
    // closes its own and returns that one. A failed open stores nothing, so the next call retries.
    if (!g_fd.compare_exchange_strong(expected, fd)) {
        dev_close(fd);
        return expected;
    }
    return fd;
}

int bootenv_get(char* name, char* value, int32_t index)
{
    if (!name || !value)
        return -1;
    BootEnvVarRequest req;
    // The zero fill also supplies the NUL after the name, which is copied without one.
    std::memset(&req, 0, sizeof req);
    req.index = index < 0 ? -1 : index;
    if (req.index == -1) {
        size_t n = strnlen(name, BOOTENV_FIELD);
        if (n >= BOOTENV_FIELD)
            return -1;
        std::memcpy(req.name, name, n);
    }
    value[0] = '\0';
    int fd = bootenv_open();
    if (fd < 0)
        return -2;
    if (dev_ioctl(fd, BOOTENV_REQ_GET, &req) < 0)
        return -3;
    // Forced terminators keep both strlen calls inside their fields, so each copy is at most 256
    // bytes.
    req.name[BOOTENV_FIELD - 1] = '\0';
    req.value[BOOTENV_FIELD - 1] = '\0';
    std::memcpy(value, req.value, std::strlen(req.value) + 1);
    if (req.index >= 0)
        std::memcpy(name, req.name, std::strlen(req.name) + 1);
    return 0;
}

int bootenv_set(const char* name, const char* value)
{
    size_t nl, vl;
    // The null tests must come first, as name[0] and clean_text dereference the pointers. An empty
    // value is accepted.
    if (!name || !value || !name[0] || !clean_text(name, &nl) || !clean_text(value, &vl))
        return -1;
    BootEnvVarRequest req;
    std::memset(&req, 0, sizeof req);
    req.index = -1;
    std::memcpy(req.name, name, nl);
    std::memcpy(req.value, value, vl);
    int fd = bootenv_open();
    if (fd < 0)
        return -2;
    return dev_ioctl(fd, BOOTENV_REQ_SET, &req) < 0 ? -3 : 0;
}

int64_t bootenv_flash_sector_size(uint32_t address)
{
    int fd = bootenv_open();
    if (fd < 0)
        return -1;
    FlashSectorRequest req = {address, 0};
    if (dev_ioctl(fd, BOOTENV_REQ_SECTOR_SIZE, &req) < 0)
        return -2;
    // Widened from 32 bits unsigned, so even 0xFFFFFFFF stays positive and distinct from the error
    // codes.
    return req.size;
}

int64_t bootenv_env_addr(void)
{
    int fd = bootenv_open();
    if (fd < 0)
        return -1;
    uint32_t addr = 0;
    if (dev_ioctl(fd, BOOTENV_REQ_ENV_ADDR, &addr) < 0)
        return -2;
    return addr;
}

int64_t bootenv_flash_read(uint32_t address, uint32_t len, void* buf)
{
    int fd = bootenv_open();
    if (fd < 0)
        return -1;
    FlashRequest req = {address, len, buf};
    if (dev_ioctl(fd, BOOTENV_REQ_FLASH_READ, &req) < 0)
        return -2;
    // The driver's count is capped at the request: for len 4096, a returned 100 gives 100, but
    // 8192 gives 4096.
    return req.len < len ? req.len : len;
}

int64_t bootenv_flash_write(uint32_t address, uint32_t len, const void* buf)
{
    int fd = bootenv_open();
    if (fd < 0)
        return -1;
    // FlashRequest is shared with reading, so its buf is not const.
    FlashRequest req = {address, len, const_cast<void*>(buf)};
    if (dev_ioctl(fd, BOOTENV_REQ_FLASH_WRITE, &req) < 0)
        return -1;
    return req.len < len ? req.len : len;
}
