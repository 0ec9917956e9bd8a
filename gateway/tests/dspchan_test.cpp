// DSP channel creation, destruction, tones and the T.38 switch with the
// pass-through call replaced by a recorder; the bring-up and a full
// create/destroy against dspsim.
#include "gw_fixture.h"

#include "gateway/dspchan.h"
#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/systone.h"
#include "gateway/tests/dsp_lib.h"
#include "gateway/tests/dsp_sim.h"
#include "VOCE/common/voce/dmgr.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"
#include "platform/device.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Sent = PassThruSent;
// The recorder's list, in sending order. It keeps growing until cleared, so a test that checks
// several set-ups must empty it between them.
std::vector<Sent>& g_sent = g_passthru;

// Negative so that they can't clash with an index into g_stPassThruCmds; they let one list of
// numbers also name records held outside that table.
constexpr int kGain = -1;
constexpr int kRedirect = -2;

// uFifoLength counts bytes and words holds 16-bit units, so an odd length rounds up: 9 bytes make
// 5 words. Only the size and words 1 and 2 are compared. Later words are left out because they can
// be patched before sending, as word 4 of entries 47 to 49 is. The size test must come before
// words[2] is read.
bool same_cmd(const Sent& s, const PASSTHRU_CMD& r)
{
    return s.words.size() == (r.uFifoLength + 1) / 2 && s.words.size() >= 3 &&
           s.words[1] == r.ausFifo[1] && s.words[2] == r.ausFifo[2];
}

// Whether a sent record is table entry n (or the gain or a redirect record).
bool is_cmd(const Sent& s, int n)
{
    if (n == kGain)
        return same_cmd(s, g_stGainCmd);
    // Any of the three redirect records counts, so an expected list doesn't say which one was
    // sent.
    if (n == kRedirect)
        return same_cmd(s, g_stRedirectCmds[0]) || same_cmd(s, g_stRedirectCmds[1]) ||
               same_cmd(s, g_stRedirectCmds[2]);
    return same_cmd(s, g_stPassThruCmds[n]);
}

// Used for failure messages. The lowest matching table index wins, so entries that same_cmd can't
// tell apart print as the first of them. The gain and redirect records are tried only after the
// table, and -99 marks a record that matches nothing.
std::string describe(const std::vector<Sent>& sent)
{
    std::string out;
    for (const Sent& s : sent) {
        int found = -99;
        for (int n = 0; n < kPassThruCmds && found == -99; ++n)
            if (is_cmd(s, n))
                found = n;
        if (found == -99)
            found = is_cmd(s, kGain) ? kGain : is_cmd(s, kRedirect) ? kRedirect : -99;
        out += std::to_string(found) + " ";
    }
    return out;
}

// Order and number both count. The sizes are compared first, which also keeps the index inside
// g_sent, and one failure prints both lists in full.
void expect_cmds(const std::vector<int>& want)
{
    bool ok = g_sent.size() == want.size();
    for (size_t i = 0; ok && i < want.size(); ++i)
        ok = is_cmd(g_sent[i], want[i]);
    std::string w;
    for (int n : want)
        w += std::to_string(n) + " ";
    EXPECT_TRUE(ok) << "sent " << describe(g_sent) << "\nwant " << w;
}

int shell_calls;
std::string shell_last;
// Installed as g_pfnDspShell by DspChanOnSim: it notes the command and reports success without
// running it, so the host's network set-up stays untouched.
int shell(const char* cmd)
{
    ++shell_calls;
    shell_last = cmd;
    return 0;
}

// Runs the channel code with the recorder in place and, unless a derived class brings it up, with
// the DSP library down. Library calls therefore fail, and several tests rely on that failure to
// show whether a call got as far as the library.
class DspChan : public PassThruTest {
protected:
    void SetUp() override
    {
        PassThruTest::SetUp();
        g_oDualFilter = 0;
        // These per-port arrays are globals that outlive a test. -1 means no channel and 255 means
        // no tone held back; 0 would be a real value in both.
        for (int p = 0; p < 32; ++p) {
            g_uiConId[p] = -1;
            g_dwFaxSwitchArmed[p] = 0;
            g_oFaxCall[p] = 0;
            g_oUdTraceEnable[p] = g_oUdTraceSpu[p] = g_oUdRedirectOn[p] = 0;
            g_oDtmfStartFlag[p] = 0;
            g_oPendingTone[p] = 255;
            g_oBlkChannel[p] = 0;
        }
        std::memset(g_stConfRoom, 0, sizeof g_stConfRoom);
        // Discards text written so far, so that a test reads only its own output.
        console();
    }
};

TEST_F(DspChan, CreationSendsTheStandardCommandsForEachSetUp)
{
    // dual, armed, faxCall, trace and spu are set before the call; cmds, spuAfter and redirectOn
    // are expected after it.
    struct Case {
        const char* name;
        uint8_t dual, armed, faxCall, trace, spu;
        std::vector<int> cmds;
        uint8_t spuAfter, redirectOn;
    };
    // Each row differs from the plain one by what its setting adds. An armed fax switch replaces
    // 56 with 36 and 55, and a fax call drops 55 as well. The dual filter and the trace each wrap
    // their commands between 7 and 6. Bit 0x01 in spu adds 43, 45 and 47 to 49 to the trace and
    // turns 0x01 into 0x81.
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 0, {kGain, 56, 73, 74}, 0, 0},
        {"dual filter", 1, 0, 0, 0, 0, {7, 82, 6, kGain, 56, 73, 74}, 0, 0},
        {"fax armed", 0, 1, 0, 0, 0, {kGain, 36, 55, 73, 74}, 0, 0},
        {"fax call", 0, 1, 1, 0, 0, {kGain, 36, 73, 74}, 0, 0},
        {"tdm trace", 0, 0, 0, 1, 0, {kGain, 56, 7, kRedirect, 0, 2, 58, 6, 73, 74}, 0, 1},
        {"packet trace", 0, 0, 0, 1, 0x01,
         {kGain, 56, 7, kRedirect, 0, 2, 43, 45, 47, 48, 49, 58, 6, 73, 74}, 0x81, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        g_oDualFilter = c.dual;
        g_dwFaxSwitchArmed[4] = c.armed;
        g_oFaxCall[4] = c.faxCall;
        g_oUdTraceEnable[4] = c.trace;
        g_oUdTraceSpu[4] = c.spu;
        g_oUdRedirectOn[4] = 0;
        g_aoPortDtmfGain[4] = 10;
        Voce_Create_Channel(4);
        EXPECT_EQ(g_uiConId[4], 4);
        expect_cmds(c.cmds);
        // Redirect records go out under id 0; the other commands carry the channel number.
        for (const Sent& s : g_sent)
            EXPECT_EQ(s.id, is_cmd(s, kRedirect) ? 0u : 4u);
        for (const Sent& s : g_sent)
            if (is_cmd(s, 47) || is_cmd(s, 48) || is_cmd(s, 49)) {
                // Word 4 is the switch in entries 47 to 49: 1 here, 0 when the channel is
                // destroyed.
                EXPECT_EQ(s.words.at(4), 1);
            }
        EXPECT_EQ(g_oUdTraceSpu[4], c.spuAfter);
        EXPECT_EQ(g_oUdRedirectOn[4], c.redirectOn);
        g_uiConId[4] = -1;
    }
}

TEST_F(DspChan, AConferenceMemberGetsNoChannel)
{
    // Port 7 is the second member of this room, so the trace must show the second ID, 3007.
    g_stConfRoom[2] = CONF_ROOM{9, 1, 2, {2002, 3007}, 0, {255, 7}};
    // A channel number is set beforehand to show that the refusal also resets it to -1.
    g_uiConId[7] = 7;
    Voce_Create_Channel(7);
    EXPECT_EQ(g_uiConId[7], -1);
    EXPECT_TRUE(g_sent.empty());
    std::string out = console();
    EXPECT_NE(out.find("Voce_Create_Channel >>> ConfPort=7, ConfID=3007"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(13, '%') + "Unable to Create Connection"), std::string::npos);
}

TEST_F(DspChan, DestructionUndoesTheTraceAndResetsTheCallState)
{
    // Each value checked below starts out different from its reset value, so a reset that is left
    // out shows up.
    g_uiConId[5] = 5;
    g_oUdTraceEnable[5] = 1;
    g_oUdTraceSpu[5] = 0x81;
    g_oUdRedirectOn[5] = 1;
    g_oBlkChannel[5] = 1;
    g_oPendingTone[5] = 7;
    g_oPortCodec[5] = 3;
    g_iLoopPartner[5] = 2;
    g_oConnectedRxTx[5][1] = 0;
    g_oFaxCall[5] = 1;
    SavedConfSrtp[5][0].rxSsrc = 0x1234;
    g_oLoopbackOn[5] = 1;
    g_aucSoftRestartChan = 1u << 5;
    Voce_Destroy_Channel(5);            // the library is down: a failure, traced
    // These undo the trace commands of creation. Entries 47 to 49 appear in both lists and differ
    // only in word 4.
    expect_cmds({1, 3, 44, 46, 47, 48, 49, 59, 60});
    for (const Sent& s : g_sent)
        if (is_cmd(s, 47) || is_cmd(s, 48) || is_cmd(s, 49)) {
            EXPECT_EQ(s.words.at(4), 0);
        }
    // Only 0x80 is cleared. The 0x01 stays, so the next creation on this port turns the packet
    // trace on again.
    EXPECT_EQ(g_oUdTraceSpu[5], 0x01);
    EXPECT_EQ(g_oUdRedirectOn[5], 0);
    EXPECT_EQ(g_oLoopbackOn[5], 0);
    // The port is released although the library call failed; the failure shows only in the trace
    // and in g_oDestroyFailCount.
    EXPECT_EQ(g_uiConId[5], -1);
    EXPECT_EQ(g_oBlkChannel[5], 2);
    EXPECT_EQ(g_oPendingTone[5], 255);
    EXPECT_EQ(g_oPortCodec[5], 255);
    EXPECT_EQ(g_iLoopPartner[5], -1);
    EXPECT_EQ(g_wToneCtrl_Fifo4[5], 0x1F);
    EXPECT_EQ(SavedConfSrtp[5][0].rxSsrc, 0u);
    EXPECT_EQ(g_aucSoftRestartChan, 0u);
    std::string out = console();
    EXPECT_NE(out.find("Unable to destroy connection : port=5"), std::string::npos) << out;
    EXPECT_NE(out.find("DEV_CONNECT : port=5"), std::string::npos) << out;
    EXPECT_EQ(g_oDestroyFailCount, 1);
}

TEST_F(DspChan, TheFourthFailedDestructionInARowReboots)
{
    g_oWatchdogEnable = 1;
    for (int i = 0; i < 3; ++i) {
        // Set again before each call, because a destruction leaves -1 here even when it fails.
        g_uiConId[1] = 1;
        EXPECT_NO_THROW(Voce_Destroy_Channel(1));
    }
    EXPECT_EQ(g_oWatchdogEnable, 1);
    g_uiConId[1] = 1;
    // Three failures are tolerated. The fourth switches the watchdog flag off and reboots, which
    // the test sees as the Rebooted exception.
    EXPECT_THROW(Voce_Destroy_Channel(1), Rebooted);
    EXPECT_EQ(g_oWatchdogEnable, 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("Voce_Destroy_Channel >>> ERROR!!! RESET!!! "));
}

TEST_F(DspChan, TonesDuringADigitAreHeldBack)
{
    g_oDtmfStartFlag[3] = 1;
    Voce_Start_Tone(3, 12, 0);          // no channel yet: created first
    EXPECT_EQ(g_uiConId[3], 3);
    EXPECT_EQ(g_oPendingTone[3], 12);
    std::string out = console();
    EXPECT_NE(out.find("Process_CSLNK_Msg : Voce_Create_Channel : 3 "), std::string::npos) << out;
    // The library is down, so a tone start that reached it would have left this error. Its absence
    // shows that the tone was only stored.
    EXPECT_EQ(out.find("Error in sending Commands thru VOCE_StartTone"), std::string::npos);

    Voce_Stop_Tone(3);
    // A held-back stop is stored as 0 and replaces the waiting tone 12; 255 would mean that
    // nothing is waiting.
    EXPECT_EQ(g_oPendingTone[3], 0);
    EXPECT_THAT(console(), ::testing::HasSubstr("TEST :: Hold Voce_Stop_Tone(3) off"));

    // The same call without a digit in progress now gets to the library and fails there.
    g_oDtmfStartFlag[3] = 0;
    Voce_Start_Tone(3, 12, 0);          // the library is down here
    EXPECT_THAT(console(), ::testing::HasSubstr("Error in sending Commands thru VOCE_StartTone"));

    g_uiConId[8] = -1;
    g_oPendingTone[8] = 255;
    Voce_Stop_Tone(8);                  // no channel: nothing at all
    EXPECT_EQ(g_oPendingTone[8], 255);
    EXPECT_EQ(console(), "");
}

TEST_F(DspChan, T38SwitchWhileDisabledDoesNothing)
{
    uint8_t saved = g_oT38Enable;
    g_oT38Enable = 0;
    uint32_t id = 4242;
    // Disabled counts as success: the return is 0 and the ID is left alone.
    EXPECT_EQ(Voce_Switch_T38(2, &id, 1), 0);
    EXPECT_EQ(id, 4242u);
    EXPECT_THAT(console(), ::testing::HasSubstr("T38 is not enable."));
    g_oT38Enable = 1;
    EXPECT_EQ(Voce_Switch_T38(2, &id, 1), -1);      // the library is down
    // The ID is written even though the switch fails, so callers must judge by the return value
    // and not by a changed ID.
    EXPECT_NE(id, 4242u);
    g_oT38Enable = saved;
}

TEST_F(DspChan, FaxSetUpSendsItsCommandsAndEndsWhenTheAddressIsRefused)
{
    g_uiConId[6] = 6;
    g_oUdTraceEnable[6] = 1;
    g_bFaxTcf = 1;
    g_oFaxEcmEnable = 1;
    testing::internal::CaptureStdout();
    // The port number travels in the pointer argument itself. Calling the thread function directly
    // keeps it on the test's thread, so its commands and output are complete when it returns.
    FaxPortConfigThread(reinterpret_cast<void*>(uintptr_t{6}));     // the library is down
    std::string out = testing::internal::GetCapturedStdout();
    expect_cmds({58, 7, kRedirect, 0, 2, 43, 45, 91, 92, 65});
    // Guards the index below: entry 91 is the eighth command, g_sent[7].
    ASSERT_GE(g_sent.size(), 8u);
    EXPECT_EQ(g_sent[7].words.at(4), 0x2301);
    EXPECT_EQ(g_oUdRedirectOn[6], 1);
    EXPECT_NE(out.find("Error in sending Commands thru VOCE_SetConnDestIpUdp for channel"),
              std::string::npos)
        << out;
    g_bFaxTcf = 0;
    g_oFaxEcmEnable = 0;
}

// ---- against dspsim ----

class DspChanOnSim : public DspChan {
protected:
    void SetUp() override
    {
        DspChan::SetUp();
        if (IsSkipped())
            return;
        KEMA_REQUIRE_DSP_NET();
        sim_ = std::make_unique<DspSim>(root_.path());
        ASSERT_TRUE(sim_->ok()) << "dspsim did not start";
        // Puts the real sender back in place of the recorder, so that pass-through commands reach
        // dspsim and g_sent stays empty. The library isn't opened here, because each test does
        // that through VAINIT.
        g_pfnPassThruSend = saved_;
        shellSaved_ = g_pfnDspShell;
        g_pfnDspShell = shell;
        shell_calls = 0;
    }
    void TearDown() override
    {
        g_pfnDspShell = shellSaved_;
        // The library is closed while dspsim is still running; only then are the relay device
        // closed and the simulator stopped.
        dsp_lib_close();
        if (g_iFastvoFd >= 0)
            dev_close(g_iFastvoFd);
        g_iFastvoFd = -1;
        sim_.reset();
        DspChan::TearDown();
    }
    std::unique_ptr<DspSim> sim_;
    DspShellFn shellSaved_ = nullptr;
};

TEST_F(DspChanOnSim, BringUpThenAChannelIsCreatedAndDestroyed)
{
    g_oDualFilter = 1;
    g_wVlanTag = 7;
    VAINIT();
    EXPECT_EQ(shell_calls, 1);
    EXPECT_EQ(shell_last, "ifconfig eth1 0.0.0.1 netmask 255.255.255.255");
    EXPECT_NE(g_pResultTree, nullptr);
    EXPECT_NE(g_pDspCmdTree, nullptr);
    EXPECT_EQ(g_wVlanTag, 0xFFFF);
    EXPECT_EQ(g_stPassThruCmds[41].ausFifo[4], 0x1004);
    std::string out = console();
    for (const char* t : {"VOCE_Init SUCCESS", "VOCE_OpenDevice SUCCESS", "passed!",
                          "VOCE_SetTdmParams SUCCESS",
                          "Command Successful thru VOCE_SetEthmac  for Device",
                          "Command Successful thru  VOCE_SetDeviceIPAddr for Device"})
        EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    // The relay device may not exist on the test host. The bring-up must then report it and carry
    // on.
    if (g_iFastvoFd < 0) {
        EXPECT_NE(out.find("VAINIT : dev(ipfilter) open fail!\r\n\r"), std::string::npos);
    }
    std::string log = sim_->ctl("log");
    EXPECT_NE(log.find("\"fcode\": 37"), std::string::npos);       // device command 75

    // The fax set-up of a channel gets through to the enable.
    Voce_Create_Channel(3);
    // With the library up, the set-up goes past the address step, where it ends when the library
    // is down, and enables the connection.
    g_oFaxEcmEnable = 1;
    g_oConnectLeg[3] = 1;
    FaxPortConfigThread(reinterpret_cast<void*>(uintptr_t{3}));
    g_oFaxEcmEnable = 0;
    out = console();
    EXPECT_NE(out.find("FOIP_SET_DATAGRAM End"), std::string::npos) << out;
    EXPECT_NE(out.find("Enabled Connection: 3"), std::string::npos) << out;
    Voce_Destroy_Channel(3);

    // A successful destruction starts the failure count again.
    g_oDestroyFailCount = 3;
    Voce_Create_Channel(2);
    EXPECT_EQ(g_uiConId[2], 2);
    Voce_Start_Tone(2, 12, 0);
    Voce_Stop_Tone(2);
    out = console();
    // With the library up and no digit in progress, both tone calls go straight through and leave
    // no error text.
    EXPECT_EQ(out.find("Error in sending Commands thru VOCE_StartTone"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error in sending Commands thru VOCE_StopTone"), std::string::npos) << out;
    Voce_Destroy_Channel(2);
    EXPECT_EQ(g_oDestroyFailCount, 0);
    EXPECT_EQ(g_uiConId[2], -1);
    EXPECT_THAT(console(), ::testing::HasSubstr("Port=2, Connection 2 Destroyed"));
}

TEST_F(DspChanOnSim, AnUnusableCodeVersionStopsTheBringUpBeforeTheRelayDevice)
{
    // Vsp_CheckSpuVersion returns 0 for this version. Clearing the log afterwards leaves only the
    // traffic of the bring-up to search.
    sim_->ctl("version VSP_4_0_7");
    sim_->ctl("clear");
    // Flushes stdio before the fork, so that buffered output isn't written once by each process.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The bring-up never returns in this case, so it runs in a child that can be killed. Should it
    // return, _exit ends the child without running the rest of the test program, and the waitpid
    // below notices.
    if (child == 0) {
        VAINIT();                       // fault mode: never returns
        _exit(3);
    }
    // The version is asked for; device command 75 (right after the check)
    // never follows, and the bring-up does not return.
    bool asked = false;
    // Waits up to 100 times 20 ms, about 2 s, for dspsim to log a received message.
    for (int i = 0; i < 100 && !asked; ++i) {
        asked = sim_->ctl("log").find("\"dir\": \"rx\"") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Gives the child time to do the wrong thing, either return or send the next command, before
    // its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    int st = 0;
    // With WNOHANG, 0 means that the child is still running.
    EXPECT_EQ(waitpid(child, &st, WNOHANG), 0) << "the bring-up returned";
    kill(child, SIGKILL);
    waitpid(child, &st, 0);
    EXPECT_TRUE(asked);
    EXPECT_EQ(sim_->ctl("log").find("\"fcode\": 37"), std::string::npos);
}

} // namespace

namespace {

// The call server's fax completion on an armed port reaches the DSP: its
// channel is rebuilt as a T.38 (FoIP, type 7) channel.
TEST_F(DspChanOnSim, AFaxCompletionFromTheCallServerSwitchesTheChannelOnTheDsp)
{
    VAINIT();
    Voce_Create_Channel(4);
    ASSERT_EQ(g_uiConId[4], 4);
    // No type 7 channel may exist yet, or the search after the switch would prove nothing.
    ASSERT_EQ(sim_->ctl("state").find("\"type\": 7"), std::string::npos);
    uint8_t savedT38 = g_oT38Enable;
    g_oT38Enable = 1;
    // Arms the port for the switch; it is set back to 0 at the end.
    usAppSwitchMask_g[4] = 0x15;
    console();
    const uint8_t complete = 255;
    Process_CSLNK_FaxTone(4, &complete, 1);
    EXPECT_EQ(g_oT38Switched[4], 1);
    std::string st;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The flag is checked right after the call, but the rebuilt channel may show up in dspsim
    // later, so its state is polled every 10 ms and the loop ends as soon as type 7 appears.
    do {
        st = sim_->ctl("state");
        if (st.find("\"type\": 7") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_NE(st.find("\"type\": 7"), std::string::npos) << "no T.38 channel within 5 s: " << st;
    EXPECT_THAT(console(),
                ::testing::HasSubstr("2. SendSwitchToT38 on eCOMPLETE for Connection 4 success"));
    std::vector<SentMsg> s = sent();
    // The call server must get exactly one message about the switch: type 74 with the single body
    // byte 0xFD.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 74);
    EXPECT_EQ(s[0].body(), (std::vector<uint8_t>{0xFD}));
    Voce_Destroy_Channel(4);
    // DspChan's own list of resets doesn't include these three globals, so they are put back here
    // for later tests.
    g_oT38Switched[4] = 0;
    usAppSwitchMask_g[4] = 0;
    g_oT38Enable = savedT38;
}

} // namespace
