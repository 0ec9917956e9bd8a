// Receive thread, validation, acknowledgement, duplicate filter and
// dispatch (see pt_rx.h).
#include "link/pt_rx.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "link/pt_fwd.h"
#include "link/pt_grp.h"
#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_state.h"
#include "link/pt_store.h"
#include "link/pt_thread.h"
#include "link/pt_timer.h"
#include "link/pt_tx.h"

namespace {

constexpr uint64_t kDupAgeUs = 3000u * 1000u;
constexpr uint64_t kSliceUs = 30000;    // the loop's select time-out

// The one receive slot; receive thread only.
struct RxSlot {
    int sock;
    struct sockaddr_in from;
    uint8_t data[PT_PKT_MAX];
    int len;
    bool mcast;
};

// Token bucket for answers to other peers: burst 10, 20 per second.
struct Bucket {
    uint64_t last;
    double tokens = 10;
    bool take()
    {
        uint64_t now = ptNowUs();
        tokens += static_cast<double>(now - last) * 20e-6;
        last = now;
        if (tokens > 10)
            tokens = 10;
        if (tokens < 1)
            return false;
        tokens -= 1;
        return true;
    }
};

struct DupEntry {
    uint32_t ipv4;      // network order as received
    uint16_t port;
    uint16_t seq;
    uint16_t sum;
    uint64_t when;      // us, monotonic
};

// Receive state: the thread's own (slot, burst counter, filter, buckets)
// and the handles and thread fields of start and stop.
struct RxState {
    RxSlot slot;
    uint32_t burst;
    uint64_t idleUs;    // waited without a datagram since the last slice, us
    std::vector<DupEntry> dup[2];
    uint16_t sweepCalls, sweepIndex;
    Bucket nakBucket, echoBucket;
    uint32_t hRead;                          // protrx
    uint32_t hWrite[PT_MSGQ_OBJ_COUNT];      // prottx, appmain, appsub1
    pthread_t thread;
    std::atomic<bool> running;
    bool started;
    int wake = -1;      // eventfd: protrx sends, earlier timers, stop; never closed
} g_rx;

struct {
    std::atomic<uint32_t> received, badLength, badChecksum, badCode, mcastFiltered, duplicates,
        delivered, refused, foreign, notTavo, rateLimited, acksSent, naksSent;
} g_st;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The verdict of dispatch: taken (acknowledge, remember) or refused
// (no acknowledgement: the sender retransmits).
enum Verdict { TAKEN, REFUSED };

int bucket_of(uint32_t ipv4)
{
    const uint8_t* o = reinterpret_cast<const uint8_t*>(&ipv4);
    return (o[0] + o[1] + o[2] + o[3]) % 2;
}

void sweep(int exceptBucket)
{
    if (g_rx.sweepCalls++ < 5)
        return;
    g_rx.sweepCalls = 0;
    g_rx.sweepIndex ^= 1;
    if (g_rx.sweepIndex == exceptBucket)
        return;
    uint64_t now = ptNowUs();
    auto& v = g_rx.dup[g_rx.sweepIndex];
    std::erase_if(v, [&](const DupEntry& e) { return now - e.when >= kDupAgeUs; });
}

DupEntry* dup_find(uint32_t ipv4, uint16_t port)
{
    for (auto& e : g_rx.dup[bucket_of(ipv4)])
        if (e.ipv4 == ipv4 && e.port == port)
            return &e;
    return nullptr;
}

// Source elements {2 ipv4, 7 port} in host order of the slot's sender.
int sender_tlvs(const RxSlot& s, uint8_t* out)
{
    return ptAddrTlvPut(out, ntohl(s.from.sin_addr.s_addr), ntohs(s.from.sin_port));
}

void send_ack(const RxSlot& s, bool valid)
{
    const uint8_t* d = s.data;
    uint8_t flags = d[3];
    uint8_t tlv[10];
    sender_tlvs(s, tlv);
    uint16_t seq = be16(d + 6);
    uint8_t msg[64];
    ptMsgSetHeader(msg, PT_MSGQ_OBJ_PROT_RX, 1, static_cast<uint16_t>(12 + sizeof tlv + 2));
    ptMsgPutTwoPart(msg, valid ? 14 : 15, tlv, sizeof tlv, reinterpret_cast<uint8_t*>(&seq), 2);
    uint8_t hf = valid ? PT_PKT_FLAG_ACK : PT_PKT_FLAG_NAK;
    if (flags & PT_PKT_FLAG_AUTH_HDR)
        hf |= PT_PKT_FLAG_AUTH_HDR;
    uint32_t sf = s.mcast ? uint32_t{PT_SEND_MCAST_SOCKET} : 0u;
    uint32_t named = 0;
    int plen = s.len - static_cast<int>(PT_PKT_HDR_LEN);
    const uint8_t* pl = d + PT_PKT_HDR_LEN;
    if (!(flags & PT_PKT_FLAG_AUTH_HDR) && g_ptStack.fwdEnabled && d[0] > 17 &&
        (flags & PT_PKT_FLAG_CTRL) && plen > 2 && pl[0] == 1) {
        int v = ptTlvValue(pl + 2, plen - 2, 2, 8);
        if (v >= 0) {
            uint32_t a;
            std::memcpy(&a, pl + 2 + v + 4, 4);
            if (ntohl(a) != g_ptStack.ownIPv4) {
                named = a;
                sf |= PT_SEND_NAMED_KEY;
            }
        }
    }
    if (ptPktSend(msg, hf, sf, named) == 0)
        (valid ? g_st.acksSent : g_st.naksSent)++;
}

static_assert(PT_MSG_HDR_LEN + 12 + 10 + PT_PKT_PAYLOAD_MAX <= PT_MSG_MAX,
              "a queue message holds the largest payload and its sender elements");

// Queues data2 to appmain with the sender's elements as data1.
Verdict to_app(const RxSlot& s, uint8_t category, uint32_t code, const uint8_t* p, uint16_t n)
{
    uint8_t tlv[10];
    sender_tlvs(s, tlv);
    if (ptMsgSendTwoPart(g_rx.hWrite[PT_MSGQ_OBJ_APP_MAIN], PT_MSGQ_OBJ_PROT_RX, category, code, tlv,
                         sizeof tlv, p, n) != 0) {
        g_st.refused++;
        return REFUSED;
    }
    g_st.delivered++;
    return TAKEN;
}

// Class 2/1: one CSLNK message, or a container (type 28) of several.
Verdict app_msg(const RxSlot& s, uint32_t code)
{
    const uint8_t* pl = s.data + PT_PKT_HDR_LEN;
    int plen = s.len - static_cast<int>(PT_PKT_HDR_LEN);
    if (plen < 9 || pl[6] != 28)
        return to_app(s, 4, code, pl, static_cast<uint16_t>(plen));
    int total = 9 + be16(pl + 7);
    if (total > static_cast<int>(PT_PKT_PAYLOAD_MAX) || total > plen)
        return TAKEN;       // a container that does not fit is dropped
    // Room for every part first: a container is taken whole or not at all.
    int need = 0;
    for (int off = 9; off + 9 <= total;) {
        int inner = 9 + be16(pl + off + 7);
        if (inner > static_cast<int>(PT_PKT_PAYLOAD_MAX) || off + inner > total)
            break;
        need += 16 + 10 + inner;
        off += inner;
    }
    if (!ptMsgQHasReader(PT_MSGQ_OBJ_APP_MAIN) || ptMsgQRoom(g_rx.hWrite[PT_MSGQ_OBJ_APP_MAIN]) < need) {
        g_st.refused++;
        return REFUSED;
    }
    int count = 0;
    for (int off = 9; off + 9 <= total;) {
        int inner = 9 + be16(pl + off + 7);
        if (inner > static_cast<int>(PT_PKT_PAYLOAD_MAX) || off + inner > total)
            break;
        to_app(s, 4, code, pl + off, static_cast<uint16_t>(inner));
        if (++count % 4 == 0)
            ptSleepMs(10);
        off += inner;
    }
    return TAKEN;
}

Verdict dispatch(const RxSlot& s)
{
    const uint8_t* d = s.data;
    uint8_t cls = d[2] >> 4, sub = d[2] & 0x0F, flags = d[3];
    bool tavo = (d[1] & 0x7F) == PT_NODE_TAVO;
    const uint8_t* pl = d + PT_PKT_HDR_LEN;
    uint16_t plen = static_cast<uint16_t>(s.len - PT_PKT_HDR_LEN);
    uint32_t src = ntohl(s.from.sin_addr.s_addr);
    uint32_t mcode = (flags & PT_PKT_FLAG_MULTICAST) ? 4 : 2;
    switch (cls) {
    case 1:
        if (sub != 2)
            return TAKEN;
        if (flags & (PT_PKT_FLAG_ACK | PT_PKT_FLAG_NAK)) {
            PtSendLock lock;  // serialises with a send that is arming this very timer
            if (flags & PT_PKT_FLAG_ACK) {
                if (ptTimerAckRelease(be16(d + 8), src) == 0)
                    ptRetxNoteAcked();
            } else {
                ptTimerNakResend(be16(d + 8), src);
            }
        }
        return TAKEN;
    case 2:
        if (sub == 2 || sub == 0 || sub > 4)
            return TAKEN;
        if (!tavo) {
            g_st.notTavo++;
            return TAKEN;
        }
        if (uint32_t cs = g_ptStack.callServerIPv4; cs && cs != src) {
            g_st.foreign++;
            return TAKEN;
        }
        if (sub == 1)
            return app_msg(s, mcode);
        return to_app(s, sub == 3 ? 6 : 7, mcode, pl, plen);
    case 3: {
        static const uint32_t codes[5] = {0, 10, 14, 22, 30};
        if (tavo || sub < 1 || sub > 4)
            return TAKEN;
        return to_app(s, static_cast<uint8_t>(sub - 1), codes[sub], pl, plen);
    }
    case 5:
        if (sub == 3 && (flags & PT_PKT_FLAG_ECHO)) {
            if (!g_rx.echoBucket.take()) {
                g_st.rateLimited++;
                return TAKEN;
            }
            uint8_t tlv[10];
            sender_tlvs(s, tlv);
            ptMsgSendTwoPart(g_rx.hWrite[PT_MSGQ_OBJ_PROT_TX], PT_MSGQ_OBJ_PROT_RX, 3, 31, tlv,
                             sizeof tlv, pl, plen);
            return TAKEN;
        }
        if (sub == 4 && (flags & PT_PKT_FLAG_ECHO_REPLY))
            return to_app(s, 3, 26, pl, plen);
        if ((sub == 3 || sub == 4) && (flags & PT_PKT_FLAG_CTRL) && plen >= 2) {
            const PtCtrlRx rx = {pl, plen, src, ntohs(s.from.sin_port), flags};
            if (pl[0] == PT_FWD_KIND)
                ptFwdRxControl(rx, sub == 4);
            else if (pl[0] == PT_GRP_KIND)
                ptGrpRxDispatch(rx);
        }
        return TAKEN;
    default:
        return TAKEN;
    }
}

// Multicast filter: false drops the datagram (before validation).
bool mcast_pass(const RxSlot& s)
{
    const uint8_t* d = s.data;
    if (!(d[3] & PT_PKT_FLAG_MULTICAST))
        return true;
    if (ntohl(s.from.sin_addr.s_addr) == g_ptStack.ownIPv4 && d[2] == PT_CLASS_GW_MSG)
        return false;
    const uint8_t* pl = d + PT_PKT_HDR_LEN;
    int plen = s.len - static_cast<int>(PT_PKT_HDR_LEN);
    if (plen < 7 || pl[6] != 31)
        return true;
    if (plen < 9)
        return false;
    int blen = be16(pl + 7);
    if (blen > plen - 9)
        blen = plen - 9;
    int v = ptTlvValue(pl + 9, blen, 1, 6);
    return v >= 0 && std::memcmp(pl + 9 + v, g_ptStack.ownMac, 6) == 0;
}

void process(RxSlot& s)
{
    g_st.received++;
    uint8_t* d = s.data;
    bool reliable = d[3] & PT_PKT_FLAG_RELIABLE;
    bool valid = true;
    if (static_cast<int>(PT_PKT_HDR_LEN + be16(d + 4)) != s.len) {
        g_st.badLength++;
        valid = false;
    } else if (!mcast_pass(s)) {
        g_st.mcastFiltered++;
        return;
    } else if (ptPktChecksum(d) != *reinterpret_cast<const uint16_t*>(d + 10)) {
        g_st.badChecksum++;
        valid = false;
    } else {
        uint32_t key = ptPktRxKey(d, s.len, s.from.sin_addr.s_addr);
        uint16_t code;
        std::memcpy(&code, d + 12, 2);
        if (ptPktAuthCode(d, key, !(d[3] & PT_PKT_FLAG_AUTH_HDR)) != code) {
            g_st.badCode++;
            valid = false;
        }
    }
    if (!valid) {
        if (reliable) {
            if (g_rx.nakBucket.take())
                send_ack(s, false);
            else
                g_st.rateLimited++;
        }
        return;
    }
    if (d[2] == PT_CLASS_TAVO_MSG && !(d[3] & PT_PKT_FLAG_MULTICAST))
        g_ptStack.tavoVersion = d[0];
    uint32_t ip = s.from.sin_addr.s_addr;
    uint16_t port = s.from.sin_port, seq = be16(d + 6), sum = be16(d + 10);
    if (reliable && ptRxDupSeen(ip, port, seq, sum)) {
        g_st.duplicates++;
        send_ack(s, true);
        return;
    }
    if (dispatch(s) == REFUSED)
        return;
    if (reliable) {
        ptRxDupRecord(ip, port, seq, sum);
        send_ack(s, true);
    }
}

void receive(int sock, bool mcast)
{
    RxSlot& s = g_rx.slot;
    socklen_t al = sizeof s.from;
    ssize_t n = recvfrom(sock, s.data, sizeof s.data, MSG_TRUNC, reinterpret_cast<sockaddr*>(&s.from), &al);
    if (n < static_cast<ssize_t>(PT_PKT_HDR_LEN) || n > static_cast<ssize_t>(PT_PKT_MAX))
        return;
    s.sock = sock;
    s.len = static_cast<int>(n);
    s.mcast = mcast;
    process(s);
    s.len = -1;
}

// Takes the whole 30 ms slices of idle waiting off the burst counter: each
// stands for an idle pass of a loop with a fixed 30 ms select.
void burst_idle()
{
    uint64_t n = g_rx.idleUs / kSliceUs;
    g_rx.idleUs %= kSliceUs;
    g_rx.burst = n < g_rx.burst ? g_rx.burst - static_cast<uint32_t>(n) : 0;
}

// Poll bound in ms: 0 when the loop must look again at once, -1 (endless)
// with no timer armed, else until the first timer is due (rounded up, so
// it is due when the wait ends).
int wait_ms(bool again)
{
    if (again)
        return 0;
    uint64_t due = ptTimerNextDue();
    if (due == UINT64_MAX)
        return -1;
    uint64_t now = ptNowUs();
    if (due <= now)
        return 0;
    uint64_t ms = (due - now + 999) / 1000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// One socket poll. Instead of a fixed 30 ms select the wait lasts until a
// datagram, a queue message or a timer start arrives (the wake eventfd),
// or the first timer is due: the same loop without its empty passes.
void poll_sockets(bool again)
{
    pollfd p[3] = {{g_ptStack.ucSock, POLLIN, 0}, {g_ptStack.mcSock, POLLIN, 0}, {g_rx.wake, POLLIN, 0}};
    uint64_t t0 = ptNowUs();
    int r = poll(p, 3, wait_ms(again));
    g_rx.idleUs += ptNowUs() - t0;
    burst_idle();
    if (r > 0 && (p[2].revents & POLLIN)) {
        uint64_t v;
        if (read(g_rx.wake, &v, sizeof v) < 0) {
            // Another pass drained it.
        }
    }
    // An error on a socket is taken by recvfrom, as select reports it.
    bool u = p[0].revents & (POLLIN | POLLERR), m = p[1].revents & (POLLIN | POLLERR);
    if (r > 0 && (u || m)) {
        g_rx.idleUs = 0;    // a select that returns data ends its slice
        if (u) {
            receive(p[0].fd, false);
            g_rx.burst++;
        }
        if (m) {
            receive(p[1].fd, true);
            g_rx.burst++;
        }
        if (g_rx.burst > 5) {
            g_rx.burst = 0;
            ptSleepMs(10);
        }
    }
}

// true when a message was taken: the loop looks at the queue again at once.
bool read_queue()
{
    uint8_t buf[PT_MSG_MAX];
    int n = ptMsgQReceive(g_rx.hRead, buf, sizeof buf);
    if (n < 0)
        return false;
    if (n < 16 || buf[1] != 0 || buf[0] != PT_MSGQ_OBJ_PROT_RX)
        return true;
    uint32_t code, a, b;
    ptMsgGetWords(buf, &code, &a, &b);
    if (code == 0 && a == PT_STOP_WORD_A && b == PT_STOP_WORD_B)
        g_rx.running = false;
    return true;
}

void* rx_thread(void*)
{
    g_rx.running = true;
    ptThreadRegister("ptPktRxThread");
    bool again = true;
    while (g_rx.running) {
        poll_sockets(again);
        again = read_queue();
        ptTimerExpire();
    }
    return nullptr;
}

int open_udp(uint32_t ipv4, uint16_t port, bool fallbackAny)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ipv4);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!fallbackAny || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
    }
    if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void open_writes()
{
    for (int32_t q : {PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1,
                      PT_MSGQ_OBJ_PROT_RX})
        g_rx.hWrite[q] = ptMsgQOpen(q, PT_MSGQ_WRITE, 0);
}

int group_op(int op)
{
    struct ip_mreq mr = {};
    mr.imr_multiaddr.s_addr = htonl(PT_MCAST_GROUP);
    mr.imr_interface.s_addr = htonl(g_ptStack.ownIPv4);
    return setsockopt(g_ptStack.mcSock, IPPROTO_IP, op, &mr, sizeof mr);
}

} // namespace

int g_siPtMcSocket = -1;

int ptPktOpenUnicastSocket(uint16_t port)
{
    int s = open_udp(g_ptStack.ownIPv4, port, true);
    g_ptStack.ucSock = s;
    return s < 0 ? -1 : 0;
}

int ptPktOpenMulticastSocket()
{
    int s = open_udp(INADDR_ANY, PT_MCAST_PORT, false);
    g_ptStack.mcSock = s;
    g_siPtMcSocket = s;
    if (s < 0)
        return -1;
    int zero = 0;
    if (group_op(IP_ADD_MEMBERSHIP) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero) != 0) {
        close(s);
        g_ptStack.mcSock = -1;
        g_siPtMcSocket = -1;
        return -1;
    }
    return 0;
}

int ptPktRxJoinGroup() { return group_op(IP_ADD_MEMBERSHIP); }
int ptPktRxLeaveGroup() { return group_op(IP_DROP_MEMBERSHIP); }

void ptRxDupInit()
{
    g_rx.dup[0].clear();
    g_rx.dup[1].clear();
    g_rx.sweepCalls = 0;
    g_rx.sweepIndex = 0;
}

void ptRxDupTerm() { ptRxDupInit(); }

bool ptRxDupSeen(uint32_t ipv4, uint16_t port, uint16_t seq, uint16_t sum)
{
    DupEntry* e = dup_find(ipv4, port);
    return e && e->seq == seq && e->sum == sum && ptNowUs() - e->when < kDupAgeUs;
}

void ptRxDupRecord(uint32_t ipv4, uint16_t port, uint16_t seq, uint16_t sum)
{
    int b = bucket_of(ipv4);
    sweep(b);
    if (DupEntry* e = dup_find(ipv4, port)) {
        *e = {ipv4, port, seq, sum, ptNowUs()};
        return;
    }
    g_rx.dup[b].push_back({ipv4, port, seq, sum, ptNowUs()});
}

bool ptRxDupCheck(uint32_t ipv4, uint16_t port, uint16_t seq, uint16_t sum)
{
    bool dup = ptRxDupSeen(ipv4, port, seq, sum);
    ptRxDupRecord(ipv4, port, seq, sum);
    return dup;
}

void ptSetCallServerAddr(uint32_t ipv4) { g_ptStack.callServerIPv4 = ipv4; }

PtRxStats ptRxStats()
{
    return {g_st.received, g_st.badLength, g_st.badChecksum, g_st.badCode, g_st.mcastFiltered,
            g_st.duplicates, g_st.delivered, g_st.refused, g_st.foreign, g_st.notTavo,
            g_st.rateLimited, g_st.acksSent, g_st.naksSent};
}

void ptPktRxProcessForTest(const uint8_t* datagram, int len, uint32_t srcIPv4, uint16_t srcPort,
                           bool fromMcast)
{
    RxSlot& s = g_rx.slot;
    if (len < static_cast<int>(PT_PKT_HDR_LEN) || len > static_cast<int>(PT_PKT_MAX))
        return;
    if (!g_rx.started)
        open_writes();
    std::memcpy(s.data, datagram, len);
    s.len = len;
    s.from = {};
    s.from.sin_family = AF_INET;
    s.from.sin_addr.s_addr = htonl(srcIPv4);
    s.from.sin_port = htons(srcPort);
    s.mcast = fromMcast;
    s.sock = fromMcast ? g_ptStack.mcSock.load() : g_ptStack.ucSock.load();
    process(s);
}

int ptPktRxStart(void* arg)
{
    g_rx.running = false;
    if (ptPktOpenUnicastSocket() != 0)
        return -1;
    if (ptPktOpenMulticastSocket() != 0) {
        close(g_ptStack.ucSock.exchange(-1));
        return -1;
    }
    // Kept for the life of the process: a sender may still hold the number.
    if (g_rx.wake < 0)
        g_rx.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_rx.wake < 0) {
        close(g_ptStack.ucSock.exchange(-1));
        close(g_ptStack.mcSock.exchange(-1));
        g_siPtMcSocket = -1;
        return -1;
    }
    g_rx.hRead = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_READ_NB, 1);
    open_writes();
    g_rx.slot.len = -1;
    g_rx.burst = 0;
    g_rx.idleUs = 0;
    ptRxDupInit();
    ptMsgQSetWakeFd(PT_MSGQ_OBJ_PROT_RX, g_rx.wake);
    ptTimerSetWakeFd(g_rx.wake);
    if (ptThreadCreate(&g_rx.thread, rx_thread, arg) != 0) {
        ptMsgQSetWakeFd(PT_MSGQ_OBJ_PROT_RX, -1);
        ptTimerSetWakeFd(-1);
        close(g_ptStack.ucSock.exchange(-1));
        close(g_ptStack.mcSock.exchange(-1));
        g_siPtMcSocket = -1;
        return -1;
    }
    g_rx.started = true;
    for (int i = 0; i < 10 && !g_rx.running; i++)
        ptSleepMs(1);
    return 0;
}

void ptPktRxStop()
{
    if (!g_rx.started)
        return;
    ptMsgSendWords(g_rx.hWrite[PT_MSGQ_OBJ_PROT_RX], PT_MSGQ_OBJ_PROT_RX, 0, 0, PT_STOP_WORD_A,
                   PT_STOP_WORD_B);
    g_rx.running = false;
    uint64_t one = 1;   // also when the stop message found the queue full
    if (write(g_rx.wake, &one, sizeof one) < 0) {
        // Saturated: the thread is awake anyway.
    }
    pthread_join(g_rx.thread, nullptr);
    ptMsgQSetWakeFd(PT_MSGQ_OBJ_PROT_RX, -1);
    ptTimerSetWakeFd(-1);
    g_rx.started = false;
    // The unicast socket is shared: the transmit side closes it when it
    // still runs.
    if (!ptPktTxStarted()) {
        int u = g_ptStack.ucSock.exchange(-1);
        if (u >= 0)
            close(u);
    }
    int m = g_ptStack.mcSock.exchange(-1);
    if (m >= 0) {
        struct ip_mreq mr = {};
        mr.imr_multiaddr.s_addr = htonl(PT_MCAST_GROUP);
        mr.imr_interface.s_addr = htonl(g_ptStack.ownIPv4);
        setsockopt(m, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mr, sizeof mr);
        close(m);
    }
    g_siPtMcSocket = -1;
    ptRxDupTerm();
}
