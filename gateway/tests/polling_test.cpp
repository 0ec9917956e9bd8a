// Poll supervision: answers, event polls, loss of the call server.
#include "gw_fixture.h"

#include "sys/config.h"

#include <cstring>

namespace {

const uint8_t kBoard[4] = {0xAA, 0xBB, 0xCC, 0xDD};

class Polling : public GwTest {
protected:
    // Runs the supervision for n ticks; true when the board rebooted.
    bool run(int n)
    {
        try {
            for (int i = 0; i < n; ++i)
                Check_TAVP_Polling();
        } catch (const Rebooted&) {
            return true;
        }
        return false;
    }
    size_t registrations()
    {
        size_t n = 0;
        for (const SentMsg& m : sent())
            n += m.type() == 31;
        return n;
    }
};

TEST_F(Polling, PollIsAnsweredEventPollAnswerIsNot)
{
    deliver(msg(kBoard, 29, {}));
    std::vector<SentMsg> s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), 29);
    EXPECT_TRUE(s[0].body().empty());
    EXPECT_EQ(g_wTAVPPolling, 1);
    EXPECT_EQ(g_oPollSeen, 1);
    g_wEventPolling = 500;
    deliver(msg(kBoard, 29, {0xAA, 1, 1}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_wEventPolling, 0);
}

TEST_F(Polling, RegularPollsKeepTheBoardUp)
{
    deliver(msg(kBoard, 29, {}));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(run(1000));
        deliver(msg(kBoard, 29, {}));
    }
    for (const SentMsg& m : sent())
        EXPECT_TRUE(m.body().empty());                   // no event polls
}

TEST_F(Polling, SilentServerRebootsTheIdleBoardAfter14000Ticks)
{
    deliver(msg(kBoard, 29, {}));
    EXPECT_FALSE(run(13998));
    EXPECT_TRUE(run(1));
    EXPECT_EQ(key("RESETCAUSE"), "33");
    EXPECT_EQ(key("RESET_TAVO"), "tavo polling 140s");
}

TEST_F(Polling, BlockedPortNeverRebootsForThis)
{
    deliver(msg(kBoard, 29, {}));
    g_oBlkChannel[5] = 1;
    EXPECT_FALSE(run(3 * 14000));
    EXPECT_LT(g_wTAVPPolling, 14000);
    EXPECT_EQ(key("RESETCAUSE"), "<missing>");
}

TEST_F(Polling, ConnectedCallReRegistersTenTimesThenReboots)
{
    deliver(msg(kBoard, 29, {}));
    g_oVoiceConnected[2] = 1;
    g_oRegistered = 1;                                    // the call runs on a registered board
    sent();
    for (int round = 1; round <= 10; ++round) {
        g_oPollSeen = 1;                                  // the board goes on waiting
        EXPECT_FALSE(run(13999)) << round;
        EXPECT_EQ(registrations(), 1u) << round;
        EXPECT_EQ(g_oRegistered, 1) << "the re-registration keeps the call's registration";
    }
    g_oPollSeen = 1;
    EXPECT_TRUE(run(13999));
    EXPECT_EQ(key("RESETCAUSE"), "33");
}

TEST_F(Polling, RemoteModeSendsEventPollsEvery2000Ticks)
{
    g_oRemoteMode = 1;
    g_oSysToneReady = 1;
    g_oPollSeen = 1;
    g_wTAVPPolling = 0;
    std::vector<int> at;
    for (int t = 1; t <= 13999; ++t) {
        ASSERT_FALSE(run(1));
        for (const SentMsg& m : sent()) {
            EXPECT_EQ(m.body(), (std::vector<uint8_t>{0xAA, 1, 1}));
            at.push_back(t);
        }
    }
    EXPECT_EQ(at, (std::vector<int>{2000, 4000, 6000, 8000, 10000, 12000}));
    EXPECT_TRUE(run(1));
    EXPECT_EQ(key("RESET_TAVO"), "tavo Event polling");
}

} // namespace
