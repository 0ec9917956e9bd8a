// Binary sysctl names mapped to /proc/sys.
#include "platform/sysctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* proc_file(const int* name, int nlen)
{
    if (!name || nlen != 3 || name[0] != 3 || name[1] != 5)
        return nullptr;
    if (name[2] == 37)
        return "/proc/sys/net/ipv4/ip_default_ttl";
    if (name[2] == 17)
        return "/proc/sys/net/ipv4/conf/all/force_igmp_version";
    return nullptr;
}

} // namespace

int plat_sysctl(const int* name, int nlen, void* oldval, size_t* oldlenp, const void* newval,
                size_t newlen)
{
    const char* path = proc_file(name, nlen);
    if (!path) {
        errno = ENOTDIR;
        return -1;
    }
    if (oldval) {
        if (!oldlenp || *oldlenp < sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char text[32] = {};
        ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) {
            errno = EIO;
            return -1;
        }
        int v = std::atoi(text);
        std::memcpy(oldval, &v, sizeof v);
        *oldlenp = sizeof v;
    }
    if (newval) {
        if (newlen != sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        int v;
        std::memcpy(&v, newval, sizeof v);
        char text[16];
        int len = std::snprintf(text, sizeof text, "%d\n", v);
        int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        ssize_t w = ::write(fd, text, static_cast<size_t>(len));
        int err = errno;
        ::close(fd);
        if (w != len) {
            errno = w < 0 ? err : EIO;
            return -1;
        }
    }
    return 0;
}
