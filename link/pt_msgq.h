// Named inter-task queues of the link transport and the queue-message format.
//
// Seven prioritised queues (PT_MSGQ_OBJ_*) carry all traffic between the
// application and the link's threads. They follow the POSIX message-queue
// calls, emulated here on System V queues (ptMq*: the glibc mq_* names are
// taken). A queue object layer (ptMsgQ*) keeps a fixed table of (queue,
// open mode) entries; a message layer (ptMsg*) builds and parses the one
// message format: the 4-byte PT_MSG_HDR and a body, usually PT_MSG_TWOPART
// (code, address elements PT_ADDR_TLV, payload).
//
// DESIGN: the queues are private to the process (mode 0600). Their System V
// keys are 100 + the name's position, offset by a base derived from the
// board root so that boards (and test programs) side by side do not share
// queues. Whatever an earlier run left under those keys is removed when the
// table is initialised, and the queues are removed again at terminate.
#pragma once

#include <cstdint>
#include <pthread.h>

enum PT_MSGQ_OBJ : int32_t {
    PT_MSGQ_OBJ_APP_MAIN = 0,
    PT_MSGQ_OBJ_APP_SUB1 = 1,
    PT_MSGQ_OBJ_APP_SUB2 = 2,
    PT_MSGQ_OBJ_APP_SUB3 = 3,
    PT_MSGQ_OBJ_PROT_TX = 4,
    PT_MSGQ_OBJ_PROT_RX = 5,
    PT_MSGQ_OBJ_PROT_TMR = 6,
    PT_MSGQ_OBJ_COUNT = 7,
};

// Open modes.
enum : int32_t {
    PT_MSGQ_READ = 0,
    PT_MSGQ_READ_NB = 1,
    PT_MSGQ_WRITE = 2,
    PT_MSGQ_WRITE_NB = 3,
};

// Whole message, header included: the largest datagram payload (1006
// bytes) with the two-part body's 12 bytes and its 10 bytes of sender
// elements, so every datagram the link accepts can be queued.
constexpr uint32_t PT_MSG_MAX = 1032;
constexpr uint32_t PT_MSG_HDR_LEN = 4;
constexpr uint32_t PT_MSGQ_INVALID = 0xFFFFFFFFu;  // ptMsgQOpen's -1

// Address element types of data1.
enum : uint8_t {
    PT_TLV_MAC = 1,     // 6 bytes: next-hop MAC
    PT_TLV_IPV4 = 2,    // 4 bytes: u32 host order
    PT_TLV_PORT = 7,    // 2 bytes: u16 host order
};

// Words of the stop messages.
constexpr uint32_t PT_STOP_WORD_A = 0x8282dead;
constexpr uint32_t PT_STOP_WORD_B = 0x5454dead;

// ---- System V emulation of the POSIX queue calls ----
struct ptMqAttr {
    int32_t mq_flags;
    int32_t mq_maxmsg;
    int32_t mq_msgsize;
    int32_t mq_curmsgs;
};
int ptMqOpen(const char* name, int32_t oflag, int32_t mode, const ptMqAttr* attr);
int ptMqSend(int qid, const uint8_t* msg, uint32_t length, uint32_t priority);
int ptMqReceive(int qid, uint8_t* buffer, uint32_t length, uint32_t* priorityOut);
int ptMqClose(int qid);             // always -1
int ptMqUnlink(const char* name);   // always -1
int ptMqName2Key(const char* name); // the queue's System V key, or -1
// Stores the queue's message count in attr->mq_curmsgs; 0 or -1.
int ptMqGetAttr(int qid, ptMqAttr* attr);
// Stores the message count in oldAttr->mq_curmsgs (when given) and, when
// newAttr's maxmsg and msgsize are both non-zero, sets the queue's byte
// limit to their product; 0 or -1.
int ptMqSetAttr(int qid, const ptMqAttr* newAttr, ptMqAttr* oldAttr);
// Opens the name with create, read-write (non-blocking when asked) and the
// attributes {maxmsg, msgsize}; the queue id or -1.
int ptMqCreate(const char* name, int nonBlocking, int32_t msgsize, int32_t maxmsg);
// Name slots and their mutexes. Add: records qid in the slot with a new
// mutex (qid, or -1 for a slot outside 0..5); Find: the mutex of the slot
// recording qid, or null; Remove: frees and clears a slot (0 or -1);
// Slot: the slot recording qid, or -1; Name2Qid: the queue id recorded for
// the name, or -1.
int ptMqMutexAdd(int slot, int qid);
pthread_mutex_t* ptMqMutexFind(int qid);
int ptMqMutexRemove(int slot);
int ptMqMutexSlot(int qid);
int ptMqName2Qid(const char* name);
// Removes every queue of the name table (leftovers of an earlier run).
void ptMqRemoveAll();

// ---- queue objects ----
void ptMsgQInit();
void ptMsgQTerm();
uint32_t ptMsgQOpen(int32_t index, int32_t mode, int32_t readWrite);
int ptMsgQClose(uint32_t handle);
int ptMsgQSendPrio(uint32_t handle, const uint8_t* msg, uint32_t priority);
int ptMsgQSend(uint32_t handle, const uint8_t* msg);
int ptMsgQReceiveEx(uint32_t handle, uint8_t* buffer, uint16_t length, uint32_t* priorityOut);
int ptMsgQReceive(uint32_t handle, uint8_t* buffer, uint16_t length);
// ptMsgQReceive that, on an empty queue, waits up to timeoutMs (below 0:
// without a limit) for a send to it and tries once more: for readers whose
// loop only waits for input.
int ptMsgQReceiveWait(uint32_t handle, uint8_t* buffer, uint16_t length, int32_t timeoutMs);
// Gives an eventfd that is counted at every successful send to queue
// index, for a reader that waits in poll on other input too; -1 for none.
// The fd must stay open while it is set. 0, or -1 for a bad index.
int ptMsgQSetWakeFd(int32_t index, int fd);
int ptMsgQHasReader(int32_t index);
// Free bytes of the queue behind a handle (its byte limit minus what it
// holds), or -1.
long ptMsgQRoom(uint32_t handle);

// ---- message layer ----
int ptMsgSetHeader(uint8_t* msg, uint8_t source, uint8_t category, uint16_t bodyLength);
int ptMsgSetSource(uint8_t* msg, uint8_t source);
int ptMsgSetCategory(uint8_t* msg, uint8_t category);
int ptMsgSetBodyLength(uint8_t* msg, uint16_t bodyLength);
int ptMsgHeaderSize();
int ptMsgGetHeader(const uint8_t* msg, uint8_t* source, uint8_t* category, uint16_t* bodyLength);
int ptMsgPutTwoPart(uint8_t* msg, uint32_t code, const uint8_t* data1, uint16_t len1,
                    const uint8_t* data2, uint16_t len2);
int ptMsgPutWords(uint8_t* msg, uint32_t code, uint32_t a, uint32_t b);
// Copies data at an offset of at least 4; offset + length, or 0 when it
// would pass PT_MSG_MAX.
int ptMsgPutData(uint8_t* msg, uint16_t offset, const uint8_t* data, uint16_t length);
// The one-part, code-and-data and code-and-reference bodies, written at
// offset 4. Each returns the body length (length, 4 + length, 12 + length),
// or 0 and writes nothing when msg is null, data is null with a length, or
// the message would pass PT_MSG_MAX.
int ptMsgPutBody(uint8_t* msg, const uint8_t* data, uint16_t length);
int ptMsgPutCodeData(uint8_t* msg, uint32_t code, const uint8_t* data, uint16_t length);
int ptMsgPutCodeRef(uint8_t* msg, uint32_t code, uint32_t ref, const uint8_t* data,
                    uint16_t length);
int ptMsgGetSource(const uint8_t* msg, uint8_t* out);
int ptMsgGetCategory(const uint8_t* msg, uint8_t* out);
int ptMsgGetCode(const uint8_t* msg, uint32_t* out);
int ptMsgGetWords(const uint8_t* msg, uint32_t* code, uint32_t* a, uint32_t* b);
int ptMsgGetTwoPart(const uint8_t* msg, uint32_t* code, const uint8_t** data1, uint16_t* len1,
                    const uint8_t** data2, uint16_t* len2);
// As ptMsgGetTwoPart, for a message of msgLen received bytes: -1 unless the
// header's body length and both parts lie within them.
int ptMsgGetTwoPartChecked(const uint8_t* msg, int msgLen, uint32_t* code, const uint8_t** data1,
                           uint16_t* len1, const uint8_t** data2, uint16_t* len2);
// Readers of the one-part, code-and-data and code-and-reference bodies:
// pointers into the message (null for empty data), except the copy of
// ptMsgCopyCodeRef into out (at most outSize bytes; *length is what was
// copied). 0, or -1 for a null message or a body that the header's body
// length, PT_MSG_MAX or the data length field does not hold. Any
// out pointer may be null.
int ptMsgGetBody(const uint8_t* msg, const uint8_t** data, uint16_t* length);
int ptMsgGetCodeData(const uint8_t* msg, uint32_t* code, const uint8_t** data, uint16_t* length);
int ptMsgGetCodeRef(const uint8_t* msg, uint32_t* code, uint32_t* ref, const uint8_t** data,
                    uint16_t* length);
int ptMsgCopyCodeRef(const uint8_t* msg, uint32_t* code, uint32_t* ref, uint8_t* out,
                     uint16_t outSize, uint16_t* length);
int ptMsgSendTwoPart(uint32_t handle, uint8_t source, uint8_t category, uint32_t code,
                     const uint8_t* data1, uint16_t len1, const uint8_t* data2, uint16_t len2);
int ptMsgSendMulticast(uint32_t handle, uint8_t source, const uint8_t* data2, uint16_t len2);
int ptMsgSendWords(uint32_t handle, uint8_t source, uint8_t category, uint32_t code, uint32_t a,
                   uint32_t b);
// Build those bodies in a local message and send it with ptMsgQSend; 0 or
// -1 (nothing sent when the header or body is refused).
int ptMsgSendBody(uint32_t handle, uint8_t source, uint8_t category, const uint8_t* data,
                  uint16_t length);
int ptMsgSendCodeData(uint32_t handle, uint8_t source, uint8_t category, uint32_t code,
                      const uint8_t* data, uint16_t length);
int ptMsgSendCodeRef(uint32_t handle, uint8_t source, uint8_t category, uint32_t code, uint32_t ref,
                     const uint8_t* data, uint16_t length);

// Offset of the first {type, length, value} element of that type, or -1.
int ptTlvFind(const uint8_t* buffer, int32_t length, uint8_t type);
// As ptTlvFind, but only an element whose value lies wholly inside the
// buffer and whose length byte equals wantLen (any length when wantLen < 0)
// is returned; its value's offset, or -1.
int ptTlvValue(const uint8_t* buffer, int32_t length, uint8_t type, int wantLen);
// Writes the address elements {2, 4, ipv4} {7, 2, port} (host order); 10.
int ptAddrTlvPut(uint8_t* out, uint32_t ipv4, uint16_t port);
