// Transmit thread and packet construction (see pt_tx.h).
#include "link/pt_tx.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gateway/hooks.h"
#include "link/pt_fwd.h"
#include "link/pt_msgq.h"
#include "link/pt_state.h"
#include "link/pt_store.h"
#include "link/pt_thread.h"
#include "link/pt_timer.h"
#include "sys/rawpkt.h"

namespace {

constexpr size_t kStaticBuf = 1075;

// Transmit state. seq and the static buffer are guarded by the send lock;
// the thread fields belong to start and stop.
struct TxState {
    std::mutex sendLock;
    uint16_t seq;
    alignas(8) uint8_t staticBuf[kStaticBuf];
    uint32_t hRead;                         // prottx, read
    uint32_t hWrite[PT_MSGQ_OBJ_COUNT];     // protrx, appmain, appsub1
    pthread_t thread;
    std::atomic<bool> running;
    bool started;
} g_tx;

uint16_t get16h(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t get32h(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint8_t node_type(uint8_t source) { return source >= 1 && source <= 3 ? 0x00 : PT_NODE_GATEWAY; }

bool is_ack(uint32_t code, uint16_t len2) { return code >= 14 && code <= 17 && len2 == 2; }

// Header flags for a prottx message, or -1 to drop it (-2: stop).
int dispatch_flags(uint8_t cat, uint8_t src, uint32_t code)
{
    bool app = src <= 3;
    switch (cat) {
    case 0:
    case 1:
        if (app && (code == 10 || code == 12 || code == 19 || code == 21))
            return 0x04;
        if (cat == 1 && src == 5) {
            if (code == 14 || code == 16)
                return 0x01;
            if (code == 15 || code == 17)
                return 0x02;
        }
        return -1;
    case 2:
    case 3:
        if (app) {
            if (code == 23 && src == 0)
                return 0x10;
            if ((code == 24 || code == 25 || code == 33) && src == 0)
                return 0x44;
            if ((code == 26 || code == 34) && src == 0)
                return 0x48;
            if (code == 27 || code == 29 || code == 35 || code == 37)
                return 0x00;
            return -1;
        }
        if (cat == 3 && src == 5) {
            if (code == 31)
                return 0x20;
            if (code == 33)
                return 0x44;
            if (code == 34)
                return 0x48;
        }
        return -1;
    case 5:
        if (app && code == 1)
            return 0x04;
        if (app && code == 3)
            return 0x08;
        return -1;
    case 6:
    case 7:
        if (app && code == 1)
            return 0x00;
        if (app && code == 3)
            return 0x08;
        return -1;
    default:
        return -1;
    }
}

void tx_dispatch(const uint8_t* msg, int len)
{
    uint8_t src = msg[0], cat = msg[1];
    uint32_t code = 0, a = 0, b = 0;
    if (len < 8)
        return;
    ptMsgGetCode(msg, &code);
    if (cat == 0 && src == PT_MSGQ_OBJ_PROT_TX && code == 0) {
        if (len >= 16)
            ptMsgGetWords(msg, nullptr, &a, &b);
        if (a == PT_STOP_WORD_A && b == PT_STOP_WORD_B)
            g_tx.running = false;
        return;
    }
    int flags = dispatch_flags(cat, src, code);
    if (flags < 0)
        return;
    if (ptMsgGetTwoPartChecked(msg, len, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return;
    ptPktSend(msg, static_cast<uint8_t>(flags), 0);
}

void* tx_thread(void*)
{
    g_tx.running = true;
    ptThreadRegister("ptPktTxThread");
    uint8_t buf[PT_MSG_MAX];
    while (g_tx.running) {
        // The loop only waits for messages: it sleeps on the queue, not in
        // 2 ms steps (a send wakes it at once; the stop sends one too).
        int n = ptMsgQReceiveWait(g_tx.hRead, buf, sizeof buf, -1);
        if (n <= 0)
            continue;
        tx_dispatch(buf, n);
    }
    return nullptr;
}

PT_TX_PKT* buf_alloc(bool reliable, uint16_t len2)
{
    if (reliable)
        return ptTxStoreAlloc(len2);
    size_t need = sizeof(PT_TX_PKT) + len2;
    PT_TX_PKT* p;
    if (need <= kStaticBuf) {
        p = reinterpret_cast<PT_TX_PKT*>(g_tx.staticBuf);
        std::memset(p, 0, sizeof(PT_TX_PKT));
        p->kind = PT_TXB_STATIC;
    } else {
        p = static_cast<PT_TX_PKT*>(std::calloc(1, need));
        if (!p)
            return nullptr;
        p->kind = PT_TXB_HEAP;
    }
    p->storeMark = PT_STORE_FREE;
    return p;
}

void buf_give_back(PT_TX_PKT* p)
{
    if (p->kind == PT_TXB_STORE)
        ptTxStoreDiscard(p);
    else if (p->kind == PT_TXB_HEAP)
        std::free(p);
}

} // namespace

PtSendLock::PtSendLock() { g_tx.sendLock.lock(); }
PtSendLock::~PtSendLock() { g_tx.sendLock.unlock(); }

uint8_t ptPktClassOf(uint8_t cat, uint32_t code, uint8_t src)
{
    if (code == 1 || code == 3) {
        switch (cat) {
        case 5: return 0x22;
        case 6: return 0x23;
        case 7: return 0x24;
        case 0:
        case 1:
        case 2:
        case 3: return (src == 4 || src == 5) ? static_cast<uint8_t>(0x11 + cat) : 0;
        default: return 0;
        }
    }
    switch (cat) {
    case 0: return (code == 10 || code == 12) ? 0x31 : 0;
    case 1:
        if (code >= 14 && code <= 17)
            return 0x12;
        return (code == 19 || code == 21) ? 0x32 : 0;
    case 2:
        if (((code == 23 || code == 24) && src == 0) || ((code == 25 || code == 26) && (src == 0 || src == 5)))
            return 0x53;
        return (code == 27 || code == 29) ? 0x33 : 0;
    case 3:
        if (((code == 31 || code == 32) && src == 5) || ((code == 33 || code == 34) && (src == 0 || src == 5)))
            return 0x54;
        return (code == 35 || code == 37) ? 0x34 : 0;
    default: return 0;
    }
}

uint16_t ptPktNextSeq()
{
    g_tx.seq = static_cast<uint16_t>(g_tx.seq + 1);
    if (g_tx.seq == 0xFFFF)
        g_tx.seq = 0;
    return g_tx.seq;
}

void ptPktSetSeqForTest(uint16_t counter)
{
    PtSendLock lock;
    g_tx.seq = counter;
}

void ptSleepMs(uint32_t ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int ptMcastAddrTlvs(uint8_t* out) { return ptAddrTlvPut(out, PT_MCAST_GROUP, PT_MCAST_PORT); }

int ptPktTransmit(const PT_TX_DESC* d, const uint8_t* datagram)
{
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(d->port);
    to.sin_addr.s_addr = htonl(d->ipv4);
    if ((d->flags & PT_TXD_MAC_KNOWN) && !(d->flags & PT_TXD_MULTICAST))
        return raw_udp_sendto(d->sock, 0, datagram, d->length, 0, &to, sizeof to, d->mac);
    return static_cast<int>(sendto(d->sock, datagram, d->length, 0,
                                   reinterpret_cast<struct sockaddr*>(&to), sizeof to));
}

int ptPktSend(const uint8_t* msg, uint8_t headerFlags, uint32_t sendFlags, uint32_t keyNamed)
{
    uint32_t code;
    const uint8_t *data1, *data2;
    uint16_t len1, len2;
    if (ptMsgGetTwoPart(msg, &code, &data1, &len1, &data2, &len2) != 0)
        return -1;
    uint8_t src = msg[0], cat = msg[1];
    uint16_t ackSeq = 0xFFFF;
    if (is_ack(code, len2)) {
        ackSeq = get16h(data2);
        len2 = 0;
        data2 = nullptr;
    }
    if (len2 > PT_PKT_PAYLOAD_MAX)
        return -1;
    bool reliable = headerFlags & PT_PKT_FLAG_RELIABLE;

    PtSendLock lock;
    PT_TX_PKT* p = buf_alloc(reliable, len2);
    if (!p)
        return -1;
    PT_TX_DESC& d = p->desc;
    d.length = static_cast<uint16_t>(len2 + PT_PKT_HDR_LEN);
    d.flags = 0;
    uint8_t cls = ptPktClassOf(cat, code, src);
    if ((cls >> 4) == 3 ||
        ((cls >> 4) == 2 && len2 > 5 && data2[5] == 2 && g_ptStack.tavoVersion >= 18))
        headerFlags |= PT_PKT_FLAG_AUTH_HDR;
    d.sock = (sendFlags & PT_SEND_MCAST_SOCKET) ? g_ptStack.mcSock.load() : g_ptStack.ucSock.load();

    int v = ptTlvValue(data1, len1, PT_TLV_IPV4, 4);
    if (v < 0 || cls <= 15 || (cls & 0x0F) == 0) {
        buf_give_back(p);
        return -1;
    }
    d.ipv4 = get32h(data1 + v);
    v = ptTlvValue(data1, len1, PT_TLV_PORT, 2);
    d.port = v >= 0 ? get16h(data1 + v)
                    : ((headerFlags & PT_PKT_FLAG_MULTICAST) ? PT_MCAST_PORT : PT_UNICAST_PORT);
    v = ptTlvValue(data1, len1, PT_TLV_MAC, 6);
    if (v >= 0) {
        std::memcpy(d.mac, data1 + v, 6);
        d.flags |= PT_TXD_MAC_KNOWN;
    } else if (Get_TAVP_Mac(&d.ipv4, d.mac) == 1) {
        d.flags |= PT_TXD_MAC_KNOWN;
    }
    if (headerFlags & PT_PKT_FLAG_MULTICAST)
        d.flags |= PT_TXD_MULTICAST;

    PT_PKT_HDR& h = p->hdr;
    h.version = PT_PKT_VERSION;
    h.nodeType = node_type(src);
    h.classType = cls;
    h.flags = headerFlags;
    h.length = htons(len2);
    h.seq = htons(ptPktNextSeq());
    h.ackSeq = htons(ackSeq);
    h.checksum = 0;
    h.authCode = 0;
    if (len2)
        std::memcpy(p->payload, data2, len2);
    ptPktStampChecksum(p);
    ptPktStampAuthCode(p, sendFlags, keyNamed);

    if (reliable) {
        // Committed and armed before the first transmit: an acknowledgement
        // that comes back at once finds its block.
        ptTxStoreCommit(p);
        ptPktSendArmRetx(p, true);
    } else {
        ptPktTransmit(&d, ptTxDatagram(p));
        buf_give_back(p);
    }
    return 0;
}

int ptPktSetTos(uint8_t tos)
{
    int v = tos;
    int a = g_ptStack.ucSock, b = g_ptStack.mcSock;
    if (a >= 0)
        setsockopt(a, IPPROTO_IP, IP_TOS, &v, sizeof v);
    if (b >= 0)
        setsockopt(b, IPPROTO_IP, IP_TOS, &v, sizeof v);
    return 0;
}

uint16_t ptPktLocalPort()
{
    struct sockaddr_in a = {};
    socklen_t l = sizeof a;
    if (getsockname(g_ptStack.ucSock, reinterpret_cast<struct sockaddr*>(&a), &l) != 0)
        return 65535;
    return a.sin_port;
}

static int send_text(int sock, const char* text, uint32_t ip, uint16_t port)
{
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(ip);
    return static_cast<int>(sendto(sock, text, 7, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to));
}

int ptPktSendInitMc(int sock) { return send_text(sock, "init_mc", PT_MCAST_GROUP, PT_MCAST_PORT); }
int ptPktSendInitLb(int sock) { return send_text(sock, "init_lb", 0x7F000001u, PT_UNICAST_PORT); }

void ptPktGiveUpNotice(const PT_TX_PKT* block)
{
    // A firewall-detect request (flag 0x40, payload 1, 1) ends its handshake.
    if (g_ptStack.fwdEnabled && (block->hdr.flags & PT_PKT_FLAG_CTRL) && ntohs(block->hdr.length) >= 2 &&
        block->payload[0] == PT_FWD_KIND && block->payload[1] == PT_FWD_OP_REQUEST)
        ptFwdRequestGivenUp();
}

int ptPktTxStart(void* arg)
{
    if (g_ptStack.ucSock < 0)
        return -1;
    g_tx.hRead = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_READ, 1);
    for (int32_t q : {PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1,
                      PT_MSGQ_OBJ_PROT_TX})
        g_tx.hWrite[q] = ptMsgQOpen(q, PT_MSGQ_WRITE, 0);
    ptTxStoreInit();
    g_tx.running = false;
    if (ptThreadCreate(&g_tx.thread, tx_thread, arg) != 0) {
        ptTxStoreTerm();
        return -1;
    }
    g_tx.started = true;
    for (int i = 0; i < 10 && !g_tx.running; i++)
        ptSleepMs(1);
    return 0;
}

bool ptPktTxStarted() { return g_tx.started; }

void ptPktTxStop()
{
    if (!g_tx.started)
        return;
    // Cleared before the stop message, whose send wakes the waiting thread.
    g_tx.running = false;
    ptMsgSendWords(g_tx.hWrite[PT_MSGQ_OBJ_PROT_TX], PT_MSGQ_OBJ_PROT_TX, 0, 0, PT_STOP_WORD_A,
                   PT_STOP_WORD_B);
    // Joined rather than polled: the store is freed below.
    pthread_join(g_tx.thread, nullptr);
    g_tx.started = false;
    int s = g_ptStack.ucSock.exchange(-1);
    if (s >= 0)
        close(s);
    // No timer may point into the store once it is gone (the receive
    // thread, which fires them, is stopped first).
    PtSendLock lock;
    ptTimerFlush();
    ptTxStoreTerm();
}
