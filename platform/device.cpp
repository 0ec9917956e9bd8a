// Device handle table and path registry.
#include "platform/device.h"

#include "platform/board.h"
#include "platform/devmodel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <shared_mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Default for handle types without byte reads: GpioHandle doesn't override it, so dev_read on such
// a handle gives -1 with EINVAL.
ssize_t DeviceHandle::read(void*, size_t)
{
    errno = EINVAL;
    return -1;
}

ssize_t DeviceHandle::write(const void*, size_t)
{
    errno = EINVAL;
    return -1;
}

namespace {

struct Registry {
    std::shared_mutex lock;                                // guards every field
    std::map<std::string, const DeviceDriver*> drivers;    // by board path
    // A closed handle leaves a null slot that dev_open fills again; erasing it instead would shift
    // later indexes and break the numbers callers still hold.
    std::vector<std::shared_ptr<DeviceHandle>> handles;   // index = fd - base
    std::map<unsigned long, NetifPrivHandler> netif;       // by private request
};

Registry& reg()
{
    // Never destroyed: detached threads may use it while the program exits.
    static Registry* r = new Registry;
    return *r;
}

// Hands out a shared_ptr copy, so the device call runs without the registry lock and the handle
// survives a dev_close made meanwhile by another thread. With base 1048576, fd 1048578 is index 2;
// a number past the table or a closed slot gives null.
std::shared_ptr<DeviceHandle> lookup(int fd)
{
    if (fd < kDevHandleBase)
        return nullptr;
    Registry& r = reg();
    std::shared_lock<std::shared_mutex> g(r.lock);
    size_t i = static_cast<size_t>(fd - kDevHandleBase);
    return i < r.handles.size() ? r.handles[i] : nullptr;
}

} // namespace

void* DeviceHandle::mmap(size_t, int, int, off_t)
{
    errno = ENODEV;
    return MAP_FAILED;
}

void* dev_mmap(int fd, size_t len, int prot, int flags, off_t off)
{
    if (fd < kDevHandleBase)
        return ::mmap(nullptr, len, prot, flags, fd, off);
    auto h = lookup(fd);
    if (!h) {
        errno = EBADF;
        return MAP_FAILED;
    }
    return h->mmap(len, prot, flags, off);
}

void dev_register(const char* board_path, const DeviceDriver* drv)
{
    Registry& r = reg();
    std::unique_lock<std::shared_mutex> g(r.lock);
    // Keeps only the pointer, so the driver must outlive its registration.
    r.drivers[board_path] = drv;
}

// Handles already open keep working, since calls reach them through the handle table; later opens
// of the path go to plat_open.
void dev_unregister(const char* board_path)
{
    Registry& r = reg();
    std::unique_lock<std::shared_mutex> g(r.lock);
    r.drivers.erase(board_path);
}

void dev_register_netif(unsigned long req, NetifPrivHandler handler)
{
    Registry& r = reg();
    std::unique_lock<std::shared_mutex> g(r.lock);
    r.netif[req] = handler;
}

int dev_open(const char* board_path, int flags)
{
    if (!board_path) {
        errno = EINVAL;
        return -1;
    }
    // Drivers register during this start-up, so it has to precede the lookup, and it must run
    // before the lock is taken because dev_register needs that lock exclusively.
    devmodel_start();
    Registry& r = reg();
    const DeviceDriver* drv = nullptr;
    {
        std::shared_lock<std::shared_mutex> g(r.lock);
        auto it = r.drivers.find(board_path);
        if (it != r.drivers.end())
            drv = it->second;
    }
    if (!drv)
        return plat_open(board_path, flags, 0);

    // Stays the reported error if the driver returns null and sets neither output.
    int err = ENODEV;
    int real_fd = -1;
    // Called with no registry lock held, so a slow open doesn't block calls on other devices.
    std::shared_ptr<DeviceHandle> h(drv->open(flags, &err, &real_fd));
    if (!h) {
        if (real_fd >= 0)
            return real_fd;
        errno = err;
        return -1;
    }
    std::unique_lock<std::shared_mutex> g(r.lock);
    // The lowest free slot wins: with slots 0 and 2 in use, the new handle is 1048577. A closed
    // number can thus soon name another device.
    for (size_t i = 0; i < r.handles.size(); i++) {
        if (!r.handles[i]) {
            r.handles[i] = std::move(h);
            return kDevHandleBase + static_cast<int>(i);
        }
    }
    r.handles.push_back(std::move(h));
    return kDevHandleBase + static_cast<int>(r.handles.size() - 1);
}

int dev_ioctl(int fd, unsigned long req, void* arg)
{
    if (fd < kDevHandleBase)
        return ::ioctl(fd, req, arg);
    auto h = lookup(fd);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    return h->ioctl(req, arg);
}

ssize_t dev_read(int fd, void* buf, size_t len)
{
    if (fd < kDevHandleBase)
        return ::read(fd, buf, len);
    auto h = lookup(fd);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    return h->read(buf, len);
}

ssize_t dev_write(int fd, const void* buf, size_t len)
{
    if (fd < kDevHandleBase)
        return ::write(fd, buf, len);
    auto h = lookup(fd);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    return h->write(buf, len);
}

int dev_close(int fd)
{
    if (fd < kDevHandleBase)
        return ::close(fd);
    Registry& r = reg();
    std::shared_ptr<DeviceHandle> h;   // destroyed outside the lock
    std::unique_lock<std::shared_mutex> g(r.lock);
    size_t i = static_cast<size_t>(fd - kDevHandleBase);
    if (i >= r.handles.size() || !r.handles[i]) {
        errno = EBADF;
        return -1;
    }
    // Empties the slot, so a second close gets EBADF. If another thread is still inside a call,
    // its copy keeps the handle alive and the last holder destroys it.
    h = std::move(r.handles[i]);
    g.unlock();
    return 0;
}

int dev_netif_ioctl(int sock, unsigned long req, struct ifreq* ifr)
{
    if (req < 0x89F0 || req > 0x89FF)
        return ::ioctl(sock, req, ifr);
    if (!ifr) {
        errno = EFAULT;
        return -1;
    }
    devmodel_start();
    NetifPrivHandler h = nullptr;
    {
        Registry& r = reg();
        std::shared_lock<std::shared_mutex> g(r.lock);
        auto it = r.netif.find(req);
        if (it != r.netif.end())
            h = it->second;
    }
    if (!h) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // The extra zero byte ends a name that fills all IFNAMSIZ bytes, which handlers such as
    // area_request pass to strcmp.
    char name[IFNAMSIZ + 1] = {};
    std::memcpy(name, ifr->ifr_name, IFNAMSIZ);
    // The request's data area starts at byte 16 of the 32-byte record.
    return h(name, reinterpret_cast<unsigned char*>(ifr) + IFNAMSIZ);
}
