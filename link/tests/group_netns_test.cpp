// Peer group protocol against tavosim as group owner (tools/tavosim/ctrl.py)
// across namespaces: board 10.20.0.2, owner A 10.20.0.1 (tavosim), owner B
// named 10.20.0.9 by tavosim's requests.
#include <gtest/gtest.h>

#include "link/tests/fwd_support.h"
#include "link/tests/support/gw_stubs.h"
#include "platform/testing/board_root.h"

namespace {

using namespace fwdtest;

const char* kMacHex = "021122334455";
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class GroupNetns : public ::testing::Test {
protected:
    TempBoardRoot root;
    std::unique_ptr<NetnsTopology> topo;
    std::unique_ptr<CtrlSim> owner;
    uint32_t appmain = PT_MSGQ_INVALID;

    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        topo = std::make_unique<NetnsTopology>();
        ASSERT_TRUE(topo->ok());
        NetnsTopology::sh(topo->board(), "ip route add 224.0.0.0/4 dev eth0");
        NetnsTopology::sh(topo->lan(), "ip route add 224.0.0.0/4 dev lan0");
        g_dwLocalIpAddr = inet_addr(NetnsTopology::kBoardEth0);
        std::memcpy(g_oMacAddress, kMac, 6);
        ptSetCallServerAddr(0);
        int rc = -1;
        NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(0); });
        ASSERT_EQ(rc, 0);
        appmain = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
        owner = std::make_unique<CtrlSim>(topo->lan(), NetnsTopology::kLanEth0);
        ASSERT_TRUE(owner->next({"ready"}, 5000, nullptr));
    }
    void TearDown() override
    {
        owner.reset();
        ptProtTerminate();
    }
    // The board's next group response within ms.
    bool response(int ms, Ev* e) { return owner->next({"grp_rx"}, ms, e); }
    void addressed(const std::string& op, int group, bool unicast, const std::string& from = "",
                   const char* mac = kMacHex)
    {
        owner->cmd("grp " + op + " 10.20.0.2 " + mac + " " + std::to_string(group) + (unicast ? " 1" : " 0") +
                   (from.empty() ? "" : " " + from));
    }
    bool appMsg(int ms, uint8_t* category, uint32_t* code)
    {
        uint8_t buf[PT_MSG_MAX];
        return eventually(ms, [&] {
            int n = ptMsgQReceive(appmain, buf, sizeof buf);
            if (n <= 0)
                return false;
            *category = buf[1];
            ptMsgGetCode(buf, code);
            return true;
        });
    }
};

TEST_F(GroupNetns, DiscoveryIsAnsweredToTheGroupOrByUnicastAndFiltered)
{
    Ev e;
    // To the group, anybody: a 0x14 to 239.20.19.50:6254, free.
    owner->cmd("grp discover mcast 0 0 - 0.0.0.0 0");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("op"), 0x14);
    EXPECT_TRUE(e.flag("mcast"));
    EXPECT_EQ(static_cast<int>(e.num("flags")) & PT_PKT_FLAG_RELIABLE, 0) << "sent once";
    EXPECT_EQ(e.num("result"), 0);
    EXPECT_EQ(e.num("group"), 0);
    EXPECT_EQ(e.str("to_ip"), "10.20.0.1");
    EXPECT_EQ(e.num("from_id"), 0x0522);
    EXPECT_EQ(e.str("from_ip"), "10.20.0.2");
    EXPECT_EQ(e.str("from_mac"), kMacHex);
    // A filter for node type 0x21 does not take this board.
    owner->cmd("grp discover mcast 0 0x0021 - 0.0.0.0 0");
    EXPECT_FALSE(response(500, &e));
    // Asking for unicast: reliable, to the requester's port 5588.
    owner->cmd("grp discover 10.20.0.2 0 0x0522 " + std::string(kMacHex) + " 10.20.0.2 1");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_FALSE(e.flag("mcast"));
    EXPECT_EQ(static_cast<int>(e.num("flags")), 0x44);
    EXPECT_EQ(e.num("result"), 0);
    EXPECT_TRUE(eventually(1500, [] { return ptTxStoreCount() == 0; })) << "acknowledged by tavosim";
}

TEST_F(GroupNetns, JoinLeaveAndOperationsOfOneOwnerAtATime)
{
    Ev e;
    // A joins group 7 by unicast: done, stored, answered reliably.
    addressed("join", 7, true);
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("op"), 0x24);
    EXPECT_EQ(e.num("result"), 0);
    EXPECT_EQ(e.num("group"), 7);
    EXPECT_EQ(e.str("to_ip"), "10.20.0.1");
    EXPECT_EQ(static_cast<int>(e.num("flags")), 0x44);
    EXPECT_EQ(ptGrpGetGroupId(), 7);
    // B's join (answer to the group): refused, addressed to B.
    addressed("join", 9, false, "10.20.0.9");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("op"), 0x24);
    EXPECT_EQ(e.num("result"), 1);
    EXPECT_EQ(e.num("group"), 9);
    EXPECT_EQ(e.str("to_ip"), "10.20.0.9");
    EXPECT_TRUE(e.flag("mcast"));
    // A discovery of group 0 finds the board taken; 0x42 from B is
    // answered with the stored membership.
    owner->cmd("grp discover mcast 0 0 - 0.0.0.0 0");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("result"), 1) << "group 0 asked, group 7 held";
    addressed("op42", 9, false, "10.20.0.9");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("op"), 0x48);
    EXPECT_EQ(e.num("result"), 0);
    EXPECT_EQ(e.num("group"), 7);
    EXPECT_EQ(e.str("to_ip"), "10.20.0.1");
    // A join addressed to another MAC is dropped unanswered.
    addressed("join", 7, true, "", "020000000099");
    EXPECT_FALSE(response(400, &e));
    // A leaves: done, membership cleared; then B's join succeeds.
    addressed("leave", 7, true);
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("op"), 0x28);
    EXPECT_EQ(e.num("result"), 0);
    EXPECT_EQ(ptGrpGetGroupId(), 0);
    addressed("join", 9, false, "10.20.0.9");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("result"), 0);
    EXPECT_EQ(ptGrpGetOwnerIPv4(), ip("10.20.0.9"));
    // 0x41 from the owner B: answered with value 1 and the membership ends;
    // 0x41 from anybody else: no answer.
    addressed("op41", 9, true);
    EXPECT_FALSE(response(400, &e)) << "A is not the owner";
    addressed("op41", 9, false, "10.20.0.9");
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("op"), 0x44);
    EXPECT_EQ(e.num("result"), 1);
    EXPECT_EQ(ptGrpGetGroupId(), 0);
    // The owner may join again with the same group id.
    addressed("join", 5, true);
    ASSERT_TRUE(response(2000, &e));
    addressed("join", 5, true);
    ASSERT_TRUE(response(2000, &e));
    EXPECT_EQ(e.num("result"), 0);
}

TEST_F(GroupNetns, ResponsesAddressedToTheBoardReachTheApplication)
{
    uint8_t cat = 0;
    uint32_t code = 0;
    owner->cmd(std::string("grp respond 10.20.0.2 0x24 7 ") + kMacHex + " 0");
    ASSERT_TRUE(appMsg(2000, &cat, &code));
    EXPECT_EQ(cat, 3);
    EXPECT_EQ(code, 28u);
    owner->cmd(std::string("grp respond 10.20.0.2 0x24 7 ") + kMacHex + " 0 mcast");
    ASSERT_TRUE(appMsg(2000, &cat, &code));
    EXPECT_EQ(cat, 3);
    EXPECT_EQ(code, 29u);
    // Addressed to another board: not delivered.
    owner->cmd("grp respond 10.20.0.2 0x24 7 020000000099 0");
    EXPECT_FALSE(appMsg(400, &cat, &code));
}

} // namespace
