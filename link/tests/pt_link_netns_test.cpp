// The board's link against tavosim, across network namespaces.
//
//     board namespace                          lan namespace
//   +-------------------------------+        +-----------------------------+
//   | this test: ptDEZProtInitialize |        | tavosim.py link (Python)    |
//   | eth0 10.20.0.2  :5588 :6254    |<-veth->| lan0 10.20.0.1 :5588 :6254  |
//   +-------------------------------+        +-----------------------------+
//
// tavosim is driven through its command lines and reports JSON lines; the
// board side is this process: the application queue appmain read here,
// reliable messages queued on prottx. Loss runs drop 10 % both ways with
// nftables in the lan namespace; KEMA_LINK_SOAK=<count> sets their length.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/pt.h"
#include "link/pt_state.h"
#include "link/tests/support/gw_stubs.h"
#include "link/tests/support/json_peer.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"

namespace {

using Clock = std::chrono::steady_clock;

using linktest::Ev;

// tavosim's link command in the lan namespace.
class Tavosim : public linktest::JsonPeer {
public:
    // The text in extra lands at the end of the command line, which is how tests pass options such
    // as --no-ack. The leading exec makes the shell replace itself with ip, so no shell process
    // stays between the pipe and tavosim.
    Tavosim(const std::string& ns, const std::string& extra = "")
        : JsonPeer("exec ip netns exec " + ns + " python3 " KEMA_SOURCE_DIR
                   "/tools/tavosim/tavosim.py link --local 10.20.0.1 --events " + extra)
    {
    }
};

std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    // The loop variable is unsigned on purpose: with a signed char a byte such as 0xD4 would be
    // negative and c >> 4 would index before the digits. Here 0xD4 gives "d4", lower case like the
    // payload text in tavosim's events, with which the result is compared.
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// A CSLNK-like payload: 9-byte header (type, body length) and a body.
std::string cslnk(uint8_t type, const std::string& body)
{
    std::string m(9, '\0');
    m[5] = 2;
    // The type goes into byte 6 and the body length into bytes 7 and 8, high byte first and
    // without the nine header bytes. A body of 600 bytes gives 0x02 0x58 and a message of 609
    // bytes.
    m[6] = static_cast<char>(type);
    m[7] = static_cast<char>(body.size() >> 8);
    m[8] = static_cast<char>(body.size());
    return m + body;
}

// Fixture that builds a fresh pair of namespaces per test but leaves the link down. The test body
// starts it, through start() or by calling ptDEZProtInitialize itself, so it can first choose who
// reads appmain or who holds a port.
class LinkNetns : public ::testing::Test {
protected:
    // Declared before the topology and so destroyed after it: the namespaces go first, the board
    // root last.
    TempBoardRoot root;
    std::unique_ptr<NetnsTopology> topo;
    uint32_t appmain = PT_MSGQ_INVALID, prottx = PT_MSGQ_INVALID;

    void SetUp() override
    {
        // The skip leaves SetUp here and the test body does not run, but googletest still calls
        // TearDown, with topo null and no link started.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces)";
        topo = std::make_unique<NetnsTopology>();
        ASSERT_TRUE(topo->ok());
        // Both namespaces get a multicast route, because the kernel picks the interface for a
        // group by route when none is named. The multicast parts of the tests depend on it in both
        // directions.
        NetnsTopology::sh(topo->board(), "ip route add 224.0.0.0/4 dev eth0");
        NetnsTopology::sh(topo->lan(), "ip route add 224.0.0.0/4 dev lan0");
        std::string mac = NetnsTopology::sh_out(topo->board(), "cat /sys/class/net/eth0/address");
        // Scanned into unsigned because %x writes a whole unsigned int; the values are narrowed to
        // bytes afterwards. The count of 6 makes an empty or cut answer stop the test here.
        unsigned m[6] = {};
        ASSERT_EQ(std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
        for (int i = 0; i < 6; i++)
            g_oMacAddress[i] = static_cast<uint8_t>(m[i]);
        // This address stays in network byte order, as inet_addr returns it, while
        // ptSetCallServerAddr and ptAddrTlvPut are given host order.
        g_dwLocalIpAddr = inet_addr(NetnsTopology::kBoardEth0);
        ptSetCallServerAddr(0);
    }
    void TearDown() override
    {
        // Runs on every path, also when nothing was started, when an ASSERT ended the test early,
        // or when the test has terminated the link itself. The hook is cleared afterwards so that
        // it does not carry over into the next test.
        ptProtTerminate();
        ptSetGiveUpHook(nullptr);
    }
    void start(bool openApp = true)
    {
        int rc = -1;
        // A socket belongs to the network namespace of the thread that creates it and stays there.
        // Only the start therefore has to run inside the board namespace; the test goes on talking
        // to the link through queues from its own. The value -1 above makes a start that did not
        // run fail.
        NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(0); });
        ASSERT_EQ(rc, 0);
        // With openApp false, appmain is left without a reader, a state in which the link must not
        // acknowledge.
        if (openApp)
            openAppMain();
        prottx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_WRITE, 0);
        ASSERT_NE(prottx, PT_MSGQ_INVALID);
    }
    void openAppMain()
    {
        appmain = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_READ_NB, 0);
        ASSERT_NE(appmain, PT_MSGQ_INVALID);
    }
    // Queues one reliable message for tavosim on prottx: the address element is the first part,
    // the payload the second. Returns 0 once queued, which says nothing about delivery; a full
    // queue gives a non-zero result, on which the soak sender retries.
    int sendToTavo(const std::string& payload)
    {
        // Ten bytes hold the four-byte address and the two-byte port, each behind its type and
        // length byte.
        uint8_t tlv[10];
        ptAddrTlvPut(tlv, ntohl(inet_addr(NetnsTopology::kLanEth0)), 5588);
        return ptMsgSendTwoPart(prottx, 0, 5, 1, tlv, sizeof tlv, reinterpret_cast<const uint8_t*>(payload.data()),
                                static_cast<uint16_t>(payload.size()));
    }
    // Next application message within ms: category and payload.
    bool appMsg(int ms, uint8_t* category, std::string* payload, uint32_t* code = nullptr,
                uint32_t* srcIp = nullptr)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        uint8_t buf[PT_MSG_MAX];
        // The queue is looked at before the clock, so ms = 0 still takes one waiting message. The
        // soak run uses that to empty the queue without sleeping.
        do {
            int n = ptMsgQReceive(appmain, buf, sizeof buf);
            if (n > 0) {
                uint32_t c;
                const uint8_t *d1, *d2;
                uint16_t l1, l2;
                if (ptMsgGetTwoPartChecked(buf, n, &c, &d1, &l1, &d2, &l2) != 0)
                    return false;
                *category = buf[1];
                // The second part is the payload as tavosim sent it; the first part holds the
                // address elements searched below.
                payload->assign(reinterpret_cast<const char*>(d2), l2);
                if (code)
                    *code = c;
                // The four address bytes are copied without swapping, since the element carries
                // them in the machine's own order; callers compare with ntohl(inet_addr(...)). If
                // the element is absent, srcIp keeps its old value.
                int v = ptTlvValue(d1, l1, PT_TLV_IPV4, 4);
                if (srcIp && v >= 0)
                    std::memcpy(srcIp, d1 + v, 4);
                return true;
            }
            usleep(1000);
        } while (Clock::now() < end);
        return false;
    }
    // The store empties on an acknowledgement and also on give-up, which comes about 1100 ms after
    // the send, so a limit of 1000 ms tells the two apart. Callers first wait for tavosim's rx
    // event, so that the datagram has left prottx before the count is read.
    bool waitStoreEmpty(int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (ptTxStoreCount() != 0 && Clock::now() < end)
            usleep(2000);
        // Read once more after the loop, so a store that empties just at the deadline still
        // counts.
        return ptTxStoreCount() == 0;
    }
};

TEST_F(LinkNetns, ReliablePayloadsBothWaysAreAckedAndDeliveredOnce)
{
    start();
    const uint32_t resentBefore = ptRetxStats().resent; // counted for the process
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    Ev e;
    // Before the call server has spoken, the board's code covers the whole
    // datagram; afterwards (version 18) only header and 9 payload bytes,
    // and the acknowledgement is keyed by fixed key 1.
    ASSERT_EQ(sendToTavo(cslnk(0, "status")), 0);
    ASSERT_TRUE(t.next({"rx"}, 2000, &e));
    // Bit 0x80 is clear in this first datagram and set in the report further down (flags 0x84).
    // The pair of checks shows that the board changes its form once it has heard the call server.
    EXPECT_EQ(static_cast<int>(e.num("flags")) & 0x80, 0);
    ASSERT_TRUE(waitStoreEmpty(1000));
    // Call server to board: delivered once, acknowledged.
    std::string order = cslnk(66, std::string(600, 'x'));
    t.cmd("send 10.20.0.2 " + hex(order));
    uint8_t cat;
    std::string got;
    uint32_t code, src;
    ASSERT_TRUE(appMsg(2000, &cat, &got, &code, &src));
    EXPECT_EQ(cat, 4);
    // Code 2 marks a message that came by unicast; the multicast test sees code 4.
    EXPECT_EQ(code, 2u);
    EXPECT_EQ(got, order);
    EXPECT_EQ(src, ntohl(inet_addr("10.20.0.1")));
    ASSERT_TRUE(t.next({"acked"}, 2000, &e));
    EXPECT_EQ(e.num("n"), 1) << "acknowledged at the first send";
    // Board to call server: delivered, acknowledged, the store empties.
    std::string report = cslnk(160, std::string(900, 'r'));
    // The payload is 909 bytes. With the ten address bytes and 16 bytes of message header and
    // fixed fields it takes 935 in prottx, below the queue message limit of 1032.
    ASSERT_EQ(sendToTavo(report), 0);
    ASSERT_TRUE(t.next({"rx"}, 2000, &e));
    EXPECT_EQ(e.str("payload"), hex(report));
    EXPECT_EQ(e.num("cls"), 0x22);
    EXPECT_EQ(static_cast<int>(e.num("flags")), 0x84);
    EXPECT_TRUE(waitStoreEmpty(1000));
    EXPECT_EQ(ptRetxStats().resent - resentBefore, 0u);
    EXPECT_FALSE(appMsg(300, &cat, &got)) << "nothing delivered twice";
}

TEST_F(LinkNetns, RepeatsBadDatagramsAndForeignNodes)
{
    start();
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    uint8_t cat;
    std::string got;
    Ev e;
    // The counters run on for the whole process, so the checks below compare differences with this
    // copy.
    const PtRxStats before = ptRxStats();
    // The same datagram twice: acknowledged twice, delivered once.
    std::string m = cslnk(29, "poll");
    t.cmd("sendx 10.20.0.2 dup " + hex(m));
    ASSERT_TRUE(appMsg(2000, &cat, &got));
    EXPECT_EQ(got, m);
    // Answers to sendx come back as stray_ack events, with the nak flag telling refusal from
    // acceptance, while answers to send come as acked. Two of them here mean that the repeat was
    // acknowledged as well; without that, a sender whose first acknowledgement was lost would go
    // on resending.
    ASSERT_TRUE(t.next({"stray_ack"}, 1000, &e));
    EXPECT_FALSE(e.flag("nak"));
    ASSERT_TRUE(t.next({"stray_ack"}, 1000, &e));
    EXPECT_FALSE(e.flag("nak"));
    EXPECT_FALSE(appMsg(200, &cat, &got));
    EXPECT_EQ(ptRxStats().duplicates - before.duplicates, 1u);
    // Faults draw a NAK and deliver nothing.
    for (const char* fault : {"checksum", "code", "length"}) {
        // The fault's name is also the body, so each datagram differs from the one before and
        // cannot be taken for its repeat by content. One check after the loop covers the delivery
        // of all three.
        t.cmd(std::string("sendx 10.20.0.2 ") + fault + " " + hex(cslnk(29, fault)));
        ASSERT_TRUE(t.next({"stray_ack"}, 1000, &e)) << fault;
        EXPECT_TRUE(e.flag("nak")) << fault;
    }
    EXPECT_FALSE(appMsg(200, &cat, &got));
    // Another node type: acknowledged but not delivered.
    t.cmd("sendx 10.20.0.2 node " + hex(cslnk(29, "gw")));
    ASSERT_TRUE(t.next({"stray_ack"}, 1000, &e));
    EXPECT_FALSE(e.flag("nak"));
    EXPECT_FALSE(appMsg(200, &cat, &got));
    EXPECT_EQ(ptRxStats().notTavo - before.notTavo, 1u);
    // Orders from an address other than the known call server's: dropped.
    ptSetCallServerAddr(ntohl(inet_addr("10.20.0.9")));
    t.cmd("send 10.20.0.2 " + hex(cslnk(66, "x")));
    ASSERT_TRUE(t.next({"acked"}, 2000, &e));
    EXPECT_FALSE(appMsg(200, &cat, &got));
    EXPECT_EQ(ptRxStats().foreign - before.foreign, 1u);
}

// Atomic because the hook runs on one of the link's threads while the test thread polls the value.
std::atomic<int> g_gaveUp{0};
// Milliseconds on the steady clock, the same base as t0 in the test, so the two can be subtracted.
std::atomic<int64_t> g_gaveUpAt{0};
void on_give_up(uint32_t, uint16_t, uint16_t, const uint8_t*, uint16_t)
{
    g_gaveUp++;
    g_gaveUpAt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

TEST_F(LinkNetns, UnacknowledgedDatagramIsResentOnScheduleThenGivenUp)
{
    start();
    Tavosim t(topo->lan(), "--no-ack");
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    g_gaveUp = 0;
    ptSetGiveUpHook(on_give_up);
    // Taken before the message is queued, so the 1100 ms checked below include the way through
    // prottx.
    auto t0 = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    ASSERT_EQ(sendToTavo(cslnk(160, "hook")), 0);
    std::vector<double> times;
    Ev e;
    ASSERT_TRUE(t.next({"rx"}, 1000, &e));
    times.push_back(e.num("t"));
    // The wait of 1500 ms is far longer than the largest gap of 300 ms, so the loop ends only when
    // resending has stopped. One rx and four duplicates make the five sends.
    while (t.next({"duplicate"}, 1500, &e))
        times.push_back(e.num("t"));
    ASSERT_EQ(times.size(), 5u) << "sent five times";
    // The gaps add up to 870 ms. With give-up expected near 1100 ms, the fifth send is left about
    // 230 ms for an answer. Event times are in seconds, hence the factor 1000 below.
    const double gaps[] = {300, 170, 190, 210};
    for (int i = 0; i < 4; i++) {
        double gap = (times[i + 1] - times[i]) * 1000;
        EXPECT_NEAR(gap, gaps[i], 45) << "gap " << i;
    }
    for (int i = 0; i < 100 && !g_gaveUp; i++)
        usleep(10000);
    EXPECT_EQ(g_gaveUp, 1);
    EXPECT_NEAR(static_cast<double>(g_gaveUpAt - t0), 1100, 80);
    // Giving up must also free the store entry, or the next message for this destination would
    // wait behind it.
    EXPECT_EQ(ptTxStoreCount(), 0);
}

// Voluntary context switches of this process's threads named comm (those
// it started carry its name too), or -1 when there is none.
long thread_switches(const std::string& comm)
{
    DIR* d = opendir("/proc/self/task");
    // Stays -1 until a matching thread is found, so a missing thread can be told from one with no
    // switches.
    long n = -1;
    // A failed opendir leaves d null, which ends the loop before its first pass.
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string base = std::string("/proc/self/task/") + e->d_name;
        char name[32] = {};
        FILE* f = std::fopen((base + "/comm").c_str(), "r");
        if (!f)
            continue;
        // The kernel ends the comm file with a newline, hence the one added here. It also keeps
        // only 15 characters of a thread name, so a longer comm would not match; ptPktRxThread has
        // 13.
        bool same = std::fgets(name, sizeof name, f) && comm + "\n" == name;
        std::fclose(f);
        // The second file reuses f. A thread that ends between the two opens makes this one fail
        // and is passed over.
        if (!same || !(f = std::fopen((base + "/status").c_str(), "r")))
            continue;
        char line[128];
        // The format is matched from the start of the line, so nonvoluntary_ctxt_switches does not
        // match. The first hit turns -1 into 0 before adding, and further threads of that name add
        // to the sum.
        while (std::fgets(line, sizeof line, f))
            if (long v; std::sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1)
            n = (n < 0 ? 0 : n) + v;
        std::fclose(f);
    }
    if (d)
        closedir(d);
    return n;
}

TEST_F(LinkNetns, IdleReceiveThreadSleepsUntilInputAndStopsAtOnce)
{
    start();
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    // A reliable exchange first, so a timer was armed and released.
    ASSERT_EQ(sendToTavo(cslnk(160, "once")), 0);
    Ev e;
    ASSERT_TRUE(t.next({"rx"}, 2000, &e));
    ASSERT_TRUE(waitStoreEmpty(1000));
    // Lets the work that follows the acknowledgement settle, so that its wake-ups fall before the
    // first sample.
    usleep(100 * 1000);
    long before = thread_switches("ptPktRxThread");
    // Needed for the difference below: if no thread were found, both samples would be -1 and their
    // difference 0 would look like a perfect sleeper.
    ASSERT_GE(before, 0);
    usleep(600 * 1000);
    long woke = thread_switches("ptPktRxThread") - before;
    EXPECT_LE(woke, 3) << "no timer armed, nothing received: the thread waits (a 30 ms poll wakes 20 times)";
    // An order still arrives at once.
    std::string order = cslnk(66, "order");
    t.cmd("send 10.20.0.2 " + hex(order));
    uint8_t cat;
    std::string got;
    ASSERT_TRUE(appMsg(1000, &cat, &got));
    EXPECT_EQ(got, order);
    auto t0 = Clock::now();
    // The test stops the link itself to time it, so TearDown calls ptProtTerminate a second time.
    ptProtTerminate();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 500)
        << "the stop wakes the waiting receive thread";
}

TEST_F(LinkNetns, OneDatagramInFlightPerDestinationAndNakResendsAtOnce)
{
    start();
    Tavosim t(topo->lan(), "--no-ack");
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    ASSERT_EQ(sendToTavo(cslnk(160, "first")), 0);
    ASSERT_EQ(sendToTavo(cslnk(161, "second")), 0);
    Ev e;
    ASSERT_TRUE(t.next({"rx"}, 1000, &e));
    EXPECT_EQ(e.str("payload"), hex(cslnk(160, "first")));
    double first = e.num("t");
    int seq = static_cast<int>(e.num("seq"));
    // A NAK from the call server: resent at once, not after 300 ms.
    t.cmd("nak 10.20.0.2 " + std::to_string(seq));
    ASSERT_TRUE(t.next({"duplicate"}, 1000, &e));
    // The limit of 150 ms is half the first scheduled gap of 300 ms, so an ordinary resend cannot
    // pass for the answer to the NAK.
    EXPECT_LT((e.num("t") - first) * 1000, 150);
    // The second waits while the first is unacknowledged.
    EXPECT_FALSE(t.next({"rx"}, 500, &e));
    // From here tavosim acknowledges, so the next repeat of the first datagram releases the
    // second. Those repeats are reported as duplicate, which is why only rx is awaited.
    t.cmd("ack on");
    ASSERT_TRUE(t.next({"rx"}, 1500, &e));
    EXPECT_EQ(e.str("payload"), hex(cslnk(161, "second")));
    EXPECT_TRUE(waitStoreEmpty(1500));
}

TEST_F(LinkNetns, NoAcknowledgementWhileTheApplicationQueueHasNoReader)
{
    start(false);
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    t.cmd("send 10.20.0.2 " + hex(cslnk(66, "early")));
    Ev e;
    ASSERT_TRUE(t.next({"resent"}, 1000, &e)) << "no ack: the call server resends";
    // The reader arrives between two resends. The refused copy must not have been remembered as
    // received: the next one would then be acknowledged as a repeat and its payload would not
    // reach the application.
    openAppMain();
    ASSERT_TRUE(t.next({"acked"}, 1500, &e));
    uint8_t cat;
    std::string got;
    ASSERT_TRUE(appMsg(500, &cat, &got));
    EXPECT_EQ(got, cslnk(66, "early"));
    EXPECT_FALSE(appMsg(300, &cat, &got)) << "delivered once";
    EXPECT_GE(ptRxStats().refused, 1u);
}

TEST_F(LinkNetns, SequenceWrapsPastFfffAndMulticastPathFilters)
{
    start();
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    // Sets the last number used, so the next send takes 0xFFFE. Waiting for the store to empty in
    // each round keeps one message in flight and the numbers in order.
    ptPktSetSeqForTest(0xFFFD);
    std::vector<int> seqs;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(sendToTavo(cslnk(160, std::to_string(i))), 0);
        Ev e;
        ASSERT_TRUE(t.next({"rx"}, 1000, &e));
        seqs.push_back(static_cast<int>(e.num("seq")));
        ASSERT_TRUE(waitStoreEmpty(1000));
    }
    // After 0xFFFE the count goes on with 0, without using 0xFFFF.
    EXPECT_EQ(seqs, (std::vector<int>{0xFFFE, 0, 1}));
    // Board multicast reaches the call server's group socket.
    std::string reg = cslnk(31, "registration");
    ASSERT_EQ(ptMsgSendMulticast(prottx, 0, reinterpret_cast<const uint8_t*>(reg.data()),
                                 static_cast<uint16_t>(reg.size())), 0);
    Ev e;
    ASSERT_TRUE(t.next({"rx"}, 1000, &e));
    EXPECT_TRUE(e.flag("mcast"));
    EXPECT_EQ(e.str("payload"), hex(reg));
    // Multicast type 31 for this board's MAC passes; for another, not.
    std::string mine = cslnk(31, std::string("\x01\x06", 2) +
                                     std::string(reinterpret_cast<char*>(g_oMacAddress), 6));
    // The explicit length 8 is needed because the text contains zero bytes; without it the string
    // would end after three. Both bodies are 01 06 followed by six MAC bytes.
    std::string other = cslnk(31, std::string("\x01\x06\x02\x00\x00\x00\x00\x01", 8));
    // Gives the board's own registration, sent to the group above, time to come back and be
    // counted before the baseline is taken.
    usleep(100000);
    uint32_t filtered = ptRxStats().mcastFiltered;  // the board's own multicast counts too
    // The datagram for the other MAC goes first: if the filter let it through, it would be the
    // first message read and the comparison with mine would fail.
    t.cmd("mcast " + hex(other));
    t.cmd("mcast " + hex(mine));
    uint8_t cat;
    std::string got;
    uint32_t code;
    ASSERT_TRUE(appMsg(1000, &cat, &got, &code));
    EXPECT_EQ(got, mine);
    EXPECT_EQ(code, 4u);
    EXPECT_FALSE(appMsg(200, &cat, &got));
    EXPECT_EQ(ptRxStats().mcastFiltered - filtered, 1u);
}

TEST_F(LinkNetns, DirectSendingGoesToTheCallServersMacOnTheRawPath)
{
    start();
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    std::string mac = NetnsTopology::sh_out(topo->lan(), "cat /sys/class/net/lan0/address");
    unsigned m[6] = {};
    ASSERT_EQ(std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
    // The hook's globals change under the send lock, under which it runs.
    {
        // The lock ends with this block, before the message is queued, so the link's threads can
        // take it again to send.
        PtSendLock lock;
        g_stubTavpIp = ntohl(inet_addr(NetnsTopology::kLanEth0));
        g_stubDirectSend = 1;
        // A wrong MAC: the frame goes to nobody, so the raw path was taken.
        for (int i = 0; i < 6; i++)
            g_stubTavpMac[i] = static_cast<uint8_t>(0x02 + i);
    }
    Ev e;
    ASSERT_EQ(sendToTavo(cslnk(160, "lost")), 0);
    // 400 ms cover the first send and the first resend at about 300 ms.
    EXPECT_FALSE(t.next({"rx"}, 400, &e));
    // The right MAC: goes out once the lost one is given up.
    {
        PtSendLock lock;
        for (int i = 0; i < 6; i++)
            g_stubTavpMac[i] = static_cast<uint8_t>(m[i]);
    }
    ASSERT_EQ(sendToTavo(cslnk(160, "direct")), 0);
    // The wait is long because the lost datagram still blocks this destination until its give-up
    // at about 1100 ms. The payload check also shows that its resends did not go to the new MAC,
    // for then "lost" would have arrived first.
    ASSERT_TRUE(t.next({"rx"}, 2000, &e));
    EXPECT_EQ(e.str("payload"), hex(cslnk(160, "direct")));
    EXPECT_EQ(e.num("port"), 5588) << "sent from the link's own port";
    g_stubDirectSend = 0;
}

TEST_F(LinkNetns, BringUpIsOnceAndFailsCleanlyWhenThePortIsTaken)
{
    // Port 5588 held on every address: neither bind works.
    int blocker = -1;
    NetnsTopology::run_in(topo->board(), [&] {
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(5588);
        // Failure is carried out as -1, since an ASSERT inside the lambda would leave only the
        // lambda and not the test.
        if (bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(blocker);
            blocker = -1;
        }
    });
    ASSERT_GE(blocker, 0);
    int rc = 0;
    NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(0); });
    EXPECT_EQ(rc, -1);
    // A failed start must leave both sockets at -1, with nothing half open, so that the call after
    // close(blocker) can start from the beginning.
    EXPECT_EQ(g_ptStack.ucSock, -1);
    EXPECT_EQ(g_ptStack.mcSock, -1);
    close(blocker);
    // Now it starts, once; a second call changes nothing.
    NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(1); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ptFwdGetState(), 2u) << "flags bit 0: firewall detection on, idle";
    int sock = g_ptStack.ucSock;
    // This call asks for flags 0 while the link runs with 1. The socket and state 2 stay as they
    // are, so new flags take effect only after ptProtTerminate, as the last start with state 1
    // shows.
    NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(0); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_ptStack.ucSock, sock);
    EXPECT_EQ(ptFwdGetState(), 2u);
    ptProtTerminate();
    NetnsTopology::run_in(topo->board(), [&] { rc = ptDEZProtInitialize(0); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ptFwdGetState(), 1u);
}

// 10 % loss both ways: every message arrives once at the other side's
// application or is reported given up; nothing is duplicated.
std::mutex g_gaveMu;
std::set<std::string> g_gaveBodies;
void on_give_up_soak(uint32_t, uint16_t, uint16_t, const uint8_t* d, uint16_t len)
{
    // The hook runs on a link thread, and the test reads the set from its own.
    std::lock_guard<std::mutex> g(g_gaveMu);
    // The message number follows 14 bytes of link header and the 9-byte cslnk header. A soak
    // datagram of 71 bytes leaves 48 after those 23, of which the first eight, the digits, are
    // kept as the key.
    g_gaveBodies.insert(std::string(reinterpret_cast<const char*>(d) + 14 + 9, 8 < len - 23 ? 8 : len - 23));
}

TEST_F(LinkNetns, LossBothWaysDeliversExactlyOnceOrGivesUp)
{
    const char* env = std::getenv("KEMA_LINK_SOAK");
    const int count = env ? std::atoi(env) : 150;
    start();
    // Values 0 to 9 out of 100 are dropped, which is 10 %. One rule takes what arrives for port
    // 5588, the other what leaves from it. The backslash keeps the shell from reading < as a
    // redirection. The rules live in the lan namespace and vanish with it.
    ASSERT_EQ(NetnsTopology::sh(topo->lan(),
                                "nft add table inet loss && "
                                "nft add chain inet loss in \"{ type filter hook input priority 0; }\" && "
                                "nft add chain inet loss out \"{ type filter hook output priority 0; }\" && "
                                "nft add rule inet loss in udp dport 5588 numgen random mod 100 \\< 10 drop && "
                                "nft add rule inet loss out udp sport 5588 numgen random mod 100 \\< 10 drop"),
              0);
    Tavosim t(topo->lan());
    ASSERT_TRUE(t.next({"ready"}, 5000, nullptr));
    {
        std::lock_guard<std::mutex> g(g_gaveMu);
        g_gaveBodies.clear();
    }
    ptSetGiveUpHook(on_give_up_soak);
    t.cmd("soak 10.20.0.2 " + std::to_string(count) + " 64");
    std::atomic<bool> senderStuck{false};
    // The thread uses locals by reference and has to be joined before they go. Until the join
    // below only EXPECT may be used: a failing ASSERT would return and destroy a running
    // std::thread, which ends the process.
    std::thread sender([&] {
        // For the default count of 150 this is 60 + 30 = 90 seconds, the same limit as for the
        // receiving loop and for tavosim's wait-idle.
        const auto giveUp = Clock::now() + std::chrono::seconds(60 + count / 5);
        for (int i = 0; i < count; i++) {
            char b[16];
            std::snprintf(b, sizeof b, "%08d", i);
            std::string body = cslnk(163, std::string(b) + std::string(40, 'd'));
            while (sendToTavo(body) != 0) {
                if (Clock::now() > giveUp) { // prottx never drained
                    senderStuck = true;
                    return;
                }
                usleep(1000);   // prottx full: wait for the transmit thread
            }
            usleep(200);
        }
    });
    std::map<std::string, int> boardGot;
    auto end = Clock::now() + std::chrono::seconds(60 + count / 5);
    uint8_t cat;
    std::string got;
    int tavoRx = 0;
    std::map<std::string, int> tavoGot;
    Ev e;
    t.cmd("wait-idle " + std::to_string(60 + count / 5));
    bool tavoIdle = false;
    while (Clock::now() < end) {
        // Both receivers are emptied in turn, and the 5 ms wait on tavosim's events paces the
        // loop. The first eight payload characters serve as the message's key.
        while (appMsg(0, &cat, &got))
            boardGot[got.substr(0, 8)]++;
        while (t.next({"rx", "idle"}, 5, &e)) {
            if (e.ev() == "idle") {
                tavoIdle = true;
                continue;
            }
            std::string p = e.str("payload");
            // The payload is hex text here: the 9-byte header takes 18 characters, and the next 16
            // are the eight digits of the message number.
            tavoGot[p.substr(18, 16)]++;
            tavoRx++;
        }
        if (tavoIdle && ptTxStoreCount() == 0 && tavoRx + static_cast<int>(g_gaveBodies.size()) >= count)
            break;
    }
    sender.join();
    EXPECT_FALSE(senderStuck.load()) << "the transmit queue stayed full: the board's sender gave up";
    usleep(200000);
    while (appMsg(0, &cat, &got))
        boardGot[got.substr(0, 8)]++;
    int tavoGaveUp = t.count("gave_up");
    int boardDup = 0, tavoDup = 0;
    // Counts the messages that came more than once, not the extra copies: one that arrived three
    // times adds 1.
    for (auto& [k, n] : boardGot)
        boardDup += n > 1;
    for (auto& [k, n] : tavoGot)
        tavoDup += n > 1;
    int boardGaveUp;
    {
        std::lock_guard<std::mutex> g(g_gaveMu);
        boardGaveUp = static_cast<int>(g_gaveBodies.size());
    }
    // The resent figure is the total of the process, so earlier tests in the same run are
    // included.
    std::printf("loss run: %d each way; board delivered %zu (gave-up reports by tavosim %d), "
                "tavosim delivered %zu (gave-up reports by board %d); duplicates %d / %d; "
                "board resent %u\n",
                count, boardGot.size(), tavoGaveUp, tavoGot.size(), boardGaveUp, boardDup, tavoDup,
                ptRetxStats().resent);
    EXPECT_EQ(boardDup, 0);
    EXPECT_EQ(tavoDup, 0);
    // At least, not exactly: when only the acknowledgements are lost, a message is both delivered
    // and reported given up, and the sum exceeds count.
    EXPECT_GE(static_cast<int>(boardGot.size()) + tavoGaveUp, count);
    EXPECT_GE(static_cast<int>(tavoGot.size()) + boardGaveUp, count);
    EXPECT_LE(static_cast<int>(boardGot.size()), count);
    EXPECT_LE(static_cast<int>(tavoGot.size()), count);
}

} // namespace
