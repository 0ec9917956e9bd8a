// fastvod's control socket against gwapp's platform side: "/dev/vivizaz"
// ioctls and /proc/driver reads travel to the module hosted in process
// (recording devices, no NFQUEUE) and come back as the system calls would.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/device.h"
#include "platform/testing/board_root.h"
#include "platform/vivizaz.h"
#include "tools/fastvod/host.h"
#include "tools/fastvod/tests/host_loop.h"

namespace
{

// Every test gets a fresh board root and a serving loop started on it, and TearDown stops the loop
// while all members still exist. That order matters because the loop's callback increments
// `waits`, which is destroyed before `served`. The counter is atomic since the tests read it while
// the loop runs.
class HostedModule : public ::testing::Test
{
protected:
    TempBoardRoot root;
    HostLoop served;
    std::atomic<long> waits{0}; // rounds of the serving loop

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(served.start(&why, 20, [this] { waits++; })) << why;
    }
    void TearDown() override { served.stop(); }
};

// Gives a locally administered unicast address: mac(2) is the 02:00:00:00:00:02 that the
// relay_ports check looks for.
if_ioc_hwaddr mac(uint8_t last)
{
    if_ioc_hwaddr h{};
    h.len = 6;
    h.addr[0] = 2;
    h.addr[5] = last;
    return h;
}

TEST_F(HostedModule, RelaySetUpThroughTheDeviceShowsInRelayPorts)
{
    int fd = dev_open(FASTVO_DEV_PATH, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);

    // The length includes the terminator: the version text has 23 characters, so 24 is reported.
    // The buffer below has 32 bytes, and the '#' at index 24 must survive the read.
    uint32_t len = 0;
    EXPECT_EQ(dev_ioctl(fd, IF_IOC_VERSION_LEN, &len), 0);
    EXPECT_EQ(len, 24u);
    // A null argument yields the positive result 200, not -1, so the return value is compared and
    // errno is not consulted.
    EXPECT_EQ(dev_ioctl(fd, IF_IOC_VERSION_LEN, nullptr), 200);
    std::vector<char> ver(len + 8, '#'); // exactly the reported length is written
    EXPECT_EQ(dev_ioctl(fd, IF_IOC_VERSION, ver.data()), 0);
    EXPECT_STREQ(ver.data(), "2.0Ao, n-th ssrc filter");
    EXPECT_EQ(ver[len], '#');

    // The argument is a 4-byte count followed directly by 12-byte range records, so two ranges
    // need 4 + 24 bytes. The memcpy calls build that layout without padding or alignment concerns.
    std::vector<uint8_t> ranges(4 + 24);
    uint32_t n = 2;
    if_ioc_range r[2] = {{0, IF_RELAY_LOCAL_ADDR, 50000, 50031}, {0, 0xc0a80a02, 8002, 8033}};
    memcpy(ranges.data(), &n, 4);
    memcpy(ranges.data() + 4, r, sizeof(r));
    ASSERT_EQ(dev_ioctl(fd, IF_IOC_SET_RANGES, ranges.data()), 0);
    errno = 0;
    EXPECT_EQ(dev_ioctl(fd, IF_IOC_SET_RANGES, ranges.data()), -1) << "ranges are set once";
    EXPECT_EQ(errno, 10);

    // The 7 is a number filled in by hand, not the result of an open. It ties the head, its node
    // and the GET_HEAD query together, so the three must agree.
    if_ioc_head h{};
    h.fd = 7;
    h.addr = 0xc0a80a02;
    h.port = 8002;
    h.hw = mac(1);
    ASSERT_EQ(dev_ioctl(fd, IF_IOC_ADD_HEAD, &h), 0);
    if_ioc_node nd{};
    nd.fd = 7;
    nd.src_addr = IF_RELAY_LOCAL_ADDR;
    nd.src_port = 50000;
    nd.src_hw = mac(1);
    nd.dst_addr = 0x10000002;
    nd.dst_port = 5004;
    nd.dst_hw = mac(2);
    nd.dev = IF_DEV_DSP;
    ASSERT_EQ(dev_ioctl(fd, IF_IOC_ADD_NODE, &nd), 0);
    if_ioc_gethead g{};
    g.fd = 7;
    g.addr = 0xc0a80a02;
    g.port = 8002;
    EXPECT_EQ(dev_ioctl(fd, IF_IOC_GET_HEAD, &g), 0);

    std::string ports;
    ASSERT_GT(vivizaz_proc_read("/proc/driver/relay_ports", &ports), 0);
    EXPECT_NE(ports.find(" 8002:          0"), std::string::npos) << ports;
    EXPECT_NE(ports.find("dst 16.0.0.2:5004 02:00:00:00:00:02"), std::string::npos) << ports;

    // Closing the device releases every relay.
    EXPECT_EQ(dev_close(fd), 0);
    // The release may show only after dev_close has returned, so the listing is read again for up
    // to 100 rounds of 10 ms, about a second.
    for (int i = 0; i < 100; i++) {
        vivizaz_proc_read("/proc/driver/relay_ports", &ports);
        if (ports.find("8002") == std::string::npos)
            break;
        usleep(10000);
    }
    EXPECT_EQ(ports.find("8002"), std::string::npos) << ports;
}

TEST_F(HostedModule, ProcFilesReadWriteAndRefuseOtherPaths)
{
    std::string text;
    ASSERT_GT(vivizaz_proc_read("/proc/driver/relay_stat", &text), 0);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test;
    // the counters that follow may vary.
    EXPECT_EQ(text.rfind("VERSION=2.0Ao, n-th ssrc filter\n\r", 0), 0u) << text;
    // The result is the number of bytes, here the five letters of "empty" without a terminator.
    EXPECT_EQ(vivizaz_proc_read("/proc/driver/relay_dump", &text), 5);
    EXPECT_EQ(text, "empty");
    const char arm[] = "ip=c0a80a02 port=8002 dest dir=rx ";
    EXPECT_EQ(vivizaz_proc_write("/proc/driver/relay_dump", arm, strlen(arm)), (ssize_t)strlen(arm));
    errno = 0;
    // A dump that is already armed refuses a second arm with EBUSY. It has to be stopped before it
    // can be armed again.
    EXPECT_EQ(vivizaz_proc_write("/proc/driver/relay_dump", arm, strlen(arm)), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(vivizaz_proc_write("/proc/driver/relay_dump", "stop", 4), 4);

    // A parent step, an unknown name, a path outside the tree and an empty name must all fail.
    // Clearing errno each round keeps the value of the previous path from satisfying the check.
    for (const char* bad : {"/proc/driver/../x", "/proc/driver/nosuch", "/etc/passwd", "/proc/"}) {
        errno = 0;
        EXPECT_EQ(vivizaz_proc_read(bad, &text), -1) << bad;
        EXPECT_NE(errno, 0) << bad;
    }
}

TEST_F(HostedModule, EspSessionsThroughTheDeviceAddRefuseAndFlush)
{
    int fd = dev_open(FASTVO_DEV_PATH, O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    const uint8_t tdes[24] = {1, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                              0x76, 0x54, 0x32, 0x10, 0x89, 0xab, 0xcd, 0xef, 1, 0x23, 0x45, 0x67};
    // Folds the result and errno into one number, so that the table below can hold 0 for success
    // and, for example, -528 for a failure with errno 528.
    auto sa = [&](uint32_t flags, uint32_t addr, uint32_t spi, uint32_t pair) {
        esp_sa_req r{};
        r.flags = flags;
        r.addr = addr;
        r.port = 20000;
        r.spi = spi;
        r.alg = CRYPTO_ALG_3DES | CRYPTO_ALG_CBC;
        memcpy(r.key, tdes, sizeof(tdes));
        r.keylen = sizeof(tdes);
        r.ivlen = 8;
        r.pair_spi = pair;
        errno = 0;
        int rc = dev_ioctl(fd, CRYPTO_IOC_ESP, &r);
        return rc < 0 ? -errno : rc;
    };
    auto flush = [&](uint32_t flags) {
        esp_flush_req r{flags, 0};
        return dev_ioctl(fd, CRYPTO_IOC_ESP_FLUSH, &r);
    };
    // The low half of rspi, 0x4e20, is 20000, the port that sa() fills in. The translated transmit
    // requests use the same two halves swapped, 0x4e201234.
    const uint32_t own = 0xc0a80a02, peer = 0xc0a80a63, rspi = 0x12344e20;
    const uint32_t kNatTx = ESP_REQ_TX | ESP_REQ_UDPENCAP | ESP_REQ_NAT;
    // The rows run in order and build on each other: the second is refused because the first was
    // accepted, and the fourth gets past the missing-pair error because the receive SA of the
    // first row exists. Reordering them changes the expected results.
    struct Case {
        const char* what;
        uint32_t flags, addr, spi, pair;
        int want;
    } cases[] = {
        {"receive SA", 0, own, rspi, 0, 0},
        {"the same again", 0, own, rspi, 0, -528},
        {"transmit with translation, no paired receive SA", kNatTx, peer, 0x4e201234, 0, -530},
        {"transmit with translation, no learned peer", kNatTx, peer, 0x4e201234, rspi, -529},
        {"transmit SA", ESP_REQ_TX, peer, 0x5555, 0, 0},
        {"the same transmit SA again", ESP_REQ_TX, peer, 0x5555, 0, -528},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sa(c.flags, c.addr, c.spi, c.pair), c.want) << c.what;
    // A flush empties its direction only.
    EXPECT_EQ(flush(0), 0);
    // Adding an SA again is how the test looks into the table: 0 means the entry was gone, -528
    // that it was still there.
    EXPECT_EQ(sa(0, own, rspi, 0), 0) << "receive SA after the receive flush";
    EXPECT_EQ(sa(ESP_REQ_TX, peer, 0x5555, 0), -528) << "transmit SA kept by the receive flush";
    EXPECT_EQ(flush(ESP_REQ_TX), 0);
    EXPECT_EQ(sa(ESP_REQ_TX, peer, 0x5555, 0), 0) << "transmit SA after the transmit flush";
    EXPECT_EQ(flush(0), 0);
    EXPECT_EQ(flush(ESP_REQ_TX), 0);
    EXPECT_EQ(dev_close(fd), 0);
}

TEST_F(HostedModule, GarbageOnTheSocketDropsOnlyThatConnection)
{
    if (HostLoop::module())
        GTEST_SKIP() << "fastvod's own socket";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string p = plat_path(kVivizazSocket);
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    // Only the header is sent, so the connection must be ended on the announced length alone. If
    // the server waited for the body, the recv below would block; 0 is the orderly end of the
    // stream.
    VivizazReq rq{kVivizazIoctl, 1, 0x7fffffff}; // a length beyond any record
    ASSERT_EQ(send(s, &rq, sizeof(rq), 0), (ssize_t)sizeof(rq));
    char c;
    EXPECT_EQ(recv(s, &c, 1, 0), 0) << "closed by fastvod";
    close(s);
    std::string text;
    EXPECT_GT(vivizaz_proc_read("/proc/driver/relay_stat", &text), 0) << "still serving";
}

// Returns a connected socket that the caller must close, or -1. The kernel hands out the lowest
// free descriptor number, which the next test depends on.
int connect_control()
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string p = plat_path(kVivizazSocket);
    memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Out of descriptors, a waiting connection is left pending (the loop
// still sleeps: it does not turn on the listening socket) and is served
// once another connection closes.
TEST_F(HostedModule, OutOfDescriptorsAConnectionWaitsWithoutSpinning)
{
    if (HostLoop::module())
        GTEST_SKIP() << "fastvod's own socket";
    int a = connect_control();
    ASSERT_GE(a, 0);
    for (int i = 0; i < 100 && waits < 3; i++)
        usleep(10000); // a is accepted
    int top = open("/dev/null", O_RDONLY | O_CLOEXEC); // the lowest free descriptor
    ASSERT_GE(top, 0);
    close(top);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    // The soft limit is one above the highest number that may be handed out. With top = 9 the
    // limit is 10: b gets 9, and accepting its other end fails. This works because the serving
    // loop shares the process's descriptor table.
    tight.rlim_cur = static_cast<rlim_t>(top + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int b = connect_control(); // takes `top`: nothing is left for fastvod's end
    // The limit holds for the whole process and a failed ASSERT returns at once, so it is restored
    // first; otherwise later tests would run short of descriptors.
    if (b != top)
        setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(b, top);
    // After 50 ms to settle, the loop's rounds are counted over 200 ms. Fewer than 40 means an
    // average of at least 5 ms per round, which a loop spinning on the listening socket would far
    // exceed.
    usleep(50000);
    long before = waits;
    usleep(200000);
    long rounds = waits - before;
    close(a); // its connection ends: a descriptor is free for b
    std::string name = "driver/relay_stat";
    // The name goes without its "/proc/" prefix and the length counts the terminator: 17
    // characters give 18.
    VivizazReq rq{kVivizazProcRead, 0, static_cast<uint32_t>(name.size() + 1)};
    ASSERT_EQ(send(b, &rq, sizeof(rq), 0), (ssize_t)sizeof(rq));
    ASSERT_EQ(send(b, name.c_str(), name.size() + 1, 0), (ssize_t)name.size() + 1);
    pollfd p{b, POLLIN, 0};
    // The outcome is kept in flags and asserted only after the limit is restored and b is closed,
    // since an ASSERT here would skip both.
    bool answered = poll(&p, 1, 2000) > 0;
    VivizazRep rep{};
    bool got = answered && recv(b, &rep, sizeof(rep), MSG_WAITALL) == (ssize_t)sizeof(rep);
    setrlimit(RLIMIT_NOFILE, &old);
    close(b);
    EXPECT_LT(rounds, 40) << "the loop spun on the pending connection";
    ASSERT_TRUE(got) << "the waiting connection was never served";
    EXPECT_GT(rep.result, 0);
}

TEST(VivizazRecords, SizesComeFromTheSharedHeader)
{
    uint8_t rec[64] = {};
    // A count of 1000 must not size the record: the result stops at the size for IF_IOC_RANGES_MAX
    // ranges. A null record, or a command without one, gives 0.
    uint32_t count = 1000;
    memcpy(rec, &count, 4);
    EXPECT_EQ(vivizaz_record_size(IF_IOC_SET_RANGES, rec), 4u + 12u * IF_IOC_RANGES_MAX);
    EXPECT_EQ(vivizaz_record_size(IF_IOC_ADD_NODE, rec), sizeof(if_ioc_node));
    EXPECT_EQ(vivizaz_record_size(IF_IOC_ADD_NODE, nullptr), 0u);
    EXPECT_EQ(vivizaz_record_size(SRTP_IOC_SESSION, rec), sizeof(srtp_session_req));
    EXPECT_EQ(vivizaz_record_size(IF_IOC_PROF_ON, rec), 0u);
}

// The root is fresh and nothing serves it, so the open must fail with ENODEV even though the
// platform side has been started.
TEST(VivizazDevice, OpenFailsWithoutFastvod)
{
    TempBoardRoot root;
    vivizaz_start();
    errno = 0;
    EXPECT_LT(dev_open(FASTVO_DEV_PATH, O_RDWR), 0);
    EXPECT_EQ(errno, ENODEV);
}

} // namespace
