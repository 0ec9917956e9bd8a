// The board's physical memory ("/dev/mem") and the Ethernet driver's
// memory-area request (private request 0x89FB).
//
// Physical memory is three windows, each a file under the board root that
// a mapping of the window maps directly:
//   internal registers  0x10000000, 0x200000 bytes     "/mem/regs.bin"
//   area 0 ("vsp area") mem_area0_base, mem_area0_size "/mem/area0.bin"
//   area 1              mem_area1_base, mem_area1_size "/mem/area1.bin"
// (settings of the device model; an area with base or size 0 is absent).
// A window file is created and grown to the window's size on first map.
// Only a range that lies wholly inside one window can be mapped; the
// host's own /dev/mem is never touched.
//
// Request 0x89FB on "eth0": data byte 0 is the area (0 or 1), then the
// answer buffer's address (pointer-wide, most significant byte first) and
// the answer length (4 bytes, most significant byte first). The 8-byte
// answer is the area's base and size, each least significant byte first.
#include "platform/board.h"
#include "platform/device.h"
#include "platform/devices.h"
#include "platform/devmodel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

struct Window {
    uint64_t base;
    uint64_t size;
    const char* file;
};

constexpr uint64_t kRegBase = 0x10000000;
constexpr uint64_t kRegSize = 0x200000;

Window area(int n)
{
    if (n == 0)
        return {static_cast<uint64_t>(devmodel_get_int("mem_area0_base", 0x0C000000)) & 0xFFFFFFFF,
                static_cast<uint64_t>(devmodel_get_int("mem_area0_size", 0x100000)) & 0xFFFFFFFF,
                "/mem/area0.bin"};
    return {static_cast<uint64_t>(devmodel_get_int("mem_area1_base", 0x0D000000)) & 0xFFFFFFFF,
            static_cast<uint64_t>(devmodel_get_int("mem_area1_size", 0x10000)) & 0xFFFFFFFF,
            "/mem/area1.bin"};
}

bool find_window(uint64_t off, uint64_t len, Window* out)
{
    Window all[3] = {{kRegBase, kRegSize, "/mem/regs.bin"}, area(0), area(1)};
    for (const Window& w : all) {
        if (w.base == 0 || w.size == 0)
            continue;
        if (off >= w.base && len <= w.size && off - w.base <= w.size - len) {
            *out = w;
            return true;
        }
    }
    return false;
}

class MemHandle : public DeviceHandle
{
public:
    explicit MemHandle(bool writable) : writable_(writable) {}
    int ioctl(unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
    void* mmap(size_t len, int prot, int flags, off_t off) override
    {
        Window w;
        if (off < 0 || len == 0 || !find_window(static_cast<uint64_t>(off), len, &w)) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        if ((prot & PROT_WRITE) && (flags & MAP_SHARED) && !writable_) {
            errno = EACCES;
            return MAP_FAILED;
        }
        plat_mkdirs("/mem", 0755);
        int fd = plat_open(w.file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return MAP_FAILED;
        struct stat st;
        if (fstat(fd, &st) != 0 ||
            (static_cast<uint64_t>(st.st_size) < w.size && ftruncate(fd, static_cast<off_t>(w.size)) != 0)) {
            int e = errno;
            ::close(fd);
            errno = e;
            return MAP_FAILED;
        }
        void* p =
            ::mmap(nullptr, len, prot, flags, fd, static_cast<off_t>(static_cast<uint64_t>(off) - w.base));
        int e = errno;
        ::close(fd); // the mapping keeps the file
        errno = e;
        return p;
    }

private:
    bool writable_;
};

DeviceHandle* mem_open(int flags, int*, int*)
{
    return new MemHandle((flags & O_ACCMODE) != O_RDONLY);
}

const DeviceDriver kMemDriver = {mem_open};

int area_request(const char* ifname, unsigned char* data)
{
    if (std::strcmp(ifname, "eth0") != 0) {
        errno = ENODEV;
        return -1;
    }
    if (data[0] > 1) {
        errno = EINVAL;
        return -1;
    }
    uintptr_t addr = 0;
    for (size_t i = 0; i < sizeof addr; i++)
        addr = addr << 8 | data[1 + i];
    uint32_t len = 0;
    for (size_t i = 0; i < 4; i++)
        len = len << 8 | data[1 + sizeof addr + i];
    if (!addr || len < 8) {
        errno = EFAULT;
        return -1;
    }
    Window w = area(data[0]);
    auto* out = reinterpret_cast<unsigned char*>(addr);
    for (int i = 0; i < 4; i++) {
        out[i] = static_cast<unsigned char>(w.base >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(w.size >> (8 * i));
    }
    return 0;
}

} // namespace

void devmem_start()
{
    dev_register("/dev/mem", &kMemDriver);
    dev_register_netif(0x89FB, area_request);
}
