// "/dev/devmisc": the CPU and board type.
//
// Request 2 latches the board type; a one-byte read then returns it:
// 11 (VX801, KEMA4), 12 (VX805, KEMA8) or 15 (VX820, KEMA32). The type
// comes from the setting "board_type" (KEMA4, KEMA8, KEMA32 or a number,
// which lets tests present an unknown board).
#include "platform/devices.h"
#include "platform/device.h"
#include "platform/devmodel.h"

#include <cerrno>
#include <mutex>

namespace {

int board_type_byte()
{
    std::string t = devmodel_get("board_type", "KEMA8");
    if (t == "KEMA4")
        return 11;
    if (t == "KEMA8")
        return 12;
    if (t == "KEMA32")
        return 15;
    return static_cast<int>(devmodel_get_int("board_type", 0) & 0xFF);
}

class Misc : public DeviceHandle {
public:
    int ioctl(unsigned long req, void*) override
    {
        if (req != 2) {
            errno = ENOTTY;
            return -1;
        }
        std::lock_guard<std::mutex> g(lock_);
        latched_ = board_type_byte();
        return 0;
    }

    ssize_t read(void* buf, size_t len) override
    {
        if (len == 0)
            return 0;
        std::lock_guard<std::mutex> g(lock_);
        if (latched_ < 0) {
            errno = EAGAIN;
            return -1;
        }
        *static_cast<unsigned char*>(buf) = static_cast<unsigned char>(latched_);
        return 1;
    }

private:
    std::mutex lock_;   // guards latched_
    int latched_ = -1;  // type byte after request 2, -1 before
};

DeviceHandle* misc_open(int, int*, int*)
{
    return new Misc;
}

const DeviceDriver kMisc = {misc_open};

} // namespace

void devmisc_start()
{
    dev_register("/dev/devmisc", &kMisc);
}
