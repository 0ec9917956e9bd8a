// Voice connection set-up and tear-down (see voiceconn.h).
#include "gateway/voiceconn.h"

#include "gateway/board.h"
#include "gateway/callctl.h"
#include "gateway/confroom.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/startup.h"
#include "gateway/systone.h"
#include "sys/cons.h"
#include "sys/rawpkt.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/voce_conf.h"
#include "VOCE/common/voce/voce_conn.h"
#include "VOCE/common/voce/voce_netparams.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <strings.h>
#include <utility>

// Turns connect-voice and disconnect-voice messages into channel, relay, encryption and conference
// set-up for one port. Dev_Connect_Voice decodes the message into a Connect, then hands it to
// ordinary() for a plain call or to conference() when the room number equals the port's own call
// id. Both read the requested protection first and stop if it cannot be given. State lives in
// per-port global arrays indexed by port and leg, where direction bit 1 is receive and bit 2 is
// send; connects set these bits and Dev_Disconnect_Voice clears them. Pass-through commands are
// sent after the words they carry have been written.
uint32_t g_dwFaxIPAddr[32];
// Conference counterpart of g_oConnectedRxTx: per port and leg, bit 1 for receive and bit 2 for
// send. A leg leaves its room when its entry drops to 0.
uint8_t g_oConnectedConfRxTx[32][2];
// Set to 1 once an ordinary connect has run to its end. While it is 0, ordinary() starts the
// port's packet words from their blocked values.
uint8_t g_oVoiceConnected[32];
// Codec given to the port when its IP parameters were last set; a local call stores 0.
uint8_t g_oPortCodec[32];
// ORed into the low byte of the transmit word, so it must not carry bit 8, which ordinary() clears
// to open the send direction.
uint8_t g_oTdmLaw = 1;

namespace {

#define TRACE(...) UT_TRACE(UT_MOD_APP, 1, __VA_ARGS__)

// Total time one connect may wait for ARP answers on the main thread.
constexpr int kArpBudgetMs = 100;

bool ok(VOCE_Status st)
{
    // A pending request counts as accepted, so set-up carries on without waiting for its
    // completion.
    return st == VOCE_OK || st == VOCE_ERR_PENDING;
}

// Element value and length, or null.
const uint8_t* ie(const uint8_t* body, int length, uint8_t code, int* len = nullptr)
{
    // An element is laid out as code, length, value, hence the length at e[1] and the value at e +
    // 2.
    const uint8_t* e = Find_CSLNK_IE(body, code, length);
    if (!e)
        return nullptr;
    // The length is written only when the element exists. Callers reuse one length variable across
    // several lookups, so they must test the returned pointer before the length.
    if (len)
        *len = e[1];
    return e + 2;
}

// Up to four bytes, first most significant.
uint32_t be(const uint8_t* v, int n)
{
    // Bytes 12 34 56 78 (hex) give 0x12345678 and the two bytes 12 34 give 0x1234. Bytes after the
    // fourth are ignored, and n of 0 gives 0.
    uint32_t x = 0;
    for (int i = 0; i < n && i < 4; ++i)
        x = x << 8 | v[i];
    return x;
}

bool multicast(uint32_t wire)
{
    return (ntohl(wire) >> 28) == 0xE;
}

bool zero_mac(const uint8_t* mac)
{
    // An all-zero address stands for "not known" here, both for the cached router MAC and for a
    // peer's MAC.
    static const uint8_t z[6] = {};
    return std::memcmp(mac, z, 6) == 0;
}

void ssrc_words(uint8_t port, uint32_t ssrc)
{
    // Each word holds two SSRC bytes with the earlier one in the low half: 0x12345678 becomes
    // 0x3412 and 0x7856. This only fills the port's words; a command 6 must follow to send them.
    g_wVoice_Ssrc_Fifo9[port] = static_cast<uint16_t>((ssrc >> 24) | ((ssrc >> 16) & 0xFF) << 8);
    g_wVoice_Ssrc_Fifo10[port] = static_cast<uint16_t>(((ssrc >> 8) & 0xFF) | (ssrc & 0xFF) << 8);
}

VOCE_Status set_ip(uint32_t conId, uint32_t dstIp, uint16_t dstPort, uint32_t srcIp,
                   uint16_t srcPort)
{
    // Addresses and ports are expected in wire order, which is why callers pass relay_addr(),
    // relay_port() and the raw message values rather than host-order numbers.
    VOCE_ConnIpParams ip{};
    ip.uDestIpAddr = dstIp;
    ip.wDestUdpPort = dstPort;
    ip.uSrcIpAddr = srcIp;
    ip.wSrcUdpPort = srcPort;
    return tracked(conId, 0, [&](VOCE_ReqBlock* b) { return VOCE_SetConnIpParams(conId, &ip, b); });
}

VOCE_Status set_mac(uint32_t conId)
{
    // The destination is g_acDevDestMac and not the peer's MAC, as the connection normally sends
    // to the relay; the peer's own MAC goes to va_relaySetup instead.
    return VOCE_SetEthMac(conId, 0, g_oMacAddress, g_acDevDestMac, nullptr);
}

// Remaining ARP time of this connect.
struct ArpBudget {
    // The clock starts when the object is created, so one ArpBudget must be shared by all lookups
    // of a connect for the limit to cover their sum.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int left() const
    {
        auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
        // After 70 ms a second lookup gets the remaining 30. Once the budget is spent the result
        // stays at 1, so the timeout passed on is never zero or negative.
        return static_cast<int>(std::max<long long>(1, kArpBudgetMs - used));
    }
};

int arp(uint32_t wire, uint8_t* mac, uint32_t mode, const ArpBudget& budget)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = wire;
    return arp_resolve(0, &sin, mac, mode, budget.left());
}

bool in_net(uint32_t addr, uint32_t net, uint32_t mask)
{
    // A zero mask means the network is not configured. Without this test it would match any
    // address, since both sides would be 0.
    return mask != 0 && (addr & mask) == (net & mask);
}

void router_mac(uint32_t peer, uint8_t* mac, const ArpBudget& budget)
{
    // A router MAC found once is reused, so later connects through the router need no ARP wait.
    if (!zero_mac(g_oRouterMac)) {
        std::memcpy(mac, g_oRouterMac, 6);
        return;
    }
    uint8_t got[6] = {};
    // Without a configured router address the peer itself is asked for. On failure mac is left as
    // the caller had it, which for a connect means all zero.
    if (arp(g_dwRouterIpAddr ? g_dwRouterIpAddr : peer, got, ARP_WAIT, budget) == 0) {
        std::memcpy(g_oRouterMac, got, 6);
        std::memcpy(mac, got, 6);
    } else {
        TRACE("get hw address failed\r\n");
    }
}

// Next-hop MAC of a unicast peer, with the hardware watchdog off meanwhile.
void resolve_mac(uint32_t peer, uint8_t* mac)
{
    ArpBudget budget;
    // ARP may block the main thread for the whole budget, so the watchdog stays off until the
    // lookups end. Any new exit from this function must still reach Watchdog_Enable.
    Watchdog_Disable();
    // The peer is asked directly if it is on the local subnet. The private and sub networks count
    // as direct only outside remote mode and with direct sending switched on.
    bool direct = in_net(peer, g_dwLocalIpAddr, g_dwNetMaskAddr) ||
                  (!g_oRemoteMode && g_oSetDirectSending &&
                   (in_net(peer, g_abPrivNetAddr, g_abPrivNetMask) ||
                    in_net(peer, g_dwSubIpAddr, g_dwSubIpNetmask)));
    if (direct) {
        // If a peer that should be direct does not answer, the router is tried with whatever time
        // the first lookup left.
        int rc = arp(peer, mac, ARP_WAIT_STRICT, budget);
        if (rc != 0) {
            TRACE(" Fail gethwaddress1.... value = %d\n", rc);
            router_mac(peer, mac, budget);
        }
    } else {
        router_mac(peer, mac, budget);
    }
    Watchdog_Enable();
}

// What one connect-voice message says.
struct Connect {
    uint8_t port;
    uint32_t peer;          // wire order
    uint16_t peerPort;      // wire order
    uint8_t gain;
    // leg is 1 or 2, so arrays are indexed with leg - 1. dir is 1 for receive or 2 for send, and
    // the same values serve as bits in the connected and UseFlag masks.
    int leg, dir;
    // Stays all zero when the message gave no MAC and none was resolved, as for a unicast receive
    // without a MAC element.
    uint8_t mac[6];
    uint8_t codec, ptime;
    uint32_t ssrc;
    bool mcast;
    bool own;               // the peer is this board
    uint32_t room;          // 0: no conference
};

// The protection one direction asked for, and whether it can be given.
struct Protect {
    bool asked = false;     // ESP or SRTP was asked for
    bool refused = false;   // ... and cannot be given: nothing is set up
    bool esp = false;
    bool srtp = false;
    uint32_t spi = 0;
    // 1 selects DES with an 8-byte key, 2 triple DES with a 24-byte key.
    int alg = 0;
    uint8_t flags = 0;
    uint8_t key[32] = {};
    uint8_t srtpKey[16] = {};
    uint8_t srtpSalt[14] = {};
    ~Protect()
    {
        // Runs on each return path of ordinary() and conference(), so key material does not stay
        // on the stack. explicit_bzero is used because a plain memset of a dying object may be
        // optimised away.
        explicit_bzero(key, sizeof key);
        explicit_bzero(srtpKey, sizeof srtpKey);
        explicit_bzero(srtpSalt, sizeof srtpSalt);
    }
};

void refuse(Protect& s, uint8_t port, const char* why)
{
    // Only marks the request; the caller has to test refused and stop before it opens the relay.
    // Falling through would set the call up without the protection asked for.
    TRACE("Dev_Connect_Voice : port %d protection refused (%s)\r\n", port, why);
    s.refused = true;
}

// The security elements of both paths.
void read_protection(const uint8_t* body, int length, const Connect& c, bool conf, Protect& s)
{
    int pl = 0;
    // No security element, or an empty one, means no protection was requested: s keeps its
    // defaults and the call goes on unencrypted.
    const uint8_t* para = ie(body, length, CSLNK_IE_IPSEC_PARA, &pl);
    if (!para || pl < 1)
        return;
    s.flags = para[0];
    TRACE(conf ? "IPSEC_PARA >>> %02x\r\n" : "IPSEC_PARA >>> %d\r\n", s.flags);
    int spiLen = 0, modeLen = 0, keyLen = 0;
    const uint8_t* spi = ie(body, length, VC_IE_SPI, &spiLen);
    const uint8_t* mode = ie(body, length, VC_IE_ENCRYPTION_MODE, &modeLen);
    const uint8_t* key = ie(body, length, CSLNK_IE_SHARED_KEY, &keyLen);
    // Bit 0x10 chooses between the two schemes. Flags 0x01 ask for ESP, 0x05 and 0x02 ask for
    // nothing because of the test below, and 0x11 asks for SRTP.
    if (!(s.flags & 0x10)) {
        if (c.own || (s.flags & 4) || (s.flags & 3) != 1)
            return;
        s.asked = true;
        if (!spi || spiLen < 4 || !mode || modeLen < 1)
            return refuse(s, c.port, "ESP without SPI or mode");
        s.spi = be(spi, 4);
        s.alg = mode[0];
        // The module's ESP runs DES and triple DES only: an AES mode is
        // refused rather than installed as something else.
        if (s.alg < 1 || s.alg > 2)
            return refuse(s, c.port, "ESP mode not supported");
        // Call_DecipherKey returns the same length it was given, so this checks the length sent: a
        // 16-byte key passes for DES but is refused for triple DES.
        size_t need = s.alg == 2 ? 24 : 8;
        if (key && keyLen > 0) {
            // The key arrives enciphered and is deciphered with the same mode number as the SA.
            // The 32-byte capacity makes a longer element fail with -1.
            int n = Call_DecipherKey(key, keyLen, s.alg, s.key, sizeof s.key);
            if (n < 0 || static_cast<size_t>(n) < need)
                return refuse(s, c.port, "ESP key does not fit");
        } else {
            // Without a key in the message the configured shared key is used. The copy takes the
            // size of the source array, which must therefore not exceed the 32 bytes of s.key.
            std::memcpy(s.key, g_acIpsecSharedKey, sizeof g_acIpsecSharedKey);
        }
        // Disconnect passes SPI 0 to va_espSetup to take an SA down, so 0 cannot name a live one.
        if (s.spi == 0)
            return refuse(s, c.port, "ESP SPI 0");
        s.esp = true;
        return;
    }
    if (!conf && c.own)
        return;
    // Host-order copies for the trace only; the number computed from them selects no key.
    uint32_t own = ntohl(g_dwLocalIpAddr), peer = ntohl(c.peer);
    TRACE("SRTP SET >>>> key=%d\r\n", key ? 1 : static_cast<int>((own + peer) % 10 + 1));
    // A conference step towards this board itself uses no SRTP session.
    if (c.own)
        return;
    s.asked = true;
    if (!spi)
        return refuse(s, c.port, "SRTP without SPI");
    uint8_t plain[256];
    // SRTP keys are deciphered in mode 2 whatever the flags say. An absent or empty key becomes -1
    // and is refused below with the short ones.
    int n = key && keyLen > 0 ? Call_DecipherKey(key, keyLen, 2, plain, sizeof plain) : -1;
    // The copies below read up to byte 21. As mode 2 works in 8-byte blocks, the shortest length
    // that gets through is 24.
    if (n < 22) {
        explicit_bzero(plain, sizeof plain);
        return refuse(s, c.port, "no usable SRTP key");
    }
    std::memcpy(s.srtpKey, plain, 16);
    std::memcpy(s.srtpSalt, plain + 8, 14);
    explicit_bzero(plain, sizeof plain);
    s.srtp = true;
}

SRTP_LEG_PARAMS srtp_params(const Connect& c, const Protect& s)
{
    // A send session is identified by the peer's address and port, a receive session by this
    // board's address and the leg's DSP RTP port, all in host order. The result holds a copy of
    // the key, which the caller must wipe.
    SRTP_LEG_PARAMS p{};
    p.port = c.port;
    p.ssrc = c.ssrc;
    if (c.dir == 2) {
        p.addr = ntohl(c.peer);
        p.udpPort = ntohs(c.peerPort);
    } else {
        p.addr = ntohl(g_dwLocalIpAddr);
        p.udpPort = ntohs(g_awDspRtpPort[c.port][c.leg - 1]);
    }
    std::memcpy(p.key, s.srtpKey, 16);
    std::memcpy(p.salt, s.srtpSalt, 14);
    return p;
}

SRTP_LEG_PARAMS saved_params(uint8_t port, const SRTP_SAVED& s, int dir)
{
    // Rebuilds the identity of an installed session from its saved record so that it can be
    // deleted. Key and salt stay zero.
    SRTP_LEG_PARAMS p{};
    p.port = port;
    p.addr = dir == 1 ? s.rxAddr : s.txAddr;
    p.udpPort = dir == 1 ? s.rxPort : s.txPort;
    p.ssrc = dir == 1 ? s.rxSsrc : s.txSsrc;
    return p;
}

const char* dname(int dir)
{
    return dir == 1 ? "RX" : "TX";
}

// The ordinary path's SRTP step; false when the session could not be installed.
bool call_srtp(const Connect& c, const Protect& s)
{
    // Installs the session of one direction. If one is already recorded, it is left alone when
    // address, port and SSRC match, and otherwise deleted before the new one is added.
    SRTP_LEG_PARAMS p = srtp_params(c, s);
    SRTP_SAVED& saved = SavedSrtp[c.port][c.leg - 1];
    auto ssrc = static_cast<unsigned long>(p.ssrc);
    int tag = 30;
    // UseFlag uses the direction values as bits: 1 for a receive session, 2 for a send session, 3
    // for both.
    if (saved.UseFlag & static_cast<uint32_t>(c.dir)) {
        // Zero means nothing changed. The running session is kept, and true is returned because
        // the direction is already protected. The key copy still has to be wiped on this path.
        if (!Cmp_SavedSrtp(c.leg, c.dir, &p)) {
            TRACE("if (%d) is 0, do not update srtp info\n", 0);
            explicit_bzero(p.key, sizeof p.key);
            explicit_bzero(p.salt, sizeof p.salt);
            return true;
        }
        SRTP_LEG_PARAMS old = saved_params(c.port, saved, c.dir);
        // Deletion must use the saved address, port and SSRC, since the new parameters would not
        // name the old session. A failed delete is only traced and the add is still tried.
        int rc = vm_CallSrtpSetup(&old, c.leg, c.dir, 0);
        TRACE("%d = 31. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_DELETE)\n", rc, c.port,
              c.leg, dname(c.dir), static_cast<unsigned long>(old.ssrc));
        tag = 31;
    }
    if (c.dir == 2)
        Set_PassThru_ROC_Seq_Set(c.port, static_cast<uint32_t>(g_uiConId[c.port]));
    int rc = vm_CallSrtpSetup(&p, c.leg, c.dir, 1);
    explicit_bzero(p.key, sizeof p.key);
    explicit_bzero(p.salt, sizeof p.salt);
    TRACE(tag == 31 ? "%d = 31. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n"
                    : "%d = 30. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n",
          rc, c.port, c.leg, dname(c.dir), ssrc);
    return rc == 0;
}

// The conference form of the SRTP step (prefix: the trace names of its case).
bool conf_srtp(const Connect& c, const Protect& s, uint32_t conId)
{
    // Same steps as call_srtp but on the conference records. conId is used only for the send
    // direction, so the receive caller passes 0.
    SRTP_LEG_PARAMS p = srtp_params(c, s);
    SRTP_SAVED& saved = SavedConfSrtp[c.port][c.leg - 1];
    auto ssrc = static_cast<unsigned long>(p.ssrc);
    bool replaced = false;
    if (saved.UseFlag & static_cast<uint32_t>(c.dir)) {
        if (!Cmp_SavedConfSrtp(c.leg, c.dir, &p)) {
            TRACE("[srtp] if (%d) is 0, do not update srtp info\n", 0);
            explicit_bzero(p.key, sizeof p.key);
            explicit_bzero(p.salt, sizeof p.salt);
            return true;
        }
        SRTP_LEG_PARAMS old = saved_params(c.port, saved, c.dir);
        int rc = vm_ConfSrtpSetup(&old, c.leg, c.dir, 0);
        TRACE(c.dir == 1 ? "%d = c21 vm_ConfSrtpSetup(port(%d), %s, ssrc(%lx), SRTP_DELETE)\n"
                         : "%d = cport1 vm_ConfSrtpSetup(port(%d), %s, ssrc(%lx), SRTP_DELETE)\n",
              rc, c.port, dname(c.dir), static_cast<unsigned long>(old.ssrc));
        replaced = true;
    }
    if (c.dir == 2)
        Set_PassThru_ROC_Seq_Set(c.port, conId);
    int rc = vm_ConfSrtpSetup(&p, c.leg, c.dir, 1);
    explicit_bzero(p.key, sizeof p.key);
    explicit_bzero(p.salt, sizeof p.salt);
    if (c.dir == 1)
        TRACE(replaced ? "c22 %d =  vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_ADD)\n"
                       : "c21 %d =  vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_ADD)\n",
              rc, c.port, c.leg, dname(c.dir), ssrc);
    else
        TRACE(replaced ? "c12 %d = vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n"
                       : "c11 %d = vm_ConfSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n",
              rc, c.port, c.leg, dname(c.dir), ssrc);
    return rc == 0;
}

// ESP of one direction; false when the SA is not in place afterwards.
bool esp(const Connect& c, const Protect& s)
{
    // The address and port tell the SA which end it covers: this board's for receive, the peer's
    // for send.
    uint32_t addr = c.dir == 1 ? ntohl(g_dwLocalIpAddr) : ntohl(c.peer);
    uint16_t port = c.dir == 1 ? ntohs(g_awDspRtpPort[c.port][c.leg - 1]) : ntohs(c.peerPort);
    va_espSetup(c.port, c.leg - 1, c.dir, addr, port, s.alg, s.spi, s.key, s.flags);
    // Success is judged by reading the SA table back. Comparing address and port as well as SPI
    // keeps an older SA with the same SPI from passing as the new one.
    const ESP_SA_STATE& st = (c.dir == 1 ? g_astEspRxSa : g_astEspTxSa)[c.port][c.leg - 1];
    return st.spi == s.spi && st.addr == addr && st.port == port;
}

void not_relayed(const Connect& c, const char* what)
{
    // Returns nothing so that callers can leave with "return not_relayed(...)" in one statement.
    TRACE("Dev_Connect_Voice : port %d leg %d %s set-up failed, %s not relayed\r\n", c.port, c.leg,
          what, dname(c.dir));
}

// The other port of this board whose DSP RTP port is dspPort, or -1.
int partner_of(uint8_t self, uint16_t dspPort)
{
    // Either leg's port may match. Both values are in wire order and are compared as they are. A
    // match on the asking port itself gives -1, so a port cannot become its own partner.
    for (int q = 0; q < g_oPortCount && q < 32; ++q)
        if (g_awDspRtpPort[q][0] == dspPort || g_awDspRtpPort[q][1] == dspPort)
            return q == self ? -1 : q;
    return -1;
}

uint32_t relay_addr()
{
    // va_relayLocalAddr is in host order while the connection parameters need wire order.
    return htonl(va_relayLocalAddr);
}

uint16_t relay_port(int port, int leg)
{
    return htons(va_relayPort(port, leg, false));
}

void local_call(const Connect& c)
{
    // Joins two ports of this board once each has named the other. If port 0 connects to port 3
    // first, only g_iLoopPartner[0] = 3 is stored; when port 3 then connects to port 0, both
    // entries agree and that second call sets up both sides.
    uint8_t p = c.port;
    int q = partner_of(p, c.peerPort);
    g_iLoopPartner[p] = q;
    if (q < 0) {
        TRACE("Dev_Connect_Voice : port %d no local port has %04x\r\n", p, ntohs(c.peerPort));
        return;
    }
    if (g_iLoopPartner[q] != p)
        return;
    // The call that completes the pair works for both ports, since the first port's connect has
    // already returned without configuring anything.
    const uint8_t both[2] = {p, static_cast<uint8_t>(q)};
    for (uint8_t x : both)
        if (g_uiConId[x] < 0) {
            TRACE("Process_CSLNK_Msg : Voce_Create_Channel > VOCE_Loopback port=%d "
                  "****************************** \r\n",
                  x);
            Voce_Create_Channel(x);
        }
    bool configured = false;
    for (int i = 0; i < 2; ++i) {
        uint8_t x = both[i], other = both[1 - i];
        // A side that is already configured is skipped, so the connect for the second direction of
        // the same call does not set it up again.
        if (g_oIpParamsSet[x] || g_uiConId[x] < 0)
            continue;
        std::memcpy(g_acPeerMac[x], g_oMacAddress, 6);
        Set_PassThru_Cmd(x, 7);
        // The port the other side sends to is this side's own RTP port, so it serves as the source
        // port here.
        auto srcPort = static_cast<uint16_t>(g_dwLastPeerPort[other]);
        if (!ok(set_ip(static_cast<uint32_t>(g_uiConId[x]), relay_addr(), relay_port(x, 1),
                       g_dwLocalIpAddr, srcPort)))
            TRACE("Error in sending Commands thru VOCE_SetConnIpParams\r\n");
        set_mac(static_cast<uint32_t>(g_uiConId[x]));
        TRACE("Port=%d, SrcMac=%02x %02x %02x, DestMac=%02x %02x %02x \r\n", x, g_oMacAddress[3],
              g_oMacAddress[4], g_oMacAddress[5], g_acDevDestMac[3], g_acDevDestMac[4],
              g_acDevDestMac[5]);
        TRACE("Port=%d, DestIP=%08x, DestUdpPort=%04x\r\n", x, va_relayLocalAddr,
              va_relayPort(x, 1, false));
        TRACE("Port=%d, ConnPort=%d, SrcPort=%04x\r\n", x, other, ntohs(srcPort));
        // These words have the blocking bits 8 and 0x8000 clear, so both directions of x are open.
        // ordinary() later rewrites the high byte of the transmit word for the port named in the
        // message.
        g_wPacket_Tx_Fifo4[x] = 0x1430;
        g_wPacket_Rx_Fifo5[x] = 0x3C00;
        g_wPacket_Opt_Fifo8[x] = 1;
        Set_PassThru_Cmd(x, VOIP_VOICE_OPT_ENABLE);
        g_oPortCodec[x] = 0;
        g_wVoice_Pt_Fifo5[x] = 0x80;
        ssrc_words(x, c.ssrc);
        Set_PassThru_Cmd(x, 6);
        g_oIpParamsSet[x] = 1;
        configured = true;
    }
    // Nothing new was configured, so the pair is left as it is instead of being looped a second
    // time.
    if (!configured)
        return;
    TRACE("Process_CSLNK_Msg : VOCE_Loopback >>> ConId[%d]=%d, ConId[%d]=%d **************** \r\n",
          p, static_cast<int>(g_uiConId[p]), q, static_cast<int>(g_uiConId[q]));
    if (!ok(VOCE_Loopback(static_cast<uint32_t>(g_uiConId[p]), static_cast<uint32_t>(g_uiConId[q]),
                          5, nullptr)))
        TRACE("Error in VOCE_Loopback\r\n");
    g_oLoopbackOn[p] = g_oLoopbackOn[q] = 1;
}

void remote_peer(const Connect& c, const Protect& s)
{
    uint8_t p = c.port;
    // An unknown (all-zero) MAC must not overwrite one learned from an earlier message.
    if (!zero_mac(c.mac) && std::memcmp(c.mac, g_acPeerMac[p], 6) != 0)
        std::memcpy(g_acPeerMac[p], c.mac, 6);
    // The port's own outgoing SSRC is its call id plus one: call id 0x1000 gives 0x1001.
    uint32_t callSsrc = Call_PortCallId(p) + 1;
    // IP parameters are set once, by whichever direction comes first. A later send connect needs
    // only a new SSRC, and only if it differs from the default already programmed.
    if (g_oIpParamsSet[p]) {
        if (c.dir == 2 && c.ssrc != callSsrc) {
            TRACE("SSRC >>>> 0x%08x g_dwCallID[%d]=%08x\r\n", c.ssrc, p, Call_PortCallId(p));
            ssrc_words(p, c.ssrc);
            Set_PassThru_Cmd(p, 6);
        }
        return;
    }
    g_oIpParamsSet[p] = 1;
    auto conId = static_cast<uint32_t>(g_uiConId[p]);
    // Multicast sending goes straight to the group, matching ordinary(), which opens no relay for
    // it. Everything else is sent to the local relay port of the leg.
    bool mcastTx = c.mcast && c.dir == 2;
    if (!ok(set_ip(conId, mcastTx ? c.peer : relay_addr(),
                   mcastTx ? c.peerPort : relay_port(p, c.leg), g_dwLocalIpAddr,
                   g_awDspRtpPort[p][c.leg - 1])))
        TRACE("Error in sending Commands thru VOCE_SetConnIpParams\r\n");
    TRACE(">>>>>> VOCE_SetEthMac >>>>>>>\r\n");
    set_mac(conId);
    g_oPortCodec[p] = c.codec;
    g_wVoice_Pt_Fifo5[p] = static_cast<uint16_t>(c.codec << 8 | 0x80);
    uint32_t ssrc = c.ssrc;
    // The SSRC in a receive connect is not the one to send with, so the port's own is programmed.
    // If a send connect later brings another, the branch above replaces it.
    if (c.dir == 1) {
        ssrc = callSsrc;
        TRACE("SSRC >>>> 0x%08x\r\n", ssrc);
    }
    ssrc_words(p, ssrc);
    TRACE("bSrtp =%d, g_oSrtpConnected[%d] = %d, oRxTx=%d\r\n", s.srtp ? 1 : 0, p,
          g_oSrtpConnected[p], c.dir);
    if (s.srtp)
        g_oSrtpConnected[p] |= static_cast<uint8_t>(c.dir);
    // Keeps the low byte and puts the packet time in the high one. With low byte 0x38, law 1 and
    // packet time 20 this gives 0x1439; bit 8 stays set until ordinary() opens the send direction.
    g_wPacket_Tx_Fifo4[p] =
        static_cast<uint16_t>((g_wPacket_Tx_Fifo4[p] & 0xFF) | g_oTdmLaw | c.ptime << 8 | 0x30);
    if (g_oEchoCanState[p] > 1)
        g_oEchoCanState[p] = 0;
    if (!g_oModemJbSet[p]) {
        if (g_oFaxCall[p]) {
            CONS_Printf("\r\nset MODEM_VOIP_JB_OPT Case 111\n");
            g_oModemJbSet[p] = 1;
            Set_PassThru_Cmd(p, 87);
        } else {
            Set_PassThru_Cmd(p, 76);
        }
    }
    if (!g_oDualFilter)
        Set_PassThru_Cmd(p, 35);
    Set_PassThru_Cmd(p, 6);
}

void epilogue(const Connect& c, const uint8_t* body, int length)
{
    // A DTMF element with value 0 switches the port to bypass. g_oDtmfBypass makes this happen
    // once, so repeated connects do not resend the three commands.
    int n = 0;
    const uint8_t* d = ie(body, length, VC_IE_DETECT_DTMF, &n);
    uint8_t p = c.port;
    if (g_oVoiceConnected[p] != 1 || !d || n < 1 || d[0] != 0)
        return;
    TRACE("ORV_IE_DETECT_DTMF(%d) received g_oDtmfBypass[%d] = %d\r\n", d[0], p, g_oDtmfBypass[p]);
    if (g_oDtmfBypass[p])
        return;
    g_oDtmfBypass[p] = 1;
    Set_PassThru_Cmd(p, 54);
    Set_PassThru_Cmd(p, 78);
    Set_PassThru_Cmd(p, 11);
}

void ordinary(const Connect& c, const uint8_t* body, int length)
{
    uint8_t p = c.port;
    int l = c.leg - 1;
    // Both directions start blocked: 0x8000 in the receive word and 8 in the transmit word. Each
    // connect clears the bit of its own direction further down, giving 0x3C00 and a low byte based
    // on 0x30.
    if (!g_oVoiceConnected[p]) {
        g_wPacket_Rx_Fifo5[p] = 0xBC00;
        g_wPacket_Tx_Fifo4[p] = 0x38;
    }
    // A channel belongs to one peer address, port and leg. When any of these changes it is
    // destroyed and made anew below. A stored 0 means nothing was recorded yet and does not count
    // as a change.
    if (g_uiConId[p] >= 0 &&
        ((g_dwLastPeerIp[p] && g_dwLastPeerIp[p] != c.peer) ||
         (g_dwLastPeerPort[p] && g_dwLastPeerPort[p] != c.peerPort) ||
         (g_astPeerInfo[p].leg && g_astPeerInfo[p].leg != c.leg)))
        Voce_Destroy_Channel(p);
    // Recorded before anything can return, and also read by local_call(), which takes the
    // partner's port from here.
    g_dwLastPeerIp[p] = c.peer;
    g_dwLastPeerPort[p] = c.peerPort;

    Protect s;
    read_protection(body, length, c, false, s);
    if (s.refused)
        return;

    // Comes after the refusal test, so a refused request creates no channel.
    if (g_uiConId[p] < 0) {
        TRACE("Process_CSLNK_Msg : Voce_Create_Channel : %d ****************************** \r\n", p);
        Voce_Create_Channel(p);
    }

    // Protection before the relay: no packet of this direction in clear.
    if (s.esp && !esp(c, s))
        return not_relayed(c, "ESP");
    if (s.srtp && !call_srtp(c, s)) {
        // Clearing the bit makes the next connect add a session from scratch, instead of comparing
        // with one that is not installed and returning early as unchanged.
        SavedSrtp[p][l].UseFlag &= ~static_cast<uint32_t>(c.dir);
        return not_relayed(c, "SRTP");
    }
    if (c.mcast)
        va_remoteOpen(p, c.peer, c.peerPort, c.mac, c.dir, l);
    // A multicast send goes from the connection directly to the group, so it has no relay entry.
    if (!(c.mcast && c.dir == 2))
        va_relaySetup(p, c.peer, c.peerPort, c.mac, c.leg, c.dir, 1);

    // A repeated connect for a direction already up has refreshed protection and relay above;
    // gain, peer data and connection settings stay as they are.
    if (g_oConnectedRxTx[p][l] & c.dir)
        return;
    if (c.dir == 1)
        Set_PassThru_Gain(p, c.gain);
    else
        Set_PassThru_TxGain(p, c.gain, 1);
    g_astPeerInfo[p].addr = c.peer;
    g_astPeerInfo[p].rtpPort = c.peerPort;
    g_astPeerInfo[p].leg = static_cast<uint8_t>(c.leg);
    if (c.dir == 2)
        std::memcpy(g_astPeerInfo[p].mac, c.mac, 6);

    if (c.own)
        local_call(c);
    else
        remote_peer(c, s);

    // Opens only the direction just connected: 0xBC00 becomes 0x3C00 for receive, and a low byte
    // of 0x39 becomes 0x31 for send.
    if (c.dir == 1)
        g_wPacket_Rx_Fifo5[p] &= 0x7FFF;
    else
        g_wPacket_Tx_Fifo4[p] &= static_cast<uint16_t>(~8);
    g_wPacket_Tx_Fifo4[p] =
        static_cast<uint16_t>((g_wPacket_Tx_Fifo4[p] & 0xFF) | g_oTdmLaw | c.ptime << 8);
    // In a local call the first port has no IP parameters until its partner connects, so nothing
    // is sent for it yet; local_call() sends the command for both ports later.
    if (g_oIpParamsSet[p] == 1)
        Set_PassThru_Cmd(p, VOIP_VOICE_OPT_ENABLE);
    g_oVoiceConnected[p] = 1;
    g_oConnectedRxTx[p][l] |= static_cast<uint8_t>(c.dir);
    epilogue(c, body, length);
}

// Command `cmd` on a participant with its words set in the copy sent (the
// participant has no per-port words of its own for the sender to copy).
void participant_cmd(uint32_t part, uint8_t cmd,
                     std::initializer_list<std::pair<int, uint16_t>> words)
{
    // Works on a copy so that one participant's values do not end up in the command's common
    // words.
    PASSTHRU_CMD copy = PassThru_Copy(cmd);
    for (const auto& [i, v] : words)
        copy.ausFifo[i] = v;
    TRACE("Set_PassThru_Cmd_ConID : conid:%d, type:%d @@@@@@@\r\n", static_cast<int>(part), cmd);
    VOCE_Status st = PassThru_SendCopy(part, 0, copy);
    if (!ok(st))
        TRACE("Set_PassThru_Cmd_ConID : FAIL = %d !!!!!!\r\n", static_cast<int>(st));
}

// Commands 8 and 6 of an IP-side participant.
void participant_commands(uint32_t part, const Connect& c)
{
    uint8_t p = c.port;
    // Bits 8 and 0x8000 are clear, so the participant starts open both ways. With law 1 and packet
    // time 20 the transmit word is 0x1431.
    g_wPacket_Tx_Fifo4[p] = static_cast<uint16_t>(g_oTdmLaw | c.ptime << 8 | 0x30);
    g_wPacket_Rx_Fifo5[p] = 0x3C00;
    participant_cmd(part, VOIP_VOICE_OPT_ENABLE, {{4, g_wPacket_Tx_Fifo4[p]}, {5, 0x3C00}, {8, 1}});
    ssrc_words(p, c.ssrc);
    // The codec goes in the high byte, so codec 8 gives 0x0880. Words 9 and 10 are the ones
    // ssrc_words() has just filled.
    participant_cmd(part, 6, {{5, static_cast<uint16_t>(c.codec << 8 | 0x80)},
                              {9, g_wVoice_Ssrc_Fifo9[p]},
                              {10, g_wVoice_Ssrc_Fifo10[p]}});
}

void conference(const Connect& c, const uint8_t* body, int length)
{
    // Adds one direction of one leg to the room hosted by this port. The first connect creates the
    // room with the host as TDM participant; a send connect then adds either another port of this
    // board or an IP-side participant for the peer.
    uint8_t p = c.port;
    int l = c.leg - 1;
    // A new room needs a free record before the host's channel is given up.
    if (!Conf_FindRoom(c.room) && !Conf_RoomFree()) {
        TRACE("Dev_Connect_Voice : no free conference room for %08x\r\n", c.room);
        return;
    }
    // The host takes part in the conference as a TDM participant, so its ordinary channel is given
    // up.
    if (g_uiConId[p] >= 0)
        Voce_Destroy_Channel(p);
    if (c.codec != 0 && c.codec != 8)
        return;
    Protect s;
    read_protection(body, length, c, true, s);
    if (s.refused)
        return;
    // Index 0 means "no such room", so rooms in use have indexes from 1.
    int idx = Conf_FindRoom(c.room);
    if (!idx) {
        idx = Conf_AllocRoom(c.room, p);
        if (!idx) {
            TRACE("Dev_Connect_Voice : no free conference room for %08x\r\n", c.room);
            return;
        }
        // Direction bits left from an earlier room would keep a leg from ever reaching 0 on
        // disconnect.
        g_oConnectedConfRxTx[p][0] = g_oConnectedConfRxTx[p][1] = 0;
        Conf_Create(idx);
        Conf_CreateTdmParticipant(idx, p, 0);
    }
    g_oConnectedConfRxTx[p][l] |= static_cast<uint8_t>(c.dir);
    CONF_ROOM& room = g_stConfRoom[idx];
    // With more than two members counted, the direction has been noted but no further participant
    // is set up.
    if (room.MemCnt > 2)
        return;
    if (s.esp && !esp(c, s))
        return not_relayed(c, "ESP");
    // The relay entry is opened here, so the failure paths below have to close it again with the
    // same call and a last argument of 0.
    va_relaySetup(p, c.peer, c.peerPort, c.mac, c.leg, c.dir, 1);

    // Receiving needs no participant of its own, only the relay and, if asked for, SRTP. The
    // participant is created by the send connect.
    if (c.dir == 1) {
        if (s.srtp && !c.own) {
            TRACE("case2 leaf1/2 = %d/%d\n", static_cast<int>(SavedConfSrtp[p][0].UseFlag),
                  static_cast<int>(SavedConfSrtp[p][1].UseFlag));
            if (!conf_srtp(c, s, 0)) {
                SavedConfSrtp[p][l].UseFlag &= ~1u;
                va_relaySetup(p, 0, 0, nullptr, c.leg, 1, 0);
                return not_relayed(c, "SRTP");
            }
        }
        return epilogue(c, body, length);
    }
    if (c.own) {
        // The peer is another port of this board: its channel is replaced by a TDM participant in
        // the slot of this leg, so no IP-side participant is needed.
        int q = partner_of(p, c.peerPort);
        if (q >= 0 && room.PartId[l] != g_adwTdmPartId[room.ConfRoomPort] && g_uiConId[q] >= 0) {
            Voce_Destroy_Channel(static_cast<uint8_t>(q));
            Conf_CreateTdmParticipant(idx, static_cast<uint8_t>(q), c.leg);
        }
        return epilogue(c, body, length);
    }
    uint32_t part = g_adwIpPartId[p][l];
    // Participant ids are fixed per port and leg, so finding this id in the slot means a repeated
    // connect with nothing left to do.
    if (room.PartId[l] == part)
        return;
    VOCE_Status st = tracked(part, 0, [&](VOCE_ReqBlock* b) {
        return VOCE_CreateIpSideParticipant(g_adwConfId[idx], part, b, g_apfnPortEventCb[p]);
    });
    if (!ok(st)) {
        TRACE("Error in VOCE_CreateIpSideParticipant ########################\r\n");
        va_relaySetup(p, 0, 0, nullptr, c.leg, 2, 0);
        return;
    }
    // Counted only after the create was accepted, so a failed attempt does not use up a place in
    // the room.
    ++room.MemCnt;
    room.PartId[l] = part;
    // 255 lies outside the port range 0 to 31, marking the slot as having no board port behind it.
    room.PartPort[l] = 255;
    TRACE("Conf Port=%d, SrcMac=%02x %02x %02x, DestMac=%02x %02x %02x \r\n", p, g_oMacAddress[3],
          g_oMacAddress[4], g_oMacAddress[5], g_acDevDestMac[3], g_acDevDestMac[4],
          g_acDevDestMac[5]);
    TRACE("Conf Port=%d, DestIP=%08x, DestUdpPort=%04x\r\n", p, va_relayLocalAddr,
          va_relayPort(p, c.leg, false));
    TRACE("Conf Port=%d, ConnPort=%d, SrcPort=%04x\r\n", p, p, ntohs(g_awDspRtpPort[p][l]));
    Set_PassThru_Cmd_ConID(part, 7);
    if (ok(set_ip(part, relay_addr(), relay_port(p, c.leg), g_dwLocalIpAddr,
                  g_awDspRtpPort[p][l])))
        TRACE("VOCE_SetConnIpParams SUCCESS!!!\r\n");
    else
        TRACE("Error in sending Commands thru VOCE_SetConnIpParams\r\n");
    set_mac(part);
    std::memcpy(g_acPeerMac[p], c.mac, 6);
    if (s.srtp) {
        TRACE("case1 UseFlag1/2 = [%d/%d]\n", static_cast<int>(SavedConfSrtp[p][0].UseFlag),
              static_cast<int>(SavedConfSrtp[p][1].UseFlag));
        // The participant id is passed because the send case issues a command on that connection
        // before the session is added.
        if (!conf_srtp(c, s, part)) {
            SavedConfSrtp[p][l].UseFlag &= ~2u;
            va_relaySetup(p, 0, 0, nullptr, c.leg, 2, 0);
            return not_relayed(c, "SRTP");
        }
        g_oSrtpConnected[p] |= 2;
    }
    participant_commands(part, c);
    TRACE("VOCE_CreateIpSideParticipant : partId=%d, ConfId=%d, MemCnt=%d****\r\n ",
          static_cast<int>(part), static_cast<int>(g_adwConfId[idx]), room.MemCnt);
    epilogue(c, body, length);
}

int compare(const SRTP_SAVED (&saved)[32][2], int leg, int dir, const SRTP_LEG_PARAMS* p)
{
    // Returns 1 for a difference and 0 for a match. Bad arguments also give 0, and the range
    // checks must stay ahead of the array access.
    if (!p || p->port >= 32 || leg < 1 || leg > 2 || (dir != 1 && dir != 2))
        return 0;
    const SRTP_SAVED& s = saved[p->port][leg - 1];
    if (dir == 1)
        return s.rxAddr != p->addr || s.rxPort != p->udpPort || s.rxSsrc != p->ssrc;
    return s.txAddr != p->addr || s.txPort != p->udpPort || s.txSsrc != p->ssrc;
}

void remove_saved(uint8_t port, int leg, bool conf)
{
    SRTP_SAVED& s = (conf ? SavedConfSrtp : SavedSrtp)[port][leg - 1];
    // Receive and send are separate sessions, so each recorded one is deleted with its own saved
    // address, port and SSRC.
    for (int dir : {1, 2}) {
        if (!(s.UseFlag & static_cast<uint32_t>(dir)))
            continue;
        SRTP_LEG_PARAMS prm = saved_params(port, s, dir);
        int rc = conf ? vm_ConfSrtpSetup(&prm, leg, dir, 0) : vm_CallSrtpSetup(&prm, leg, dir, 0);
        auto ssrc = static_cast<unsigned long>(prm.ssrc);
        if (conf)
            TRACE(dir == 1 ? "%d = vm_ConfSrtpSetup(port(%d/%d), RX, ssrc(%lx), SRTP_DELETE)\n"
                           : "%d = conport1 vm_ConfSrtpSetup(port(%d/%d), TX, ssrc(%lx), SRTP_DELETE)\n",
                  rc, port, leg, ssrc);
        else
            TRACE(dir == 1 ? "%d = 43. vm_CallSrtpSetup(port(%d/%d),  RX, ssrc(%lx), SRTP_DELETE)\n"
                           : "%d = 44. vm_CallSrtpSetup(port(%d/%d), TX, ssrc(%lx), SRTP_DELETE)\n",
                  rc, port, leg, ssrc);
    }
}

} // namespace

uint32_t Call_PortCallId(uint8_t port)
{
    // A port without a usable server port reports 0. The four stored bytes are read first byte
    // most significant, the same order as the room number this value is compared with.
    int sp = Cslnk_ServerPort(port);
    if (sp < 0 || sp >= kMaxCallIds)
        return 0;
    return be(g_dwCallID[sp], 4);
}

uint8_t Call_DefaultPacketTime(uint8_t codec)
{
    // Codec 4 has its own default packet time; the others share one.
    return codec == 4 ? g_oPacketTimeType4Ms : g_oPacketTimeMs;
}

int Call_DecipherKey(const uint8_t* in, int len, int mode, uint8_t* out, int cap)
{
    // Modes 1 and 2 use 8-byte blocks, 3 and 4 use 16-byte blocks, and other modes are rejected.
    // So 24 bytes pass in mode 2 but fail in mode 3, and 20 bytes fail in both.
    int block = mode == 1 || mode == 2 ? 8 : mode == 3 || mode == 4 ? 16 : 0;
    if (!in || !out || block == 0 || len <= 0 || len % block != 0 || len > cap ||
        len > CRYPTO_DATA_MAX)
        return -1;
    const auto* kek = reinterpret_cast<const uint8_t*>(g_acIpsecDefaultKey);
    if (va_cryptoRun(in, out, len, kek, kek, mode, 0) != 0)
        return -1;
    // The output is as long as the input, with no padding removed, so callers can check the result
    // against the key size they need.
    return len;
}

int Cmp_SavedSrtp(int leg, int dir, const SRTP_LEG_PARAMS* p)
{
    return compare(SavedSrtp, leg, dir, p);
}

int Cmp_SavedConfSrtp(int leg, int dir, const SRTP_LEG_PARAMS* p)
{
    return compare(SavedConfSrtp, leg, dir, p);
}

void Set_PassThru_ROC_Seq_Set(uint8_t, uint32_t conId)
{
    // The port argument is unused; the connection id alone says where the message goes.
    uint16_t words[6] = {12, 0x0200, 0x80E8, 0, 0, 0};
    DTL_Msg m{};
    m.usFlags = 0x000B;
    m.usLength = sizeof words;
    m.usChannel = 0;
    m.uFifoLength = sizeof words;
    m.pFifo = reinterpret_cast<uint8_t*>(words);
    VOCE_Status st = g_pfnPassThruSend(conId, 0, &m);
    if (ok(st))
        TRACE("Set_PassThru_ROC_Seq_Set SUCCESS\n");
    else
        TRACE("Set_PassThru_ROC_Seq_Set Failed (%x)\n", static_cast<unsigned>(st));
}

void Dev_Connect_Voice(uint8_t port, const uint8_t* body, int length)
{
    if (port >= 32 || !body || length < 0)
        return;
    int n = 0;
    // The peer address is the one element that must be present. The others fall back to defaults
    // or are caught by the range check below.
    const uint8_t* ip = ie(body, length, CSLNK_IE_IP_ADDR, &n);
    if (!ip || n < 4) {
        TRACE("Dev_Connect_Voice : IP Address missing\r\n");
        return;
    }
    Connect c{};
    c.port = port;
    // Copied byte for byte so that the address stays in wire order, as the comparison with
    // g_dwLocalIpAddr needs. The port is taken over the same way.
    std::memcpy(&c.peer, ip, 4);
    g_dwFaxIPAddr[port] = c.peer;

    const uint8_t* room = ie(body, length, VC_IE_PIRA_ROOM_NUM, &n);
    if (room && n > 0) {
        uint32_t id = be(room, n);
        // Only the port whose call id equals the room number hosts the conference. For another id
        // an existing room ends the connect here, while an unknown one leaves room at 0 and the
        // call goes on as an ordinary one.
        if (id != Call_PortCallId(port)) {
            if (Conf_FindRoom(id))
                return;
        } else {
            c.room = id;
        }
    }
    if (const uint8_t* v = ie(body, length, CSLNK_IE_RTP_PORT, &n); v && n >= 2)
        std::memcpy(&c.peerPort, v, 2);
    if (const uint8_t* v = ie(body, length, VC_IE_GAIN, &n); v && n >= 1)
        c.gain = v[0];
    if (const uint8_t* v = ie(body, length, VC_IE_RTP_PORT_IDX, &n); v && n >= 2) {
        c.leg = v[0];
        c.dir = v[1];
    }
    g_oConnectLeg[port] = static_cast<uint8_t>(c.leg);
    // Needed before anything indexes with leg - 1 or uses dir as a bit. An absent element leaves
    // both at 0 and ends here too. Both directions at once (3) is accepted by disconnect but not
    // by connect.
    if (c.leg < 1 || c.leg > 2 || c.dir < 1 || c.dir > 2) {
        TRACE("Dev_Connect_Voice : leg %d direction %d out of range\r\n", c.leg, c.dir);
        return;
    }
    c.own = c.peer == g_dwLocalIpAddr;
    c.mcast = multicast(c.peer);
    // A MAC in the message saves the ARP wait. Otherwise one is looked up only for sending to a
    // unicast peer that is not this board.
    if (const uint8_t* v = ie(body, length, CSLNK_IE_MAC_ADDR, &n); v && n >= 6)
        std::memcpy(c.mac, v, 6);
    else if (c.dir == 2 && !c.mcast && !c.own)
        resolve_mac(c.peer, c.mac);

    const uint8_t* codec = ie(body, length, CSLNK_IE_RTP_CODEC_TYPE, &n);
    c.codec = codec && n >= 1 ? codec[0] : g_oCodecType;
    const uint8_t* pt = ie(body, length, CSLNK_IE_PACKETIZATION, &n);
    // A packet time of 0 is treated like a missing one and replaced by the codec's default.
    c.ptime = pt && n >= 1 && pt[0] ? pt[0] : Call_DefaultPacketTime(c.codec);
    if (const uint8_t* v = ie(body, length, VC_IE_SSRC, &n); v && n >= 4)
        c.ssrc = be(v, 4);

    // A tone still playing on the port is stopped before voice is set up.
    if (g_oActiveTone[port]) {
        Voce_Stop_Tone(port);
        g_oActiveTone[port] = 0;
    }
    if (c.mcast) {
        Join_Multicast_Group(c.peer);
        uint32_t g = ntohl(c.peer);
        const uint8_t mac[6] = {0x01, 0x00, 0x5E, static_cast<uint8_t>((g >> 16) & 0x7F),
                                static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g)};
        std::memcpy(c.mac, mac, 6);
        if (c.dir == 1)
            Set_Multicast_Paging(c.peer);
        else
            TRACE("Process_CSLNK_Msg : MULTICAST SND >>> **************** \r\n");
    }
    if (c.room)
        conference(c, body, length);
    else
        ordinary(c, body, length);
}

void Dev_Disconnect_Voice(uint8_t port, const uint8_t* body, int length)
{
    if (port >= 32 || !body || length < 0)
        return;
    // leg and dir stay 0 when their element is missing, which the range check below rejects.
    int n = 0, leg = 0, dir = 0;
    if (const uint8_t* v = ie(body, length, VC_IE_RTP_PORT_IDX, &n); v && n >= 2) {
        leg = v[0];
        dir = v[1];
    }
    int idx = 0;
    if (const uint8_t* v = ie(body, length, VC_IE_PIRA_ROOM_NUM, &n); v && n > 0) {
        uint32_t id = be(v, n);
        idx = Conf_FindRoom(id);
        // A room hosted by another port is not taken down by this one.
        if (idx && id != Call_PortCallId(port))
            return;
    }
    // dir may be 3 here, ending both directions with one message.
    if (leg < 1 || leg > 2 || dir < 1 || dir > 3) {
        TRACE("Dev_Disconnect_Voice : leg %d direction %d out of range\r\n", leg, dir);
        return;
    }
    int l = leg - 1;
    if (idx) {
        // The leg stays in the room while one direction is left: 3 with receive removed is 2, and
        // only removing send as well brings it to 0.
        g_oConnectedConfRxTx[port][l] &= static_cast<uint8_t>(~dir);
        if (g_oConnectedConfRxTx[port][l])
            return;
        TRACE("g_oConnectedConfRxTx[%d][%d]=0 *********************\r\n", port, l);
        // The saved flags decide how the room is left, so they are read before remove_saved()
        // deletes the sessions.
        if (SavedConfSrtp[port][0].UseFlag == 0 && SavedConfSrtp[port][1].UseFlag == 0)
            Conf_LeaveRoom(idx, leg);
        else
            Conf_LeaveRoom2(idx, leg);
        TRACE("SavedConfSrtp[%d].UseFlag1/2 = %d/%d\n", port,
              static_cast<int>(SavedConfSrtp[port][0].UseFlag),
              static_cast<int>(SavedConfSrtp[port][1].UseFlag));
        remove_saved(port, leg, true);
        return;
    }
    // Nothing is connected on this leg, so a repeated disconnect changes nothing.
    if (!g_oConnectedRxTx[port][l])
        return;
    g_oConnectedRxTx[port][l] &= static_cast<uint8_t>(~dir);
    bool resend = false;
    for (int d : {1, 2}) {
        if (!(dir & d))
            continue;
        // The packet words belong to the port and not to a leg, so a direction is blocked only
        // when neither leg uses it. If leg 1 had both and leg 2 receives, ending leg 1 blocks send
        // and keeps receive open.
        if (!((g_oConnectedRxTx[port][0] | g_oConnectedRxTx[port][1]) & d)) {
            if (d == 2)
                g_wPacket_Tx_Fifo4[port] |= 8;
            else
                g_wPacket_Rx_Fifo5[port] |= 0x8000;
            resend = true;
        }
    }
    // One command carries both words, so it is sent once after both directions have been looked
    // at.
    if (resend && g_uiConId[port] >= 0)
        Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
    for (int d : {1, 2}) {
        if (!(dir & d))
            continue;
        // Relay entry and SA are per leg and direction, so they are closed even if the other leg
        // keeps the same direction open.
        va_relaySetup(port, 0, 0, nullptr, leg, d, 0);
        va_espSetup(port, l, d, 0, 0, 0, 0, nullptr, 0);
    }
    if (g_oConnectedRxTx[port][0] || g_oConnectedRxTx[port][1])
        return;
    // Reached when both legs are idle. Clearing the flag makes the next connect program the IP
    // parameters afresh, and -1 makes a local call wait again until both ports have named each
    // other.
    g_oIpParamsSet[port] = 0;
    g_iLoopPartner[port] = -1;
    TRACE("SavedSrtp[%d][%d].UseFlag= %d\n", port, l, static_cast<int>(SavedSrtp[port][l].UseFlag));
    remove_saved(port, leg, false);
}
