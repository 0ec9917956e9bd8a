// libFuzzer target for the line monitor's remote sign-in dialog.
//
// Input: byte 0 holds flags (bit 0: the first remote password is set to
// "kema" first, so the accepted path is in reach); the rest is what the
// remote terminal types. Each input is one connection: a virtual line whose
// reads take the input byte by byte and then fail (the connection drops),
// served by the sign-in task on this thread as the monitor starts it for
// an accepted socket. Its source is no IPv4 peer, so no sign-in delay
// applies. AddressSanitizer reports any access out of bounds; the checks
// below abort when the dialog reads on after its connection dropped or
// leaves its line behind.
#include "maint/lmon.h"
#include "maint/secret.h"
#include "platform/testing/board_root.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Feed {
    const uint8_t* data;
    size_t size, at;
    size_t reads_after_end;
    std::string echo;
} g_feed;

int32_t feed_getc(uint8_t* out, void*)
{
    if (g_feed.at >= g_feed.size) {
        g_feed.reads_after_end++;
        return -1;
    }
    *out = g_feed.data[g_feed.at++];
    return 1;
}

int32_t feed_putc(uint8_t c, void*)
{
    g_feed.echo.push_back(static_cast<char>(c));
    return 1;
}

int32_t feed_read(uint8_t* buf, int32_t n, void*)
{
    int32_t k = 0;
    while (k < n && feed_getc(buf + k, nullptr) == 1)
        k++;
    return k ? k : -1;
}

int32_t feed_write(const uint8_t* buf, int32_t n, void*)
{
    g_feed.echo.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    return n;
}

int32_t feed_readable(void*)
{
    return g_feed.at < g_feed.size ? 1 : -1;
}

void feed_close(void*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int sock = [] {
        // Its own network namespace: the sign-in task's socket requests
        // stay off this machine's interfaces.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return -1;
        // Without raw sockets the task list's requests fail at once: each
        // packet socket's close waits for the kernel's grace period, which
        // would hold the run at a few dozen inputs a second.
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &h, caps) == 0) {
            caps[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
            ::syscall(SYS_capset, &h, caps);
        }
        process_board_root();
        CONS_OutInit();
        CONS_OutCreate(0, 0, 64 * 1024, 0);
        ConfigParamInit();
        int sv[2];
        // A socket that is no IPv4 peer stands in for the accepted one.
        return ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0 ? sv[0] : -1;
    }();
    if (size < 1 || sock < 0)
        return 0;
    char stored[160];
    if ((data[0] & 1) && Secret_Encode("kema", "fuzz", stored, sizeof stored) == 0)
        ConfigSetParam(Secret_Key(SECRET_TCP1), stored);
    else
        ConfigSetParam(Secret_Key(SECRET_TCP1), nullptr);
    g_feed = Feed{data + 1, size - 1, 0, 0, {}};
    int32_t line = LINE_AllocVirtual();
    if (line < 1 || !LINE_Register(line, feed_getc, feed_putc, feed_read, feed_write, feed_readable,
                                   feed_close, nullptr, 0))
        std::abort(); // the previous input's line was not given back
    LmonSession s{};
    s.state = 1;
    s.socket = sock;
    s.line = line;
    s.outCh = s.inCh = -1;
    TcpLine_Task(&s);
    LINE_Unregister(line);
    // Once the input is used up the connection counts as dropped: one
    // failed read ends the dialog.
    if (g_feed.reads_after_end > 1)
        std::abort();
    return 0;
}
