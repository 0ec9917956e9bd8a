// Terminal lines: the serial console and the virtual lines.
//
// The serial line's descriptor is non-blocking, so a poll is a read that
// returns at once; the byte it finds is held as a look-ahead byte until a
// reader takes it. The line's mutex makes "poll, then take" one step, so
// two readers never race for one byte and no reader ever waits.
//
// Virtual lines are called under a shared lock; unregistering takes it
// exclusively, so a line's record is never freed while one of its
// operations runs.
#include "sys/line.h"

#include "platform/device.h"
#include "sys/sock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <shared_mutex>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr uint8_t kLookAhead = 1;  // flags bit 0
constexpr uint8_t kSuspended = 2;  // flags bit 1
constexpr int32_t kNoDevice = -51; // -EL2HLT

struct SerialLine {
    std::atomic<int> fd{-1};   // -1 until opened (line 1: never)
    std::recursive_mutex lock; // guards look_ahead and poll-then-take
    std::atomic<uint8_t> flags{0};
    std::atomic<bool> pollable{false}; // fd is the console device (not stdin)
    uint8_t look_ahead = 0;
    termios found{}; // settings found at LINE_Init, kept
    termios raw{};
};

struct Lines {
    SerialLine local[2];
    std::shared_mutex vlock; // shared: calls; exclusive: (un)register
    LineOps* vtab[5] = {};   // slot = line - 2
    std::mutex alloc_lock;   // serialises LINE_AllocVirtual
} g_lines;

// 1 when a byte is held (reading one if none was), else 0.
int serial_poll(SerialLine& s)
{
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.flags & kLookAhead)
        return 1;
    int fd = s.fd;
    if (fd < 0)
        return 0;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
        return 0;
    uint8_t c;
    if (::read(fd, &c, 1) != 1)
        return 0;
    s.look_ahead = c;
    s.flags |= kLookAhead;
    return 1;
}

// Poll then take, as one step: 1 and the byte, or -1.
int32_t serial_getc(SerialLine& s, uint8_t* c)
{
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!serial_poll(s))
        return -1;
    *c = s.look_ahead;
    s.flags &= static_cast<uint8_t>(~kLookAhead);
    return 1;
}

void serial_write(SerialLine& s, const uint8_t* buf, size_t n)
{
    int fd = s.fd;
    if (fd < 0)
        return;
    size_t off = 0;
    while (off < n) {
        ssize_t w = ::write(fd, buf + off, n - off);
        if (w > 0) {
            off += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) == 1)
                continue;
        }
        return; // serial writes ignore errors
    }
}

SerialLine* local_line(int32_t line)
{
    if (line == LINE_SERIAL || line == LINE_LOCAL2)
        return &g_lines.local[line];
    return nullptr;
}

bool opened(SerialLine* s)
{
    return s && s->fd >= 0;
}

bool suspended(const SerialLine* s)
{
    return s->flags & kSuspended;
}

// The registered operations of a virtual line, or null; call under vlock.
LineOps* vops(int32_t line)
{
    if (!LINE_VirtualSlot(line))
        return nullptr;
    return g_lines.vtab[line - LINE_VIRTUAL_FIRST];
}

int tcp_fd(void* ctx)
{
    int fd;
    std::memcpy(&fd, ctx, sizeof fd);
    return fd;
}

} // namespace

int32_t LINE_Init(void)
{
    SerialLine& s = g_lines.local[0];
    int fd = dev_open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    bool device = fd >= 0;
    if (!device)
        fd = 0; // standard input; reads poll first, so they never wait
    s.flags = 0;
    if (tcgetattr(fd, &s.found) == 0 && device) {
        std::memset(&s.raw, 0, sizeof s.raw);
        s.raw.c_iflag = ICRNL | IXOFF;
        s.raw.c_oflag = OPOST | ONLCR;
        s.raw.c_cflag = B115200 | CS8 | CREAD | CLOCAL | CRTSCTS;
        s.raw.c_lflag = 0;
        cfsetispeed(&s.raw, B115200);
        cfsetospeed(&s.raw, B115200);
        s.raw.c_cc[VMIN] = 1;
        s.raw.c_cc[VTIME] = 0;
        tcflush(fd, TCIFLUSH);
        tcsetattr(fd, TCSANOW, &s.raw);
    }
    s.fd = fd;
    s.pollable = device;
    std::unique_lock<std::shared_mutex> g(g_lines.vlock);
    for (auto& v : g_lines.vtab) {
        if (v)
            delete[] static_cast<uint8_t*>(v->ctx);
        delete v;
        v = nullptr;
    }
    return 0;
}

void LINE_Enable(int32_t line, int32_t on)
{
    SerialLine* s = local_line(line);
    if (!s)
        return;
    if (on)
        s->flags &= static_cast<uint8_t>(~kSuspended);
    else
        s->flags |= kSuspended;
}

int LINE_VirtualSlot(int32_t line)
{
    return line >= LINE_VIRTUAL_FIRST && line <= LINE_VIRTUAL_LAST;
}

int32_t LINE_AllocVirtual(void)
{
    std::lock_guard<std::mutex> a(g_lines.alloc_lock);
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    for (int32_t l = LINE_VIRTUAL_FIRST; l <= LINE_VIRTUAL_LAST; l++)
        if (!g_lines.vtab[l - LINE_VIRTUAL_FIRST])
            return l;
    return -ESRCH;
}

LineOps* LINE_Register(int32_t line, LineGetcFn getc, LinePutcFn putc, LineReadFn read, LineWriteFn write,
                       LineReadableFn readable, LineCloseFn close, const uint8_t* ctx, int32_t ctxlen)
{
    if (!LINE_VirtualSlot(line) || ctxlen < 0 || (ctxlen > 0 && !ctx))
        return nullptr;
    auto* copy = new (std::nothrow) uint8_t[ctxlen > 0 ? ctxlen : 1];
    auto* ops = new (std::nothrow) LineOps;
    if (!copy || !ops) {
        delete[] copy;
        delete ops;
        return nullptr;
    }
    if (ctxlen > 0)
        std::memcpy(copy, ctx, static_cast<size_t>(ctxlen));
    *ops = LineOps{getc, putc, read, write, readable, close, copy};
    LineOps* old;
    {
        std::unique_lock<std::shared_mutex> g(g_lines.vlock);
        LineOps*& slot = g_lines.vtab[line - LINE_VIRTUAL_FIRST];
        old = slot;
        slot = ops;
    }
    if (old) { // a registration over a live one replaces it without closing
        delete[] static_cast<uint8_t*>(old->ctx);
        delete old;
    }
    return ops;
}

void LINE_Unregister(int32_t line)
{
    if (!LINE_VirtualSlot(line))
        return;
    LineOps* ops;
    {
        std::unique_lock<std::shared_mutex> g(g_lines.vlock);
        LineOps*& slot = g_lines.vtab[line - LINE_VIRTUAL_FIRST];
        ops = slot;
        slot = nullptr;
    }
    if (!ops)
        return;
    if (ops->close)
        ops->close(ops->ctx);
    delete[] static_cast<uint8_t*>(ops->ctx);
    delete ops;
}

int32_t LINE_Getc(int32_t line, uint8_t* c)
{
    if (!c)
        return -1;
    if (SerialLine* s = local_line(line)) {
        if (!opened(s) || suspended(s))
            return -1;
        return serial_getc(*s, c);
    }
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    LineOps* o = vops(line);
    return o && o->getc ? o->getc(c, o->ctx) : -1;
}

int32_t LINE_Putc(int32_t line, uint8_t c)
{
    if (SerialLine* s = local_line(line)) {
        if (!opened(s))
            return kNoDevice;
        if (!suspended(s))
            serial_write(*s, &c, 1);
        return 0;
    }
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    LineOps* o = vops(line);
    return o && o->putc ? o->putc(c, o->ctx) : kNoDevice;
}

int32_t LINE_Read(int32_t line, uint8_t* buf, int32_t n)
{
    if (!buf || n <= 0)
        return 0;
    if (SerialLine* s = local_line(line)) {
        if (!opened(s) || suspended(s))
            return 0;
        int32_t got = 0;
        while (got < n && serial_getc(*s, buf + got) == 1)
            got++;
        return got;
    }
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    LineOps* o = vops(line);
    return o && o->read ? o->read(buf, n, o->ctx) : 0;
}

int32_t LINE_Write(int32_t line, const uint8_t* buf, int32_t n)
{
    if (!buf || n <= 0)
        return 0;
    if (SerialLine* s = local_line(line)) {
        if (!opened(s))
            return 0;
        if (!suspended(s))
            serial_write(*s, buf, static_cast<size_t>(n));
        return n;
    }
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    LineOps* o = vops(line);
    return o && o->write ? o->write(buf, n, o->ctx) : 0;
}

int32_t LINE_PollFd(int32_t line)
{
    if (SerialLine* s = local_line(line)) {
        // A suspended line is read by someone else: its descriptor may
        // stay readable while the pump takes nothing.
        if (!opened(s) || !s->pollable || suspended(s))
            return LINE_POLL_NONE;
        if (s->flags & kLookAhead)
            return LINE_POLL_READY;
        return s->fd;
    }
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    LineOps* o = vops(line);
    if (o && o->getc == TcpLine_Getc)
        return tcp_fd(o->ctx);
    return LINE_POLL_NONE;
}

int32_t LINE_Readable(int32_t line)
{
    if (SerialLine* s = local_line(line)) {
        if (!opened(s))
            return -1;
        if (suspended(s))
            return 0;
        return serial_poll(*s) ? 1 : -1;
    }
    std::shared_lock<std::shared_mutex> g(g_lines.vlock);
    LineOps* o = vops(line);
    return o && o->readable ? o->readable(o->ctx) : -1;
}

int32_t LINE_RawGetc(uint8_t* c)
{
    if (!c || !opened(&g_lines.local[0]))
        return -1;
    return serial_getc(g_lines.local[0], c);
}

int32_t LINE_RawPutc(uint8_t c)
{
    serial_write(g_lines.local[0], &c, 1);
    return 0;
}

int32_t LINE_GetcEcho(int32_t line, uint8_t* c, int32_t crlf)
{
    int32_t r = LINE_Getc(line, c);
    if (r == 1) {
        LINE_Putc(line, *c);
        if (*c == '\r' && crlf)
            LINE_Putc(line, '\n');
    }
    return r;
}

int32_t LINE_Drain(int32_t line)
{
    uint8_t c;
    if (SerialLine* s = local_line(line)) {
        if (!opened(s))
            return 0;
        while (serial_getc(*s, &c) == 1) {
        }
        return 0;
    }
    while (LINE_Getc(line, &c) == 1) {
    }
    return 0;
}

int32_t TcpLine_Getc(uint8_t* out, void* ctx)
{
    return SOCK_Recv(tcp_fd(ctx), out, 1, 0);
}

int32_t TcpLine_Putc(uint8_t c, void* ctx)
{
    return SOCK_Send(tcp_fd(ctx), &c, 1, 0);
}

int32_t TcpLine_Read(uint8_t* buf, int32_t n, void* ctx)
{
    return SOCK_Recv(tcp_fd(ctx), buf, n, 0);
}

int32_t TcpLine_Write(const uint8_t* buf, int32_t n, void* ctx)
{
    return SOCK_Send(tcp_fd(ctx), buf, n, 0);
}

int32_t TcpLine_Readable(void* ctx)
{
    int fd = tcp_fd(ctx);
    if (fd < 0 || fd >= FD_SETSIZE)
        return 0;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    return SOCK_SelectTicks(fd + 1, &rd, nullptr, nullptr, 0) == 1 ? 1 : 0;
}

void TcpLine_Close(void* ctx)
{
    SOCK_Close(tcp_fd(ctx));
}
