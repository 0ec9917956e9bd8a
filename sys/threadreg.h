// Thread registry.
//
// The Ethernet driver of "eth0" keeps a kernel-side list of the program's
// threads (process id, thread id, name) that the maintenance console can
// list. Every thread registers itself when it starts and unregisters when
// it ends. Each call opens a packet socket, issues one private request
// 0x89FA with a ThreadRegRequest in the "eth0" interface request and
// closes the socket; nothing is kept between calls and nothing is printed.
//
// The request carries the payload's address and the payload carries the
// thread id; both are pointer-wide (ThreadRegWord), which is the driver's
// 4-byte layout on the 32-bit board and 8 bytes on a 64-bit host.
#pragma once

#include <cstddef>
#include <cstdint>

using ThreadRegWord = uintptr_t;

enum ThreadRegCmd : uint8_t {
    THREADREG_REGISTER = 0,
    THREADREG_UNREGISTER = 1,
    THREADREG_QUERY = 2,
    THREADREG_TEXT = 3,
};

// Request record at byte 16 of the interface request: sub-command, then
// the payload address and the payload length, both big-endian. On return
// from a query the length is what the driver filled.
constexpr size_t THREADREG_REQ_CMD = 0;
constexpr size_t THREADREG_REQ_ADDR = 1;
constexpr size_t THREADREG_REQ_LEN = 1 + sizeof(ThreadRegWord);
constexpr size_t THREADREG_REQ_SIZE = THREADREG_REQ_LEN + 4;
static_assert(THREADREG_REQ_SIZE <= 16, "request must fit the interface request's data");

// Payloads (host order): u32 process id, then the thread id word; then
// for register the name with its NUL (not counted in the length), for a
// query a text area of up to THREADREG_TEXT_MAX bytes.
constexpr size_t THREADREG_HDR = 4 + sizeof(ThreadRegWord);
constexpr size_t THREADREG_NAME_MAX = 255;
constexpr size_t THREADREG_TEXT_MAX = 256;

// Registers the calling thread's own id (the kernel thread id, which the
// list shows as the task's process id, as the board's threads had one
// each) and pthread_self() under name (at most 255 characters), and gives
// the thread that name (its first 15 characters). 0; -1 socket failed;
// -2 request refused (or name null or too long).
int thread_register(const char* name);

// tid 0: the calling thread (its own id, pthread_self()); otherwise thread
// tid with process id 0. 0; -1 socket failed; -2 refused.
int thread_unregister(ThreadRegWord tid);

// In: *sel = -(n + 1) selects entry n, *len the size of text. Out: *sel
// the entry's process id, *len the length of the name put in text (NUL
// terminated within the size). 0; -1 text, sel or len null; -2 socket
// failed; -3 refused or no such entry.
int thread_query(uint32_t* sel, char* text, uint32_t* len);

// Sub-command 3 with a string of at most 255 characters. 0, -1, -2.
int thread_log_text(const char* text);

// Private request 0x89F9 with value big-endian at byte 16. 0, -1, -2.
int eth_priv_ioctl9(uint32_t value);
