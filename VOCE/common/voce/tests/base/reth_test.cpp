// DTL and RETH against dspsim: device list and dispatch, the wire packing
// in both directions, and malformed exchanges dropped without harm.
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/reth.h"
#include "VOCE/common/voce/tests/base/dspsim_fixture.h"
#include "VOCE/common/voce/ut.h"
#include "platform/testing/board_root.h"

#include <gtest/gtest.h>
#include "platform/testing/seed.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <net/if.h>
#include <thread>
#include <vector>

namespace {

// What the read callback saw: copies of every message.
struct Got {
    // The fifo is copied by value, so no test depends on the message's own buffer once the
    // callback has returned.
    uint32_t dev;
    uint16_t flags, length, channel;
    std::vector<uint8_t> fifo;
};

// Guards g_got, which the receive thread appends to while the test thread reads it.
std::mutex g_m;
std::vector<Got> g_got;

// Runs on the receive thread. It copies uFifoLength bytes, not usLength, so the tests also see the
// zero bytes after the last command. The copy is made before locking, which keeps the lock short.
void on_read(uint32_t dev, DTL_Msg* m)
{
    Got g{dev, m->usFlags, m->usLength, m->usChannel, {}};
    g.fifo.assign(m->pFifo, m->pFifo + m->uFifoLength);
    std::lock_guard<std::mutex> l(g_m);
    g_got.push_back(std::move(g));
}

size_t got_count()
{
    std::lock_guard<std::mutex> l(g_m);
    return g_got.size();
}

// Returns a copy because a later push_back may reallocate the vector and invalidate a reference.
Got got_at(size_t i)
{
    std::lock_guard<std::mutex> l(g_m);
    return g_got.at(i);
}

const uint8_t kDev0[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};

// Every test gets its own board root and simulator. The order of the members matters: sim needs
// root's path when it is built, and it is destroyed first, so the simulator ends before its
// directory goes away.
class Reth : public testing::Test {
protected:
    TempBoardRoot root;
    DspSim sim{root.path()};

    void SetUp() override
    {
        KEMA_REQUIRE_DSP_NET();
        ASSERT_TRUE(sim.ok()) << "dspsim did not start";
        {
            std::lock_guard<std::mutex> l(g_m);
            // The list outlives a single test, and tests wait for exact totals such as got_count()
            // == 1, so it must start empty.
            g_got.clear();
        }
        ASSERT_EQ(UT_Init(), 0);
        ASSERT_EQ(DTL_Init(on_read), 0);
    }
    // GoogleTest calls this even when SetUp skipped or failed, or when the test has already shut
    // DTL down. DTL_Shutdown then just returns an error, which is ignored here.
    void TearDown() override
    {
        DTL_Shutdown();
        UT_Close();
    }

    // Sends one device command (class 6, type 0) and waits for n messages.
    bool round_trip(uint16_t fcode, size_t n = 1, uint8_t index = 5)
    {
        // The function code goes in low byte first: 0x0100 becomes 0x00, 0x01. Length 10 takes up
        // 12 bytes, and 4 zero bytes follow.
        uint8_t fifo[16] = {10, index, 0, 6, uint8_t(fcode), uint8_t(fcode >> 8), 0, 0, 0, 0};
        DTL_Msg m{3, 12, 0xFFFF, 0, 16, fifo};
        // Counted before the write, because the reply can arrive on the receive thread before
        // DTL_Write returns.
        size_t before = got_count();
        if (DTL_Write(0, &m) != 0)
            return false;
        // Any new message counts, not just the matching reply, so late messages from earlier
        // traffic must have arrived before this helper is called.
        return wait_for([&] { return got_count() >= before + n; });
    }
};

TEST_F(Reth, DeviceListCallsAndTheirErrors)
{
    uint8_t fifo[12] = {10, 1, 0, 6, 0x00, 0x01};
    DTL_Msg m{3, 12, 0xFFFF, 0, 12, fifo};
    EXPECT_EQ(DTL_Init(on_read), DTL_ERR_ALREADY_INIT);
    // Device 3 is in the list but not open, while 12 is not in the list at all; the two give
    // different errors.
    EXPECT_EQ(DTL_Write(3, &m), DTL_ERR_NOT_OPEN);
    EXPECT_EQ(DTL_Write(12, &m), DTL_ERR_NO_DEVICE);
    EXPECT_EQ(DTL_Write(0, nullptr), DTL_ERR_NULL);
    EXPECT_EQ(DTL_Open(12), DTL_ERR_NO_DEVICE);
    EXPECT_EQ(DTL_Open(0), 0);
    EXPECT_EQ(DTL_Open(0), DTL_ERR_ALREADY_OPEN);
    EXPECT_EQ(DTL_Close(0), 0);
    EXPECT_EQ(DTL_Close(0), DTL_ERR_NOT_OPEN);
    // Reset works on a listed device even though it was closed just above.
    EXPECT_EQ(DTL_Reset(0), 0);
    EXPECT_EQ(DTL_Reset(12), DTL_ERR_NO_DEVICE);

    DTL_AddrBlock blk{};
    DTL_ItfInfo info{};
    EXPECT_EQ(DTL_QueryInterface(0, &info), DTL_ERR_NULL);
    // The caller supplies the address block that the query fills. Without it the query fails, as
    // the call before this one shows.
    info.pAddr = &blk;
    EXPECT_EQ(DTL_QueryInterface(12, &info), DTL_ERR_NO_DEVICE);
    ASSERT_EQ(DTL_QueryInterface(0, &info), 0);
    EXPECT_EQ(info.uItfType, DTL_ITF_DSPE);
    EXPECT_EQ(info.uBootWord, 0u);
    EXPECT_EQ(info.usMaxChannels, 400);
    EXPECT_EQ(memcmp(blk.stDspe.aucDevMac, kDev0, 6), 0);
    EXPECT_STREQ(blk.stDspe.acIfName, "eth1");
    // The built-in host MAC is expected only where there is no eth1 to read an address from.
    if (if_nametoindex("eth1") == 0) {
        EXPECT_EQ(memcmp(blk.stDspe.aucHostMac, DTL_DEFAULT_HOST_MAC, 6), 0);
    }
    ASSERT_EQ(DTL_QueryInterface(5, &info), 0);
    EXPECT_EQ(info.uBootWord, 1u);
    EXPECT_EQ(blk.stDspe.aucDevMac[5], 0x56 + 4);

    // RETH is already running through DTL_Init, and that is reported ahead of the null ops
    // pointer.
    EXPECT_EQ(RETH_Init(on_read, nullptr), RETH_ERR_STARTED);
    DTL_Shutdown();
    EXPECT_EQ(DTL_Open(0), DTL_ERR_NOT_INIT);
    EXPECT_EQ(DTL_Write(0, &m), DTL_ERR_NOT_INIT);
    EXPECT_EQ(DTL_Shutdown(), DTL_ERR_NOT_INIT);
    // A refused null callback must leave DTL uninitialised, or the next DTL_Init would report that
    // it is already running.
    EXPECT_EQ(DTL_Init(nullptr), DTL_ERR_NULL);
    EXPECT_EQ(DTL_Init(on_read), 0);    // again after a shutdown
}

TEST_F(Reth, OpenRegistersTheTarget)
{
    ASSERT_EQ(DTL_Open(0), 0);
    ASSERT_TRUE(round_trip(0x0100));    // the option datagram is in before the frame
    std::string t = sim.ctl("targets");
    EXPECT_NE(t.find("\"mac\": \"00:1A:1B:1C:1D:1E\""), std::string::npos) << t;
    // Comparing with a one-element list also checks that exactly one target was registered.
    EXPECT_EQ(json_ints(t, "flag"), std::vector<long>{0});
}

TEST_F(Reth, SeveralCommandsLeaveAsOneExchangeAndRepliesComeBackInHostLayout)
{
    ASSERT_EQ(DTL_Open(0), 0);
    // Lengths 10 and 8: parameter counts 3 and 1, the first steps by 12.
    uint8_t fifo[24] = {};
    // The word count comes from the padded length less the 6 header bytes: 10 rounds up to 12,
    // giving (12 - 6) / 2 = 3, and 8 gives (8 - 6) / 2 = 1. The third word of this command is
    // therefore padding.
    const uint8_t c1[10] = {10, 7, 0, 6, 0x11, 0x00, 0, 0, 0x34, 0x12};
    const uint8_t c2[8] = {8, 0, 0, 6, 0x0A, 0x01, 0xCD, 0xAB};
    memcpy(fifo, c1, 10);
    // Commands start on 4-byte boundaries, so the second goes at offset 12 and not at 10.
    memcpy(fifo + 12, c2, 8);
    DTL_Msg m{3, 20, 0xFFFF, 0, 24, fifo};
    ASSERT_EQ(DTL_Write(0, &m), 0);
    ASSERT_TRUE(wait_for([] { return got_count() == 1; }));

    std::string log = sim.ctl("log");
    // One datagram in, with one 1508-byte vector per command.
    EXPECT_EQ(log.find("\"vectors\""), log.rfind("\"vectors\"")) << log;
    // The vectors stay 1508 bytes long however short the command in them is.
    EXPECT_NE(log.find("\"vectors\": [1508, 1508]"), std::string::npos) << log;
    std::vector<long> counts = json_ints(log, "count");
    // rx: exchange count 2, commands 3 and 1; tx: count 2, replies 2 and 2.
    ASSERT_GE(counts.size(), 6u) << log;
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 3);
    EXPECT_EQ(counts[2], 1);
    EXPECT_NE(log.find("\"words\": [0, 4660, 0]"), std::string::npos) << log;
    EXPECT_NE(log.find("\"words\": [43981]"), std::string::npos) << log;

    Got g = got_at(0);
    EXPECT_EQ(g.dev, 0u);
    EXPECT_EQ(g.flags, 3);
    EXPECT_EQ(g.channel, 0xFFFF);
    // Two replies of length 10 take 12 bytes each, and 4 zero bytes close the fifo.
    ASSERT_EQ(g.fifo.size(), 12u + 12u + 4u);
    const uint8_t r1[10] = {10, 7, 2, 6, 0x11, 0x00, 0, 0, 0, 0};   // length, index, type, class
    const uint8_t r2[10] = {10, 0, 2, 6, 0x0A, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(g.fifo.data(), r1, 10), 0);
    EXPECT_EQ(memcmp(g.fifo.data() + 12, r2, 10), 0);
}

TEST_F(Reth, ReceivedExchangeLayoutAndKinds)
{
    ASSERT_EQ(DTL_Open(0), 0);
    // This reply becomes message 0, so the raw exchanges below are counted from 1. It also shows
    // that the device is registered before any of them is sent.
    ASSERT_TRUE(round_trip(0x0100));
    // Two ordinary commands of lengths 10 and 8: fifo 12 + 8 + 4, last 4 zero.
    sim.ctl(R"(raw {"channel": 9, "cmds": [{"index": 3, "length": 10, "class": 2, "type": 3, "fcode": 32781, "words": [0, 5, 6]}, {"index": 4, "length": 8, "class": 2, "type": 3, "fcode": 32784, "words": [0, 7]}]})");
    ASSERT_TRUE(wait_for([] { return got_count() == 2; }));
    Got g = got_at(1);
    EXPECT_EQ(g.flags, 3);
    EXPECT_EQ(g.channel, 9);
    ASSERT_EQ(g.fifo.size(), 24u);
    // Length, index, type and class come first, then the code low byte first (32781 is 0x800D).
    // The second command was sent with words 0 and 7, but its length 8 has room for one word only,
    // so the 7 does not appear.
    const uint8_t want[24] = {10, 3, 3, 2, 0x0D, 0x80, 0, 0, 5, 0, 6, 0,
                              8, 4, 3, 2, 0x10, 0x80, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(g.fifo.data(), want, 24), 0);

    // Kinds 2 and 3 reach the callback with flags 1 and 0.
    sim.ctl(R"(raw {"kind": 2, "cmds": [{"index": 1, "length": 10, "class": 6, "type": 2, "fcode": 1, "words": [0, 0]}]})");
    sim.ctl(R"(raw {"kind": 3, "cmds": [{"index": 1, "length": 10, "class": 6, "type": 2, "fcode": 1, "words": [0, 0]}]})");
    // One thread delivers everything in order of arrival, so message 2 is the kind 2 exchange and
    // message 3 the kind 3 one.
    ASSERT_TRUE(wait_for([] { return got_count() == 4; }));
    EXPECT_EQ(got_at(2).flags, 1);
    EXPECT_EQ(got_at(3).flags, 0);
    EXPECT_EQ(got_at(2).fifo[0], 10);   // flags 1: host layout, length first
    EXPECT_EQ(got_at(2).fifo[1], 1);
    EXPECT_EQ(got_at(3).fifo[0], 1);    // flags 0: wire order, index first
    EXPECT_EQ(got_at(3).fifo[1], 10);

    // Boot-loader reply: class 4 sizes the fifo from the first word count.
    sim.ctl(R"(raw {"cmds": [{"index": 0, "length": 0, "class": 4, "type": 20, "fcode": 0, "words": [0, 1]}]})");
    ASSERT_TRUE(wait_for([] { return got_count() == 5; }));
    EXPECT_EQ(got_at(4).flags, 2);
    // Six header bytes plus two words of 2 bytes make 10. Unlike ordinary commands, no 4 zero
    // bytes are added.
    EXPECT_EQ(got_at(4).fifo.size(), 10u);
}

// One bad exchange. A "fault" line changes how the simulator answers the next command, while a
// "raw" line sends a frame by itself. Delivery does not mean the content was right: stale or
// wrong-class replies still reach the callback, and its receiver has to sort them out.
struct Malformed {
    const char* name;
    std::string setup;  // control line: a fault or a raw frame
    bool delivered;     // whether anything reaches the callback
};

class RethMalformed : public Reth, public testing::WithParamInterface<Malformed> {};

TEST_P(RethMalformed, IsHandledAndTheReceiveThreadGoesOn)
{
    const Malformed& c = GetParam();
    ASSERT_EQ(DTL_Open(0), 0);
    ASSERT_TRUE(round_trip(0x0100));
    // Taken after the first round trip, so that reply is not part of the difference computed
    // below.
    size_t before = got_count();
    std::string r = sim.ctl(c.setup);
    ASSERT_NE(r.find("\"ok\": true"), std::string::npos) << r;
    // A fault shows only in an answer, so a command must be sent to trigger it. Raw frames need
    // none.
    if (c.setup.rfind("fault", 0) == 0) {
        uint8_t fifo[16] = {10, 9, 0, 6, 0x00, 0x01};
        DTL_Msg m{3, 12, 0xFFFF, 0, 16, fifo};
        ASSERT_EQ(DTL_Write(0, &m), 0);
    }
    // Whatever happened, a good exchange still gets through afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(round_trip(0x0100, 1));
    // One is taken off for the good reply. With a delivered bad exchange the count goes from 1 to
    // 3, so extra is 3 - 1 - 1 = 1.
    size_t extra = got_count() - before - 1;
    EXPECT_EQ(extra, c.delivered ? 1u : 0u) << c.name;
}

// The limits are probed close to their edges: "headeronly" is 7 bytes, one short of the 8-byte
// wire header, and "twelvecmds" is one above the 11 commands allowed in an exchange.
// "oversizevector" appends 6000 hex digits, which is 3000 bytes.
const Malformed kMalformed[] = {

    {"status", "fault status 0x23", true},
    {"noreply", "fault noreply", false},
    {"stale", "fault stale", true},
    {"zeroindex", "fault zeroindex", true},
    {"wrongclass", "fault wrongclass", true},
    {"wrongfcode", "fault wrongfcode", true},
    {"unknownchan", "fault unknownchan", true},
    {"short", "fault short", false},
    {"badlen", "fault badlen", false},
    {"overcount", "fault overcount", true},
    {"foreignmac", "fault foreignmac", false},
    {"kind9", "fault kind 9", false},
    {"count0", "fault count 0", false},
    {"count200", "fault count 200", true},
    {"emptyvector", R"(raw {"cmds": [{"hex": ""}]})", false},
    {"headeronly", R"(raw {"cmds": [{"hex": "010a0206010000"}]})", false},
    {"twelvecmds", R"(raw {"cmds": [{"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}, {"length": 10, "class": 2, "words": [0, 1]}]})", true},
    {"wordsbeyondvector", R"(raw {"cmds": [{"length": 200, "class": 2, "count": 5000, "words": [1, 2]}]})", true},
    {"bootoverlong", R"(raw {"cmds": [{"length": 0, "class": 4, "type": 20, "count": 65535, "words": [1]}]})", true},
    // A vector longer than the receive buffer: cut to 1508 bytes.
    {"oversizevector", R"(raw {"cmds": [{"hex": "010a0203008000000000)" + std::string(2 * 3000, '0') + R"("}]})", true},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique,
// which also binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Faults, RethMalformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<Malformed>& i) { return std::string(i.param.name); });

// No round trip is made here, because the final check needs a log without a single exchange
// received by the DSP.
TEST_F(Reth, WriteRefusesWhatCannotBePacked)
{
    ASSERT_EQ(DTL_Open(0), 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> fifo;
        uint16_t flags;
    };
    std::vector<uint8_t> twelve;
    for (int i = 0; i < 12; ++i) {
        const uint8_t c[8] = {8, 0, 0, 6, 0x00, 0x01, 0, 0};
        twelve.insert(twelve.end(), c, c + 8);
    }
    // The 4 spare bytes match the fifo of a valid message, so the number of commands is the only
    // reason to refuse it.
    twelve.resize(twelve.size() + 4);
    const Case cases[] = {
        {"shorter than a header", {10, 0, 0, 6}, 3},
        {"zero first length", {0, 0, 0, 6, 0, 1, 0, 0}, 3},
        {"length below the header", {5, 0, 0, 6, 0, 1, 0, 0}, 3},
        {"length past the fifo", {20, 0, 0, 6, 0, 1, 0, 0, 0, 0}, 3},
        {"twelve commands", twelve, 3},
        {"boot command over 1508 bytes", std::vector<uint8_t>(1600, 0), 0},
    };
    for (const Case& c : cases) {
        // The message takes a pointer to writable bytes, so each case is copied out of the const
        // table.
        std::vector<uint8_t> f = c.fifo;
        DTL_Msg m{c.flags, uint16_t(f.size()), 0xFFFF, 0, uint32_t(f.size()), f.data()};
        // DTL reports its own general code here instead of the detailed one from RETH_Write.
        EXPECT_EQ(DTL_Write(0, &m), DTL_ERR_ITF_FAILED) << c.name;
    }
    DTL_Msg nofifo{3, 0, 0xFFFF, 0, 8, nullptr};
    EXPECT_EQ(DTL_Write(0, &nofifo), DTL_ERR_ITF_FAILED);
    std::string log = sim.ctl("log");
    EXPECT_EQ(log.find("\"dir\": \"rx\""), std::string::npos) << "nothing may reach the DSP: " << log;
}

TEST_F(Reth, BootLoaderCommandSwapsWordsAndMassAssignBroadcasts)
{
    ASSERT_EQ(DTL_Open(0), 0);
    // Boot-loader layout: index, length, class, type; type 0x1B is Mass Assign.
    uint8_t fifo[10] = {4, 0, 4, 0x1B, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    // Flags 2 selects the boot-loader layout, whose data words are stored high byte first: 0x12,
    // 0x34 must reach the DSP as 0x1234.
    DTL_Msg m{2, 10, 0, 0, 10, fifo};
    ASSERT_EQ(DTL_Write(0, &m), 0);
    // The test polls the simulator's log instead of the callback, since what matters is what was
    // sent and not an answer.
    ASSERT_TRUE(wait_for([&] { return sim.ctl("log").find("\"dir\": \"rx\"") != std::string::npos; }));
    std::string log = sim.ctl("log");
    // For this command type the destination is the broadcast address, although the message was
    // written to device 0.
    EXPECT_NE(log.find("\"dst\": \"FF:FF:FF:FF:FF:FF\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"words\": [4660, 22136]"), std::string::npos) << log;   // 0x1234, 0x5678 on the wire
    EXPECT_EQ(json_ints(log, "length").at(0), 0);
}

TEST_F(Reth, ConcurrentWritersAllGetTheirReplies)
{
    ASSERT_EQ(DTL_Open(0), 0);
    constexpr int kThreads = 4, kEach = 100;
    std::atomic<int> failures{0};
    std::atomic<int> stuck{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The index is one byte and wraps: value 256 goes out as 0. Indexes therefore
                // repeat among the 400 commands, and the test checks the total instead of matching
                // replies to writers.
                uint8_t fifo[16] = {10, uint8_t(t * kEach + i), 0, 6, 0x00, 0x01};
                DTL_Msg m{3, 12, 0xFFFF, 0, 16, fifo};
                // A refused write has sent nothing, so repeating it cannot produce a second reply.
                // The shared 20 s limit keeps a stuck socket from hanging the test.
                while (DTL_Write(0, &m) != 0) {
                    // The stand-in socket refuses a full queue (MSG_DONTWAIT).
                    ++failures;
                    if (std::chrono::steady_clock::now() > end) {
                        ++stuck;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    // All threads are joined before the first ASSERT, because returning with a joinable
    // std::thread would end the process.
    for (auto& t : ts)
        t.join();
    ASSERT_EQ(stuck.load(), 0) << "writes still refused after 20 s (" << failures.load() << " refusals)";
    // The total must come to exactly 400, since the check is for equality.
    EXPECT_TRUE(wait_for([] { return got_count() == size_t(kThreads * kEach); }, 10000))
        << got_count();
}

TEST_F(Reth, ShutdownIsPromptAndStopsDelivery)
{
    ASSERT_EQ(DTL_Open(0), 0);
    ASSERT_TRUE(round_trip(0x0100));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DTL_Shutdown(), 0);
    // The receive thread is idle at this point, so the bound shows that shutdown does not wait for
    // another exchange to arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    // DTL_Shutdown has already stopped RETH underneath, so a second stop is refused.
    EXPECT_EQ(RETH_Shutdown(), RETH_ERR_NOT_STARTED);
    // Once DTL_Shutdown has returned, no callback may run any more. The frame sent next must leave
    // this count unchanged.
    size_t n = got_count();
    sim.ctl(R"(raw {"cmds": [{"length": 10, "class": 2, "words": [0, 1]}]})");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(got_count(), n);
    ASSERT_EQ(DTL_Init(on_read), 0);
}

} // namespace

namespace {

// Random exchanges (fixed seed, short run): whatever arrives, the receive
// thread neither crashes nor reads or writes out of bounds (run under the
// sanitizers), and a good exchange still gets through afterwards.
TEST_F(Reth, RandomExchangesNeverHarmTheReceiveThread)
{
    ASSERT_EQ(DTL_Open(0), 0);
    ASSERT_TRUE(round_trip(0x0100));
    std::mt19937 rng(kema_test_seed(20261221));
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 150; ++i) {
        // Gives 0 to 13 vectors, which covers an empty exchange and totals above the limit of 11.
        int nvec = int(rng() % 14);
        std::string spec = "raw {\"kind\": " + std::to_string(rng() % 4 == 0 ? rng() % 5 : 1) +
                           ", \"channel\": " + std::to_string(rng() % 0x10000);
        // In about a third of the exchanges the stated count is replaced by 0 to 19, so it often
        // disagrees with the vectors actually sent.
        if (rng() % 3 == 0)
            spec += ", \"count\": " + std::to_string(rng() % 20);
        spec += ", \"cmds\": [";
        for (int v = 0; v < nvec; ++v) {
            // Most vectors are shorter than 40 bytes, to crowd around the header checks. About one
            // in four may reach 1699 bytes, past the 1508-byte buffer.
            size_t len = rng() % 4 == 0 ? rng() % 1700 : rng() % 40;
            std::string bytes;
            for (size_t b = 0; b < len; ++b) {
                uint8_t x = uint8_t(rng());
                // Byte 2 is the class in the wire header. Purely random values would seldom pick
                // the two classes that the parsing treats differently, so about half are steered
                // there.
                if (b == 2 && rng() % 2)
                    x = uint8_t(rng() % 2 ? 2 : 4);   // ordinary and boot-loader classes
                bytes += hex[x >> 4];
                bytes += hex[x & 15];
            }
            spec += std::string(v ? ", " : "") + "{\"hex\": \"" + bytes + "\"}";
        }
        spec += "]}";
        std::string r = sim.ctl(spec);
        ASSERT_NE(r.find("\"ok\": true"), std::string::npos) << r;
    }
    // Lets late deliveries finish first, since round_trip would take any of them for its own
    // reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(round_trip(0x0100));
}

} // namespace

namespace {

TEST(RethStart, NoDspGivesTheStartErrorAndLeavesNothingBehind)
{
    KEMA_REQUIRE_DSP_NET();
    TempBoardRoot root;     // no dspsim listening here
    ASSERT_EQ(UT_Init(), 0);
    testing::internal::CaptureStdout();
    // The RETH code comes through DTL_Init unchanged, not turned into a general DTL error.
    EXPECT_EQ(DTL_Init(on_read), RETH_ERR_START);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RETH_Init : DSPE Start failed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to initialize DTL Adapter\n"), std::string::npos) << out;
    EXPECT_EQ(DTL_Open(0), DTL_ERR_NOT_INIT);
    {
        // The simulator lives in an inner scope under the same root, so the second start differs
        // from the failed one only in having a DSP to talk to.
        DspSim sim(root.path());
        ASSERT_TRUE(sim.ok());
        EXPECT_EQ(DTL_Init(on_read), 0);    // the failed start released everything
        EXPECT_EQ(DTL_Open(0), 0);
        EXPECT_EQ(DTL_Shutdown(), 0);
    }
    UT_Close();
}

// Uses RETH directly, without DTL, so that the exact result of RETH_Open can be seen. It needs no
// root, because the interface name is meant to be missing wherever the test runs.
TEST(RethStart, OpenOnAMissingHostInterfaceGivesTheMacError)
{
    TempBoardRoot root;
    DspSim sim(root.path());
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(UT_Init(), 0);
    DTL_ItfOps ops{};
    ASSERT_EQ(RETH_Init(on_read, &ops), 0);
    DTL_DspeAddr blk{};
    const uint8_t dev[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x7E};
    memcpy(blk.aucDevMac, dev, 6);
    // A usable host MAC is supplied, yet the open must still fail: RETH_Open asks the interface
    // itself for the address.
    memcpy(blk.aucHostMac, DTL_DEFAULT_HOST_MAC, 6);
    strcpy(blk.acIfName, "kemanoif9");
    void* handle = nullptr;
    testing::internal::CaptureStdout();
    int32_t rc = RETH_Open(4, &blk, &handle, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -69007);
    EXPECT_NE(out.find(" RETH_Open : Can not get Interface Mac\n"), std::string::npos) << out;
    EXPECT_EQ(handle, nullptr);
    uint32_t id = 0;
    // A failed open must not leave the device's MAC in the table, where it would still map to id
    // 4.
    EXPECT_EQ(eth_deviceId_lookup(dev, &id), RETH_ERR_NO_MAC);  // not registered
    EXPECT_EQ(RETH_Shutdown(), 0);
    UT_Close();
}

} // namespace

namespace {

TEST_F(Reth, MacTableKeepsTheFirstIdAndChainsABucket)
{
    // 02:..:00:01:00:01 and 02:..:01:00:01:00 share bucket (0x0001 ^ 0x0001)
    // with ...:00:00:00:00 (0 ^ 0): all three land in bucket 0.
    const uint8_t a[6] = {2, 0, 0, 1, 0, 1};
    const uint8_t b[6] = {2, 0, 1, 0, 1, 0};
    const uint8_t c[6] = {2, 0, 0, 0, 0, 0};
    EXPECT_EQ(add_eth_deviceId(a, 11), 0);
    EXPECT_EQ(add_eth_deviceId(b, 12), 0);
    EXPECT_EQ(add_eth_deviceId(c, 13), 0);
    // Adding a known MAC again returns 0 but keeps id 11, so success does not mean that the new id
    // was stored.
    EXPECT_EQ(add_eth_deviceId(a, 99), 0);
    uint32_t id = 0;
    EXPECT_EQ(eth_deviceId_lookup(a, &id), 0);
    EXPECT_EQ(id, 11u);
    EXPECT_EQ(eth_deviceId_lookup(b, &id), 0);
    EXPECT_EQ(id, 12u);
    // All three ids must be found although they share a bucket, so the lookup has to compare the
    // full MAC and follow the chain.
    EXPECT_EQ(eth_deviceId_lookup(c, &id), 0);
    EXPECT_EQ(id, 13u);
    // Here the two halves give 0x0000 ^ 0x0009 = 9, not 0, and this address was never added.
    const uint8_t d[6] = {2, 0, 0, 0, 0, 9};
    EXPECT_EQ(eth_deviceId_lookup(d, &id), RETH_ERR_NO_MAC);
}

} // namespace
