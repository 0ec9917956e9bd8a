// Firewall-detect handshake: the board learns the address and port under
// which the call server sees it, and answers such requests from peers.
//
// Control datagrams of kind 1 (header flag 0x40, payload byte 0 = 1):
// requests in class 5/3, answers and rejects in class 5/4, all reliable.
// Payload: kind, operation (1 request, 2 answer, 3 reject), then address,
// flags and reason elements (PT_FWD_TLV), values big-endian. While
// detection is enabled the mapped address keys the board's authentication
// codes (pt_auth.cpp reads it from g_ptStack.fwdMappedIPv4).
//
// ptFwdStart and the read-back calls run on the application's main thread;
// the handlers, the answer time-out and the give-up on the receive thread.
// The state is lock-free: every field is an atomic word.
//
// DESIGN: an answer or reject is taken only from the address the board's
// last request went to (and its port; port 6254 when the request asked for
// the answer from the other port). Anything else is dropped and counted:
// the authentication code of these datagrams is keyed by an address the
// sender names itself, so it proves nothing about the sender.
#pragma once

#include <cstdint>

#include "link/pt_ctrl.h"

enum : uint32_t {
    PT_FWD_STATE_OFF = 1,
    PT_FWD_STATE_IDLE = 2,
    PT_FWD_STATE_BUSY = 8,
    PT_FWD_STATE_DONE = 16,
    PT_FWD_STATE_FAILED = 32,
};

// Step states.
enum : uint32_t {
    PT_FWD_STEP_NOT_STARTED = 1,
    PT_FWD_STEP_PENDING = 2,
    PT_FWD_STEP_UNUSED = 4,
    PT_FWD_STEP_SENT = 8,
    PT_FWD_STEP_ANSWERED = 16,
    PT_FWD_STEP_TIMED_OUT = 32,
    PT_FWD_STEP_FAILED = 64,
};

enum : uint8_t {
    PT_FWD_KIND = 1,
    PT_FWD_OP_REQUEST = 1,
    PT_FWD_OP_ANSWER = 2,
    PT_FWD_OP_REJECT = 3,
};

// Element types PT_FWD_TLV.
enum : uint8_t {
    PT_FWD_TLV_OWN = 1,         // sender's own address and unicast port
    PT_FWD_TLV_DEST = 2,        // where the sender sent this datagram
    PT_FWD_TLV_FWD_FOR = 65,    // first requester of a forwarded request
    PT_FWD_TLV_FLAGS = 66,
    PT_FWD_TLV_MAPPED = 129,    // requester as the answerer saw it
    PT_FWD_TLV_ALTERNATE = 130,
    PT_FWD_TLV_REQUESTER = 131,
    PT_FWD_TLV_REASON = 132,
};

// Reject reason bits.
enum : uint16_t {
    PT_FWD_REASON_NO_OWN = 2,
    PT_FWD_REASON_BAD = 4,
    PT_FWD_REASON_NO_SERVER = 8,
};

constexpr uint32_t PT_FWD_ANSWER_MS = 4000;
constexpr uint32_t PT_FWD_ANSWER_FWD_MS = 5000;   // request with flags bit 0

// ---- the application's calls (main thread) ----
// mode 0, 1 or 2 (wider only to match the application's declaration).
int32_t ptFwdStart(uint32_t mode, uint32_t serverIPv4, uint16_t port);
uint8_t ptFwdEnabled();
// Writes the mapped address (host order, zeros when none) through the
// non-null pointers whatever the state; 0 only when enabled and done or
// failed, else -1.
int32_t ptFwdGetMappedAddr(uint32_t* ipv4, uint16_t* port);
int32_t ptFwdPeerTranslated();
uint32_t ptFwdGetState();

// ---- internal ----
int32_t ptFwdSendRequest(uint32_t ipv4, uint16_t port, uint32_t forwardedForIPv4,
                         uint16_t forwardedForPort, uint16_t flags, uint8_t fromMulticastSocket);
int32_t ptFwdSendAnswer(uint32_t destIPv4, uint16_t destPort, uint32_t seenIPv4, uint16_t seenPort,
                        uint32_t altIPv4, uint16_t altPort, uint32_t reqIPv4, uint16_t reqPort,
                        uint8_t fromMulticastSocket);
int32_t ptFwdSendReject(uint32_t ipv4, uint16_t port, uint16_t reason, uint8_t fromMulticastSocket);
// Payload builders: length written to out (room for 64 bytes), 0 when
// refused.
int ptFwdBuildRequest(uint8_t* out, uint32_t ipv4, uint16_t port, uint32_t fwdForIPv4,
                      uint16_t fwdForPort, uint16_t flags);
int ptFwdBuildAnswer(uint8_t* out, uint32_t destIPv4, uint16_t destPort, uint32_t seenIPv4,
                     uint16_t seenPort, uint32_t altIPv4, uint16_t altPort, uint32_t reqIPv4,
                     uint16_t reqPort);
int ptFwdBuildReject(uint8_t* out, uint32_t ipv4, uint16_t port, uint16_t reason);

using PtFwdRx = PtCtrlRx;
// Receive thread entry for a kind-1 datagram (response: class 5/4): does
// nothing while detection is off; an answer or reject from elsewhere than
// the request went to is dropped and counted; an answer or reject that
// ends the step or fails the handshake cancels the answer timer (one that
// changes nothing leaves it running); then ptFwdRxDispatch.
void ptFwdRxControl(const PtFwdRx& rx, bool response);
// By operation.
void ptFwdRxDispatch(const PtFwdRx& rx);
void ptFwdRxRequest(const PtFwdRx& rx);
void ptFwdRxAnswer(const PtFwdRx& rx);
void ptFwdRxReject(const PtFwdRx& rx);
// Cancels the pending answer timer (receive thread, before an answer or
// reject is handled).
void ptFwdCancelAnswerTimer();
// True when an answer or reject from that source may be handled; counts
// and refuses anything else.
bool ptFwdAnswerSourceOk(uint32_t srcIPv4, uint16_t srcPort);
int ptFwdAnswerTimeout(int32_t id, uint32_t param, uintptr_t data);
// A stored firewall-detect request ran out of retries (receive thread,
// under the send lock: must not send).
void ptFwdRequestGivenUp();
void ptFwdStateReset();

// ---- no caller in the system ----
void ptFwdSetEnabled(uint8_t on);
void ptFwdSetNotify(uint8_t on);
void ptFwdSetMappedAddr(uint32_t ipv4, uint16_t port);
void ptFwdSetForwardServer(uint32_t ipv4, uint16_t port);
uint8_t ptFwdGetMode();
uint32_t ptFwdGetStepState(uint32_t step);
void ptFwdGetRequester(uint32_t* ipv4, uint16_t* port);
void ptFwdGetAnswerer(uint32_t* ipv4, uint16_t* port);
uint8_t ptFwdRequesterTranslated();
void ptFwdNotify(uint32_t code);

// Reject reason of the last reject received.
uint16_t ptFwdGetRejectReason();
// Answers and rejects dropped because they came from elsewhere.
uint32_t ptFwdForgedCount();
