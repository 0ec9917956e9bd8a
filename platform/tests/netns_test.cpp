/*
 * Builds the network-namespace topology as root, pings its peers from the board and checks that
 * the board's namespace is gone afterwards.
 */
#include "platform/testing/netns.h"

#include <gtest/gtest.h>

TEST(NetnsHarness, BoardReachesEveryPeerAndLeavesNothingBehind)
{
    KEMA_REQUIRE_ROOT();
    // Outlives the inner block, whose end destroys the topology before the last check.
    std::string board;
    {
        NetnsTopology t;
        ASSERT_TRUE(t.ok());
        board = t.board();
        for (const char* peer : {NetnsTopology::kLanEth0, NetnsTopology::kLanWan0, NetnsTopology::kLanEth1})
            EXPECT_EQ(NetnsTopology::sh(t.board(), std::string("ping -c1 -W2 ") + peer), 0) << peer;
        EXPECT_NE(NetnsTopology::sh_out(t.board(), "ip -o link").find("eth1"), std::string::npos);
    }
    EXPECT_EQ(NetnsTopology::sh_out("", "ip netns list").find(board), std::string::npos);
}
