// Console channels, IPC keys and console print.
//
// Each channel is a System V message queue. Every message carries the
// channel's own message type; an output message holds one written text
// (at most CONS_MSG_MAX bytes) or one character, an input message one
// byte. Writers build their message on the stack, so no channel buffer is
// shared between threads; a channel's mutex only makes "how much room is
// left, then send" one step for CONS_OutWrite.
//
// DESIGN: the queues are keyed from the board root (0600), so a run that
// was killed leaves queues the next start on that root finds and removes
// (IPC_RemoveStale); they are removed at exit, at a reboot and at a stop.
// On the board itself (root "/") they are private (IPC_PRIVATE). The flags and lines
// are atomics: pumps and writers read them without the table lock.
#include "sys/cons.h"

#include "platform/board.h"
#include "platform/reboot.h"

#include "sys/line.h"
#include "sys/wakeword.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/msg.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{

constexpr int32_t kLineFreeOut = -1;
constexpr int32_t kLineFreeIn = -2;
constexpr int kPumpBurst = 7;

struct OutMsg {
    long mtype;
    uint8_t text[CONS_MSG_MAX];
};

struct InMsg {
    long mtype;
    uint8_t text[CONS_IN_MSG_MAX];
};

struct ConsOutChannel {
    std::atomic<bool> used{false};
    std::atomic<int32_t> line{kLineFreeOut};
    std::atomic<int32_t> saved{kLineFreeOut};
    std::atomic<uint8_t> enabled{0}, readable{0}, blocking{0};
    std::atomic<uint32_t> size{0}; // queue capacity, bytes
    std::atomic<int> qid{-1};
    std::atomic<long> mtype{0};
    std::mutex lock; // room check and send of CONS_OutWrite
};

struct ConsInChannel {
    std::atomic<bool> used{false};
    std::atomic<int32_t> line{kLineFreeIn};
    std::atomic<int32_t> saved{kLineFreeIn};
    std::atomic<uint8_t> enabled{0}, readable{0}, blocking{0}, exclusive{0};
    std::atomic<uint32_t> size{0};
    std::atomic<int> qid{-1};
    std::atomic<long> mtype{0};
    // A byte taken from the line that the full queue did not take yet;
    // sent before the next one so none is lost (-1: none). Pump thread.
    std::atomic<int> carry{-1};
    WakeWord arrived; // moved by every byte the pump queues
};

struct Console {
    ConsOutChannel out[CONS_CHANNELS];
    std::mutex out_table; // create, delete, set-line, redirect, flags
    ConsInChannel in[CONS_CHANNELS];
    std::mutex in_table;
    std::atomic<bool> in_ready{false}; // CONS_InInit has run
    std::mutex ipc_lock;               // guards the two counters and the queue list
    uint32_t key_counter = 1;
    uint32_t type_counter = 1;
    std::vector<int> queues; // removed at exit
    // Text printed on channel 0 before it was first made (the start-up's
    // early reports), handed to it when it is made. Guarded by early_lock.
    std::mutex early_lock;
    std::string early;
    bool early_done = false;

    Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    // At the program's end a thread may have printed early text last:
    // the text goes under its lock.
    ~Console()
    {
        std::lock_guard<std::mutex> g(early_lock);
        std::string().swap(early);
    }
} g_cons;

constexpr size_t kEarlyMax = 8192;

// Console activity (output queued, monitor events): an eventfd the pump
// waits on together with its lines' descriptors.
int activity_fd()
{
    static int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// Declared before a channel table lock: wakes the pump once the change is
// made and the lock released, so its next wait watches the new lines.
struct WakePump {
    ~WakePump() { CONS_Wake(); }
};

// Keeps early text for channel 0; false once the channel has been made.
bool keep_early(const uint8_t* text, int32_t len)
{
    std::lock_guard<std::mutex> g(g_cons.early_lock);
    if (g_cons.early_done)
        return false;
    size_t room = kEarlyMax - g_cons.early.size();
    g_cons.early.append(reinterpret_cast<const char*>(text), std::min(room, static_cast<size_t>(len)));
    return true;
}

bool valid_id(int32_t id)
{
    return id >= 0 && id < CONS_CHANNELS;
}

bool valid_line(int32_t line)
{
    return line >= LINE_SERIAL && line <= LINE_VIRTUAL_LAST;
}

ConsOutChannel* out_used(int32_t id)
{
    if (!valid_id(id) || !g_cons.out[id].used)
        return nullptr;
    return &g_cons.out[id];
}

void remove_queues()
{
    std::lock_guard<std::mutex> g(g_cons.ipc_lock);
    for (int q : g_cons.queues)
        msgctl(q, IPC_RMID, nullptr);
    g_cons.queues.clear();
}

void forget_queue(int q)
{
    if (q < 0)
        return;
    msgctl(q, IPC_RMID, nullptr);
    std::lock_guard<std::mutex> g(g_cons.ipc_lock);
    for (auto it = g_cons.queues.begin(); it != g_cons.queues.end(); ++it) {
        if (*it == q) {
            g_cons.queues.erase(it);
            break;
        }
    }
}

template <typename Ch>
void set_flags(Ch& c, uint8_t readable, uint8_t enabled, uint8_t blocking, int32_t mode)
{
    if (mode == 0) {
        c.readable = c.readable | (readable ? 1 : 0);
        c.enabled = c.enabled | (enabled ? 1 : 0);
        c.blocking = c.blocking | (blocking ? 1 : 0);
    } else if (mode == 1) {
        c.readable = c.readable & (readable ? 1 : 0);
        c.enabled = c.enabled & (enabled ? 1 : 0);
        c.blocking = c.blocking & (blocking ? 1 : 0);
    }
}

} // namespace

// ---- IPC keys ----

int32_t IPC_NewKey(void)
{
    std::lock_guard<std::mutex> g(g_cons.ipc_lock);
    uint32_t k = 0x33550000u | (g_cons.key_counter & 0xFFFFu);
    g_cons.key_counter++;
    return static_cast<int32_t>(k);
}

uint32_t IPC_NewMsgType(void)
{
    std::lock_guard<std::mutex> g(g_cons.ipc_lock);
    return g_cons.type_counter++;
}

namespace
{

constexpr int32_t kConsKeyOffset = 0x2000; // after the link's keys
constexpr int32_t kConsKeys = 4096;

// A keyed queue of this root that is not in use yet; IPC_PRIVATE on the
// board. Keys held by another process are skipped, never taken over.
int new_keyed_queue()
{
    const int32_t base = plat_ipc_key_base();
    if (base == 0)
        return msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    static std::atomic<uint32_t> next{0};
    for (int i = 0; i < kConsKeys; i++) {
        key_t k = base + kConsKeyOffset + static_cast<int32_t>(next++ % kConsKeys);
        int q = msgget(k, IPC_CREAT | IPC_EXCL | 0600);
        if (q >= 0 || errno != EEXIST)
            return q;
    }
    return -1;
}

} // namespace

void IPC_RemoveStale(void)
{
    const int32_t base = plat_ipc_key_base();
    if (base == 0)
        return;
    std::lock_guard<std::mutex> g(g_cons.ipc_lock);
    for (int32_t i = 0; i < kConsKeys; i++) {
        int q = msgget(base + kConsKeyOffset + i, 0);
        if (q < 0)
            continue;
        bool ours = false;
        for (int mine : g_cons.queues)
            ours = ours || mine == q;
        if (!ours)
            msgctl(q, IPC_RMID, nullptr);
    }
}

namespace
{

// True when queue q is keyed in the range of key base `base`.
bool keyed_under(int q, int32_t base)
{
    msqid_ds ds;
    if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0)
        return false;
    return (static_cast<uint32_t>(ds.msg_perm.__key) & 0xFFFF0000u) == static_cast<uint32_t>(base);
}

// A root goes: the channels whose queues are keyed under it are deleted
// with them, so a later create makes them again under the root in use.
void root_gone(const std::string& root)
{
    const int32_t base = plat_ipc_key_base_of(root);
    if (base == 0)
        return;
    for (int32_t id = 0; id < CONS_CHANNELS; id++) {
        if (g_cons.out[id].used && keyed_under(g_cons.out[id].qid, base))
            CONS_OutDelete(id);
        if (g_cons.in[id].used && keyed_under(g_cons.in[id].qid, base))
            CONS_InDelete(id);
    }
}

} // namespace

int IPC_NewQueue(uint32_t size)
{
    int q = new_keyed_queue();
    if (q < 0)
        return -1;
    msqid_ds ds;
    if (msgctl(q, IPC_STAT, &ds) == 0) {
        ds.msg_qbytes = size;
        msgctl(q, IPC_SET, &ds); // above the system limit only with privilege
    }
    static std::once_flag at_exit;
    std::call_once(at_exit, [] {
        std::atexit(remove_queues);
        plat_reboot_cleanup(remove_queues);
        plat_on_root_gone(root_gone);
    });
    std::lock_guard<std::mutex> g(g_cons.ipc_lock);
    g_cons.queues.push_back(q);
    return q;
}

// ---- output channels ----

void CONS_OutInit(void)
{
    std::lock_guard<std::mutex> t(g_cons.out_table);
    for (auto& c : g_cons.out) {
        std::lock_guard<std::mutex> g(c.lock);
        c.used = false;
        c.line = kLineFreeOut;
        c.saved = kLineFreeOut;
        c.enabled = c.readable = c.blocking = 0;
        c.size = 0;
    }
}

static int out_create(int32_t id, int32_t line, uint32_t size, uint8_t blocking);

namespace
{

// Hands the early text to channel 0, in order, once it exists.
void give_early()
{
    std::string text;
    {
        std::lock_guard<std::mutex> g(g_cons.early_lock);
        if (g_cons.early_done)
            return;
        g_cons.early_done = true;
        text.swap(g_cons.early);
    }
    for (size_t off = 0; off < text.size(); off += CONS_MSG_MAX - 1) {
        size_t n = std::min(text.size() - off, static_cast<size_t>(CONS_MSG_MAX - 1));
        CONS_OutWrite(0, reinterpret_cast<const uint8_t*>(text.data() + off), static_cast<int32_t>(n));
    }
}

} // namespace


int CONS_OutCreate(int32_t id, int32_t line, uint32_t size, uint8_t blocking)
{
    int rc = out_create(id, line, size, blocking);
    if (rc == 0 && id == 0)
        give_early();
    return rc;
}

static int out_create(int32_t id, int32_t line, uint32_t size, uint8_t blocking)
{
    WakePump w;
    if (!valid_id(id) || !valid_line(line))
        return -1;
    std::lock_guard<std::mutex> t(g_cons.out_table);
    ConsOutChannel& c = g_cons.out[id];
    if (c.used)
        return -1;
    std::lock_guard<std::mutex> g(c.lock);
    IPC_NewKey();
    c.qid = IPC_NewQueue(size); // a queue that failed shows in later sends
    c.mtype = static_cast<long>(IPC_NewMsgType());
    c.size = size;
    c.line = line;
    c.saved = kLineFreeOut;
    c.enabled = 1;
    c.readable = 1;
    c.blocking = blocking ? 1 : 0;
    c.used = true;
    return 0;
}


void CONS_OutDelete(int32_t id)
{
    if (!valid_id(id))
        return;
    std::lock_guard<std::mutex> t(g_cons.out_table);
    ConsOutChannel& c = g_cons.out[id];
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.used)
        return;
    c.used = false;
    c.line = kLineFreeOut;
    c.saved = kLineFreeOut;
    c.enabled = c.readable = c.blocking = 0;
    forget_queue(c.qid.exchange(-1));
}

int32_t CONS_OutGetLine(int32_t id)
{
    ConsOutChannel* c = out_used(id);
    return c ? c->line.load() : kLineFreeOut;
}

int32_t CONS_OutSetLine(int32_t id, int32_t line)
{
    WakePump w;
    if (!valid_line(line))
        return -1;
    std::lock_guard<std::mutex> t(g_cons.out_table);
    ConsOutChannel* c = out_used(id);
    if (!c)
        return -1;
    int32_t prev = c->line;
    c->saved = prev;
    c->line = line;
    return prev;
}

void CONS_OutRedirectAll(int32_t line)
{
    WakePump w;
    if (!valid_line(line))
        return;
    std::lock_guard<std::mutex> t(g_cons.out_table);
    for (auto& c : g_cons.out) {
        if (!c.used)
            continue;
        c.saved = c.line.load();
        c.line = line;
    }
}

void CONS_OutRestoreAll(void)
{
    WakePump w;
    std::lock_guard<std::mutex> t(g_cons.out_table);
    for (auto& c : g_cons.out) {
        if (!c.used || c.saved == kLineFreeOut)
            continue;
        c.line = c.saved.load();
        c.saved = kLineFreeOut;
    }
}

void CONS_OutSetFlags(int32_t id, uint8_t readable, uint8_t enabled, uint8_t blocking, int32_t mode)
{
    WakePump w;
    std::lock_guard<std::mutex> t(g_cons.out_table);
    if (ConsOutChannel* c = out_used(id))
        set_flags(*c, readable, enabled, blocking, mode);
}

void CONS_OutMuteLine(int32_t line, int32_t except)
{
    for (int32_t i = 0; i < CONS_CHANNELS; i++)
        if (i != except && g_cons.out[i].used && g_cons.out[i].line == line)
            CONS_OutSetFlags(i, 0, 1, 1, 1);
}

void CONS_OutUnmuteLine(int32_t line, int32_t except)
{
    for (int32_t i = 0; i < CONS_CHANNELS; i++)
        if (i != except && g_cons.out[i].used && g_cons.out[i].line == line)
            CONS_OutSetFlags(i, 1, 0, 0, 0);
}

int32_t CONS_OutWrite(int32_t id, const uint8_t* text, int32_t len)
{
    if (!text || len <= 0)
        return 0;
    ConsOutChannel* c = out_used(id);
    if (!c) {
        if (id == 0 && keep_early(text, len))
            return len;
        return 0;
    }
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->enabled || !c->used)
        return 0;
    int q = c->qid;
    msqid_ds ds;
    if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0)
        return 0;
    uint64_t room = ds.msg_qbytes > ds.msg_cbytes ? ds.msg_qbytes - ds.msg_cbytes : 0;
    if (room > CONS_MSG_MAX)
        room = CONS_MSG_MAX;
    OutMsg m;
    m.mtype = c->mtype;
    size_t n = static_cast<size_t>(len);
    if (n > room) {
        if (room < 3)
            return 0;
        n = static_cast<size_t>(room);
        std::memcpy(m.text, text, n - 3);
        m.text[n - 3] = '~';
        m.text[n - 2] = '\n';
        m.text[n - 1] = '\r';
    } else {
        std::memcpy(m.text, text, n);
    }
    if (msgsnd(q, &m, n, IPC_NOWAIT) != 0)
        return 0;
    CONS_Wake();
    return static_cast<int32_t>(n);
}

void CONS_Wake(void)
{
    int fd = activity_fd();
    uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
        // Saturated or closed: a waiting pump is awake anyway.
    }
}

void CONS_PumpWait(const int* fds, int nfds, int32_t timeout_ms)
{
    // The pump's 5 ms pace where nothing can wake it: a timeout_ms below 0
    // (endless) becomes 5 too.
    auto paced = [&timeout_ms] { timeout_ms = timeout_ms < 0 ? 5 : std::min<int32_t>(timeout_ms, 5); };
    pollfd p[2 + CONS_CHANNELS + 8];
    int n = 0;
    int act = activity_fd();
    if (act >= 0)
        p[n++] = {act, POLLIN, 0};
    else
        paced();
    for (int i = 0; i < nfds && i < 8; i++)
        if (fds[i] >= 0)
            p[n++] = {fds[i], POLLIN, 0};
    for (int32_t id = 0; id < CONS_CHANNELS; id++) {
        ConsInChannel& c = g_cons.in[id];
        if (!c.used)
            continue;
        if (c.carry >= 0) {
            paced(); // a byte waits for room, which a reader makes unannounced
            continue;
        }
        int32_t fd = LINE_PollFd(c.line);
        if (fd == LINE_POLL_READY)
            return;
        if (fd == LINE_POLL_NONE) {
            paced();
            continue;
        }
        p[n++] = {fd, POLLIN, 0};
    }
    if (::poll(p, static_cast<nfds_t>(n), timeout_ms) > 0 && act >= 0 && (p[0].revents & POLLIN)) {
        uint64_t v;
        if (::read(act, &v, sizeof v) < 0) {
        }
    }
}

int CONS_OutPutc(int32_t id, uint8_t c)
{
    ConsOutChannel* ch = out_used(id);
    if (!ch)
        return -1;
    if (!ch->enabled)
        return 0;
    OutMsg m;
    m.mtype = ch->mtype;
    m.text[0] = c;
    if (msgsnd(ch->qid, &m, 1, ch->blocking ? 0 : IPC_NOWAIT) != 0) {
        std::fputs("------- error\n\r", stdout);
        std::fflush(stdout);
        return 0;
    }
    CONS_Wake();
    return 1;
}

int32_t CONS_OutRead(int32_t id, uint8_t* dst)
{
    ConsOutChannel* c = out_used(id);
    if (!c)
        return -1;
    if (!c->readable || !dst)
        return 0;
    OutMsg m;
    size_t bound = c->size < CONS_MSG_MAX ? c->size.load() : CONS_MSG_MAX;
    ssize_t n = msgrcv(c->qid, &m, bound, c->mtype, IPC_NOWAIT | MSG_NOERROR);
    if (n <= 0)
        return 0;
    std::memcpy(dst, m.text, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

int CONS_OutPump(void)
{
    uint8_t buf[CONS_MSG_MAX];
    int moved = 0;
    for (int32_t id = 0; id < CONS_CHANNELS; id++) {
        if (!g_cons.out[id].used)
            continue;
        for (int k = 0; k < kPumpBurst; k++) {
            int32_t n = CONS_OutRead(id, buf);
            if (n < 1)
                break;
            LINE_Write(g_cons.out[id].line, buf, n);
            moved = 1;
        }
    }
    return moved;
}

// ---- input channels ----

namespace
{

ConsInChannel* in_used(int32_t id)
{
    if (!valid_id(id) || !g_cons.in[id].used)
        return nullptr;
    return &g_cons.in[id];
}

// Another enabled channel in use (not id) on line.
bool in_line_busy(int32_t id, int32_t line)
{
    for (int32_t i = 0; i < CONS_CHANNELS; i++) {
        const ConsInChannel& c = g_cons.in[i];
        if (i != id && c.used && c.line == line && c.enabled)
            return true;
    }
    return false;
}

} // namespace

void CONS_InInit(void)
{
    std::lock_guard<std::mutex> t(g_cons.in_table);
    for (auto& c : g_cons.in) {
        c.used = false;
        c.line = kLineFreeIn;
        c.saved = kLineFreeIn;
        c.enabled = c.readable = c.blocking = c.exclusive = 0;
        c.size = 0;
    }
    g_cons.in_ready = true;
}

int CONS_InLineBusy(int32_t id, int32_t line)
{
    return in_line_busy(id, line) ? 1 : 0;
}

int CONS_InCreate(int32_t id, int32_t line, uint32_t size, uint8_t blocking)
{
    WakePump w;
    if (!valid_id(id) || !valid_line(line))
        return -1;
    std::lock_guard<std::mutex> t(g_cons.in_table);
    ConsInChannel& c = g_cons.in[id];
    if (in_line_busy(id, line) || c.used)
        return -1;
    IPC_NewKey();
    c.qid = IPC_NewQueue(size);
    c.mtype = static_cast<long>(IPC_NewMsgType());
    c.size = size;
    c.line = line;
    c.saved = kLineFreeIn;
    c.enabled = 1;
    c.readable = 1;
    c.blocking = blocking ? 1 : 0;
    c.exclusive = 0;
    c.carry = -1;
    c.used = true;
    return 0;
}

void CONS_InDelete(int32_t id)
{
    if (!valid_id(id))
        return;
    std::lock_guard<std::mutex> t(g_cons.in_table);
    ConsInChannel& c = g_cons.in[id];
    if (!c.used)
        return;
    c.used = false;
    c.line = kLineFreeIn;
    c.saved = kLineFreeIn;
    c.enabled = c.readable = c.blocking = c.exclusive = 0;
    forget_queue(c.qid.exchange(-1));
}

int32_t CONS_InGetLine(int32_t id)
{
    ConsInChannel* c = in_used(id);
    return c ? c->line.load() : kLineFreeIn;
}

int32_t CONS_InSetLine(int32_t id, int32_t line)
{
    WakePump w;
    if (!valid_line(line))
        return -2;
    std::lock_guard<std::mutex> t(g_cons.in_table);
    ConsInChannel* c = in_used(id);
    if (!c)
        return -2;
    if (in_line_busy(id, line))
        return -1;
    int32_t prev = c->line;
    c->saved = prev;
    c->line = line;
    return prev;
}

void CONS_InSetFlags(int32_t id, uint8_t readable, uint8_t enabled, uint8_t blocking, int32_t mode)
{
    WakePump w;
    std::lock_guard<std::mutex> t(g_cons.in_table);
    if (ConsInChannel* c = in_used(id)) {
        set_flags(*c, readable, enabled, blocking, mode);
        c->arrived.wake(); // a reader waiting may now take what is queued
    }
}

int CONS_InTakeExclusive(int32_t id)
{
    ConsInChannel* c = in_used(id);
    if (!c)
        return -1;
    for (int32_t i = 0; i < CONS_CHANNELS; i++) {
        const ConsInChannel& o = g_cons.in[i];
        if (i != id && o.used && o.line == c->line && o.exclusive)
            return -1;
    }
    c->exclusive = 1;
    return 0;
}

int CONS_InReleaseExclusive(int32_t id)
{
    ConsInChannel* c = in_used(id);
    if (!c)
        return -1;
    c->exclusive = 0;
    return 0;
}

int CONS_InIsExclusive(int32_t id)
{
    ConsInChannel* c = in_used(id);
    return c ? c->exclusive.load() : -1;
}

int CONS_InPumpOne(int32_t id)
{
    if (!valid_id(id))
        return 0;
    ConsInChannel* c = in_used(id);
    if (!c)
        return -2;
    uint8_t b;
    int held = c->carry.exchange(-1);
    if (held >= 0)
        b = static_cast<uint8_t>(held);
    else if (LINE_Getc(c->line, &b) != 1 || !c->enabled)
        return 0; // a byte read while disabled is lost
    InMsg m;
    m.mtype = c->mtype;
    m.text[0] = b;
    if (msgsnd(c->qid, &m, 1, c->blocking ? 0 : IPC_NOWAIT) != 0) {
        // A full queue keeps the byte for the next pass: a typed-ahead
        // line is never cut by a lost key.
        if (errno == EAGAIN)
            c->carry = b;
        return 0;
    }
    c->arrived.wake();
    return 1;
}

void CONS_InPump(void)
{
    for (int32_t id = 0; id < CONS_CHANNELS; id++)
        if (g_cons.in[id].used)
            CONS_InPumpOne(id);
}

int CONS_InGetc(int32_t id, uint8_t* c)
{
    if (!valid_id(id) || !g_cons.in_ready)
        return -1;
    ConsInChannel* ch = in_used(id);
    if (!ch)
        return -2;
    if (!ch->readable || !c)
        return -1;
    InMsg m;
    ssize_t n = msgrcv(ch->qid, &m, CONS_IN_MSG_MAX, ch->mtype, IPC_NOWAIT | MSG_NOERROR);
    if (n < 1)
        return -1;
    *c = m.text[0];
    return 0;
}

int CONS_InGetcWait(int32_t id, uint8_t* c, int32_t timeout_ms)
{
    if (!valid_id(id))
        return -1;
    WakeWord& w = g_cons.in[id].arrived;
    uint32_t seen = w.seen();
    int r = CONS_InGetc(id, c);
    if (r != -1)
        return r;
    w.wait(seen, timeout_ms);
    return CONS_InGetc(id, c);
}

void CONS_InFlush(int32_t id)
{
    ConsInChannel* ch = in_used(id);
    if (!ch)
        return;
    ch->carry = -1;
    InMsg m;
    while (msgrcv(ch->qid, &m, CONS_IN_MSG_MAX, ch->mtype, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
}

// ---- console shorthands ----

void CONS_Printf(const char* fmt, ...)
{
    char buf[CONS_MSG_MAX];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    if (n > static_cast<int>(sizeof buf) - 1)
        n = static_cast<int>(sizeof buf) - 1;
    CONS_OutWrite(0, reinterpret_cast<const uint8_t*>(buf), n);
}

void CONS_Write(const uint8_t* text, int32_t len)
{
    CONS_OutWrite(0, text, len);
}

void CONS_Putc(uint8_t c)
{
    CONS_OutPutc(0, c);
}

int CONS_Getc(uint8_t* c)
{
    return CONS_InGetc(0, c);
}

void CONS_FlushInput(void)
{
    CONS_InFlush(0);
}
