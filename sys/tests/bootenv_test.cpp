// Boot environment and flash through the "/dev/bootenv" device model.
#include "sys/bootenv.h"

#include "platform/board.h"
#include "platform/device.h"
#include "platform/devmodel.h"
#include "platform/testing/board_root.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

static_assert(offsetof(BootEnvVarRequest, name) == 4, "name at 4");
static_assert(offsetof(BootEnvVarRequest, value) == 260, "value at 260");

namespace {

class BootEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = plat_root();
        root_ = std::make_unique<TempBoardRoot>();
    }
    void TearDown() override
    {
        root_.reset();
        plat_set_root(saved_);
    }
    std::string env_file() const { return root_->read_file("/bootenv.txt"); }

    std::unique_ptr<TempBoardRoot> root_;
    std::string saved_;
};

} // namespace

TEST_F(BootEnv, RawRequestRecordsReachTheFileBackedEnvironment)
{
    int fd = bootenv_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bootenv_open(), fd);   // kept for the process
    // Request 7 built byte by byte: index -1, name at 4, value at 260.
    std::vector<unsigned char> req(516, 0);
    std::memset(req.data(), 0xFF, 4);
    std::memcpy(&req[4], "ipaddr", 6);
    std::memcpy(&req[260], "10.20.0.2", 9);
    ASSERT_EQ(dev_ioctl(fd, 7, req.data()), 0);
    std::memcpy(&req[4], "netmask", 8);
    std::memcpy(&req[260], "255.255.255.0", 14);
    ASSERT_EQ(dev_ioctl(fd, 7, req.data()), 0);
    EXPECT_EQ(env_file(), "ipaddr=10.20.0.2\nnetmask=255.255.255.0\n");

    // Request 6 by index fills both fields.
    std::vector<unsigned char> get(516, 0);
    get[0] = 1;
    ASSERT_EQ(dev_ioctl(fd, 6, get.data()), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(&get[4]), "netmask");
    EXPECT_STREQ(reinterpret_cast<char*>(&get[260]), "255.255.255.0");
}

TEST_F(BootEnv, GetAndSetRoundTrip)
{
    root_->write_file("/bootenv.txt", "bootcmd=bootm 0x30000\nipaddr=10.1.1.5\n");
    char name[256] = "ipaddr", value[256] = "junk";
    ASSERT_EQ(bootenv_get(name, value, -1), 0);
    EXPECT_STREQ(value, "10.1.1.5");
    EXPECT_STREQ(name, "ipaddr");
    // By index the name buffer is overwritten with the variable's name.
    ASSERT_EQ(bootenv_get(name, value, 0), 0);
    EXPECT_STREQ(name, "bootcmd");
    EXPECT_STREQ(value, "bootm 0x30000");
    EXPECT_EQ(bootenv_get(name, value, 2), -3);
    EXPECT_STREQ(value, "");   // emptied first
    std::strcpy(name, "gatewayip");
    EXPECT_EQ(bootenv_get(name, value, -1), -3);

    ASSERT_EQ(bootenv_set("ipaddr", "10.1.1.6"), 0);
    ASSERT_EQ(bootenv_set("board_version", "1.2"), 0);
    EXPECT_EQ(env_file(), "bootcmd=bootm 0x30000\nipaddr=10.1.1.6\nboard_version=1.2\n");
    ASSERT_EQ(bootenv_set("bootcmd", ""), 0);   // an empty value removes it
    EXPECT_EQ(env_file(), "ipaddr=10.1.1.6\nboard_version=1.2\n");
}

TEST_F(BootEnv, BadNamesAndValuesAreRefusedAndChangeNothing)
{
    root_->write_file("/bootenv.txt", "ipaddr=10.1.1.5\n");
    const std::string s255(255, 'v'), s256(256, 'v');
    struct Case {
        const char* name;
        const char* value;
        int want;
    } cases[] = {
        {nullptr, "x", -1},
        {"ipaddr", nullptr, -1},
        {"", "x", -1},
        {"ipaddr", "10.1.1.9\nbootcmd=evil", -1},
        {"ipaddr", "a\rb", -1},
        {"ipaddr", "tab\there", -1},
        {"ipaddr", s256.c_str(), -1},
        {s256.c_str(), "x", -1},
        {"ip\naddr", "x", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bootenv_set(c.name, c.value), c.want) << (c.value ? c.value : "(null)");
    EXPECT_EQ(env_file(), "ipaddr=10.1.1.5\n");
    // The device refuses a name holding '=' as well.
    EXPECT_EQ(bootenv_set("a=b", "x"), -3);
    ASSERT_EQ(bootenv_set("long", s255.c_str()), 0);
    char name[256] = "long", value[256];
    ASSERT_EQ(bootenv_get(name, value, -1), 0);
    EXPECT_EQ(std::string(value), s255);
    EXPECT_EQ(bootenv_get(nullptr, value, -1), -1);
    EXPECT_EQ(bootenv_get(name, nullptr, -1), -1);
}

TEST_F(BootEnv, FlashRoundTripsThroughTheRequests)
{
    devmodel_set("flash_size", "1048576");
    devmodel_set("flash_sector", "65536");
    EXPECT_EQ(bootenv_flash_sector_size(0x1000), 65536);
    EXPECT_EQ(bootenv_flash_sector_size(0x100000), -2);   // past the flash
    EXPECT_EQ(bootenv_env_addr(), 0x40000);

    std::vector<unsigned char> img(3000);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(bootenv_flash_write(0x20000, 3000, img.data()), 3000);
    std::vector<unsigned char> back(3000, 0);
    EXPECT_EQ(bootenv_flash_read(0x20000, 3000, back.data()), 3000);
    EXPECT_EQ(back, img);
    // Untouched flash reads erased.
    unsigned char b[4] = {};
    EXPECT_EQ(bootenv_flash_read(0x80000, 4, b), 4);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[3], 0xFF);
    // A request running off the end is cut there; one past it fails.
    EXPECT_EQ(bootenv_flash_read(0x100000 - 2, 4, b), 2);
    EXPECT_EQ(bootenv_flash_read(0x100000, 4, b), -2);
    EXPECT_EQ(bootenv_flash_write(0x100000, 4, b), -1);

    // The raw record: {u32 addr; u32 len; void* buf}, len done on return.
    FlashRequest req = {0x20000, 16, back.data()};
    std::memset(back.data(), 0, 16);
    ASSERT_EQ(dev_ioctl(bootenv_open(), 102, &req), 0);
    EXPECT_EQ(req.len, 16u);
    EXPECT_EQ(std::memcmp(back.data(), img.data(), 16), 0);
    devmodel_set("flash_size", "");
    devmodel_set("flash_sector", "");
}

TEST_F(BootEnv, NetworkRecordsReadTheSameVariables)
{
    ASSERT_EQ(bootenv_set("ipaddr", "10.20.0.2"), 0);
    ASSERT_EQ(bootenv_set("gatewayip", "10.20.0.1"), 0);
    ASSERT_EQ(bootenv_set("netmask", "255.255.255.0"), 0);
    uint32_t rec[3] = {};
    ASSERT_EQ(dev_ioctl(bootenv_open(), 0, rec), 0);
    EXPECT_EQ(rec[0], 0x0A140002u);
    EXPECT_EQ(rec[1], 0x0A140001u);
    EXPECT_EQ(rec[2], 0xFFFFFF00u);
}
