// Thread registry calls: one private request 0x89FA per call.
#include "sys/threadreg.h"

#include "sys/ethdrv.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void put_be(uint8_t* p, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

uint64_t get_be(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

ThreadRegWord self_tid()
{
    pthread_t t = pthread_self();
    static_assert(sizeof t <= sizeof(ThreadRegWord), "thread id must fit the payload word");
    ThreadRegWord w = 0;
    std::memcpy(&w, &t, sizeof t);
    return w;
}

// The board's threads each had a process id of their own, which the list
// shows per task; here that is the kernel thread id.
uint32_t self_pid()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void put_ids(uint8_t* payload, uint32_t pid, ThreadRegWord tid)
{
    std::memcpy(payload, &pid, 4);
    std::memcpy(payload + 4, &tid, sizeof tid);
}

// Sends one request. 0 done, -1 no socket, -2 refused; *len_out gets the
// length field the driver left.
int send_req(uint8_t cmd, void* payload, uint32_t len, uint32_t* len_out = nullptr)
{
    int s = eth_priv_socket();
    if (s < 0)
        return -1;
    uint8_t req[THREADREG_REQ_SIZE];
    req[THREADREG_REQ_CMD] = cmd;
    put_be(req + THREADREG_REQ_ADDR, reinterpret_cast<uintptr_t>(payload), sizeof(ThreadRegWord));
    put_be(req + THREADREG_REQ_LEN, len, 4);
    int rc = eth_priv_ioctl(s, "eth0", ETH_PRIV_THREADREG, req, sizeof req);
    ::close(s);
    if (rc != 0)
        return -2;
    if (len_out)
        *len_out = static_cast<uint32_t>(get_be(req + THREADREG_REQ_LEN, 4));
    return 0;
}

} // namespace

int thread_register(const char* name)
{
    if (!name)
        return -2;
    size_t n = std::strlen(name);
    if (n > THREADREG_NAME_MAX)
        return -2;
    uint8_t payload[THREADREG_HDR + THREADREG_NAME_MAX + 1];
    put_ids(payload, self_pid(), self_tid());
    std::memcpy(payload + THREADREG_HDR, name, n + 1);
    // The thread carries the task's name too (the kernel keeps 15 bytes),
    // so per-thread figures of top or ps match the list.
    char comm[16];
    std::snprintf(comm, sizeof comm, "%s", name);
    pthread_setname_np(pthread_self(), comm);
    return send_req(THREADREG_REGISTER, payload, static_cast<uint32_t>(n + THREADREG_HDR));
}

int thread_unregister(ThreadRegWord tid)
{
    uint8_t payload[THREADREG_HDR];
    if (tid == 0)
        put_ids(payload, self_pid(), self_tid());
    else
        put_ids(payload, 0, tid);
    return send_req(THREADREG_UNREGISTER, payload, THREADREG_HDR);
}

int thread_query(uint32_t* sel, char* text, uint32_t* len)
{
    if (!text || !sel || !len)
        return -1;
    uint8_t payload[THREADREG_HDR + THREADREG_TEXT_MAX];
    uint32_t area = *len < THREADREG_TEXT_MAX ? *len : static_cast<uint32_t>(THREADREG_TEXT_MAX);
    ThreadRegWord all = ~static_cast<ThreadRegWord>(0);
    std::memcpy(payload, sel, 4);
    std::memcpy(payload + 4, &all, sizeof all);
    std::memset(payload + THREADREG_HDR, 0, area);
    uint32_t got = 0;
    int rc = send_req(THREADREG_QUERY, payload, static_cast<uint32_t>(area + THREADREG_HDR), &got);
    if (rc == -1)
        return -2;
    if (rc != 0)
        return -3;
    // Trust the driver's length only as far as our own text area goes.
    uint32_t n = got > THREADREG_HDR ? got - static_cast<uint32_t>(THREADREG_HDR) : 0;
    if (area == 0)
        n = 0;
    else if (n > area - 1)
        n = area - 1;
    std::memcpy(sel, payload, 4);
    std::memcpy(text, payload + THREADREG_HDR, n);
    if (area)
        text[n] = '\0';
    *len = n;
    return 0;
}

int thread_log_text(const char* text)
{
    if (!text)
        return -2;
    size_t n = std::strlen(text);
    if (n > THREADREG_NAME_MAX)
        return -2;
    char copy[THREADREG_NAME_MAX + 1];
    std::memcpy(copy, text, n + 1);
    return send_req(THREADREG_TEXT, copy, static_cast<uint32_t>(n));
}

int eth_priv_ioctl9(uint32_t value)
{
    int s = eth_priv_socket();
    if (s < 0)
        return -1;
    uint8_t data[4];
    put_be(data, value, 4);
    int rc = eth_priv_ioctl(s, "eth0", ETH_PRIV_WORD, data, sizeof data);
    ::close(s);
    return rc == 0 ? 0 : -2;
}
