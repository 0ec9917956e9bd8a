// Peer group protocol, member side.
//
// A group owner discovers boards and asks them to join its group, to leave
// it or to answer further operations. Control datagrams of kind 2 (header
// flag 0x40, payload byte 0 = 2): requests in class 5/3, responses in
// class 5/4. Payload: kind, operation, the group elements 49..55 in order
// (PT_GRP_TLV, values big-endian) and one trailing one-byte element: 17 in
// requests (non-zero: answer by unicast to the requester), 33 in responses
// (0 done / free, 1 refused / taken).
//
// The board keeps at most one membership (group id and owner). Everything
// runs on the receive thread; the scalars are atomics so that read-backs
// from another thread stay defined.
#pragma once

#include <cstdint>

#include "link/pt_ctrl.h"

constexpr uint8_t PT_GRP_KIND = 2;
constexpr uint16_t PT_GRP_ID_MAX = 65520;
constexpr int PT_GRP_PAYLOAD_LEN = 45;

enum : uint8_t {
    PT_GRP_OP_DISCOVER = 0x11,
    PT_GRP_OP_JOIN = 0x21,
    PT_GRP_OP_LEAVE = 0x22,
    PT_GRP_OP_41 = 0x41,
    PT_GRP_OP_42 = 0x42,
    PT_GRP_OP_82 = 0x82,
    PT_GRP_RSP_DISCOVER = 0x14,
    PT_GRP_RSP_JOIN = 0x24,
    PT_GRP_RSP_LEAVE = 0x28,
    PT_GRP_RSP_41 = 0x44,
    PT_GRP_RSP_42 = 0x48,
    PT_GRP_RSP_82 = 0x88,
};

// Element types PT_GRP_TLV.
enum : uint8_t {
    PT_GRP_TLV_GROUP = 49,
    PT_GRP_TLV_TO_ID = 50,
    PT_GRP_TLV_TO_MAC = 51,
    PT_GRP_TLV_TO_IP = 52,
    PT_GRP_TLV_FROM_ID = 53,
    PT_GRP_TLV_FROM_MAC = 54,
    PT_GRP_TLV_FROM_IP = 55,
    PT_GRP_TLV_UNICAST = 17,    // trailing element of requests
    PT_GRP_TLV_RESULT = 33,     // trailing element of responses
};

// The group elements of a payload (host order when parsed with toHost).
struct PtGrpElems {
    uint16_t groupId;
    uint16_t toId;
    uint8_t toMac[6];
    uint32_t toIPv4;
    uint16_t fromId;
    uint8_t fromMac[6];
    uint32_t fromIPv4;
};

// This board's node identity: type 0x22, class 1, subclass 1.
uint16_t ptGrpNodeIdentity();

void ptGrpStateReset();
// Receive thread: every kind-2 datagram of class 5/3 or 5/4.
void ptGrpRxDispatch(const PtCtrlRx& rx);
void ptGrpRxDiscover(const PtCtrlRx& rx);
void ptGrpRxJoin(const PtCtrlRx& rx);
void ptGrpRxLeave(const PtCtrlRx& rx);
void ptGrpRxOp41(const PtCtrlRx& rx);
void ptGrpRxOp42(const PtCtrlRx& rx);
void ptGrpDeliverRequest(const PtCtrlRx& rx);
void ptGrpDeliverResponse(const PtCtrlRx& rx);

// Payload of 45 bytes into out: kind, op, elements 49..55 (53..55 this
// board), then element 17 (request) or 33 whose value is 0 when value is 1
// and 1 otherwise. Null MAC: zeros.
int ptGrpBuildPayload(uint8_t* out, bool request, uint8_t op, uint16_t groupId,
                      uint16_t addresseeIdentity, const uint8_t* addresseeMac, uint32_t addresseeIPv4,
                      uint8_t value);
// The single operations, addressed to the stored membership; request
// chooses the operation of the pair.
int ptGrpBuildJoin(uint8_t* out, bool request, uint8_t value);
int ptGrpBuildLeave(uint8_t* out, bool request, uint8_t value);
int ptGrpBuildOp41(uint8_t* out, bool request, uint8_t value);
int ptGrpBuildOp42(uint8_t* out, bool request, uint8_t value);
int ptGrpBuildDiscover(uint8_t* out, bool request, uint8_t value);
// length + 2; 0 and nothing written when out is null or a length is given
// without a value.
int ptGrpPutTlv(uint8_t* out, uint8_t type, uint8_t length, const void* value);
// Reads consecutive elements 49..55 (at most 7) of in[0..length) into out;
// bytes consumed. seen: bit (type - 49) set for each element read.
int ptGrpParseTlvs(const uint8_t* in, int length, PtGrpElems* out, bool toHost, uint8_t* seen = nullptr);
bool ptGrpCheckSender(const PtCtrlRx& rx, bool addressed);
// The first element of that type within in[0..length): its value's
// offset, its length in *valueLength; -1 when none lies wholly inside.
int ptGrpFindTlv(const uint8_t* in, int length, uint8_t type, uint8_t* valueLength);
int ptGrpCheckExtTlvs(const uint8_t* in, int length, uint8_t* const* buffers);
int ptGrpPutExtTlvs(uint8_t* out);
// 0, or -1 for a payload that is not kind 2 or an operation outside the
// table.
int ptGrpSend(const uint8_t* payload, uint16_t length, uint32_t destIPv4, uint16_t destPort,
              uint8_t fromApplication);

void ptGrpSetGroupId(uint16_t id);
uint16_t ptGrpGetGroupId();
void ptGrpSetOwner(uint16_t identity, const uint8_t* mac, uint32_t ipv4);
uint32_t ptGrpGetOwnerIPv4();
// No caller in the system.
uint16_t ptGrpNewGroupId();
void ptGrpGetOwner(uint16_t* identity, uint8_t* mac, uint32_t* ipv4);
uint16_t ptGrpGetIdCounter();
void ptGrpSetMember(uint8_t on);
uint8_t ptGrpGetMember();
