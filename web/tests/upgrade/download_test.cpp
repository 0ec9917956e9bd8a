// The download front-end through the web upload callback.
#include "upgrade_fixture.h"

#include "platform/devgpio.h"
#include "platform/device.h"
#include "platform/reboot.h"
#include "web/download.h"
#include "web/mergefile.h"
#include "web/webapp.h"

#include <atomic>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>

namespace
{

// Fixture for the tests that drive WebFileUploadCallback piece by piece. The flags argument
// carries the state of an upload: 1 marks the first piece, 2 the last, and 4 added to 2 an abort.
// g_oDownloading is 1 while a download holds the claim, so most tests end by checking that it is 0
// again.
class Download : public UpgradeTest
{
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        // These globals outlive a test within one process. A claim left at 1 by a test that
        // stopped early would get the uploads of the next test refused.
        g_oDownloading = 0;
        g_oWatchdogEnable = 1; // as the board starts; a test before may have left it off
    }

    // Sends content as an upload in pieces of 1024 bytes, with an empty
    // last piece when asked; the last piece's result.
    int upload(const std::string& name, const std::string& content, bool emptyLast = false, int isPrompt = 0,
               int set = 0)
    {
        size_t at = 0;
        int rc = 0;
        bool first = true;
        do {
            size_t n = std::min<size_t>(1024, content.size() - at);
            // With 3000 bytes the pieces are 1024, 1024 and 952 long. At the third, 2048 + 952
            // reaches the size, so it carries flag 2. Content that fits in one piece gets 1 | 2 =
            // 3. With emptyLast no data piece is marked last, and the call after the loop ends the
            // upload.
            bool last = at + n == content.size() && !emptyLast;
            uint8_t flags = (uint8_t)((first ? 1 : 0) | (last ? 2 : 0));
            // The results of earlier pieces are overwritten, so a refused upload goes on sending
            // to its end, and the caller sees just what the last piece returned.
            rc = WebFileUploadCallback(isPrompt, set, name.c_str(), flags,
                                       reinterpret_cast<const uint8_t*>(content.data()) + at, (int)n);
            first = false;
            at += n;
            if (last)
                return rc;
        } while (at < content.size());
        // Gives the empty piece a valid address to go with its length of 0.
        static const uint8_t none = 0;
        return WebFileUploadCallback(isPrompt, set, name.c_str(), 2, &none, 0);
    }
};

TEST_F(Download, AnImageUploadIsWrittenToTheFixedNameAndUnpacked)
{
    root.write_file("/home/GS37C_old.rom", "older image");
    root.write_file("/home/xx37Cfoo", "also an older image");
    src("hosts", "from the web");
    build("etc hosts name=hosts\n", "/tmp/img.rom");
    std::string img = read("/tmp/img.rom");
    // An upload may end with a data piece that carries the last flag or with an empty one. Both
    // must unpack the image, so /etc/hosts is removed first in each round and has to be written
    // anew.
    for (bool emptyLast : {false, true}) {
        unlink(root.host("/etc/hosts").c_str());
        EXPECT_EQ(upload("D:\\dir\\GS37C_123.rom", img, emptyLast), 1);
        EXPECT_EQ(read("/etc/hosts"), "from the web");
        EXPECT_FALSE(exists("/home/GS37C_123.rom"));
        EXPECT_FALSE(exists(UPLOAD_PATH));
        EXPECT_FALSE(exists("/home/GS37C_old.rom"));
        EXPECT_FALSE(exists("/home/xx37Cfoo"));
        EXPECT_EQ(g_oDownloading.load(), 0);
        EXPECT_EQ(g_oWatchdogEnable.load(), 1); // restored at the end
    }
    // A refused image comes back as the unpacker's -2.
    g_oBoardIssue = 5;
    build("etc hosts name=hosts\n", "/tmp/img0.rom", "--revision 0");
    // The refusal must not keep the claim: the result is passed on, and g_oDownloading is 0
    // afterwards as on success.
    EXPECT_EQ(upload("GS37C.rom", read("/tmp/img0.rom")), -2);
    EXPECT_EQ(g_oDownloading.load(), 0);
}

// A download puts the watchdog back as it found it: an operator who
// switched it off (diswd) before an upload keeps it off.
TEST_F(Download, TheWatchdogStaysAsTheDownloadFoundIt)
{
    src("hosts", "wd");
    build("etc hosts name=hosts\n", "/tmp/img.rom");
    std::string img = read("/tmp/img.rom");
    // Each state is tried with an image that unpacks (1) and with a file that is no image (0), so
    // the watchdog setting is checked on both ways out of a download.
    for (bool on : {false, true}) {
        if (on)
            Watchdog_Enable();
        else
            Watchdog_Disable();
        EXPECT_EQ(upload("GS37C_1.rom", img), 1) << on;
        EXPECT_EQ(g_oWatchdogEnable.load(), on ? 1 : 0) << on;
        EXPECT_EQ(upload("notes.txt", "not an image"), 0) << on;
        EXPECT_EQ(g_oWatchdogEnable.load(), on ? 1 : 0) << on;
    }
}

double mono_seconds()
{
    // The monotonic clock does not jump when the time of day is set, so differences between two
    // readings are true intervals.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// The web page's RESET: UPGRADE "NO" committed, the hardware watchdog on
// and no longer kicked, 1.4 s, then the reboot.
TEST_F(Download, WebResetRecordsNoUpgradeAndRebootsOnTheWatchdog)
{
    // Commits YES first, so that the NO read back at the end must come from the reset and not from
    // an earlier state.
    ConfigSetParam("UPGRADE", "YES");
    ConfigCommit();
    int keep = g_iGpioFd;
    g_iGpioFd = dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
    ASSERT_GE(g_iGpioFd, 0);
    g_oWatchdogEnable = 1;
    // Drops the requests recorded so far; what is taken after the join then belongs to the reset.
    devgpio_take_requests();
    // Static because the hook captures nothing and can still reach them. The starting values would
    // fail the checks below if the hook never ran: at - t0 would be negative and kicking would be
    // -1.
    static std::atomic<double> at{0};
    static std::atomic<int> kicking{-1};
    // The hook runs at the point of reboot, notes the time and whether the watchdog is still being
    // kicked, then ends its thread. Control thus never returns into the code that asked for the
    // reboot.
    plat_reboot_set_hook([](const char*) {
        at = mono_seconds();
        kicking = g_oWatchdogEnable.load();
        pthread_exit(nullptr);
    });
    double t0 = mono_seconds();
    pthread_t t;
    // The post handler needs a thread of its own, since the hook's pthread_exit would otherwise
    // end the thread that runs the tests.
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void*) -> void* {
                      static char name[] = "RESET", value[] = "1";
                      static HttpPostVars vars{};
                      static HttpSocket slot{};
                      vars.axPairs[0].pchName = name;
                      vars.axPairs[0].pchValue = value;
                      vars.iCount = 1;
                      DefaultWebPostCallback(&slot, &vars);
                      return nullptr;
                  },
                  nullptr),
              0);
    // The join comes before the hook is removed and before at and kicking are read, so the reset
    // has finished with all of them.
    pthread_join(t, nullptr);
    plat_reboot_set_hook(nullptr);
    std::vector<unsigned long> req = devgpio_take_requests();
    dev_close(g_iGpioFd);
    g_iGpioFd = keep;
    // The lower bound leaves 10 ms of slack under the 1.4 s wait; the upper one allows for a slow
    // machine.
    EXPECT_GE(at - t0, 1.39);
    EXPECT_LT(at - t0, 3.0);
    EXPECT_EQ(kicking.load(), 0);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(req.back(), (unsigned long)GPIO_WDT_ENABLE);
    ConfigParamInit(); // what the next start reads
    char v[16] = "";
    ASSERT_EQ(ConfigGetParam("UPGRADE", v, sizeof v), CONFIG_OK);
    EXPECT_STREQ(v, "NO");
}

// No upload takes more than the largest image: the piece that would pass
// it fails the upload, which ends there.
TEST_F(Download, AnUploadStopsAtTheLargestImage)
{
    std::vector<uint8_t> piece(1024, 'z');
    int rc = WebFileUploadCallback(0, 0, "GS37C_big.rom", 1, piece.data(), 1024);
    ASSERT_EQ(rc, 1024);
    // The largest image is the board's flash (4 MiB in these tests).
    ASSERT_EQ(DownloadMaxImage(), 4194304u);
    uint32_t sent = 1024;
    // The first piece is already counted, so 4095 more of 1024 bytes bring sent to exactly
    // 4194304. That total is still accepted, as the checks after the loop show.
    while (sent < DownloadMaxImage() && rc > 0) {
        rc = WebFileUploadCallback(0, 0, "GS37C_big.rom", 0, piece.data(), 1024);
        sent += 1024;
    }
    EXPECT_GT(rc, 0) << "refused at " << sent;
    EXPECT_EQ(g_oDownloading.load(), 1);
    // One byte past the limit is enough: the piece returns 0, the claim is released and the stored
    // file is gone, without any last piece being sent.
    EXPECT_EQ(WebFileUploadCallback(0, 0, "GS37C_big.rom", 0, piece.data(), 1), 0);
    EXPECT_EQ(g_oDownloading.load(), 0);
    EXPECT_FALSE(exists(UPLOAD_PATH));
    EXPECT_NE(web_console().find("Download refused: more than 4194304 bytes\r\n"), std::string::npos);
}

TEST_F(Download, OtherFilesAreStoredThenRemovedAndCountAsFailure)
{
    std::string data(200 * 1024, 'x');
    EXPECT_EQ(upload("notes.txt", data), 0);
    EXPECT_FALSE(exists("/home/notes.txt"));
    EXPECT_FALSE(exists(UPLOAD_PATH));
    std::string con = web_console();
    EXPECT_NE(con.find("Compared File Name [1][notes.txt][??37C*]\r\n"), std::string::npos);
    // 64 KiB writes while pieces come, then the rest with the last piece.
    EXPECT_NE(con.find("Download File [65536] Write[65536] \r\n"), std::string::npos);
    // 200 KiB is 204800 bytes: three full writes of 65536 reach 196608, and the remaining 8192 go
    // out with the last piece.
    EXPECT_NE(con.find("Download File [196608] Write[65536] \r\n"), std::string::npos);
    EXPECT_NE(con.find("Download File [204800] Write[8192] \r\n"), std::string::npos);
    EXPECT_EQ(upload("notes.txt", "again"), 0);
    EXPECT_NE(web_console().find("Compared File Name [1][notes.txt]"), std::string::npos);
    EXPECT_EQ(g_oDownloading.load(), 0); // the claim was given back
}

TEST_F(Download, AnUploadWhileAnotherDownloadRunsIsRefusedAndTouchesNothing)
{
    // The test itself takes the claim and so plays the other download.
    ASSERT_TRUE(DownloadClaim());
    root.write_file("/home/GS37C____,rom", "the TFTP download's file");
    EXPECT_EQ(upload("GS37C.rom", std::string(3000, 'y')), 0);
    EXPECT_EQ(read("/home/GS37C____,rom"), "the TFTP download's file");
    EXPECT_FALSE(exists(UPLOAD_PATH));
    // Still 1: a refused upload must not release a claim that it does not hold.
    EXPECT_EQ(g_oDownloading.load(), 1);
    DownloadRelease();
}

TEST_F(Download, AnAbortedUploadIsDroppedNotUnpacked)
{
    src("hosts", "never");
    build("etc hosts name=hosts\n", "/tmp/img.rom");
    std::string img = read("/tmp/img.rom");
    auto* d = reinterpret_cast<const uint8_t*>(img.data());
    EXPECT_EQ(WebFileUploadCallback(0, 0, "GS37C.rom", 1, d, 40), 40);
    EXPECT_EQ(g_oDownloading.load(), 1);
    // Last and abort together, with no data: the upload ends and returns 0, and the 40 bytes
    // stored so far are discarded instead of going to the unpacker.
    EXPECT_EQ(WebFileUploadCallback(0, 0, "GS37C.rom", 2 | 4, d, 0), 0);
    EXPECT_FALSE(exists("/etc/hosts"));
    EXPECT_FALSE(exists(UPLOAD_PATH));
    EXPECT_EQ(g_oDownloading.load(), 0);
    // Later pieces of that upload reach nothing.
    EXPECT_EQ(WebFileUploadCallback(0, 0, "GS37C.rom", 2, d, 10), 0);
}

TEST_F(Download, APromptPackIsUnpackedIntoItsSet)
{
    src("ppt/hello.wav", "RIFF");
    std::string cmd = std::string("python3 ") + KEMA_TOOLS_DIR + "/upgrade/mkimage.py pack " + work +
                      "/ppt " + work + "/p.pack --prompt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(work + "/p.pack", std::ios::binary);
    std::string pack((std::istreambuf_iterator<char>(f)), {});
    // The arguments after the content are emptyLast, isPrompt and set. Set 3 is what puts the file
    // under /nand1/ppt/3.
    EXPECT_EQ(upload("voice.pack", pack, false, 1, 3), 1);
    EXPECT_EQ(read("/nand1/ppt/3/hello.wav"), "RIFF");
    EXPECT_FALSE(exists(PROMPT_UPLOAD_PATH));
    EXPECT_EQ(g_oDownloading.load(), 0);
}

TEST(DownloadNames, PlainNamesAndThePattern)
{
    // A plain TEST runs no fixture SetUp, so the console is set up here.
    web_console_init(kUpgConsoleSize);
    // The name starts after the last slash or backslash, loses its quotes and ends at a carriage
    // return.
    struct {
        const char* in;
        const char* want;
    } names[] = {
        {"D:\\dir\\GS37C.rom", "GS37C.rom"},
        {"../x/GS37C.rom", "GS37C.rom"},
        {"\"GS37C.rom\"", "GS37C.rom"},
        {"a.rom\r\nrest", "a.rom"},
        {"plain", "plain"},
    };
    for (const auto& n : names) {
        char out[128];
        WebGetUploadFileName(n.in, out);
        EXPECT_STREQ(out, n.want) << n.in;
    }
    // 127 characters and the terminating zero just fill the 128-byte buffer, so a name of this
    // length must come through uncut.
    std::string longName(127, 'n');
    char out[128];
    WebGetUploadFileName(longName.c_str(), out);
    EXPECT_EQ(std::string(out), longName);
    // Each ? stands for one character, and letters match in either case. The * needs at least one
    // character: ab37C fails where GS37C_123.rom passes. An empty pattern matches nothing here.
    struct {
        const char* name;
        const char* pattern;
        int want;
    } matches[] = {
        {"GS37C_123.rom", "??37C*", 1}, {"gs37c.rom", "??37C*", 1}, {"GS37", "??37C*", 0},
        {"GS38C.rom", "??37C*", 0},     {"anything", "", 0},        {"ab37C", "??37C*", 0},
    };
    for (const auto& m : matches)
        EXPECT_EQ(FileNameMatch(m.name, m.pattern), m.want) << m.name;
}

} // namespace
