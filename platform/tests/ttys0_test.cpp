// The serial console pty: the board end behaves as a terminal and keeps
// working across opens and closes; the operator end is published under the
// board root.
#include "platform/board.h"
#include "platform/device.h"
#include "platform/testing/board_root.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Polls in 50 ms steps until `want` bytes are in or five seconds have passed, so lost bytes show
// up as a failed comparison and not as a hang. It may return more than `want`, since one read
// takes up to 256 bytes.
std::string read_some(int fd, size_t want)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(SerialConsolePty, BoardEndIsATerminalAndTheOperatorEndSurvivesCloses)
{
    TempBoardRoot root;
    int b1 = dev_open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(b1, 0);
    EXPECT_LT(b1, kDevHandleBase) << "a real descriptor";
    EXPECT_TRUE(isatty(b1));
    char target[256] = {};
    // readlink adds no terminator; the zeroed array and the size less one supply it.
    ASSERT_GT(readlink(root.host("/console").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;

    // This descriptor stays open while the board end is closed and opened again.
    int op = open(root.host("/console").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(op, 0);
    termios t;
    tcgetattr(b1, &t);
    cfmakeraw(&t);
    tcsetattr(b1, TCSANOW, &t);  // no output processing on the board side
    ASSERT_EQ(write(b1, "one", 3), 3);
    EXPECT_EQ(read_some(op, 3), "one");
    ASSERT_EQ(dev_close(b1), 0);

    int b2 = dev_open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(b2, 0);
    ASSERT_EQ(write(b2, "two", 3), 3);
    EXPECT_EQ(read_some(op, 3), "two") << "the relay outlives a closed board descriptor";
    // A lone key without a newline arrives only if the raw mode set through b1 still holds on b2;
    // a terminal in line mode would keep it back until the line ended.
    ASSERT_EQ(write(op, "k", 1), 1);
    EXPECT_EQ(read_some(b2, 1), "k");
    close(op);
    dev_close(b2);
}

} // namespace
