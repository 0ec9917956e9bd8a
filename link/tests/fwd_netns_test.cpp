// Firewall-detect handshake against a scripted peer across namespaces:
// the board in the board namespace (10.20.0.2), the peer ("call server")
// at 10.20.0.1 in the lan namespace, a forger at 10.20.0.9.
#include <gtest/gtest.h>

#include "link/tests/fwd_support.h"
#include "link/tests/support/gw_stubs.h"
#include "platform/testing/board_root.h"

namespace {

using namespace fwdtest;

const uint32_t kBoard = ip("10.20.0.2");
const uint32_t kServer = ip("10.20.0.1");
const uint32_t kForger = ip("10.20.0.9");
const uint32_t kMapped = ip("10.60.0.1");   // a translated address the peer claims to see

class FwdNetns : public ::testing::Test {
protected:
    TempBoardRoot root;
    std::unique_ptr<NetnsTopology> topo;
    std::unique_ptr<Peer> server;

    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        topo = std::make_unique<NetnsTopology>();
        ASSERT_TRUE(topo->ok());
        ASSERT_EQ(NetnsTopology::sh(topo->lan(), "ip addr add 10.20.0.9/24 dev lan0"), 0);
        g_dwLocalIpAddr = htonl(kBoard);
        std::memset(g_oMacAddress, 0x22, 6);
        ptSetCallServerAddr(0);
        server = std::make_unique<Peer>(topo->lan(), "10.20.0.1", 5588);
        ASSERT_TRUE(server->ok());
    }
    void TearDown() override { ptProtTerminate(); }

    void start(uint32_t flags)
    {
        int rc = -1;
        NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(flags); });
        ASSERT_EQ(rc, 0);
    }
    // Starts a mode-0/1 handshake and returns the request the server got.
    Dgram startAndGetRequest(uint8_t mode = 0)
    {
        EXPECT_EQ(ptFwdStart(mode, kServer, 5588), 0);
        Dgram req;
        EXPECT_TRUE(server->next(1000, &req));
        return req;
    }
    // The answer of a server at (own) that saw the board at (mapped).
    static Bytes answer(uint32_t own, uint32_t mapped, uint16_t mappedPort, bool with129 = true)
    {
        return cat({{1, 2}, addr_el(1, own, 5588), addr_el(2, mapped, mappedPort),
                    with129 ? addr_el(129, mapped, mappedPort) : Bytes{}, addr_el(130, 0, 6254)});
    }
    static Bytes reject(uint32_t own, uint16_t reason)
    {
        return cat({{1, 3}, addr_el(1, own, 5588), addr_el(2, kBoard, 5588), u16_el(132, reason)});
    }
};

TEST_F(FwdNetns, OffRefusesAndReportsStateOne)
{
    start(0);
    EXPECT_EQ(ptFwdGetState(), 1u);
    EXPECT_EQ(ptFwdEnabled(), 0);
    EXPECT_EQ(ptFwdStart(0, kServer, 5588), -1);
    uint32_t a = 7;
    uint16_t p = 7;
    EXPECT_EQ(ptFwdGetMappedAddr(&a, &p), -1);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(p, 0);
    // A peer's request is not answered while detection is off.
    server->control(PT_CLASS_CTRL_REQ, cat({{1, 1}, addr_el(1, kServer, 5588), addr_el(2, kBoard, 5588)}));
    Dgram d;
    EXPECT_FALSE(server->next(400, &d));
}

TEST_F(FwdNetns, RequestLayoutIsBigEndianAndSecondStartWhileBusyIsRefused)
{
    start(1);
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_IDLE);
    EXPECT_EQ(ptFwdStart(3, kServer, 5588), -1) << "bad mode";
    Dgram req = startAndGetRequest();
    EXPECT_EQ(req.cls(), PT_CLASS_CTRL_REQ);
    EXPECT_EQ(req.flags(), 0x44);
    // Kind 1, request; element 1: 10.20.0.2 port 5588 (0x15 0xD4); element
    // 2: 10.20.0.1 port 5588; nothing else.
    const Bytes want = {1, 1, 1, 8, 0, 1, 0x15, 0xD4, 10, 20, 0, 2, 2, 8, 0, 1, 0x15, 0xD4, 10, 20, 0, 1};
    EXPECT_EQ(req.payload(), want);
    EXPECT_TRUE(req.codeValidUnder(kBoard)) << "a request is keyed by the board's own address";
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_BUSY);
    EXPECT_EQ(ptFwdStart(0, kServer, 5588), -1) << "busy";
    uint32_t a;
    uint16_t p;
    EXPECT_EQ(ptFwdGetMappedAddr(&a, &p), -1);
}

TEST_F(FwdNetns, AnswerEndsDoneWithMappedAddressAndKeysLaterDatagrams)
{
    start(1);
    Dgram req = startAndGetRequest();
    server->control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 40000));
    uint16_t answerSeq = server->lastSeq();
    ASSERT_TRUE(eventually(1000, [] { return ptFwdGetState() == PT_FWD_STATE_DONE; }));
    uint32_t a = 0;
    uint16_t p = 0;
    EXPECT_EQ(ptFwdGetMappedAddr(&a, &p), 0);
    EXPECT_EQ(a, kMapped);
    EXPECT_EQ(p, 40000);
    EXPECT_EQ(ptFwdGetStepState(0), PT_FWD_STEP_ANSWERED);
    EXPECT_EQ(ptFwdPeerTranslated(), 0);
    // The answer named the board 10.60.0.1: its acknowledgement is keyed so.
    Dgram ack;
    ASSERT_TRUE(server->ackOf(answerSeq, 1000, &ack));
    EXPECT_TRUE(ack.codeValidUnder(kMapped));
    EXPECT_FALSE(ack.codeValidUnder(kBoard));
    // Later datagrams of the board carry codes under the mapped address.
    uint32_t prottx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0);
    uint8_t tlv[10];
    ptAddrTlvPut(tlv, kServer, 5588);
    const uint8_t msg[] = {0, 0, 0, 0, 0, 2, 160, 0, 0};
    ASSERT_EQ(ptMsgSendTwoPart(prottx, 0, 5, 1, tlv, sizeof tlv, msg, sizeof msg), 0);
    Dgram later;
    ASSERT_TRUE(server->next(1000, &later));
    EXPECT_EQ(later.cls(), PT_CLASS_GW_MSG);
    EXPECT_TRUE(later.codeValidUnder(kMapped));
    // A new start from done is allowed.
    EXPECT_EQ(ptFwdStart(0, kServer, 5588), 0);
}

TEST_F(FwdNetns, AnswersAndRejectsFromElsewhereAreDroppedAndCounted)
{
    start(1);
    startAndGetRequest();
    Peer forger(topo->lan(), "10.20.0.9", 5588);
    Peer otherPort(topo->lan(), "10.20.0.1", 5590);
    ASSERT_TRUE(forger.ok() && otherPort.ok());
    const uint32_t forged0 = ptFwdForgedCount();
    // A forged answer claims to be the server (element 1) but comes from
    // elsewhere; the code is keyed by element 1, so it validates.
    forger.control(PT_CLASS_CTRL_RSP, answer(kServer, ip("10.99.0.1"), 1), kServer);
    forger.control(PT_CLASS_CTRL_RSP, reject(kServer, 4), kServer);
    otherPort.control(PT_CLASS_CTRL_RSP, reject(kServer, 4), kServer);
    ASSERT_TRUE(eventually(1000, [&] { return ptFwdForgedCount() - forged0 == 3; }));
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_BUSY);
    // The real answer still ends the handshake.
    server->control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 5588));
    ASSERT_TRUE(eventually(1000, [] { return ptFwdGetState() == PT_FWD_STATE_DONE; }));
    uint32_t a;
    uint16_t p;
    ptFwdGetMappedAddr(&a, &p);
    EXPECT_EQ(a, kMapped);
}

TEST_F(FwdNetns, RejectAndMalformedAnswerFail)
{
    start(1);
    startAndGetRequest();
    server->control(PT_CLASS_CTRL_RSP, reject(kServer, 4));
    ASSERT_TRUE(eventually(1000, [] { return ptFwdGetState() == PT_FWD_STATE_FAILED; }));
    EXPECT_EQ(ptFwdGetRejectReason(), 4);
    EXPECT_EQ(ptFwdGetStepState(0), PT_FWD_STEP_FAILED);
    uint32_t a = 1;
    uint16_t p = 1;
    EXPECT_EQ(ptFwdGetMappedAddr(&a, &p), 0) << "failed is a final state";
    EXPECT_EQ(a, 0u);
    // Done, then an answer without element 129: failed, mapped address gone.
    ASSERT_EQ(ptFwdStart(0, kServer, 5588), 0);
    Dgram d;
    ASSERT_TRUE(server->next(1000, &d));
    // The answerer's own address differs from the source: translated.
    server->control(PT_CLASS_CTRL_RSP, answer(ip("192.168.7.7"), kMapped, 5588), ip("192.168.7.7"));
    ASSERT_TRUE(eventually(1000, [] { return ptFwdGetState() == PT_FWD_STATE_DONE; }));
    EXPECT_EQ(ptFwdPeerTranslated(), 1);
    server->control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 5588, false));
    ASSERT_TRUE(eventually(1000, [] { return ptFwdGetState() == PT_FWD_STATE_FAILED; }));
    ptFwdGetMappedAddr(&a, &p);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(g_ptStack.fwdMappedIPv4, 0u) << "no longer keys the board's codes";
}

// No answer: 4 s after the request (5 s for a request with flags bit 0),
// failed; without acknowledgements retransmission gives up first (~1.1 s).
TEST_F(FwdNetns, AnswerTimeoutsAndGiveUp)
{
    start(1);
    struct Case {
        const char* name;
        bool ack;
        bool forwardFlag;
        double seconds;
    } cases[] = {
        {"no answer", true, false, 4.0},
        {"no answer, flags bit 0", true, true, 5.0},
        {"unreachable", false, false, 1.1},
    };
    for (const Case& c : cases) {
        server->ack = c.ack;
        auto t0 = Clock::now();
        ASSERT_EQ(ptFwdStart(0, kServer, 5588), 0) << c.name;
        if (c.forwardFlag) {
            ASSERT_EQ(ptFwdSendRequest(kServer, 5588, 0, 0, 1, 0), 0);
        }
        Dgram d;
        while (server->next(50, &d) || ptFwdGetState() == PT_FWD_STATE_BUSY) {
            if (Clock::now() - t0 > std::chrono::seconds(7))
                break;
        }
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_FAILED) << c.name;
        EXPECT_EQ(ptFwdGetStepState(0), PT_FWD_STEP_TIMED_OUT) << c.name;
        EXPECT_NEAR(took, c.seconds, 0.5) << c.name;
    }
}

TEST_F(FwdNetns, ModeOneAsksForTheOtherPortAndEndsDoneEitherWay)
{
    start(1);
    Peer otherPort(topo->lan(), "10.20.0.1", 6254);
    ASSERT_TRUE(otherPort.ok());
    for (bool secondAnswered : {true, false}) {
        auto t0 = Clock::now();
        startAndGetRequest(1);
        server->control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 5588));
        Dgram second;
        ASSERT_TRUE(server->next(1000, &second));
        // Second request: elements 1, 2 and the 4-byte flags element 66 = 2, nothing after.
        Bytes pl = second.payload();
        ASSERT_EQ(pl.size(), 2u + 10 + 10 + 4);
        EXPECT_EQ(Bytes(pl.end() - 4, pl.end()), (Bytes{66, 2, 0, 2}));
        EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_BUSY);
        if (secondAnswered) {
            // The answer comes from the other port; one from 5588 is not taken.
            server->control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 5588));
            usleep(200000);
            EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_BUSY);
            otherPort.control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 5588));
            ASSERT_TRUE(eventually(1000, [] { return ptFwdGetState() == PT_FWD_STATE_DONE; }));
            EXPECT_EQ(ptFwdGetStepState(4), PT_FWD_STEP_ANSWERED);
        } else {
            ASSERT_TRUE(eventually(5000, [] { return ptFwdGetState() != PT_FWD_STATE_BUSY; }));
            EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_DONE);
            EXPECT_EQ(ptFwdGetStepState(4), PT_FWD_STEP_TIMED_OUT);
            EXPECT_GT(Clock::now() - t0, std::chrono::milliseconds(3800));
        }
        uint32_t a;
        uint16_t p;
        EXPECT_EQ(ptFwdGetMappedAddr(&a, &p), 0);
        EXPECT_EQ(a, kMapped) << "the first answer's mapped address stands";
    }
}

// Answers and rejects that change nothing (a mode-2 answer, a reject
// without its reason, a request sent as a response) leave the answer timer
// running: the handshake still ends at its time-out instead of staying busy.
TEST_F(FwdNetns, DatagramsThatChangeNothingLeaveTheAnswerTimerRunning)
{
    start(1);
    Peer forger(topo->lan(), "10.20.0.9", 5588);
    ASSERT_TRUE(forger.ok());
    auto t0 = Clock::now();
    ASSERT_EQ(ptFwdStart(2, kServer, 5588), 0);
    Dgram d;
    ASSERT_TRUE(server->next(1000, &d));
    for (uint32_t s = 1; s < 5; s++)
        EXPECT_EQ(ptFwdGetStepState(s), PT_FWD_STEP_PENDING);
    server->control(PT_CLASS_CTRL_RSP, answer(kServer, kMapped, 5588));
    server->control(PT_CLASS_CTRL_RSP, cat({{1, 3}, addr_el(1, kServer, 5588), addr_el(2, kBoard, 5588)}));
    forger.control(PT_CLASS_CTRL_RSP, cat({{1, 1}, addr_el(1, kForger, 5588), addr_el(2, kBoard, 5588)}), kForger);
    usleep(300000);
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_BUSY);
    ASSERT_TRUE(eventually(5000, [] { return ptFwdGetState() != PT_FWD_STATE_BUSY; }));
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_FAILED);
    EXPECT_EQ(ptFwdGetStepState(0), PT_FWD_STEP_TIMED_OUT);
    EXPECT_GT(Clock::now() - t0, std::chrono::milliseconds(3800));
}

// The board answers a peer's requests, or rejects them with the reason.
TEST_F(FwdNetns, BoardAnswersAndRejectsPeerRequests)
{
    start(1);
    Peer peer(topo->lan(), "10.20.0.9", 7000);
    ASSERT_TRUE(peer.ok());
    const Bytes own = addr_el(1, kForger, 7000), dest = addr_el(2, kBoard, 5588);
    struct Case {
        const char* name;
        Bytes payload;
        uint8_t op;
        uint16_t reason;
        uint16_t fromPort;
    } cases[] = {
        {"plain", cat({{1, 1}, own, dest}), 2, 0, 5588},
        {"other port", cat({{1, 1}, own, dest, u16_el(66, 2)}), 2, 0, 6254},
        {"no element 1", cat({{1, 1}, dest}), 3, 2, 5588},
        {"flags 4", cat({{1, 1}, own, dest, u16_el(66, 4)}), 3, 4, 5588},
        {"forwarding asked", cat({{1, 1}, own, dest, u16_el(66, 1)}), 3, 8, 5588},
        {"forwarded for the board itself", cat({{1, 1}, own, dest, addr_el(65, kBoard, 5588)}), 3, 4, 5588},
    };
    for (const Case& c : cases) {
        peer.control(PT_CLASS_CTRL_REQ, c.payload, kForger);
        Dgram d;
        ASSERT_TRUE(peer.next(1000, &d)) << c.name;
        EXPECT_EQ(d.cls(), PT_CLASS_CTRL_RSP) << c.name;
        EXPECT_EQ(d.flags(), 0x44) << c.name;
        EXPECT_EQ(d.port, c.fromPort) << c.name;
        Bytes pl = d.payload();
        ASSERT_GE(pl.size(), 2u);
        EXPECT_EQ(pl[1], c.op) << c.name;
        uint32_t a;
        uint16_t p;
        ASSERT_TRUE(find_addr(pl, 1, &a, &p)) << c.name;
        EXPECT_EQ(a, kBoard);
        EXPECT_EQ(p, 5588);
        ASSERT_TRUE(find_addr(pl, 2, &a, &p)) << c.name;
        EXPECT_EQ(a, kForger) << "sent to the request's source";
        EXPECT_EQ(p, 7000);
        if (c.op == 2) {
            ASSERT_TRUE(find_addr(pl, 129, &a, &p)) << c.name;
            EXPECT_EQ(a, kForger) << "mapped = the source as the board saw it";
            EXPECT_EQ(p, 7000);
            ASSERT_TRUE(find_addr(pl, 130, &a, &p));
            EXPECT_EQ(a, 0u);
            EXPECT_EQ(p, 6254);
        } else {
            int v = ptTlvValue(pl.data() + 2, static_cast<int32_t>(pl.size()) - 2, 132, 2);
            ASSERT_GE(v, 0) << c.name;
            EXPECT_EQ(be16(pl.data() + 2 + v), c.reason) << c.name;
        }
        EXPECT_TRUE(d.codeValidUnder(kBoard)) << c.name;
    }
    uint32_t a;
    uint16_t p;
    ptFwdGetRequester(&a, &p);
    EXPECT_EQ(a, kForger);
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_IDLE) << "answering peers leaves the own handshake alone";
}

// With a forwarding server known (nothing in the system sets one), a request
// asking for forwarding goes on to it, and a forwarded request is answered
// to the first requester.
TEST_F(FwdNetns, ForwardingWhenAServerIsKnown)
{
    start(1);
    ptFwdSetForwardServer(kServer, 5588);
    Peer peer(topo->lan(), "10.20.0.9", 7000);
    ASSERT_TRUE(peer.ok());
    peer.control(PT_CLASS_CTRL_REQ, cat({{1, 1}, addr_el(1, kForger, 7000), addr_el(2, kBoard, 5588), u16_el(66, 1)}),
                 kForger);
    Dgram fwd;
    ASSERT_TRUE(server->next(1000, &fwd));
    Bytes pl = fwd.payload();
    uint32_t a;
    uint16_t p;
    ASSERT_TRUE(find_addr(pl, 65, &a, &p));
    EXPECT_EQ(a, kForger);
    EXPECT_EQ(p, 7000);
    EXPECT_LT(ptTlvFind(pl.data() + 2, static_cast<int32_t>(pl.size()) - 2, 66), 0) << "flags without bit 0";
    EXPECT_EQ(ptFwdGetState(), PT_FWD_STATE_IDLE);
    // The server forwards a request of the peer's to the board.
    server->control(PT_CLASS_CTRL_REQ,
                    cat({{1, 1}, addr_el(1, kServer, 5588), addr_el(2, kBoard, 5588), addr_el(65, kForger, 7000)}));
    Dgram ans;
    ASSERT_TRUE(peer.next(1000, &ans));
    pl = ans.payload();
    ASSERT_EQ(pl[1], 2);
    ASSERT_TRUE(find_addr(pl, 129, &a, &p));
    EXPECT_EQ(a, kServer) << "seen: the forwarder as the board saw it";
    ASSERT_TRUE(find_addr(pl, 131, &a, &p));
    EXPECT_EQ(a, kForger);
    ASSERT_TRUE(find_addr(pl, 130, &a, &p));
    EXPECT_EQ(a, kServer);
    EXPECT_EQ(p, 6254);
}

} // namespace
