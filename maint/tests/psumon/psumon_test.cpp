// The serial device monitor against a device played on the console's
// operator end: framing, the frame checks, the set and monitor states.
#include "maint/psumon.h"

#include "maint/maint.h"

#include "sys/cons.h"
#include "sys/line.h"
#include "sys/tests/console_operator.h"

#include "platform/board.h"
#include "platform/testing/board_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <mutex>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The device's end of the serial console: the operator's end of the
// program's console pty.
class Device
{
public:
    static Device& get()
    {
        static Device d;
        return d;
    }
    bool ok() const { return fd_ >= 0; }
    void type(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), (ssize_t)s.size()); }
    // Reads until `done` holds for what arrived, or 5 s pass.
    template <typename Pred> std::string read_until(Pred done)
    {
        std::string got;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (!done(got) && Clock::now() < end)
            read_some(&got, 50);
        return got;
    }
    // What arrives within a short quiet period.
    std::string drain()
    {
        std::string got;
        while (read_some(&got, 200)) {
        }
        return got;
    }

private:
    // The program's one console pty, shared with the console tests.
    Device() : fd_(::dup(Operator::get().fd())) {}
    bool read_some(std::string* got, int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return false;
        got->append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
};

// What the monitor forwarded, written by its task's thread.
std::mutex g_forwarded_lock;
std::vector<std::string> g_forwarded_log;

int capture(int length, const uint8_t* data)
{
    std::lock_guard<std::mutex> g(g_forwarded_lock);
    g_forwarded_log.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 1;
}

std::vector<std::string> forwarded()
{
    std::lock_guard<std::mutex> g(g_forwarded_lock);
    return g_forwarded_log;
}

std::string frame(const std::string& text)
{
    return "\n\n" + text + "\n\n\x18";
}

auto has(const std::string& what)
{
    return [what](const std::string& got) { return got.find(what) != std::string::npos; };
}

class PsuMonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(op().ok());
        {
            std::lock_guard<std::mutex> g(g_forwarded_lock);
            g_forwarded_log.clear();
        }
        saved_ = g_pfnPsuMonForward;
        g_pfnPsuMonForward = capture;
        PsuMon_SetConsole(0); // keep the line monitor off the device's bytes
        uint8_t c;
        while (LINE_RawGetc(&c) == 1) {
        }
        op().drain();
        PsuMon_Init(&st_);
    }
    void TearDown() override
    {
        g_pfnPsuMonForward = saved_;
        PsuMon_SetConsole(1);
    }
    static Device& op() { return Device::get(); }

    // Receives until a frame completes or 2 s pass; the frame's text or "-".
    std::string receive(PsuMonFrame* rx)
    {
        auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            if (PsuMon_RecvFrame(rx) == 6)
                return std::string(rx->text, static_cast<size_t>(rx->length));
        }
        return "-";
    }
    // Passes without control messages until pred holds (at most n passes).
    template <typename Pred> bool passes_until(Pred pred, int n = 3000)
    {
        for (int i = 0; i < n; i++) {
            if (pred())
                return true;
            PsuMon_Pass(&st_, nullptr, 0);
        }
        return pred();
    }
    void ctrl(std::vector<uint8_t> m) { PsuMon_Pass(&st_, m.data(), static_cast<int>(m.size())); }

    PsuMonState st_;
    int (*saved_)(int, const uint8_t*) = nullptr;
};

TEST(PsuMonCheck, CodesInOrder)
{
    struct Case {
        std::string text;
        int length; // -1: the text's size
        int check;  // PsuMon_CheckFrame on an empty last frame
        int mc;     // PsuMon_GetFrameMc
    };
    const std::string word20(20, 'w');
    const Case cases[] = {
        {"PSU1 STATUS MC012 ok", -1, 20, 12},
        {"MC5 ALARM", -1, -2, -2},              // one blank, no second
        {"PSUMC1234OK", -1, -5, -5},            // no blank, number above 999
        {"PSUMC999OK", -1, 10, 999},
        {"MC12", -1, -6, 12},                   // valid but short
        {"A " + word20 + "w MC1", -1, -3, -3},  // 21 characters between blanks
        {"A " + word20 + " MC1xyz", -1, 29, 1}, // 20 are allowed
        {"PSU MC12 OK", -1, -4, -4},            // "MC" inside the word does not count
        {"a MC7 b MC8 c", -1, 13, 8},           // the next one after it does
        {"no mc at all", -1, -4, -4},
        {"MC-1 x yzzzz", -1, -5, -5},
        {std::string("PSU\0 MC1 abcdef", 15), -1, -1, -1}, // NUL inside
        {std::string(101, 'M'), -1, -1, -1},                // longer than a frame holds
    };
    for (const Case& c : cases) {
        int len = c.length < 0 ? static_cast<int>(c.text.size()) : c.length;
        PsuMonFrame last;
        PsuMon_ClearLast(&last);
        EXPECT_EQ(PsuMon_CheckFrame(&last, c.text.data(), len), c.check) << c.text;
        EXPECT_EQ(PsuMon_GetFrameMc(c.text.data(), len), c.mc) << c.text;
    }
}

TEST(PsuMonCheck, OnlyChangedTextCounts)
{
    PsuMonFrame last;
    PsuMon_ClearLast(&last);
    const char* a = "PSU A MC001 on";
    const char* b = "PSU B MC001 off";
    EXPECT_EQ(PsuMon_CheckFrame(&last, a, 14), 14);
    EXPECT_EQ(PsuMon_CheckFrame(&last, a, 14), 0);
    EXPECT_EQ(PsuMon_CheckFrame(&last, b, 15), 15);
    EXPECT_EQ(PsuMon_CheckFrame(&last, a, 14), 14);
    EXPECT_STREQ(last.text, a);
    PsuMon_ClearLast(&last);
    EXPECT_EQ(PsuMon_CheckFrame(&last, a, 14), 14);
}

TEST_F(PsuMonTest, ReceiverFramesAndResyncs)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string hundred(100, 'x');
    const Case cases[] = {
        {frame("PSU MC1 a"), "PSU MC1 a"},
        {"junk\n\x18" + frame("two"), "two"},                 // noise before a frame
        {"\n\nab\x18" + frame("three"), "three"},             // CAN inside the text resets
        {"\n\nab\n\nX" + frame("four"), "four"},              // no CAN after the end
        {"\n\n\n" + frame("five"), "five"},                   // a third LF before the text
        {"\n\n" + hundred + "yz\n\n\x18", hundred},           // 101st and 102nd bytes dropped
    };
    for (const Case& c : cases) {
        PsuMonFrame rx;
        PsuMon_ResetFrame(&rx);
        op().type(c.bytes);
        EXPECT_EQ(receive(&rx), c.text) << c.bytes;
        EXPECT_EQ(rx.text[rx.length], '\0');
    }
}

TEST_F(PsuMonTest, MonitorForwardsNewFramesOnce)
{
    ctrl({1});
    EXPECT_EQ(st_.mode, 3);
    EXPECT_TRUE(has("\x15")(op().read_until(has("\x15"))));

    op().type(frame("PSU 1 MC003 ok"));
    ASSERT_TRUE(passes_until([] { return forwarded().size() == 1; }));
    EXPECT_EQ(forwarded()[0], "PSU 1 MC003 ok");
    EXPECT_EQ(op().read_until(has("\x06")), "\x06");

    // The same text again, and an invalid one: no ACK, nothing forwarded.
    op().type(frame("PSU 1 MC003 ok") + frame("MC3 alarm"));
    passes_until([] { return false; }, 400);
    EXPECT_EQ(forwarded().size(), 1u);

    // A start while monitoring changes nothing; a set is not carried out.
    ctrl({1});
    ctrl({1, 0, 0, 7});
    EXPECT_EQ(st_.mode, 3);
    op().type(frame("PSU 2 MC003 ok") + frame("PSU 1 MC003 ok"));
    ASSERT_TRUE(passes_until([] { return forwarded().size() == 3; }));
    EXPECT_EQ(forwarded()[1], "PSU 2 MC003 ok");
    EXPECT_EQ(forwarded()[2], "PSU 1 MC003 ok");
    EXPECT_EQ(op().drain(), "\x06\x06"); // no NAK, no command

    // Stop: the console has the line back.
    ctrl({0});
    PsuMon_Pass(&st_, nullptr, 0);
    EXPECT_EQ(st_.mode, 0);
    EXPECT_EQ(st_.request, 0);
    const uint8_t x[] = {'o', 'k'};
    LINE_Write(LINE_SERIAL, x, 2);
    EXPECT_TRUE(has("ok")(op().read_until(has("ok"))));
}

TEST_F(PsuMonTest, SetRepeatsUntilConfirmed)
{
    const std::string cmd = "\x1a" "setcn 042\r\x15";
    ctrl({1, 0, 0, 42});
    EXPECT_EQ(st_.request, 2);
    EXPECT_EQ(op().read_until(has(cmd)), cmd);

    // A wrong number is acknowledged and the set repeated.
    op().type(frame("PSU A MC041 set"));
    ASSERT_TRUE(passes_until([&] { return st_.request == 1; }));
    EXPECT_EQ(st_.rx.length, 0);
    PsuMon_Pass(&st_, nullptr, 0);
    EXPECT_EQ(st_.request, 2);
    EXPECT_EQ(op().read_until(has(cmd)), "\x06" + cmd);

    op().type(frame("PSU A MC042 set"));
    ASSERT_TRUE(passes_until([&] { return st_.mode == 3; }));
    EXPECT_EQ(op().read_until(has("\x06\x15")), "\x06\x15"); // ACK, then the start's NAK
    ctrl({0});
    PsuMon_Pass(&st_, nullptr, 0);
    EXPECT_EQ(st_.mode, 0);
}

TEST_F(PsuMonTest, SetWithoutAnswerRepeatsAfter1000Passes)
{
    ctrl({1, 0, 0x03, 0xE8}); // 1000 can never be confirmed
    std::string first = op().read_until(has("\r\x15"));
    EXPECT_EQ(first, "\x1a" "setcn 1000\r\x15");
    for (int i = 0; i < 999; i++)
        PsuMon_Pass(&st_, nullptr, 0);
    EXPECT_EQ(st_.request, 2);
    PsuMon_Pass(&st_, nullptr, 0);
    EXPECT_EQ(st_.request, 1);
    PsuMon_Pass(&st_, nullptr, 0);
    EXPECT_EQ(op().read_until(has("\r\x15")), first);
    ctrl({0});
    EXPECT_EQ(st_.request, 0);
}

} // namespace

namespace
{

// The control queue into the running task: start, a frame, stop.
TEST_F(PsuMonTest, ControlQueueDrivesTheTask)
{
    if (g_iPsuMonCtrlQid < 0) { // the console tasks are not running here
        g_iPsuMonCtrlQid = IPC_NewQueue(256);
        g_iPsuMonCtrlType = IPC_NewMsgType();
        ASSERT_GE(g_iPsuMonCtrlQid, 0);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, PsuMon_Task, nullptr), 0);
        pthread_detach(t);
    }
    const uint8_t start[PSUMON_CTRL_MAX + 1] = {1};
    EXPECT_EQ(PsuMon_SendCtrl(start, 0), -1);
    EXPECT_EQ(PsuMon_SendCtrl(start, PSUMON_CTRL_MAX + 1), -1);
    ASSERT_EQ(PsuMon_SendCtrl(start, 1), 1);
    EXPECT_TRUE(has("\x15")(op().read_until(has("\x15"))));
    op().type(frame("PSU Q MC100 queue"));
    EXPECT_TRUE(has("\x06")(op().read_until(has("\x06"))));
    ASSERT_EQ(forwarded().size(), 1u);
    EXPECT_EQ(forwarded()[0], "PSU Q MC100 queue");
    // While the task holds the UART the console's writes are dropped; once
    // stopped they reach the line again.
    const uint8_t no[] = {'n', 'o'}, ok[] = {'o', 'k'};
    LINE_Write(LINE_SERIAL, no, 2);
    const uint8_t stop[] = {0};
    ASSERT_EQ(PsuMon_SendCtrl(stop, 1), 1);
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(2);
    while (!has("ok")(got) && Clock::now() < end) {
        LINE_Write(LINE_SERIAL, ok, 2);
        got += op().drain();
    }
    EXPECT_TRUE(has("ok")(got));
    EXPECT_FALSE(has("no")(got)) << got;
}

} // namespace
