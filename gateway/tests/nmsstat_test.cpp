// NMS statistics: type-144 requests into the five slots, the reports and
// their numbering, the packet counters of a "/proc/net/dev" file, voice and
// fax sums of per-port deltas (first samples, wrap, the closing sample),
// and the displays. The DSP query is a stand-in that answers from a table
// of per-port counters.
#include "gw_fixture.h"
#include "gw_state.h"

#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "maint/maint.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

// Per port: the 32-bit words of the next voice reply (index = word) and the
// bytes of the next T.38 reply.
std::map<int, std::vector<uint32_t>> g_voice;
std::map<int, std::vector<uint8_t>> g_fax;
std::vector<std::pair<uint32_t, uint16_t>> g_queries;   // connection, word 1
int g_failAfter = -1;

VOCE_Status fake_query(uint32_t id, uint8_t level, DTL_Msg* m, void* reply, uint32_t* len)
{
    EXPECT_EQ(level, 0);
    EXPECT_EQ(m->usFlags, 11);
    EXPECT_EQ(m->uFifoLength, 8u);
    EXPECT_EQ(m->usChannel, id);
    uint16_t w[4];
    std::memcpy(w, m->pFifo, 8);
    EXPECT_EQ(w[0], 8);
    g_queries.push_back({id, w[1]});
    if (g_failAfter == 0)
        return VOCE_ERR_RESP_TIMEOUT;
    if (g_failAfter > 0)
        --g_failAfter;
    if (w[1] == 0x010e) {
        auto it = g_voice.find(static_cast<int>(id));
        if (it == g_voice.end())
            return VOCE_ERR_RESP_TIMEOUT;
        uint32_t n = static_cast<uint32_t>(it->second.size() * 4);
        if (n > *len)
            return VOCE_ERR_BAD_PARAM;
        std::memcpy(reply, it->second.data(), n);
        *len = n;
        return VOCE_OK;
    }
    auto it = g_fax.find(static_cast<int>(id));
    if (it == g_fax.end() || it->second.size() > *len)
        return VOCE_ERR_RESP_TIMEOUT;
    std::memcpy(reply, it->second.data(), it->second.size());
    *len = static_cast<uint32_t>(it->second.size());
    return VOCE_OK;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t off)
{
    return static_cast<uint32_t>(b[off]) << 24 | static_cast<uint32_t>(b[off + 1]) << 16 |
           static_cast<uint32_t>(b[off + 2]) << 8 | b[off + 3];
}

uint64_t be64(const std::vector<uint8_t>& b, size_t off)
{
    return static_cast<uint64_t>(be32(b, off)) << 32 | be32(b, off + 4);
}

// A voice reply whose word w is base + w (words 0..44).
std::vector<uint32_t> voice(uint32_t base)
{
    std::vector<uint32_t> v(45);
    for (uint32_t w = 0; w < 45; ++w)
        v[w] = base + w;
    return v;
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A T.38 reply whose u32 fields hold base + offset and whose u16 at 0x16
// holds base + 1.
std::vector<uint8_t> fax(uint32_t base)
{
    std::vector<uint8_t> b(92);
    for (size_t off : {0x0eu, 0x18u, 0x1cu, 0x24u, 0x28u, 0x2cu, 0x30u, 0x34u, 0x38u, 0x3cu,
                       0x40u, 0x4eu, 0x52u, 0x56u})
        put32(b, off, base + static_cast<uint32_t>(off));
    b[0x16] = static_cast<uint8_t>(base + 1);
    b[0x17] = static_cast<uint8_t>((base + 1) >> 8);
    return b;
}

class NmsStat : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        saved_ = g_pfnNmsQuery;
        g_pfnNmsQuery = fake_query;
        savedPath_ = g_pcProcNetDev;
        netdev_ = root_.host("/netdev");
        g_pcProcNetDev = netdev_.c_str();
        gw_clear_nms_stats();
        g_voice.clear();
        g_fax.clear();
        g_queries.clear();
        g_failAfter = -1;
        for (int p = 0; p < 32; ++p)
            g_uiConId[p] = -1;
        g_dwCallID[0][0] = 0x11, g_dwCallID[0][3] = 0x22;
        g_VoceDbgLevel[UT_MOD_APP] = 1;
    }
    void TearDown() override
    {
        if (saved_)
            g_pfnNmsQuery = saved_;
        if (savedPath_)
            g_pcProcNetDev = savedPath_;
        for (int p = 0; p < 32; ++p)
            g_uiConId[p] = -1;
        GwTest::TearDown();
    }

    void netdev(const std::string& text)
    {
        std::ofstream(netdev_) << text;
    }

    static std::vector<uint8_t> start(uint8_t item, uint32_t msid, uint8_t period, uint16_t count,
                                      std::vector<uint8_t> extra = {})
    {
        std::vector<uint8_t> b = {1, 4, static_cast<uint8_t>(msid >> 24),
                                  static_cast<uint8_t>(msid >> 16), static_cast<uint8_t>(msid >> 8),
                                  static_cast<uint8_t>(msid), 2, 1, 1, 3, 1, item, 4, 1, period,
                                  5, 2, static_cast<uint8_t>(count >> 8),
                                  static_cast<uint8_t>(count)};
        for (uint8_t x : extra)
            b.push_back(x);
        return b;
    }
    static std::vector<uint8_t> stop(uint32_t msid)
    {
        return {1, 4, static_cast<uint8_t>(msid >> 24), static_cast<uint8_t>(msid >> 16),
                static_cast<uint8_t>(msid >> 8), static_cast<uint8_t>(msid), 2, 1, 0};
    }
    void request(const std::vector<uint8_t>& body)
    {
        Process_NMS_StatReq(0, body.data(), static_cast<int>(body.size()));
    }
    // Reports sent since the last call.
    std::vector<std::vector<uint8_t>> reports()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SentMsg& m : sent()) {
            EXPECT_EQ(m.type(), 144);
            EXPECT_EQ(std::vector<uint8_t>(m.cslnk.begin(), m.cslnk.begin() + 4),
                      (std::vector<uint8_t>{0x11, 0, 0, 0x22}));
            out.push_back(m.body());
        }
        return out;
    }
    static uint16_t number(const std::vector<uint8_t>& r)
    {
        return static_cast<uint16_t>(r[14] << 8 | r[15]);
    }
    // `seconds` turns of the once-a-second service.
    static void seconds(int n)
    {
        for (int i = 0; i < n; ++i)
            Nms_ServiceSlots();
    }

    NmsQueryFn saved_ = nullptr;
    const char* savedPath_ = nullptr;
    std::string netdev_;
};

const char kNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo:     100       1    0    0    0     0          0         0      100       1    0 "
    "   0    0     0       0          0\n"
    " veth0: 9999999     999    9    9    9     9          9         9  9999999     999    9 "
    "   9    9     9       9          9\n"
    "eth0.100: 8888888   888    8    8    8     8          8         8  8888888     888    8 "
    "   8    8     8       8          8\n"
    "  eth0: 123456789    4321    1    2    3     4          5         6 987654321   "
    "8765    7    8    9    10      11         12\n";

TEST_F(NmsStat, PacketReportCarriesTheEth0CountersAtOnce)
{
    netdev(kNetDev);
    request(start(1, 0xA1B2C3D4, 3, 5));
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    const std::vector<uint8_t>& b = r[0];
    ASSERT_EQ(b.size(), 98u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 18),
              (std::vector<uint8_t>{1, 4, 0xA1, 0xB2, 0xC3, 0xD4, 3, 1, 1, 4, 1, 3, 5, 2, 0, 0,
                                    6, 80}));
    EXPECT_EQ(be64(b, 18), 4321u);          // packets before bytes
    EXPECT_EQ(be64(b, 26), 123456789u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(be32(b, 34 + 4 * i), i + 1);
    EXPECT_EQ(be64(b, 58), 8765u);
    EXPECT_EQ(be64(b, 66), 987654321u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(be32(b, 74 + 4 * i), i + 7);
    EXPECT_EQ(NmsStatData[0].active, 1);
    EXPECT_EQ(NmsStatData[0].portMask, 0xFFFFFFFFu);
    EXPECT_EQ(NmsStatData[0].timer, 30);
}

TEST_F(NmsStat, Eth0IsFoundByItsName)
{
    struct Case {
        const char* text;
        uint64_t rxPackets;
    };
    const Case cases[] = {
        {" veth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 0},
        {"eth0.100: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 0},
        {"xeth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", 0},
        {"eth0:1: 500 77 0 0 0 0 0 0 600 88 0 0 0 0 0 0\n", 77},
        {"eth0:700 55 0 0 0 0 0 0 600 88 0 0 0 0 0 0\n", 55},
        {"  eth0: 12 3\n", 0},                               // short line: kept
    };
    for (const Case& c : cases) {
        NmsPacketData = NmsPacketStat{};
        netdev(c.text);
        Read_ProcNetDev();
        EXPECT_EQ(NmsPacketData.rxPackets, c.rxPackets) << c.text;
    }
    // No file: the counters keep their values and the report still goes.
    NmsPacketData.rxPackets = 9;
    g_pcProcNetDev = "/nonexistent/netdev";
    request(start(1, 1, 1, 1));
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(be64(r[0], 18), 9u);
}

TEST_F(NmsStat, ReportsAreNumberedAndCountedByPeriod)
{
    netdev(kNetDev);
    struct Case {
        uint8_t period;
        uint16_t count;
        int reports;
    };
    for (Case c : {Case{1, 3, 3}, Case{1, 0, 2}, Case{1, 1, 2}, Case{30, 2, 2}}) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        request(start(1, 7, c.period, c.count));
        std::vector<std::vector<uint8_t>> all = reports();
        int secs = 0;
        while (NmsStatData[0].active && secs < 10000) {
            seconds(1);
            ++secs;
            for (auto& r : reports()) {
                EXPECT_EQ(secs % (c.period * 10), 0) << secs;
                all.push_back(r);
            }
        }
        ASSERT_EQ(static_cast<int>(all.size()), c.reports);
        EXPECT_EQ(secs, (c.reports - 1) * c.period * 10);
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(number(all[i]), i);
    }
    // The report number goes out big-endian.
    request(start(1, 7, 1, 500));
    NmsStatData[0].report = 258;
    seconds(10);
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1][14], 1);
    EXPECT_EQ(r[1][15], 2);
    // Period 0: the timer wraps, 65536 s between reports.
    Nms_ClearSlot(0);
    request(start(1, 8, 0, 5));
    reports();
    seconds(65535);
    EXPECT_TRUE(reports().empty());
    seconds(1);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(NmsStat, TargetsAndPortListsStayInsideTheBoard)
{
    struct Case {
        uint8_t board;
        std::vector<uint8_t> extra;
        uint32_t mask;
        bool active;
    };
    const Case cases[] = {
        {12, {0x30, 1, 1, 0x31, 1, 5}, 0xFFFFFFFFu, true},
        {12, {0x30, 1, 2, 0x31, 4, 1, 3, 200, 2}, Nms_PortBit(1) | Nms_PortBit(3), true},
        {12, {0x30, 1, 0, 0x31, 3, 7, 8, 0}, Nms_PortBit(7), true},
        {11, {0x30, 1, 2, 0x31, 2, 0, 1}, Nms_PortBit(4) | Nms_PortBit(5), true},
        {15, {0x30, 1, 2, 0x31, 3, 31, 32, 0}, Nms_PortBit(31), true},
        {12, {0x30, 1, 2}, 0, true},
        {12, {0x30, 1, 3, 0x31, 1, 1}, 0, false},
    };
    for (const Case& c : cases) {
        board(c.board);
        Nms_ClearSlot(0);
        request(start(2, 0x0102, 1, 3, c.extra));
        EXPECT_EQ(NmsStatData[0].portMask, c.mask);
        EXPECT_EQ(NmsStatData[0].active, c.active);
        EXPECT_EQ(reports().size(), c.active ? 1u : 0u);
    }
}

TEST_F(NmsStat, VoiceStartWithoutTargetSendsOneEmptyReportAndKeepsNoSlot)
{
    g_uiConId[1] = 1;
    g_voice[1] = voice(100);
    request(start(2, 0x55, 1, 3));
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 50u);
    EXPECT_EQ(std::vector<uint8_t>(r[0].begin(), r[0].begin() + 6),
              (std::vector<uint8_t>{1, 4, 0, 0, 0, 0}));
    EXPECT_EQ(r[0][8], 2);
    for (size_t i = 18; i < 50; ++i)
        EXPECT_EQ(r[0][i], 0);
    for (const NmsStatSlot& s : NmsStatData)
        EXPECT_EQ(s.active, 0);
    EXPECT_TRUE(g_queries.empty());
}

TEST_F(NmsStat, VoiceSumsAreDeltasOfEachPortsCounters)
{
    g_uiConId[1] = 1, g_uiConId[3] = 3;
    g_voice[1] = voice(1000);
    g_voice[3] = voice(5000);
    request(start(2, 0x99, 1, 10, {0x30, 1, 2, 0x31, 2, 1, 3}));
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    // First samples count whole: w14, w19, w16+w21, w24, w25, w26, w29, w39..w44.
    auto want = [](uint32_t base) {
        return std::vector<uint32_t>{base + 14, base + 19, 2 * base + 37, base + 24,
                                     base + 25, base + 26, base + 29, 6 * base + 249};
    };
    std::vector<uint32_t> a = want(1000), b = want(5000);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(be32(r[0], 18 + 4 * static_cast<size_t>(i)), a[i] + b[i]) << i;

    // Port 1 advances by 10 in every word, port 3's counters go backwards
    // (they wrap modulo 2^32); port 3 then loses its channel: not sampled.
    g_voice[1] = voice(1010);
    g_voice[3] = voice(4990);
    seconds(10);
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    uint32_t d1[8] = {10, 10, 20, 10, 10, 10, 10, 60};
    uint32_t d3[8] = {uint32_t(-10), uint32_t(-10), uint32_t(-20), uint32_t(-10), uint32_t(-10),
                      uint32_t(-10), uint32_t(-10), uint32_t(-60)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(be32(r[0], 18 + 4 * static_cast<size_t>(i)), a[i] + b[i] + d1[i] + d3[i]) << i;

    // The closing sample of port 1's teardown adds its last delta and
    // starts its next channel afresh.
    g_voice[1] = voice(1015);
    Nms_ClosingSample(1);
    EXPECT_EQ(NmsVoiceData[0][0], a[0] + b[0] + 10 + uint32_t(-10) + 5);
    for (uint32_t v : NmsVoicePrev[0][1])
        EXPECT_EQ(v, 0u);
    g_voice[1] = voice(0);
    g_uiConId[3] = -1;
    seconds(10);
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(be32(r[0], 18), a[0] + b[0] + 10 + uint32_t(-10) + 5 + 14);
    EXPECT_EQ(number(r[0]), 2);

    // A stop sends the last report with the next number and frees the slot.
    g_queries.clear();
    request(stop(0x99));
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(number(r[0]), 3);
    EXPECT_EQ(NmsStatData[0].active, 0);
    for (uint32_t v : NmsVoiceData[0])
        EXPECT_EQ(v, 0u);
    for (uint32_t v : NmsVoicePrev[0][1])
        EXPECT_EQ(v, 0u);
    EXPECT_EQ(g_queries.size(), 1u);                   // port 1 only: port 3 has no channel
}

TEST_F(NmsStat, FaxReportTakesItsTwelveFields)
{
    g_uiConId[2] = 2;
    g_fax[2] = fax(100);
    request(start(3, 0x33, 2, 4, {0x30, 1, 1}));
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 66u);
    EXPECT_EQ(r[0][8], 3);
    EXPECT_EQ(r[0][17], 48);
    const uint32_t offs[12] = {0x24, 0x28, 0x2c, 0x30, 0x34, 0x38, 0x3c, 0x40, 0, 0x18, 0x1c, 0x4e};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(be32(r[0], 18 + 4 * static_cast<size_t>(i)), i == 8 ? 101u : 100u + offs[i]) << i;
    EXPECT_EQ(g_queries.at(0).second, 0x010f);

    // A fax start naming another item is refused; so is any start when all
    // five slots are taken.
    request(start(2, 0x34, 2, 4, {0x30, 1, 1}));
    EXPECT_EQ(reports().size(), 1u);
    std::vector<uint8_t> wrong = start(3, 0x35, 2, 4, {0x30, 1, 1});
    wrong[11] = 2;
    startFaxStatGathering(static_cast<int>(wrong.size()), wrong.data());
    EXPECT_TRUE(reports().empty());
    // The refused start took no slot: three more starts fill the five.
    for (int k = 2; k < 5; ++k)
        request(start(1, 0x40 + static_cast<uint32_t>(k), 1, 4));
    EXPECT_EQ(reports().size(), 3u);
    for (int k = 0; k < kNmsSlots; ++k) {
        EXPECT_EQ(NmsStatData[k].active, 1) << k;
        EXPECT_NE(NmsStatData[k].MSID, 0x35u) << k;
    }
    console();
    request(start(1, 0x50, 1, 4));
    EXPECT_TRUE(reports().empty());
    EXPECT_THAT(console(), ::testing::HasSubstr("MAXIMUM NMS Stats over\r\n"));
    EXPECT_EQ(NmsStatData[1].item, 2);
}

TEST_F(NmsStat, FaxClosingSampleStartsThePortsNextChannelAfresh)
{
    g_uiConId[2] = 2;
    g_fax[2] = fax(100);
    request(start(3, 0x36, 1, 9, {0x30, 1, 1}));
    ASSERT_EQ(reports().size(), 1u);
    const uint32_t first = 100 + 0x24;              // packets transmitted
    g_fax[2] = fax(200);
    Nms_ClosingSample(2);
    EXPECT_EQ(NmsFaxData[0][0], first + 100);
    for (uint32_t v : NmsFaxPrev[0][2])
        EXPECT_EQ(v, 0u);
    // The next channel's counters start low again and count whole.
    g_fax[2] = fax(50);
    seconds(10);
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(be32(r[0], 18), first + 100 + 50 + 0x24);
}

TEST_F(NmsStat, AStopEndsTheFirstActiveSlotOfItsMsid)
{
    netdev(kNetDev);
    // Requests told apart by their periods: MSID 7 twice, MSID 0 between.
    request(start(1, 7, 1, 9));
    request(start(1, 0, 3, 9));
    request(start(1, 7, 2, 9));
    ASSERT_EQ(reports().size(), 3u);
    request(stop(7));
    std::vector<std::vector<uint8_t>> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][11], 1);                         // period of slot 0
    EXPECT_EQ(NmsStatData[0].active, 0);
    EXPECT_EQ(NmsStatData[2].active, 1);
    // The freed slot 0 (MSID 0 now) is not the request with MSID 0.
    request(stop(0));
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][11], 3);
    EXPECT_EQ(NmsStatData[1].active, 0);
    request(stop(7));
    r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][11], 2);
    EXPECT_EQ(NmsStatData[2].active, 0);
}

TEST_F(NmsStat, RequestsWithMissingElementsAreDropped)
{
    struct Case {
        std::vector<uint8_t> body;
        const char* trace;
    };
    const Case cases[] = {
        {{1, 4, 0, 0, 0, 1, 3, 1, 1}, "NMS_IE_STAT_IND is missing\r\n"},
        {{2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 2, 0, 1}, "NMS_IE_MSID is missing\r\n"},
        {{1, 4, 0, 0, 0, 1, 2, 1, 1, 3, 1, 1, 5, 2, 0, 1}, "NMS_IE_STAT_PERIOD is missing\r\n"},
        {{1, 4, 0, 0, 0, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1}, "NMS_IE_STAT_TIME is missing\r\n"},
        {{1, 4, 0, 0, 0, 1, 2, 1, 1, 3, 1, 9, 4, 1, 1, 5, 2, 0, 1}, "STAT_ITEM(9) is invalid\r\n"},
        {{2, 1, 0}, "NMS_IE_MSID is missing\r\n"},
        {{1, 2, 7, 7, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 0}, nullptr},   // short elements: read as given
    };
    for (const Case& c : cases) {
        console();
        request(c.body);
        std::string out = console();
        if (c.trace) {
            EXPECT_NE(out.find(c.trace), std::string::npos) << c.trace << out;
            EXPECT_TRUE(reports().empty()) << c.trace;
        }
    }
    // The last one started a packet slot with the MSID bytes it had.
    EXPECT_EQ(NmsStatData[0].active, 1);
    uint8_t id[4];
    std::memcpy(id, &NmsStatData[0].MSID, 4);
    EXPECT_EQ(id[0], 7);
    EXPECT_EQ(id[2], 0);
    EXPECT_EQ(NmsStatData[0].count, 0);
    EXPECT_EQ(reports().size(), 1u);
    // A stop of an MSID that no slot has does nothing.
    request(stop(0x12345678));
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(NmsStatData[0].active, 1);
}

TEST_F(NmsStat, PutBeFieldTakesOnlyTwoFourAndEightBytes)
{
    uint64_t v = 0x0102030405060708ull;
    uint8_t out[8];
    for (int size : {1, 3, 5, 0, -1}) {
        std::memset(out, 0xEE, sizeof out);
        Put_BE_Field(out, &v, size);
        for (uint8_t b : out)
            EXPECT_EQ(b, 0xEE) << size;
    }
    Put_BE_Field(out, &v, 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    uint32_t w = 0x0A0B0C0D;
    Put_BE_Field(out, &w, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
    uint16_t h = 0x0102;
    Put_BE_Field(out, &h, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
}

TEST_F(NmsStat, DisplaysPrintTheirTexts)
{
    g_uiConId[4] = 4;
    g_voice[4] = voice(0);
    Show_VoiceStat(4, 0);
    std::string out = console();
    EXPECT_NE(out.find("\r\n[STAT] Voice Packet Statistics for Channel 4\r\n"), std::string::npos);
    char line[200];
    std::snprintf(line, sizeof line, "%02d. %-82s : %u\r\n", 1, "Call Timer(sec)", 4u);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    std::snprintf(line, sizeof line, "%02d. %-82s : %u\r\n", 41,
                  "Discarded Packets Due to Insufficient Memeory", 44u);
    EXPECT_NE(out.find(line), std::string::npos);
    // Drops: w10 + w12 + w26 + w29 + w39..w44.
    std::snprintf(line, sizeof line, "%02d. %-82s : %u\r\n", 42, "Total drop count",
                  10u + 12 + 26 + 29 + 39 + 40 + 41 + 42 + 43 + 44);
    EXPECT_NE(out.find(line), std::string::npos);

    // Monitor mode: rows until the first failed query.
    g_dwNmsMonitorMs = 1;
    g_failAfter = 2;
    Show_VoiceStat(4, 1);
    out = console();
    EXPECT_NE(out.find("|  Tx Pkt  | Tx  Cpkt |  Rx Pkt  | Rx  Cpkt | Drop Pkt |\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("| 00000014 | 00000015 | 00000019 | 00000020 | 00000326 |\r"),
              std::string::npos) << out;
    EXPECT_NE(out.find("\r\n--------------------------------------------------------\r\n"),
              std::string::npos);
    g_failAfter = -1;

    g_fax[4] = fax(0);
    Show_FaxStat(4, 0);
    out = console();
    EXPECT_NE(out.find("\r\n[STAT] T38 Packet Statistics for Channel 4\r\n"), std::string::npos);
    EXPECT_NE(out.find("Packets Transmitted [to IP]       : 36\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Maximum Playout Delay [to PCM]    : 1\r\n"), std::string::npos);
    EXPECT_NE(out.find("HS modulation                     : 0\r\n"), std::string::npos);
    g_fax.clear();
    Show_FaxStat(4, 0);
    EXPECT_EQ(console().find("Call timer"), std::string::npos);

    netdev(kNetDev);
    request(start(1, 0xBEEF, 2, 9));
    g_oBlkChannel[3] = 2;
    Show_NmsStat();
    out = console();
    g_oBlkChannel[3] = 0;
    EXPECT_NE(out.find("NmsStatData[00].MSID   = "), std::string::npos);
    EXPECT_NE(out.find("              Period   = 2\r\n"), std::string::npos);
    EXPECT_NE(out.find("              channel  = ffffffff\r\n"), std::string::npos);
    EXPECT_NE(out.find("NmsPacketData[00].RxPkts = 4321\r\n"), std::string::npos);
    EXPECT_NE(out.find("                  TxPkts = 8765\r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\n\r\ng_oBlkChannel :  0 0 0 2 0 0 0 0\r\n\r\n"), std::string::npos)
        << out;
}

} // namespace

namespace {

TEST_F(NmsStat, ConsoleWordsReachTheDisplays)
{
    g_VoceDbgLevel[UT_MOD_APP] = 6;
    g_uiConId[4] = 4;
    g_voice[4] = voice(0);
    g_fax[4] = fax(0);
    netdev(kNetDev);
    request(start(1, 0x4d000000, 1, 3));
    struct Case {
        const char* text;
        int result;
        const char* says;
    };
    const Case cases[] = {
        {"vstat", 0, "vstat portno flag[0, 1]\r\n"},
        {"vstat?", 0, "vstat portno flag[0, 1]\r\n"},
        {"vstat 04 0", 1, "[STAT] Voice Packet Statistics for Channel 4\r\n"},
        {"vstat080", 1, "vstat port[8] error\r\n"},
        {"tstat", 0, nullptr},
        {"tstat040", 1, "Packets Transmitted [to IP]       : 36\r\n"},
        {"tstat 12 0", 1, "tstat port[12] error\r\n"},
        {"nmsst", 1, "NmsStatData[00].MSID   = 4d\r\n"},
        {"nosuchword", 0, nullptr},
    };
    for (const Case& c : cases) {
        console();
        EXPECT_EQ(Maint_DebugCommand(static_cast<uint8_t>(std::strlen(c.text)), c.text), c.result)
            << c.text;
        std::string out = console();
        if (c.says)
            EXPECT_NE(out.find(c.says), std::string::npos) << c.text << out;
        else
            EXPECT_EQ(out, "") << c.text;
    }
}

} // namespace
