/*
 * Exercises the modelled devices through the dev_* calls, with settings changed directly by
 * devmodel_set or over the model's control socket. The tests share one process-wide model, so
 * those that change board_type put KEMA8 back as their last step. The log tests first take and
 * discard whatever earlier requests left, then send more than the log holds and check what a
 * second take returns.
 */
#include "platform/board.h"
#include "platform/device.h"
#include "platform/devgpio.h"
#include "platform/devmodel.h"
#include "platform/devspi.h"
#include "platform/testing/board_root.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The program's root: the model, which starts once per process, and its
// control socket live under it.
TempBoardRoot& root()
{
    return process_board_root();
}

// Returns the type byte as 0 to 255, so -1 can stand for a failed open or a read that did not give
// exactly one byte.
int read_board_type()
{
    int fd = dev_open("/dev/devmisc", O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return -1;
    unsigned char b = 0;
    // Request 2 has to precede the read: on a handle that has not made it, dev_read returns -1.
    dev_ioctl(fd, 2, nullptr);
    ssize_t n = dev_read(fd, &b, 1);
    dev_close(fd);
    return n == 1 ? b : -1;
}

} // namespace

TEST(DeviceModel, BoardPathsResolveUnderTheRoot)
{
    root();
    EXPECT_EQ(plat_path("/home/config1"), root().path() + "/home/config1");
    EXPECT_EQ(plat_path("relative"), "relative");
}

TEST(DeviceModel, BoardTypeFollowsTheSetting)
{
    root();
    // A setting may be a name or a decimal number: KEMA32 reads back as 15, while "13" gives the
    // byte 13 itself.
    struct Case {
        const char* setting;
        int byte;
    } cases[] = {{"KEMA4", 11}, {"KEMA8", 12}, {"KEMA32", 15}, {"13", 13}};
    for (const auto& c : cases) {
        devmodel_set("board_type", c.setting);
        EXPECT_EQ(read_board_type(), c.byte) << c.setting;
    }
    devmodel_set("board_type", "KEMA8");
}

TEST(DeviceModel, ReadBeforeRequestAndBadHandlesFail)
{
    root();
    int fd = dev_open("/dev/devmisc", O_RDWR);
    ASSERT_GE(fd, kDevHandleBase);
    unsigned char b;
    EXPECT_EQ(dev_read(fd, &b, 1), -1);
    EXPECT_EQ(dev_ioctl(fd, 99, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(dev_close(fd), 0);
    // The first close retires the handle, so closing it again must give EBADF.
    EXPECT_EQ(dev_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(dev_ioctl(kDevHandleBase + 5000, 2, nullptr), -1);
}

TEST(DeviceModel, UnmodelledPathOpensAFileUnderTheRoot)
{
    root().write_file("/etc/autoload", "x");
    int fd = dev_open("/etc/autoload", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A number below kDevHandleBase marks a real descriptor, so the path was opened as a file and
    // not as a modelled device.
    ASSERT_LT(fd, kDevHandleBase);
    char c = 0;
    EXPECT_EQ(dev_read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    dev_close(fd);
}

TEST(DeviceModel, ControlSocketGetsAndSetsSettings)
{
    root();
    devmodel_start();
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = devmodel_socket_path();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int rc = -1;
    // The server may not be listening yet, so connecting is tried up to 100 times, 10 ms apart,
    // about one second in all.
    for (int i = 0; i < 100 && rc != 0; i++) {
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (rc != 0)
            ::usleep(10000);
    }
    ASSERT_EQ(rc, 0);
    const char req[] = "set board_type KEMA32\nget board_type\nnonsense\n";
    ASSERT_EQ(::write(s, req, sizeof req - 1), static_cast<ssize_t>(sizeof req - 1));
    std::string got;
    char buf[256];
    // A stream may deliver the three replies in pieces or all at once, so reading goes on until
    // three newlines are in; a closed connection fails the assertion instead of looping.
    while (std::count(got.begin(), got.end(), '\n') < 3) {
        ssize_t n = ::read(s, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(s);
    EXPECT_EQ(got, "ok\nok KEMA32\nerr unknown command nonsense\n");
    EXPECT_EQ(read_board_type(), 15);
    devmodel_set("board_type", "KEMA8");
}

// The GPIO request log kept for tests is a bounded window of the latest
// requests: a board that runs for days keeps a flat memory size.
TEST(DeviceModel, GpioRequestLogKeepsOnlyTheLatestRequests)
{
    TempBoardRoot root;
    int fd = dev_open("/dev/devgpio", O_RDWR);
    ASSERT_GE(fd, 0);
    devgpio_take_requests();
    // The last i is 29999, which is odd, so the newest request is 128.
    for (int i = 0; i < 30000; i++)
        dev_ioctl(fd, i % 2 ? 128 : 129, nullptr);
    std::vector<unsigned long> r = devgpio_take_requests();
    EXPECT_LE(r.size(), 8192u);
    EXPECT_GE(r.size(), 4096u);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), 128u) << "the newest request is last";
    dev_close(fd);
}

TEST(DeviceModel, GpioRequestLogKeepsTheLatest8192OldestFirstWithoutUnknownRequests)
{
    root();
    int fd = dev_open("/dev/devgpio", O_RDWR);
    ASSERT_GE(fd, 0);
    devgpio_take_requests();
    const unsigned long known[] = {80, 128, 129, 147, 97, 130};
    // 8969 known requests are made, so the first 777 must fall out and the oldest one kept is
    // known[777 % 6], which is known[3], or 147.
    const int kWritten = 8192 + 777;
    for (int i = 0; i < kWritten; i++) {
        errno = 0;
        // Requests 200 to 206 fail, and they must leave no entry, or the comparison with the
        // repeating known pattern below would slip.
        EXPECT_EQ(dev_ioctl(fd, 200 + i % 7, nullptr), -1);  // no such request
        EXPECT_EQ(errno, ENOTTY);
        EXPECT_GE(dev_ioctl(fd, known[i % 6], nullptr), 0);
    }
    std::vector<unsigned long> r = devgpio_take_requests();
    ASSERT_EQ(r.size(), 8192u);
    for (size_t k = 0; k < r.size(); k++)
        ASSERT_EQ(r[k], known[(kWritten - 8192 + k) % 6]) << k;
    EXPECT_GE(dev_ioctl(fd, 129, nullptr), 0);
    EXPECT_EQ(devgpio_take_requests(), std::vector<unsigned long>({129})) << "a take starts the log afresh";
    dev_close(fd);
}

TEST(DeviceModel, SpiFrameLogKeepsTheLatest4096FramesOldestFirst)
{
    root();
    int fd = dev_open("/dev/devspi", O_RDWR);
    ASSERT_GE(fd, 0);
    devspi_take_frames();
    // Frames of several lengths, some refused, each told apart by its bytes.
    auto frame = [](int i) {
        // The frame depends on i alone, so the expected log can be rebuilt later. The changes
        // below stack: frame 7 is cut to three bytes and then gets 0xee, giving 01 1b 07 ee, while
        // frame 5 is filled up to 20 bytes.
        std::vector<uint8_t> f = {1, 0x1b, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                  0, 0};
        if (i % 3 == 1)
            f.resize(3);
        if (i % 5 == 2)
            f.push_back(0xee);
        if (i % 11 == 5)
            f.resize(20, 0xab);  // longer than any frame the board sends
        return f;
    };
    const int kWritten = 4096 + 1234;
    for (int i = 0; i < kWritten; i++) {
        std::vector<uint8_t> f = frame(i);
        // The result is left unchecked because refused frames are expected in the log too.
        dev_write(fd, f.data(), f.size());
    }
    std::vector<std::vector<uint8_t>> r = devspi_take_frames();
    ASSERT_EQ(r.size(), 4096u);
    // Of 5330 frames the latest 4096 remain, so r[0] has to equal frame(1234).
    for (size_t k = 0; k < r.size(); k++)
        ASSERT_EQ(r[k], frame(kWritten - 4096 + static_cast<int>(k))) << k;
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> f = frame(i);
        dev_write(fd, f.data(), f.size());
    }
    r = devspi_take_frames();
    ASSERT_EQ(r.size(), 3u) << "a take starts the log afresh";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(r[i], frame(i));
    std::vector<uint8_t> kept = {1, 0x1b, 0x12, 0x34, 0x56, 0x78};
    dev_write(fd, kept.data(), kept.size());
    // The register returns the four bytes that followed 0x1b in the frame.
    EXPECT_EQ(devspi_register(1, 0, 0x1b), std::vector<uint8_t>({0x12, 0x34, 0x56, 0x78}));
    dev_close(fd);
}
