// A confined command pings from the board's namespace without any
// capability, through an unprivileged ICMP socket; this machine's own
// namespace keeps its setting.
#include "platform/confine.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

std::string host_range()
{
    std::ifstream f("/proc/sys/net/ipv4/ping_group_range");
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ConfinedNet, PingWorksWithoutAnyCapabilityInTheBoardsNamespace)
{
    KEMA_REQUIRE_ROOT();
    if (plat_confine_sandbox().empty())
        GTEST_FAIL() << "bubblewrap is missing: ./kema deps installs it";
    TempBoardRoot root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string before = host_range();
    NetnsTopology t;
    ASSERT_TRUE(t.ok());
    ConfineResult r;
    int rc = -1;
    NetnsTopology::run_in(t.board(), [&] {
        ConfineSpec s;
        s.shell_text = std::string("ping -c 1 -W 2 ") + NetnsTopology::kLanEth0 +
                       " >/dev/null 2>&1; echo $?; grep CapEff /proc/self/status";
        s.timeout_ms = 10000;
        rc = plat_confine_run(s, &r);
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(r.output, "0\nCapEff:\t0000000000000000\n");
    std::string range = NetnsTopology::sh_out(t.board(), "cat /proc/sys/net/ipv4/ping_group_range");
    EXPECT_NE(range.find("65534"), std::string::npos) << range;
    // In this machine's namespace nothing is changed.
    ConfineSpec s;
    s.shell_text = "true";
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    EXPECT_EQ(host_range(), before);
}

} // namespace
