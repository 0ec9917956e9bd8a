// Firewall-detect handshake (see pt_fwd.h).
#include "link/pt_fwd.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>

#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_state.h"
#include "link/pt_timer.h"
#include "link/pt_tx.h"

namespace {

// An address and port packed into one word: ipv4 << 16 | port (host
// order), so a reader never sees the address of one and the port of
// another.
using Addr = uint64_t;
constexpr Addr pack(uint32_t ip, uint16_t port) { return uint64_t{ip} << 16 | port; }
constexpr uint32_t ip_of(Addr a) { return static_cast<uint32_t>(a >> 16); }
constexpr uint16_t port_of(Addr a) { return static_cast<uint16_t>(a); }

constexpr uint8_t kStepDone = 5;

// Handshake state. ptFwdStart (main thread) writes mode, steps and state
// while the state is not busy; the receive thread writes everything else.
// The mode flag itself is g_ptStack.fwdEnabled.
struct FwdState {
    std::atomic<uint32_t> state{PT_FWD_STATE_OFF};
    std::atomic<uint8_t> mode{0};
    std::atomic<uint8_t> step{kStepDone};
    std::atomic<uint32_t> steps[5];
    std::atomic<Addr> mapped{0};        // element 129 of the first answer
    std::atomic<Addr> answerOwn{0};     // last answer's element 1
    std::atomic<Addr> answerSrc{0};     // and where it came from
    std::atomic<Addr> requestOwn{0};    // last request's element 1
    std::atomic<Addr> requestSrc{0};
    std::atomic<Addr> named{0};         // element 2 of the last datagram received
    std::atomic<uint16_t> reason{0};
    std::atomic<Addr> forwardServer{0}; // nothing sets it
    std::atomic<uint8_t> notify{0};
    std::atomic<int32_t> timer{PT_TIMER_NONE};
    std::atomic<Addr> expect{0};        // source an answer must come from
    std::atomic<uint32_t> forged{0};
} g_fwd;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// Address element {type, 8, 0, 1, port, IPv4}: 10 bytes.
int put_addr(uint8_t* out, uint8_t type, uint32_t ip, uint16_t port)
{
    out[0] = type;
    out[1] = 8;
    out[2] = 0;
    out[3] = 1;
    put16(out + 4, port);
    put32(out + 6, ip);
    return 10;
}

int put_u16(uint8_t* out, uint8_t type, uint16_t v)
{
    out[0] = type;
    out[1] = 2;
    put16(out + 2, v);
    return 4;
}

// The elements of a received payload (after its two leading bytes).
struct Elements {
    const uint8_t* p;
    int32_t n;
    bool addr(uint8_t type, Addr* out) const
    {
        int v = ptTlvValue(p, n, type, 8);
        if (v < 0)
            return false;
        *out = pack(get32(p + v + 4), get16(p + v + 2));
        return true;
    }
    bool u16(uint8_t type, uint16_t* out) const
    {
        int v = ptTlvValue(p, n, type, 2);
        if (v < 0)
            return false;
        *out = get16(p + v);
        return true;
    }
};

Elements elements_of(const PtFwdRx& rx)
{
    return {rx.payload + 2, static_cast<int32_t>(rx.length) - 2};
}

// Own address element: the board's address and its unicast socket's port.
int put_own(uint8_t* out)
{
    return put_addr(out, PT_FWD_TLV_OWN, g_ptStack.ownIPv4, ntohs(ptPktLocalPort()));
}

void set_mapped(Addr a)
{
    g_fwd.mapped = a;
    g_ptStack.fwdMappedIPv4 = htonl(ip_of(a));
}

// Sends a kind-1 payload as a reliable control datagram.
int send_payload(uint8_t source, uint8_t category, uint32_t code, uint32_t ip, uint16_t port,
                 const uint8_t* payload, int n, uint8_t fromMc)
{
    uint8_t tlv[10];
    ptAddrTlvPut(tlv, ip, port);
    uint8_t msg[PT_MSG_MAX];
    if (ptMsgSetHeader(msg, source, category, static_cast<uint16_t>(12 + sizeof tlv + n)) != 0 ||
        ptMsgPutTwoPart(msg, code, tlv, sizeof tlv, payload, static_cast<uint16_t>(n)) == 0)
        return -1;
    return ptPktSend(msg, PT_PKT_FLAG_CTRL | PT_PKT_FLAG_RELIABLE, fromMc ? uint32_t{PT_SEND_MCAST_SOCKET} : 0u);
}

void cancel_timer()
{
    int32_t id = g_fwd.timer.exchange(PT_TIMER_NONE);
    if (id != PT_TIMER_NONE)
        ptTimerCancel(id);
}

// Ends the handshake failed at its current step.
void fail()
{
    uint8_t idx = g_fwd.step;
    if (idx < 5)
        g_fwd.steps[idx] = PT_FWD_STEP_FAILED;
    g_fwd.step = kStepDone;
    g_fwd.state = PT_FWD_STATE_FAILED;
    set_mapped(0);
}

// The current step when it is sent and the handshake busy, else -1.
int sent_step()
{
    if (g_fwd.state != PT_FWD_STATE_BUSY)
        return -1;
    uint8_t idx = g_fwd.step;
    return idx < 5 && g_fwd.steps[idx] == PT_FWD_STEP_SENT ? idx : -1;
}

void finish(uint8_t idx, uint32_t stepState, uint32_t state)
{
    g_fwd.steps[idx] = stepState;
    g_fwd.step = kStepDone;
    g_fwd.state = state;
}

// Whether an answer or reject will end the current step or fail the
// handshake. One that changes nothing (a mode-2 answer, a reject without
// its elements, another operation) leaves the answer timer running: with
// the timer gone the handshake would stay busy for good.
bool moves_on(const PtFwdRx& rx)
{
    Elements el = elements_of(rx);
    Addr a;
    switch (rx.payload[1]) {
    case PT_FWD_OP_ANSWER:
        if (!el.addr(PT_FWD_TLV_OWN, &a) || !el.addr(PT_FWD_TLV_MAPPED, &a) || !el.addr(PT_FWD_TLV_ALTERNATE, &a))
            return true;
        return sent_step() >= 0 && g_fwd.mode != 2;
    case PT_FWD_OP_REJECT: {
        uint16_t r;
        return el.addr(PT_FWD_TLV_OWN, &a) && el.u16(PT_FWD_TLV_REASON, &r);
    }
    default:
        return false;
    }
}

} // namespace

// ---- the application's calls ----

int32_t ptFwdStart(uint32_t mode, uint32_t serverIPv4, uint16_t port)
{
    static const uint32_t table[3][5] = {
        {PT_FWD_STEP_PENDING, PT_FWD_STEP_UNUSED, PT_FWD_STEP_UNUSED, PT_FWD_STEP_UNUSED, PT_FWD_STEP_UNUSED},
        {PT_FWD_STEP_PENDING, PT_FWD_STEP_UNUSED, PT_FWD_STEP_UNUSED, PT_FWD_STEP_UNUSED, PT_FWD_STEP_PENDING},
        {PT_FWD_STEP_PENDING, PT_FWD_STEP_PENDING, PT_FWD_STEP_PENDING, PT_FWD_STEP_PENDING, PT_FWD_STEP_PENDING},
    };
    if (!g_ptStack.fwdEnabled || mode > 2)
        return -1;
    uint32_t s = g_fwd.state;
    if (s != PT_FWD_STATE_IDLE && s != PT_FWD_STATE_DONE && s != PT_FWD_STATE_FAILED)
        return -1;
    for (int i = 0; i < 5; i++)
        g_fwd.steps[i] = table[mode][i];
    g_fwd.mode = static_cast<uint8_t>(mode);
    g_fwd.step = 0;
    g_fwd.steps[0] = PT_FWD_STEP_SENT;
    g_fwd.reason = 0;
    g_fwd.state = PT_FWD_STATE_BUSY;
    if (ptFwdSendRequest(serverIPv4, port, 0, 0, 0, 0) != 0) {
        g_fwd.steps[0] = PT_FWD_STEP_FAILED;
        g_fwd.state = PT_FWD_STATE_FAILED;
        return -1;
    }
    return 0;
}

uint8_t ptFwdEnabled() { return g_ptStack.fwdEnabled; }

int32_t ptFwdGetMappedAddr(uint32_t* ipv4, uint16_t* port)
{
    Addr m = g_fwd.mapped;
    if (ipv4)
        *ipv4 = ip_of(m);
    if (port)
        *port = port_of(m);
    uint32_t s = g_fwd.state;
    return g_ptStack.fwdEnabled && (s == PT_FWD_STATE_DONE || s == PT_FWD_STATE_FAILED) ? 0 : -1;
}

int32_t ptFwdPeerTranslated() { return ip_of(g_fwd.answerOwn) != ip_of(g_fwd.answerSrc) ? 1 : 0; }

uint32_t ptFwdGetState() { return g_ptStack.fwdEnabled ? g_fwd.state.load() : PT_FWD_STATE_OFF; }

// ---- payloads and sending ----

int ptFwdBuildRequest(uint8_t* out, uint32_t ipv4, uint16_t port, uint32_t fwdForIPv4,
                      uint16_t fwdForPort, uint16_t flags)
{
    if ((flags & ~3u) || ((flags & 1) && fwdForIPv4))
        return 0;
    int n = 0;
    out[n++] = PT_FWD_KIND;
    out[n++] = PT_FWD_OP_REQUEST;
    n += put_own(out + n);
    n += put_addr(out + n, PT_FWD_TLV_DEST, ipv4, port);
    if (fwdForIPv4)
        n += put_addr(out + n, PT_FWD_TLV_FWD_FOR, fwdForIPv4, fwdForPort);
    if (flags)
        n += put_u16(out + n, PT_FWD_TLV_FLAGS, flags);
    return n;
}

int ptFwdBuildAnswer(uint8_t* out, uint32_t destIPv4, uint16_t destPort, uint32_t seenIPv4,
                     uint16_t seenPort, uint32_t altIPv4, uint16_t altPort, uint32_t reqIPv4,
                     uint16_t reqPort)
{
    if (!seenIPv4)
        return 0;
    int n = 0;
    out[n++] = PT_FWD_KIND;
    out[n++] = PT_FWD_OP_ANSWER;
    n += put_own(out + n);
    n += put_addr(out + n, PT_FWD_TLV_DEST, destIPv4, destPort);
    n += put_addr(out + n, PT_FWD_TLV_MAPPED, seenIPv4, seenPort);
    n += put_addr(out + n, PT_FWD_TLV_ALTERNATE, altIPv4, altPort);
    if (reqIPv4)
        n += put_addr(out + n, PT_FWD_TLV_REQUESTER, reqIPv4, reqPort);
    return n;
}

int ptFwdBuildReject(uint8_t* out, uint32_t ipv4, uint16_t port, uint16_t reason)
{
    int n = 0;
    out[n++] = PT_FWD_KIND;
    out[n++] = PT_FWD_OP_REJECT;
    n += put_own(out + n);
    n += put_addr(out + n, PT_FWD_TLV_DEST, ipv4, port);
    n += put_u16(out + n, PT_FWD_TLV_REASON, reason);
    return n;
}

int32_t ptFwdSendRequest(uint32_t ipv4, uint16_t port, uint32_t fwdForIPv4, uint16_t fwdForPort,
                         uint16_t flags, uint8_t fromMc)
{
    uint8_t pl[64];
    int n = ptFwdBuildRequest(pl, ipv4, port, fwdForIPv4, fwdForPort, flags);
    if (n == 0)
        return -1;
    // Before the send: the answer may be handled before ptPktSend returns.
    // Only the board's own handshake waits for an answer.
    if (!fwdForIPv4)
        g_fwd.expect = pack(ipv4, (flags & 2) ? PT_MCAST_PORT : port);
    if (send_payload(0, 2, 24, ipv4, port, pl, n, fromMc) != 0)
        return -1;
    if (!fwdForIPv4) {
        cancel_timer();
        uint32_t param = uint32_t{g_fwd.mode} << 16 | g_fwd.step;
        int32_t id = ptTimerStart((flags & 1) ? PT_FWD_ANSWER_FWD_MS : PT_FWD_ANSWER_MS, param, 0, -1,
                                  ptFwdAnswerTimeout, PT_TMR_POLICY_PLAIN, nullptr);
        // A timer the receive thread cancelled meanwhile stays cancelled;
        // one that is replaced here is cancelled by the next exchange.
        int32_t old = g_fwd.timer.exchange(id);
        if (old != PT_TIMER_NONE)
            ptTimerCancel(old);
    }
    return 0;
}

int32_t ptFwdSendAnswer(uint32_t destIPv4, uint16_t destPort, uint32_t seenIPv4, uint16_t seenPort,
                        uint32_t altIPv4, uint16_t altPort, uint32_t reqIPv4, uint16_t reqPort,
                        uint8_t fromMc)
{
    uint8_t pl[64];
    int n = ptFwdBuildAnswer(pl, destIPv4, destPort, seenIPv4, seenPort, altIPv4, altPort, reqIPv4,
                             reqPort);
    if (n == 0)
        return -1;
    return send_payload(5, 3, 32, destIPv4, destPort, pl, n, fromMc);
}

int32_t ptFwdSendReject(uint32_t ipv4, uint16_t port, uint16_t reason, uint8_t fromMc)
{
    uint8_t pl[64];
    int n = ptFwdBuildReject(pl, ipv4, port, reason);
    return send_payload(5, 3, 32, ipv4, port, pl, n, fromMc);
}

// ---- receive side ----

bool ptFwdAnswerSourceOk(uint32_t srcIPv4, uint16_t srcPort)
{
    Addr e = g_fwd.expect;
    if (e != 0 && e == pack(srcIPv4, srcPort))
        return true;
    g_fwd.forged++;
    return false;
}

void ptFwdCancelAnswerTimer() { cancel_timer(); }

void ptFwdRxControl(const PtFwdRx& rx, bool response)
{
    if (!g_ptStack.fwdEnabled || rx.length < 2)
        return;
    uint8_t op = rx.payload[1];
    if ((op == PT_FWD_OP_ANSWER || op == PT_FWD_OP_REJECT) && !ptFwdAnswerSourceOk(rx.srcIPv4, rx.srcPort))
        return;
    if (response && moves_on(rx))
        cancel_timer();
    ptFwdRxDispatch(rx);
}

void ptFwdRxDispatch(const PtFwdRx& rx)
{
    if (rx.length < 2)
        return;
    switch (rx.payload[1]) {
    case PT_FWD_OP_REQUEST: ptFwdRxRequest(rx); break;
    case PT_FWD_OP_ANSWER: ptFwdRxAnswer(rx); break;
    case PT_FWD_OP_REJECT: ptFwdRxReject(rx); break;
    default: break;
    }
}

void ptFwdRxRequest(const PtFwdRx& rx)
{
    Elements el = elements_of(rx);
    const Addr src = pack(rx.srcIPv4, rx.srcPort);
    const uint32_t own = g_ptStack.ownIPv4;
    uint16_t reason = 0;
    Addr a = 0;
    if (el.addr(PT_FWD_TLV_OWN, &a)) {
        g_fwd.requestOwn = a;
        g_fwd.requestSrc = src;
    } else {
        g_fwd.requestOwn = 0;
        g_fwd.requestSrc = 0;
        reason |= PT_FWD_REASON_NO_OWN;
    }
    Addr named = 0;
    el.addr(PT_FWD_TLV_DEST, &named);
    g_fwd.named = named;
    Addr fwdFor = 0;
    if (el.addr(PT_FWD_TLV_FWD_FOR, &fwdFor) && ip_of(fwdFor) &&
        (ip_of(fwdFor) == own || rx.srcIPv4 == own))
        reason |= PT_FWD_REASON_BAD;
    if (!ip_of(fwdFor))
        fwdFor = 0;
    uint16_t flags = 0;
    const Addr server = g_fwd.forwardServer;
    if (el.u16(PT_FWD_TLV_FLAGS, &flags)) {
        if (flags >= 4)
            reason |= PT_FWD_REASON_BAD;
        else if ((flags & 1) && !ip_of(server))
            reason |= PT_FWD_REASON_NO_SERVER;
    }
    if (reason) {
        ptFwdSendReject(rx.srcIPv4, rx.srcPort, reason, 0);
        return;
    }
    const uint32_t altIp = ip_of(server);
    if (fwdFor) {
        if (flags & 1)
            ptFwdSendReject(rx.srcIPv4, rx.srcPort, PT_FWD_REASON_BAD, 0);
        else
            ptFwdSendAnswer(ip_of(fwdFor), port_of(fwdFor), rx.srcIPv4, rx.srcPort, altIp, PT_MCAST_PORT,
                            ip_of(fwdFor), port_of(fwdFor), (flags & 2) ? 1 : 0);
        return;
    }
    if (flags & 1)
        ptFwdSendRequest(ip_of(server), port_of(server), rx.srcIPv4, rx.srcPort,
                         static_cast<uint16_t>(flags & ~1u), 0);
    else
        ptFwdSendAnswer(rx.srcIPv4, rx.srcPort, rx.srcIPv4, rx.srcPort, altIp, PT_MCAST_PORT, 0, 0,
                        (flags & 2) ? 1 : 0);
}

void ptFwdRxAnswer(const PtFwdRx& rx)
{
    Elements el = elements_of(rx);
    bool bad = false;
    Addr own = 0;
    if (el.addr(PT_FWD_TLV_OWN, &own)) {
        g_fwd.answerOwn = own;
        g_fwd.answerSrc = pack(rx.srcIPv4, rx.srcPort);
    } else {
        g_fwd.answerOwn = 0;
        g_fwd.answerSrc = 0;
        bad = true;
    }
    Addr named = 0;
    el.addr(PT_FWD_TLV_DEST, &named);
    g_fwd.named = named;
    Addr mapped = 0, alt = 0, req = 0;
    if (!el.addr(PT_FWD_TLV_MAPPED, &mapped) || !el.addr(PT_FWD_TLV_ALTERNATE, &alt))
        bad = true;
    el.addr(PT_FWD_TLV_REQUESTER, &req);   // read, not used
    if (bad) {
        fail();
        return;
    }
    int idx = sent_step();
    if (idx < 0)
        return;
    switch (g_fwd.mode) {
    case 0:
        if (idx != 0) {
            fail();
            return;
        }
        set_mapped(mapped);
        finish(0, PT_FWD_STEP_ANSWERED, PT_FWD_STATE_DONE);
        if (g_fwd.notify)
            ptFwdNotify(27);
        return;
    case 1:
        if (idx == 0) {
            set_mapped(mapped);
            g_fwd.steps[0] = PT_FWD_STEP_ANSWERED;
            g_fwd.step = 4;
            g_fwd.steps[4] = PT_FWD_STEP_SENT;
            // The second request: answer from the other port. When it
            // cannot be sent the handshake ends done on the first answer.
            if (ptFwdSendRequest(rx.srcIPv4, rx.srcPort, 0, 0, 2, 0) != 0)
                finish(4, PT_FWD_STEP_FAILED, PT_FWD_STATE_DONE);
        } else if (idx == 4) {
            finish(4, PT_FWD_STEP_ANSWERED, PT_FWD_STATE_DONE);
        } else {
            fail();
        }
        return;
    default:
        return;     // mode 2 ends at its answer time-out
    }
}

void ptFwdRxReject(const PtFwdRx& rx)
{
    Elements el = elements_of(rx);
    Addr own = 0;
    if (!el.addr(PT_FWD_TLV_OWN, &own))
        return;
    g_fwd.answerOwn = own;
    g_fwd.answerSrc = pack(rx.srcIPv4, rx.srcPort);
    Addr named = 0;
    el.addr(PT_FWD_TLV_DEST, &named);
    g_fwd.named = named;
    uint16_t reason;
    if (!el.u16(PT_FWD_TLV_REASON, &reason))
        return;
    g_fwd.reason = reason;
    fail();
}

int ptFwdAnswerTimeout(int32_t id, uint32_t param, uintptr_t)
{
    int32_t expected = id;
    g_fwd.timer.compare_exchange_strong(expected, PT_TIMER_NONE);
    if ((param >> 16) != g_fwd.mode || (param & 0xFFFF) != g_fwd.step)
        return 0;
    int idx = sent_step();
    if (idx == 0) {
        finish(0, PT_FWD_STEP_TIMED_OUT, PT_FWD_STATE_FAILED);
        set_mapped(0);
        if (g_fwd.notify)
            ptFwdNotify(32);
    } else if (idx == 4 && g_fwd.mode == 1) {
        finish(4, PT_FWD_STEP_TIMED_OUT, PT_FWD_STATE_DONE);
    }
    return 0;
}

void ptFwdRequestGivenUp()
{
    cancel_timer();
    int idx = sent_step();
    if (idx == 0) {
        finish(0, PT_FWD_STEP_TIMED_OUT, PT_FWD_STATE_FAILED);
        set_mapped(0);
    } else if (idx == 4 && g_fwd.mode == 1) {
        finish(4, PT_FWD_STEP_FAILED, PT_FWD_STATE_DONE);
    }
}

void ptFwdStateReset()
{
    cancel_timer();
    set_mapped(0);
    for (auto* a : {&g_fwd.answerOwn, &g_fwd.answerSrc, &g_fwd.requestOwn, &g_fwd.requestSrc,
                    &g_fwd.named, &g_fwd.forwardServer, &g_fwd.expect})
        *a = 0;
    g_fwd.mode = 0;
    g_fwd.step = kStepDone;
    g_fwd.notify = 0;
    g_fwd.reason = 0;
    for (auto& s : g_fwd.steps)
        s = PT_FWD_STEP_NOT_STARTED;
    g_fwd.state = g_ptStack.fwdEnabled ? PT_FWD_STATE_IDLE : PT_FWD_STATE_OFF;
}

// ---- no caller in the system ----

void ptFwdSetEnabled(uint8_t on)
{
    uint8_t v = on ? 1 : 0;
    if (g_ptStack.fwdEnabled.exchange(v) != v)
        ptFwdStateReset();
}

void ptFwdSetNotify(uint8_t on) { g_fwd.notify = on; }
void ptFwdSetMappedAddr(uint32_t ipv4, uint16_t port) { set_mapped(pack(ipv4, port)); }
void ptFwdSetForwardServer(uint32_t ipv4, uint16_t port) { g_fwd.forwardServer = pack(ipv4, port); }
uint8_t ptFwdGetMode() { return g_fwd.mode; }
uint32_t ptFwdGetStepState(uint32_t step) { return step < 5 ? g_fwd.steps[step].load() : PT_FWD_STEP_NOT_STARTED; }

void ptFwdGetRequester(uint32_t* ipv4, uint16_t* port)
{
    Addr a = g_fwd.requestOwn;
    if (ipv4)
        *ipv4 = ip_of(a);
    if (port)
        *port = port_of(a);
}

void ptFwdGetAnswerer(uint32_t* ipv4, uint16_t* port)
{
    Addr a = g_fwd.answerOwn;
    if (ipv4)
        *ipv4 = ip_of(a);
    if (port)
        *port = port_of(a);
}

uint8_t ptFwdRequesterTranslated() { return ip_of(g_fwd.requestOwn) != ip_of(g_fwd.requestSrc) ? 1 : 0; }

void ptFwdNotify(uint32_t code)
{
    if (!g_fwd.notify)
        return;
    Addr m = g_fwd.mapped;
    uint8_t tlv[10], data[10];
    ptAddrTlvPut(tlv, 0, 0);
    ptAddrTlvPut(data, ip_of(m), port_of(m));
    uint32_t h = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_WRITE_NB, 0);
    ptMsgSendTwoPart(h, code == 27 ? 5 : 4, 3, code, tlv, sizeof tlv, data, sizeof data);
}

uint16_t ptFwdGetRejectReason() { return g_fwd.reason; }
uint32_t ptFwdForgedCount() { return g_fwd.forged; }
