// Link timer service: ids, ordering, firing and the per-destination
// policies of retransmission timers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_store.h"
#include "link/pt_timer.h"
#include "platform/clock.h"
#include "platform/testing/board_root.h"

namespace {

std::vector<uint32_t> g_fired;

int record(int32_t, uint32_t param, uintptr_t)
{
    g_fired.push_back(param);
    return 0;
}

class Timers : public ::testing::Test {
protected:
    TempBoardRoot root;
    void SetUp() override
    {
        ptMsgQInit();
        ptTimerInit();
        ptTxStoreInit();
        g_fired.clear();
    }
    void TearDown() override
    {
        ptTimerTerm();
        ptTxStoreTerm();
        ptMsgQTerm();
    }
    // A committed store block for a datagram to ip.
    PT_TX_PKT* block(uint32_t ip, uint16_t seq)
    {
        PT_TX_PKT* b = ptTxStoreAlloc(0);
        b->desc.ipv4 = ip;
        b->hdr.seq = htons(seq);
        b->retries = 4;
        ptTxStoreCommit(b);
        return b;
    }
    void run(uint64_t ms)
    {
        ptTimerTestAdvance(ms * 1000);
        ptTimerExpire();
    }
};

TEST_F(Timers, EqualExpiriesFireInStartOrderAndZeroFiresNext)
{
    ptTimerStart(100, 1, 0, -1, record, 0, nullptr);
    ptTimerStart(100, 2, 0, -1, record, 0, nullptr);
    ptTimerStart(0, 3, 0, -1, record, 0, nullptr);
    ptTimerExpire();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{3}));
    run(99);
    EXPECT_EQ(g_fired.size(), 1u);
    run(1);
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(ptTimerCount(), 0);
}

TEST_F(Timers, RefusalsAndCancel)
{
    uint32_t res = 9;
    EXPECT_EQ(ptTimerStart(10, 1, 0, -1, nullptr, 0, &res), PT_TIMER_NONE);
    EXPECT_EQ(res, 0u);
    EXPECT_EQ(ptTimerStart(10, 1, 0, -1, record, 7, nullptr), PT_TIMER_NONE);
    EXPECT_EQ(ptTimerStart(10, 1, 0, 7, nullptr, 0, nullptr), PT_TIMER_NONE);
    int32_t id = ptTimerStart(10, 1, 0, -1, record, 0, nullptr);
    EXPECT_EQ(ptTimerCancel(id), 0);
    EXPECT_EQ(ptTimerCancel(id), -1);
}

TEST_F(Timers, TimerEventToAQueue)
{
    uint32_t r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
    int32_t id = ptTimerStart(0, 0x55, 0x66, PT_MSGQ_OBJ_APP_MAIN, nullptr, 0, nullptr);
    ASSERT_NE(id, PT_TIMER_NONE);
    ptTimerExpire();
    uint8_t buf[PT_MSG_MAX];
    ASSERT_EQ(ptMsgQReceive(r, buf, sizeof buf), 16);
    uint32_t code, a, b;
    ptMsgGetWords(buf, &code, &a, &b);
    EXPECT_EQ(buf[0], PT_MSGQ_OBJ_PROT_TMR);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(code, static_cast<uint32_t>(id));
    EXPECT_EQ(a, 0x55u);
    EXPECT_EQ(b, 0x66u);
}

TEST_F(Timers, SecondDatagramToOneDestinationWaitsAndFollowsTheAck)
{
    PT_TX_PKT* a = block(0x0A140001, 1);
    PT_TX_PKT* b = block(0x0A140001, 2);
    PT_TX_PKT* c = block(0x0A140009, 3);
    uint32_t res;
    ptTimerStart(300, PT_RETX_TAG | 1, reinterpret_cast<uintptr_t>(a), -1, record, 1, &res);
    EXPECT_EQ(res, uint32_t{PT_TMR_INS_FIRST});
    ptTimerStart(300, PT_RETX_TAG | 2, reinterpret_cast<uintptr_t>(b), -1, record, 1, &res);
    EXPECT_EQ(res, uint32_t{PT_TMR_INS_WAITS});
    EXPECT_EQ(b->retries, 5) << "a waiting datagram gets one extra try";
    ptTimerStart(300, PT_RETX_TAG | 3, reinterpret_cast<uintptr_t>(c), -1, record, 1, &res);
    EXPECT_EQ(res, uint32_t{PT_TMR_INS_FIRST}) << "other destinations do not wait";
    // An ack from the wrong address changes nothing; the right one
    // releases the block and makes the follower due.
    EXPECT_EQ(ptTimerAckRelease(1, 0x0A140009), -1);
    EXPECT_EQ(ptTimerAckRelease(7, 0x0A140001), -1);
    EXPECT_EQ(ptTimerAckRelease(1, 0x0A140001), 0);
    EXPECT_EQ(ptTxStoreCount(), 2);
    ptTimerExpire();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_TAG | 2}));
}

TEST_F(Timers, RearmMovesWaitersBehindTheResentDatagram)
{
    PT_TX_PKT* a = block(0x0A140001, 1);
    PT_TX_PKT* b = block(0x0A140001, 2);
    uint32_t res;
    ptTimerStart(300, PT_RETX_TAG | 1, reinterpret_cast<uintptr_t>(a), -1, record, 1, &res);
    ptTimerStart(300, PT_RETX_TAG | 2, reinterpret_cast<uintptr_t>(b), -1, record, 1, &res);
    // At the first time-out a is sent again and re-armed for 170 ms.
    ptTimerTestAdvance(300 * 1000);
    ptTimerStart(170, PT_RETX_TAG | 1, reinterpret_cast<uintptr_t>(a), -1, record, 2, &res);
    EXPECT_EQ(res, uint32_t{PT_TMR_INS_MOVED});
    ptTimerCancel(1);   // the first arming, as the firing pass removes it
    run(169);
    EXPECT_TRUE(g_fired.empty()) << "b no longer fires at a's old expiry";
    run(1);
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_TAG | 1, PT_RETX_TAG | 2}));
}

TEST_F(Timers, NakMakesDueOnlyFromTheDestination)
{
    PT_TX_PKT* a = block(0x0A140001, 1);
    ptTimerStart(300, PT_RETX_TAG | 1, reinterpret_cast<uintptr_t>(a), -1, record, 1, nullptr);
    EXPECT_EQ(ptTimerNakResend(1, 0x0A140002), -1);
    ptTimerExpire();
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(ptTimerNakResend(1, 0x0A140001), 0);
    ptTimerExpire();
    EXPECT_EQ(g_fired, (std::vector<uint32_t>{PT_RETX_TAG | 1}));
}

TEST_F(Timers, WallClockStepDoesNotMoveTimers)
{
    // Timers use the monotonic clock only: setting the board's date a day
    // ahead (as the call server may) fires nothing early.
    ptTimerStart(50, 1, 0, -1, record, 0, nullptr);
    plat_clock_set(plat_clock_now() + 86400);
    ptTimerExpire();
    EXPECT_TRUE(g_fired.empty());
    plat_clock_set(plat_clock_now() - 2 * 86400);
    run(49);
    EXPECT_TRUE(g_fired.empty());
    run(1);
    EXPECT_EQ(g_fired.size(), 1u);
}

} // namespace
