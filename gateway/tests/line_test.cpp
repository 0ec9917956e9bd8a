// Analog line control against the device model's "/dev/devspi" and
// "/dev/devgpio": hook debounce and flash, ring trip, cadences and the
// ring limit, LEDs, lamps, pulses, the ring supply and the service switch.
// The task is driven tick by tick; the hook a tick scans is what the hook
// machines see on the next tick.
#include "gw_fixture.h"

#include "gateway/dspevent.h"
#include "gateway/line.h"
#include "gateway/passthru.h"
#include "VOCE/common/voce/ut.h"
#include "gateway/linehw.h"
#include "gateway/systone.h"
#include "platform/device.h"
#include "platform/devgpio.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/devspi.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace {

class Line : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        devspi_start();
        devgpio_start();
        devmodel_set("watchdog_ms", "0");
        devmodel_set("service_switch", "0");
        devmodel_set("board_issue", "5");
        as_board("KEMA8", 5);
        if (g_iSpiFd < 0)
            g_iSpiFd = dev_open("/dev/devspi", O_RDWR | O_NONBLOCK);
        if (g_iGpioFd < 0)
            g_iGpioFd = dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
        for (auto& id : g_uiConId)
            id = -1;
        std::memset(g_stHandset, 0, sizeof g_stHandset);
        std::memset(g_abRingCadence, 0, sizeof g_abRingCadence);
        std::memset(g_abPendingPattern, 0, sizeof g_abPendingPattern);
        std::memset(g_aucLampByte, 0, sizeof g_aucLampByte);
        std::memset(g_aucRingPulseReq, 0, sizeof g_aucRingPulseReq);
        std::memset(g_oMsgWaiting, 0, sizeof g_oMsgWaiting);
        std::memset(g_wLampCounter, 0, sizeof g_wLampCounter);
        std::memset(g_oBlkChannel, 0, sizeof g_oBlkChannel);
        std::memset(g_oCallerIdReceiveBit, 0, sizeof g_oCallerIdReceiveBit);
        std::memset(g_oCallerIdSendBit, 0, sizeof g_oCallerIdSendBit);
        std::memset(&pxCidInfo, 0, sizeof pxCidInfo);
        g_dwLampMask = 0;
        g_oLampBlink = 0;
        g_oRingSupplyTicks = g_oRingSupplyReady = 0;
        nation(0x82FF);
        Line_DefaultCadences();
        for (int p = 0; p < 32; ++p) {
            g_dwCallID[p][0] = 0x10;
            g_dwCallID[p][3] = static_cast<uint8_t>(p);
        }
        KEMG_LineInit();
        devspi_take_frames();
        devgpio_take_requests();
        sent();
        console();
    }

    void TearDown() override
    {
        devspi_reset();
        devgpio_reset();
        GwTest::TearDown();
    }

    // Board identity as start-up leaves it; issue and ring-trip count as
    // the GPIO start-up derives them.
    void as_board(const char* which, uint8_t issue)
    {
        std::string b = which;
        board(b == "KEMA32" ? 15 : b == "KEMA4" ? 11 : 12);
        devmodel_set("board_type", b == "KEMA32" ? "KEMA32" : "KEMA8");
        devmodel_set("four_port", b == "KEMA4" ? "1" : "0");
        devspi_reset();
        g_oBoardIssue = issue;
        g_oRingTripCount = b == "KEMA32" ? 1 : issue > 2 ? 4 : 2;
    }

    static void nation(uint16_t code)
    {
        g_wNationCode[0] = static_cast<uint8_t>(code >> 8);
        g_wNationCode[1] = static_cast<uint8_t>(code);
    }

    static void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            KEMG_LineTask();
    }

    // n ticks with the hook of `slot` off or on: n samples of it.
    static void samples(int slot, bool off, int n)
    {
        devspi_set_hook(slot, off);
        tick(n);
    }

    // Ticks until a message of `type` goes out, at most `max`; 0 when none.
    int ticks_until(uint8_t type, int max)
    {
        for (int i = 1; i <= max; ++i) {
            tick();
            for (const SentMsg& m : sent())
                if (m.type() == type)
                    return i;
        }
        return 0;
    }

    std::vector<uint8_t> types()
    {
        std::vector<uint8_t> t;
        for (const SentMsg& m : sent())
            t.push_back(m.type());
        return t;
    }

    // Ticks until the ring relay bit of `slot` equals `on`.
    static int ticks_until_relay(int slot, bool on, int max)
    {
        for (int i = 1; i <= max; ++i) {
            tick();
            bool bit = RingRelayState[slot / 4] & (1 << (2 * (slot % 4)));
            if (bit == on)
                return i;
        }
        return 0;
    }

    // Brings `slot` off-hook (state 2).
    void lift(int slot)
    {
        devspi_set_hook(slot, true);
        ASSERT_GT(ticks_until(160, 20), 0);
        ASSERT_EQ(g_stHandset[slot].oLineState, 2);
    }
};

TEST_F(Line, InitWritesIdleFramesAndTakesTheServiceSwitchSilently)
{
    tmOffHookBnc = 30;
    devmodel_set("service_switch", "1");
    g_oServiceSwitch = 0;
    KEMG_LineInit();
    EXPECT_EQ(tmOffHookBnc, 10);
    EXPECT_EQ(tmFlashBnc, 50);
    EXPECT_EQ(tmOnHookBnc, 5);
    EXPECT_EQ(g_oServiceSwitch, 1);
    using F = std::vector<uint8_t>;
    EXPECT_EQ(devspi_take_frames(), (std::vector<F>{{1, 0x1b, 0xff, 0xff, 0, 0},
                                                     {2, 0x1b, 0xff, 0xff, 0, 0}}));
    EXPECT_EQ(RingRelayState[0], 0);
    EXPECT_EQ(RingRelayState[1], 0);
    tick(3);
    EXPECT_TRUE(sent().empty());
    // A later change is reported once, for port 0.
    devmodel_set("service_switch", "0");
    tick(3);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 7);
    EXPECT_EQ(s[0].body(), std::vector<uint8_t>{0});
    EXPECT_EQ(std::vector<uint8_t>(s[0].cslnk.begin(), s[0].cslnk.begin() + 4),
              std::vector<uint8_t>(g_dwCallID[0], g_dwCallID[0] + 4));
}

TEST_F(Line, OffHookIsSentOnTheEleventhSampleAndCreatesTheChannel)
{
    devspi_set_hook(3, true);
    // Tick 1 scans the first sample.
    EXPECT_EQ(ticks_until(160, 30), 12);
    EXPECT_EQ(g_stHandset[3].oLineState, 2);
    EXPECT_EQ(g_uiConId[3], 3);
    tick(50);
    EXPECT_TRUE(sent().empty());      // held off-hook: nothing more
    EXPECT_EQ(g_stHandset[3].dwRingTimer, 400u);
}

struct TripCase {
    const char* board;
    uint8_t issue;
    int sample;         // the off-hook sample that trips the ring
};

class RingTrip : public Line, public ::testing::WithParamInterface<TripCase> {};

TEST_P(RingTrip, StopsTheRingAndReportsOffHook)
{
    const TripCase& c = GetParam();
    as_board(c.board, c.issue);
    KEMG_LineInit();
    g_abRingCadence[1] = 1;
    KEMG_RingControl(1, 1, 1);
    g_uiConId[1] = 1;
    g_oCidActive[1] = 1;
    tick(5);
    EXPECT_EQ(g_stHandset[1].bRinging, 1);
    sent();
    devspi_set_hook(1, true);
    EXPECT_EQ(ticks_until(160, 30), c.sample + 1);
    EXPECT_EQ(g_stHandset[1].bRinging, 0);
    EXPECT_EQ(g_abRingOn[1], 0);
    EXPECT_EQ(RingRelayState[0] & 0x04, 0);
    EXPECT_EQ(g_oCidActive[1], 0);
    EXPECT_NE(g_dwLampMask & 0x2, 0u);  // supply stays until the ring order stops
}

INSTANTIATE_TEST_SUITE_P(Boards, RingTrip,
                         ::testing::Values(TripCase{"KEMA32", 5, 2}, TripCase{"KEMA8", 2, 3},
                                           TripCase{"KEMA8", 3, 4}),
                         [](const auto& i) {
                             return std::string(i.param.board) + "_issue" +
                                    std::to_string(i.param.issue);
                         });

TEST_F(Line, OffHookBlipDebouncesByBoard)
{
    struct Case {
        const char* board;
        uint8_t issue;
        int onSamplesToIdle;
    };
    for (Case c : {Case{"KEMA32", 5, 4}, Case{"KEMA8", 3, 1}, Case{"KEMA8", 2, 4}}) {
        SCOPED_TRACE(std::string(c.board) + " issue " + std::to_string(c.issue));
        as_board(c.board, c.issue);
        KEMG_LineInit();
        samples(2, true, 1);
        samples(2, false, c.onSamplesToIdle);
        EXPECT_EQ(g_stHandset[2].oLineState, 1);
        tick();
        EXPECT_EQ(g_stHandset[2].oLineState, 0);
        tick(20);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(Line, FlashWindowOnKema32)
{
    struct Case {
        int t;              // state timer when the line is made again
        std::vector<uint8_t> sent;
    };
    for (Case c : {Case{6, {}}, Case{7, {162}}, Case{54, {162}}}) {
        SCOPED_TRACE(c.t);
        as_board("KEMA32", 5);
        KEMG_LineInit();
        lift(9);
        samples(9, false, c.t + 1);     // T counts the on-hook samples after the first
        samples(9, true, 1);
        tick();
        EXPECT_EQ(types(), c.sent);
        EXPECT_EQ(g_stHandset[9].oLineState, 2);
        EXPECT_GE(g_uiConId[9], 0);
        devspi_set_hook(9, false);
        tick(80);
        sent();
    }
}

TEST_F(Line, LongBreakIsOnHookAndReleasesTheChannel)
{
    as_board("KEMA32", 5);
    KEMG_LineInit();
    lift(9);
    g_oT38Switched[9] = 1;
    usAppSwitchMask_g[9] = 0x15;
    g_dwFaxSwitchArmed[9] = 1;
    samples(9, false, 55);
    tick();
    EXPECT_TRUE(sent().empty());        // T is 54
    tick();
    EXPECT_EQ(types(), std::vector<uint8_t>{161});
    EXPECT_EQ(g_stHandset[9].oLineState, 0);
    EXPECT_EQ(g_uiConId[9], -1);
    EXPECT_EQ(g_oT38Switched[9], 0);
    EXPECT_EQ(usAppSwitchMask_g[9], 0);
    EXPECT_EQ(g_dwFaxSwitchArmed[9], 0u);
}

TEST_F(Line, FlashStartsLaterOnKema8)
{
    // The break timer starts at 1 (issue 2) or 3 (issue above 2): fewer
    // on-hook samples make a flash.
    struct Case {
        uint8_t issue;
        int minOnSamples;
    };
    for (Case c : {Case{2, 7}, Case{5, 5}}) {
        SCOPED_TRACE(c.issue);
        for (int n : {c.minOnSamples - 1, c.minOnSamples}) {
            g_oDestroyFailCount = 0;    // no DSP here: every destruction fails
            as_board("KEMA8", c.issue);
            KEMG_LineInit();
            lift(0);
            samples(0, false, n);
            samples(0, true, 1);
            tick();
            EXPECT_EQ(types(), n == c.minOnSamples ? std::vector<uint8_t>{162}
                                                   : std::vector<uint8_t>{})
                << n << " on-hook samples";
            devspi_set_hook(0, false);
            tick(80);
            sent();
        }
    }
}

struct CadenceCase {
    uint8_t pattern;
    uint16_t nation;
    int on, off;
};

class Cadence : public Line, public ::testing::WithParamInterface<CadenceCase> {};

TEST_P(Cadence, SegmentsRunTheirAdjustedLength)
{
    const CadenceCase& c = GetParam();
    nation(c.nation);
    g_abRingCadence[6] = c.pattern;
    KEMG_RingControl(6, c.pattern, 1);
    EXPECT_EQ(g_stHandset[6].bRinging, 1);
    EXPECT_EQ(g_stHandset[6].bFirstRing, 1);
    EXPECT_EQ(ticks_until_relay(6, false, 1000), c.on);
    EXPECT_EQ(ticks_until_relay(6, true, 1000), c.off);
}

INSTANTIATE_TEST_SUITE_P(Patterns, Cadence,
                         ::testing::Values(CadenceCase{1, 0x82FF, 98, 392},
                                           CadenceCase{1, 0x7FFF, 98, 346},
                                           CadenceCase{0, 0x82FF, 40, 20}));

TEST_F(Line, CadenceCyclesAndEndsWithoutRepeat)
{
    g_stRingCadenceTbl[2] = RingCadence{2, 0, {30, 10, 20, 5}};
    g_abRingCadence[0] = 2;
    g_oCallerIdReceiveBit[0] = 1;
    KEMG_RingControl(0, 2, 1);
    EXPECT_EQ(ticks_until_relay(0, false, 100), 30);
    // The end of the first burst lets caller ID send.
    EXPECT_EQ(g_oCallerIdReceiveBit[0], 0);
    EXPECT_EQ(g_oCallerIdSendBit[0], 1);
    EXPECT_EQ(ticks_until_relay(0, true, 100), 10);
    EXPECT_EQ(ticks_until_relay(0, false, 100), 20);
    tick(4);
    EXPECT_EQ(g_stHandset[0].bRinging, 1);
    tick();
    EXPECT_EQ(g_stHandset[0].bRinging, 0);
    EXPECT_EQ(g_stHandset[0].bFirstRing, 0);
    EXPECT_EQ(ticks_until_relay(0, true, 200), 0);
}

TEST_F(Line, BadCadenceRecordsEndTheRingInsteadOfRunningAway)
{
    // No pairs and zero lengths, as a bad parameter message could leave them.
    g_stRingCadenceTbl[1] = RingCadence{0, 0, {0}};
    g_stRingCadenceTbl[2] = RingCadence{200, 1, {5, 0, 5, 0, 5, 0, 5, 0}};
    g_abRingCadence[0] = 1;
    KEMG_RingControl(0, 1, 1);
    g_abRingCadence[1] = 2;
    KEMG_RingControl(1, 2, 1);
    tick(1);
    EXPECT_EQ(g_stHandset[0].bRinging, 0);
    tick(200);
    EXPECT_LE(g_stHandset[1].oRingPatternCount, 8);
    // Pattern numbers above the table take its last record.
    g_stRingCadenceTbl[2] = RingCadence{1, 1, {70, 30}};
    KEMG_RingControl(2, 9, 1);
    EXPECT_EQ(g_stHandset[2].dwRingTimer, 70u);
}

TEST_F(Line, FifthRingWaitsForAFreeRelay)
{
    for (int p = 0; p < 4; ++p) {
        g_abRingCadence[p] = 1;
        KEMG_RingControl(static_cast<uint8_t>(p), 1, 1);
    }
    g_abRingCadence[4] = 1;
    KEMG_RingControl(4, 1, 1);
    EXPECT_EQ(g_stHandset[4].bRinging, 0);
    EXPECT_EQ(g_abRingPending[0], 0x10);
    tick(97);
    EXPECT_EQ(g_stHandset[4].bRinging, 0);
    tick();                            // the four relays go off in this tick
    EXPECT_EQ(g_stHandset[4].bRinging, 1);
    EXPECT_EQ(g_abRingPending[0], 0);
    EXPECT_NE(RingRelayState[1] & 0x01, 0);
    // Stopping a deferred ring clears its request.
    KEMG_RingControl(5, 1, 1);
    KEMG_RingControl(5, 1, 0);
    EXPECT_EQ(g_abRingPending[0], 0);
    EXPECT_EQ(g_dwLampMask & 0x20, 0u);
}

TEST_F(Line, CallerIdNationsLeaveTheRingToCallerId)
{
    nation(0x44FF);
    g_oFskSendReadyTime[3] = 120;
    pxCidInfo.CidTicks[3] = 77;
    KEMG_RingControl(3, 2, 1);
    EXPECT_EQ(RingRelayState[0], 0);
    EXPECT_EQ(g_stHandset[3].bRinging, 0);
    EXPECT_EQ(g_dwLampMask, 0u);
    EXPECT_EQ(pxCidInfo.CidState[3], 1);
    EXPECT_EQ(pxCidInfo.CidTicks[3], 0u);
    EXPECT_EQ(g_wCidBaseTime[3], 120);
    EXPECT_EQ(g_oCidRingPattern[3], 2);
    // Off clears the ring but keeps the caller-ID state.
    RingRelayState[0] = 0x40;
    g_dwLampMask = 0x8;
    g_stHandset[3].bRinging = 1;
    KEMG_RingControl(3, 2, 0);
    EXPECT_EQ(RingRelayState[0], 0);
    EXPECT_EQ(g_dwLampMask, 0u);
    EXPECT_EQ(g_stHandset[3].bRinging, 0);
    EXPECT_EQ(g_oCidRingPattern[3], 0);
    EXPECT_EQ(pxCidInfo.CidState[3], 1);
}

TEST_F(Line, RingBitsReachTheChipOnlyOnceTheSupplyIsReady)
{
    g_abRingCadence[1] = 1;
    KEMG_RingControl(1, 1, 1);
    std::vector<int> ringFrames;
    for (int i = 1; i <= 12; ++i) {
        tick();
        for (const auto& f : devspi_take_frames())
            if (f.size() == 6 && f[0] == 1 && f[1] == 0x1b && (f[5] & 0x04))
                ringFrames.push_back(i);
    }
    // The supply is on from the first tick and ready at the end of the
    // tenth; the next scan writes the ring bit.
    EXPECT_TRUE(devgpio_ring_supply());
    ASSERT_FALSE(ringFrames.empty());
    EXPECT_EQ(ringFrames.front(), 11);
    KEMG_RingControl(1, 1, 0);
    tick();
    EXPECT_FALSE(devgpio_ring_supply());
    EXPECT_EQ(g_oRingSupplyReady, 0);
    auto req = devgpio_take_requests();
    EXPECT_NE(std::find(req.begin(), req.end(), 82ul), req.end());
    EXPECT_NE(std::find(req.begin(), req.end(), 128ul), req.end());
    EXPECT_NE(std::find(req.begin(), req.end(), 129ul), req.end());
}

TEST_F(Line, PulseOrderHoldsThePulseRelay)
{
    g_oRegistered = g_oSysToneReady = 1;
    struct Case {
        uint8_t n;
        int held;
    };
    // 30 asks for 300 ticks: held to the byte timer's 255.
    for (Case c : {Case{0, 119}, Case{5, 49}, Case{30, 254}}) {
        SCOPED_TRACE(c.n);
        deliver(msg(g_dwCallID[2], 162, {c.n}));
        int held = 0;
        for (int i = 0; i < 400; ++i) {
            tick();
            held += (PulseRelayState[0] & 0x20) != 0;
        }
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(g_aucRingPulseReq[0], 0);
    }
}

TEST_F(Line, MessageWaitingLampAndLed)
{
    g_oRegistered = g_oSysToneReady = 1;
    deliver(msg(g_dwCallID[5], 160, {1, 0}));
    EXPECT_EQ(g_oMsgWaiting[5], 1);
    // Count lamp-on ticks and LED-clear ticks over one lamp cycle once
    // the supply is ready.
    tick(10);
    ASSERT_EQ(g_oRingSupplyReady, 1);
    int lampOn = 0, ledClear = 0;
    for (int i = 0; i < 401; ++i) {
        tick();
        lampOn += (g_aucLampByte[1][1] & 0x04) != 0;
        ledClear += (g_abLineLed[1] & 0x02) == 0;
    }
    EXPECT_EQ(lampOn, 300);
    EXPECT_NEAR(ledClear, 401 * 49 / 100, 2);
    // Off while the port is off-hook.
    lift(5);
    tick(5);
    EXPECT_EQ(g_aucLampByte[1][1] & 0x04, 0);
    EXPECT_EQ(g_abLineLed[1] & 0x02, 0);
    // Off while the ring count is at the limit, then back.
    devspi_set_hook(5, false);
    tick(80);
    g_oRingOnCount = g_oMaxRingPorts;
    tick(3);
    EXPECT_EQ(g_aucLampByte[1][1] & 0x04, 0);
    g_oRingOnCount = 0;
    tick(3);
    EXPECT_NE(g_aucLampByte[1][1] & 0x04, 0);
    // The lamp-off order clears it and lets the supply go.
    deliver(msg(g_dwCallID[5], 160, {0, 0}));
    tick();
    EXPECT_EQ(g_aucLampByte[1][1] & 0x04, 0);
    EXPECT_FALSE(devgpio_ring_supply());
}

TEST_F(Line, BlinkTogglesEveryLed)
{
    g_oLampBlink = 1;
    g_oBlinkPhase = 0;
    int cleared = 0, set = 0;
    for (int i = 0; i < 101; ++i) {
        tick();
        cleared += g_abLineLed[0] == 0 && g_abLineLed[1] == 0;
        set += g_abLineLed[0] == 0x0f && g_abLineLed[1] == 0x0f;
    }
    EXPECT_EQ(cleared, 50);
    EXPECT_EQ(set, 51);
}

TEST_F(Line, EventsOfFourPortBoardAndBlockedPorts)
{
    as_board("KEMA4", 5);
    KEMG_LineInit();
    tick(30);
    EXPECT_TRUE(sent().empty());        // the missing first chip reads on-hook
    devspi_set_hook(5, true);
    EXPECT_GT(ticks_until(160, 20), 0);
    // Sent as port 1 with port 1's call ID: checked on the last message.
    Send_CSLNK_PortEvent(5, 161, 0, nullptr);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(s[0].cslnk.begin(), s[0].cslnk.begin() + 4),
              std::vector<uint8_t>(g_dwCallID[1], g_dwCallID[1] + 4));
    g_oBlkChannel[5] = 2;
    Send_CSLNK_PortEvent(5, 161, 0, nullptr);
    EXPECT_TRUE(sent().empty());
    g_oBlkChannel[5] = 1;
    Send_CSLNK_PortEvent(5, 161, 0, nullptr);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Line, FailedHookReadKicksTheWatchdog)
{
    struct Case {
        const char* board;
        bool scanGoesOn;
    };
    for (Case c : {Case{"KEMA8", false}, Case{"KEMA4", true}}) {
        SCOPED_TRACE(c.board);
        as_board(c.board, 5);
        KEMG_LineInit();
        int fd = g_iSpiFd;
        g_iSpiFd = -1;
        uint32_t scans = g_dwScanCount;
        devgpio_take_requests();
        tick();
        g_iSpiFd = fd;
        auto req = devgpio_take_requests();
        EXPECT_TRUE(std::find(req.begin(), req.end(), 112ul) != req.end() ||
                    std::find(req.begin(), req.end(), 113ul) != req.end());
        EXPECT_EQ(g_dwScanCount, scans + (c.scanGoesOn ? 1 : 0));
    }
}

TEST_F(Line, DtmfRequestsRunDownWhileConnected)
{
    g_oVoiceConnected[4] = 1;
    g_wPacket_Rx_Fifo5[4] = 0xBC00;
    g_VoceDbgLevel[UT_MOD_APP] = 1;
    g_oDtmfMuteReq[4] = 1;
    g_wPacketRxDisabled[4] = 0;
    g_oPlcRestoreTimer[4] = 2;
    tick();
    EXPECT_EQ(g_oDtmfMuteReq[4], 0);
    EXPECT_EQ(g_wPacketRxDisabled[4], 99);
    tick();
    EXPECT_EQ(g_oPlcRestoreTimer[4], 0);
    EXPECT_EQ(g_wPacket_Opt_Fifo8[4], 1);
    tick(98);
    EXPECT_EQ(g_wPacketRxDisabled[4], 0);
    // Reception is muted for the digit, then switched back on.
    std::string out = console();
    EXPECT_NE(out.find(">>> SetPacketSideCtrl[4], dir[1], disable[1]"), std::string::npos) << out;
    EXPECT_NE(out.find(">>> SetPacketSideCtrl[4], dir[1], disable[2]"), std::string::npos) << out;
    EXPECT_EQ(g_wPacket_Rx_Fifo5[4], 0x3C00);
    g_VoceDbgLevel[UT_MOD_APP] = 6;
    g_oVoiceConnected[4] = 0;
}

TEST_F(Line, HandsetDump)
{
    g_VoceDbgLevel[UT_MOD_APP] = 1;
    g_stHandset[2].oLineState = 5;
    Show_Handset(2);
    Show_Handset(40);
    std::string out = console();
    EXPECT_NE(out.find("\r\noLineState ::00 00 05 00 00 00 00 00 \r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Information of HANDSET(2)\r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\n Port(40) error!!!\r\n"), std::string::npos);
}

} // namespace
