// Caller ID generation: the caller information of a type-161 message, kept
// per port, and the three per-tick machines that send it on the port's DSP
// channel before or between the ring bursts:
//   - nation code 44FF: polarity reversal, dual-tone alerting signal, FSK
//     message, polarity restore, then this code starts the ringing;
//   - nation codes 45FF and 46FF: the number as DTMF digits, then ringing;
//   - any other nation: an FSK message in the pause after the first burst.
// The FSK message is a list of multiple-data-message parameters {type,
// length, data}: 01 date and time (MMDDhhmm), 02 number, 07 name.
//
// Main thread only (type-161 handling and the line task); g_oCidActive is
// also cleared by the DSP event handler (one atomic byte).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kCidFieldMax = 32;            // bytes kept of a number or a name

struct CALLER_INFO {
    char name[kCidFieldMax + 1];            // terminated; emptied when sent
    char number[kCidFieldMax + 1];          // terminated; emptied when sent
    char dateTime[8];                       // MMDDhhmm, no terminator; kept
};
extern CALLER_INFO g_astCallerInfo[32];

struct CID_INFO {
    uint8_t CidState[32];                   // 0 idle, 1 start, ... 7 done
    uint32_t CidTicks[32];                  // ticks counted by the machine
};
extern CID_INFO pxCidInfo;

// Per port slot.
extern uint8_t g_oCallerIdReceiveBit[32];   // caller information arrived
extern uint8_t g_oCallerIdSendBit[32];      // default FSK caller ID due
extern uint8_t g_oCidDelayCount[32];        // ticks since the send bit was seen
extern uint16_t g_wCidBaseTime[32];         // ticks, offset of the 44FF timing
extern uint16_t g_oFskSendReadyTime[32];    // ticks of guard time after a release
extern uint8_t g_oCidFixTiming[32];         // 1: next 44FF sequence uses fixed times
extern uint8_t g_oCidRingPattern[32];       // pattern the machine rings with

// The caller-ID DSP commands: index 0 alerting signal, 1 FSK parameters
// (44FF), 2..16 DTMF digits A B C D # 0..9 (index = digit + 7).
constexpr int kCidCmds = 17;
constexpr int kCidCmdBytes = 256;
extern uint8_t g_astCidCmd[kCidCmds][kCidCmdBytes];

enum : uint8_t {
    CID_IDLE = 0,
    CID_START = 1,
    PR_STATE = 2,
    CAS_STATE = 3,
    FSK_STATE = 4,
    RESOTRE_PR_STATE = 5,
    RING_STATE = 6,
    FIRSTDIGIT_SEND_STATE = 2,
    CID_SEND_STATE = 3,
    LASTDIGIT_SEND_STATE = 4,
    RING_START_STATE = 5,
    CID_DONE = 7,
};

// Stores the elements of a type-161 message: `length` is the body length
// + 3 and `typeByte` points at the message's type byte.
void Process_CSLNK_CallerInfo(uint8_t port, uint16_t length, const uint8_t* typeByte);

int Cid_Default(uint8_t port);
int Cid_UkPolarity(uint8_t port);
int Cid_Dtmf(uint8_t port);

// Sends caller-ID command `index` on a connection after setting its level
// words; the library's status.
int32_t CidSetParam_PassThru(uint8_t index, uint32_t conId);
// Sends a complete DSP command held in a buffer; the library's status.
int32_t OnHookXmit_PassThru(const uint8_t* command, uint32_t conId);

// The caller-ID level for a DTMF gain index.
uint8_t Cid_Level(uint8_t gain);
// The FSK message of a port's caller information into out (at least
// kCidFskMax bytes); its length.
constexpr size_t kCidFskMax = 10 + 2 * (2 + kCidFieldMax);
size_t Cid_BuildFsk(uint8_t port, uint8_t* out);
// Back to idle: state, timer, ring pattern, receive and send bits.
void Cid_Reset(uint8_t port);
