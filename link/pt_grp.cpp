// Peer group protocol, member side (see pt_grp.h).
#include "link/pt_grp.h"

#include <atomic>
#include <cstring>

#include "link/pt_msgq.h"
#include "link/pt_pkt.h"
#include "link/pt_state.h"
#include "link/pt_tx.h"

namespace {

// Group state; receive thread (ptGrpStateReset at bring-up, before it runs).
struct GrpState {
    std::atomic<uint8_t> member{0};         // nothing sets it
    std::atomic<uint16_t> groupId{0};       // 0: no membership
    std::atomic<uint16_t> ownerId{0};
    uint8_t ownerMac[6];
    std::atomic<uint32_t> ownerIPv4{0};     // host order
    uint8_t ownMac[6];                      // copy of the board's MAC
    std::atomic<uint16_t> counter{1};
} g_grp;

constexpr uint8_t kZeroMac[6] = {};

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

bool is_request(uint8_t op)
{
    switch (op) {
    case PT_GRP_OP_DISCOVER:
    case PT_GRP_OP_JOIN:
    case PT_GRP_OP_LEAVE:
    case PT_GRP_OP_41:
    case PT_GRP_OP_42:
    case PT_GRP_OP_82: return true;
    default: return false;
    }
}

bool is_response(uint8_t op)
{
    switch (op) {
    case PT_GRP_RSP_DISCOVER:
    case PT_GRP_RSP_JOIN:
    case PT_GRP_RSP_LEAVE:
    case PT_GRP_RSP_41:
    case PT_GRP_RSP_42:
    case PT_GRP_RSP_82: return true;
    default: return false;
    }
}

// A received request: its elements and where its answer goes.
struct Request {
    PtGrpElems e;
    uint8_t seen;
    bool unicast;       // trailing element 17 non-zero
};

void parse(const PtCtrlRx& rx, Request* r)
{
    std::memset(r, 0, sizeof *r);
    if (rx.length <= 2)
        return;
    const uint8_t* p = rx.payload + 2;
    int n = rx.length - 2;
    int used = ptGrpParseTlvs(p, n, &r->e, true, &r->seen);
    uint8_t vl = 0;
    int v = ptGrpFindTlv(p + used, n - used, PT_GRP_TLV_UNICAST, &vl);
    r->unicast = v >= 0 && vl >= 1 && p[used + v] != 0;
}

// Answer op to the requester (unicast to its port 5588) or to the group.
void answer(const Request& r, const uint8_t* payload)
{
    if (r.unicast)
        ptGrpSend(payload, PT_GRP_PAYLOAD_LEN, r.e.fromIPv4, PT_UNICAST_PORT, 0);
    else
        ptGrpSend(payload, PT_GRP_PAYLOAD_LEN, PT_MCAST_GROUP, PT_MCAST_PORT, 0);
}

// Answer with the request's group id and the requester as addressee.
void answer_requester(const Request& r, uint8_t op, uint8_t wireValue)
{
    uint8_t out[PT_GRP_PAYLOAD_LEN];
    ptGrpBuildPayload(out, false, op, r.e.groupId, r.e.fromId, r.e.fromMac, r.e.fromIPv4,
                      wireValue == 0 ? 1 : 0);
    answer(r, out);
}

// Answer with the stored membership.
void answer_stored(const Request& r, int (*build)(uint8_t*, bool, uint8_t), uint8_t wireValue)
{
    uint8_t out[PT_GRP_PAYLOAD_LEN];
    build(out, false, wireValue == 0 ? 1 : 0);
    answer(r, out);
}

bool from_owner(const Request& r)
{
    return r.e.groupId == g_grp.groupId && r.e.fromIPv4 == g_grp.ownerIPv4;
}

void clear_membership()
{
    g_grp.groupId = 0;
    ptGrpSetOwner(0, nullptr, 0);
}

int build_stored(uint8_t* out, bool request, uint8_t reqOp, uint8_t rspOp, uint8_t value)
{
    uint8_t mac[6];
    std::memcpy(mac, g_grp.ownerMac, 6);
    return ptGrpBuildPayload(out, request, request ? reqOp : rspOp, g_grp.groupId, g_grp.ownerId, mac,
                             g_grp.ownerIPv4, value);
}

void deliver(const PtCtrlRx& rx, uint8_t category, uint32_t code)
{
    if (!ptMsgQHasReader(PT_MSGQ_OBJ_APP_MAIN))
        return;
    uint8_t tlv[10];
    ptAddrTlvPut(tlv, rx.srcIPv4, rx.srcPort);
    uint32_t h = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_WRITE, 0);
    ptMsgSendTwoPart(h, PT_MSGQ_OBJ_PROT_RX, category, code, tlv, sizeof tlv, rx.payload, rx.length);
}

} // namespace

uint16_t ptGrpNodeIdentity()
{
    constexpr uint8_t cls = 1, subclass = 1;
    return static_cast<uint16_t>(((cls & 7) << 2 | (subclass & 3)) << 8 | PT_NODE_GATEWAY);
}

void ptGrpStateReset()
{
    g_grp.member = 0;
    g_grp.groupId = 0;
    g_grp.counter = 1;
    ptGrpSetOwner(0, nullptr, 0);
    std::memcpy(g_grp.ownMac, g_ptStack.ownMac, 6);
}

int ptGrpPutTlv(uint8_t* out, uint8_t type, uint8_t length, const void* value)
{
    if (!out || (length && !value))
        return 0;
    out[0] = type;
    out[1] = length;
    if (length)
        std::memcpy(out + 2, value, length);
    return length + 2;
}

int ptGrpBuildPayload(uint8_t* out, bool request, uint8_t op, uint16_t groupId, uint16_t toId,
                      const uint8_t* toMac, uint32_t toIPv4, uint8_t value)
{
    uint8_t b2[2], b4[4];
    int n = 0;
    out[n++] = PT_GRP_KIND;
    out[n++] = op;
    put16(b2, groupId);
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_GROUP, 2, b2);
    put16(b2, toId);
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_TO_ID, 2, b2);
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_TO_MAC, 6, toMac ? toMac : kZeroMac);
    put32(b4, toIPv4);
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_TO_IP, 4, b4);
    put16(b2, ptGrpNodeIdentity());
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_FROM_ID, 2, b2);
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_FROM_MAC, 6, g_grp.ownMac);
    put32(b4, g_ptStack.ownIPv4);
    n += ptGrpPutTlv(out + n, PT_GRP_TLV_FROM_IP, 4, b4);
    uint8_t v = value == 1 ? 0 : 1;
    n += ptGrpPutTlv(out + n, request ? PT_GRP_TLV_UNICAST : PT_GRP_TLV_RESULT, 1, &v);
    return n;
}

int ptGrpBuildJoin(uint8_t* out, bool request, uint8_t value)
{
    return build_stored(out, request, PT_GRP_OP_JOIN, PT_GRP_RSP_JOIN, value);
}
int ptGrpBuildLeave(uint8_t* out, bool request, uint8_t value)
{
    return build_stored(out, request, PT_GRP_OP_LEAVE, PT_GRP_RSP_LEAVE, value);
}
int ptGrpBuildOp41(uint8_t* out, bool request, uint8_t value)
{
    return build_stored(out, request, PT_GRP_OP_41, PT_GRP_RSP_41, value);
}
int ptGrpBuildOp42(uint8_t* out, bool request, uint8_t value)
{
    return build_stored(out, request, PT_GRP_OP_42, PT_GRP_RSP_42, value);
}
int ptGrpBuildDiscover(uint8_t* out, bool request, uint8_t value)
{
    uint8_t mac[6];
    std::memcpy(mac, g_grp.ownerMac, 6);
    return ptGrpBuildPayload(out, request, request ? PT_GRP_OP_DISCOVER : PT_GRP_RSP_DISCOVER, 0,
                             g_grp.ownerId, mac, g_grp.ownerIPv4, value);
}

int ptGrpParseTlvs(const uint8_t* in, int length, PtGrpElems* out, bool toHost, uint8_t* seen)
{
    std::memset(out, 0, sizeof *out);
    if (seen)
        *seen = 0;
    if (!in)
        return 0;
    int off = 0;
    for (int count = 0; count < 7 && length - off >= 2; count++) {
        uint8_t type = in[off], len = in[off + 1];
        if (type < PT_GRP_TLV_GROUP || type > PT_GRP_TLV_FROM_IP)
            break;
        int avail = length - off - 2;
        int take = len < avail ? len : avail;
        const uint8_t* v = in + off + 2;
        // A value is read big-endian into a zeroed field of its size.
        auto number = [&](int size) {
            uint8_t b[4] = {};
            std::memcpy(b, v, take < size ? take : size);
            uint32_t x = 0;
            for (int i = 0; i < size; i++)
                x = x << 8 | b[i];
            return x;
        };
        auto u16 = [&] {
            uint16_t x = static_cast<uint16_t>(number(2));
            return toHost ? x : static_cast<uint16_t>(x >> 8 | x << 8);
        };
        auto u32 = [&] {
            uint32_t x = number(4);
            return toHost ? x : __builtin_bswap32(x);
        };
        switch (type) {
        case PT_GRP_TLV_GROUP: out->groupId = u16(); break;
        case PT_GRP_TLV_TO_ID: out->toId = u16(); break;
        case PT_GRP_TLV_TO_MAC: std::memcpy(out->toMac, v, take < 6 ? take : 6); break;
        case PT_GRP_TLV_TO_IP: out->toIPv4 = u32(); break;
        case PT_GRP_TLV_FROM_ID: out->fromId = u16(); break;
        case PT_GRP_TLV_FROM_MAC: std::memcpy(out->fromMac, v, take < 6 ? take : 6); break;
        case PT_GRP_TLV_FROM_IP: out->fromIPv4 = u32(); break;
        default: break;
        }
        if (seen)
            *seen = static_cast<uint8_t>(*seen | 1u << (type - PT_GRP_TLV_GROUP));
        off += 2 + take;
        if (take < len)
            break;
    }
    return off;
}

int ptGrpFindTlv(const uint8_t* in, int length, uint8_t type, uint8_t* valueLength)
{
    int off = ptTlvFind(in, length, type);
    if (off < 0 || length - off < 2 || off + 2 + in[off + 1] > length)
        return -1;
    if (valueLength)
        *valueLength = in[off + 1];
    return off + 2;
}

int ptGrpCheckExtTlvs(const uint8_t*, int, uint8_t* const* buffers)
{
    if (buffers)
        for (int i = 0; i < 5; i++)
            if (buffers[i])
                return -1;
    return 0;
}

int ptGrpPutExtTlvs(uint8_t*) { return 0; }

bool ptGrpCheckSender(const PtCtrlRx& rx, bool addressed)
{
    Request r;
    parse(rx, &r);
    const PtGrpElems& e = r.e;
    const uint32_t own = g_ptStack.ownIPv4;
    const uint16_t id = ptGrpNodeIdentity();
    bool myMac = std::memcmp(e.toMac, g_grp.ownMac, 6) == 0;
    if (addressed)
        return e.toIPv4 == own && myMac && e.toId == id;
    if (e.toIPv4 != 0 && e.toIPv4 != own)
        return false;
    if (!myMac && std::memcmp(e.toMac, kZeroMac, 6) != 0)
        return false;
    if (e.toId == 0 || e.toId == id)
        return true;
    uint8_t type = e.toId & 0xFF, cls = (e.toId >> 10) & 7, sub = (e.toId >> 8) & 3;
    return (type == 0 || type == PT_NODE_GATEWAY) && (cls == 0 || (cls & 1)) && (sub == 0 || (sub & 1));
}

int ptGrpSend(const uint8_t* payload, uint16_t length, uint32_t destIPv4, uint16_t destPort,
              uint8_t fromApplication)
{
    if (!payload || length < 2 || payload[0] != PT_GRP_KIND || length > PT_PKT_PAYLOAD_MAX)
        return -1;
    bool mcast = (destIPv4 >> 28) == 0xE;
    uint8_t category;
    uint32_t code;
    if (is_request(payload[1])) {
        category = 2;
        code = mcast ? 26 : 25;
    } else if (is_response(payload[1])) {
        category = 3;
        code = mcast ? 34 : 33;
    } else {
        return -1;
    }
    uint8_t tlv[10];
    ptAddrTlvPut(tlv, destIPv4, destPort);
    uint8_t msg[PT_MSG_MAX];
    if (ptMsgSetHeader(msg, fromApplication ? 0 : PT_MSGQ_OBJ_PROT_RX, category,
                       static_cast<uint16_t>(12 + sizeof tlv + length)) != 0 ||
        ptMsgPutTwoPart(msg, code, tlv, sizeof tlv, payload, length) == 0)
        return -1;
    uint8_t flags = PT_PKT_FLAG_CTRL | (mcast ? 0 : PT_PKT_FLAG_RELIABLE);
    return ptPktSend(msg, flags, 0);
}

void ptGrpRxDispatch(const PtCtrlRx& rx)
{
    if (rx.length < 2)
        return;
    uint8_t op = rx.payload[1];
    switch (op) {
    case PT_GRP_OP_DISCOVER: ptGrpRxDiscover(rx); return;
    case PT_GRP_OP_JOIN: ptGrpRxJoin(rx); return;
    case PT_GRP_OP_LEAVE: ptGrpRxLeave(rx); return;
    case PT_GRP_OP_41: ptGrpRxOp41(rx); return;
    case PT_GRP_OP_42: ptGrpRxOp42(rx); return;
    case PT_GRP_OP_82:
        if (g_grp.member)
            ptGrpDeliverRequest(rx);
        return;
    default:
        if (is_response(op))
            ptGrpDeliverResponse(rx);
        return;
    }
}

void ptGrpRxDiscover(const PtCtrlRx& rx)
{
    if (!ptGrpCheckSender(rx, false))
        return;
    Request r;
    parse(rx, &r);
    uint16_t stored = g_grp.groupId;
    bool free = r.e.groupId == stored && (stored == 0 || g_grp.ownerIPv4 == r.e.fromIPv4);
    uint8_t out[PT_GRP_PAYLOAD_LEN];
    ptGrpBuildPayload(out, false, PT_GRP_RSP_DISCOVER, 0, r.e.fromId, r.e.fromMac, r.e.fromIPv4,
                      free ? 1 : 0);
    answer(r, out);
}

void ptGrpRxJoin(const PtCtrlRx& rx)
{
    if (!ptGrpCheckSender(rx, true))
        return;
    Request r;
    parse(rx, &r);
    uint16_t stored = g_grp.groupId;
    if (stored == 0 || from_owner(r)) {
        g_grp.groupId = r.e.groupId;
        ptGrpSetOwner(r.e.fromId, r.e.fromMac, r.e.fromIPv4);
        answer_stored(r, ptGrpBuildJoin, 0);
    } else {
        answer_requester(r, PT_GRP_RSP_JOIN, 1);
    }
}

void ptGrpRxLeave(const PtCtrlRx& rx)
{
    if (!ptGrpCheckSender(rx, true))
        return;
    Request r;
    parse(rx, &r);
    if (from_owner(r)) {
        answer_stored(r, ptGrpBuildLeave, 0);
        clear_membership();
    } else {
        answer_requester(r, PT_GRP_RSP_LEAVE, 1);
    }
}

void ptGrpRxOp41(const PtCtrlRx& rx)
{
    if (!ptGrpCheckSender(rx, true))
        return;
    if (g_grp.member) {
        ptGrpDeliverRequest(rx);
        return;
    }
    Request r;
    parse(rx, &r);
    if (from_owner(r)) {
        answer_stored(r, ptGrpBuildOp41, 1);
        clear_membership();
    }
}

void ptGrpRxOp42(const PtCtrlRx& rx)
{
    if (!ptGrpCheckSender(rx, true))
        return;
    if (g_grp.member) {
        ptGrpDeliverRequest(rx);
        return;
    }
    Request r;
    parse(rx, &r);
    if (!from_owner(r))
        answer_stored(r, ptGrpBuildOp42, 0);
}

void ptGrpDeliverRequest(const PtCtrlRx& rx)
{
    if (ptGrpCheckSender(rx, true))
        deliver(rx, 2, (rx.hdrFlags & PT_PKT_FLAG_MULTICAST) ? 21 : 20);
}

void ptGrpDeliverResponse(const PtCtrlRx& rx)
{
    if (ptGrpCheckSender(rx, true))
        deliver(rx, 3, (rx.hdrFlags & PT_PKT_FLAG_MULTICAST) ? 29 : 28);
}

void ptGrpSetGroupId(uint16_t id) { g_grp.groupId = id; }
uint16_t ptGrpGetGroupId() { return g_grp.groupId; }

void ptGrpSetOwner(uint16_t identity, const uint8_t* mac, uint32_t ipv4)
{
    g_grp.ownerId = identity;
    std::memcpy(g_grp.ownerMac, mac ? mac : kZeroMac, 6);
    g_grp.ownerIPv4 = ipv4;
}

uint32_t ptGrpGetOwnerIPv4() { return g_grp.ownerIPv4; }

uint16_t ptGrpNewGroupId()
{
    uint16_t id = g_grp.counter;
    g_grp.counter = static_cast<uint16_t>(id >= PT_GRP_ID_MAX ? 1 : id + 1);
    g_grp.groupId = id;
    return id;
}

void ptGrpGetOwner(uint16_t* identity, uint8_t* mac, uint32_t* ipv4)
{
    if (identity)
        *identity = g_grp.ownerId;
    if (mac)
        std::memcpy(mac, g_grp.ownerMac, 6);
    if (ipv4)
        *ipv4 = g_grp.ownerIPv4;
}

uint16_t ptGrpGetIdCounter() { return g_grp.counter; }
void ptGrpSetMember(uint8_t on) { g_grp.member = on; }
uint8_t ptGrpGetMember() { return g_grp.member; }
