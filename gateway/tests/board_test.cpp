// Board identity, watchdog requests, reboot, clock texts, uptime and the
// memory dump.
#include "gw_fixture.h"

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/devmodel.h"
#include "platform/reboot.h"
#include "VOCE/common/voce/ut.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>

namespace {

// "/dev/devgpio" that records the requests it gets.
std::mutex g_gpioLock;
std::vector<unsigned long> g_gpioReqs;

class FakeGpio : public DeviceHandle {
public:
    int ioctl(unsigned long req, void*) override
    {
        std::lock_guard<std::mutex> g(g_gpioLock);
        g_gpioReqs.push_back(req);
        return 0;
    }
};

DeviceHandle* gpio_open(int, int*, int*)
{
    return new FakeGpio;
}
const DeviceDriver kFakeGpio = {gpio_open};

std::vector<unsigned long> gpio_reqs()
{
    std::lock_guard<std::mutex> g(g_gpioLock);
    std::vector<unsigned long> r;
    r.swap(g_gpioReqs);
    return r;
}

struct BoardCase {
    const char* setting;
    int result;
    uint8_t cls, fourPort, portCount, ring;
    uint32_t first;
    const char* model;
    const char* image;
};

class BoardIdentity : public GwTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(BoardIdentity, TypeByteSetsTheIdentity)
{
    const BoardCase& c = GetParam();
    devmodel_set("board_type", c.setting);
    g_oFourPortBoard = 0;
    g_dwFirstPort = 0;
    ASSERT_EQ(Detect_HwPlatform(), c.result);
    if (c.result != 0)
        return;
    Init_BoardIdentity();
    EXPECT_EQ(g_oBoardClass, c.cls);
    EXPECT_EQ(g_oFourPortBoard, c.fourPort);
    EXPECT_EQ(g_dwFirstPort, c.first);
    EXPECT_EQ(g_oPortCount, c.portCount);
    EXPECT_EQ(g_oMaxRingPorts, c.ring);
    EXPECT_STREQ(g_acBoardModel, c.model);
    EXPECT_STREQ(g_acImageCode, c.image);
    EXPECT_STREQ(g_acReleaseDate, "27 OCT 2009");
}

INSTANTIATE_TEST_SUITE_P(
    Types, BoardIdentity,
    ::testing::Values(BoardCase{"KEMA4", 0, 2, 1, 8, 4, 4, "KEMA4", "37C"},
                      BoardCase{"KEMA8", 0, 2, 0, 8, 4, 0, "KEMA8", "37C"},
                      BoardCase{"KEMA32", 0, 4, 0, 32, 12, 0, "KEMA32", "38C"},
                      BoardCase{"0", -1, 0, 0, 0, 0, 0, "", ""},
                      BoardCase{"13", -1, 0, 0, 0, 0, 0, "", ""}),
    [](const ::testing::TestParamInfo<BoardCase>& i) {
        return std::string(i.param.setting[0] == 'K' ? i.param.setting : "invalid_") +
               (i.param.setting[0] == 'K' ? "" : i.param.setting);
    });

class Watchdog : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        devmodel_start();  // its own "/dev/devgpio" first, then the fake over it
        dev_register("/dev/devgpio", &kFakeGpio);
        g_iGpioFd = dev_open("/dev/devgpio", O_RDWR);
        g_dwWdtKickCnt = 0;
        g_oWatchdogEnable = 1;
        gpio_reqs();
    }
    void TearDown() override
    {
        dev_close(g_iGpioFd);
        g_iGpioFd = -1;
        dev_unregister("/dev/devgpio");
        GwTest::TearDown();
    }
};

TEST_F(Watchdog, KicksEveryFifthTickAlternatingAndForcedAlways)
{
    for (uint32_t t : {0u, 3u, 5u, 10u}) {
        g_dwTickCount = t;
        Watchdog_Kick(0);
    }
    EXPECT_EQ(gpio_reqs(), (std::vector<unsigned long>{113, 112, 113}));
    g_oWatchdogEnable = 0;
    g_dwTickCount = 15;
    Watchdog_Kick(0);
    EXPECT_TRUE(gpio_reqs().empty());
    Watchdog_Kick(1);               // forced: sent while kicking is off
    EXPECT_EQ(gpio_reqs(), (std::vector<unsigned long>{112}));
    Watchdog_Enable();
    Watchdog_Disable();
    EXPECT_EQ(gpio_reqs(), (std::vector<unsigned long>{115, 114}));
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
}

TEST_F(Watchdog, ResetKicksStopsKickingAndReboots)
{
    g_dwTickCount = 42;
    try {
        reset_gw();
        FAIL() << "reset_gw returned";
    } catch (const Rebooted&) {
    }
    EXPECT_EQ(gpio_reqs(), (std::vector<unsigned long>{113}));
    EXPECT_EQ(g_oWatchdogEnable.load(), 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("reset_gw called[42] ~~~~\n"));
}

TEST(BoardClock, DateRecordSetsTheBoardClockAsAnOffset)
{
    struct {
        uint8_t date[7];
        int year;
        const char* text;
    } cases[] = {{{1, 2, 89, 2, 3, 4, 5}, 2089, "03:04:05, 1(Wed) Feb 2089"},
                 {{31, 12, 90, 0, 23, 59, 58}, 1990, "23:59:58, 31(Mon) Dec 1990"}};
    for (auto& c : cases) {
        time_t host = time(nullptr);
        g_acSysTimeText[0] = 0;
        Set_SystemTime(c.date);
        Make_TimeString(c.date);
        EXPECT_STREQ(g_acSysTimeText, c.text);
        time_t now = plat_clock_now();
        struct tm t;
        localtime_r(&now, &t);
        EXPECT_EQ(t.tm_year + 1900, c.year);
        EXPECT_LE(std::llabs(time(nullptr) - host), 2);   // the host clock is untouched
    }
    const uint8_t later[7] = {5, 5, 10, 1, 1, 1, 1};
    Make_TimeString(later);
    EXPECT_STREQ(g_acSysTimeText, "23:59:58, 31(Mon) Dec 1990");
    plat_clock_set(time(nullptr));
}

TEST(BoardUptime, DaysAndMinutesForms)
{
    const unsigned long loads[3] = {1u << 16, (1u << 16) / 2, 0};
    char text[160];
    Format_Uptime(90061, loads, text, sizeof text);
    EXPECT_STREQ(text, "\r\n 1 day,  1:01.01, load average: 1.00, 0.50, 0.00\n");
    Format_Uptime(61, loads, text, sizeof text);
    EXPECT_STREQ(text, "\r\n  0 day, 00:01.01 min.sec, load average: 1.00, 0.50, 0.00\n");
    Format_Uptime(2 * 86400, loads, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("\r\n 2 days, 00:00.00 min.sec", 0), 0u);
}

class MemoryRead : public GwTest {};

TEST_F(MemoryRead, StaysInsideTheWindowAndReportsAMissingMap)
{
    struct {
        std::vector<const char*> words;
        const char* says;
    } cases[] = {
        {{"mr"}, "need more input"},
        {{"mr.3", "10000000"}, "read align error"},
        {{"mr", "10zz"}, "invalid hex-addr"},
        {{"mr", "123456789"}, "invalid hex-addr"},
        {{"mr", "0FFFFFFF"}, "invalid address range"},
        {{"mr", "10200000"}, "invalid address range"},
        {{"mr", "10000000"}, "not mapped"},
    };
    void* saved = g_pPhysWindow;
    g_pPhysWindow = nullptr;
    for (auto& c : cases) {
        Cmd_MemoryRead(static_cast<int>(c.words.size()), c.words.data());
        EXPECT_THAT(console(), ::testing::HasSubstr(c.says)) << c.words[0];
    }
    // A window of our own: the last bytes, a dump asked to run past the end.
    std::vector<uint8_t> win(kPhysWindowSize);
    for (size_t i = 0; i < win.size(); ++i)
        win[i] = static_cast<uint8_t>(i);
    g_pPhysWindow = win.data();
    const char* words[] = {"mr.2", "101FFFF0", "64"};
    EXPECT_EQ(Cmd_MemoryRead(3, words), 1);
    std::string out = console();
    EXPECT_NE(out.find("101FFFF0  F1 F0 F3 F2"), std::string::npos) << out;
    EXPECT_EQ(out.find("10200000"), std::string::npos);
    g_pPhysWindow = saved;
}

} // namespace
