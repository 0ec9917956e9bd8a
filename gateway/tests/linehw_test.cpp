// Line-board hardware against the device model's "/dev/devspi" and
// "/dev/devgpio": codec start-up frames, country sets, GPIO start-up,
// line-interface frames and hook reads, codec maintenance, the watchdog.
#include "gw_fixture.h"

#include "gateway/linehw.h"
#include "platform/device.h"
#include "platform/devgpio.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/devspi.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;
using Bytes = std::vector<uint8_t>;

const Bytes kSet1Th1 = {0x08, 0x00, 0x80, 0x00, 0x81, 0x08, 0x88, 0x80};
const Bytes kSet1Ar = {0xaa, 0x65, 0x95, 0x25};

class LineHw : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        devspi_start();   // other tests may have put fakes in their place
        devgpio_start();
        devmodel_set("board_type", "KEMA8");
        devmodel_set("four_port", "0");
        devmodel_set("board_issue", "5");
        devmodel_set("watchdog_ms", "0");
        devspi_reset();
        devgpio_reset();
        if (g_iSpiFd < 0)
            g_iSpiFd = dev_open("/dev/devspi", O_RDWR | O_NONBLOCK);
        if (g_iGpioFd < 0)
            g_iGpioFd = dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
        // Back to set 1 in the working copy.
        g_oBoardClass = 2;
        Lcodec_SetCountry(5);
        devspi_take_frames();
        devgpio_take_requests();
        console();
    }

    // Sets the identity as start-up would for KEMA8, the four-port board or KEMA32.
    void as_board(const char* which)
    {
        std::string b = which;
        board(b == "KEMA32" ? 15 : 12);
        g_oFourPortBoard = b == "KEMA4" ? 1 : 0;
        g_dwFirstPort = b == "KEMA4" ? 4 : 0;
        devmodel_set("board_type", b == "KEMA32" ? "KEMA32" : "KEMA8");
        devmodel_set("four_port", b == "KEMA4" ? "1" : "0");
    }

    static Bytes data(const Bytes& frame) { return Bytes(frame.begin() + 2, frame.end()); }
};

struct InitCase {
    const char* board;
    int slots;
    uint8_t readChip;
    const char* heading;
    uint8_t xopLast;
};

class SpiStartUp : public LineHw, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SpiStartUp, SendsInitXopSetOneToEveryChannelAndOneSopPerSlot)
{
    const InitCase& c = GetParam();
    as_board(c.board);
    devspi_take_frames();
    Spi_Init();
    Frames f = devspi_take_frames();
    ASSERT_EQ(f.size(), 2u + 36u + static_cast<size_t>(c.slots));
    EXPECT_EQ(f[0], (Bytes{15, 0x98}));
    EXPECT_EQ(f[1], (Bytes{15, 0x1e, 0x01, 0x42, 0x00, 0xff, 0xff, 0x00, c.xopLast}));
    // Four passes of the nine coefficient blocks, channel bits 0, 40, 80, c0.
    static const uint8_t kCodes[9] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    for (int pass = 0; pass < 4; ++pass)
        for (int b = 0; b < 9; ++b) {
            const Bytes& fr = f[2 + pass * 9 + b];
            ASSERT_EQ(fr.size(), b < 7 ? 10u : 6u);
            EXPECT_EQ(fr[0], 15);
            EXPECT_EQ(fr[1], (pass << 6) | kCodes[b]);
        }
    EXPECT_EQ(data(f[2]), kSet1Th1);  // set 1 on every board, KEMA32 too
    EXPECT_EQ(data(f[10]), kSet1Ar);
    for (int p = 0; p < c.slots; ++p)
        EXPECT_EQ(f[38 + p], (Bytes{static_cast<uint8_t>(p / 4 + 1),
                                    static_cast<uint8_t>(((p % 4) << 6) | 0x15),
                                    static_cast<uint8_t>(p), static_cast<uint8_t>(p), 0, 0, 0x09,
                                    0xfc}))
            << p;
    // The chips hold the set; the read-back shows the read chip's registers.
    EXPECT_EQ(devspi_register(c.readChip, 3, 0x00), kSet1Th1);
    std::string codec = devmodel_control("codec " + std::to_string((c.readChip - 1) * 4 + 3));
    EXPECT_EQ(codec.rfind("ok 00:0800800081088880 01:", 0), 0u) << codec;
    std::string out = console();
    EXPECT_NE(out.find(c.heading), std::string::npos) << out;
    char th1[64];
    std::snprintf(th1, sizeof th1, "TH_FT1 :  %02x %02x 08 00 80 00 81 08 88 80\r\n", c.readChip,
                  0x20);
    EXPECT_NE(out.find(th1), std::string::npos) << out;
    char sop[64];
    std::snprintf(sop, sizeof sop, "%d th SOP Data :  %02x 35 %02x %02x 00 00 09 fc\r\n",
                  c.readChip, c.readChip, (c.readChip - 1) * 4, (c.readChip - 1) * 4);
    EXPECT_NE(out.find(sop), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SpiStartUp,
    ::testing::Values(InitCase{"KEMA8", 8, 1, "0 th TH FT 1 Data read \r\n", 0x00},
                      InitCase{"KEMA4", 8, 2, "4 th TH FT 1 Data read \r\n", 0x00},
                      InitCase{"KEMA32", 32, 1, "0 th TH FT 1 Data read \r\n", 0xaa}),
    [](const auto& i) { return std::string(i.param.board); });

TEST_F(LineHw, MissingSpiDeviceIsReportedAndNothingIsSent)
{
    dev_unregister("/dev/devspi");
    int saved = g_iSpiFd;
    Spi_Init();
    EXPECT_LT(g_iSpiFd, 0);
    EXPECT_THAT(console(), ::testing::HasSubstr(" >>> devspi device init fail\r\n"));
    devspi_start();
    EXPECT_TRUE(devspi_take_frames().empty());
    EXPECT_LT(Spi_SlicWrite(1, 0, 0, 0, 0), 0);  // later frames fail quietly
    g_iSpiFd = saved;
}

TEST_F(LineHw, CountrySelectionByBoardIndexAndIssue)
{
    struct Case {
        uint8_t cls;
        uint16_t index;
        uint8_t issue;
        int set;
    } cases[] = {
        {2, 0, 0, 2},  {2, 1, 0, 3},  {2, 2, 0, 4},  {2, 3, 0, 5},  {2, 4, 0, 5},
        {2, 5, 2, 1},  {2, 5, 3, 1},  {2, 6, 2, 6},  {2, 6, 3, 7},  {2, 7, 0, 1},
        {4, 0, 0, 9},  {4, 1, 0, 3},  {4, 2, 0, 10}, {4, 3, 0, 11}, {4, 4, 0, 11},
        {4, 5, 0, 8},  {4, 6, 3, 12}, {4, 7, 0, 8},  {4, 999, 0, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lcodec_SelectSet(c.cls, c.index, c.issue), c.set)
            << int(c.cls) << " " << c.index << " " << int(c.issue);
}

TEST_F(LineHw, CountryLoadTracesAndSendsTheSetToEveryChannel)
{
    struct Case {
        const char* board;
        uint16_t index;
        const char* trace;  // null: none
        Bytes th1;
    } cases[] = {
        {"KEMA8", 6, "\r\n\r\nLcodec eu\r\n\r\n", kSet1Th1},
        {"KEMA8", 9, nullptr, kSet1Th1},
        {"KEMA32", 7, "\r\n\r\n else Lcodec korea, us\r\n\r\n",
         {0x00, 0x32, 0xc8, 0x81, 0xd0, 0x08, 0x9b, 0x30}},
        {"KEMA32", 5, "\r\n\r\nLcodec korea, us\r\n\r\n",
         {0x00, 0x32, 0xc8, 0x81, 0xd0, 0x08, 0x9b, 0x30}},
    };
    for (const Case& c : cases) {
        as_board(c.board);
        console();
        Lcodec_SetCountry(c.index);
        Frames f = devspi_take_frames();
        ASSERT_EQ(f.size(), 36u) << c.board << c.index;
        EXPECT_EQ(data(f[0]), c.th1);
        EXPECT_EQ(f[35][1], 0xc9);  // AR_FT of channel 3 last
        std::string out = console();
        if (c.trace) {
            EXPECT_NE(out.find(c.trace), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("Lcodec"), std::string::npos) << out;
        }
        EXPECT_EQ(g_stLcodecCoef.block[9][1] & 0x3f, 0x13);  // the SOP block stays
    }
}

TEST_F(LineHw, GpioStartUpReadsIssueRingTripAndFourPortVariant)
{
    struct Case {
        const char* board;  // board_type setting
        int issue;
        int fourPortSetting;  // four_port=1: the board-type input reads 0
        uint8_t rtc, fourPort;
        uint32_t first;
        const char* model;
        std::vector<unsigned long> reqs;
    } cases[] = {
        {"KEMA8", 2, 1, 2, 0, 0, "KEMA8", {80, 130, 131, 132, 82}},
        {"KEMA8", 3, 1, 4, 0, 0, "KEMA8", {80, 130, 131, 132, 82}},
        {"KEMA8", 4, 1, 4, 0, 0, "KEMA8", {80, 130, 131, 132, 82}},
        {"KEMA8", 5, 0, 4, 0, 0, "KEMA8", {80, 130, 131, 132, 97, 82}},
        {"KEMA8", 5, 1, 4, 1, 4, "KEMA4", {80, 130, 131, 132, 97, 82}},
        {"KEMA8", 4, 1, 4, 0, 0, "KEMA8", {80, 130, 131, 132, 82}},
        {"KEMA32", 5, 1, 1, 0, 0, "KEMA32", {80, 130, 131, 132, 81}},
    };
    for (const Case& c : cases) {
        as_board(c.board);
        devmodel_set("board_issue", std::to_string(c.issue));
        devmodel_set("four_port", c.fourPortSetting ? "1" : "0");
        g_oRingTripCount = 0;
        devgpio_take_requests();
        Gpio_Init();
        EXPECT_EQ(g_oBoardIssue, c.issue) << c.board << c.issue;
        EXPECT_EQ(g_oRingTripCount, c.rtc) << c.board << c.issue;
        EXPECT_EQ(g_oFourPortBoard, c.fourPort) << c.board << c.issue;
        EXPECT_EQ(g_dwFirstPort, c.first);
        EXPECT_STREQ(g_acBoardModel, c.model);
        if (c.fourPort) {
            EXPECT_STREQ(g_acBoardVersion, "KEMA4-4.0Ja");
        }
        EXPECT_EQ(g_oPortCount, std::string(c.board) == "KEMA32" ? 32 : 8);
        EXPECT_EQ(devgpio_take_requests(), c.reqs);
        EXPECT_FALSE(devgpio_ring_supply());
        dev_close(g_iGpioFd);
        g_iGpioFd = -1;
    }
}

TEST_F(LineHw, RingSupplyPolarityAndServiceSwitch)
{
    struct Case {
        const char* board;
        uint8_t on, off;
    } cases[] = {{"KEMA8", 81, 82}, {"KEMA32", 82, 81}};
    for (const Case& c : cases) {
        as_board(c.board);
        Gpio_Ioctl(c.on);
        EXPECT_TRUE(devgpio_ring_supply()) << c.board;
        EXPECT_NE(devmodel_control("lines").find("supply=on"), std::string::npos);
        Gpio_Ioctl(c.off);
        EXPECT_FALSE(devgpio_ring_supply()) << c.board;
    }
    for (int sw : {1, 0}) {
        devmodel_set("service_switch", std::to_string(sw));
        EXPECT_EQ(Gpio_Ioctl(96) & 0xff, sw);
    }
    EXPECT_EQ(Gpio_Ioctl(147, 0x1234), 0);
    EXPECT_LT(Gpio_Ioctl(99), 0);  // no such request
}

TEST_F(LineHw, MissingGpioDeviceLeavesIssueZero)
{
    for (const char* b : {"KEMA8", "KEMA32"}) {
        as_board(b);
        g_oBoardIssue = 0;
        g_oRingTripCount = 0;
        dev_unregister("/dev/devgpio");
        console();
        Gpio_Init();
        EXPECT_LT(g_iGpioFd, 0);
        EXPECT_THAT(console(), ::testing::HasSubstr("1) device file open fail !!! \r\n"));
        EXPECT_EQ(g_oBoardIssue, 0);
        EXPECT_EQ(g_oRingTripCount, std::string(b) == "KEMA32" ? 1 : 0);
        EXPECT_EQ(g_oFourPortBoard, 0);
        devgpio_start();
    }
}

TEST_F(LineHw, LineFramesDriveLedsRelaysAndHookReadsFollowTheModel)
{
    as_board("KEMA32");
    EXPECT_EQ(Spi_SlicWrite(2, 0x5f, 0xff, 0x06, 0x01), 6);
    EXPECT_EQ(devspi_take_frames().back(), (Bytes{2, 0x1b, 0x5f, 0xff, 0x06, 0xab}));
    std::string lines = devmodel_control("lines");
    // Slot 4 is channel 0 of chip 2: LED bit 4, ring bit 0; slot 5: lamp bit 2, LED bit 5 clear.
    EXPECT_NE(lines.find("| 4 on led=1 lamp=0 polar=1 ring=1 pulse=1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("| 5 on led=0 lamp=1 polar=0 ring=0 pulse=1"), std::string::npos) << lines;

    as_board("KEMA8");
    EXPECT_EQ(devmodel_control("hook 5 off"), "ok");
    uint8_t buf[100] = {2, 0x38};
    ASSERT_EQ(dev_read(g_iSpiFd, buf, 3), 3);
    EXPECT_EQ(buf[2] & 0x55, 0x51);  // channel 1 off-hook
    EXPECT_EQ(devmodel_control("flash 5 200"), "ok");
    buf[0] = 2;
    buf[1] = 0x38;
    ASSERT_EQ(dev_read(g_iSpiFd, buf, 3), 3);
    EXPECT_EQ(buf[2] & 0x55, 0x55);  // on-hook during the flash
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    buf[0] = 2;
    buf[1] = 0x38;
    ASSERT_EQ(dev_read(g_iSpiFd, buf, 3), 3);
    EXPECT_EQ(buf[2] & 0x55, 0x51);
    EXPECT_NE(devmodel_control("lines").find("| 5 off"), std::string::npos);
    // A chip the board lacks fails; bad commands get an error line.
    buf[0] = 3;
    buf[1] = 0x38;
    EXPECT_LT(dev_read(g_iSpiFd, buf, 3), 0);
    for (const char* bad : {"hook 32 off", "hook 1 up", "flash 1", "flash x", "hook"})
        EXPECT_EQ(devmodel_control(bad).rfind("err", 0), 0u) << bad;
}

TEST_F(LineHw, HexTextParsing)
{
    struct Case {
        const char* text;
        int result;
        Bytes bytes;  // what the first bytes hold afterwards (rest 0xee)
    } cases[] = {
        {"1a2b", 0, {0x1a, 0x2b, 0xee, 0xee}},
        {"1a 2B", -1, {0x1a, 0x2b, 0xee, 0xee}},
        {"1a2", -1, {0x1a, 0x20, 0xee, 0xee}},
        {"1ax2", -1, {0x1a, 0xee, 0xee, 0xee}},
        {"", -1, {0xee, 0xee, 0xee, 0xee}},
        {"0102030405", 0, {0x01, 0x02, 0x03, 0x04}},  // the block takes four
    };
    for (const Case& c : cases) {
        Bytes out(4, 0xee);
        EXPECT_EQ(Lcodec_ParseHex(c.text, out.data(), 4), c.result) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST_F(LineHw, CoefficientWritesAddressOneBlockToThePort)
{
    struct Case {
        const char* board;
        uint8_t port;
        const char* text;
        Bytes frame;  // empty: nothing sent
    } cases[] = {
        {"KEMA8", 3, "ax 11 22 33 44", {1, 0xc8, 0x11, 0x22, 0x33, 0x44}},
        {"KEMA8", 6, "sop 01020304", {2, 0x93, 0x01, 0x02, 0x03, 0x04}},
        {"KEMA8", 0, "th1 0102030405060708",
         {1, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        // A short text changes only the bytes it gives.
        {"KEMA8", 1, "ar 99", {1, 0x49, 0x99, 0x65, 0x95, 0x25}},
        {"KEMA4", 1, "ax 0a0b0c0d", {2, 0x48, 0x0a, 0x0b, 0x0c, 0x0d}},
        {"KEMA4", 4, "ax 0a0b0c0d", {}},
        {"KEMA8", 8, "ax 0a0b0c0d", {}},
        {"KEMA8", 2, "zz 0a0b0c0d", {}},
    };
    for (const Case& c : cases) {
        as_board(c.board);
        CSLNK_WriteCOPData(c.port, c.text);
        Frames f = devspi_take_frames();
        if (c.frame.empty()) {
            EXPECT_TRUE(f.empty()) << c.text;
        } else {
            ASSERT_EQ(f.size(), 1u) << c.text;
            EXPECT_EQ(f[0], c.frame) << c.text;
        }
    }
    std::string out = console();
    EXPECT_NE(out.find("4 th Port Invalid for KEMA4\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("8 th Port Invalid for KEMA8\r\n"), std::string::npos) << out;
}

TEST_F(LineHw, SopAndXopMaintenance)
{
    as_board("KEMA8");
    Lcodec_WriteSOP(5, "0a 0b 0c 0d");
    EXPECT_EQ(devspi_take_frames(), (Frames{{2, 0x53, 0x0a, 0x0b, 0x0c, 0x0d}}));
    EXPECT_THAT(console(), ::testing::HasSubstr("\r\n5 th SOP Data write :   2  53   a   b   c   d \r\n"));

    Spi_Init();
    console();
    Lcodec_ReadSOP(99);
    std::string out = console();
    for (int p = 0; p < 8; ++p) {
        char want[80];
        std::snprintf(want, sizeof want, "Read LCODEC data : port=%d\r\n%d th SOP Data :  %02x %02x %02x %02x",
                      p, p, p / 4 + 1, ((p % 4) << 6) | 0x35, p, p);
        EXPECT_NE(out.find(want), std::string::npos) << out;
    }
    Lcodec_ReadXOP(2);
    EXPECT_THAT(console(), ::testing::HasSubstr("2 th XOP Data :  02 3e 01 42 00 ff ff 00 00\r\n"));
    Lcodec_ReadXOP(3);
    EXPECT_THAT(console(), ::testing::HasSubstr("3 th Port Invalid for KEMA8\r\n"));

    as_board("KEMA4");
    devspi_take_frames();
    Lcodec_ReadSOP(99);
    EXPECT_THAT(console(), ::testing::HasSubstr("99 th Port Invalid for KEMA4\r\n"));
    Lcodec_ReadXOP(2);
    EXPECT_THAT(console(), ::testing::HasSubstr("2 th Port Invalid for KEMA4\r\n"));
    Lcodec_WriteXOP(3);
    Lcodec_WriteXOP(4);
    Lcodec_WriteXOP(0);
    EXPECT_EQ(devspi_take_frames(), (Frames{{2, 0x1e, 0x01, 0x42, 0x00, 0xff, 0xff, 0x00, 0x00}}));
}

TEST_F(LineHw, WatchdogResetsWhenKicksStop)
{
    std::atomic<int> resets{0};
    devgpio_set_reset_action([&] { ++resets; });
    devmodel_set("watchdog_ms", "200");
    int fd = dev_open("/dev/devgpio", O_RDWR);  // first open after a reset: running
    ASSERT_GE(fd, 0);
    auto run = [&](std::initializer_list<unsigned long> reqs, int ms) {
        for (int t = 0; t < ms; t += 20)
            for (unsigned long r : reqs) {
                dev_ioctl(fd, r, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
    };
    run({112, 113}, 600);  // alternate kicks keep it quiet
    EXPECT_EQ(resets.load(), 0);
    run({112}, 1200);      // the same kick again is no kick
    EXPECT_EQ(resets.load(), 1);
    dev_ioctl(fd, 115, nullptr);
    dev_ioctl(fd, 114, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(resets.load(), 1);  // stopped
    EXPECT_NE(devmodel_control("watchdog").find("running=0"), std::string::npos);
    dev_ioctl(fd, 115, nullptr);
    for (int i = 0; i < 150 && resets.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(resets.load(), 2);
    devmodel_set("watchdog_ms", "0");
    devgpio_set_reset_action(nullptr);
    dev_close(fd);
}

} // namespace
