// "rd" against a running fastvod: scapy in the lan namespace sends a
// compound RTCP packet (SR + SDES + BYE) to the board, fastvod's module
// captures it on its receive hook, and the decode that "rd" prints is
// judged field by field by tshark on the packet scapy sent.
//
//   lan ns                                   board ns
//   scapy 10.20.0.1:4001  lan0 <--veth--> eth0 10.20.0.2:8003
//                                            fastvod (NFQUEUE), /proc/driver
#include "maint/maint.h"
#include "maint/relaycmd.h"
#include "maint/tests/rd_judge.h"

#include "gateway/hooks.h"
#include "gateway/relay.h"
#include "kmod/fastvo_ioctl.h"
#include "platform/board.h"
#include "platform/device.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"
#include "platform/vivizaz.h"
#include "tools/fastvod/tests/fastvod_start.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class RelayOnFastvod : public ::testing::Test
{
protected:
    TempBoardRoot root;
    RelayConsole console;
    pid_t pid = -1;

    bool start_fastvod(const NetnsTopology& t)
    {
        return fastvod_start(FASTVOD_BIN, t.board(), root.path(), &pid);
    }
    void stop()
    {
        if (g_iFastvoFd >= 0)
            dev_close(g_iFastvoFd);
        g_iFastvoFd = -1;
        fastvod_stop(&pid);
    }
    void TearDown() override
    {
        stop();
        console.close();
    }
    // Declared after the topology: the module (or fastvod) stops before its
    // namespace goes, however the test ends (the kernel's module holds the
    // namespace's devices until it is unloaded).
    struct StopFirst {
        RelayOnFastvod* f;
        ~StopFirst() { f->stop(); }
    };
};

TEST_F(RelayOnFastvod, CompoundRtcpSentByScapyIsCapturedAndDecodedAsTsharkSeesIt)
{
    KEMA_REQUIRE_ROOT();
    if (!scapy_ok())
        GTEST_SKIP() << "needs python3-scapy and tshark";
    int st = -1;
    NetnsTopology t;
    StopFirst stop_first{this};
    ASSERT_TRUE(t.ok());
    vivizaz_start();
    ASSERT_TRUE(start_fastvod(t)) << "fastvod did not come up";
    ASSERT_NO_FATAL_FAILURE(console.open());
    in_addr a;
    inet_pton(AF_INET, NetnsTopology::kBoardEth0, &a);
    g_dwLocalIpAddr = a.s_addr;
    g_iFastvoFd = dev_open(FASTVO_DEV_PATH, O_RDWR | O_NONBLOCK);
    ASSERT_GE(g_iFastvoFd, 0);

    // The module's files are there: no relay head yet, no packets.
    std::string got = console.run(mnt_RelayStat, "rs");
    EXPECT_NE(got.find(" STAT:         RX         TX       DROP  DROP_SSRC     MC_GEN\n\r"),
              std::string::npos)
        << got;

    const std::string pcap = root.path() + "/rtcp.pcap";
    // scapy sends the packet every 0.2 s until the capture has it (its start
    // alone takes many seconds in an emulated guest: long windows).
    pid_t sender = fork();
    if (sender == 0) {
        execlp("ip", "ip", "netns", "exec", t.lan().c_str(), "/usr/bin/python3", kJudge.c_str(), "send", "rtcp",
               pcap.c_str(), "300", (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(sender, 0);
    got = console.run(mnt_ProcRelayDump, "rd port=8003 decode wait=90");
    kill(sender, SIGTERM);
    waitpid(sender, nullptr, 0);
    ASSERT_NE(got.find("0000: "), std::string::npos) << got;
    ASSERT_NE(got.find("  goodbye packet\n\r"), std::string::npos) << got;
    const std::string text = root.path() + "/rtcp.txt";
    std::ofstream(text) << got;
    std::string verdict = shell("/usr/bin/python3 " + kJudge + " judge rtcp " + pcap + " " + text, &st);
    EXPECT_EQ(st, 0) << verdict << got;
}

} // namespace
