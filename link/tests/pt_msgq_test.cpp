// Queue emulation, queue objects and the message layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/ipc.h>
#include <sys/eventfd.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>

#include "link/pt_msgq.h"
#include "platform/board.h"
#include "platform/testing/board_root.h"

namespace {

// Queue keys depend on the board root, so root must exist before ptMsgQInit runs. TearDown runs
// before the member is destroyed, so the queues are removed while their root still applies.
class MsgQ : public ::testing::Test {
protected:
    TempBoardRoot root;
    void SetUp() override { ptMsgQInit(); }
    void TearDown() override { ptMsgQTerm(); }
};

TEST_F(MsgQ, OneReaderManyWritersAndReaderRule)
{
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_WRITE, 0);
    ASSERT_NE(w, PT_MSGQ_INVALID);
    // Opening for writing again returns the same handle; writers share one, while a second reader
    // is refused below.
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_WRITE, 0), w);
    uint8_t data[3] = {1, 2, 3};
    // No reader yet: refused, nothing stored.
    EXPECT_EQ(ptMsgSendTwoPart(w, 5, 4, 2, nullptr, 0, data, 3), -1);
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ, 0);
    ASSERT_NE(r, PT_MSGQ_INVALID);
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ, 0), PT_MSGQ_INVALID);
    uint8_t buf[PT_MSG_MAX];
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), -1) << "empty queue, blocking mode, returns at once";
    EXPECT_EQ(ptMsgSendTwoPart(w, 5, 4, 2, nullptr, 0, data, 3), 0);
    // The 19 bytes are the 4-byte header, 12 bytes of fixed fields (the code and the two part
    // lengths) and the three data bytes.
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), 4 + 12 + 3);
    uint32_t code;
    const uint8_t *d1, *d2;
    uint16_t l1, l2;
    ASSERT_EQ(ptMsgGetTwoPart(buf, &code, &d1, &l1, &d2, &l2), 0);
    EXPECT_EQ(code, 2u);
    // An empty first part is reported as a null pointer, not as a pointer to zero bytes, and the
    // second part then starts right after the fixed fields at 16.
    EXPECT_EQ(d1, nullptr);
    EXPECT_EQ(d2, buf + 16);
    EXPECT_EQ(0, std::memcmp(d2, data, 3));
}

TEST_F(MsgQ, ReceiveWaitSleepsUntilASendOrItsTimeoutAndCountsTheWakeFd)
{
    using Clock = std::chrono::steady_clock;
    auto ms_since = [](Clock::time_point t0) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    };
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_WRITE, 0);
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_READ_NB, 1);
    ASSERT_NE(w, PT_MSGQ_INVALID);
    ASSERT_NE(r, PT_MSGQ_INVALID);
    // Non-blocking, so that reading a counter of zero returns -1 at the end of the test instead of
    // hanging it.
    int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    ASSERT_EQ(ptMsgQSetWakeFd(PT_MSGQ_OBJ_PROT_RX, efd), 0);
    // The number of queues is itself one past the last valid index and must be refused.
    EXPECT_EQ(ptMsgQSetWakeFd(PT_MSGQ_OBJ_COUNT, efd), -1);
    uint8_t buf[PT_MSG_MAX];
    // Empty queue: no wait, a bounded wait, an endless wait ended by a send.
    auto t0 = Clock::now();
    EXPECT_EQ(ptMsgQReceiveWait(r, buf, sizeof buf, 0), -1);
    EXPECT_LT(ms_since(t0), 20);
    t0 = Clock::now();
    EXPECT_EQ(ptMsgQReceiveWait(r, buf, sizeof buf, 60), -1);
    // Five milliseconds less than asked for, since the elapsed time is cut to whole milliseconds.
    EXPECT_GE(ms_since(t0), 55);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        ptMsgSendWords(w, PT_MSGQ_OBJ_PROT_RX, 0, 7, 1, 2);
    });
    t0 = Clock::now();
    int n = -1;
    // The 3000 ms bound only limits repeated early returns; a single call with -1 waits until a
    // message comes, so the test relies on the sender thread.
    while (n < 0 && ms_since(t0) < 3000) // a spurious return looks again
        n = ptMsgQReceiveWait(r, buf, sizeof buf, -1);
    sender.join();
    EXPECT_GT(n, 0);
    EXPECT_GE(ms_since(t0), 70);
    // Every send counted the eventfd, once.
    uint64_t count = 0;
    // Reading an eventfd returns the sum of all writes and sets it back to zero, so a value of 1
    // means one send counted once.
    EXPECT_EQ(read(efd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    // The descriptor is detached before it is closed; otherwise a later send could write to a
    // closed number or to whatever has reused it.
    ptMsgQSetWakeFd(PT_MSGQ_OBJ_PROT_RX, -1);
    EXPECT_EQ(ptMsgSendWords(w, PT_MSGQ_OBJ_PROT_RX, 0, 7, 1, 2), 0);
    EXPECT_EQ(read(efd, &count, sizeof count), -1) << "no longer counted";
    close(efd);
}

TEST_F(MsgQ, BadArgumentsGiveEinval)
{
    struct Case {
        // The cases are an index past the end, a negative one, an unknown mode, and appsub3, which
        // is refused although its mode is valid because it has no key.
        int32_t index, mode;
    } cases[] = {{7, 0}, {-1, 0}, {0, 4}, {PT_MSGQ_OBJ_APP_SUB3, PT_MSGQ_WRITE}};
    for (auto c : cases) {
        // Cleared for each case, so an EINVAL left by the one before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(ptMsgQOpen(c.index, c.mode, 0), PT_MSGQ_INVALID) << c.index << "/" << c.mode;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(ptMsgQHasReader(9), 0);
}

TEST_F(MsgQ, PriorityThenFifoOrder)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ, 1);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0);
    uint8_t m[16];
    // The codes give the order of sending. The larger priority comes out first and equal ones in
    // the order sent: both 20s (codes 2 and 4), then both 16s (1 and 3).
    const struct {
        uint32_t prio, code;
    } sends[] = {{16, 1}, {20, 2}, {16, 3}, {20, 4}};
    for (auto s : sends) {
        ptMsgSetHeader(m, 0, 0, 12);
        ptMsgPutWords(m, s.code, 0, 0);
        ASSERT_EQ(ptMsgQSendPrio(w, m, s.prio), 0);
    }
    uint32_t want[] = {2, 4, 1, 3}, prio;
    for (uint32_t c : want) {
        uint8_t buf[PT_MSG_MAX];
        ASSERT_EQ(ptMsgQReceiveEx(r, buf, sizeof buf, &prio), 16);
        uint32_t code;
        ptMsgGetCode(buf, &code);
        EXPECT_EQ(code, c);
    }
}

TEST_F(MsgQ, MessageSizeLimit)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_READ_NB, 1);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_WRITE, 0);
    static uint8_t big[1100];
    // 4 + 12 + 10 + 1006 = 1032 bytes, exactly the limit; one more byte in the first part is
    // refused.
    EXPECT_EQ(ptMsgSendTwoPart(w, 0, 5, 1, big, 10, big, 1006), 0);     // 1032 in all
    EXPECT_EQ(ptMsgSendTwoPart(w, 0, 5, 1, big, 11, big, 1006), -1);    // 1033
    uint8_t buf[PT_MSG_MAX];
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), 1032);
    // The queue is empty after one message, so the refused send left nothing behind, not even a
    // shortened copy.
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), -1);
    // Source number 7 is out of range, and the combined send refuses it in the same way.
    EXPECT_EQ(ptMsgSetHeader(buf, 7, 0, 0), -1);
    EXPECT_EQ(ptMsgSendTwoPart(w, 7, 5, 1, nullptr, 0, nullptr, 0), -1);
}

TEST_F(MsgQ, CheckedTwoPartRejectsPartsBeyondTheMessage)
{
    uint8_t m[PT_MSG_MAX] = {};
    uint8_t d[20] = {};
    // The body is 12 + 10 + 20 = 42 bytes, so the whole message has 46. Told that only 45 arrived,
    // the checked reader must refuse, because the second part would reach one byte too far. The
    // null outputs ask for the check alone.
    int body = ptMsgPutTwoPart(m, 1, d, 10, d, 20);
    ptMsgSetHeader(m, 0, 5, static_cast<uint16_t>(body));
    EXPECT_EQ(ptMsgGetTwoPartChecked(m, 4 + body, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ptMsgGetTwoPartChecked(m, 4 + body - 1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(MsgQ, BoardRootsThatDifferInTheirLastCharacterHaveTheirOwnKeys)
{
    // Boards started side by side (run-board's <root>/board1, board2, ...)
    // must not share queue keys: each start removes the keys of its root.
    auto key_of = [](const std::string& r) {
        // Changes the root of the whole process, so the fixture's own root is put back at the end;
        // otherwise TearDown would work under the wrong one.
        plat_set_root(r);
        return ptMqName2Key("/msg/appmain");
    };
    int same = 0, pairs = 0;
    for (int n = 0; n < 200; n++) {
        std::string top = "/tmp/kema-calls-" + std::to_string(n * 7919) + "x/board";
        int k1 = key_of(top + "1");
        // Three siblings are compared with board1 for each of the 200 parents, which makes 600
        // pairs.
        for (int b = 2; b <= 4; b++, pairs++)
            same += key_of(top + std::to_string(b)) == k1;
    }
    EXPECT_EQ(key_of("/tmp/kema-calls-3jss71fi/board1") == key_of("/tmp/kema-calls-3jss71fi/board2"), false);
    // One shared key is tolerated, because keys are squeezed out of longer paths and a rare
    // collision is possible. A key that ignored the last character would make all 600 pairs equal.
    EXPECT_LE(same, 1) << same << " of " << pairs << " sibling roots share a key base";
    plat_set_root(root.path());
}

TEST_F(MsgQ, StaleQueueOfAnEarlierRunIsRemovedAtInit)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_WRITE, 0);
    uint8_t d[4] = {9, 9, 9, 9};
    ASSERT_EQ(ptMsgSendTwoPart(w, 5, 4, 2, nullptr, 0, d, 4), 0);
    // A crash leaves the queue behind with its message; the next run starts
    // empty and the queue is private to the process.
    int key = ptMqName2Key("/msg/appmain");
    // Without IPC_CREAT, msgget only finds an existing queue, so success proves that the link's
    // queue really lies under this key.
    int qid = msgget(key, 0);
    ASSERT_GE(qid, 0);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
    EXPECT_EQ(ds.msg_qnum, 1u);
    (void)r;
    ptMsgQTerm();
    // Put back a leftover under the same key, as a dead process would.
    qid = msgget(key, IPC_CREAT | 0600);
    // System V layout: a positive long type, then the message bytes. The size given to msgsnd
    // leaves out the type, so 16 covers the 4-byte header (source 5, category 4, length 12) and
    // twelve zero bytes. This is a well-formed message that a reader would accept if the queue
    // survived the start.
    struct {
        long t;
        uint8_t b[20];
    } stale = {16, {5, 4, 0, 12}};
    ASSERT_EQ(msgsnd(qid, &stale, 16, IPC_NOWAIT), 0);
    ptMsgQInit();
    r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
    uint8_t buf[PT_MSG_MAX];
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), -1);
}

// The one-part, code-and-data and code-and-reference forms, sent through a
// queue and read back, at empty, small and largest sizes and one beyond.
TEST_F(MsgQ, BodyFormsRoundTripThroughAQueueUpToTheMessageLimit)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_READ_NB, 0);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_WRITE, 0);
    ASSERT_NE(r, PT_MSGQ_INVALID);
    static uint8_t data[PT_MSG_MAX];
    // Neighbouring bytes differ in this pattern, so data copied from or to a shifted offset fails
    // the comparison.
    for (unsigned i = 0; i < sizeof data; i++)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    enum Form { Body, CodeData, CodeRef };
    // 1032 - 4 = 1028 bytes of body. Code and data leave 1024 for the data, code and reference
    // 1016; each form is tried at its largest size and one byte beyond.
    const uint16_t room = PT_MSG_MAX - PT_MSG_HDR_LEN;
    const struct {
        Form form;
        uint16_t len;
        bool fits;
    } cases[] = {
        {Body, 0, true},         {Body, 5, true},          {Body, room, true},
        {Body, room + 1, false}, {CodeData, 0, true},      {CodeData, room - 4, true},
        {CodeData, room - 3, false}, {CodeRef, 0, true},   {CodeRef, 9, true},
        {CodeRef, room - 12, true},  {CodeRef, room - 11, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " length " << c.len);
        int rc = c.form == Body       ? ptMsgSendBody(w, 5, 6, data, c.len)
                 : c.form == CodeData ? ptMsgSendCodeData(w, 5, 6, 77, data, c.len)
                                      : ptMsgSendCodeRef(w, 5, 6, 77, 0xCAFE, data, c.len);
        uint8_t buf[PT_MSG_MAX];
        if (!c.fits) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), -1) << "nothing queued";
            continue;
        }
        ASSERT_EQ(rc, 0);
        // Bytes ahead of the data: none, the code, or the code, the reference and the data length.
        int extra = c.form == Body ? 0 : c.form == CodeData ? 4 : 12;
        ASSERT_EQ(ptMsgQReceive(r, buf, sizeof buf), 4 + extra + c.len);
        uint8_t src, cat;
        uint16_t bodyLen;
        EXPECT_EQ(ptMsgGetHeader(buf, &src, &cat, &bodyLen), 4);
        EXPECT_EQ(src, 5);
        EXPECT_EQ(cat, 6);
        EXPECT_EQ(bodyLen, extra + c.len);
        const uint8_t* got = nullptr;
        // Starts at a value no case uses, so a length of 0 must have been written by the reader.
        uint16_t gotLen = 0xFFFF;
        uint32_t code = 0, ref = 0;
        int got_rc = c.form == Body       ? ptMsgGetBody(buf, &got, &gotLen)
                     : c.form == CodeData ? ptMsgGetCodeData(buf, &code, &got, &gotLen)
                                          : ptMsgGetCodeRef(buf, &code, &ref, &got, &gotLen);
        ASSERT_EQ(got_rc, 0);
        EXPECT_EQ(gotLen, c.len);
        EXPECT_EQ(code, c.form == Body ? 0u : 77u);
        EXPECT_EQ(ref, c.form == CodeRef ? 0xCAFEu : 0u);
        // As with an empty part in the two-part form, no data gives a null pointer.
        if (c.len == 0) {
            EXPECT_EQ(got, nullptr);
        } else {
            EXPECT_EQ(got, buf + 4 + extra);
            EXPECT_EQ(0, std::memcmp(got, data, c.len));
        }
    }
}

TEST_F(MsgQ, BodyReadersStayWithinTheHeaderAndTheMessage)
{
    uint8_t m[PT_MSG_MAX] = {};
    const uint8_t d[6] = {1, 2, 3, 4, 5, 6};
    // Twelve bytes of fixed fields and six of data make 18.
    int body = ptMsgPutCodeRef(m, 3, 4, d, sizeof d);
    ASSERT_EQ(body, 18);
    ASSERT_EQ(ptMsgSetHeader(m, 0, 0, static_cast<uint16_t>(body)), 0);
    // Copy: truncated to the buffer, a null buffer of no size takes nothing.
    uint8_t out[4] = {};
    uint16_t n = 0;
    uint32_t code = 0, ref = 0;
    EXPECT_EQ(ptMsgCopyCodeRef(m, &code, &ref, out, sizeof out, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(code, 3u);
    EXPECT_EQ(ref, 4u);
    EXPECT_EQ(0, std::memcmp(out, d, 4));
    EXPECT_EQ(ptMsgCopyCodeRef(m, nullptr, nullptr, nullptr, 0, &n), 0);
    EXPECT_EQ(n, 0);
    // A data length field past the header's body length is refused.
    ptMsgSetBodyLength(m, 17);
    EXPECT_EQ(ptMsgGetCodeRef(m, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ptMsgCopyCodeRef(m, nullptr, nullptr, out, sizeof out, &n), -1);
    // Bodies too short for their fixed fields, or a header past the limit.
    const struct {
        uint8_t hi, lo;
        int body, codeData, codeRef;
    } headers[] = {
        {0, 0, 0, -1, -1},
        {0, 3, 0, -1, -1},
        {0, 11, 0, 0, -1},
        {static_cast<uint8_t>((PT_MSG_MAX - 4) >> 8), static_cast<uint8_t>(PT_MSG_MAX - 4), 0, 0, 0},
        {static_cast<uint8_t>((PT_MSG_MAX - 3) >> 8), static_cast<uint8_t>(PT_MSG_MAX - 3), -1, -1, -1},
        {0xFF, 0xFF, -1, -1, -1},
    };
    for (auto h : headers) {
        // All zero apart from the length, so the inner data length is 0 and only the header's
        // length decides the result.
        uint8_t x[PT_MSG_MAX] = {};
        x[2] = h.hi;
        x[3] = h.lo;
        SCOPED_TRACE(h.hi << 8 | h.lo);
        EXPECT_EQ(ptMsgGetBody(x, nullptr, nullptr), h.body);
        EXPECT_EQ(ptMsgGetCodeData(x, nullptr, nullptr, nullptr), h.codeData);
        EXPECT_EQ(ptMsgGetCodeRef(x, nullptr, nullptr, nullptr, nullptr), h.codeRef);
    }
    EXPECT_EQ(ptMsgGetBody(nullptr, nullptr, nullptr), -1);
    // Writers refuse a null message, data missing for its length, and sizes
    // past the limit, and write nothing then.
    uint8_t w[PT_MSG_MAX];
    // The filler 0xEE shows afterwards whether a refused writer touched the buffer.
    std::memset(w, 0xEE, sizeof w);
    EXPECT_EQ(ptMsgPutBody(w, nullptr, 1), 0);
    EXPECT_EQ(ptMsgPutCodeData(nullptr, 1, d, 1), 0);
    // 12 + 1017 = 1029 bytes, one more than the body may have. These writers return the body
    // length, so 0 is their sign of failure.
    EXPECT_EQ(ptMsgPutCodeRef(w, 1, 2, d, PT_MSG_MAX - 15), 0);
    EXPECT_EQ(w[4], 0xEE);
    EXPECT_EQ(ptMsgPutData(w, 3, d, 1), 0) << "offset inside the header";
    // Offset 1030 plus three bytes would end at 1033. Starting at 1029, the same data ends at
    // exactly 1032, which is the returned end offset.
    EXPECT_EQ(ptMsgPutData(w, PT_MSG_MAX - 2, d, 3), 0);
    EXPECT_EQ(w[PT_MSG_MAX - 2], 0xEE);
    EXPECT_EQ(ptMsgPutData(w, PT_MSG_MAX - 3, d, 3), static_cast<int>(PT_MSG_MAX));
    EXPECT_EQ(0, std::memcmp(w + PT_MSG_MAX - 3, d, 3));
}

TEST_F(MsgQ, AttributesCountMessagesAndSetTheByteLimit)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_READ_NB, 0);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_WRITE, 0);
    ASSERT_NE(r, PT_MSGQ_INVALID);
    int qid = ptMqName2Qid("/msg/protrx");
    ASSERT_GE(qid, 0);
    EXPECT_EQ(qid, msgget(ptMqName2Key("/msg/protrx"), 0));
    ptMqAttr a = {};
    // Preset to -1, so the 0 checked below must come from the call.
    a.mq_curmsgs = -1;
    ASSERT_EQ(ptMqGetAttr(qid, &a), 0);
    EXPECT_EQ(a.mq_curmsgs, 0);
    // 16-byte messages, byte limit for three of them.
    ptMqAttr limit = {0, 3, 16, 0}, old = {};
    old.mq_curmsgs = -1;
    // Queued before the limit is set, so the old record shows a count of 1 and only two more
    // messages fit below.
    ASSERT_EQ(ptMsgSendWords(w, 5, 0, 1, 0, 0), 0);
    ASSERT_EQ(ptMqSetAttr(qid, &limit, &old), 0);
    EXPECT_EQ(old.mq_curmsgs, 1);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qbytes, 48u);
    EXPECT_EQ(ptMsgSendWords(w, 5, 0, 2, 0, 0), 0);
    EXPECT_EQ(ptMsgSendWords(w, 5, 0, 3, 0, 0), 0);
    // The limit counts bytes held in the queue: 3 * 16 = 48 leaves no room, and the send fails at
    // once instead of waiting.
    EXPECT_EQ(ptMsgSendWords(w, 5, 0, 4, 0, 0), -1) << "queue full at its byte limit";
    ASSERT_EQ(ptMqGetAttr(qid, &a), 0);
    EXPECT_EQ(a.mq_curmsgs, 3);
    // A zero field leaves the limit; a bad queue or null record fails.
    ptMqAttr zero = {0, 0, 16, 0};
    EXPECT_EQ(ptMqSetAttr(qid, &zero, nullptr), 0);
    ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qbytes, 48u);
    EXPECT_EQ(ptMqGetAttr(qid, nullptr), -1);
    EXPECT_EQ(ptMqGetAttr(-1, &a), -1);
    EXPECT_EQ(ptMqSetAttr(-1, &limit, &old), -1);
}

TEST_F(MsgQ, CreateAndTheNameSlotsOfTheEmulation)
{
    EXPECT_EQ(ptMqCreate("/msg/appsub3", 0, 1024, 40), -1) << "appsub3 has no key";
    EXPECT_EQ(ptMqName2Qid("/msg/appsub2"), -1) << "not opened yet";
    int qid = ptMqCreate("/msg/appsub2", 1, 64, 2);
    ASSERT_GE(qid, 0);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    // 64 bytes times 2 messages, the last two arguments of ptMqCreate, give the 128.
    EXPECT_EQ(ds.msg_qbytes, 128u);
    EXPECT_EQ(ptMqName2Qid("/msg/appsub2"), qid);
    EXPECT_EQ(ptMqMutexSlot(qid), 2);
    EXPECT_NE(ptMqMutexFind(qid), nullptr);
    uint8_t m[16];
    ptMsgSetHeader(m, 0, 0, 12);
    ptMsgPutWords(m, 9, 1, 2);
    EXPECT_EQ(ptMqSend(qid, m, 16, 16), 0);
    // Without its slot the queue can be neither written nor read.
    EXPECT_EQ(ptMqMutexRemove(2), 0);
    EXPECT_EQ(ptMqMutexFind(qid), nullptr);
    EXPECT_EQ(ptMqMutexSlot(qid), -1);
    EXPECT_EQ(ptMqName2Qid("/msg/appsub2"), -1);
    uint8_t buf[PT_MSG_MAX];
    EXPECT_EQ(ptMqSend(qid, m, 16, 16), -1);
    EXPECT_EQ(ptMqReceive(qid, buf, sizeof buf, nullptr), -1);
    // Six is one past the last slot, and adding or removing there must fail.
    EXPECT_EQ(ptMqMutexAdd(6, qid), -1);
    EXPECT_EQ(ptMqMutexRemove(6), -1);
    EXPECT_EQ(ptMqMutexRemove(-1), -1);
    EXPECT_EQ(ptMqMutexAdd(2, qid), qid);
    uint32_t prio = 0;
    EXPECT_EQ(ptMqReceive(qid, buf, sizeof buf, &prio), 16);
    EXPECT_EQ(prio, 16u);
    uint32_t code = 0;
    ptMsgGetCode(buf, &code);
    EXPECT_EQ(code, 9u);
}

TEST(PtTlv, FindWalksElements)
{
    // Two elements of type, length and value: type 2 at offset 0 with four bytes, and type 7 at
    // offset 6 with two. The search steps over the first by 2 + 4 bytes.
    const uint8_t b[] = {2, 4, 1, 2, 3, 4, 7, 2, 0x15, 0xD4};
    EXPECT_EQ(ptTlvFind(b, sizeof b, 7), 6);
    EXPECT_EQ(ptTlvFind(b, sizeof b, 2), 0);
    EXPECT_EQ(ptTlvFind(b, 2, 7), -1);
    EXPECT_EQ(ptTlvFind(nullptr, 4, 2), -1);
    EXPECT_EQ(ptTlvFind(b, -1, 2), -1);
    // The value lies two bytes behind its element, 6 + 2 = 8. With the last byte cut off, the two
    // value bytes at 8 and 9 no longer fit.
    EXPECT_EQ(ptTlvValue(b, sizeof b, 7, 2), 8);
    EXPECT_EQ(ptTlvValue(b, sizeof b - 1, 7, 2), -1) << "value reaches past the buffer";
    EXPECT_EQ(ptTlvValue(b, sizeof b, 7, 4), -1) << "wrong length byte";
}

} // namespace

// The queue table goes with the root it was made under: the next root's
// test opens its reader again and its messages go through, as when each
// test runs in a process of its own.
TEST(MsgQRoots, TableGoesWithItsRootAndIsMadeAgainUnderTheNext)
{
    uint8_t d[4] = {1, 2, 3, 4};
    uint8_t buf[PT_MSG_MAX];
    for (int round = 0; round < 2; round++) {
        // The root lives for one round only, and ptMsgQTerm is not called here. The second
        // ptMsgQInit must therefore build a new table; a reader kept from the first round would
        // make the open below fail.
        TempBoardRoot root;
        ptMsgQInit();
        uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ_NB, 0);
        ASSERT_NE(r, PT_MSGQ_INVALID) << "round " << round;
        uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0);
        ASSERT_EQ(ptMsgSendTwoPart(w, 5, 4, 2, nullptr, 0, d, 4), 0) << "round " << round;
        EXPECT_GT(ptMsgQReceive(r, buf, sizeof buf), 0) << "round " << round;
        int qid = msgget(ptMqName2Key("/msg/prottx"), 0);
        EXPECT_GE(qid, 0) << "keyed under this root";
    }
    // Asked after both roots are gone, so an id still found here would belong to a queue of a dead
    // root.
    EXPECT_EQ(ptMqName2Qid("/msg/prottx"), -1) << "no id of a removed root is kept";
}
