// Device access.
//
// The board program never calls open/ioctl/read/write on a board device
// ("/dev/devmisc", "/dev/bootenv", ...) itself; it uses the dev_* calls.
// A device that the hosted board models in process registers a
// DeviceDriver under its board path; its handles are numbers from
// kDevHandleBase up and never collide with real descriptors. A path with
// no driver is opened as a file under the board root, and a driver may
// also hand back a real descriptor (the console pty does), which the
// dev_* calls then pass straight to the kernel.
//
// The Ethernet driver's private requests (SIOCDEVPRIVATE 0x89F0..0x89FF
// on a socket with an interface request) go through dev_netif_ioctl.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct ifreq;

constexpr int kDevHandleBase = 1 << 20;

// One open instance of a modelled device. Calls on one handle may come
// from several threads; a driver guards its own state.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
    // Returns >= 0 on success, -1 with errno set on failure.
    virtual int ioctl(unsigned long req, void* arg) = 0;
    virtual ssize_t read(void* buf, size_t len);
    virtual ssize_t write(const void* buf, size_t len);
    // Maps `len` bytes from `off` (mmap's contract; MAP_FAILED and errno).
    virtual void* mmap(size_t len, int prot, int flags, off_t off);
};

struct DeviceDriver {
    // Opens an instance. Returns a handle, or null with *err set to an
    // errno value. A driver that serves a real descriptor sets *real_fd
    // (>= 0) instead and returns null.
    DeviceHandle* (*open)(int flags, int* err, int* real_fd);
};

// Registers (or replaces) the driver of a board path such as "/dev/devmisc".
void dev_register(const char* board_path, const DeviceDriver* drv);
void dev_unregister(const char* board_path);

int dev_open(const char* board_path, int flags);
int dev_ioctl(int fd, unsigned long req, void* arg);
ssize_t dev_read(int fd, void* buf, size_t len);
ssize_t dev_write(int fd, const void* buf, size_t len);
int dev_close(int fd);
// mmap on a device: a modelled device maps what it serves, a real
// descriptor goes to the kernel.
void* dev_mmap(int fd, size_t len, int prot, int flags, off_t off);

// The Ethernet driver's private requests on a socket; other requests go to
// the kernel unchanged.
int dev_netif_ioctl(int sock, unsigned long req, struct ifreq* ifr);

// Serves private request `req` (0x89F0..0x89FF) for every interface.
// The handler gets the interface name and the request's data area (the
// 16 bytes from byte 16); it returns >= 0 or -1 with errno set.
using NetifPrivHandler = int (*)(const char* ifname, unsigned char* data);
void dev_register_netif(unsigned long req, NetifPrivHandler handler);
