// Receive processing, duplicate filter, store and retransmission on the
// service's own clock, without sockets (datagrams are fed to the receive
// processing directly; sends go nowhere).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "link/pt.h"
#include "link/pt_state.h"
#include "platform/testing/board_root.h"

namespace {

constexpr uint32_t kTavo = 0x0A140001;   // 10.20.0.1
constexpr uint32_t kOwn = 0x0A140002;

std::vector<uint8_t> dgram(uint8_t cls, uint8_t flags, uint16_t seq, const std::string& payload,
                           uint32_t keyHost = kTavo, uint16_t ackSeq = 0xFFFF, uint8_t node = 0x21)
{
    std::vector<uint8_t> d(14 + payload.size());
    d[0] = 18;
    d[1] = node;
    d[2] = cls;
    d[3] = flags;
    d[4] = static_cast<uint8_t>(payload.size() >> 8);
    d[5] = static_cast<uint8_t>(payload.size());
    d[6] = static_cast<uint8_t>(seq >> 8);
    d[7] = static_cast<uint8_t>(seq);
    d[8] = static_cast<uint8_t>(ackSeq >> 8);
    d[9] = static_cast<uint8_t>(ackSeq);
    std::memcpy(d.data() + 14, payload.data(), payload.size());
    uint16_t c = ptPktChecksum(d.data());
    std::memcpy(d.data() + 10, &c, 2);
    uint16_t a = ptPktAuthCode(d.data(), htonl(keyHost), !(flags & PT_PKT_FLAG_AUTH_HDR));
    std::memcpy(d.data() + 12, &a, 2);
    return d;
}

std::string cslnk(uint8_t type, const std::string& body)
{
    std::string m(9, '\0');
    m[6] = static_cast<char>(type);
    m[7] = static_cast<char>(body.size() >> 8);
    m[8] = static_cast<char>(body.size());
    return m + body;
}

class RxStore : public ::testing::Test {
protected:
    TempBoardRoot root;
    uint32_t app = PT_MSGQ_INVALID, tx = PT_MSGQ_INVALID, txw = PT_MSGQ_INVALID;
    void SetUp() override
    {
        g_ptStack.ownIPv4 = kOwn;
        g_ptStack.callServerIPv4 = 0;
        ptMsgQInit();
        ptTimerInit();
        ptTxStoreInit();
        ptRxDupInit();
        app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
        tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ, 1);
        txw = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0);
    }
    void TearDown() override
    {
        ptTimerFlush();
        ptTxStoreTerm();
        ptTimerTerm();
        ptMsgQTerm();
    }
    void feed(const std::vector<uint8_t>& d, uint32_t src = kTavo, uint16_t port = 5588, bool mc = false)
    {
        ptPktRxProcessForTest(d.data(), static_cast<int>(d.size()), src, port, mc);
    }
    std::vector<std::string> drain(uint32_t h)
    {
        std::vector<std::string> out;
        uint8_t buf[PT_MSG_MAX];
        int n;
        while ((n = ptMsgQReceive(h, buf, sizeof buf)) > 0) {
            const uint8_t* d2;
            uint16_t l2;
            if (ptMsgGetTwoPartChecked(buf, n, nullptr, nullptr, nullptr, &d2, &l2) == 0)
                out.emplace_back(reinterpret_cast<const char*>(d2), l2);
        }
        return out;
    }
    void sendReliable(const std::string& payload, uint32_t dest = kTavo)
    {
        uint8_t msg[PT_MSG_MAX], tlv[10];
        ptAddrTlvPut(tlv, dest, 5588);
        int body = ptMsgPutTwoPart(msg, 1, tlv, 10, reinterpret_cast<const uint8_t*>(payload.data()),
                                   static_cast<uint16_t>(payload.size()));
        ptMsgSetHeader(msg, 0, 5, static_cast<uint16_t>(body));
        ASSERT_EQ(ptPktSend(msg, PT_PKT_FLAG_RELIABLE, 0), 0);
    }
    void at(uint64_t ms)
    {
        ptTimerTestAdvance(ms * 1000);
        ptTimerExpire();
    }
};

TEST_F(RxStore, UnacknowledgedDatagramIsResentFourTimesThenGivenUp)
{
    PtRetxStats s0 = ptRetxStats();
    sendReliable(cslnk(160, "x"));
    EXPECT_EQ(ptTxStoreCount(), 1);
    // 0, 300, 470, 660, 870 ms; given up at 1100 ms.
    const uint64_t step[] = {300, 170, 190, 210};
    for (int i = 0; i < 4; i++) {
        at(step[i] - 3);
        EXPECT_EQ(ptRetxStats().resent - s0.resent, static_cast<uint32_t>(i)) << "early " << i;
        at(3);
        EXPECT_EQ(ptRetxStats().resent - s0.resent, static_cast<uint32_t>(i + 1)) << "resend " << i;
    }
    at(227);
    EXPECT_EQ(ptTxStoreCount(), 1);
    at(3);
    EXPECT_EQ(ptRetxStats().givenUp - s0.givenUp, 1u);
    EXPECT_EQ(ptTxStoreCount(), 0);
    EXPECT_EQ(ptTimerCount(), 0);
}

TEST_F(RxStore, AckReleasesOnlyFromTheDestinationAndTheNextGoesOut)
{
    ptPktSetSeqForTest(100);
    PtRetxStats s0 = ptRetxStats();
    sendReliable(cslnk(160, "a"));      // seq 101
    sendReliable(cslnk(160, "b"));      // seq 102, waits
    sendReliable(cslnk(160, "c"), 0x0A140009);  // another destination: goes now
    EXPECT_EQ(ptRetxStats().sent - s0.sent, 2u);
    feed(dgram(0x12, PT_PKT_FLAG_ACK, 7, "", 0x0A140005, 101), 0x0A140005);
    EXPECT_EQ(ptTxStoreCount(), 3) << "ack from another address";
    feed(dgram(0x12, PT_PKT_FLAG_ACK, 8, "", kTavo, 101));
    EXPECT_EQ(ptTxStoreCount(), 2);
    ptTimerExpire();
    EXPECT_EQ(ptRetxStats().resent - s0.resent, 1u) << "the waiting datagram's first send";
    feed(dgram(0x12, PT_PKT_FLAG_ACK, 9, "", kTavo, 102));
    feed(dgram(0x12, PT_PKT_FLAG_ACK, 10, "", 0x0A140009, 103), 0x0A140009);
    EXPECT_EQ(ptTxStoreCount(), 0);
}

TEST_F(RxStore, NakActsOnlyFromTheDestination)
{
    ptPktSetSeqForTest(200);
    PtRetxStats s0 = ptRetxStats();
    sendReliable(cslnk(160, "a"));      // seq 201
    feed(dgram(0x12, PT_PKT_FLAG_NAK, 1, "", 0x0A140005, 201), 0x0A140005);
    ptTimerExpire();
    EXPECT_EQ(ptRetxStats().resent - s0.resent, 0u);
    feed(dgram(0x12, PT_PKT_FLAG_NAK, 2, "", kTavo, 201));
    ptTimerExpire();
    EXPECT_EQ(ptRetxStats().resent - s0.resent, 1u);
}

TEST_F(RxStore, UnsoundBlocksFailAloneAndAreFreed)
{
    PtRetxStats s0 = ptRetxStats();
    sendReliable(cslnk(160, "keep"));
    // A block whose links disagree with the list (never committed, marked
    // as if it were): freed alone, the list stays whole.
    PT_TX_PKT* stray = ptTxStoreAlloc(8);
    stray->storeMark = 0x1234;
    ptTxStoreRelease(stray);
    EXPECT_EQ(ptRetxStats().unsound - s0.unsound, 1u);
    EXPECT_EQ(ptTxStoreCount(), 1);
    // A committed block whose fields were overwritten: its time-out frees
    // it instead of resending it.
    PT_TX_PKT* bad = ptTxStoreAlloc(4);
    bad->desc.ipv4 = 0x0A140009;
    bad->hdr.seq = htons(77);
    bad->hdr.length = htons(4);
    ptTxStoreCommit(bad);
    ptTimerStart(10, PT_RETX_TAG | 77, reinterpret_cast<uintptr_t>(bad), -1, ptPktRetransmitTimeout, 1,
                 nullptr);
    bad->timeout = 9999;
    at(10);
    EXPECT_EQ(ptRetxStats().unsound - s0.unsound, 2u);
    EXPECT_EQ(ptRetxStats().resent - s0.resent, 0u);
    EXPECT_EQ(ptTxStoreCount(), 1) << "the sound datagram is still held";
}

TEST_F(RxStore, ContainerPartsAreSplitWithinThePayload)
{
    std::string inner;
    for (int i = 0; i < 5; i++)
        inner += cslnk(static_cast<uint8_t>(160 + i), std::string(1, static_cast<char>('a' + i)));
    feed(dgram(0x21, PT_PKT_FLAG_RELIABLE, 1, cslnk(28, inner)));
    auto got = drain(app);
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(got[i], cslnk(static_cast<uint8_t>(160 + i), std::string(1, static_cast<char>('a' + i))));
    // An inner part claiming more than is there ends the split.
    std::string bad = cslnk(160, "a") + cslnk(161, "b");
    bad[9 + 8] = 50;    // second part's body length beyond the container
    feed(dgram(0x21, PT_PKT_FLAG_RELIABLE, 2, cslnk(28, bad)));
    EXPECT_EQ(drain(app), (std::vector<std::string>{cslnk(160, "a")}));
    // A container whose own length reaches past the datagram is dropped.
    std::string c = cslnk(28, cslnk(160, "a"));
    c[8] = static_cast<char>(c[8] + 40);
    feed(dgram(0x21, PT_PKT_FLAG_RELIABLE, 3, c));
    EXPECT_TRUE(drain(app).empty());
}

// Every length the link accepts, up to the 1020-byte datagram, reaches the
// application with its sender elements and is acknowledged.
TEST_F(RxStore, LargestDatagramsAreDeliveredAndAcknowledged)
{
    for (size_t dlen : {1000u, 1012u, 1013u, 1016u, 1020u}) {
        const size_t payload = dlen - 14;
        const std::string m = cslnk(66, std::string(payload - 9, 'x'));
        PtRxStats s0 = ptRxStats();
        feed(dgram(0x21, PT_PKT_FLAG_RELIABLE, static_cast<uint16_t>(dlen), m));
        PtRxStats s1 = ptRxStats();
        EXPECT_EQ(drain(app), (std::vector<std::string>{m})) << dlen;
        EXPECT_EQ(s1.acksSent - s0.acksSent, 1u) << dlen;
        EXPECT_EQ(s1.refused, s0.refused) << dlen;
    }
}

// The call-server version comes from any valid unicast class 2/1 datagram,
// whoever sent it; a multicast one leaves it alone.
TEST_F(RxStore, CallServerVersionIsTakenFromAnyValidUnicastServerMessage)
{
    g_ptStack.callServerIPv4 = kTavo;
    g_ptStack.tavoVersion = 0;
    auto d = dgram(0x21, 0, 1, cslnk(29, "p"), 0x0A140009);
    d[0] = 19;
    uint16_t c = ptPktChecksum(d.data());
    std::memcpy(d.data() + 10, &c, 2);
    uint16_t a = ptPktAuthCode(d.data(), htonl(0x0A140009), true);
    std::memcpy(d.data() + 12, &a, 2);
    feed(d, 0x0A140009);
    EXPECT_EQ(g_ptStack.tavoVersion, 19) << "from another address than the call server's";
    auto m = dgram(0x21, PT_PKT_FLAG_MULTICAST, 2, cslnk(29, "p"));
    m[0] = 23;
    c = ptPktChecksum(m.data());
    std::memcpy(m.data() + 10, &c, 2);
    a = ptPktAuthCode(m.data(), htonl(kTavo), true);
    std::memcpy(m.data() + 12, &a, 2);
    feed(m, kTavo, 6254, true);
    EXPECT_EQ(g_ptStack.tavoVersion, 19);
    drain(app);
}

TEST_F(RxStore, DuplicatesWithinThreeSecondsPerSource)
{
    auto d = dgram(0x21, PT_PKT_FLAG_RELIABLE, 5, cslnk(29, "p"));
    feed(d);
    feed(d);
    EXPECT_EQ(drain(app).size(), 1u);
    feed(d, kTavo, 5589);   // another source port: its own record
    EXPECT_EQ(drain(app).size(), 1u);
    ptTimerTestAdvance(3000 * 1000);
    feed(d);
    EXPECT_EQ(drain(app).size(), 1u) << "older than 3 s: delivered again";
}

TEST_F(RxStore, FullApplicationQueueLeavesTheDatagramUnacknowledged)
{
    std::string big = cslnk(66, std::string(980, 'f'));
    PtRxStats s0 = ptRxStats();
    int sent = 0;
    for (uint16_t seq = 1; seq < 40; seq++) {
        feed(dgram(0x21, PT_PKT_FLAG_RELIABLE, seq, big));
        sent++;
        if (ptRxStats().refused != s0.refused)
            break;
    }
    PtRxStats s1 = ptRxStats();
    ASSERT_EQ(s1.refused - s0.refused, 1u) << "the queue filled";
    EXPECT_EQ(s1.acksSent - s0.acksSent, static_cast<uint32_t>(sent - 1)) << "no ack for the refused one";
    // Once the application has read, the retransmitted copy is taken.
    drain(app);
    feed(dgram(0x21, PT_PKT_FLAG_RELIABLE, static_cast<uint16_t>(sent), big));
    EXPECT_EQ(drain(app).size(), 1u);
    EXPECT_EQ(ptRxStats().acksSent - s1.acksSent, 1u);
}

TEST_F(RxStore, EchoRepliesAreRateLimited)
{
    drain(tx);
    for (uint16_t i = 0; i < 30; i++)
        feed(dgram(0x53, PT_PKT_FLAG_ECHO, i, "ping", 0x0A140000u + 50 + i), 0x0A140000u + 50 + i);
    auto q = drain(tx);
    EXPECT_GE(q.size(), 9u);
    EXPECT_LE(q.size(), 11u);
    EXPECT_EQ(q[0], "ping");
}

TEST_F(RxStore, MulticastRegistrationFilterStaysInsideThePayload)
{
    g_ptStack.ownMac[0] = 0x02;
    for (int i = 1; i < 6; i++)
        g_ptStack.ownMac[i] = static_cast<uint8_t>(i);
    const std::string mac(reinterpret_cast<const char*>(g_ptStack.ownMac), 6);
    struct Case {
        std::string payload;
        bool delivered;
    } cases[] = {
        {cslnk(31, std::string("\x01\x06", 2) + mac), true},
        {cslnk(31, std::string("\x03\x01\x00\x01\x06", 5) + mac), true},
        {cslnk(31, std::string("\x01\x06\x02\x00\x00\x00\x00\x09", 8)), false},
        {cslnk(31, "\x05\x01z"), false},
        // Element 1 cut short by the end of the datagram.
        {cslnk(31, std::string("\x01\x06", 2) + mac).substr(0, 14), false},
    };
    uint16_t seq = 1;
    for (auto& c : cases) {
        std::string p = c.payload;
        feed(dgram(0x21, PT_PKT_FLAG_MULTICAST, seq++, p), kTavo, 5588, true);
        EXPECT_EQ(drain(app).size(), c.delivered ? 1u : 0u) << seq;
    }
}

TEST(PtAuthSettings, ParsedFromTextAndRefusedWhenMalformed)
{
    ptAuthParams p = ptAuthDefaults();
    EXPECT_EQ(ptAuthParse("801,4021,7fdf,fbff,ffff,fffe", "172.31.255.1,172.31.255.3,172.31.255.4", &p), 0);
    EXPECT_EQ(0, std::memcmp(&p, &ptAuthDefaults(), sizeof p));
    EXPECT_EQ(ptAuthParse("1,2,3,4,5,6", "1.2.3.4,5.6.7.8,9.10.11.12", &p), 0);
    EXPECT_EQ(p.mod2, 6);
    EXPECT_EQ(p.key4, inet_addr("9.10.11.12"));
    ptAuthParams q = p;
    for (const char* bad : {"1,2,3,4,5", "1,2,3,4,5,1", "1,2,3,4,5,10000", "1,2,3,4,5,6,7"})
        EXPECT_EQ(ptAuthParse(bad, nullptr, &q), -1) << bad;
    for (const char* bad : {"1.2.3.4,5.6.7.8", "1.2.3.4,5.6.7.8,9.10.11.300", "a,b,c"})
        EXPECT_EQ(ptAuthParse(nullptr, bad, &q), -1) << bad;
    EXPECT_EQ(0, std::memcmp(&p, &q, sizeof p)) << "a refused text changes nothing";
}

} // namespace
