// NMS statistics (see nmsstat.h).
#include "gateway/nmsstat.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/hooks.h"
#include "gateway/nmsline.h"
#include "gateway/regist.h"
#include "gateway/dspchan.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

NmsStatSlot NmsStatData[kNmsSlots];
NmsPacketStat NmsPacketData;
uint32_t NmsVoiceData[kNmsSlots][kNmsVoiceFields];
uint32_t NmsFaxData[kNmsSlots][kNmsFaxFields];
uint32_t NmsVoicePrev[kNmsSlots][32][kNmsVoiceFields];
uint32_t NmsFaxPrev[kNmsSlots][32][kNmsFaxFields];
const char* g_pcProcNetDev = "/proc/net/dev";
uint32_t g_dwNmsMonitorMs = 1000;

#define TRACE(lvl, ...) UT_TRACE(UT_MOD_APP, lvl, __VA_ARGS__)

namespace {

VOCE_Status voce_query(uint32_t id, uint8_t level, DTL_Msg* msg, void* reply, uint32_t* len)
{
    return VOCE_PassThru(id, level, msg, nullptr, reply, len);
}

} // namespace

NmsQueryFn g_pfnNmsQuery = voce_query;

namespace {

enum : uint8_t {
    NMS_IE_MSID = 0x01,
    NMS_IE_STAT_IND = 0x02,
    IE_STAT_ITEM = 0x03,
    NMS_IE_STAT_PERIOD = 0x04,
    NMS_IE_STAT_TIME = 0x05,
    NMS_IE_STAT_DATA = 0x06,
    NMS_IE_STAT_TARGET = 0x30,
    NMS_IE_PORT_LIST = 0x31,
};

constexpr uint8_t kItemPacket = 1, kItemVoice = 2, kItemFax = 3;

// An element's value and length; null when absent.
const uint8_t* ie_value(const uint8_t* body, int length, uint8_t code, uint8_t* n)
{
    const uint8_t* ie = Find_CSLNK_IE(body, code, length);
    if (!ie)
        return nullptr;
    *n = ie[1];
    return ie + 2;
}

bool ie_byte(const uint8_t* body, int length, uint8_t code, uint8_t* v)
{
    uint8_t n = 0;
    const uint8_t* p = ie_value(body, length, code, &n);
    if (!p)
        return false;
    *v = n ? p[0] : 0;
    return true;
}

// The MSID bytes as received (a shorter element leaves the rest zero).
uint32_t ie_msid(const uint8_t* body, int length)
{
    uint8_t n = 0;
    uint32_t id = 0;
    const uint8_t* p = ie_value(body, length, NMS_IE_MSID, &n);
    if (p)
        std::memcpy(&id, p, n < 4 ? n : 4);
    return id;
}

uint16_t ie_count(const uint8_t* body, int length)
{
    uint8_t n = 0;
    const uint8_t* p = ie_value(body, length, NMS_IE_STAT_TIME, &n);
    if (!p || n == 0)
        return 0;
    return n == 1 ? p[0] : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint8_t ie_period(const uint8_t* body, int length)
{
    uint8_t v = 0;
    ie_byte(body, length, NMS_IE_STAT_PERIOD, &v);
    return v;
}

int ports()
{
    return g_oPortCount > 32 ? 32 : g_oPortCount;
}

bool has_conn(int p)
{
    return p >= 0 && p < 32 && g_uiConId[p] >= 0;
}

uint32_t le32(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint16_t le16(const uint8_t* b)
{
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t vw(const uint8_t* r, int w)
{
    return le32(r + 4 * w);
}

void voice_fields(const uint8_t* r, uint32_t* v)
{
    v[0] = vw(r, 14);
    v[1] = vw(r, 19);
    v[2] = vw(r, 16) + vw(r, 21);
    v[3] = vw(r, 24);
    v[4] = vw(r, 25);
    v[5] = vw(r, 26);
    v[6] = vw(r, 29);
    v[7] = 0;
    for (int w = 39; w <= 44; ++w)
        v[7] += vw(r, w);
}

uint32_t voice_drops(const uint8_t* r)
{
    uint32_t d = vw(r, 10) + vw(r, 12) + vw(r, 26) + vw(r, 29);
    for (int w = 39; w <= 44; ++w)
        d += vw(r, w);
    return d;
}

void fax_fields(const uint8_t* r, uint32_t* v)
{
    static constexpr int kOff[kNmsFaxFields] = {0x24, 0x28, 0x2c, 0x30, 0x34, 0x38,
                                                0x3c, 0x40, 0x16, 0x18, 0x1c, 0x4e};
    for (int i = 0; i < kNmsFaxFields; ++i)
        v[i] = i == 8 ? le16(r + kOff[i]) : le32(r + kOff[i]);
}

template <int N>
void accumulate(uint32_t* acc, uint32_t* prev, const uint32_t* cur, int a, int b)
{
    bool first = prev[a] == 0 && prev[b] == 0;
    for (int i = 0; i < N; ++i)
        acc[i] += first ? cur[i] : cur[i] - prev[i];
    std::memcpy(prev, cur, N * sizeof(uint32_t));
}

int query(int port, uint16_t type, uint8_t* reply, uint32_t size)
{
    if (port < 0 || port >= 32 || !reply)
        return 0;
    uint16_t cmd[4] = {8, type, 0, 0};
    DTL_Msg m{};
    m.usFlags = 11;
    m.usLength = 8;
    m.usChannel = static_cast<uint16_t>(port);
    m.usSpare = 0;
    m.uFifoLength = 8;
    m.pFifo = reinterpret_cast<uint8_t*>(cmd);
    uint32_t len = size;
    std::memset(reply, 0, size);
    VOCE_Status st = g_pfnNmsQuery(static_cast<uint32_t>(port), 0, &m, reply, &len);
    if (st != VOCE_OK || len <= 4 || len > size)
        return 0;
    return static_cast<int>(len);
}

// The header elements of a report; the data element's value starts at the
// returned offset.
int report_head(uint8_t* b, const NmsStatSlot& s, uint8_t dataLen)
{
    int n = 0;
    b[n++] = NMS_IE_MSID, b[n++] = 4;
    std::memcpy(b + n, &s.MSID, 4);
    n += 4;
    b[n++] = IE_STAT_ITEM, b[n++] = 1, b[n++] = s.item;
    b[n++] = NMS_IE_STAT_PERIOD, b[n++] = 1, b[n++] = s.period;
    b[n++] = NMS_IE_STAT_TIME, b[n++] = 2;
    Put_BE_Field(b + n, &s.report, 2);
    n += 2;
    b[n++] = NMS_IE_STAT_DATA, b[n++] = dataLen;
    return n;
}

void send_report(int slot, const uint8_t* body, int n)
{
    Send_CSLNK_Msg(0, g_dwCallID[0], CSLNK_MSG_NMS_STAT, n, body, g_acTavpIpAddr);
    ++NmsStatData[slot].report;
}

bool valid_slot(int slot)
{
    return slot >= 0 && slot < kNmsSlots;
}

// The ports of a slot's mask from the first port on.
template <typename Fn>
void each_port(const NmsStatSlot& s, bool needConn, Fn fn)
{
    for (int p = static_cast<int>(g_dwFirstPort); p < ports(); ++p)
        if ((s.portMask & Nms_PortBit(p)) && (!needConn || has_conn(p)))
            fn(p);
}

// Voice and fax starts: steps shared by both items.
void start_ports(int length, const uint8_t* body, uint8_t item)
{
    bool voice = item == kItemVoice;
    TRACE(1, voice ? "start startVoiceStatGathering!!!\n" : "start startFaxStatGathering!!!\n");
    if (!Nms_CheckMandatoryIE(length, body))
        return;
    uint32_t msid = ie_msid(body, length);
    int k = Nms_AllocSlot(item, msid);
    if (k < 0) {
        TRACE(1, "MAXIMUM NMS Stats over\r\n");
        return;
    }
    NmsStatSlot& s = NmsStatData[k];
    uint8_t v = 0;
    if (!voice && ie_byte(body, length, IE_STAT_ITEM, &v) && v != kItemFax) {
        TRACE(1, "IE_STAT_ITEM(%x) is invalid\r\n", v);
        return;
    }
    uint8_t target = 0;
    bool hasTarget = ie_byte(body, length, NMS_IE_STAT_TARGET, &target);
    if (hasTarget) {
        if (target > 2) {
            TRACE(1, "NMS_IE_STAT_TARGET(%x) is invalid\r\n", target);
            return;
        }
        s.MSID = msid;
        s.active = 1;
        s.target = target;
        TRACE(1, "NMS_IE_STAT_TARGET is %d\r\n", target);
        if (target == 1) {
            s.portMask = 0xFFFFFFFFu;
        } else {
            uint8_t n = 0;
            const uint8_t* list = ie_value(body, length, NMS_IE_PORT_LIST, &n);
            for (int i = 0; list && i < n; ++i) {
                int slotNo = list[i] + (g_oFourPortBoard ? static_cast<int>(g_dwFirstPort) : 0);
                if (slotNo >= ports())
                    break;
                s.portMask |= Nms_PortBit(slotNo);
                if (voice)
                    TRACE(6, "selectport(%d)  NmsStatData[index].Channel =%x\r\n", slotNo,
                          s.portMask);
            }
        }
    }
    s.count = ie_count(body, length);
    s.period = ie_period(body, length);
    s.timer = static_cast<uint16_t>(s.period * 10);
    s.item = item;
    each_port(s, false, [&](int p) {
        if (voice)
            accmulateVoicestat(p, k);
        else
            accmulateFaxstat(p, k);
    });
    if (voice)
        Report_VoiceStat(k);
    else
        Report_FaxStat(k);
    // A start without a target leaves no slot taken.
    if (!s.active)
        Nms_ClearSlot(k);
}

void report_by_item(int k)
{
    NmsStatSlot& s = NmsStatData[k];
    switch (s.item) {
    case kItemPacket:
        Nms_SamplePacketStat();
        Report_PacketStat(k);
        break;
    case kItemVoice:
        Report_VoiceStat(k);
        break;
    case kItemFax:
        Report_FaxStat(k);
        break;
    default:
        break;
    }
}

// Name table of the voice statistics words (entry w - 2 names word w).
const char* const kVoiceNames[] = {
    "Format Revision", "Reserved", "Call Timer(sec)", "Current Playout Delay [to PCM]",
    "Minimum Playout Delay [to PCM]", "Maximum Playout Delay [to PCM]", "Clock Offset",
    "PeakJitter(ms)", "Interpolative Concealment [to PCM]", "Silence Concealment [to PCM]",
    "Jitter Buffer Overflow Discard [from IP]", "End-point Detection Errors",
    "Number of Tx Voice Packets [to IP]", "Number of Tx Signaling Packets [to IP]",
    "Number of Tx Comfort Noise Packets [to IP]", "Total Transmit Duration [to IP]",
    "Voice Transmit Duration [to IP]", "Number of Rx Voice Packets [from IP]",
    "Number of Rx Signaling Packets [from IP]", "Number of Rx Comfort Noise Packets [from IP]",
    "Total Receive Duration [from IP]", "Voice Receive Duration [from IP]",
    "Packets Out of Sequence [from IP]", "Bad Protocol Headers [from IP]",
    "Late Packets [from IP]", "Reserved (Early Packets) always zero.",
    "Number of Rx Voice Octets", "Number of Lost Packets [from IP]",
    "Current Transmit Power [to PCM]", "Mean Transmit Power [to PCM]",
    "Current Receive Power [from PCM]", "Mean Receive Power [from PCM]",
    "Background Noise [from PCM]", "ERL Level [from PCM]", "ACOM Level [to PCM]",
    "Current Transmit Activity [to PCM]", "Current Receive Activity [from PCM]",
    "Discarded Unexpected Packets", "Discarded Packets Due to Rx Disabled",
    "Discarded Duplicated Packets",
    "Discarded Packets Due to Incorrect Primary Payload Length (for redundant packets)",
    "Discarded Packets Due to Channel Inactive", "Discarded Packets Due to Insufficient Memeory",
};
static_assert(sizeof kVoiceNames / sizeof kVoiceNames[0] == 43);

const char kDashes[] = "--------------------------------------------------------\r\n";

void pause_ms(uint32_t ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace

void Put_BE_Field(void* dst, const void* src, int size)
{
    if (!dst || !src || (size != 2 && size != 4 && size != 8))
        return;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (int i = 0; i < size; ++i)
        d[i] = s[size - 1 - i];
}

int Nms_CheckMandatoryIE(int length, const uint8_t* body)
{
    if (!Find_CSLNK_IE(body, NMS_IE_MSID, length) || !Find_CSLNK_IE(body, IE_STAT_ITEM, length)) {
        TRACE(1, "NMS_IE_MSID is missing\r\n");
        return 0;
    }
    if (!Find_CSLNK_IE(body, NMS_IE_STAT_PERIOD, length)) {
        TRACE(1, "NMS_IE_STAT_PERIOD is missing\r\n");
        return 0;
    }
    if (!Find_CSLNK_IE(body, NMS_IE_STAT_TIME, length)) {
        TRACE(1, "NMS_IE_STAT_TIME is missing\r\n");
        return 0;
    }
    return 1;
}

int Nms_AllocSlot(uint8_t, uint32_t)
{
    for (int k = 0; k < kNmsSlots; ++k) {
        if (!NmsStatData[k].active) {
            Nms_ClearSlot(k);
            return k;
        }
    }
    return -1;
}

void Nms_ClearSlot(int slot)
{
    if (!valid_slot(slot))
        return;
    switch (NmsStatData[slot].item) {
    case kItemPacket:
        NmsPacketData = NmsPacketStat{};
        break;
    case kItemVoice:
        std::memset(NmsVoiceData[slot], 0, sizeof NmsVoiceData[slot]);
        std::memset(NmsVoicePrev[slot], 0, sizeof NmsVoicePrev[slot]);
        break;
    case kItemFax:
        std::memset(NmsFaxData[slot], 0, sizeof NmsFaxData[slot]);
        std::memset(NmsFaxPrev[slot], 0, sizeof NmsFaxPrev[slot]);
        break;
    default:
        break;
    }
    NmsStatData[slot] = NmsStatSlot{};
}

void Process_NMS_StatReq(uint8_t, const uint8_t* body, int length)
{
    if (!body || length < 0)
        return;
    uint8_t ind = 0;
    if (!ie_byte(body, length, NMS_IE_STAT_IND, &ind)) {
        TRACE(1, "NMS_IE_STAT_IND is missing\r\n");
        return;
    }
    if (ind != 1) {
        stopStatGathering(length, body);
        return;
    }
    uint8_t item = 0;
    if (!ie_byte(body, length, IE_STAT_ITEM, &item))
        return;
    switch (item) {
    case kItemPacket: startPacketStatGathering(length, body); break;
    case kItemVoice: startVoiceStatGathering(length, body); break;
    case kItemFax: startFaxStatGathering(length, body); break;
    default: TRACE(1, "STAT_ITEM(%d) is invalid\r\n", item); break;
    }
}

void startPacketStatGathering(int length, const uint8_t* body)
{
    TRACE(1, "start startPacketStatGathering!!!\n");
    if (!Nms_CheckMandatoryIE(length, body))
        return;
    uint32_t msid = ie_msid(body, length);
    int k = Nms_AllocSlot(kItemPacket, msid);
    if (k < 0) {
        TRACE(1, "MAXIMUM NMS Stats over\r\n");
        return;
    }
    NmsStatSlot& s = NmsStatData[k];
    s.MSID = msid;
    s.active = 1;
    s.count = ie_count(body, length);
    s.period = ie_period(body, length);
    s.timer = static_cast<uint16_t>(s.period * 10);
    s.item = kItemPacket;
    s.portMask = 0xFFFFFFFFu;
    Nms_SamplePacketStat();
    Report_PacketStat(k);
}

void startVoiceStatGathering(int length, const uint8_t* body)
{
    start_ports(length, body, kItemVoice);
}

void startFaxStatGathering(int length, const uint8_t* body)
{
    start_ports(length, body, kItemFax);
}

void stopStatGathering(int length, const uint8_t* body)
{
    TRACE(1, "stop stopStatGathering!!!\n");
    if (!Find_CSLNK_IE(body, NMS_IE_MSID, length)) {
        TRACE(1, "NMS_IE_MSID is missing\r\n");
        return;
    }
    uint32_t msid = ie_msid(body, length);
    for (int k = 0; k < kNmsSlots; ++k) {
        NmsStatSlot& s = NmsStatData[k];
        if (!s.active || s.MSID != msid)
            continue;
        if (s.item == kItemVoice)
            each_port(s, false, [k](int p) { accmulateVoicestat(p, k); });
        else if (s.item == kItemFax)
            each_port(s, false, [k](int p) { accmulateFaxstat(p, k); });
        report_by_item(k);
        Nms_ClearSlot(k);
        return;
    }
}

void Nms_SamplePacketStat()
{
    Read_ProcNetDev();
}

void Read_ProcNetDev()
{
    FILE* f = std::fopen(g_pcProcNetDev, "r");
    if (!f)
        return;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* colon = std::strchr(p, ':');
        // The interface is named "eth0" exactly (veth0, eth0.100 are others).
        if (!colon || colon - p != 4 || std::strncmp(p, "eth0", 4) != 0)
            continue;
        const char* q = colon + 1;
        const char* d = q;
        while (*d >= '0' && *d <= '9')
            ++d;
        if (d != q && *d == ':')
            q = d + 1;
        unsigned long long v[16] = {};
        int got = std::sscanf(q, "%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu%llu",
                              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                              &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]);
        if (got != 16)
            break;
        NmsPacketStat& s = NmsPacketData;
        s.rxBytes = v[0];
        s.rxPackets = v[1];
        uint32_t* rx[6] = {&s.rxErrs, &s.rxDrop, &s.rxFifo, &s.rxFrame, &s.rxCompressed,
                           &s.rxMulticast};
        for (int i = 0; i < 6; ++i)
            *rx[i] = static_cast<uint32_t>(v[2 + i]);
        s.txBytes = v[8];
        s.txPackets = v[9];
        uint32_t* tx[6] = {&s.txErrs, &s.txDrop, &s.txFifo, &s.txColls, &s.txCarrier,
                           &s.txCompressed};
        for (int i = 0; i < 6; ++i)
            *tx[i] = static_cast<uint32_t>(v[10 + i]);
        TRACE(6, " rx : %llu / %llu / %u\n", static_cast<unsigned long long>(s.rxPackets),
              static_cast<unsigned long long>(s.rxBytes), s.rxDrop);
        TRACE(6, " tx : %llu / %llu / %u\n", static_cast<unsigned long long>(s.txPackets),
              static_cast<unsigned long long>(s.txBytes), s.txDrop);
        break;
    }
    std::fclose(f);
}

int Get_VoiceStat(int port, uint8_t* reply, uint32_t size)
{
    return query(port, 0x010e, reply, size);
}

int Get_FaxStat(int port, uint8_t* reply, uint32_t size)
{
    return query(port, 0x010f, reply, size);
}

void accmulateVoicestat(int port, int slot)
{
    if (!has_conn(port))
        return;
    if (!valid_slot(slot)) {
        TRACE(1, "NMS Stats index(%d) over\r\n", slot);
        return;
    }
    uint8_t r[kVoiceReplyBytes];
    if (Get_VoiceStat(port, r, sizeof r) == 0)
        return;
    uint32_t cur[kNmsVoiceFields];
    voice_fields(r, cur);
    accumulate<kNmsVoiceFields>(NmsVoiceData[slot], NmsVoicePrev[slot][port], cur, 0, 1);
}

void accmulateFaxstat(int port, int slot)
{
    if (!has_conn(port))
        return;
    if (!valid_slot(slot)) {
        TRACE(1, "NMS Stats index(%d) over\r\n", slot);
        return;
    }
    uint8_t r[kFaxReplyBytes];
    if (Get_FaxStat(port, r, sizeof r) == 0)
        return;
    uint32_t cur[kNmsFaxFields];
    fax_fields(r, cur);
    accumulate<kNmsFaxFields>(NmsFaxData[slot], NmsFaxPrev[slot][port], cur, 0, 2);
}

void Report_PacketStat(int slot)
{
    if (!valid_slot(slot))
        return;
    uint8_t b[98];
    int n = report_head(b, NmsStatData[slot], 80);
    const NmsPacketStat& s = NmsPacketData;
    auto put = [&](const void* v, int size) {
        Put_BE_Field(b + n, v, size);
        n += size;
    };
    put(&s.rxPackets, 8);
    put(&s.rxBytes, 8);
    for (const uint32_t* v : {&s.rxErrs, &s.rxDrop, &s.rxFifo, &s.rxFrame, &s.rxCompressed,
                              &s.rxMulticast})
        put(v, 4);
    put(&s.txPackets, 8);
    put(&s.txBytes, 8);
    for (const uint32_t* v : {&s.txErrs, &s.txDrop, &s.txFifo, &s.txColls, &s.txCarrier,
                              &s.txCompressed})
        put(v, 4);
    send_report(slot, b, n);
}

void Report_VoiceStat(int slot)
{
    if (!valid_slot(slot))
        return;
    uint8_t b[50];
    int n = report_head(b, NmsStatData[slot], 4 * kNmsVoiceFields);
    for (uint32_t v : NmsVoiceData[slot]) {
        Put_BE_Field(b + n, &v, 4);
        n += 4;
    }
    send_report(slot, b, n);
}

void Report_FaxStat(int slot)
{
    if (!valid_slot(slot))
        return;
    uint8_t b[66];
    int n = report_head(b, NmsStatData[slot], 4 * kNmsFaxFields);
    for (uint32_t v : NmsFaxData[slot]) {
        Put_BE_Field(b + n, &v, 4);
        n += 4;
    }
    send_report(slot, b, n);
}

void Nms_ServiceSlots()
{
    for (int k = 0; k < kNmsSlots; ++k) {
        NmsStatSlot& s = NmsStatData[k];
        if (!s.active)
            continue;
        if (--s.timer != 0)
            continue;
        if (s.item == kItemVoice) {
            each_port(s, true, [k](int p) {
                TRACE(6, "accmulateVoicestat(port(%d) index(%d))\r\n", p, k);
                accmulateVoicestat(p, k);
            });
        } else if (s.item == kItemFax) {
            each_port(s, true, [k](int p) { accmulateFaxstat(p, k); });
        }
        report_by_item(k);
        s.timer = static_cast<uint16_t>(s.period * 10);
        if (s.report >= s.count)
            Nms_ClearSlot(k);
    }
}

void Nms_ClosingSample(uint8_t port)
{
    if (port >= 32)
        return;
    for (int k = 0; k < kNmsSlots; ++k) {
        const NmsStatSlot& s = NmsStatData[k];
        if (!s.active)
            continue;
        TRACE(6, "gw_voce] ChannelMask[%d] = %x, NmsVoiceData.Channel =%x\r\n", port,
              Nms_PortBit(port), s.portMask);
        if (!(s.portMask & Nms_PortBit(port)))
            continue;
        if (s.item == kItemVoice)
            accmulateVoicestat(port, k);
        else if (s.item == kItemFax)
            accmulateFaxstat(port, k);
        std::memset(NmsVoicePrev[k][port], 0, sizeof NmsVoicePrev[k][port]);
        std::memset(NmsFaxPrev[k][port], 0, sizeof NmsFaxPrev[k][port]);
    }
}

void Show_VoiceStat(uint8_t port, uint8_t mode)
{
    TRACE(6, "\r\n[STAT] Voice Packet Statistics for Channel %d\r\n", port);
    uint8_t r[kVoiceReplyBytes] = {};
    uint8_t last[kVoiceReplyBytes] = {};
    int len = 0;
    if (mode == 1) {
        TRACE(6, kDashes);
        TRACE(6, "|  Tx Pkt  | Tx  Cpkt |  Rx Pkt  | Rx  Cpkt | Drop Pkt |\r\n");
        TRACE(6, kDashes);
        for (unsigned n = 1;; ++n) {
            int got = Get_VoiceStat(port, r, sizeof r);
            if (got == 0) {
                TRACE(6, "\r\n--------------------------------------------------------\r\n");
                break;
            }
            len = got;
            std::memcpy(last, r, sizeof last);
            TRACE(6, "| %08u | %08u | %08u | %08u | %08u |\r", vw(r, 14), vw(r, 15), vw(r, 19),
                  vw(r, 20), voice_drops(r));
            if (n % 60 == 0)
                TRACE(6, "\r\n");
            pause_ms(g_dwNmsMonitorMs);
        }
    } else {
        len = Get_VoiceStat(port, r, sizeof r);
        std::memcpy(last, r, sizeof last);
    }
    int words = len / 4;
    int shown = 0;
    for (int w = 4; w < words && w <= 44; ++w, ++shown)
        TRACE(6, "%02d. %-82s : %u\r\n", w - 3, kVoiceNames[w - 2], vw(last, w));
    if (len > 0)
        TRACE(6, "%02d. %-82s : %u\r\n", shown + 1, "Total drop count", voice_drops(last));
}

void Show_FaxStat(uint8_t port, uint8_t mode)
{
    TRACE(6, "\r\n[STAT] T38 Packet Statistics for Channel %d\r\n", port);
    uint8_t r[kFaxReplyBytes] = {};
    uint8_t last[kFaxReplyBytes] = {};
    bool any = false;
    if (mode == 1) {
        TRACE(6, kDashes);
        TRACE(6, "|  Tx Pkt  | Tx  Page |  Rx Pkt  | Rx  Page | OoS  Pkt |\r\n");
        TRACE(6, kDashes);
        for (unsigned n = 1;; ++n) {
            if (Get_FaxStat(port, r, sizeof r) == 0) {
                TRACE(6, "\r\n--------------------------------------------------------\r\n");
                break;
            }
            any = true;
            std::memcpy(last, r, sizeof last);
            TRACE(6, "| %08u | %08u | %08u | %08u | %08u |\r", le32(r + 0x24), le32(r + 0x34),
                  le32(r + 0x2c), le32(r + 0x38), le32(r + 0x3c));
            if (n % 60 == 0)
                TRACE(6, "\n");
            pause_ms(g_dwNmsMonitorMs);
        }
    } else {
        any = Get_FaxStat(port, r, sizeof r) != 0;
        std::memcpy(last, r, sizeof last);
    }
    if (!any)
        return;
    const uint8_t* b = last;
    TRACE(6, "Call timer(seconds)               : %u\r\n", le32(b + 0x0e));
    TRACE(6, "Current Playout Delay [to PCM]    : %u\r\n", le16(b + 0x12));
    TRACE(6, "Minimum Playout Delay [to PCM]    : %u\r\n", le16(b + 0x14));
    TRACE(6, "Maximum Playout Delay [to PCM]    : %u\r\n", le16(b + 0x16));
    TRACE(6, "Buffer Overflow [from IP]         : %u\r\n", le32(b + 0x18));
    TRACE(6, "Buffer Overflow [to PCM]          : %u\r\n", le32(b + 0x1c));
    TRACE(6, "Packets Transmitted [to IP]       : %u\r\n", le32(b + 0x24));
    TRACE(6, "Transmit Duration [to IP]         : %u\r\n", le32(b + 0x28));
    TRACE(6, "Packets Received [from IP]        : %u\r\n", le32(b + 0x2c));
    TRACE(6, "Receive Duration [from IP]        : %u\r\n", le32(b + 0x30));
    TRACE(6, "Pages Transmitted [to PCM]        : %u\r\n", le32(b + 0x34));
    TRACE(6, "Pages Received [from PCM]         : %u\r\n", le32(b + 0x38));
    TRACE(6, "Packets Out of sequence [from IP] : %u\r\n", le32(b + 0x3c));
    TRACE(6, "Bad Protocol Headers [from IP]    : %u\r\n", le32(b + 0x40));
    TRACE(6, "Data Pump Mode                    : %u\r\n", le16(b + 0x44));
    TRACE(6, "Receive Level                     : %u\r\n", le16(b + 0x46));
    TRACE(6, "Phase Jitter                      : %u\r\n", le16(b + 0x48));
    TRACE(6, "Frequency Offset                  : %u\r\n", le16(b + 0x4a));
    TRACE(6, "Eye Quality Monitor               : %u\r\n", le16(b + 0x4c));
    TRACE(6, "Packet Loss Concealment [to PCM]  : %u\r\n", le32(b + 0x4e));
    TRACE(6, "Tx Byte count                     : %u\r\n", le32(b + 0x52));
    TRACE(6, "Rx Byte count                     : %u\r\n", le32(b + 0x56));
    TRACE(6, "HS modulation                     : %u\r\n", le16(b + 0x5a));
}

void Show_NmsStat()
{
    for (int k = 0; k < kNmsSlots; ++k) {
        const NmsStatSlot& s = NmsStatData[k];
        if (!s.active)
            continue;
        TRACE(6, "\r\n");
        TRACE(6, "NmsStatData[%02d].MSID   = %x\r\n", k, s.MSID);
        TRACE(6, "              Target   = %x\r\n", s.target);
        TRACE(6, "              Period   = %d\r\n", s.period);
        TRACE(6, "              Count    = %d\r\n", s.count);
        TRACE(6, "              Report   = %d\r\n", s.report);
        TRACE(6, "              Timer    = %d\r\n", s.timer);
        TRACE(6, "              channel  = %x\r\n", s.portMask);
        TRACE(6, "              Type     = %d\r\n", s.item);
        TRACE(6, "\r\n");
        switch (s.item) {
        case kItemPacket:
            TRACE(6, "NmsPacketData[%02d].RxPkts = %llu\r\n", k,
                  static_cast<unsigned long long>(NmsPacketData.rxPackets));
            TRACE(6, "                  TxPkts = %llu\r\n",
                  static_cast<unsigned long long>(NmsPacketData.txPackets));
            break;
        case kItemVoice:
            TRACE(6, "NmsVoiceData[%02d].RxPkts = %d\r\n", k, static_cast<int>(NmsVoiceData[k][1]));
            TRACE(6, "                 TxPkts = %d\r\n", static_cast<int>(NmsVoiceData[k][0]));
            break;
        case kItemFax:
            TRACE(6, "NmsFaxData[%02d].RxPkts = %d\r\n", k, static_cast<int>(NmsFaxData[k][2]));
            TRACE(6, "               TxPkts = %d\r\n", static_cast<int>(NmsFaxData[k][0]));
            break;
        default:
            break;
        }
    }
    TRACE(1, "\r\n\r\ng_oBlkChannel : ");
    for (int p = 0; p < ports(); ++p)
        TRACE(1, " %d", g_oBlkChannel[p]);
    TRACE(1, "\r\n\r\n");
}
