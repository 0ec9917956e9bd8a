// The board-memory model: "/dev/mem" maps only ranges inside its windows,
// each window a file under the board root, and the Ethernet driver's
// area request answers the model's area settings.
#include "platform/board.h"
#include "platform/device.h"
#include "platform/devmodel.h"
#include "platform/testing/board_root.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The program's root: the model, which starts once per process, and its
// control socket live under it.
TempBoardRoot& root()
{
    return process_board_root();
}

// The area request as the memory commands make it: 0 and base, size.
int area(uint8_t sub, const char* ifname, uint32_t* base, uint32_t* size)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0); // the request never reaches it
    unsigned char answer[8] = {};
    ifreq ifr = {};
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    unsigned char* d = reinterpret_cast<unsigned char*>(&ifr) + IFNAMSIZ;
    d[0] = sub;
    uintptr_t a = reinterpret_cast<uintptr_t>(answer);
    for (size_t i = 0; i < sizeof a; i++)
        d[1 + i] = static_cast<unsigned char>(a >> (8 * (sizeof a - 1 - i)));
    d[1 + sizeof a + 3] = 8;
    int rc = dev_netif_ioctl(s, 0x89FB, &ifr);
    close(s);
    std::memcpy(base, answer, 4);
    std::memcpy(size, answer + 4, 4);
    return rc;
}

} // namespace

TEST(BoardMemory, WindowsMapTheirFilesAndNothingElse)
{
    root();
    int fd = dev_open("/dev/mem", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, kDevHandleBase); // a modelled device, not the host's /dev/mem
    void* p = dev_mmap(fd, 0x200000, PROT_READ | PROT_WRITE, MAP_SHARED, 0x10000000);
    ASSERT_NE(p, MAP_FAILED) << strerror(errno);
    std::memcpy(static_cast<char*>(p) + 0x1000, "regs", 4);
    EXPECT_EQ(root().read_file("/mem/regs.bin").substr(0x1000, 4), "regs");
    EXPECT_EQ(root().read_file("/mem/regs.bin").size(), 0x200000u);
    // A part of a window maps at its own offset in the file.
    void* q = dev_mmap(fd, 4096, PROT_READ, MAP_SHARED, 0x10001000);
    ASSERT_NE(q, MAP_FAILED);
    EXPECT_EQ(std::memcmp(q, "regs", 4), 0);
    munmap(q, 4096);
    munmap(p, 0x200000);

    const struct {
        off_t off;
        size_t len;
    } outside[] = {
        {0x0FFFF000, 4096}, {0x101FF000, 0x2000}, {0x10200000, 4096}, {0, 4096}, {0x0C000000, 0x101000},
    };
    for (const auto& c : outside) {
        errno = 0;
        EXPECT_EQ(dev_mmap(fd, c.len, PROT_READ, MAP_SHARED, c.off), MAP_FAILED) << std::hex << c.off;
        EXPECT_EQ(errno, EINVAL);
    }
    dev_close(fd);

    // A read-only open cannot map a window for shared writing.
    fd = dev_open("/dev/mem", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev_mmap(fd, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0x0D000000), MAP_FAILED);
    EXPECT_EQ(errno, EACCES);
    p = dev_mmap(fd, 4096, PROT_READ, MAP_SHARED, 0x0D000000);
    EXPECT_NE(p, MAP_FAILED);
    munmap(p, 4096);
    dev_close(fd);
}

TEST(BoardMemory, AreaRequestAnswersTheSettings)
{
    root();
    uint32_t base = 0, size = 0;
    ASSERT_EQ(area(0, "eth0", &base, &size), 0);
    EXPECT_EQ(base, 0x0C000000u);
    EXPECT_EQ(size, 0x100000u);
    ASSERT_EQ(area(1, "eth0", &base, &size), 0);
    EXPECT_EQ(base, 0x0D000000u);
    EXPECT_EQ(size, 0x10000u);

    devmodel_set("mem_area0_base", "0x20000000");
    devmodel_set("mem_area0_size", "0x200000");
    ASSERT_EQ(area(0, "eth0", &base, &size), 0);
    EXPECT_EQ(base, 0x20000000u);
    EXPECT_EQ(size, 0x200000u);
    int fd = dev_open("/dev/mem", O_RDWR);
    void* p = dev_mmap(fd, 0x200000, PROT_READ | PROT_WRITE, MAP_SHARED, 0x20000000);
    EXPECT_NE(p, MAP_FAILED);
    munmap(p, 0x200000);
    dev_close(fd);
    devmodel_set("mem_area0_base", "0x0C000000");
    devmodel_set("mem_area0_size", "0x100000");

    EXPECT_EQ(area(2, "eth0", &base, &size), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(area(0, "eth1", &base, &size), -1);
    EXPECT_EQ(errno, ENODEV);
}
