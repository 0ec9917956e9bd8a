// Console channels against fake virtual lines.
#include "sys/cons.h"

#include "sys/line.h"
#include "sys/tests/fake_line.h"

#include "platform/board.h"
#include "platform/testing/board_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace
{

// Checks the console's output and input channels against two in-memory lines, with separate tests
// for early text, IPC keys and queue clean-up. In the fixture's tests a write queues text on a
// channel, a pump carries it to the channel's line, and take() shows what arrived; keys go the
// other way, from type() through a pump to CONS_Getc. Channels and line registrations are shared
// by the whole process, so set-up and tear-down both clear them.
class Console : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < CONS_CHANNELS; i++) {
            CONS_OutDelete(i);
            CONS_InDelete(i);
        }
        CONS_OutInit();
        CONS_InInit();
        for (int l = LINE_VIRTUAL_FIRST; l <= LINE_VIRTUAL_LAST; l++)
            LINE_Unregister(l);
        ASSERT_NE(a_.attach(2), nullptr);
        ASSERT_NE(b_.attach(3), nullptr);
    }
    void TearDown() override
    {
        for (int i = 0; i < CONS_CHANNELS; i++) {
            CONS_OutDelete(i);
            CONS_InDelete(i);
        }
        // The registered lines refer to a_ and b_, which are destroyed after this returns, so
        // their registrations must end here.
        for (int l = LINE_VIRTUAL_FIRST; l <= LINE_VIRTUAL_LAST; l++)
            LINE_Unregister(l);
    }
    static int32_t write(int32_t id, const std::string& s)
    {
        return CONS_OutWrite(id, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()));
    }
    // Takes one queued message per call, past the pump and the line, so a test can see where
    // messages begin and end. An empty queue and a refused read both give an empty string.
    static std::string read(int32_t id)
    {
        uint8_t buf[CONS_MSG_MAX];
        int32_t n = CONS_OutRead(id, buf);
        return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : "";
    }
    // Ends on the first turn that moves nothing, which does not mean the queues are empty: a muted
    // channel still holds its text.
    static void pump_all()
    {
        while (CONS_OutPump()) {
        }
    }
    FakeLine a_, b_; // lines 2 and 3
};

// Text printed before console channel 0 exists (the start-up's early
// reports, such as a configuration fall-back) reaches it when it is made.
// Runs in a fresh process: only the first making of the channel counts.
void early_text_child()
{
    CONS_Printf("**ConfigClearAll**\n");
    CONS_Printf("file %d fail!\n\r", 1);
    CONS_OutInit();
    if (CONS_OutCreate(0, 2, 8192, 1) != 0)
        std::exit(2);
    uint8_t buf[CONS_MSG_MAX];
    std::string got;
    for (int32_t n; (n = CONS_OutRead(0, buf)) > 0;)
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    if (got != "**ConfigClearAll**\nfile 1 fail!\n\r") {
        std::fprintf(stderr, "got [%s]\n", got.c_str());
        std::exit(3);
    }
    // Once the channel has been made, text for a missing channel 0 is not kept.
    CONS_OutDelete(0);
    CONS_Printf("late\n");
    // The channel must be made again and be empty: a read above 0 would be the late text. Exit
    // codes 2, 3 and 4 tell which step failed.
    if (CONS_OutCreate(0, 2, 8192, 1) != 0 || CONS_OutRead(0, buf) > 0)
        std::exit(4);
    std::exit(0);
}

TEST(ConsoleEarly, TextBeforeChannelZeroExistsIsKeptForIt)
{
    // The threadsafe style starts the test program anew for the child, so channel 0 has never been
    // made there, whatever ran before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(early_text_child(), ::testing::ExitedWithCode(0), "");
}

TEST(IpcKeys, KeysAndTypesCountUpAndKeysWrapInTheirLow16Bits)
{
    // First use in this program: IPC_NewKey is called by nothing else here
    // before this test when it runs alone; compare relative to the first.
    int32_t first = IPC_NewKey();
    EXPECT_EQ(static_cast<uint32_t>(first) & 0xFFFF0000u, 0x33550000u);
    uint32_t low = static_cast<uint32_t>(first) & 0xFFFFu;
    // With the first call and the one checked below this makes 65537 calls. If the first key were
    // 0x33550001, the loop would end on 0x33550000 and the next call would give 0x33550001 again,
    // the upper half unchanged.
    for (int i = 0; i < 65535; i++)
        IPC_NewKey();
    EXPECT_EQ(IPC_NewKey(), first) << "the key repeats after 65536 calls";
    EXPECT_NE(low, 0u);
    uint32_t t = IPC_NewMsgType();
    EXPECT_EQ(IPC_NewMsgType(), t + 1);
}

// Queues are keyed from the board root, so what a killed run left is found
// by the next start and removed; this process's own queues stay.
TEST(IpcKeys, QueuesAreKeyedFromTheBoardRootAndStaleOnesAreRemoved)
{
    TempBoardRoot root;
    const int32_t base = plat_ipc_key_base();
    ASSERT_NE(base, 0);
    // A queue of an earlier run on this root, in the console's key range.
    int stale = msgget(base + 0x2000 + 7, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(stale, 0);
    // The stale queue came straight from msgget, so only this one is the console's own; the
    // clean-up must tell the two apart although both keys lie in the same range.
    int q = IPC_NewQueue(1024);
    ASSERT_GE(q, 0);
    msqid_ds ds;
    ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    EXPECT_GE(ds.msg_perm.__key, base + 0x2000);
    EXPECT_LT(ds.msg_perm.__key, base + 0x3000);
    EXPECT_EQ(ds.msg_qbytes, 1024u);
    EXPECT_EQ(ds.msg_qnum, 0u) << "a new queue holds no message";
    IPC_RemoveStale();
    EXPECT_NE(msgctl(stale, IPC_STAT, &ds), 0) << "the stale queue is gone";
    EXPECT_EQ(msgctl(q, IPC_STAT, &ds), 0) << "ours stays";
    // Another root has keys of its own.
    TempBoardRoot other;
    EXPECT_NE(plat_ipc_key_base(), base);
}

// A channel whose queue is keyed under a root goes with that root, so the
// next root's test makes channel 0 again and reads what it wrote.
TEST(IpcKeys, ChannelsGoWithTheRootTheirQueuesAreKeyedUnder)
{
    CONS_OutDelete(0);
    // The root ends with each round. If channel 0 outlived it, the create in round 1 would be
    // refused, since a channel in use cannot be made again.
    for (int round = 0; round < 2; round++) {
        TempBoardRoot root;
        ASSERT_EQ(CONS_OutCreate(0, 0, 4096, 0), 0) << "round " << round;
        uint8_t buf[CONS_MSG_MAX + 1];
        while (CONS_OutRead(0, buf) > 0) {
        } // the start-up's early text
        const uint8_t text[] = "hello";
        CONS_OutWrite(0, text, 5);
        EXPECT_EQ(CONS_OutRead(0, buf), 5) << "round " << round;
    }
    EXPECT_EQ(CONS_OutGetLine(0), -1) << "the channel went with its root";
}

TEST_F(Console, TextThatDoesNotFitIsCutToEndInTildeLfCr)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 64, 1), 0);
    CONS_OutSetFlags(0, 0, 1, 1, 1); // mute so nothing drains
    ASSERT_EQ(write(0, std::string(24, 'x')), 24);
    std::string big(100, 'a');
    // 24 of 64 bytes are taken, leaving 40. The 3-byte ending counts towards them, so 37 of the
    // 100 letters are kept: 37 + 3 = 40.
    EXPECT_EQ(write(0, big), 40) << "40 bytes were free";
    EXPECT_EQ(write(0, "zz"), 0) << "no room left at all";
    CONS_OutSetFlags(0, 1, 0, 0, 0);
    EXPECT_EQ(read(0), std::string(24, 'x'));
    EXPECT_EQ(read(0), std::string(37, 'a') + "~\n\r");
    EXPECT_EQ(read(0), "");
}

TEST_F(Console, BelowThreeFreeBytesALongTextIsDroppedButAShortOneFits)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 64, 1), 0);
    CONS_OutSetFlags(0, 0, 1, 1, 1);
    ASSERT_EQ(write(0, std::string(62, 'x')), 62);
    // Two bytes are free, too few even for the 3-byte ending, so the 10-byte text is dropped
    // whole; "ok" needs no cut and fills the queue exactly.
    EXPECT_EQ(write(0, "0123456789"), 0);
    EXPECT_EQ(write(0, "ok"), 2);
    CONS_OutSetFlags(0, 1, 0, 0, 0);
    pump_all();
    EXPECT_EQ(a_.take(), std::string(62, 'x') + "ok");
}

TEST_F(Console, TextLongerThanOneMessageIsCutAtTheMessageSize)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 16384, 1), 0);
    std::string huge(5000, 'h');
    EXPECT_EQ(write(0, huge), CONS_MSG_MAX);
    pump_all();
    EXPECT_EQ(a_.take(), std::string(CONS_MSG_MAX - 3, 'h') + "~\n\r");
}

TEST_F(Console, WritesToDisabledFreeOrBadChannelsQueueNothing)
{
    ASSERT_EQ(CONS_OutCreate(1, 2, 1024, 1), 0);
    CONS_OutSetFlags(1, 1, 0, 1, 1); // disable
    EXPECT_EQ(write(1, "hello"), 0);
    EXPECT_EQ(CONS_OutPutc(1, 'x'), 0);
    EXPECT_EQ(write(4, "hello"), 0) << "free channel";
    EXPECT_EQ(write(10, "hello"), 0);
    EXPECT_EQ(write(-1, "hello"), 0);
    EXPECT_EQ(CONS_OutPutc(10, 'x'), -1);
    EXPECT_EQ(CONS_OutRead(4, nullptr), -1);
    CONS_OutSetFlags(1, 1, 1, 1, 0); // enable again
    // Text refused while disabled is lost for good, unlike that of a muted channel, which is held
    // until unmuting.
    pump_all();
    EXPECT_EQ(a_.take(), "");
}

TEST_F(Console, CreateRefusesBadIdsLinesAndChannelsInUse)
{
    EXPECT_EQ(CONS_OutCreate(10, 2, 1024, 1), -1);
    EXPECT_EQ(CONS_OutCreate(0, -1, 1024, 1), -1);
    EXPECT_EQ(CONS_OutCreate(0, 7, 1024, 1), -1);
    EXPECT_EQ(CONS_OutCreate(0, 2, 1024, 1), 0);
    EXPECT_EQ(CONS_OutCreate(0, 3, 1024, 1), -1);
    EXPECT_EQ(CONS_OutSetLine(0, -3), -1);
    EXPECT_EQ(CONS_OutGetLine(0), 2);
}

TEST_F(Console, MutedChannelKeepsItsTextInOrderUntilUnmuted)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 1024, 1), 0);
    ASSERT_EQ(CONS_OutCreate(1, 2, 1024, 1), 0);
    CONS_OutMuteLine(2, 1); // mutes 0, not 1
    write(0, "one ");
    CONS_OutPutc(0, '+');
    write(0, " two");
    write(1, "[1]");
    pump_all();
    EXPECT_EQ(a_.take(), "[1]");
    CONS_OutUnmuteLine(2, -1);
    pump_all();
    EXPECT_EQ(a_.take(), "one + two");
}

TEST_F(Console, RedirectAllMovesEveryChannelAndRestoreBringsThemBack)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 1024, 1), 0);
    ASSERT_EQ(CONS_OutCreate(5, 2, 1024, 1), 0);
    write(0, "queued before ");
    CONS_OutRedirectAll(3);
    EXPECT_EQ(CONS_OutGetLine(0), 3);
    EXPECT_EQ(CONS_OutGetLine(5), 3);
    write(5, "five");
    pump_all();
    EXPECT_EQ(b_.take(), "queued before five") << "text already queued follows the channel";
    CONS_OutRestoreAll();
    write(0, "back");
    pump_all();
    EXPECT_EQ(a_.take(), "back");
    // CONS_OutSetLine returns the line left behind, 2 and then 3, and saves it. The next restore
    // therefore goes to 3, the line before the last change, not to the 2 that the channel started
    // on.
    EXPECT_EQ(CONS_OutSetLine(0, 3), 2);
    EXPECT_EQ(CONS_OutSetLine(0, 2), 3);
    CONS_OutRestoreAll(); // saved line was set by SetLine: back to 3
    EXPECT_EQ(CONS_OutGetLine(0), 3);
    CONS_OutRestoreAll();
    EXPECT_EQ(CONS_OutGetLine(0), 3) << "saved line is cleared after a restore";
}

TEST_F(Console, PumpMovesAtMostSevenMessagesPerChannelPerTurn)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 4096, 1), 0);
    ASSERT_EQ(CONS_OutCreate(1, 3, 4096, 1), 0);
    for (int i = 0; i < 10; i++)
        write(0, std::to_string(i));
    write(1, "b");
    EXPECT_EQ(CONS_OutPump(), 1);
    EXPECT_EQ(a_.take(), "0123456");
    EXPECT_EQ(b_.take(), "b") << "a chatty channel does not starve the next";
    // The second turn empties the queue and still returns 1, because it moved text; 0 comes from
    // the turn after, which has nothing to move.
    EXPECT_EQ(CONS_OutPump(), 1);
    EXPECT_EQ(a_.take(), "789");
    EXPECT_EQ(CONS_OutPump(), 0);
}

TEST_F(Console, InputLinesHoldOneEnabledChannelEach)
{
    ASSERT_EQ(CONS_InCreate(0, 2, 1024, 1), 0);
    EXPECT_EQ(CONS_InCreate(1, 2, 1024, 1), -1) << "line 2 already has an enabled channel";
    EXPECT_EQ(CONS_InLineBusy(1, 2), 1);
    EXPECT_EQ(CONS_InLineBusy(0, 2), 0) << "a channel does not block itself";
    ASSERT_EQ(CONS_InCreate(1, 3, 1024, 1), 0);
    EXPECT_EQ(CONS_InSetLine(1, 2), -1);
    CONS_InSetFlags(0, 1, 0, 1, 1); // disable channel 0
    EXPECT_EQ(CONS_InSetLine(1, 2), 3) << "a disabled channel does not block the line";
    EXPECT_EQ(CONS_InCreate(2, -4, 1024, 1), -1);
    EXPECT_EQ(CONS_InCreate(10, 4, 1024, 1), -1);
    // -2 stands for a channel that was not made or a bad line, -1 for a line held by another
    // enabled channel.
    EXPECT_EQ(CONS_InSetLine(7, 4), -2);
    EXPECT_EQ(CONS_InSetLine(1, -1), -2);
}

TEST_F(Console, KeysTravelFromTheLineToTheReaderAndDisabledOnesAreLost)
{
    ASSERT_EQ(CONS_InCreate(0, 2, 1024, 1), 0);
    uint8_t c = 0;
    EXPECT_EQ(CONS_Getc(&c), -1);
    a_.type("hi");
    EXPECT_EQ(CONS_InPumpOne(0), 1);
    CONS_InPump();
    EXPECT_EQ(CONS_InPumpOne(0), 0) << "nothing left on the line";
    ASSERT_EQ(CONS_Getc(&c), 0);
    EXPECT_EQ(c, 'h');
    ASSERT_EQ(CONS_Getc(&c), 0);
    EXPECT_EQ(c, 'i');
    EXPECT_EQ(CONS_Getc(&c), -1);

    CONS_InSetFlags(0, 1, 0, 1, 1);
    a_.type("x");
    // The pump still takes x off the line and drops it, so its 0 means nothing was delivered, not
    // that nothing was read.
    EXPECT_EQ(CONS_InPumpOne(0), 0);
    CONS_InSetFlags(0, 1, 1, 1, 0);
    EXPECT_EQ(CONS_InPumpOne(0), 0) << "the byte read while disabled is gone";
    EXPECT_EQ(CONS_Getc(&c), -1);

    a_.type("abc");
    CONS_InPump();
    CONS_InPump();
    CONS_FlushInput();
    EXPECT_EQ(CONS_Getc(&c), -1);
    // Channel 4 is a valid id with no channel made, which gives -2; 11 is out of range and gives
    // -1.
    EXPECT_EQ(CONS_InPumpOne(4), -2);
    EXPECT_EQ(CONS_InGetc(4, &c), -2);
    EXPECT_EQ(CONS_InGetc(11, &c), -1);
}

TEST_F(Console, ExclusiveMarkIsOnePerLine)
{
    ASSERT_EQ(CONS_InCreate(0, 2, 1024, 1), 0);
    ASSERT_EQ(CONS_InCreate(1, 3, 1024, 1), 0);
    EXPECT_EQ(CONS_InTakeExclusive(0), 0);
    EXPECT_EQ(CONS_InIsExclusive(0), 1);
    CONS_InSetFlags(0, 1, 0, 1, 1);
    ASSERT_EQ(CONS_InSetLine(1, 2), 3);
    EXPECT_EQ(CONS_InTakeExclusive(1), -1);
    EXPECT_EQ(CONS_InReleaseExclusive(0), 0);
    EXPECT_EQ(CONS_InTakeExclusive(1), 0);
    EXPECT_EQ(CONS_InTakeExclusive(9), -1);
    EXPECT_EQ(CONS_InIsExclusive(12), -1);
}

TEST_F(Console, PrintfPassesOnlyTheFormattedBytesThatFit)
{
    ASSERT_EQ(CONS_OutCreate(0, 2, 16384, 1), 0);
    CONS_Printf("port %d: %s\n", 3, "up");
    std::string wide(3000, 'w');
    CONS_Printf("%s", wide.c_str());
    pump_all();
    std::string got = a_.take();
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(got.substr(0, 11), "port 3: up\n");
    // The formatter needs one byte of its 2048 for the terminator, so 2047 letters remain. The
    // text is cut before it reaches the channel, which is why no tilde ending appears.
    EXPECT_EQ(got.size(), 11u + CONS_MSG_MAX - 1) << "cut at the 2048-byte buffer";
    EXPECT_EQ(got.substr(11), std::string(CONS_MSG_MAX - 1, 'w'));
}

} // namespace

TEST(ConsoleBeforeInit, PrintAndGetcDoNothing)
{
    // Runs first in its own process under ctest; in one run it still holds
    // after the channels are deleted.
    CONS_Printf("early %d\n", 1);
    uint8_t c;
    EXPECT_LT(CONS_Getc(&c), 0);
    EXPECT_EQ(CONS_OutRead(0, &c), -1);
}
