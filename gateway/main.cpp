// gwapp: the gateway program.
//
// Start-up skeleton: until the start-up sequence is built this only brings
// the hosted board's devices up, reports the board type and waits for
// SIGTERM.
#include "platform/device.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_term(int)
{
    g_stop = 1;
}

} // namespace

int main()
{
    std::signal(SIGTERM, on_term);
    std::signal(SIGINT, on_term);
    std::printf("gwapp: starting\n");
    int fd = dev_open("/dev/devmisc", O_RDWR | O_NONBLOCK);
    unsigned char type = 0;
    if (fd >= 0) {
        dev_ioctl(fd, 2, nullptr);
        if (dev_read(fd, &type, 1) != 1)
            type = 0;
        dev_close(fd);
    }
    std::printf("gwapp: board type %u\n", type);
    std::fflush(stdout);
    while (!g_stop)
        ::pause();
    return 0;
}
