// Queue emulation, queue objects and the message layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>

#include "link/pt_msgq.h"
#include "platform/board.h"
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
    EXPECT_EQ(ptMsgSendTwoPart(w, 0, 5, 1, big, 8, big, 1000), 0);      // 1024 in all
    EXPECT_EQ(ptMsgSendTwoPart(w, 0, 5, 1, big, 9, big, 1000), -1);     // 1025
    uint8_t buf[PT_MSG_MAX];
    EXPECT_EQ(ptMsgQReceive(r, buf, sizeof buf), 1024);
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

TEST_F(MsgQ, BoardRootsThatDifferInTheirLastCharacterHaveTheirOwnKeys)
{
    // Boards started side by side (run-board's <root>/board1, board2, ...)
    // must not share queue keys: each start removes the keys of its root.
    auto key_of = [](const std::string& r) {
        plat_set_root(r);
        return ptMqName2Key("/msg/appmain");
    };
    int same = 0, pairs = 0;
    for (int n = 0; n < 200; n++) {
        std::string top = "/tmp/kema-calls-" + std::to_string(n * 7919) + "x/board";
        int k1 = key_of(top + "1");
        for (int b = 2; b <= 4; b++, pairs++)
            same += key_of(top + std::to_string(b)) == k1;
    }
    EXPECT_EQ(key_of("/tmp/kema-calls-3jss71fi/board1") == key_of("/tmp/kema-calls-3jss71fi/board2"), false);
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
