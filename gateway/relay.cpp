// Kernel relay, ESP and SRTP wrappers (see relay.h).
#include "gateway/relay.h"

#include "gateway/board.h"
#include "gateway/hooks.h"
#include "gateway/regist.h"
#include "platform/device.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

int g_iFastvoFd = -1;
RELAY_PORT g_astRelayPort[32];
REMOTE_SOCK g_astRemoteSock[32];
ESP_SA_STATE g_astEspRxSa[32][2];
ESP_SA_STATE g_astEspTxSa[32][2];
SRTP_SAVED SavedSrtp[32][2];
SRTP_SAVED SavedConfSrtp[32][2];

namespace {

constexpr uint8_t kTtl = 128;

// 0, or -errno of a failed command.
int ioc(unsigned long cmd, void* rec)
{
    return dev_ioctl(g_iFastvoFd, cmd, rec) < 0 ? -errno : 0;
}

uint32_t own_addr()
{
    return ntohl(g_dwLocalIpAddr);
}

void set_hw(if_ioc_hwaddr* hw, const uint8_t* mac)
{
    std::memset(hw, 0, sizeof *hw);
    hw->len = 6;
    if (mac)
        std::memcpy(hw->addr, mac, 6);
}

uint16_t dsp_rtp_port(int port, int legIdx)
{
    return ntohs(g_awDspRtpPort[port][legIdx]);
}

void add_head(int32_t fd, uint32_t type, uint32_t addr, uint16_t port)
{
    if_ioc_head r{};
    r.fd = fd;
    r.type = type;
    r.addr = addr;
    r.port = port;
    va_fillNullMac(&r.hw);
    ioc(IF_IOC_ADD_HEAD, &r);
}

int new_handle()
{
    return ::socket(AF_INET, SOCK_DGRAM, 0);
}

int32_t group_fd(const RELAY_HEAD* relay)
{
    return relay && relay->port < 32 ? g_astRemoteSock[relay->port].fd : -1;
}

int add_node(int32_t head, uint32_t mode, uint32_t srcAddr, uint16_t srcPort, const uint8_t* srcMac,
             uint32_t dstAddr, uint16_t dstPort, const uint8_t* dstMac, uint8_t tos, uint32_t dev)
{
    if_ioc_node r{};
    r.fd = head;
    r.mode = mode;
    r.src_addr = srcAddr;
    r.src_port = srcPort;
    set_hw(&r.src_hw, srcMac);
    r.dst_addr = dstAddr;
    r.dst_port = dstPort;
    set_hw(&r.dst_hw, dstMac);
    r.tos = tos;
    r.ttl = kTtl;
    r.dev = dev;
    r.extra = 0;
    return ioc(IF_IOC_ADD_NODE, &r);
}

int del_node(int32_t head, uint32_t dstAddr, uint16_t dstPort)
{
    if_ioc_delnode r{};
    r.fd = head;
    r.dst_addr = dstAddr;
    r.dst_port = dstPort;
    return ioc(IF_IOC_DEL_NODE, &r);
}

const uint8_t kNullMac[6] = {0, 0, 0, 0, 0, 1};

// Removes the node of `side` (1 receive, 2 transmit) of a leg's RTP and,
// when the port is not in a group, RTCP stream.
void del_side(uint8_t port, int leg, int side, bool shared)
{
    RELAY_PORT& rp = g_astRelayPort[port];
    for (bool rtcp : {false, true}) {
        if (rtcp && shared)
            break;
        int s = va_stream(leg, rtcp);
        if (side == 1)
            va_relayDelRemote(&rp.leg[s], &rp.relay[s], rtcp, shared, leg - 1);
        else
            va_relayDelDsp(&rp.leg[s], &rp.relay[s], rtcp, shared, leg - 1);
    }
}

int group_cmd(const REMOTE_SOCK& rs, uint8_t port, bool add, const uint8_t* mac)
{
    uint32_t type = rs.kind == 2 ? IF_TYPE_GEN | IF_TYPE_LOOP_MC : 0;
    uint32_t genAddr = rs.kind == 2 ? own_addr() : 0;
    uint16_t genPort = rs.kind == 2 ? dsp_rtp_port(port, rs.leg) : 0;
    if (add) {
        if_ioc_group r{};
        r.fd = rs.fd;
        r.type = type;
        r.addr = ntohl(rs.addr);
        r.port = ntohs(rs.port);
        set_hw(&r.hw, mac);
        if (rs.kind == 2) {
            r.gen_addr = genAddr;
            r.gen_port = genPort;
            set_hw(&r.gen_hw, g_oMacAddress);
        }
        return ioc(IF_IOC_ADD_GROUP, &r);
    }
    if_ioc_delgroup r{};
    r.fd = rs.fd;
    r.type = type;
    r.gen_addr = genAddr;
    r.gen_port = genPort;
    return ioc(IF_IOC_DEL_GROUP, &r);
}

int esp_cmd(uint32_t flags, uint32_t addr, uint16_t port, uint32_t spi, uint32_t alg,
            const uint8_t* key, uint32_t keylen, uint32_t pairSpi)
{
    esp_sa_req r{};
    r.flags = flags;
    r.addr = addr;
    r.port = port;
    r.spi = spi;
    r.alg = alg;
    if (key && keylen)
        std::memcpy(r.key, key, keylen);
    r.keylen = alg ? keylen : 0;
    r.ivlen = alg ? 8 : 0;
    r.pair_spi = pairSpi;
    return ioc(CRYPTO_IOC_ESP, &r);
}

// Both SRTP forms: the saved table differs, and the conference form traces
// its own texts.
int srtp_setup(SRTP_SAVED (&saved)[32][2], bool conf, const SRTP_LEG_PARAMS* p, int leg, int dir,
               int add)
{
    int port = p ? p->port : -1;
    if (!p || port > 31 || dir < 1 || dir > 2 || leg < 1 || leg > 2) {
        if (conf)
            UT_TRACE(UT_MOD_APP, 1, "Invalid channel(%d) or Dir(%d) or ConnectPort(%d)\n", port,
                     dir, leg);
        else
            UT_TRACE(UT_MOD_APP, 1, "Invalid channel(%d) or Dir(%d)\n", port, dir);
        return -99;
    }
    SRTP_SAVED& s = saved[port][leg - 1];
    // A session is recorded only once the module holds it (below).
    if (!add)
        s.UseFlag &= ~static_cast<uint32_t>(dir);

    srtp_session_req r{};
    r.flags = dir == 2 ? SRTP_REQ_TX : 0;
    bool bound = add ? p->ssrc != 0xFFFFFFFFu : p->ssrc != 0;
    if (bound) {
        r.flags |= SRTP_REQ_SSRC;
        r.ssrc = p->ssrc;
    }
    r.addr = p->addr;
    r.port = p->udpPort;
    if (add) {
        // Add, AES counter mode, HMAC-SHA1, no MKI, key 16, salt 14, tag 10.
        static const uint8_t kPolicy[6] = {0x0B, 0x20, 0x38, 0x50, 0xC0, 0x0D};
        std::memcpy(&r.policy, kPolicy, 4);
        std::memcpy(&r.policy2, kPolicy + 4, 2);
        std::memcpy(r.key, p->key, 16);
        std::memcpy(r.salt, p->salt, 14);
        r.window = 128;
    }
    int errRtp = ioc(SRTP_IOC_SESSION, &r);
    explicit_bzero(r.key, sizeof r.key);
    explicit_bzero(r.salt, sizeof r.salt);
    if (add && errRtp)
        UT_TRACE(UT_MOD_APP, 1, "errRtp = %d\n", errRtp);
    if (add && !errRtp) {
        s.UseFlag |= static_cast<uint32_t>(dir);
        if (dir == 1) {
            s.rxAddr = p->addr;
            s.rxPort = p->udpPort;
            s.rxSsrc = p->ssrc;
        } else {
            s.txAddr = p->addr;
            s.txPort = p->udpPort;
            s.txSsrc = p->ssrc;
        }
    }
    if (conf)
        UT_TRACE(UT_MOD_APP, 1, "IN vm_ConfSrtpSetup SavedConfSrtp[%d].UseFlag = %d/%d\n", port,
                 static_cast<int>(saved[port][0].UseFlag), static_cast<int>(saved[port][1].UseFlag));
    const char* d = dir == 2 ? "TX" : "RX";
    unsigned long ip = p->addr;
    if (conf)
        UT_TRACE(UT_MOD_APP, 1,
                 add ? "[Conf SRTP]  : P(%d/%d) %s, ADD, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r"
                     : "[Conf SRTP]  : P(%d/%d) %s, DEL, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r",
                 port, leg, d, ip, p->udpPort, p->ssrc, errRtp, 0);
    else
        UT_TRACE(UT_MOD_APP, 1,
                 add ? "[SRTP] (%d/%d) : %s, ADD, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r"
                     : "[SRTP] (%d/%d) : %s, DEL, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r",
                 port, leg, d, ip, p->udpPort, p->ssrc, errRtp, 0);
    return errRtp ? -2 : 0;
}

} // namespace

uint16_t va_dspPort(int port, int leg, bool rtcp)
{
    return static_cast<uint16_t>(IF_DSP_FIRST_PORT + 4 * port + 2 * (leg - 1) + (rtcp ? 1 : 0));
}

uint16_t va_relayPort(int port, int leg, bool rtcp)
{
    return static_cast<uint16_t>(IF_TDM_FIRST_PORT + 4 * port + 2 * (leg - 1) + (rtcp ? 1 : 0));
}

void va_fillNullMac(if_ioc_hwaddr* hw)
{
    set_hw(hw, kNullMac);
}

int va_relayInit(int n)
{
    if (n < 0)
        n = 0;
    if (n > 32)
        n = 32;
    struct {
        uint32_t count;
        if_ioc_range range[2];
    } r{};
    r.count = 2;
    r.range[0] = {0, va_relayLocalAddr, IF_TDM_FIRST_PORT,
                  static_cast<uint16_t>(IF_TDM_FIRST_PORT - 1 + 4 * n)};
    r.range[1] = {0, own_addr(), IF_DSP_FIRST_PORT,
                  static_cast<uint16_t>(IF_DSP_FIRST_PORT - 1 + 4 * n)};
    ioc(IF_IOC_SET_RANGES, &r);
    std::memset(g_astRelayPort, 0, sizeof g_astRelayPort[0] * g_oPortCount);
    // Every slot starts without a group (descriptor 0 would be a real one).
    for (REMOTE_SOCK& rs : g_astRemoteSock)
        rs = REMOTE_SOCK{-1, 0, 0, 0, 0};
    for (int p = 0; p < n; ++p) {
        va_relayResetPort(p);
        for (int l = 0; l < 2; ++l)
            g_astEspRxSa[p][l].spi = g_astEspTxSa[p][l].spi = 0;
    }
    return 0;
}

RELAY_PORT* va_relayResetPort(int port)
{
    if (port < 0 || port >= 32)
        return nullptr;
    RELAY_PORT& rp = g_astRelayPort[port];
    rp = RELAY_PORT{};
    static constexpr struct {
        int leg;
        bool rtcp;
    } kOrder[4] = {{1, false}, {1, true}, {2, false}, {2, true}};
    for (const auto& o : kOrder) {
        RELAY_HEAD& h = rp.relay[va_stream(o.leg, o.rtcp)];
        h.fd = new_handle();
        h.port = static_cast<uint32_t>(port);
        add_head(h.fd, o.rtcp ? IF_TYPE_SRTP | IF_TYPE_RTCP : IF_TYPE_SRTP, va_relayLocalAddr,
                 va_relayPort(port, o.leg, o.rtcp));
    }
    for (const auto& o : kOrder) {
        RELAY_LEG& l = rp.leg[va_stream(o.leg, o.rtcp)];
        l.fd = new_handle();
        add_head(l.fd, o.rtcp ? IF_TYPE_SRTP | IF_TYPE_RTCP : IF_TYPE_SRTP, own_addr(),
                 va_dspPort(port, o.leg, o.rtcp));
    }
    return &rp;
}

int va_relaySetup(uint8_t port, uint32_t addr, uint16_t udpPort, const uint8_t* mac, int leg,
                  int side, int on)
{
    if (port >= 32 || leg < 1 || leg > 2 || side < 1 || side > 2)
        return 0;
    RELAY_PORT& rp = g_astRelayPort[port];
    RELAY_LEG& rtp = rp.leg[va_stream(leg, false)];
    RELAY_LEG& rtcp = rp.leg[va_stream(leg, true)];
    bool shared = g_astRemoteSock[port].fd != -1;
    uint32_t bit = static_cast<uint32_t>(side);
    if (!on) {
        del_side(port, leg, side, shared);
        rtp.sides &= ~bit;
        return 0;
    }
    if (rtp.sides & bit)
        del_side(port, leg, side, shared);
    uint16_t local = dsp_rtp_port(port, leg - 1);
    rtp.localAddr = rtcp.localAddr = own_addr();
    rtp.localPort = local;
    rtcp.localPort = static_cast<uint16_t>(local + 1);
    std::memcpy(rtp.ownMac, g_oMacAddress, 6);
    std::memcpy(rtcp.ownMac, g_oMacAddress, 6);
    if (side == 2) {
        rtp.remoteAddr = rtcp.remoteAddr = ntohl(addr);
        rtp.remotePort = ntohs(udpPort);
        rtcp.remotePort = static_cast<uint16_t>(rtp.remotePort + 1);
        if (mac) {
            std::memcpy(rtp.remoteMac, mac, 6);
            std::memcpy(rtcp.remoteMac, mac, 6);
        }
    }
    rtp.tos = rtcp.tos = static_cast<uint8_t>(g_ucRtpDSCPParam * 4);
    rtp.sides |= bit;
    for (bool isRtcp : {false, true}) {
        if (isRtcp && shared)
            break;
        int s = va_stream(leg, isRtcp);
        if (side == 1)
            va_relayAddRemote(&rp.leg[s], &rp.relay[s], isRtcp, shared, leg - 1);
        else
            va_relayAddDsp(&rp.leg[s], &rp.relay[s], isRtcp, shared, leg - 1);
    }
    return 0;
}

int va_relayAddRemote(RELAY_LEG* leg, const RELAY_HEAD* relay, int rtcp, int shared, int legIdx)
{
    if (!leg || !relay)
        return -1;
    int32_t head = shared ? group_fd(relay) : leg->fd;
    if (!leg->localAddr || !leg->localPort) {
        UT_TRACE(UT_MOD_APP, 6, "[VP] va_relayAddRemote : fd=%d, %s, null address:%08x-%d\n\r",
                 head, rtcp ? "rtcp" : "rtp", leg->localAddr, leg->localPort);
        return -1;
    }
    return add_node(head, rtcp ? IF_MODE_RTCP : 0, va_relayLocalAddr,
                    va_relayPort(static_cast<int>(relay->port), legIdx + 1, rtcp), kNullMac,
                    leg->localAddr, leg->localPort, leg->ownMac, leg->tos, IF_DEV_DSP);
}

int va_relayAddDsp(RELAY_LEG* leg, const RELAY_HEAD* relay, int rtcp, int shared, int)
{
    if (!leg || !relay)
        return -1;
    int32_t head = shared ? group_fd(relay) : relay->fd;
    if (!leg->remoteAddr || !leg->remotePort) {
        UT_TRACE(UT_MOD_APP, 6, "[VP] va_relayAddDsp : fd=%d, %s, null address:%08x-%d\n\r", head,
                 rtcp ? "rtcp" : "rtp", leg->remoteAddr, leg->remotePort);
        return -1;
    }
    return add_node(head, rtcp ? IF_MODE_RTCP : 0, leg->localAddr, leg->localPort, leg->ownMac,
                    leg->remoteAddr, leg->remotePort, leg->remoteMac, leg->tos, IF_DEV_NET);
}

int va_relayDelRemote(RELAY_LEG* leg, const RELAY_HEAD* relay, int, int shared, int)
{
    if (!leg || !relay)
        return -1;
    return del_node(shared ? group_fd(relay) : leg->fd, leg->localAddr, leg->localPort);
}

int va_relayDelDsp(RELAY_LEG* leg, const RELAY_HEAD* relay, int, int shared, int)
{
    if (!leg || !relay)
        return -1;
    return del_node(shared ? group_fd(relay) : relay->fd, leg->remoteAddr, leg->remotePort);
}

int va_remoteOpen(uint8_t port, uint32_t addr, uint16_t udpPort, const uint8_t* mac, int kind,
                  int legIdx)
{
    if (port >= 32 || legIdx < 0 || legIdx > 1)
        return EINVAL;
    int32_t fd = -1;
    for (int p = 0; p < g_oPortCount && p < 32 && fd < 0; ++p)
        if (g_astRemoteSock[p].fd != -1 && g_astRemoteSock[p].addr == addr &&
            g_astRemoteSock[p].port == udpPort)
            fd = g_astRemoteSock[p].fd;
    if (fd < 0 && (fd = new_handle()) < 0)
        return errno;
    REMOTE_SOCK& rs = g_astRemoteSock[port];
    rs = REMOTE_SOCK{fd, static_cast<uint8_t>(kind), static_cast<uint8_t>(legIdx), addr, udpPort};
    int rc = group_cmd(rs, port, true, mac);
    return rc ? -rc : 0;
}

int va_remoteClose(uint8_t port)
{
    if (port >= 32)
        return EINVAL;
    REMOTE_SOCK& rs = g_astRemoteSock[port];
    if (rs.fd == -1)
        return 0;
    bool sharedFd = false;
    for (int p = 0; p < g_oPortCount && p < 32; ++p)
        if (p != port && g_astRemoteSock[p].fd == rs.fd)
            sharedFd = true;
    int rc = 0;
    if (!sharedFd) {
        rc = group_cmd(rs, port, false, nullptr);
        ::close(rs.fd);
    }
    rs = REMOTE_SOCK{-1, 0, 0, 0, 0};
    return rc ? -rc : 0;
}

void va_espSetup(uint8_t port, int legIdx, int dirs, uint32_t addr, uint16_t udpPort, int alg,
                 uint32_t spi, const uint8_t* key, uint32_t ipsecFlags)
{
    if (port >= 32 || legIdx < 0 || legIdx > 1)
        return;
    for (int dir : {1, 2}) {
        if (!(dirs & dir))
            continue;
        bool tx = dir == 2;
        ESP_SA_STATE& st = (tx ? g_astEspTxSa : g_astEspRxSa)[port][legIdx];
        uint32_t txFlag = tx ? ESP_REQ_TX : 0;
        if (spi == 0) {
            if (st.spi == 0)
                continue;
            esp_cmd(txFlag, st.addr, st.port, st.spi, 0, nullptr, 0, 0);
            if (esp_cmd(txFlag, st.addr, static_cast<uint16_t>(st.port + 1), st.spi, 0, nullptr, 0,
                        0) == 0)
                st.spi = 0;
            else
                UT_TRACE(UT_MOD_APP, 1, tx ? "TX delete Error!!!\r\n" : "RX delete Error!!!\r\n");
            continue;
        }
        // AES modes (3 to 5) have no SA in the module: never installed as DES.
        if (alg >= 3 && alg <= 5) {
            UT_TRACE(UT_MOD_APP, 1, "%s Add refused: ESP mode %d not supported\r\n",
                     tx ? "TX" : "RX", alg);
            continue;
        }
        uint32_t flags = txFlag | ((ipsecFlags & 8) ? ESP_REQ_UDPENCAP : 0) | (addr ? 0 : ESP_REQ_NAT);
        uint32_t word = alg == 2 ? CRYPTO_ALG_3DES | CRYPTO_ALG_CBC : CRYPTO_ALG_DES | CRYPTO_ALG_CBC;
        uint32_t keylen = alg == 2 ? 24 : 8;
        // A TX SA without an address takes the one its port's RX SA learned.
        uint32_t pair = tx && !addr ? g_astEspRxSa[port][legIdx].spi : 0;
        int rc = esp_cmd(flags, addr, udpPort, spi, word, key, key ? keylen : 0, pair);
        if (rc && tx)
            UT_TRACE(UT_MOD_APP, 1, "TX Add Error = %d >>> ulSPI=%08x, preSPI=%08x\r\n", -rc, spi,
                     st.spi);
        if (esp_cmd(flags, addr, static_cast<uint16_t>(udpPort + 1), spi, word, key,
                    key ? keylen : 0, pair) == 0) {
            st.spi = spi;
            st.addr = addr;
            st.port = udpPort;
        }
    }
}

int vm_CallSrtpSetup(const SRTP_LEG_PARAMS* p, int leg, int dir, int add)
{
    return srtp_setup(SavedSrtp, false, p, leg, dir, add);
}

int vm_ConfSrtpSetup(const SRTP_LEG_PARAMS* p, int leg, int dir, int add)
{
    return srtp_setup(SavedConfSrtp, true, p, leg, dir, add);
}

int va_cryptoRun(const uint8_t* in, uint8_t* out, int len, const uint8_t* key, const uint8_t* iv,
                 int alg, int encrypt)
{
    static constexpr struct {
        uint32_t word;
        uint32_t keylen;
    } kAlg[6] = {{0, 0},
                 {CRYPTO_ALG_DES, 8},
                 {CRYPTO_ALG_3DES, 24},
                 {CRYPTO_ALG_AES, 16},
                 {CRYPTO_ALG_AES, 24},
                 {CRYPTO_ALG_AES, 32}};
    if (alg < 1 || alg > 5 || len < 0 || len > CRYPTO_DATA_MAX || !in || !out || !key || !iv)
        return -1;
    std::vector<uint8_t> buf(sizeof(crypto_run_req));  // 4412 bytes: off the stack
    auto* r = reinterpret_cast<crypto_run_req*>(buf.data());
    r->op = CRYPTO_OP_CIPHER | (encrypt ? CRYPTO_OP_ENCRYPT : CRYPTO_OP_DECRYPT);
    r->alg = kAlg[alg].word | CRYPTO_ALG_CBC;
    std::memcpy(r->in, in, static_cast<size_t>(len));
    r->len = static_cast<uint32_t>(len);
    std::memcpy(r->key, key, kAlg[alg].keylen);
    r->keylen = kAlg[alg].keylen;
    std::memcpy(r->iv, iv, 8);
    r->ivlen = 8;
    int rc = ioc(CRYPTO_IOC_RUN, r);
    if (rc)
        return -rc;
    std::memcpy(out, r->out, static_cast<size_t>(len));
    return 0;
}

uint32_t GetLocalIpAddr()
{
    return g_dwLocalIpAddr;
}

int va_relayResetNodes()
{
    if_ioc_target r{};
    int rc = ioc(IF_IOC_RESET_NODES, &r);
    return rc ? -rc : 0;
}

int va_espFlush()
{
    int last = 0;
    for (uint32_t dir : {0u, static_cast<uint32_t>(ESP_REQ_TX)}) {
        esp_flush_req r{dir, 0};
        if (int rc = ioc(CRYPTO_IOC_ESP_FLUSH, &r))
            last = -rc;
    }
    return last;
}
