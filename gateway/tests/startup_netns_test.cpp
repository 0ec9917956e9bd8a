// Start-up order and the main loop, run in the board's own namespace (the
// link binds its sockets there).
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/ut.h"
#include "gateway/board.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/tests/dsp_sim.h"
#include "gateway/linehw.h"
#include "link/pt_msgq.h"
#include "platform/devmodel.h"
#include "platform/reboot.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"

#include "platform/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

TEST(Startup, UnknownBoardEndsBeforeAnythingStarts)
{
    KEMA_REQUIRE_ROOT();
    TempBoardRoot root;
    NetnsTopology topo;
    ASSERT_TRUE(topo.ok());
    if (g_iGpioFd >= 0) { // a start-up run before this one in the process
        dev_close(g_iGpioFd);
        g_iGpioFd = -1;
    }
    int rc = -1;
    NetnsTopology::run_in(topo.board(), [&] {
        devmodel_set("board_type", "14");
        rc = Gw_Main();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_iGpioFd, -1);
}

TEST(Startup, StepsRunInOrderThenTheExitFlagEndsTheLoop)
{
    KEMA_REQUIRE_ROOT();
    TempBoardRoot root;
    NetnsTopology topo;
    ASSERT_TRUE(topo.ok());
    root.write_file("/bootenv.txt", "ipaddr=10.20.0.2\ngatewayip=10.20.0.1\n"
                                    "netmask=255.255.255.0\nethaddr=02:00:0a:14:00:02\n");
    uint32_t net[3];
    int fd = dev_open("/dev/bootenv", O_RDWR);
    bool records = fd >= 0 && dev_ioctl(fd, 0, net) == 0;
    dev_close(fd);
    ASSERT_TRUE(records) << "/dev/bootenv serves the network records";
    plat_reboot_set_hook([](const char* why) { throw std::runtime_error(why); });
    int rc = -1;
    std::string rebooted;
    g_oExitFlag = 1;                    // one main tick, then return
    DspSim sim(root.path());            // the DSP bring-up needs a DSP that answers
    ASSERT_TRUE(sim.ok()) << "dspsim did not start";
    NetnsTopology::run_in(topo.board(), [&] {
        devmodel_set("board_type", "KEMA4");
        try {
            rc = Gw_Main();
        } catch (const std::runtime_error& e) {
            rebooted = e.what();
        }
    });
    EXPECT_EQ(rebooted, "");
    plat_reboot_set_hook(nullptr);
    VOCE_Close();
    UT_Init();
    EXPECT_EQ(rc, 0);
    // The GPIO and codec start-up reached the device model.
    EXPECT_GE(g_iGpioFd, 0);
    EXPECT_GE(g_iSpiFd, 0);
    EXPECT_EQ(g_oFourPortBoard, 1);
    EXPECT_GE(g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], 0);
    EXPECT_GE(g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX], 0);
    EXPECT_EQ(g_dwTickCount.load(), 1u);
    EXPECT_GE(g_siMCSocket, 0);
}

} // namespace
