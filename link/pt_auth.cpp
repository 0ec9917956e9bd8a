// Checksum and authentication code of link datagrams (see pt_pkt.h).
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>

#include "link/pt_maa.h"
#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_state.h"
#include "sys/config.h"

namespace {

// An IPv4 address a.b.c.d as it lies in memory in network order.
constexpr uint32_t net_addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint32_t be = uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
    return std::endian::native == std::endian::big ? be : __builtin_bswap32(be);
}

// Built-in defaults of the settings; both ends of the link use the same.
constexpr ptAuthParams kDefaults = {
    0x0801, 0x4021, 0x7FDF, 0xFBFF,     // masks
    0xFFFF, 0xFFFE,                     // moduli
    net_addr(172, 31, 255, 1), net_addr(172, 31, 255, 3), net_addr(172, 31, 255, 4),
};

// The algorithm's working registers are one computation at a time: the
// authentication lock guards them and the settings.
std::mutex g_auth_lock;
ptAuthParams g_params = kDefaults;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace

const ptAuthParams& ptAuthDefaults() { return kDefaults; }

const ptAuthParams& ptAuthGet() { return g_params; }

int ptAuthSet(const ptAuthParams& p)
{
    if (p.mod1 < 2 || p.mod2 < 2)
        return -1;
    std::lock_guard<std::mutex> g(g_auth_lock);
    g_params = p;
    return 0;
}

int ptAuthParse(const char* constText, const char* keysText, ptAuthParams* out)
{
    ptAuthParams p = *out;
    if (constText) {
        unsigned v[6];
        char tail;
        if (std::sscanf(constText, "%x,%x,%x,%x,%x,%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &tail) != 6)
            return -1;
        for (unsigned x : v)
            if (x > 0xFFFF)
                return -1;
        p.or1 = static_cast<uint16_t>(v[0]);
        p.or2 = static_cast<uint16_t>(v[1]);
        p.and1 = static_cast<uint16_t>(v[2]);
        p.and2 = static_cast<uint16_t>(v[3]);
        p.mod1 = static_cast<uint16_t>(v[4]);
        p.mod2 = static_cast<uint16_t>(v[5]);
        if (p.mod1 < 2 || p.mod2 < 2)
            return -1;
    }
    if (keysText) {
        char a[3][20];
        char tail;
        if (std::sscanf(keysText, "%19[0-9.],%19[0-9.],%19[0-9.]%c", a[0], a[1], a[2], &tail) != 3)
            return -1;
        uint32_t k[3];
        for (int i = 0; i < 3; i++) {
            struct in_addr in;
            if (inet_pton(AF_INET, a[i], &in) != 1)
                return -1;
            k[i] = in.s_addr;
        }
        p.key1 = k[0];
        p.key3 = k[1];
        p.key4 = k[2];
    }
    *out = p;
    return 0;
}

int ptAuthLoadSettings()
{
    char c[100], k[100];
    bool haveC = ConfigGetParam("LINKAUTHCONST", c, sizeof c) == CONFIG_OK;
    bool haveK = ConfigGetParam("LINKAUTHKEYS", k, sizeof k) == CONFIG_OK;
    ptAuthParams p = kDefaults;
    int taken = 0;
    if (haveC && ptAuthParse(c, nullptr, &p) == 0)
        taken++;
    if (haveK && ptAuthParse(nullptr, k, &p) == 0)
        taken++;
    ptAuthSet(p);
    return taken;
}

void ptAuthLockInit() {}
void ptAuthLockTerm() {}

uint16_t ptPktChecksum(const uint8_t* d)
{
    if (!d)
        return 0;
    size_t len = PT_PKT_HDR_LEN + be16(d + 4);
    uint32_t sum = 0;
    if (len & 1)
        sum += d[len - 1];
    for (size_t w = len / 2; w-- > 0;)
        if (w != 5 && w != 6)
            sum += be16(d + 2 * w);
    uint32_t s = (sum >> 16) + (sum & 0xFFFF);
    return htons(static_cast<uint16_t>(~(s + (s >> 16))));
}

uint16_t ptPktAuthCode(const uint8_t* d, uint32_t keyAddress, bool wholeDatagram)
{
    if (!d)
        return 0;
    uint16_t length = be16(d + 4), seq = be16(d + 6), ack = be16(d + 8), sum = be16(d + 10);
    size_t len = PT_PKT_HDR_LEN + length;
    if (!wholeDatagram && length >= 10)
        len = PT_PKT_HDR_LEN + 9;
    uint8_t k[4];
    std::memcpy(k, &keyAddress, 4);
    uint16_t j = static_cast<uint16_t>((((k[0] ^ k[3]) << 8) | d[0] | d[2]) ^ (length & seq) ^ sum);
    uint16_t kk = static_cast<uint16_t>((((k[1] ^ k[2]) << 8) | d[1] | d[3]) ^ (length & ack) ^ sum);

    std::lock_guard<std::mutex> g(g_auth_lock);
    const Maa16 maa = {g_params.or1, g_params.or2, g_params.and1, g_params.and2,
                       g_params.mod1, g_params.mod2};
    Maa16::State st = maa.prelude(j, kk);
    if (len & 1)
        maa.step(st, d[len - 1]);
    for (size_t w = len / 2; w-- > 7;)
        maa.step(st, be16(d + 2 * w));
    for (size_t w = 6; w-- > 0;)
        maa.step(st, be16(d + 2 * w));
    return htons(maa.coda(st));
}

void ptPktStampChecksum(PT_TX_PKT* pkt)
{
    pkt->hdr.checksum = 0;
    pkt->hdr.checksum = ptPktChecksum(ptTxDatagram(pkt));
}

void ptPktStampAuthCode(PT_TX_PKT* pkt, uint32_t sendFlags, uint32_t keyNamed)
{
    const PT_PKT_HDR& h = pkt->hdr;
    uint8_t cls = h.classType >> 4;
    uint32_t key = htonl(g_ptStack.ownIPv4);
    uint16_t plen = ntohs(h.length);
    bool fwd = (h.flags & PT_PKT_FLAG_CTRL) && plen > 0 && pkt->payload[0] == 1;
    if (cls == 3)
        key = ptAuthGet().key3;
    else if (cls == 4)
        key = ptAuthGet().key4;
    else if (cls == 1 && (h.flags & (PT_PKT_FLAG_ACK | PT_PKT_FLAG_NAK)) &&
             (h.flags & PT_PKT_FLAG_AUTH_HDR))
        key = ptAuthGet().key1;
    else if (fwd)
        key = htonl(g_ptStack.ownIPv4);
    else if (g_ptStack.fwdEnabled) {
        if ((sendFlags & PT_SEND_NAMED_KEY) && keyNamed)
            key = keyNamed;
        else if (g_ptStack.fwdMappedIPv4)
            key = g_ptStack.fwdMappedIPv4;
    }
    pkt->hdr.authCode = 0;
    pkt->hdr.authCode = ptPktAuthCode(ptTxDatagram(pkt), key, !(h.flags & PT_PKT_FLAG_AUTH_HDR));
}

uint32_t ptPktRxKey(const uint8_t* d, size_t len, uint32_t srcIPv4)
{
    uint8_t cls = d[2] >> 4, flags = d[3];
    const uint8_t* pl = d + PT_PKT_HDR_LEN;
    int plen = static_cast<int>(len - PT_PKT_HDR_LEN);
    if (cls == 3)
        return ptAuthGet().key3;
    if (cls == 4)
        return ptAuthGet().key4;
    if (cls == 1 && (flags & (PT_PKT_FLAG_ACK | PT_PKT_FLAG_NAK)) && (flags & PT_PKT_FLAG_AUTH_HDR))
        return ptAuthGet().key1;
    if (cls == 5 && (flags & PT_PKT_FLAG_CTRL) && plen > 2 && pl[0] == 1) {
        // Own-address element: {1, 8, 0, 1, port, IPv4}.
        int v = ptTlvValue(pl + 2, plen - 2, 1, 8);
        if (v >= 0) {
            uint32_t a;
            std::memcpy(&a, pl + 2 + v + 4, 4);
            return a;
        }
    }
    return srcIPv4;
}
