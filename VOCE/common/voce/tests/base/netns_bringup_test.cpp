// Bring-up inside the board namespace, where "eth1" exists: the host MAC
// and interface index of device 0 come from it.
//
//   board namespace                 lan namespace
//   eth1 10.40.0.2  <-- veth -->    dspp 10.40.0.1
//   (dspsim itself is reached through the board root's UNIX socket)
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/tests/base/dspsim_fixture.h"
#include "VOCE/common/voce/ut.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <net/if.h>

namespace {

// Atomic because the DSP receive thread counts up while the test thread polls.
std::atomic<int> g_replies{0};

void on_read(uint32_t, DTL_Msg*)
{
    ++g_replies;
}

TEST(VoceNetns, BringUpRegistersTheTargetWithTheRealHostMac)
{
    KEMA_REQUIRE_ROOT();
    NetnsTopology net;
    ASSERT_TRUE(net.ok());
    TempBoardRoot root;
    DspSim sim(root.path());
    ASSERT_TRUE(sim.ok());
    // The address is read inside the board namespace, since that is where this eth1 exists.
    std::string mac = NetnsTopology::sh_out(net.board(), "cat /sys/class/net/eth1/address");
    unsigned m[6];
    ASSERT_EQ(sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
    char want[64];
    // Plain %x drops leading zeros, so a byte 0x0A must show up as "a". The trailing space belongs
    // to the expected text.
    snprintf(want, sizeof want, "Devid = 0 Host Mac = %x %x %x %x %x %x ", m[0], m[1], m[2], m[3], m[4], m[5]);

    std::string printed;
    unsigned ifindex = 0;
    // A failed ASSERT inside the lambda leaves only the lambda. Starting from 1 makes the checks
    // after it fail if a call was never reached.
    int open1 = 1, open2 = 1, write = 1;
    NetnsTopology::run_in(net.board(), [&] {
        ifindex = if_nametoindex("eth1");
        ASSERT_EQ(UT_Init(), 0);
        ASSERT_EQ(DMGR_Init(), VOCE_OK);
        testing::internal::CaptureStdout();
        int rc = DTL_Init(on_read);
        printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        open1 = DTL_Open(0);
        open2 = DTL_Open(0);
        // Length 10, index 1, type 0, class 6, then function code 0x0100 low byte first. The
        // message length is 12 because 10 is rounded up to a multiple of 4.
        uint8_t fifo[16] = {10, 1, 0, 6, 0x00, 0x01};
        DTL_Msg msg{3, 12, 0xFFFF, 0, 16, fifo};
        write = DTL_Write(0, &msg);
    });
    EXPECT_EQ(open1, 0);
    EXPECT_EQ(open2, DTL_ERR_ALREADY_OPEN);
    EXPECT_EQ(write, 0);
    EXPECT_NE(printed.find(want), std::string::npos) << printed;
    // The reply proves that the DSP side has handled the exchange, so the target list and log read
    // next are complete.
    EXPECT_TRUE(wait_for([] { return g_replies.load() == 1; }));
    std::string t = sim.ctl("targets");
    // Interface indexes are per namespace, so the expected value was taken inside the board
    // namespace.
    EXPECT_EQ(json_ints(t, "ifindex"), std::vector<long>{long(ifindex)}) << t;
    std::string log = sim.ctl("log");
    char src[32];
    snprintf(src, sizeof src, "\"src\": \"%02X:%02X:%02X:%02X:%02X:%02X\"", m[0], m[1], m[2], m[3], m[4], m[5]);
    EXPECT_NE(log.find(src), std::string::npos) << log;
    DTL_Shutdown();
    DMGR_Close();
    UT_Close();
}

} // namespace
