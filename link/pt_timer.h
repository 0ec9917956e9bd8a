// Link timer service.
//
// Timers of the link (retransmission, handshake answer) have no thread of
// their own: the receive thread calls ptTimerExpire once per loop, which
// fires every due timer by posting a words message to a queue and/or
// calling a callback (with the timer lock released). Retransmission timers
// are tagged (parameter PT_RETX_TAG | sequence, data = the PT_TX_PKT
// block) and ordered per destination by the insertion policies.
//
// DESIGN: expiries are CLOCK_MONOTONIC microseconds, so a step of the wall
// clock (the call server sets the date) neither stalls nor fires timers.
#pragma once

#include <cstdint>

constexpr int32_t PT_TIMER_NONE = -256;
constexpr uint32_t PT_RETX_TAG = 0xCAFE0000u;
constexpr int PT_TIMER_POOL = 60;

// Called as callback(id, parameter, data) on the receive thread.
using PtTimerCb = int (*)(int32_t id, uint32_t param, uintptr_t data);

// Insertion policies and their results.
enum : uint32_t {
    PT_TMR_POLICY_PLAIN = 0,
    PT_TMR_POLICY_FIRST = 1,    // first arming of a retransmission
    PT_TMR_POLICY_REARM = 2,    // re-arming after a resend
};
enum : uint32_t {
    PT_TMR_INS_FAIL = 0,
    PT_TMR_INS_PLAIN = 1,
    PT_TMR_INS_WAITS = 2,       // queued behind a pending datagram: do not send now
    PT_TMR_INS_FIRST = 3,
    PT_TMR_INS_MOVED = 4,
    PT_TMR_INS_ALONE = 5,
};

void ptTimerInit();
void ptTimerTerm();
int32_t ptTimerStart(uint32_t ms, uint32_t param, uintptr_t data, int32_t queueIndex, PtTimerCb cb,
                     uint32_t policy, uint32_t* insertResult);
int ptTimerCancel(int32_t id);
void ptTimerExpire();
// Takes the retransmission timer of sequence sent to sourceIPv4 (host
// order) and gives its block back to the store. 0, or -1 when none.
int ptTimerAckRelease(uint16_t sequence, uint32_t sourceIPv4);
// Makes that sequence's retransmission due now; only for a NAK from the
// address the datagram was sent to. 0 or -1.
int ptTimerNakResend(uint16_t sequence, uint32_t sourceIPv4);
void ptTimerFlush();

// Expiry of the first timer (ptNowUs time), UINT64_MAX when none is armed.
uint64_t ptTimerNextDue();
// An eventfd that gets a count whenever the first expiry moves earlier, so
// the receive thread may wait until ptTimerNextDue; -1 for none. The fd
// must stay open while it is set.
void ptTimerSetWakeFd(int fd);

// Monotonic clock in microseconds (the link's time base).
uint64_t ptNowUs();
// Number of armed timers (tests).
int ptTimerCount();
// Test hook: shifts the service's clock forward by us microseconds.
void ptTimerTestAdvance(uint64_t us);
