// Queue emulation, queue objects and the message layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "link/pt_msgq.h"
#include "platform/testing/board_root.h"

namespace {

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
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), 4 + 12 + 3);
    uint32_t code;
    const uint8_t *d1, *d2;
    uint16_t l1, l2;
    ASSERT_EQ(ptMsgGetTwoPart(buf, &code, &d1, &l1, &d2, &l2), 0);
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(d1, nullptr);
    EXPECT_EQ(d2, buf + 16);
    EXPECT_EQ(0, std::memcmp(d2, data, 3));
}

TEST_F(MsgQ, BadArgumentsGiveEinval)
{
    struct Case {
        int32_t index, mode;
    } cases[] = {{7, 0}, {-1, 0}, {0, 4}, {PT_MSGQ_OBJ_APP_SUB3, PT_MSGQ_WRITE}};
    for (auto c : cases) {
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
    EXPECT_EQ(ptMsgSendTwoPart(w, 0, 5, 1, big, 10, big, 1006), 0);     // 1032 in all
    EXPECT_EQ(ptMsgSendTwoPart(w, 0, 5, 1, big, 11, big, 1006), -1);    // 1033
    uint8_t buf[PT_MSG_MAX];
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), 1032);
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), -1);
    EXPECT_EQ(ptMsgSetHeader(buf, 7, 0, 0), -1);
    EXPECT_EQ(ptMsgSendTwoPart(w, 7, 5, 1, nullptr, 0, nullptr, 0), -1);
}

TEST_F(MsgQ, CheckedTwoPartRejectsPartsBeyondTheMessage)
{
    uint8_t m[PT_MSG_MAX] = {};
    uint8_t d[20] = {};
    int body = ptMsgPutTwoPart(m, 1, d, 10, d, 20);
    ptMsgSetHeader(m, 0, 5, static_cast<uint16_t>(body));
    EXPECT_EQ(ptMsgGetTwoPartChecked(m, 4 + body, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ptMsgGetTwoPartChecked(m, 4 + body - 1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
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

// The one-part, code-and-data and code-and-reference forms go through a
// queue and come back as sent; what does not fit is refused whole.
TEST_F(MsgQ, OtherBodyFormsRoundTripThroughAQueue)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_READ_NB, 1);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_WRITE, 0);
    const uint8_t d[5] = {9, 8, 7, 6, 5};
    uint8_t buf[PT_MSG_MAX];
    ASSERT_EQ(ptMsgSendBody(w, 1, 2, d, 5), 0);
    ASSERT_EQ(ptMsgQReceive(r, buf, sizeof buf), 4 + 5);
    const uint8_t* p = nullptr;
    uint16_t n = 0;
    ASSERT_EQ(ptMsgGetBody(buf, &p, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), std::string(reinterpret_cast<const char*>(d), 5));

    ASSERT_EQ(ptMsgSendCodeData(w, 1, 3, 0xA1B2C3D4u, d, 3), 0);
    ASSERT_EQ(ptMsgQReceive(r, buf, sizeof buf), 4 + 4 + 3);
    uint32_t code = 0, ref = 0;
    ASSERT_EQ(ptMsgGetCodeData(buf, &code, &p, &n), 0);
    EXPECT_EQ(code, 0xA1B2C3D4u);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(p, buf + 8);

    ASSERT_EQ(ptMsgSendCodeRef(w, 1, 4, 77, 0xDEADu, d, 4), 0);
    ASSERT_EQ(ptMsgQReceive(r, buf, sizeof buf), 4 + 12 + 4);
    uint8_t out[8] = {};
    ASSERT_EQ(ptMsgCopyCodeRef(buf, &code, &ref, out, sizeof out, &n), 0);
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(ref, 0xDEADu);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(out, d, 4), 0);
    EXPECT_EQ(ptMsgCopyCodeRef(buf, &code, &ref, out, 3, &n), -1) << "a copy that does not fit";
    // A reference length past the body is refused.
    buf[15] = 200;
    EXPECT_EQ(ptMsgGetCodeRef(buf, &code, &ref, &p, &n), -1);

    static uint8_t big[PT_MSG_MAX];
    const struct {
        const char* name;
        int rc;
    } refused[] = {
        {"body", ptMsgSendBody(w, 1, 2, big, PT_MSG_MAX - 3)},
        {"code data", ptMsgSendCodeData(w, 1, 2, 1, big, PT_MSG_MAX - 7)},
        {"code ref", ptMsgSendCodeRef(w, 1, 2, 1, 2, big, PT_MSG_MAX - 15)},
        {"no data", ptMsgPutCodeData(buf, 1, nullptr, 4)},
        {"offset in header", ptMsgPutData(buf, 3, d, 1)},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.rc, -1) << c.name;
    EXPECT_EQ(ptMsgSendBody(w, 1, 2, big, PT_MSG_MAX - 4), 0) << "the largest that fits";
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), static_cast<int>(PT_MSG_MAX));
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), -1);
}

TEST_F(MsgQ, SetAttrReportsTheCountAndSetsTheByteLimit)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_READ_NB, 1);
    uint32_t w = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_WRITE, 0);
    (void)r;
    ASSERT_EQ(ptMsgSendWords(w, 1, 0, 5, 6, 7), 0);
    int qid = ptMqName2Qid("/msg/appsub1");
    ASSERT_GE(qid, 0);
    EXPECT_EQ(ptMqMutexSlot(qid), 1);
    ptMqAttr next = {0, 4, 512, 0}, old = {};
    ASSERT_EQ(ptMqSetAttr(qid, &next, &old), 0);
    EXPECT_EQ(old.mq_curmsgs, 1);
    msqid_ds ds;
    ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qbytes, 2048u);
    ptMqAttr now = {};
    ASSERT_EQ(ptMqGetAttr(qid, &now), 0);
    EXPECT_EQ(now.mq_curmsgs, 1);
    EXPECT_EQ(ptMqName2Qid("/msg/nosuch"), -1);
}

TEST(PtTlv, FindWalksElements)
{
    const uint8_t b[] = {2, 4, 1, 2, 3, 4, 7, 2, 0x15, 0xD4};
    EXPECT_EQ(ptTlvFind(b, sizeof b, 7), 6);
    EXPECT_EQ(ptTlvFind(b, sizeof b, 2), 0);
    EXPECT_EQ(ptTlvFind(b, 2, 7), -1);
    EXPECT_EQ(ptTlvFind(nullptr, 4, 2), -1);
    EXPECT_EQ(ptTlvFind(b, -1, 2), -1);
    EXPECT_EQ(ptTlvValue(b, sizeof b, 7, 2), 8);
    EXPECT_EQ(ptTlvValue(b, sizeof b - 1, 7, 2), -1) << "value reaches past the buffer";
    EXPECT_EQ(ptTlvValue(b, sizeof b, 7, 4), -1) << "wrong length byte";
}

} // namespace
