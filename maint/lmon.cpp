// TCP line monitor and remote sign-in.
//
// LMON_Task alone owns the session slots. A sign-in thread reads only its
// slot's socket and line and reports through the event queue.
//
// DESIGN: a sign-in thread is stopped by a flag it checks at every pause
// and then joined, rather than cancelled, so it never dies holding a line
// or channel lock.
#include "maint/lmon.h"

#include "maint/maint.h"
#include "maint/secret.h"
#include "maint/thread.h"

#include "gateway/board.h"
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/sock.h"
#include "sys/threadreg.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct Monitor {
    LmonSession slots[LMON_SESSIONS];
    LmonSession* takeback = nullptr;
    int32_t count = 0;
    int qid = -1;
    long mtype = 1;
};
Monitor g_lmon;
// The slot of the sign-in thread running on this thread.
thread_local LmonSession* t_self = nullptr;

struct EventMsg {
    long mtype;
    uint32_t ev;
};

const char kAlert[] = "\n\r\a\a\a";

void line_text(int32_t line, const char* s)
{
    LINE_Write(line, reinterpret_cast<const uint8_t*>(s), static_cast<int32_t>(std::strlen(s)));
}

void line_alert(int32_t line, const char* s)
{
    line_text(line, kAlert);
    line_text(line, s);
}

void sock_alert(int fd, const char* s)
{
    SOCK_Send(fd, kAlert, static_cast<int>(std::strlen(kAlert)), MSG_NOSIGNAL);
    SOCK_Send(fd, s, static_cast<int>(std::strlen(s)), MSG_NOSIGNAL);
}

// Blocking send of one event; gives up when the thread is asked to stop.
void send_event(LmonSession* s, uint32_t sock, uint32_t code)
{
    if (s->stop.load())
        return; // the monitor is closing this session already
    EventMsg m = {g_lmon.mtype, (sock & 0xFFFF) << 16 | code};
    while (msgsnd(g_lmon.qid, &m, sizeof m.ev, IPC_NOWAIT) != 0) {
        if ((errno != EAGAIN && errno != EINTR) || s->stop.load())
            return;
        Sleep_ms(1);
    }
    CONS_Wake(); // the monitor may be waiting
}

// 1 when the first word begins with one of the two secrets.
bool first_word_matches(const CliLine& rec, MaintSecret a, MaintSecret b)
{
    return rec.argc > 0 && (Secret_Matches(a, rec.argv[0]) || Secret_Matches(b, rec.argv[0]));
}

void forget(CliLine* rec)
{
    std::memset(rec->input, 0, sizeof rec->input);
    std::memset(rec->whole, 0, sizeof rec->whole);
}

// Failed sign-ins per source address: each failure makes that source wait
// longer before it may try again (100 ms, doubling, at most 10 s), across
// connections, so the public default passwords cannot be tried quickly.
// A success forgets the source; 15 minutes without a failure too. The
// failures of all sources together slow every source as well (below).
struct FailRecord {
    uint32_t addr;   // IPv4, network order; 0 free
    uint32_t count;  // failures in a row
    int64_t last_ms; // CLOCK_MONOTONIC of the last failure
};
std::mutex g_fail_lock;
FailRecord g_fails[32]; // guarded by g_fail_lock
constexpr int64_t kFailForgetMs = 15 * 60 * 1000;
constexpr int64_t kListenRetryMs = 1000;
// Failures in a row from any source: past the first few, every source
// waits as their count says too, so sources that rotate are slowed.
FailRecord g_fail_all; // addr unused; guarded by g_fail_lock
constexpr uint32_t kFailFreeAll = 4;

int64_t mono_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t peer_addr(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET)
        return 0;
    return a.sin_addr.s_addr;
}

FailRecord* fail_find(uint32_t addr, bool make)
{
    int64_t now = mono_ms();
    FailRecord* spare = nullptr; // a free record, else the oldest
    for (FailRecord& r : g_fails) {
        if (r.addr && now - r.last_ms > kFailForgetMs)
            r = FailRecord{};
        if (addr && r.addr == addr)
            return &r;
        if (!spare || (spare->addr && (!r.addr || r.last_ms < spare->last_ms)))
            spare = &r;
    }
    if (!make || !addr)
        return nullptr;
    *spare = FailRecord{addr, 0, now};
    return spare;
}

int64_t fail_step_ms(uint32_t count)
{
    return count >= 8 ? 10000 : std::min<int64_t>(10000, 100LL << (count - 1));
}

} // namespace

int64_t LMON_FailWaitMs(uint32_t addr)
{
    std::lock_guard<std::mutex> g(g_fail_lock);
    int64_t now = mono_ms();
    int64_t left = 0;
    if (FailRecord* r = fail_find(addr, false); r && r->count > 0)
        left = r->last_ms + fail_step_ms(r->count) - now;
    if (g_fail_all.count > 0 && now - g_fail_all.last_ms > kFailForgetMs)
        g_fail_all = FailRecord{};
    if (g_fail_all.count > kFailFreeAll)
        left = std::max(left, g_fail_all.last_ms + fail_step_ms(g_fail_all.count - kFailFreeAll) - now);
    return left > 0 ? left : 0;
}

void LMON_FailNote(uint32_t addr, int failed)
{
    std::lock_guard<std::mutex> g(g_fail_lock);
    if (!failed) {
        g_fail_all = FailRecord{};
        if (FailRecord* r = fail_find(addr, false))
            *r = FailRecord{};
        return;
    }
    g_fail_all.count++;
    g_fail_all.last_ms = mono_ms();
    if (FailRecord* r = fail_find(addr, true)) {
        r->count++;
        r->last_ms = mono_ms();
    }
}

namespace
{

// Waits out the source's delay; false when the session was asked to end.
bool fail_wait(LmonSession* s, uint32_t addr)
{
    for (int64_t left; (left = LMON_FailWaitMs(addr)) > 0;) {
        if (s->stop.load())
            return false;
        Sleep_ms(static_cast<int32_t>(std::min<int64_t>(left, 50)));
    }
    return !s->stop.load();
}

void remote_signin(LmonSession* s, CliLine* rec)
{
    const int32_t line = s->line;
    const uint32_t source = peer_addr(s->socket);
    if (!fail_wait(s, source))
        return;
    for (int i = 0; i < 25; i++)
        LINE_Putc(line, '\n');
    LINE_Putc(line, '\r');
    char welcome[96];
    std::snprintf(welcome, sizeof welcome, "- Welcome to %s, remote maintenance\n\r", g_acBoardModel);
    line_text(line, welcome);
    int wrong = 0;
    while (!s->stop.load()) {
        line_text(line, "\n\rTCP_PASS : ");
        int r = LMON_ReadPassword(line, 1, 1, rec);
        if (r == -4) {
            send_event(s, static_cast<uint32_t>(s->socket), LMON_EV_READ_ERROR);
            return;
        }
        if (r == -5) {
            send_event(s, static_cast<uint32_t>(s->socket), LMON_EV_IDLE);
            return;
        }
        if (r != 0)
            continue;
        bool ok = first_word_matches(*rec, SECRET_TCP1, SECRET_TCP2);
        forget(rec);
        LMON_FailNote(source, !ok);
        // The wait comes before the next try; after the last one the
        // connection ends at once and a new one waits instead.
        if (!ok && wrong + 1 < 5 && !fail_wait(s, source))
            return;
        if (ok) {
            line_alert(line, "OK! You are accepted!\n\r");
            send_event(s, static_cast<uint32_t>(s->socket), LMON_EV_ACCEPTED);
            return;
        }
        if (++wrong >= 5) {
            line_alert(line, "Sorry! You are not permitted. Bye...");
            send_event(s, static_cast<uint32_t>(s->socket), LMON_EV_REFUSED);
            return;
        }
    }
}

void takeback_dialog(LmonSession* s, CliLine* rec)
{
    line_alert(0, "### The maintenance console was changed to remote tcp mode!\n\t");
    LINE_Drain(0);
    line_alert(0, "Enter password to interrupt the remote tcp maintenance...");
    while (!s->stop.load()) {
        line_text(0, "\n\rSVC_PASS : ");
        if (LMON_ReadPassword(0, 1, 1, rec) != 0)
            continue;
        bool ok = first_word_matches(*rec, SECRET_SVC1, SECRET_SVC2);
        forget(rec);
        if (ok) {
            line_alert(0, "OK! TCP maintenance has been halted!\n\r");
            send_event(s, 0xFFFF, LMON_EV_TAKEBACK);
            return;
        }
    }
}

void hand_over(LmonSession* s)
{
    CONS_OutUnmuteLine(CONS_OutGetLine(0), 0);
    CONS_OutRedirectAll(s->line);
    s->outCh = 0;
    CONS_InSetLine(0, s->line);
    s->inCh = 0;
    if (g_lmon.takeback) {
        LMON_StopLineThread(g_lmon.takeback);
        LMON_FreeSession(g_lmon.takeback);
        g_lmon.takeback = nullptr;
    }
    LmonSession* t = LMON_AllocSession();
    if (!t)
        return;
    t->socket = -1;
    t->line = 0;
    g_lmon.takeback = t;
    LMON_StartLineThread(t);
}

void drop_takeback()
{
    if (!g_lmon.takeback)
        return;
    LMON_StopLineThread(g_lmon.takeback);
    LMON_FreeSession(g_lmon.takeback);
    g_lmon.takeback = nullptr;
}

void end_session(LmonSession* s)
{
    drop_takeback();
    LMON_CloseSession(s);
    g_lmon.count--;
}

void take_back()
{
    int32_t line = CONS_OutGetLine(0);
    LmonSession* s = nullptr;
    for (auto& x : g_lmon.slots) {
        if (x.state != -1 && x.socket >= 0 && x.line == line) {
            s = &x;
            break;
        }
    }
    if (!s)
        return;
    line_alert(s->line, "!!! WARNNING !!!!\n\r       Supervisor console want to connect! Bye...");
    end_session(s);
}

void handle_events()
{
    EventMsg m;
    while (msgrcv(g_lmon.qid, &m, sizeof m.ev, g_lmon.mtype, IPC_NOWAIT) == static_cast<ssize_t>(sizeof m.ev)) {
        uint32_t sock = m.ev >> 16, code = m.ev & 0xFFFF;
        LmonSession* s = sock == 0xFFFF ? nullptr : LMON_FindSessionBySocket(static_cast<int32_t>(sock));
        if (!s && sock != 0xFFFF)
            return;
        switch (code) {
        case LMON_EV_REFUSED:
        case LMON_EV_IDLE:
            // The line goes at once; the slot with it, so its socket number
            // cannot be met again once the system reuses it.
            if (s)
                end_session(s);
            break;
        case 10:
            if (s) {
                CONS_OutUnmuteLine(CONS_OutGetLine(0), 0);
                CONS_OutSetLine(0, s->line);
                CONS_InSetLine(0, s->line);
                s->outCh = 0;
                s->inCh = 0;
            }
            break;
        case 11:
        case 12:
            if (s) {
                CONS_OutSetLine(1, s->line);
                CONS_OutSetFlags(1, 1, 1, 0, 0);
                s->outCh = 1;
            }
            break;
        case LMON_EV_ACCEPTED:
            if (s)
                hand_over(s);
            break;
        case LMON_EV_TAKEBACK:
            take_back();
            break;
        default:
            break;
        }
    }
}

// A connection's slot is in use (its liveness is checked every pass).
bool connection_open()
{
    for (const auto& s : g_lmon.slots)
        if (s.state != -1 && s.socket >= 0)
            return true;
    return false;
}

} // namespace

int LMON_TickExpired(int32_t start, int32_t timeout)
{
    int32_t end = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(timeout));
    int32_t now = SYS_GetTick10ms();
    if (end >= 0 && now < 0)
        return static_cast<uint32_t>(end) < static_cast<uint32_t>(now);
    return end < now;
}

int LMON_ReadPassword(int32_t line, int masked, int lower, CliLine* rec)
{
    rec->argc = 0;
    rec->input[0] = 0;
    rec->whole[0] = 0;
    rec->length = 0;
    int n = 0;
    int32_t idle = SYS_GetTick10ms();
    LmonSession* self = t_self;
    for (;;) {
        uint8_t c;
        int32_t r = LINE_Getc(line, &c);
        if (r != 1) {
            if (line != 0) {
                if (r < 0)
                    return -4;
                if (LMON_TickExpired(idle, 6000))
                    return -5;
            }
            if (self && self->stop.load())
                return -4;
            Sleep_ms(1);
            continue;
        }
        idle = SYS_GetTick10ms();
        if (c == '\r' || c == '\n') {
            rec->input[n] = 0;
            CLI_SplitLine(rec);
            LINE_Putc(line, '\n');
            LINE_Putc(line, '\r');
            return 0;
        }
        if (c == 0x08) {
            if (n > 0) {
                n--;
                LINE_Putc(line, 0x08);
                LINE_Putc(line, ' ');
                LINE_Putc(line, 0x08);
            }
            continue;
        }
        LINE_Putc(line, masked && c != ' ' ? '*' : c);
        if (lower)
            c = static_cast<uint8_t>(std::tolower(c));
        rec->input[n++] = static_cast<char>(c);
        if (n >= CLI_LINE_MAX) {
            rec->input[n] = 0;
            return CLI_SplitLine(rec) > 0 ? 0 : -1;
        }
    }
}

LmonSession* LMON_AllocSession(void)
{
    for (auto& s : g_lmon.slots) {
        if (s.state == -1) {
            s.state = 0;
            s.socket = -1;
            s.line = -1;
            s.outCh = -1;
            s.inCh = -1;
            s.stop = 0;
            return &s;
        }
    }
    return nullptr;
}

void LMON_FreeSession(LmonSession* s)
{
    if (s)
        s->state = -1;
}

LmonSession* LMON_FindSessionBySocket(int32_t sock)
{
    for (auto& s : g_lmon.slots)
        if (s.state != -1 && s.socket == sock)
            return &s;
    return nullptr;
}

LmonSession* LMON_FindSessionByLine(int32_t line)
{
    for (auto& s : g_lmon.slots)
        if (s.state != -1 && s.line == line)
            return &s;
    return nullptr;
}

int LMON_StartLineThread(LmonSession* s)
{
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, maint_stack(16384));
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_JOINABLE);
    s->stop = 0;
    int r = pthread_create(&s->thread, &a, TcpLine_Task, s);
    pthread_attr_destroy(&a);
    if (r == 0)
        s->state = 1;
    return r;
}

void LMON_StopLineThread(LmonSession* s)
{
    if (s->state != 1)
        return;
    s->stop = 1;
    int r = pthread_join(s->thread, nullptr);
    if (r != 0)
        std::printf("Thread pthread_join failed, err=%d, thread=%08x\n\r", r,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(&s->thread)));
    s->state = 0;
}

void LMON_CloseSession(LmonSession* s)
{
    LMON_StopLineThread(s);
    LMON_DeleteLine(s->line);
    CONS_OutRestoreAll();
    if (s->inCh >= 0) {
        CONS_InSetLine(s->inCh, 0);
        if (s->inCh == 0)
            CONS_InSetFlags(0, 1, 1, 0, 0);
    }
    LMON_FreeSession(s);
}

int32_t LMON_OpenTcpLine(int32_t sock)
{
    int32_t line = LINE_AllocVirtual();
    if (line < 1)
        return line;
    if (!LINE_Register(line, TcpLine_Getc, TcpLine_Putc, TcpLine_Read, TcpLine_Write, TcpLine_Readable,
                       TcpLine_Close, reinterpret_cast<const uint8_t*>(&sock), sizeof sock))
        return -1;
    return line;
}

void LMON_DeleteLine(int32_t line)
{
    LINE_Unregister(line);
}

void LMON_Accept(int listenFd, int32_t* count)
{
    int fd = SOCK_Accept(listenFd, nullptr, nullptr);
    if (fd < 0)
        return;
    if (*count > 0) {
        SOCK_Close(fd);
        return;
    }
    SOCK_Fcntl(fd, F_SETFL, O_NONBLOCK);
    (*count)++;
    LmonSession* s = LMON_AllocSession();
    if (!s) {
        sock_alert(fd, "Sorry! Port overflow error. Bye...");
        SOCK_Close(fd);
        (*count)--;
        return;
    }
    int32_t line = LMON_OpenTcpLine(fd);
    if (line < 1) {
        sock_alert(fd, "Sorry! Line allocation error. Bye...");
        SOCK_Close(fd);
        LMON_FreeSession(s);
        (*count)--;
        return;
    }
    s->socket = fd;
    s->line = line;
    LMON_StartLineThread(s);
}

void LMON_TelnetRefuse(int32_t line, int polls)
{
    Sleep_ms(30);
    uint8_t seq[3];
    int have = 0;
    for (int idle = 0; idle < polls;) {
        uint8_t c;
        if (LINE_Getc(line, &c) != 1) {
            idle++;
            Sleep_ms(1);
            continue;
        }
        idle = 0;
        if (have == 0 && c != 0xFF)
            continue;
        seq[have++] = c;
        if (have < 3)
            continue;
        have = 0;
        if (seq[1] == 0xFB) {
            const uint8_t no[3] = {0xFF, 0xFE, seq[2]};
            LINE_Write(line, no, 3);
            Sleep_ms(5);
        }
    }
}

void* TcpLine_Task(void* arg)
{
    auto* s = static_cast<LmonSession*>(arg);
    thread_register("TcpLine_Task");
    t_self = s;
    auto* rec = new CliLine();
    if (s->socket >= 0)
        remote_signin(s, rec);
    else
        takeback_dialog(s, rec);
    forget(rec);
    delete rec;
    thread_unregister(0);
    return nullptr;
}

int LMON_Listen(uint16_t port)
{
    int fd = SOCK_TcpSocket();
    if (fd < 0)
        return -1;
    // The last connection before a reboot may still be in TIME-WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SockAddrHost a = {AF_INET, port, INADDR_ANY};
    if (SOCK_Bind(fd, &a) < 0 || SOCK_Listen(fd, 5) != 0) {
        SOCK_Close(fd);
        return -1;
    }
    SOCK_Fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

void* LMON_Task(void*)
{
    thread_register("LMON_Task");
    int lfd = LMON_Listen(LMON_PORT);
    int64_t listen_tried = mono_ms();
    for (;;) {
        // A port that could not be had is tried again every second.
        if (lfd < 0 && mono_ms() - listen_tried >= kListenRetryMs) {
            lfd = LMON_Listen(LMON_PORT);
            listen_tried = mono_ms();
        }
        LMON_Accept(lfd, &g_lmon.count);
        for (auto& s : g_lmon.slots) {
            if (s.state == -1 || s.socket < 0)
                continue;
            if (SOCK_PeerAlive(s.socket) == 0 || LINE_Readable(s.line) < 0)
                end_session(&s);
        }
        handle_events();
        int moved = CONS_OutPump();
        CONS_InPump();
        // Output left after this pass, or a session at work, keeps the 1 ms
        // pace; otherwise the pump sleeps until output is queued, a channel
        // moves, a line has input, a connection or an event arrives. Only
        // the liveness check of an open connection has nothing to wake it:
        // while one is open the wait is 100 ms at most.
        if (moved || MAINT_IsActive()) {
            Sleep_ms(1);
        } else {
            int fds[1] = {lfd};
            int32_t wait = connection_open() ? 100 : lfd < 0 ? static_cast<int32_t>(kListenRetryMs) : -1;
            CONS_PumpWait(fds, 1, wait);
        }
    }
}

int LMON_Init(void)
{
    IPC_NewKey();
    g_lmon.qid = IPC_NewQueue(24);
    g_lmon.mtype = static_cast<long>(IPC_NewMsgType());
    for (auto& s : g_lmon.slots)
        s.state = -1;
    g_lmon.takeback = nullptr;
    g_lmon.count = 0;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, maint_stack(32768));
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    pthread_create(&t, &a, LMON_Task, nullptr);
    pthread_attr_destroy(&a);
    return 0;
}
