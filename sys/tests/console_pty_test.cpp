// The console as an operator meets it: the serial line is the board's
// pty, and the test types and reads on the operator's end "<root>/console".
#include "sys/cons.h"
#include "sys/line.h"

#include "sys/tests/console_operator.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

class SerialConsole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come first: the first call to Operator::get() runs LINE_Init, which creates the pty
        // that the line calls below work on.
        ASSERT_TRUE(Operator::get().ok()) << "operator end of the console did not open";
        LINE_Enable(0, 1);
        LINE_Drain(0);
        Operator::get().drain();
        for (int i = 0; i < CONS_CHANNELS; i++) {
            CONS_OutDelete(i);
            CONS_InDelete(i);
        }
        // What earlier tests printed before any channel 0 existed is handed
        // to the first one made: taken here, not counted as a test's text.
        if (CONS_OutCreate(0, 0, 65536, 0) == 0) {
            uint8_t buf[CONS_MSG_MAX + 1];
            while (CONS_OutRead(0, buf) > 0) {
            }
            CONS_OutDelete(0);
        }
        CONS_OutInit();
        CONS_InInit();
    }
    void TearDown() override
    {
        LINE_Enable(0, 1);
        for (int i = 0; i < CONS_CHANNELS; i++) {
            CONS_OutDelete(i);
            CONS_InDelete(i);
        }
    }
    // Typed bytes may take a moment to cross the pty, so this polls for up to 5 s; without it a
    // following LINE_Getc could run too early and return -1.
    static bool wait_readable()
    {
        auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            if (LINE_Readable(0) == 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(SerialConsole, GetcNeverWaitsAndReturnsATypedByte)
{
    uint8_t c = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(LINE_Getc(0, &c), -1);
    EXPECT_EQ(LINE_Readable(0), -1);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    Operator::get().type("k");
    ASSERT_TRUE(wait_readable());
    EXPECT_EQ(LINE_Readable(0), 1) << "the look-ahead byte is still held";
    ASSERT_EQ(LINE_Getc(0, &c), 1);
    EXPECT_EQ(c, 'k');
    EXPECT_EQ(LINE_Getc(0, &c), -1);
}

TEST_F(SerialConsole, SuspendedLineDropsWritesAndReadsNothingButRawAccessWorks)
{
    LINE_Enable(0, 0);
    const uint8_t ten[] = "0123456789";
    EXPECT_EQ(LINE_Write(0, ten, 10), 10);
    EXPECT_EQ(LINE_Putc(0, 'p'), 0);
    EXPECT_EQ(LINE_RawPutc('R'), 0);
    // The digits and p were written before R, so had they got through they would stand ahead of it
    // here.
    EXPECT_EQ(Operator::get().read_until([](const std::string& s) { return !s.empty(); }), "R");
    EXPECT_EQ(Operator::get().drain(), "") << "suspended writes went nowhere";

    Operator::get().type("z");
    uint8_t c = 0;
    EXPECT_EQ(LINE_Readable(0), 0);
    auto end = Clock::now() + std::chrono::seconds(5);
    int r = -1;
    while (r != 1 && Clock::now() < end) {
        // LINE_Getc must fail without consuming z, or the raw read after it would never find the
        // byte.
        EXPECT_EQ(LINE_Getc(0, &c), -1);
        r = LINE_RawGetc(&c);
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(c, 'z');
    LINE_Enable(0, 1);
    EXPECT_EQ(LINE_Write(0, ten, 3), 3);
    EXPECT_EQ(Operator::get().read_until([](const std::string& s) { return s.size() >= 3; }), "012");
}

TEST_F(SerialConsole, PrintsFromSeveralThreadsReachThePtyWholeAndInOrder)
{
    // Room for the whole output even if nothing were pumped: 400 lines of 18 bytes are 7200, so no
    // line can be cut.
    ASSERT_EQ(CONS_OutCreate(0, 0, 16384, 1), 0);
    constexpr int kThreads = 4, kLines = 100;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([t] {
            for (int i = 0; i < kLines; i++) {
                CONS_Printf("thread %d line %03d\n", t, i);
                if (i % 16 == 0)
                    std::this_thread::yield();
            }
        });
    const size_t want = kThreads * kLines * std::string("thread 0 line 000\r\n").size();
    std::string got =
        Operator::get().read_until([&](const std::string& s) { return s.size() >= want; }, true);
    for (auto& t : ts)
        t.join();
    got +=
        Operator::get().read_until([&](const std::string& s) { return s.size() + got.size() >= want; }, true);
    ASSERT_EQ(got.size(), want);
    std::map<int, int> next;
    std::istringstream in(got);
    std::string line;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d\r", &t, &i), 2) << line;
        ASSERT_EQ(line.back(), '\r') << "LF went out as CR LF";
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(next[t], kLines);
}

TEST_F(SerialConsole, FullQueueShowsTheCutEnding)
{
    ASSERT_EQ(CONS_OutCreate(0, 0, 128, 1), 0);
    CONS_OutMuteLine(0, -1);
    CONS_Printf("%s", std::string(100, 'f').c_str());
    CONS_Printf("%s\n", std::string(60, 'g').c_str());
    CONS_Printf("dropped\n");
    CONS_OutUnmuteLine(0, -1);
    // 100 of 128 bytes are taken, leaving 28. The second text is 61 bytes with its LF, so 25
    // letters and the 3-byte ending are kept, and the third finds no room. The line sends the
    // ending's LF as CR LF.
    std::string want = std::string(100, 'f') + std::string(25, 'g') + "~\r\n\r";
    std::string got =
        Operator::get().read_until([&](const std::string& s) { return s.size() >= want.size(); }, true);
    EXPECT_EQ(got, want);
    EXPECT_EQ(Operator::get().drain(), "");
}

TEST_F(SerialConsole, KeysTypedOnThePtyReachGetc)
{
    ASSERT_EQ(CONS_InCreate(0, 0, 1024, 1), 0);
    Operator::get().type("ab\r");
    std::string keys;
    auto end = Clock::now() + std::chrono::seconds(5);
    while (keys.size() < 3 && Clock::now() < end) {
        // CONS_Getc reads the channel's queue, not the line, so each round has to pump first.
        CONS_InPump();
        uint8_t c;
        if (CONS_Getc(&c) == 0)
            keys.push_back(static_cast<char>(c));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(keys, "ab\n") << "CR arrives as LF (ICRNL)";
}

} // namespace
