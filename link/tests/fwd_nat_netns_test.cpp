// Firewall-detect handshake through a real address-translating router
// (platform/testing/nat_topology.h) against tavosim's control peer:
// board 10.20.0.2 -> router (masquerade to 10.60.0.1) -> tavosim 10.60.0.2.
#include <gtest/gtest.h>

#include "link/tests/fwd_support.h"
#include "link/tests/support/gw_stubs.h"
#include "platform/testing/board_root.h"
#include "platform/testing/nat_topology.h"

namespace {

using namespace fwdtest;

const uint32_t kServer = ip(NatTopology::kServer);
const uint32_t kNat = ip(NatTopology::kRouterOut);

class FwdNat : public ::testing::Test {
protected:
    TempBoardRoot root;
    std::unique_ptr<NatTopology> nat;
    uint32_t prottx = PT_MSGQ_INVALID;

    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        nat = std::make_unique<NatTopology>();
        ASSERT_TRUE(nat->ok());
        g_dwLocalIpAddr = inet_addr(NatTopology::kBoard);
        std::memset(g_oMacAddress, 0x22, 6);
        ptSetCallServerAddr(0);
        int rc = -1;
        NetnsTopology::run_in(nat->board(), [&] { rc = ptDEZProtInitialize(1); });
        ASSERT_EQ(rc, 0);
        prottx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0);
    }
    void TearDown() override { ptProtTerminate(); }

    int sendToServer(const std::string& payload)
    {
        uint8_t tlv[10];
        ptAddrTlvPut(tlv, kServer, 5588);
        return ptMsgSendTwoPart(prottx, 0, 5, 1, tlv, sizeof tlv, reinterpret_cast<const uint8_t*>(payload.data()),
                                static_cast<uint16_t>(payload.size()));
    }
};

TEST_F(FwdNat, MappedAddressIsTheNatsMappingAndKeysLaterDatagrams)
{
    CtrlSim t(nat->server(), NatTopology::kServer);
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    ASSERT_EQ(ptFwdStart(0, kServer, 5588), 0);
    Ev req, ans, acked;
    ASSERT_TRUE(t.next({"fwd_request"}, 2000, &req));
    EXPECT_EQ(req.str("src"), NatTopology::kRouterOut) << "tavosim sees the router's address";
    EXPECT_EQ(req.str("own"), std::string(NatTopology::kBoard) + ":5588") << "element 1: the board's own";
    EXPECT_EQ(req.str("dest"), std::string(NatTopology::kServer) + ":5588");
    const int seenPort = static_cast<int>(req.num("port"));
    ASSERT_TRUE(t.next({"fwd_answered"}, 2000, &ans));
    // The board's acknowledgement of the answer is keyed by the address the
    // answer named it (the NAT's): tavosim validates it under the source
    // it sees, so "acked" means the key was right.
    ASSERT_TRUE(t.next({"acked"}, 2000, &acked));
    ASSERT_TRUE(eventually(2000, [] { return ptFwdGetState() == PT_FWD_STATE_DONE; }));
    uint32_t a = 0;
    uint16_t p = 0;
    ASSERT_EQ(ptFwdGetMappedAddr(&a, &p), 0);
    EXPECT_EQ(a, kNat);
    EXPECT_EQ(p, seenPort);
    // The router's own record of the mapping agrees.
    std::string ct = nat->conntrack(5588, 5588);
    ASSERT_FALSE(ct.empty());
    EXPECT_NE(ct.find("dst=" + std::string(NatTopology::kRouterOut) + " sport=5588 dport=" + std::to_string(p)),
              std::string::npos)
        << ct;
    EXPECT_EQ(ptFwdPeerTranslated(), 0) << "tavosim itself is not translated";
    // A later datagram of the board is accepted by tavosim under that key.
    std::string msg = std::string("\0\0\0\0\0\x02\xa0\0\x03", 9) + "abc";
    ASSERT_EQ(sendToServer(msg), 0);
    Ev rx;
    ASSERT_TRUE(t.next({"rx"}, 2000, &rx));
    EXPECT_EQ(rx.str("payload"), hex(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()));
    EXPECT_EQ(rx.num("cls"), 0x22);
    ASSERT_TRUE(eventually(1500, [] { return ptTxStoreCount() == 0; })) << "acknowledged";
    EXPECT_EQ(t.count("invalid"), 0);
    // Through the mapping the call server can ask the board too; the
    // board answers with the server's address as it saw it.
    t.cmd(std::string("fwdreq ") + NatTopology::kRouterOut);
    ASSERT_TRUE(t.next({"fwd_answer"}, 2000, &ans));
    EXPECT_EQ(ans.str("mapped"), std::string(NatTopology::kServer) + ":5588");
    EXPECT_EQ(ans.str("own"), std::string(NatTopology::kBoard) + ":5588");
    EXPECT_EQ(t.count("invalid"), 0);
}

TEST_F(FwdNat, RejectAndSilenceFail)
{
    CtrlSim t(nat->server(), NatTopology::kServer, "--fwd reject --reason 4");
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    ASSERT_EQ(ptFwdStart(0, kServer, 5588), 0);
    ASSERT_TRUE(t.next({"fwd_rejected"}, 2000, nullptr));
    ASSERT_TRUE(eventually(2000, [] { return ptFwdGetState() == PT_FWD_STATE_FAILED; }));
    EXPECT_EQ(ptFwdGetRejectReason(), 4);
    // Silent: the request is acknowledged but never answered.
    t.cmd("fwd silent");
    // The peer reads its commands in order: once "stats" is answered the
    // mode has changed, before the next request can reach it.
    t.cmd("stats");
    ASSERT_TRUE(t.next({"stats"}, 2000, nullptr));
    auto t0 = Clock::now();
    ASSERT_EQ(ptFwdStart(0, kServer, 5588), 0);
    ASSERT_TRUE(t.next({"fwd_request"}, 2000, nullptr));
    ASSERT_TRUE(eventually(5000, [] { return ptFwdGetState() != PT_FWD_STATE_BUSY; }));
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_FAILED);
    EXPECT_EQ(ptFwdGetStepState(0), PT_FWD_STEP_TIMED_OUT);
    EXPECT_GT(Clock::now() - t0, std::chrono::milliseconds(3800));
}

} // namespace
