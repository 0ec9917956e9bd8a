// Analog line control (see line.h).
#include "gateway/line.h"

#include "gateway/board.h"
#include "gateway/callerid.h"
#include "gateway/cslnk.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/linehw.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/callctl.h"
#include "gateway/voiceconn.h"
#include "gateway/dspchan.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/systone.h"
#include "platform/device.h"
#include "VOCE/common/voce/ut.h"

#include <cstring>

HANDSET g_stHandset[32];
uint8_t g_abHookState[8];
uint8_t g_abLineLed[8];
uint8_t RingRelayState[8];
uint8_t PulseRelayState[8];
uint8_t PolarRelayState[8];
uint8_t g_abRingPending[4];
uint8_t g_abRingOn[32];
uint8_t g_abPendingPattern[32];
uint8_t g_abRingCadence[32];
uint16_t g_awLedFlashTimer[32];
uint8_t g_abPulseTimer[32];
uint8_t g_oRingSupplyTicks, g_oRingSupplyReady;
uint8_t g_oRingOnCount;
uint8_t g_oBlinkPhase;
uint32_t g_dwScanCount;
uint8_t g_oServiceSwitch;
uint16_t tmOffHookBnc = 10, tmOnHookBnc = 5, tmFlashBnc = 50, tmMsgWaitFlash = 400;

namespace {

// Pattern numbers outside the table are held to the last entry, in pattern() as well as in the
// public ring calls, so an order with an unknown pattern still rings.
constexpr int kPatterns = 3;
constexpr int kDurations = sizeof(RingCadence::awDuration) / sizeof(uint16_t);
uint16_t g_awCidFixCount[32];       // ticks since the fixed-timing flag was seen

// Fills the cadence table during static initialization, because KEMG_LineInit does not load it.
const bool g_cadencesSet = [] {
    Line_DefaultCadences();
    return true;
}();

// The per-port arrays hold 32 entries, so a larger configured count is cut here; loops and bounds
// checks rely on this instead of on g_oPortCount.
int ports()
{
    return g_oPortCount > 32 ? 32 : g_oPortCount;
}

// Four ports share a chip, so 32 ports give 8 chips, the size of the per-chip tables.
int chips()
{
    return ports() / 4;
}

bool kema32()
{
    return g_oBoardClass == 4;
}

// Joins the two code bytes high byte first: 0x44 and 0xFF give 0x44FF.
uint16_t nation()
{
    return static_cast<uint16_t>(g_wNationCode[0] << 8 | g_wNationCode[1]);
}

// For these nations KEMG_RingControl does not call ring_start; it sets caller-ID state 1 and
// leaves the port to the caller-ID handler that KEMG_LineTask runs each tick.
bool cid_first_nation()
{
    uint16_t n = nation();
    return n == 0x44FF || n == 0x45FF || n == 0x46FF;
}

// Bit 2k of channel k, bit 2k+1, bit k.
uint8_t even_bit(int p)
{
    return static_cast<uint8_t>(1u << (2 * (p % 4)));
}
// Port 6 is channel 2 of chip 1: even_bit gives 0x10, odd_bit 0x20 and led_bit 0x04. group_bit
// counts within eight ports instead and gives 0x40.
uint8_t odd_bit(int p)
{
    return static_cast<uint8_t>(2u << (2 * (p % 4)));
}
uint8_t led_bit(int p)
{
    return static_cast<uint8_t>(1u << (p % 4));
}
uint8_t group_bit(int p)
{
    return static_cast<uint8_t>(1u << (p % 8));
}

const RingCadence& pattern(uint8_t k)
{
    return g_stRingCadenceTbl[k < kPatterns ? k : kPatterns - 1];
}

// Segments of one cycle, kept inside the duration table.
int segments(const RingCadence& rc)
{
    // A pair is a burst and the pause after it, so 3 pairs make 6 segments.
    int n = 2 * rc.oPairs;
    return n > kDurations ? kDurations : n;
}

// Takes 2 percent off durations of 100 ticks and more: 400 becomes 392 and 100 becomes 98, while
// 40 stays 40.
uint32_t adjust(uint32_t d)
{
    return d > 99 ? d - d / 50 : d;
}

// A negative connection id marks a port without a voice channel.
bool has_channel(int p)
{
    return g_uiConId[p] >= 0;
}

// Starts the first burst at once. The lamp mask bit makes ring_supply switch the supply on, and
// clearing the pending bit keeps ring_scheduler from starting the same order twice. The port must
// be below 32, for the arrays and for the shift. A voice channel is created now if there is none,
// so it exists before the call is answered.
void ring_start(int p, uint8_t k)
{
    RingRelayState[p / 4] |= even_bit(p);
    g_dwLampMask |= 1u << p;
    g_abRingOn[p] = 1;
    HANDSET& h = g_stHandset[p];
    h.oRingPatternCount = 0;
    h.dwRingTimer = adjust(pattern(k).awDuration[0]);
    h.bRinging = 1;
    h.bFirstRing = 1;
    g_abRingPending[p / 8] &= static_cast<uint8_t>(~group_bit(p));
    if (!has_channel(p))
        Voce_Create_Channel(static_cast<uint8_t>(p));
}

// Drops a running ring and also one still waiting for its turn. Clearing the mask bit lets
// ring_supply switch off once no other port holds the supply.
void ring_stop(int p)
{
    RingRelayState[p / 4] &= static_cast<uint8_t>(~even_bit(p));
    g_dwLampMask &= ~(1u << p);
    g_abRingPending[p / 8] &= static_cast<uint8_t>(~group_bit(p));
    g_abRingOn[p] = 0;
    g_stHandset[p].oRingPatternCount = 0;
    g_stHandset[p].bRinging = 0;
}

// Starts a ring that KEMG_RingControl had to put off. A port that is still ringing keeps its
// pending order until that ring is over.
void ring_scheduler(int p)
{
    if (!(g_abRingPending[p / 8] & group_bit(p)) || g_stHandset[p].bRinging)
        return;
    // Counts bursts, not ringing ports: a port in its pause has g_abRingOn at 0, so a waiting port
    // can ring in the pauses of others. lamps() reads the stored count too.
    int on = 0;
    for (int q = 0; q < ports(); ++q)
        on += g_abRingOn[q] != 0;
    g_oRingOnCount = static_cast<uint8_t>(on);
    if (on >= g_oMaxRingPorts)
        return;
    uint8_t k = g_abPendingPattern[p];
    uint32_t first = pattern(k).awDuration[0];
    // Some port's timer must exceed the new pattern's first burst. With a first burst of 100, a
    // port in a 392-tick pause qualifies until its timer is down to 100, and an off-hook port,
    // held at 400, qualifies as well. If none does, the order stays pending for the next tick.
    for (int q = 0; q < ports(); ++q) {
        if (g_stHandset[q].dwRingTimer > first) {
            ring_start(p, k);
            return;
        }
    }
}

void line_event(int p, uint8_t type)
{
    Send_CSLNK_PortEvent(static_cast<uint8_t>(p), type, 0, nullptr);
}

// Ends ringing locally, without waiting for a stop order: the ring relay, lamp relay and LED bits
// are cleared before the off-hook event goes out. With bRinging at 0, ring_cadence leaves the
// relay alone from here on.
void offhook_done(int p)
{
    int c = p / 4;
    HANDSET& h = g_stHandset[p];
    g_abLineLed[c] &= static_cast<uint8_t>(~led_bit(p));
    g_abRingOn[p] = 0;
    RingRelayState[c] &= static_cast<uint8_t>(~even_bit(p));
    g_aucLampByte[c][1] &= static_cast<uint8_t>(~even_bit(p));
    h.oLineState = LINE_OFFHOOK;
    h.dwDebounce = 0;
    h.bRinging = 0;
    h.oRingPatternCount = 0;
    h.dwStateTimer = 0;
    line_event(p, CSLNK_MSG_OFFHOOK);
}

// LINE_IDLE sets the timer to 1 on the first off-hook sample, so with tmOffHookBnc at 10 and no
// ringing the eleventh off-hook sample passes 10 and is reported.
void offhook_sample(int p)
{
    HANDSET& h = g_stHandset[p];
    ++h.dwStateTimer;
    if (h.dwStateTimer > tmOffHookBnc) {
        offhook_done(p);
        // A port that was rung usually has its channel from ring_start; this covers a handset
        // lifted to place a call. A failure is traced, and the off-hook event has already been
        // sent.
        if (!has_channel(p)) {
            int rc = Voce_Create_Channel(static_cast<uint8_t>(p));
            UT_TRACE(UT_MOD_APP, 1,
                     "Process_CSLNK_Msg : Voce_Create_Channel : %d ****************************** \r\r\r\n",
                     rc);
        }
    }
}

// Moves one port through its hook states by one sample per tick. The sample is the one line_scan
// stored at the end of the previous tick, and a set bit means on-hook.
void hook_machine(int p)
{
    HANDSET& h = g_stHandset[p];
    bool onHook = g_abHookState[p / 4] & even_bit(p);
    bool issueAbove2 = !kema32() && g_oBoardIssue > 2;
    switch (h.oLineState) {
    case LINE_IDLE:
        if (!onHook) {
            h.dwDebounce = 0;
            h.dwStateTimer = 1;
            h.oLineState = LINE_OFFHOOK_BNC;
        }
        break;
    case LINE_OFFHOOK_BNC:
        if (onHook) {
            // Boards other than class 4 with an issue above 2 drop the attempt at the first
            // on-hook sample. The others tolerate three and give up at the fourth.
            if (issueAbove2 || ++h.dwDebounce > 3) {
                h.dwStateTimer = 0;
                h.oLineState = LINE_IDLE;
            }
        } else if (h.bRinging) {
            // During ringing the timer rises by two per off-hook tick, once here and once in
            // offhook_sample. Starting from 1 with tmOffHookBnc at 10, it reaches 11 on the fifth
            // such tick, unless it passes g_oRingTripCount sooner.
            ++h.dwStateTimer;
            if (h.dwStateTimer > g_oRingTripCount) {
                if (has_channel(p) && g_oCidActive[p]) {
                    Set_PassThru_Cmd(static_cast<uint8_t>(p), 79);
                    g_oCidActive[p] = 0;
                }
                offhook_done(p);
            } else {
                // While ringing, an off-hook sample clears the on-hook count, so the four on-hook
                // samples must follow one another. Without ringing they add up over the whole
                // debounce.
                h.dwDebounce = 0;
                offhook_sample(p);
            }
        } else {
            offhook_sample(p);
        }
        break;
    case LINE_OFFHOOK:
        // Holding the timer at 400 keeps it above the first burst of each built-in pattern, so an
        // off-hook port satisfies the timer test in ring_scheduler.
        h.dwRingTimer = 400;
        if (onHook) {
            if (!(g_abLineTypeBits[p / 8] & group_bit(p)))
                UT_TRACE(UT_MOD_APP, 6, "1. state change to RX_FLASH_STATE port(%d)\n", p);
            h.oLineState = LINE_RX_FLASH;
            // The start value shifts how long a break must last. With tmFlashBnc at 50 the on-hook
            // limit is 54, passed after 55 further on-hook samples from 0, 54 from 1 and 52 from
            // 3.
            h.dwStateTimer = kema32() ? 0 : issueAbove2 ? 3 : 1;
        }
        break;
    case LINE_RX_FLASH:
        if (onHook) {
            ++h.dwStateTimer;
            // A break this long is a hang-up and no longer a flash. The event goes out first, then
            // the port's fax switching flags are cleared and its voice channel is released, so the
            // next call starts without them.
            if (h.dwStateTimer > static_cast<uint32_t>(tmFlashBnc) + 4) {
                h.dwStateTimer = 0;
                h.oLineState = LINE_IDLE;
                line_event(p, CSLNK_MSG_ONHOOK);
                usAppSwitchMask_g[p] = 0;
                g_dwFaxSwitchArmed[p] = 0;
                g_oT38Switched[p] = 0;
                g_oCngFromTavo[p] = 0;
                if (has_channel(p))
                    Voce_Destroy_Channel(static_cast<uint8_t>(p));
            }
        } else {
            // The line closed again before the hang-up limit. With tmOnHookBnc at 5 the limit is
            // 6: a timer of 7 to 54 is reported as a flash, while 6 or less counts as bounce and
            // returns to off-hook without an event.
            uint32_t limit = static_cast<uint32_t>(tmOnHookBnc) + 1;
            UT_TRACE(UT_MOD_APP, 1, "2. EVT_KEMG_HOOKFLASH pHandset->dwStateTimer : %d (%d)\r\n",
                     static_cast<int>(h.dwStateTimer), static_cast<int>(limit));
            if (h.dwStateTimer > limit) {
                UT_TRACE(UT_MOD_APP, 1, "tmOnHookBnc + BRK_TO_MAKE_DLY : %d\r\r\n",
                         static_cast<int>(limit));
                line_event(p, CSLNK_MSG_FLASH);
                UT_TRACE(UT_MOD_APP, 1,
                         "3. EVT_KEMG_HOOKFLASH pHandset->dwStateTimer : %d (%d)\r\n",
                         static_cast<int>(h.dwStateTimer), static_cast<int>(limit));
            }
            h.oLineState = LINE_OFFHOOK;
            h.dwStateTimer = 0;
        }
        break;
    default:
        h.oLineState = LINE_IDLE;
        break;
    }
}

// Counts down the current segment and moves to the next when it runs out. Even segment numbers are
// bursts with the relay on, odd ones are pauses.
void ring_cadence(int p)
{
    HANDSET& h = g_stHandset[p];
    if (!h.bRinging)
        return;
    // A zero-length segment ends at once instead of wrapping the counter.
    if (h.dwRingTimer > 0)
        --h.dwRingTimer;
    if (h.dwRingTimer != 0)
        return;
    int c = p / 4;
    const RingCadence& rc = pattern(g_abRingCadence[p]);
    int n2 = segments(rc);
    ++h.oRingPatternCount;
    if (h.oRingPatternCount < n2) {
        if (h.oRingPatternCount & 1) {
            RingRelayState[c] &= static_cast<uint8_t>(~even_bit(p));
            g_abRingOn[p] = 0;
            // A pause is starting, the point at which a port marked in the receive bit is handed
            // to the send bit. Clearing the receive bit makes this happen once per mark.
            if (g_oCallerIdReceiveBit[p] == 1) {
                g_oCallerIdReceiveBit[p] = 0;
                g_oCallerIdSendBit[p] = 1;
            }
        } else {
            RingRelayState[c] |= even_bit(p);
            g_abRingOn[p] = 1;
        }
    } else {
        h.bFirstRing = 0;
        h.oRingPatternCount = 0;
        // A set oFlag restarts the cycle with its first burst, and the ring goes on until it is
        // stopped or answered. Otherwise the ring ends after one cycle.
        if (rc.oFlag) {
            RingRelayState[c] |= even_bit(p);
            g_abRingOn[p] = 1;
        } else {
            h.bRinging = 0;
            RingRelayState[c] &= static_cast<uint8_t>(~even_bit(p));
            g_abRingOn[p] = 0;
        }
    }
    uint32_t d = rc.awDuration[h.oRingPatternCount < kDurations ? h.oRingPatternCount : 0];
    // Nation 0x7FFF runs segments at 86.5 percent, rounded down: 400 becomes 346 and 100 becomes
    // 86. Elsewhere adjust() gives 392 and 98.
    h.dwRingTimer = nation() == 0x7FFF ? d * 865 / 1000 : adjust(d);
}

// The timers here run only while the port's voice connection is up; otherwise they keep their
// values.
void dtmf_rundown(int p)
{
    if (g_oVoiceConnected[p] != 1)
        return;
    if (g_oDtmfMuteReq[p]) {
        g_oDtmfMuteReq[p] = 0;
        // A request that arrives while a mute is already running is consumed without extending it.
        // A new mute loses its first tick in this same call, so the second SetPacketSideCtrl call
        // follows 99 ticks later.
        if (g_wPacketRxDisabled[p] == 0) {
            SetPacketSideCtrl(static_cast<uint8_t>(p), 1, 1);
            g_wPacketRxDisabled[p] = 100;
        }
    }
    uint8_t plc = g_oPlcRestoreTimer[p];
    // Zero means no restore is due, and 255 is a standing value that is not counted down. A value
    // of 1 restores on this tick.
    if (plc != 0 && plc != 255) {
        g_oPlcRestoreTimer[p] = --plc;
        if (plc == 0) {
            g_wPacket_Opt_Fifo8[p] = 1;
            Set_PassThru_Cmd(static_cast<uint8_t>(p), 8);
            UT_TRACE(UT_MOD_APP, 1, "Enable PLC >>> port=%d\r\n", p);
        }
    }
    uint16_t rx = g_wPacketRxDisabled[p];
    if (rx != 0) {
        g_wPacketRxDisabled[p] = --rx;
        if (rx == 0)
            SetPacketSideCtrl(static_cast<uint8_t>(p), 1, 2);
    }
}

// Clears a fixed-timing flag that has stood for 500 ticks, but waits for the caller-ID state to
// return to 0. The counter stops at 0xFFFF, so a long wait does not wrap it below 500.
void cid_fix_timing(int p)
{
    if (nation() != 0x44FF || !g_oCidFixTiming[p]) {
        g_awCidFixCount[p] = 0;
        return;
    }
    if (g_awCidFixCount[p] < 0xFFFF)
        ++g_awCidFixCount[p];
    if (g_awCidFixCount[p] >= 500 && pxCidInfo.CidState[p] == 0) {
        g_oCidFixTiming[p] = 0;
        g_awCidFixCount[p] = 0;
    }
}

// The LED bits go in the high half and the low half is all ones: 0x05 becomes 0x5f.
uint8_t led_byte(int c)
{
    return static_cast<uint8_t>(g_abLineLed[c] << 4 | 0x0f);
}

void leds()
{
    // Blink mode takes over every LED: bits are clear for phases 1 to 50 and set for 51 to 100.
    // The next tick only resets the phase, so a round lasts 101 ticks.
    if (g_oLampBlink) {
        ++g_oBlinkPhase;
        if (g_oBlinkPhase >= 1 && g_oBlinkPhase <= 50)
            std::memset(g_abLineLed, 0, sizeof g_abLineLed);
        else if (g_oBlinkPhase <= 100)
            std::memset(g_abLineLed, 0x0f, sizeof g_abLineLed);
        else
            g_oBlinkPhase = 0;
        return;
    }
    for (int p = 0; p < ports(); ++p) {
        int c = p / 4;
        uint8_t bit = led_bit(p);
        bool onHook = g_abHookState[c] & even_bit(p);
        // The bit is clear while the port is off-hook or its ring relay is on, and set when it is
        // idle with no message waiting.
        if (!onHook || (RingRelayState[c] & even_bit(p))) {
            g_abLineLed[c] &= static_cast<uint8_t>(~bit);
        } else if (g_oMsgWaiting[p] == 0) {
            g_abLineLed[c] |= bit;
            g_awLedFlashTimer[p] = 0;
        } else {
            // A waiting message flashes the idle port's LED over 100 ticks: clear for 49, then set
            // for 51, including the tick that resets the timer.
            uint16_t t = ++g_awLedFlashTimer[p];
            if (t < 50)
                g_abLineLed[c] &= static_cast<uint8_t>(~bit);
            else if (t < 100)
                g_abLineLed[c] |= bit;
            else
                g_awLedFlashTimer[p] = 0;
        }
    }
}

void pulses()
{
    // The pulse timer is a byte: longer orders are held to its range.
    uint16_t len = g_wRingPulseLen > 255 ? 255 : g_wRingPulseLen;
    for (int p = 0; p < ports(); ++p) {
        int c = p / 4;
        uint8_t bit = odd_bit(p);
        if (!(g_aucRingPulseReq[c] & bit)) {
            g_abPulseTimer[p] = 0;
            PulseRelayState[c] &= static_cast<uint8_t>(~bit);
            continue;
        }
        // The relay is on while the count is below the length. A length of 10 gives nine ticks on,
        // and the tenth drops the relay and clears the request; lengths 0 and 1 do not switch it
        // on.
        ++g_abPulseTimer[p];
        if (g_abPulseTimer[p] < len) {
            PulseRelayState[c] |= bit;
        } else {
            g_aucRingPulseReq[c] &= static_cast<uint8_t>(~bit);
            g_abPulseTimer[p] = 0;
            PulseRelayState[c] &= static_cast<uint8_t>(~bit);
        }
    }
}

void lamps()
{
    for (int p = 0; p < ports(); ++p) {
        int c = p / 4;
        uint8_t lamp = even_bit(p);
        if ((g_aucLampByte[c][0] & led_bit(p)) && g_stHandset[p].oLineState != LINE_OFFHOOK) {
            // Message lamps give way to ringing: when the burst count is at the limit the lamp
            // relay drops and its cycle starts over.
            if (g_oRingOnCount >= g_oMaxRingPorts) {
                g_aucLampByte[c][1] &= static_cast<uint8_t>(~lamp);
                g_wLampCounter[p] = 0;
            } else {
                // The lamp is on for ticks 1 to 300 and off for 301 to 401, where the counter
                // restarts.
                uint16_t t = ++g_wLampCounter[p];
                if (t <= 300)
                    g_aucLampByte[c][1] |= lamp;
                else
                    g_aucLampByte[c][1] &= static_cast<uint8_t>(~lamp);
                if (t > 400)
                    g_wLampCounter[p] = 0;
            }
        } else {
            g_aucLampByte[c][1] &= static_cast<uint8_t>(~lamp);
            g_wLampCounter[p] = 0;
        }
    }
}

// Reads the hook bits of each chip, updates LEDs, pulses and lamps, then writes the relay bytes.
// On most boards a failed read ends the scan early, so the chips get no new output on that tick.
void line_scan()
{
    for (int c = 0; c < chips(); ++c) {
        uint8_t buf[3] = {static_cast<uint8_t>(c + 1), 0x38, 0};
        if (dev_read(g_iSpiFd, buf, sizeof buf) < 0) {
            Watchdog_Kick(1);
            if (!g_oFourPortBoard)
                return;
            // The four-port board has no first chip: its slots read as
            // on-hook, so no off-hook is reported for lines that are not there.
            buf[2] = 0x55;
        }
        g_abHookState[c] = buf[2] & 0x55;
    }
    ++g_dwScanCount;
    Gpio_Ioctl(g_dwScanCount & 1 ? 128 : 129);
    leds();
    pulses();
    // Ring and lamp bits reach the chips only once the supply is ready. Until then they are held
    // back, though ring_cadence goes on counting, so the start of a first burst can pass without
    // the relay closing.
    if (g_oRingSupplyReady) {
        lamps();
        for (int c = 0; c < chips(); ++c)
            Spi_SlicWrite(static_cast<uint8_t>(c + 1), led_byte(c), 0xff,
                          PolarRelayState[c] | g_aucLampByte[c][1],
                          RingRelayState[c] | PulseRelayState[c]);
    } else {
        bool uk = nation() == 0x44FF;
        for (int c = 0; c < chips(); ++c)
            Spi_SlicWrite(static_cast<uint8_t>(c + 1), led_byte(c), 0xff,
                          uk ? PolarRelayState[c] : 0,
                          static_cast<uint8_t>(PulseRelayState[c] | (kema32() ? 0xaa : 0)));
    }
}

// The supply is on while any port has its bit in g_dwLampMask. The two GPIO commands swap roles on
// board class 4.
void ring_supply()
{
    if (g_dwLampMask == 0) {
        Gpio_Ioctl(kema32() ? 81 : 82);
        g_oRingSupplyTicks = 0;
        g_oRingSupplyReady = 0;
        return;
    }
    Gpio_Ioctl(kema32() ? 82 : 81);
    if (g_oRingSupplyTicks < 255)
        ++g_oRingSupplyTicks;
    // The tenth tick with the supply on makes it ready. line_scan has already run in that tick, so
    // the ring relays are first written on the eleventh.
    if (g_oRingSupplyTicks > 9 && !g_oRingSupplyReady) {
        g_oRingSupplyReady = 1;
        g_oRingSupplyTicks = 0;
    }
}

// Reports changes only, as an event on port 0 with the new value as its one-byte body.
// KEMG_LineInit stores the position found at start, which is therefore not reported.
void service_switch()
{
    uint8_t v = KEMG_ReadServiceSwitch();
    if (v == g_oServiceSwitch)
        return;
    g_oServiceSwitch = v;
    UT_TRACE(UT_MOD_APP, 1, "KEMG_ReadServiceSwitch : %d\r\r\n", v);
    Send_CSLNK_PortEvent(0, CSLNK_MSG_SYS_PARAM, 1, &v);
}

} // namespace

// Overwrites the first three table entries, including patterns changed at run time. Durations are
// ticks, burst and pause in turn.
void Line_DefaultCadences()
{
    static constexpr RingCadence kBuiltIn[kPatterns] = {
        {1, 1, {40, 20, 40, 400}},
        {1, 1, {100, 400}},
        {3, 1, {40, 20, 40, 20, 80, 400}},
    };
    std::memcpy(g_stRingCadenceTbl, kBuiltIn, sizeof kBuiltIn);
}

void KEMG_RingStart(uint8_t port, uint8_t pat)
{
    if (port < 32)
        ring_start(port, pat < kPatterns ? pat : kPatterns - 1);
}

uint8_t KEMG_ReadServiceSwitch()
{
    return static_cast<uint8_t>(Gpio_Ioctl(96) & 0xff);
}

void KEMG_RingControl(uint8_t port, uint8_t pat, uint8_t on)
{
    if (port >= 32)
        return;
    int p = port;
    if (pat >= kPatterns)
        pat = kPatterns - 1;
    // Only the order is recorded here: the pattern, the base time and state 1 for the caller-ID
    // handler. A stop order still acts on the relay at once.
    if (cid_first_nation()) {
        if (on) {
            pxCidInfo.CidTicks[p] = 0;
            g_wCidBaseTime[p] = g_oFskSendReadyTime[p];
            g_oCidRingPattern[p] = pat;
            pxCidInfo.CidState[p] = 1;
            UT_TRACE(UT_MOD_APP, 1, "[T:%d] g_oFskSendReadyTime[%d]=%d",
                     static_cast<int>(g_dwTickCount.load()), p,
                     static_cast<int>(g_wCidBaseTime[p]));
        } else {
            ring_stop(p);
            pxCidInfo.CidTicks[p] = 0;
            g_oCidRingPattern[p] = 0;
        }
        return;
    }
    if (!on) {
        ring_stop(p);
        return;
    }
    // This count includes ports in their pause, so it is stricter than the one in ring_scheduler.
    // With a limit of 4 and four ports ringing, a fifth order is queued; it can start as soon as
    // one of the four pauses and the timer test passes. A later order for a queued port replaces
    // its pattern.
    int ringing = 0;
    for (int q = 0; q < ports(); ++q)
        ringing += g_stHandset[q].bRinging != 0;
    if (ringing >= g_oMaxRingPorts) {
        g_abRingPending[p / 8] |= group_bit(p);
        g_abPendingPattern[p] = pat;
        return;
    }
    ring_start(p, pat);
}

// Events of a port whose block state is 2 are dropped, as are those of ports from 32 up.
void Send_CSLNK_PortEvent(uint8_t port, uint8_t type, uint16_t length, const uint8_t* body)
{
    if (port >= 32 || g_oBlkChannel[port] == 2)
        return;
    uint8_t rep = port;
    // The four-port board reports its ports 4 to 7 as 0 to 3: an event on port 5 goes out as port
    // 1 with the call id of port 1. The block check above uses the real port.
    if (g_oFourPortBoard && rep >= 4 && rep < 8)
        rep = static_cast<uint8_t>(rep - 4);
    Send_CSLNK_Msg(rep, g_dwCallID[rep], type, length, body, g_acTavpIpAddr);
}

// Resets the four hook and lamp timers to their defaults, so system parameters that replace them
// must be applied after this call.
void KEMG_LineInit()
{
    tmOffHookBnc = 10;
    tmFlashBnc = 50;
    tmOnHookBnc = 5;
    tmMsgWaitFlash = 400;
    std::memset(g_abLineTypeBits, 0, sizeof g_abLineTypeBits);
    // Until the first scan every line counts as on-hook, so the first tick
    // sees no off-hook sample that no line gave.
    std::memset(g_abHookState, 0x55, sizeof g_abHookState);
    for (int p = 0; p < ports(); ++p) {
        pxCidInfo.CidState[p] = 0;
        pxCidInfo.CidTicks[p] = 0;
        g_oPortCodec[p] = 255;
        g_stHandset[p].oLineState = LINE_IDLE;
    }
    for (int c = 0; c < 8; ++c) {
        g_abLineLed[c] = 0x0f;
        RingRelayState[c] = 0x55;
        PulseRelayState[c] = PolarRelayState[c] = 0;
        g_aucLampByte[c][1] = 0;
    }
    // The ring bits set to 0x55 just above are left out of this write, so no ring relay is closed
    // by it.
    for (int c = 0; c < chips(); ++c)
        Spi_SlicWrite(static_cast<uint8_t>(c + 1), led_byte(c), 0xff,
                      PolarRelayState[c] | g_aucLampByte[c][1], PulseRelayState[c]);
    // The stop orders clear those ring bits for the ports in use, with their supply and pending
    // bits. The pattern number has no effect on a stop.
    for (int p = 0; p < ports(); ++p) {
        KEMG_RingControl(static_cast<uint8_t>(p), 0, 0);
        KEMG_RingControl(static_cast<uint8_t>(p), 1, 0);
    }
    g_oServiceSwitch = KEMG_ReadServiceSwitch();
}

// Order matters within a port: hook_machine runs before ring_cadence, so a port answered on this
// tick is no longer ringing when the cadence would switch its relay. line_scan follows the port
// loop, so it writes the relay states just decided and reads the hook samples for the next tick.
void KEMG_LineTask()
{
    for (int p = 0; p < ports(); ++p) {
        uint16_t n = nation();
        if (n == 0x44FF)
            Cid_UkPolarity(static_cast<uint8_t>(p));
        else if (n == 0x45FF || n == 0x46FF)
            Cid_Dtmf(static_cast<uint8_t>(p));
        else
            Cid_Default(static_cast<uint8_t>(p));
        ring_scheduler(p);
        hook_machine(p);
        ring_cadence(p);
        dtmf_rundown(p);
        cid_fix_timing(p);
    }
    line_scan();
    ring_supply();
    service_switch();
}

void Show_LineState()
{
    UT_TRACE(UT_MOD_APP, 6, "\r\noLineState ::");
    for (int p = 0; p < ports(); ++p) {
        if (p == 8 || p == 16 || p == 24)
            UT_TRACE(UT_MOD_APP, 6, "\r\n");
        UT_TRACE(UT_MOD_APP, 6, "%02x ", g_stHandset[p].oLineState);
    }
    UT_TRACE(UT_MOD_APP, 6, "\r\n");
}

// Prints the line states of all ports first, then the record of one port, or an error line if the
// number is outside the ports in use.
void Show_Handset(uint8_t port)
{
    Show_LineState();
    if (port < ports()) {
        const HANDSET& h = g_stHandset[port];
        UT_TRACE(UT_MOD_APP, 6, "Information of HANDSET(%d)\r\n", port);
        UT_TRACE(UT_MOD_APP, 6, "oRingPatternCount : %d\r\n", h.oRingPatternCount);
        UT_TRACE(UT_MOD_APP, 6, "oLineState        : %d\r\n", h.oLineState);
        UT_TRACE(UT_MOD_APP, 6, "bRinging          : %d\r\n", h.bRinging);
        UT_TRACE(UT_MOD_APP, 6, "bFirstRing        : %d\r\n", h.bFirstRing);
        UT_TRACE(UT_MOD_APP, 6, "dwStateTimer      : %d\r\n", static_cast<int>(h.dwStateTimer));
        UT_TRACE(UT_MOD_APP, 6, "dwRingTimer       : %d\r\n", static_cast<int>(h.dwRingTimer));
        UT_TRACE(UT_MOD_APP, 6, "bMsgOn            : %d\r\n", h.bMsgOn);
        UT_TRACE(UT_MOD_APP, 6, "RingRelayState    : %x\r\n", RingRelayState[port / 4]);
    } else {
        UT_TRACE(UT_MOD_APP, 6, "\r\n Port(%d) error!!!\r\n", port);
    }
    UT_TRACE(UT_MOD_APP, 6, "\r\n");
}
