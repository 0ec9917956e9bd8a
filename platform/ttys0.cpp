// "/dev/ttyS0": the serial console as a pseudo-terminal.
//
// The board end is the slave of one pty: every open returns a new real
// descriptor on it, so the line code's termios calls work as on a UART.
// The operator's end is the slave of a second pty, published under the
// board root as "<root>/console" (a symlink to its /dev/pts node) by the
// opens; one relay thread copies bytes between the two masters.
//
// DESIGN: a pty master whose slave is closed reads EIO and polls HUP, so
// the relay keeps one descriptor on each slave open for the life of the
// process. Bytes nobody reads pile up in the operator side's buffer and,
// once it is full, are dropped, as on a serial line with nothing attached.
// The operator's slave starts raw (no echo): an echo would feed the
// board's own output back to it as keys.
#include "platform/board.h"
#include "platform/device.h"
#include "platform/devices.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

struct Pty {
    int master = -1;
    int slave = -1; // held open by the relay
    std::string path;
};

struct Console {
    std::once_flag once;
    int err = 0; // errno of a failed set-up, 0 when up
    std::mutex publish_lock;
    Pty board, oper;
} g_con;

bool open_pty(Pty& p)
{
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0)
        return false;
    char name[64];
    if (grantpt(p.master) != 0 || unlockpt(p.master) != 0 || ptsname_r(p.master, name, sizeof name) != 0)
        return false;
    p.path = name;
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave < 0)
        return false;
    int fl = fcntl(p.master, F_GETFL);
    return fl >= 0 && fcntl(p.master, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Copies what is waiting on `from` to `to`; what does not fit is dropped.
void pass(int from, int to)
{
    char buf[4096];
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0)
        return;
    ssize_t off = 0;
    while (off < n) {
        ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
        if (w <= 0)
            return;
        off += w;
    }
}

void relay()
{
    pollfd fds[2] = {{g_con.board.master, POLLIN, 0}, {g_con.oper.master, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN)
            pass(g_con.board.master, g_con.oper.master);
        if (fds[1].revents & POLLIN)
            pass(g_con.oper.master, g_con.board.master);
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL))
            return;
    }
}

void set_up()
{
    if (!open_pty(g_con.board) || !open_pty(g_con.oper)) {
        g_con.err = errno ? errno : ENODEV;
        return;
    }
    termios t;
    if (tcgetattr(g_con.oper.slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(g_con.oper.slave, TCSANOW, &t);
    }
    std::thread(relay).detach();
}

// Publishes the operator's end under the root in use, unless it is there
// already (a process whose root changes publishes it under each root that
// opens the console).
int publish()
{
    std::lock_guard<std::mutex> g(g_con.publish_lock);
    std::string link = plat_path("/console");
    char have[256];
    ssize_t n = ::readlink(link.c_str(), have, sizeof have - 1);
    if (n > 0 && std::string(have, static_cast<size_t>(n)) == g_con.oper.path)
        return 0;
    plat_mkdirs("/", 0755);
    ::unlink(link.c_str());
    return ::symlink(g_con.oper.path.c_str(), link.c_str()) == 0 ? 0 : errno;
}

DeviceHandle* ttys0_open(int flags, int* err, int* real_fd)
{
    std::call_once(g_con.once, set_up);
    if (g_con.err) {
        *err = g_con.err;
        return nullptr;
    }
    if (int e = publish()) {
        *err = e;
        return nullptr;
    }
    int fd = ::open(g_con.board.path.c_str(), (flags & ~O_CREAT) | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        *err = errno;
    else
        *real_fd = fd;
    return nullptr;
}

const DeviceDriver kTtyS0 = {ttys0_open};

} // namespace

void ttys0_start()
{
    dev_register("/dev/ttyS0", &kTtyS0);
}
