// Link queues: System V emulation, queue-object table and message layer.
// See pt_msgq.h.
#include "link/pt_msgq.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <sys/msg.h>

#include "platform/board.h"
#include "platform/reboot.h"

namespace {

constexpr int kNames = 6;
constexpr uint32_t kStage = 4056;   // the emulation's staging buffer

const char kNameTable[kNames][20] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/prottx", "/msg/prottmr", "/msg/protrx",
};

// Queue name and depth per object index; appsub3 has no key.
const char* const kObjName[PT_MSGQ_OBJ_COUNT] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/appsub3",
    "/msg/prottx",  "/msg/protrx",  "/msg/prottmr",
};
const int32_t kObjDepth[PT_MSGQ_OBJ_COUNT] = {80, 40, 40, 40, 60, 20, 20};

// Emulation state: one mutex per name slot with the queue id it guards.
// Guarded by g_mq_lock for the table itself; the mutexes live until
// ptMqRemoveAll.
struct MqSlot {
    pthread_mutex_t* mutex;
    int qid;
};
std::mutex g_mq_lock;
MqSlot g_mq_slot[kNames] = {{nullptr, -1}, {nullptr, -1}, {nullptr, -1},
                            {nullptr, -1}, {nullptr, -1}, {nullptr, -1}};

int name_pos(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < kNames; i++)
        if (std::strncmp(kNameTable[i], name, sizeof kNameTable[i]) == 0)
            return i;
    return -1;
}

// Key base of this board root: 0 on the board itself ("/").
int32_t key_base()
{
    return plat_ipc_key_base();
}

// At a reboot or a stop: the queues only, the mutexes stay (the process ends).
void remove_keyed()
{
    for (int i = 0; i < kNames; i++) {
        int qid = msgget(key_base() + 100 + i, 0);
        if (qid >= 0)
            msgctl(qid, IPC_RMID, nullptr);
    }
}

pthread_mutex_t* mutex_find(int qid)
{
    std::lock_guard<std::mutex> g(g_mq_lock);
    for (auto& s : g_mq_slot)
        if (s.mutex && s.qid == qid)
            return s.mutex;
    return nullptr;
}

// Records qid in the slot. A slot that already guards the same queue keeps
// its mutex (another thread may hold it); one that guarded an older queue
// gets a fresh one and the old is freed.
int mutex_add(int slot, int qid)
{
    if (slot < 0 || slot >= kNames)
        return -1;
    std::lock_guard<std::mutex> g(g_mq_lock);
    MqSlot& s = g_mq_slot[slot];
    if (s.mutex && s.qid == qid)
        return qid;
    auto* m = new (std::nothrow) pthread_mutex_t;
    if (!m)
        return -1;
    pthread_mutex_init(m, nullptr);
    if (s.mutex) {
        pthread_mutex_destroy(s.mutex);
        delete s.mutex;
    }
    s.mutex = m;
    s.qid = qid;
    return qid;
}

struct StageMsg {
    long mtype;
    uint8_t text[kStage];
};

} // namespace

int ptMqName2Key(const char* name)
{
    int pos = name_pos(name);
    return pos < 0 ? -1 : key_base() + 100 + pos;
}

int ptMqOpen(const char* name, int32_t oflag, int32_t mode, const ptMqAttr* attr)
{
    (void)oflag;
    (void)mode;
    int pos = name_pos(name);
    if (pos < 0) {
        std::printf("Error1 : mq_open(invalid key or name)\n");
        return -1;
    }
    unsigned long budget = 16384;
    if (attr && attr->mq_msgsize > 0 && attr->mq_maxmsg > 0 &&
        static_cast<uint32_t>(attr->mq_msgsize) <= kStage) {
        unsigned long product = static_cast<unsigned long>(attr->mq_maxmsg) *
                                static_cast<unsigned long>(attr->mq_msgsize);
        if (product <= 0x100000)
            budget = product;
    }
    int qid = msgget(key_base() + 100 + pos, IPC_CREAT | 0600);
    if (qid < 0) {
        std::printf("Error2 : mq_open(%s)\n", name);
        return -1;
    }
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) == 0) {
        ds.msg_qbytes = budget;
        (void)msgctl(qid, IPC_SET, &ds);
    }
    if (mutex_add(pos, qid) < 0) {
        std::printf("Error3 : mq_open(mutex)\n");
        ptMqClose(qid);
        return -1;
    }
    return qid;
}

int ptMqSend(int qid, const uint8_t* msg, uint32_t length, uint32_t priority)
{
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) != 0) {
        std::printf("Error0 : mq_send(%d)\n", qid);
        return -1;
    }
    pthread_mutex_t* m = mutex_find(qid);
    if (!m || priority > 31 || !msg || length == 0 || length > PT_MSG_MAX) {
        std::printf("Error1 : mq_send(%d)\n", qid);
        return -1;
    }
    StageMsg st;
    st.mtype = 32 - static_cast<long>(priority);
    std::memcpy(st.text, msg, length);
    pthread_mutex_lock(m);
    int rc = msgsnd(qid, &st, length, IPC_NOWAIT);
    pthread_mutex_unlock(m);
    return rc;
}

int ptMqReceive(int qid, uint8_t* buffer, uint32_t length, uint32_t* priorityOut)
{
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) != 0) {
        std::printf("Error0 : mq_receive(%d)\n", qid);
        return -1;
    }
    pthread_mutex_t* m = mutex_find(qid);
    if (!m || !buffer) {
        std::printf("Error1 : mq_receive(%d)\n", qid);
        return -1;
    }
    StageMsg st;
    pthread_mutex_lock(m);
    ssize_t n = msgrcv(qid, &st, kStage, -32, IPC_NOWAIT);
    pthread_mutex_unlock(m);
    if (n < 0)
        return -1;
    uint32_t take = static_cast<uint32_t>(n) < length ? static_cast<uint32_t>(n) : length;
    std::memcpy(buffer, st.text, take);
    if (priorityOut)
        *priorityOut = static_cast<uint32_t>(32 - st.mtype);
    return static_cast<int>(take);
}

int ptMqClose(int qid)
{
    (void)qid;
    return -1;
}

int ptMqUnlink(const char* name)
{
    (void)name;
    return -1;
}

int ptMqGetAttr(int qid, ptMqAttr* attr)
{
    struct msqid_ds ds;
    if (!attr || msgctl(qid, IPC_STAT, &ds) != 0)
        return -1;
    attr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
    return 0;
}

int ptMqSetAttr(int qid, const ptMqAttr* newAttr, ptMqAttr* oldAttr)
{
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) != 0)
        return -1;
    if (oldAttr)
        oldAttr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
    if (!newAttr || newAttr->mq_maxmsg == 0 || newAttr->mq_msgsize == 0)
        return 0;
    if (newAttr->mq_maxmsg < 0 || newAttr->mq_msgsize < 0)
        return -1;
    ds.msg_qbytes = static_cast<unsigned long>(newAttr->mq_maxmsg) *
                    static_cast<unsigned long>(newAttr->mq_msgsize);
    return msgctl(qid, IPC_SET, &ds) == 0 ? 0 : -1;
}

int ptMqCreate(const char* name, int nonBlocking, int32_t msgsize, int32_t maxmsg)
{
    ptMqAttr attr = {0, maxmsg, msgsize, 0};
    int flags = O_RDWR | O_CREAT | (nonBlocking ? O_NONBLOCK : 0);
    return ptMqOpen(name, flags, 0600, &attr);
}

int ptMqMutexAdd(int slot, int qid) { return mutex_add(slot, qid); }

pthread_mutex_t* ptMqMutexFind(int qid) { return mutex_find(qid); }

int ptMqMutexRemove(int slot)
{
    if (slot < 0 || slot >= kNames)
        return -1;
    std::lock_guard<std::mutex> g(g_mq_lock);
    MqSlot& s = g_mq_slot[slot];
    if (s.mutex) {
        pthread_mutex_destroy(s.mutex);
        delete s.mutex;
    }
    s.mutex = nullptr;
    s.qid = -1;
    return 0;
}

int ptMqMutexSlot(int qid)
{
    std::lock_guard<std::mutex> g(g_mq_lock);
    for (int i = 0; i < kNames; i++)
        if (g_mq_slot[i].mutex && g_mq_slot[i].qid == qid)
            return i;
    return -1;
}

int ptMqName2Qid(const char* name)
{
    int pos = name_pos(name);
    if (pos < 0)
        return -1;
    std::lock_guard<std::mutex> g(g_mq_lock);
    return g_mq_slot[pos].mutex ? g_mq_slot[pos].qid : -1;
}

void ptMqRemoveAll()
{
    std::lock_guard<std::mutex> g(g_mq_lock);
    for (int i = 0; i < kNames; i++) {
        int qid = msgget(key_base() + 100 + i, 0);
        if (qid >= 0)
            msgctl(qid, IPC_RMID, nullptr);
        MqSlot& s = g_mq_slot[i];
        if (s.mutex) {
            pthread_mutex_destroy(s.mutex);
            delete s.mutex;
        }
        s.mutex = nullptr;
        s.qid = -1;
    }
}

// ---- queue objects ----

namespace {

struct QEntry {
    uint32_t handle;
    int32_t fd;     // -1 while closed
};

// Queue table. Guarded by the table lock for open, close and terminate;
// sends and receives read an entry and the reader flag without it.
struct QTable {
    QEntry entry[PT_MSGQ_OBJ_COUNT * 4];
    std::atomic<uint8_t> reader[PT_MSGQ_OBJ_COUNT];
    std::atomic<uint8_t> initialised;
    sem_t lock;
    // Messages sent per queue (wraps): a reader waits for it to move
    // instead of polling an empty queue (futex word).
    std::atomic<uint32_t> sent[PT_MSGQ_OBJ_COUNT];
    // `sent` when a receive last found the queue empty: while it has not
    // moved the queue is still empty and a receive needs no system call
    // (the main tick and the receive thread look every pass).
    std::atomic<uint32_t> emptyAt[PT_MSGQ_OBJ_COUNT];
    std::atomic<uint8_t> emptyKnown[PT_MSGQ_OBJ_COUNT];
    // An eventfd per queue counted at every send, for a reader that waits
    // on other input too (-1 none; set at init).
    std::atomic<int> wakeFd[PT_MSGQ_OBJ_COUNT];
    int32_t base; // key base of the root the queues were made under
} g_q;

static_assert(sizeof(std::atomic<uint32_t>) == 4, "the futex word");

bool handle_ok(uint32_t handle, QEntry** out)
{
    uint32_t index = handle >> 16, mode = handle & 0xFFFF;
    if (!g_q.initialised || index >= PT_MSGQ_OBJ_COUNT || mode >= 4)
        return false;
    QEntry* e = &g_q.entry[index * 4 + mode];
    if (e->handle != handle || __atomic_load_n(&e->fd, __ATOMIC_ACQUIRE) < 0)
        return false;
    *out = e;
    return true;
}

uint32_t fail_einval()
{
    errno = EINVAL;
    return PT_MSGQ_INVALID;
}

int fail_int()
{
    errno = EINVAL;
    return -1;
}

} // namespace

namespace {

// The table closes: no entry open, no reader, its lock gone.
void close_table()
{
    g_q.initialised = 0;
    sem_wait(&g_q.lock);
    for (auto& e : g_q.entry)
        __atomic_store_n(&e.fd, -1, __ATOMIC_RELEASE);
    for (auto& r : g_q.reader)
        r = 0;
    sem_post(&g_q.lock);
    sem_destroy(&g_q.lock);
}

// The root the queues are keyed under goes: the table is closed and the
// queues' ids and mutexes are forgotten, so the next ptMsgQInit makes
// them again under the root then in use (handles keep their values).
void root_gone(const std::string& root)
{
    if (!g_q.initialised || plat_ipc_key_base_of(root) != g_q.base)
        return;
    close_table();
    // A thread of the code under test may still hold a slot's mutex: the
    // mutexes are kept, not freed (a root goes only in tests).
    static std::vector<pthread_mutex_t*>* retired = new std::vector<pthread_mutex_t*>;
    std::lock_guard<std::mutex> g(g_mq_lock);
    for (auto& s : g_mq_slot) {
        if (s.qid >= 0)
            msgctl(s.qid, IPC_RMID, nullptr);
        if (s.mutex)
            retired->push_back(s.mutex);
        s.mutex = nullptr;
        s.qid = -1;
    }
}

} // namespace

void ptMsgQInit()
{
    if (g_q.initialised)
        return;
    g_q.base = key_base();
    for (int i = 0; i < PT_MSGQ_OBJ_COUNT * 4; i++) {
        g_q.entry[i].handle = static_cast<uint32_t>((i / 4) << 16 | (i % 4));
        g_q.entry[i].fd = -1;
    }
    for (auto& r : g_q.reader)
        r = 0;
    sem_init(&g_q.lock, 0, 1);
    ptMqRemoveAll();
    static std::once_flag cleanup;
    std::call_once(cleanup, [] {
        plat_reboot_cleanup(remove_keyed);
        plat_on_root_gone(root_gone);
    });
    for (auto& k : g_q.emptyKnown)
        k = 0;
    for (auto& w : g_q.wakeFd)
        w = -1;
    g_q.initialised = 1;
}

void ptMsgQTerm()
{
    if (!g_q.initialised)
        return;
    close_table();
    ptMqRemoveAll();
}

uint32_t ptMsgQOpen(int32_t index, int32_t mode, int32_t readWrite)
{
    if (!g_q.initialised || index < 0 || index >= PT_MSGQ_OBJ_COUNT || mode < 0 || mode >= 4)
        return fail_einval();
    uint32_t result = PT_MSGQ_INVALID;
    sem_wait(&g_q.lock);
    QEntry* e = &g_q.entry[index * 4 + mode];
    if (e->fd >= 0) {
        if (mode >= PT_MSGQ_WRITE)
            result = e->handle;
        goto out;
    }
    {
        bool any = false;
        for (int m = 0; m < 4; m++)
            any = any || g_q.entry[index * 4 + m].fd >= 0;
        int flags = mode <= PT_MSGQ_READ_NB ? (readWrite ? O_RDWR : O_RDONLY) : O_WRONLY;
        if (mode == PT_MSGQ_READ_NB || mode == PT_MSGQ_WRITE_NB)
            flags |= O_NONBLOCK;
        ptMqAttr attr = {0, kObjDepth[index], static_cast<int32_t>(PT_MSG_MAX), 0};
        int fd = any ? ptMqOpen(kObjName[index], flags, 0600, nullptr)
                     : ptMqOpen(kObjName[index], flags | O_CREAT, 0600, &attr);
        if (fd < 0)
            goto out;
        __atomic_store_n(&e->fd, fd, __ATOMIC_RELEASE);
        if (mode <= PT_MSGQ_READ_NB)
            g_q.reader[index] = 1;
        result = e->handle;
    }
out:
    sem_post(&g_q.lock);
    if (result == PT_MSGQ_INVALID)
        errno = EINVAL;
    return result;
}

int ptMsgQClose(uint32_t handle)
{
    QEntry* e;
    if (!handle_ok(handle, &e))
        return fail_int();
    sem_wait(&g_q.lock);
    int rc = ptMqClose(e->fd);
    if (rc == 0) {
        uint32_t index = handle >> 16, mode = handle & 0xFFFF;
        __atomic_store_n(&e->fd, -1, __ATOMIC_RELEASE);
        bool any = false;
        for (int m = 0; m < 4; m++)
            any = any || g_q.entry[index * 4 + m].fd >= 0;
        if (!any)
            ptMqUnlink(kObjName[index]);
        if (mode <= PT_MSGQ_READ_NB)
            g_q.reader[index] = 0;
    }
    sem_post(&g_q.lock);
    return rc == 0 ? 0 : fail_int();
}

int ptMsgQSendPrio(uint32_t handle, const uint8_t* msg, uint32_t priority)
{
    QEntry* e;
    if (!msg || priority > 32 || !handle_ok(handle, &e) || !g_q.reader[handle >> 16])
        return fail_int();
    uint32_t len = (static_cast<uint32_t>(msg[2]) << 8 | msg[3]) + PT_MSG_HDR_LEN;
    int rc = ptMqSend(e->fd, msg, len, priority);
    if (rc == 0) {
        std::atomic<uint32_t>& w = g_q.sent[handle >> 16];
        w.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
        int fd = g_q.wakeFd[handle >> 16].load(std::memory_order_acquire);
        uint64_t one = 1;
        if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
            // Saturated: the reader is awake anyway.
        }
    }
    return rc;
}

int ptMsgQSend(uint32_t handle, const uint8_t* msg)
{
    return ptMsgQSendPrio(handle, msg, 16);
}

int ptMsgQReceiveEx(uint32_t handle, uint8_t* buffer, uint16_t length, uint32_t* priorityOut)
{
    QEntry* e;
    if (!buffer || length < PT_MSG_HDR_LEN || !handle_ok(handle, &e))
        return fail_int();
    uint32_t index = handle >> 16;
    uint32_t sent = g_q.sent[index].load(std::memory_order_acquire);
    if (g_q.emptyKnown[index].load(std::memory_order_acquire) && g_q.emptyAt[index].load() == sent) {
        errno = ENOMSG;
        return -1;
    }
    int n = ptMqReceive(e->fd, buffer, length, priorityOut);
    if (n < 0 && errno == ENOMSG) {
        g_q.emptyAt[index].store(sent);
        g_q.emptyKnown[index].store(1, std::memory_order_release);
    }
    return n;
}

int ptMsgQReceive(uint32_t handle, uint8_t* buffer, uint16_t length)
{
    return ptMsgQReceiveEx(handle, buffer, length, nullptr);
}

int ptMsgQReceiveWait(uint32_t handle, uint8_t* buffer, uint16_t length, int32_t timeoutMs)
{
    uint32_t index = handle >> 16;
    if (index >= PT_MSGQ_OBJ_COUNT)
        return ptMsgQReceive(handle, buffer, length);
    std::atomic<uint32_t>& w = g_q.sent[index];
    uint32_t seen = w.load(std::memory_order_acquire);
    int n = ptMsgQReceive(handle, buffer, length);
    if (n > 0 || timeoutMs == 0)
        return n;
    // A send after `seen` was read changes the word, so the wait returns at
    // once; spurious wake-ups only cost one more receive.
    timespec ts{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), FUTEX_WAIT_PRIVATE, seen, timeoutMs < 0 ? nullptr : &ts,
            nullptr, 0);
    return ptMsgQReceive(handle, buffer, length);
}

int ptMsgQSetWakeFd(int32_t index, int fd)
{
    if (!g_q.initialised || index < 0 || index >= PT_MSGQ_OBJ_COUNT)
        return fail_int();
    g_q.wakeFd[index].store(fd, std::memory_order_release);
    return 0;
}

int ptMsgQHasReader(int32_t index)
{
    if (index < 0 || index >= PT_MSGQ_OBJ_COUNT)
        return 0;
    return g_q.reader[index];
}

long ptMsgQRoom(uint32_t handle)
{
    QEntry* e;
    struct msqid_ds ds;
    if (!handle_ok(handle, &e) || msgctl(e->fd, IPC_STAT, &ds) != 0)
        return -1;
    if (ds.__msg_cbytes >= ds.msg_qbytes)
        return 0;
    return static_cast<long>(ds.msg_qbytes - ds.__msg_cbytes);
}

// ---- message layer ----

namespace {

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

int ptMsgSetHeader(uint8_t* msg, uint8_t source, uint8_t category, uint16_t bodyLength)
{
    if (!msg || source >= PT_MSGQ_OBJ_COUNT || bodyLength + PT_MSG_HDR_LEN > PT_MSG_MAX)
        return -1;
    msg[0] = source;
    msg[1] = category;
    msg[2] = static_cast<uint8_t>(bodyLength >> 8);
    msg[3] = static_cast<uint8_t>(bodyLength);
    return 0;
}

int ptMsgSetSource(uint8_t* msg, uint8_t source)
{
    if (!msg || source >= PT_MSGQ_OBJ_COUNT)
        return -1;
    msg[0] = source;
    return 0;
}

int ptMsgSetCategory(uint8_t* msg, uint8_t category)
{
    if (!msg)
        return -1;
    msg[1] = category;
    return 0;
}

int ptMsgSetBodyLength(uint8_t* msg, uint16_t bodyLength)
{
    if (!msg || bodyLength + PT_MSG_HDR_LEN > PT_MSG_MAX)
        return -1;
    msg[2] = static_cast<uint8_t>(bodyLength >> 8);
    msg[3] = static_cast<uint8_t>(bodyLength);
    return 0;
}

int ptMsgHeaderSize() { return PT_MSG_HDR_LEN; }

int ptMsgGetHeader(const uint8_t* msg, uint8_t* source, uint8_t* category, uint16_t* bodyLength)
{
    if (!msg)
        return -1;
    if (source)
        *source = msg[0];
    if (category)
        *category = msg[1];
    if (bodyLength)
        *bodyLength = static_cast<uint16_t>(msg[2] << 8 | msg[3]);
    return PT_MSG_HDR_LEN;
}

int ptMsgPutTwoPart(uint8_t* msg, uint32_t code, const uint8_t* data1, uint16_t len1,
                    const uint8_t* data2, uint16_t len2)
{
    if (!msg || (len1 && !data1) || (len2 && !data2) ||
        PT_MSG_HDR_LEN + 12u + len1 + len2 > PT_MSG_MAX)
        return 0;
    put32(msg + 4, code);
    put16(msg + 8, 0);
    put16(msg + 10, len1);
    if (len1)
        std::memcpy(msg + 12, data1, len1);
    put16(msg + 12 + len1, 0);
    put16(msg + 14 + len1, len2);
    if (len2)
        std::memcpy(msg + 16 + len1, data2, len2);
    return 12 + len1 + len2;
}

int ptMsgPutWords(uint8_t* msg, uint32_t code, uint32_t a, uint32_t b)
{
    if (!msg)
        return 0;
    put32(msg + 4, code);
    put32(msg + 8, a);
    put32(msg + 12, b);
    return 16;
}

int ptMsgPutData(uint8_t* msg, uint16_t offset, const uint8_t* data, uint16_t length)
{
    if (!msg || offset < PT_MSG_HDR_LEN || (length && !data) ||
        static_cast<uint32_t>(offset) + length > PT_MSG_MAX)
        return 0;
    if (length)
        std::memcpy(msg + offset, data, length);
    return offset + length;
}

int ptMsgPutBody(uint8_t* msg, const uint8_t* data, uint16_t length)
{
    if (!msg || (length && !data) || PT_MSG_HDR_LEN + length > PT_MSG_MAX)
        return 0;
    if (length)
        std::memcpy(msg + 4, data, length);
    return length;
}

int ptMsgPutCodeData(uint8_t* msg, uint32_t code, const uint8_t* data, uint16_t length)
{
    if (!msg || (length && !data) || PT_MSG_HDR_LEN + 4u + length > PT_MSG_MAX)
        return 0;
    put32(msg + 4, code);
    if (length)
        std::memcpy(msg + 8, data, length);
    return 4 + length;
}

int ptMsgPutCodeRef(uint8_t* msg, uint32_t code, uint32_t ref, const uint8_t* data,
                    uint16_t length)
{
    if (!msg || (length && !data) || PT_MSG_HDR_LEN + 12u + length > PT_MSG_MAX)
        return 0;
    put32(msg + 4, code);
    put32(msg + 8, ref);
    put16(msg + 12, 0);
    put16(msg + 14, length);
    if (length)
        std::memcpy(msg + 16, data, length);
    return 12 + length;
}

int ptMsgGetSource(const uint8_t* msg, uint8_t* out)
{
    if (!msg || !out)
        return -1;
    *out = msg[0];
    return 0;
}

int ptMsgGetCategory(const uint8_t* msg, uint8_t* out)
{
    if (!msg || !out)
        return -1;
    *out = msg[1];
    return 0;
}

int ptMsgGetCode(const uint8_t* msg, uint32_t* out)
{
    if (!msg || !out)
        return -1;
    *out = get32(msg + 4);
    return 0;
}

int ptMsgGetWords(const uint8_t* msg, uint32_t* code, uint32_t* a, uint32_t* b)
{
    if (!msg)
        return -1;
    if (code)
        *code = get32(msg + 4);
    if (a)
        *a = get32(msg + 8);
    if (b)
        *b = get32(msg + 12);
    return 0;
}

int ptMsgGetTwoPart(const uint8_t* msg, uint32_t* code, const uint8_t** data1, uint16_t* len1,
                    const uint8_t** data2, uint16_t* len2)
{
    return ptMsgGetTwoPartChecked(msg, PT_MSG_MAX, code, data1, len1, data2, len2);
}

int ptMsgGetTwoPartChecked(const uint8_t* msg, int msgLen, uint32_t* code, const uint8_t** data1,
                           uint16_t* len1, const uint8_t** data2, uint16_t* len2)
{
    if (!msg || msgLen < 16)
        return -1;
    uint32_t limit = static_cast<uint32_t>(msgLen) < PT_MSG_MAX ? msgLen : PT_MSG_MAX;
    uint16_t l1 = get16(msg + 10);
    if (16u + l1 > limit)
        return -1;
    uint16_t l2 = get16(msg + 14 + l1);
    if (16u + l1 + l2 > limit)
        return -1;
    if (code)
        *code = get32(msg + 4);
    if (len1)
        *len1 = l1;
    if (data1)
        *data1 = l1 ? msg + 12 : nullptr;
    if (len2)
        *len2 = l2;
    if (data2)
        *data2 = l2 ? msg + 16 + l1 : nullptr;
    return 0;
}

namespace {

// The header's body length when the whole message fits PT_MSG_MAX, or -1.
int body_length(const uint8_t* msg)
{
    uint32_t body = static_cast<uint32_t>(msg[2]) << 8 | msg[3];
    return PT_MSG_HDR_LEN + body > PT_MSG_MAX ? -1 : static_cast<int>(body);
}

// Code, reference and data of a code-and-reference body, bounded by the
// header's body length.
int code_ref(const uint8_t* msg, uint32_t* code, uint32_t* ref, const uint8_t** data,
             uint16_t* length)
{
    int body = msg ? body_length(msg) : -1;
    if (body < 12)
        return -1;
    uint16_t len = get16(msg + 14);
    if (12 + len > body)
        return -1;
    if (code)
        *code = get32(msg + 4);
    if (ref)
        *ref = get32(msg + 8);
    if (data)
        *data = len ? msg + 16 : nullptr;
    if (length)
        *length = len;
    return 0;
}

} // namespace

int ptMsgGetBody(const uint8_t* msg, const uint8_t** data, uint16_t* length)
{
    int body = msg ? body_length(msg) : -1;
    if (body < 0)
        return -1;
    if (data)
        *data = body ? msg + 4 : nullptr;
    if (length)
        *length = static_cast<uint16_t>(body);
    return 0;
}

int ptMsgGetCodeData(const uint8_t* msg, uint32_t* code, const uint8_t** data, uint16_t* length)
{
    int body = msg ? body_length(msg) : -1;
    if (body < 4)
        return -1;
    if (code)
        *code = get32(msg + 4);
    if (data)
        *data = body > 4 ? msg + 8 : nullptr;
    if (length)
        *length = static_cast<uint16_t>(body - 4);
    return 0;
}

int ptMsgGetCodeRef(const uint8_t* msg, uint32_t* code, uint32_t* ref, const uint8_t** data,
                    uint16_t* length)
{
    return code_ref(msg, code, ref, data, length);
}

int ptMsgCopyCodeRef(const uint8_t* msg, uint32_t* code, uint32_t* ref, uint8_t* out,
                     uint16_t outSize, uint16_t* length)
{
    const uint8_t* data;
    uint16_t len;
    if (code_ref(msg, code, ref, &data, &len) != 0 || (len && !out && outSize))
        return -1;
    uint16_t take = len < outSize ? len : outSize;
    if (take)
        std::memcpy(out, data, take);
    if (length)
        *length = take;
    return 0;
}

int ptMsgSendTwoPart(uint32_t handle, uint8_t source, uint8_t category, uint32_t code,
                     const uint8_t* data1, uint16_t len1, const uint8_t* data2, uint16_t len2)
{
    uint8_t msg[PT_MSG_MAX];
    uint32_t body = 12u + len1 + len2;
    if (body + PT_MSG_HDR_LEN > PT_MSG_MAX ||
        ptMsgSetHeader(msg, source, category, static_cast<uint16_t>(body)) != 0)
        return -1;
    if (ptMsgPutTwoPart(msg, code, data1, len1, data2, len2) == 0)
        return -1;
    return ptMsgQSend(handle, msg);
}

int ptAddrTlvPut(uint8_t* out, uint32_t ipv4, uint16_t port)
{
    out[0] = PT_TLV_IPV4;
    out[1] = 4;
    put32(out + 2, ipv4);
    out[6] = PT_TLV_PORT;
    out[7] = 2;
    put16(out + 8, port);
    return 10;
}

int ptMsgSendMulticast(uint32_t handle, uint8_t source, const uint8_t* data2, uint16_t len2)
{
    uint8_t tlv[10];
    ptAddrTlvPut(tlv, 0xEF141332u, 6254);  // 239.20.19.50
    return ptMsgSendTwoPart(handle, source, 5, 3, tlv, sizeof tlv, data2, len2);
}

int ptMsgSendWords(uint32_t handle, uint8_t source, uint8_t category, uint32_t code, uint32_t a,
                   uint32_t b)
{
    uint8_t msg[16];
    if (ptMsgSetHeader(msg, source, category, 12) != 0)
        return -1;
    ptMsgPutWords(msg, code, a, b);
    return ptMsgQSend(handle, msg);
}

int ptMsgSendBody(uint32_t handle, uint8_t source, uint8_t category, const uint8_t* data,
                  uint16_t length)
{
    uint8_t msg[PT_MSG_MAX];
    if (ptMsgSetHeader(msg, source, category, length) != 0 || (length && !data))
        return -1;
    ptMsgPutBody(msg, data, length);
    return ptMsgQSend(handle, msg);
}

int ptMsgSendCodeData(uint32_t handle, uint8_t source, uint8_t category, uint32_t code,
                      const uint8_t* data, uint16_t length)
{
    uint8_t msg[PT_MSG_MAX];
    uint32_t body = 4u + length;
    if (body + PT_MSG_HDR_LEN > PT_MSG_MAX ||
        ptMsgSetHeader(msg, source, category, static_cast<uint16_t>(body)) != 0 ||
        ptMsgPutCodeData(msg, code, data, length) == 0)
        return -1;
    return ptMsgQSend(handle, msg);
}

int ptMsgSendCodeRef(uint32_t handle, uint8_t source, uint8_t category, uint32_t code, uint32_t ref,
                     const uint8_t* data, uint16_t length)
{
    uint8_t msg[PT_MSG_MAX];
    uint32_t body = 12u + length;
    if (body + PT_MSG_HDR_LEN > PT_MSG_MAX ||
        ptMsgSetHeader(msg, source, category, static_cast<uint16_t>(body)) != 0 ||
        ptMsgPutCodeRef(msg, code, ref, data, length) == 0)
        return -1;
    return ptMsgQSend(handle, msg);
}

int ptTlvFind(const uint8_t* buffer, int32_t length, uint8_t type)
{
    if (!buffer || length < 0)
        return -1;
    int32_t off = 0;
    while (off < length) {
        if (buffer[off] == type)
            return off;
        if (length - off < 3)
            return -1;
        off += 2 + buffer[off + 1];
    }
    return -1;
}

int ptTlvValue(const uint8_t* buffer, int32_t length, uint8_t type, int wantLen)
{
    int off = ptTlvFind(buffer, length, type);
    if (off < 0 || length - off < 2)
        return -1;
    int len = buffer[off + 1];
    if ((wantLen >= 0 && len != wantLen) || off + 2 + len > length)
        return -1;
    return off + 2;
}
