// Call control handlers delivered through the message layer, the deferred
// per-port work of the main tick, DTMF levels, paging groups and the room
// table, with the pass-through call replaced by a recorder.
#include "gw_fixture.h"

#include "gateway/dspchan.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/line.h"
#include "gateway/passthru.h"
#include "gateway/systone.h"
#include "VOCE/common/voce/country.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace {

using Cmd = PassThruSent;
// Exercises the handlers by message or by direct call, then compares the globals they changed, the
// commands they sent and the replies they queued. g_cmds is an alias of the fixture's recorder
// list, not a copy, so clearing it here clears the recorder itself. Command numbers come from the
// console trace and replies from sent(). Both readers consume what they return, so the order of
// looks matters: a console() call placed before cmds() throws the command numbers away. The state
// lives in globals shared by the tests, which is why SetUp and the closing lines of several tests
// put values back.
std::vector<Cmd>& g_cmds = g_passthru;

// Gives each of the 32 ports its own call ID and neutral fax, digit and codec state, so that to()
// can address a port by message and cmds() can tell what that message caused.
class CallCtl : public PassThruTest {
protected:
    void SetUp() override
    {
        PassThruTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the lines below would still run for a skipped test.
        if (IsSkipped())
            return;
        g_oRegistered = g_oSysToneReady = 1;
        g_oDualFilter = 0;
        g_oFaxEchoCan = 0;
        g_oT38Enable = 0;
        g_wNationCode[0] = g_wNationCode[1] = 0;
        for (int p = 0; p < 32; ++p) {
            // The ID is stored byte by byte in message order, with the port in the last byte: port
            // 5 gets 20 00 00 05. Tests compare these same four bytes in the link header of
            // replies.
            const uint8_t id[4] = {0x20, 0, 0, static_cast<uint8_t>(p)};
            std::memcpy(g_dwCallID[p], id, 4);
            g_oFaxCall[p] = 0;
            g_dwFaxSwitchArmed[p] = 0;
            g_oDtmfStartFlag[p] = 0;
            g_oDtmfReportReady[p] = 0;
            g_oAnsToneEnded[p] = 0;
            // 255 is neither 0 nor 1, the two states the tests expect later, so the first request
            // for either state counts as a change and sends its command.
            g_oEchoCanState[p] = 255;
            g_oPortCodec[p] = 255;
        }
        // Drops whatever the setup itself recorded or printed, so a test's first look starts from
        // nothing.
        g_cmds.clear();
        console();
    }
    // Pass-through command numbers sent since the last look, from the
    // senders' traces (records that share a function code differ only in
    // words the senders patch).
    std::vector<int> cmds()
    {
        // Takes the numbers from the trace text in the order printed, so the vectors in the tests
        // check the order of sending as well as the set of commands.
        std::vector<int> out;
        std::string text = console();
        for (const char* pat : {"Set_PassThru_Cmd : port:"}) {
            for (size_t at = text.find(pat); at != std::string::npos; at = text.find(pat, at + 1)) {
                size_t t = text.find("type:", at);
                // atoi starts right behind the five characters of "type:", skips blanks and stops
                // at the first non-digit. A trace without that word adds no entry.
                if (t != std::string::npos)
                    out.push_back(std::atoi(text.c_str() + t + 5));
            }
        }
        // The recorder is emptied together with the trace, so the two never describe different
        // spans of a test. Read g_cmds before calling cmds() if the words of a command are needed.
        g_cmds.clear();
        return out;
    }
    // A message of `type` to port p through the dispatcher.
    void to(uint8_t p, uint8_t type, const std::vector<uint8_t>& body)
    {
        deliver(msg(g_dwCallID[p], type, body));
    }
};

// Bodies are built from elements of identifier, length and value: {0x0a, 1, 1} is element 0x0a
// with one byte, 1. Turning detection on and off sends two different triples, and a body without
// the element sends nothing.
TEST_F(CallCtl, DtmfDetectAndCodecChangeSendTheirCommands)
{
    g_uiConId[2] = 2;
    to(2, 72, {0x0a, 1, 1});
    EXPECT_EQ(cmds(), (std::vector<int>{53, 77, 12}));
    to(2, 72, {0x0a, 1, 0});
    EXPECT_EQ(cmds(), (std::vector<int>{54, 78, 11}));
    to(2, 72, {});
    EXPECT_TRUE(cmds().empty());

    // Each row gives the state before message 73, the expected commands, and the three command
    // words as they must stand afterwards. The words are checked because the handler patches
    // stored values in place and two commands with equal numbers can differ in them.
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint8_t voice, codecBefore;
        std::vector<int> want;
        uint16_t tx4, rx5, pt5;
        uint8_t codecAfter;
    } cases[] = {
        {"no index, no voice path", {0x1b, 1, 18}, 0, 0, {}, 0x1473, 0xBC00, 0x0080, 0},
        {"receive, new codec", {0x1a, 2, 1, 1, 0x1b, 1, 18}, 1, 0, {7, 8, 6}, 0x1473, 0x3C00,
         0x1280, 18},
        {"transmit, codec 4 takes its packet time", {0x1a, 2, 1, 2, 0x1b, 1, 4}, 1, 0, {7, 8, 6},
         0x1E31, 0xBC00, 0x0480, 4},
        {"transmit, same codec, packetization", {0x1a, 2, 1, 2, 0x1b, 1, 8, 0x2c, 1, 40}, 1, 8,
         {8}, 0x2831, 0xBC00, 0x0880, 8},
        {"no index, voice path, default codec", {}, 1, 0, {8}, 0x1431, 0xBC00, 0x0080, 0},
    };
    // In the receive row bit 15 of the receive word is cleared, 0xBC00 to 0x3C00, and codec 18
    // (0x12) goes into the high byte of the last word, 0x0080 to 0x1280. In the packetization row
    // 40 (0x28) becomes the high byte of the transmit word, giving 0x2831.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_oVoiceConnected[2] = c.voice;
        g_oPortCodec[2] = c.codecBefore;
        // All three words are loaded again for every row. The handler edits them in place, so a
        // row would otherwise start from the result of the row before.
        g_wPacket_Tx_Fifo4[2] = 0x1473;
        g_wPacket_Rx_Fifo5[2] = 0xBC00;
        g_wVoice_Pt_Fifo5[2] = 0x0080;
        to(2, 73, c.body);
        EXPECT_EQ(cmds(), c.want);
        EXPECT_EQ(g_wPacket_Tx_Fifo4[2], c.tx4);
        EXPECT_EQ(g_wPacket_Rx_Fifo5[2], c.rx5);
        EXPECT_EQ(g_wVoice_Pt_Fifo5[2], c.pt5);
        EXPECT_EQ(g_oPortCodec[2], c.codecAfter);
    }
    // SetUp above does not reset the voice flag, so the test puts it back itself.
    g_oVoiceConnected[2] = 0;
}

TEST_F(CallCtl, FaxAddressMessagesSwitchFaxDetectionAndTheEchoCanceller)
{
    // Rows vary the far address, the T.38 switch and the echo canceller options. In ecAfter, 255
    // means the state is not checked for that row, not that it must be 255.
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint8_t t38, faxCall, faxEc, ecBefore;
        uint32_t faxIp;
        std::vector<int> want;
        uint8_t ecAfter;
        uint16_t mask;
    } cases[] = {
        {"fax over", {1, 1, 0}, 0, 0, 0, 1, 0, {35, 56}, 0, 0},
        {"same address", {1, 0}, 0, 0, 0, 255, inet_addr("10.20.0.2"), {56}, 255, 0},
        {"fax starts without t38", {1, 0}, 0, 0, 0, 255, inet_addr("10.20.0.99"), {86, 56, 36}, 1,
         0},
        {"fax starts, fax echo canceller", {1, 0}, 0, 0, 1, 255, inet_addr("10.20.0.99"),
         {86, 56, 85}, 0, 0},
        {"fax starts with t38", {1, 0}, 1, 0, 0, 255, inet_addr("10.20.0.99"), {86, 55, 36}, 1,
         0x15},
        {"modem", {3, 0}, 0, 0, 0, 255, 0, {56, 87, 36}, 255, 0},
        {"other value", {2, 0}, 0, 0, 0, 255, 0, {}, 255, 0},
    };
    // With T.38 on, a new address sends 55 in place of 56 and sets the mask to 0x15. With it off,
    // the same address change sends 56 and leaves the mask 0. The fax echo canceller option
    // replaces 36 by 85 and ends in state 0 instead of 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_uiConId[5] = 5;
        g_oT38Enable = c.t38;
        g_oFaxCall[5] = c.faxCall;
        g_oFaxEchoCan = c.faxEc;
        g_oEchoCanState[5] = c.ecBefore;
        // The jitter buffer flag and the mask are cleared per row. Left over from an earlier row,
        // they could hide command 86 or 87, or make a row look armed that never was.
        g_oModemJbSet[5] = 0;
        g_dwFaxIPAddr[5] = c.faxIp;
        usAppSwitchMask_g[5] = 0;
        g_dwFaxSwitchArmed[5] = 0;
        to(5, 77, c.body);
        EXPECT_EQ(cmds(), c.want);
        if (c.ecAfter != 255) {
            EXPECT_EQ(g_oEchoCanState[5], c.ecAfter);
        }
        EXPECT_EQ(usAppSwitchMask_g[5], c.mask);
        // The armed flag has to follow the mask: 1 where the row expects 0x15, 0 everywhere else.
        EXPECT_EQ(g_dwFaxSwitchArmed[5], c.mask ? 1u : 0u);
    }
    g_oFaxCall[5] = 0;
    to(5, 77, {3, 0});                          // a modem marks a fax call
    EXPECT_EQ(g_oFaxCall[5], 1);
    cmds();
    g_oT38Enable = 0;
    g_oFaxEchoCan = 0;
}

// Follows one port through a fax change that arrives while a digit is being detected. The part
// that would disturb the digit is kept as a request flag, and Port_DeferredAction carries it out
// on a later tick, once the digit has ended and its report is ready.
TEST_F(CallCtl, AFaxChangeDuringADigitWaitsForTheDigitReport)
{
    g_uiConId[1] = 1;
    g_oT38Enable = 1;
    g_dwFaxIPAddr[1] = inet_addr("10.20.0.99");
    g_oDtmfStartFlag[1] = 1;
    to(1, 77, {1, 0});
    EXPECT_EQ(cmds(), (std::vector<int>{86}));  // the jitter buffer at once, detection later
    EXPECT_EQ(g_oFaxToneEnableReq[1], 1);
    // 0 stands for a tone whose stop is being held. The deferred pass has to set it to 255, which
    // is how the test later sees that the stop was carried out.
    g_oPendingTone[1] = 0;
    Port_DeferredAction();                      // no digit ended yet
    EXPECT_TRUE(cmds().empty());
    EXPECT_TRUE(sent().empty());

    g_oDtmfStartFlag[1] = 0;
    g_oDtmfReportReady[1] = 1;
    g_oDtmfReportDigit[1] = 0x05;
    g_oVoiceConnectSRTP[1] = 1;
    // One pass does all the waiting work: it reports digit 0x05 in a type 163 message, sends
    // command 6 for the voice connect request, sends 55 for the fax request, and clears each flag
    // so that the next tick does not repeat it.
    Port_DeferredAction();
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 163);
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{0x05}));
    EXPECT_EQ(std::vector<uint8_t>(s[0].cslnk.begin(), s[0].cslnk.begin() + 4),
              (std::vector<uint8_t>{0x20, 0, 0, 1}));
    // Command 6 again, fax detection on, and the held stop of the tone.
    EXPECT_EQ(cmds(), (std::vector<int>{6, 55}));
    EXPECT_EQ(g_oFaxToneEnableReq[1], 0);
    EXPECT_EQ(g_oVoiceConnectSRTP[1], 0);
    EXPECT_EQ(usAppSwitchMask_g[1], 0x15);
    EXPECT_EQ(g_oPendingTone[1], 255);
    EXPECT_EQ(g_oDtmfReportReady[1], 0);

    // A new digit already in progress holds everything back again.
    g_oDtmfReportReady[1] = 1;
    g_oDtmfStartFlag[1] = 1;
    g_oFaxToneDisableReq[1] = 1;
    Port_DeferredAction();
    // The digit report still goes out here. Only the fax detection commands wait for the start
    // flag, so the disable request stays at 1 until the pass after the flag is cleared.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(cmds().empty());
    EXPECT_EQ(g_oFaxToneDisableReq[1], 1);
    g_oDtmfStartFlag[1] = 0;
    g_oDtmfReportReady[1] = 1;
    g_oModemJbSet[1] = 0;
    Port_DeferredAction();
    sent();
    EXPECT_EQ(cmds(), (std::vector<int>{56, 35}));
    g_oT38Enable = 0;
}

// Covers the tick work that no digit triggers, followed by the direct switch for the packet side,
// which works on the same transmit word.
TEST_F(CallCtl, DeferredWorkEachTick)
{
    g_uiConId[3] = 3;
    // The answer tone ended after the call server's calling tone: transmission off.
    g_oAnsToneEnded[3] = 1;
    g_oCngFromTavo[3] = 1;
    g_wPacket_Tx_Fifo4[3] = 0x1431;
    Port_DeferredAction();
    EXPECT_EQ(cmds(), (std::vector<int>{8}));
    // Switching transmission off sets bit 3 of the stored word, 0x1431 to 0x1439, and sends it
    // with command 8. The enable further down clears that bit and returns to 0x1431.
    EXPECT_EQ(g_wPacket_Tx_Fifo4[3], 0x1439);
    EXPECT_EQ(g_oAnsToneEnded[3], 0);
    g_oCngFromTavo[3] = 0;
    // The guard time after a release counts down only for 44FF.
    g_oFskSendReadyTime[3] = 2;
    Port_DeferredAction();
    EXPECT_EQ(g_oFskSendReadyTime[3], 2);
    g_wNationCode[0] = 0x44;
    g_wNationCode[1] = 0xFF;
    // Three ticks for a count of 2 show that the counter stops at 0 instead of going below it.
    for (int i = 0; i < 3; ++i)
        Port_DeferredAction();
    EXPECT_EQ(g_oFskSendReadyTime[3], 0);
    // Packet side: a disable request changes nothing; an enable clears the bit.
    SetPacketSideCtrl(3, 2, 1);
    EXPECT_TRUE(cmds().empty());
    SetPacketSideCtrl(3, 2, 0);
    EXPECT_EQ(cmds(), (std::vector<int>{8}));
    EXPECT_EQ(g_wPacket_Tx_Fifo4[3], 0x1431);
    SetPacketSideCtrl(3, 1, 2);
    EXPECT_EQ(g_wPacket_Rx_Fifo5[3] & 0x8000, 0);
}

// Type 96 bodies start with the tone value. An armed port, one with a non-zero switch mask, may
// switch to T.38 once. The switched flag blocks repeats, so the test clears it by hand before
// leaving.
TEST_F(CallCtl, FaxTonesFromTheCallServer)
{
    g_uiConId[4] = 4;
    to(4, 96, {1, 0});
    EXPECT_EQ(g_oCngFromTavo[4], 1);
    // Answer tone: type 74 0xFF; no switch while nothing is armed.
    to(4, 96, {4, 0});
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 74);
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(g_oT38Switched[4], 0);
    // Armed: the completion switches once and reports 0xFD.
    usAppSwitchMask_g[4] = 0x15;
    to(4, 96, {255});
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{0xFD}));
    EXPECT_EQ(g_oT38Switched[4], 1);
    to(4, 96, {255});
    EXPECT_TRUE(sent().empty());
    // A port without a channel: nothing switched, reported as the failure,
    // and its next connect is not held back.
    usAppSwitchMask_g[5] = 0x15;
    // Empties the trace first, because the checks below look for one message and also for the
    // absence of another.
    console();
    to(5, 96, {255});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_oT38Switched[5], 0);
    std::string out = console();
    EXPECT_NE(out.find("USER General : SendSwitchToT38 on eCOMPLETE Failed Err = -1"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("on eCOMPLETE for Connection"), std::string::npos) << out;
    usAppSwitchMask_g[5] = 0;
    // V.21 from the call server switches an armed port and reports nothing.
    g_uiConId[3] = 3;
    usAppSwitchMask_g[3] = 0x15;
    to(3, 96, {16, 0});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_oT38Switched[3], 1);
    out = console();
    EXPECT_NE(out.find("eLOCAL_V21 is received from TAVO"), std::string::npos) << out;
    EXPECT_NE(out.find("SendSwitchToT38 on eLOCAL_V21 for Connection 3 success"),
              std::string::npos) << out;
    // The mask is still 0x15 here, so it is the switched flag alone that keeps the second V.21
    // from switching again.
    to(3, 96, {16, 0});                            // switched already: once only
    EXPECT_EQ(console().find("SendSwitchToT38"), std::string::npos);
    g_oT38Switched[3] = 0;
    usAppSwitchMask_g[3] = 0;
    g_uiConId[3] = -1;
    to(4, 96, {254});
    to(4, 96, {0x42, 0});
    // The value is printed in hexadecimal: 0x42 appears as 42, not as 66.
    EXPECT_THAT(console(), ::testing::HasSubstr("Invalid Fax Tone is received from TAVO 42"));
    g_oT38Switched[4] = 0;
}

// Runs the tone orders of message 68 and the DTMF orders of message 71 on port 6, first as a plain
// port and then as a conference member. The parts build on each other: the channel made by the
// first tone is used by all that follow.
TEST_F(CallCtl, TonesRingingAndDtmfTones)
{
    // Ring patterns 22, 23, 26 drive the line's ringing.
    to(6, 68, {0x1c, 2, 23, 1});
    EXPECT_EQ(g_abRingCadence[6], 1);
    EXPECT_EQ(g_oToneRingType[6], 23);
    // A ring start may be put off when too many lines ring, so either a ringing line or a pending
    // pattern counts. Ring type 23 gives pattern 1, type 22 pattern 0.
    EXPECT_TRUE(g_stHandset[6].bRinging || g_abPendingPattern[6] == 1);
    to(6, 68, {0x1c, 2, 23, 0});
    EXPECT_EQ(g_oToneRingType[6], 0);
    EXPECT_EQ(g_stHandset[6].bRinging, 0);

    // A tone on: the channel is made, the receive gain set, the tone started once.
    to(6, 68, {0x19, 1, 25, 0x1c, 2, 5, 1});
    EXPECT_EQ(g_uiConId[6], 6);
    EXPECT_EQ(g_oActiveTone[6], 5);
    std::string out = console();
    EXPECT_NE(out.find("Voce_Start_Tone : 6 "), std::string::npos) << out;
    // Repeating an order for the tone that already plays must not start it again, so the trace has
    // to stay without a second start.
    to(6, 68, {0x1c, 2, 5, 1});
    EXPECT_EQ(console().find("Voce_Start_Tone : 6 "), std::string::npos);
    to(6, 68, {0x1c, 2, 5, 0});
    EXPECT_EQ(g_oActiveTone[6], 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("Voce_Stop_Tone : 6 "));

    // Type 0 stops the tone and the ringing.
    to(6, 68, {0x1c, 2, 5, 1});
    to(6, 68, {0x1c, 2, 22, 1});
    ASSERT_EQ(g_oActiveTone[6], 5);
    ASSERT_TRUE(g_stHandset[6].bRinging || g_abPendingPattern[6] == 0);
    console();
    to(6, 68, {0x1c, 2, 0, 1});
    EXPECT_EQ(g_oActiveTone[6], 0);
    EXPECT_EQ(g_oToneRingType[6], 0);
    EXPECT_EQ(g_stHandset[6].bRinging, 0);
    EXPECT_EQ(g_abRingOn[6], 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("Voce_Stop_Tone : 6 "));

    // DTMF tone 0x83: index 2, tone id 67; only with a voice path.
    to(6, 71, {0x1c, 1, 0x83});
    EXPECT_EQ(console().find("dtmf_val"), std::string::npos);
    g_oVoiceConnected[6] = 1;
    // 0x83 lies two above 0x81, hence index 2 and tone 65 + 2 = 67, printed as hexadecimal 43. The
    // 0x80 in front of it in the same message must not keep it from playing.
    to(6, 71, {0x1c, 1, 0x80, 0x1c, 1, 0x83});
    EXPECT_THAT(console(), ::testing::HasSubstr("Port 6 Voce_Start_Tone dtmf_val : 43)"));

    // A conference member plays its tones on its participant.
    g_stConfRoom[2] = CONF_ROOM{0x99, 1, 1, {3006, 0}, 0, {6, 255}};
    to(6, 68, {0x1c, 2, 9, 1});
    EXPECT_EQ(g_oConfTone[6], 9);
    to(6, 71, {0x1c, 1, 0x81});
    EXPECT_NE(console().find("Port 6 Voce_Start_Tone Conf(3006) dtmf_val : 41)"),
              std::string::npos);
    // A member's type 0 stops the tone on its participant, not the port's own.
    g_oActiveTone[6] = 9;
    to(6, 68, {0x1c, 2, 0, 1});
    EXPECT_EQ(g_oActiveTone[6], 9);
    EXPECT_EQ(console().find("Voce_Stop_Tone : 6 "), std::string::npos);
    g_oActiveTone[6] = 0;
    g_stConfRoom[2] = CONF_ROOM{};
    g_oVoiceConnected[6] = 0;
    g_oConfTone[6] = 0;
}

TEST_F(CallCtl, CloseReleasesTheChannelAndResetsThePortsCallerIdAndFaxState)
{
    to(7, 64, {});
    EXPECT_EQ(g_uiConId[7], 7);
    to(7, 64, {});                              // already there: nothing more
    // All polarity bits of this chip are set, so the check proves that the close clears port 7's
    // bit only: 0xFF becomes 0x7F and the bits of the other three lines survive.
    PolarRelayState[1] = 0xFF;
    g_oFaxCall[7] = 1;
    // Any state other than 0 would not do as a guess: the close looks at it to decide whether
    // caller ID was cut short, and 3 makes it set the fixed timing for the next call.
    pxCidInfo.CidState[7] = 3;
    g_wNationCode[0] = 0x44;
    g_wNationCode[1] = 0xFF;
    to(7, 65, {});
    EXPECT_EQ(g_uiConId[7], -1);
    EXPECT_EQ(PolarRelayState[1], 0x7F);        // channel 3: polarity bit 2k+1 = 7
    EXPECT_EQ(g_oFskSendReadyTime[7], 250);
    EXPECT_EQ(pxCidInfo.CidState[7], 0);
    EXPECT_EQ(g_oCidFixTiming[7], 1);           // the release came during caller ID
    EXPECT_EQ(g_oFaxCall[7], 0);
    PolarRelayState[1] = 0;
    g_oFskSendReadyTime[7] = 0;
    g_oCidFixTiming[7] = 0;
}

// Mode 0 adds the tone's level and the port's gain, mode 1 takes the RTP gain alone, and the sum
// is held between 2 and 46: 17 + 3 = 20, 40 + 30 = 70 becomes 46, and 0 - 10 becomes 2. The lower
// bound matters because the second lookup uses index - 2.
TEST_F(CallCtl, DtmfLevelsStayInsideTheLevelTable)
{
    VOCE_Cadence& c = g_VoceCountryTable[0].astTone[67].astCadence[0];
    struct Case {
        uint8_t mode;
        int16_t level;
        int32_t gain;
        uint8_t rtpGain;
        int index;
    } cases[] = {
        {0, 17, 3, 0, 20}, {0, 40, 30, 0, 46}, {0, 0, -10, 0, 2}, {1, 0, 0, 10, 10},
        {1, 0, 0, 200, 46}, {1, 0, 0, 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        g_sToneLevelTbl[67] = k.level;
        g_aiPortCurGain[2] = k.gain;
        g_oRtpDtmfGain = k.rtpGain;
        DTMF_PCMConfigureLevel(2, 67, k.mode);
        // The second frequency is the louder one (a lower map value), as in
        // the built-in DTMF records.
        EXPECT_EQ(c.wLevel1, g_awToneLevelMap[k.index - 2]);
        EXPECT_EQ(c.wLevel2, g_awToneLevelMap[k.index]);
    }
    g_sToneLevelTbl[67] = 17;
    g_aiPortCurGain[2] = 0;
    // Level 17 with gain 0 gives index 17, so the two levels are map entries 15 and 17, here 252
    // and 232.
    DTMF_PCMConfigureLevel(2, 67, 0);
    EXPECT_EQ(c.wLevel1, 252);
    EXPECT_EQ(c.wLevel2, 232);
    c.wLevel1 = 1234;
    DTMF_PCMConfigureLevel(2, 64, 0);           // not a DTMF tone
    // Port 40 lies outside the 32 ports and tone 64 lies below the DTMF tones. Both calls must
    // leave the marker 1234 in place.
    DTMF_PCMConfigureLevel(40, 67, 0);
    EXPECT_EQ(c.wLevel1, 1234);
    g_oRtpDtmfGain = 0;
    g_aiPortCurGain[2] = 0;
    g_sToneLevelTbl[67] = 17;
}

TEST_F(CallCtl, PagingGroupsProgramTheMulticastFilterOnce)
{
    std::memset(g_adwPagingGroup, 0, sizeof g_adwPagingGroup);
    Set_Multicast_Paging(inet_addr("239.200.1.1"));
    ASSERT_EQ(g_cmds.size(), 1u);
    EXPECT_EQ(g_cmds[0].level, 1);
    // The filter takes an Ethernet multicast address, which keeps only the low 23 bits of the IP
    // address. The second octet, 200 (0xC8), loses its top bit and becomes 0x48, stored behind
    // 0x5E in one word.
    EXPECT_EQ(g_cmds[0].words[6], 0x485E);
    EXPECT_EQ(g_cmds[0].words[7], 0x0101);
    g_cmds.clear();
    Set_Multicast_Paging(inet_addr("239.200.1.1"));
    EXPECT_TRUE(g_cmds.empty());
    EXPECT_THAT(console(), ::testing::HasSubstr("is already exist!!!"));
    // A full table overwrites entry 0.
    int n = 3 * g_oPortCount;
    // Starts at 1 because entry 0 already holds the group added above. The fill values are all
    // different and non-zero, so no entry looks free or matches the next group.
    for (int i = 1; i < n; ++i)
        g_adwPagingGroup[i] = htonl(0xE0000100u + static_cast<uint32_t>(i));
    Set_Multicast_Paging(inet_addr("239.1.1.1"));
    EXPECT_EQ(g_adwPagingGroup[0], inet_addr("239.1.1.1"));
    // The group that used to be in entry 0 is gone from the table once it has been overwritten.
    EXPECT_EQ(Find_Multicast_Paging(inet_addr("239.200.1.1")), -1);
    std::memset(g_adwPagingGroup, 0, sizeof g_adwPagingGroup);
}

// Index 0 doubles as the answer for "no room", so rooms are handed out from 1 and entry 0 stays
// empty even when the table is full.
TEST_F(CallCtl, RoomTableHoldsNineRoomsAndFindsMembers)
{
    EXPECT_EQ(Conf_FindRoom(0), 0);
    for (int r = 1; r < kConfRooms; ++r)
        EXPECT_EQ(Conf_AllocRoom(100u + static_cast<uint32_t>(r), static_cast<uint8_t>(r)), r);
    EXPECT_EQ(Conf_AllocRoom(200, 0), 0);       // a tenth room: none
    EXPECT_EQ(Conf_FindRoom(105), 5);
    EXPECT_EQ(g_stConfRoom[0].ConfRoomId, 0u);
    // The port given to Conf_AllocRoom becomes the first member, and its participant is 3000 plus
    // the port: 3005 for port 5. A port in no room gives 0.
    EXPECT_EQ(IsMemberConfRoom(5), 3005u);      // host: its TDM participant
    g_stConfRoom[5].PartPort[1] = 12;
    g_stConfRoom[5].PartId[1] = 3012;
    EXPECT_EQ(IsMemberConfRoom(12), 3012u);
    EXPECT_EQ(IsMemberConfRoom(20), 0u);
    EXPECT_EQ(g_adwIpPartId[5][1], 2011u);
    EXPECT_EQ(g_adwConfId[5], 1005u);
    for (int r = 1; r < kConfRooms; ++r)
        g_stConfRoom[r] = CONF_ROOM{};
}

// On this board a slot number and a server port number differ: slot 5 must report with the ID of
// port 1, while slot 2 keeps its own. The digit report checks that the deferred work uses the
// mapped ID too.
TEST_F(CallCtl, FourPortBoardSlotsUseTheCallIdsOfTheirServerPorts)
{
    board(11);                                  // slots 4..7 are the server's ports 0..3
    EXPECT_EQ(Call_PortCallId(5), 0x20000001u);
    EXPECT_EQ(Call_PortCallId(2), 0x20000002u);
    g_oDtmfReportReady[5] = 1;
    g_oDtmfReportDigit[5] = 0x0B;
    Port_DeferredAction();
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(s[0].cslnk.begin(), s[0].cslnk.begin() + 4),
              (std::vector<uint8_t>{0x20, 0, 0, 1}));
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{0x0B}));
    board(12);
}

} // namespace
