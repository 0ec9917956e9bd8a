// System tones and system parameters from the call server.
//
// Type 5 carries the tone cadences (possibly in several parts), type 6 the
// frequencies; once both have counted the tones are programmed into the
// DSP library's country record 0 and the board is ready for calls. Type 7
// carries the system parameters that the line, call and DSP code read;
// type 4 the board-wide LED blink.
//
// Main thread only. The DSP library reads its country table on its own
// threads; it is rewritten only at tone completion, without a lock.
#pragma once

#include <cstdint>

constexpr int kSysToneMax = 82;         // records of the tone table
constexpr int kSysToneSteps = 4;
constexpr int kToneLevels = 47;         // entries of g_awToneLevelMap

struct SysToneStep {
    uint16_t wFreq1;                    // Hz
    uint16_t wUnused1;
    uint16_t wFreq2;                    // Hz
    uint16_t wUnused2;
    uint16_t wOnTime;
    uint16_t wOffTime;
};

struct SysToneRec {
    uint8_t oToneId;                    // call server's tone number - 1, or 0xFF
    uint8_t oSteps;                     // cadence steps in use, 1..4
    uint8_t aoUnused[2];
    SysToneStep astStep[kSysToneSteps];
};
static_assert(sizeof(SysToneRec) == 52);

struct RingCadence {
    uint8_t oPairs;                     // on/off pairs in use
    uint8_t oFlag;                      // 0 or 1
    uint16_t awDuration[8];             // on, off alternately
};

extern SysToneRec g_stSysToneTbl[kSysToneMax];
extern uint8_t g_oSysToneCount;         // records in use (28 at start)
extern uint8_t g_oSysToneMsgCount;      // counted tone messages, completion at 2
extern int16_t g_sToneLevelTbl[kSysToneMax];   // level index per tone (17 at start)
extern const uint16_t g_awToneLevelMap[kToneLevels];

// System parameters (type 7).
extern uint8_t g_abLineTypeBits[4];     // one bit per port slot
extern RingCadence g_stRingCadenceTbl[3];
extern uint8_t g_oCodecType;            // 0 at start
extern uint8_t g_oPacketTimeMs;         // ms, codecs other than type 4 (20)
extern uint8_t g_oPacketTimeType4Ms;    // ms, codec type 4 (30)
extern uint8_t g_oPcmDtmfGain, g_oRtpDtmfGain;
extern uint8_t g_aoPortDtmfGain[32];
extern uint8_t g_bCabinetCheck;         // serial device monitoring on (read by its thread)
extern uint8_t g_oFirstTimeSet;         // 1: the next time element sets the clock

void Process_CSLNK_Blink(uint8_t arg);
void Process_CSLNK_SysCadence(int length, const uint8_t* typeByte);
void Process_CSLNK_SysFrequency(int length, const uint8_t* typeByte);
void Process_CSLNK_SysParam(int length, const uint8_t* typeByte);

void Set_SysCadence_Tbl(int first, const uint8_t* records);
void Set_SysFrequency_Tbl(const uint8_t* values);
void ConfigureCSLNK_RingTone(int count);
void Set_DiffServ_Param(uint8_t dscp);

// Empties the tone table (network set-up at start-up).
void SysTone_Clear();
