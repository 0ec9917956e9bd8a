// Analog line control: hook scan and debounce (off-hook, on-hook, flash),
// ring cadences within the simultaneous-ring limit, message-waiting lamps,
// LEDs, the timed pulse relay, the ring supply and the service switch.
// Everything here runs on the main thread; the line task once per tick.
//
// Per-chip bytes (one per chip, channel k = port mod 4): hook, lamp, ring
// and polarity bits at 2k, pulse bits at 2k+1, LED bits at k. The lamp
// and pulse orders of the message layer keep their bits in its own
// tables (gateway/cslnk.h): g_aucLampByte[c][0] is the lamp request (bit
// k), g_aucLampByte[c][1] the lamp relay (bit 2k), g_dwLampMask the ports
// holding the ring supply on, g_oMsgWaiting / g_wLampCounter the waiting
// message and lamp cadence, g_aucRingPulseReq the pulse requests (bit
// 2k+1) and g_wRingPulseLen the pulse length in ticks.
#pragma once

#include <cstdint>

struct HANDSET {
    uint8_t oRingPatternCount;  // cadence segments elapsed in this cycle
    uint8_t oLineState;         // 0 idle, 1 off-hook debouncing, 2 off-hook, 5 break
    uint8_t bRinging;           // ringing, pauses included
    uint8_t bFirstRing;         // until the end of the first cadence cycle
    uint32_t dwStateTimer;
    uint32_t dwDebounce;        // on-hook samples while debouncing
    uint32_t dwRingTimer;       // ticks left in the segment; 400 while off-hook
    uint8_t bMsgOn;
};
extern HANDSET g_stHandset[32];

enum : uint8_t {
    LINE_IDLE = 0,
    LINE_OFFHOOK_BNC = 1,
    LINE_OFFHOOK = 2,
    LINE_RX_FLASH = 5,
};

// Per chip.
extern uint8_t g_abHookState[8];    // set = on-hook
extern uint8_t g_abLineLed[8];
extern uint8_t RingRelayState[8];
extern uint8_t PulseRelayState[8];
extern uint8_t PolarRelayState[8];
// Per group of eight ports.
extern uint8_t g_abRingPending[4];
// Per port.
extern uint8_t g_abRingOn[32];
extern uint8_t g_abPendingPattern[32];
extern uint8_t g_abRingCadence[32];
extern uint16_t g_awLedFlashTimer[32];
extern uint8_t g_abPulseTimer[32];
// Board-wide.
extern uint8_t g_oRingSupplyTicks, g_oRingSupplyReady;
extern uint8_t g_oRingOnCount;
extern uint8_t g_oBlinkPhase;
extern uint32_t g_dwScanCount;
extern uint8_t g_oServiceSwitch;
// Timers in ticks (system parameters may replace them).
extern uint16_t tmOffHookBnc, tmOnHookBnc, tmFlashBnc, tmMsgWaitFlash;

// The built-in ring patterns into g_stRingCadenceTbl.
void Line_DefaultCadences();

void KEMG_LineInit();
void KEMG_LineTask();
void KEMG_RingControl(uint8_t port, uint8_t pattern, uint8_t on);
// Starts a port's ringing with a pattern now (no limit check).
void KEMG_RingStart(uint8_t port, uint8_t pattern);
void Send_CSLNK_PortEvent(uint8_t port, uint8_t type, uint16_t length, const uint8_t* body);
uint8_t KEMG_ReadServiceSwitch();
void Show_LineState();
void Show_Handset(uint8_t port);
