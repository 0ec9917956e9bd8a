// UT timer service (one-second ticks) and trace log presets.
#include "VOCE/common/voce/ut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class UtTimer : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(UT_Init(), 0); }
    void TearDown() override { UT_Close(); }
};

struct Fired {
    std::mutex m;
    std::vector<std::pair<int, Clock::time_point>> calls;
    void add(int id)
    {
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back(id, Clock::now());
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<int> out;
        for (auto& c : calls)
            out.push_back(c.first);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
};

struct Probe {
    Fired* fired;
    int id;
    Timer* self = nullptr;
    int rearm = 0;      // times the callback re-arms its own timer
    Timer* stop = nullptr;
};

void on_fire(void* p)
{
    auto* pr = static_cast<Probe*>(p);
    pr->fired->add(pr->id);
    if (pr->stop)
        UT_StopTimer(pr->stop);
    if (pr->rearm > 0) {
        --pr->rearm;
        UT_StartTimer(pr->self, 1, on_fire, pr);
    }
}

double since(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double>(t - t0).count();
}

TEST_F(UtTimer, FiresWithinItsSecondAndNotBefore)
{
    Fired f;
    Probe p{&f, 1};
    Timer* t = Timer_create();
    auto t0 = Clock::now();
    ASSERT_EQ(UT_StartTimer(t, 1, on_fire, &p), 0);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 300 && f.size() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return f.size() == 1;
    }());
    double dt = since(t0, f.calls[0].second);
    EXPECT_GE(dt, 1.0);
    EXPECT_LT(dt, 2.05);
    Timer_delete(t);
}

TEST_F(UtTimer, FireOrderFollowsExpiryAndTheHeadRule)
{
    // W is armed last but for the head's second: it goes before the head.
    // Equal expiries further back keep their arming order.
    Fired f;
    Probe x{&f, 'X'}, y{&f, 'Y'}, z{&f, 'Z'}, w{&f, 'W'};
    Timer* tx = Timer_create();
    Timer* ty = Timer_create();
    Timer* tz = Timer_create();
    Timer* tw = Timer_create();
    UT_StartTimer(tx, 1, on_fire, &x);
    UT_StartTimer(ty, 2, on_fire, &y);
    UT_StartTimer(tz, 2, on_fire, &z);
    UT_StartTimer(tw, 1, on_fire, &w);
    for (int i = 0; i < 400 && f.size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f.ids(), (std::vector<int>{'W', 'X', 'Y', 'Z'}));
    for (Timer* t : {tx, ty, tz, tw})
        Timer_delete(t);
}

TEST_F(UtTimer, StopDeleteAndRearmFromCallbacks)
{
    Fired f;
    Timer* periodic = Timer_create();
    Timer* victim = Timer_create();
    Timer* stopped = Timer_create();
    Timer* deleted = Timer_create();
    Timer* moved = Timer_create();
    Timer* selfStop = Timer_create();
    Probe pv{&f, 2};
    Probe pp{&f, 1, periodic, 1, victim};   // fires twice, first call stops victim
    Probe ps{&f, 3};
    Probe pd{&f, 4};
    Probe pm{&f, 5};
    Probe pself{&f, 6, selfStop, 0, selfStop};  // stops its own (already idle) timer
    auto t0 = Clock::now();
    UT_StartTimer(periodic, 1, on_fire, &pp);
    UT_StartTimer(victim, 2, on_fire, &pv);
    UT_StartTimer(stopped, 1, on_fire, &ps);
    UT_StopTimer(stopped);
    UT_StartTimer(deleted, 1, on_fire, &pd);
    Timer_delete(deleted);
    UT_StartTimer(moved, 1, on_fire, &pm);
    UT_StartTimer(moved, 2, on_fire, &pm);  // re-arm moves its one entry
    UT_StartTimer(selfStop, 1, on_fire, &pself);
    // A re-arm for 1 s made inside a tick lands on the tick after next.
    for (int i = 0; i < 600 && f.size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto ids = f.ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1), 2);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 5), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 6), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 0);
    for (auto& c : f.calls) {
        if (c.first == 5) {
            EXPECT_GE(since(t0, c.second), 2.0);
        }
    }
    for (Timer* t : {periodic, victim, stopped, moved, selfStop})
        Timer_delete(t);
}

TEST_F(UtTimer, NullArgumentArmsNothing)
{
    Timer* t = Timer_create();
    testing::internal::CaptureStdout();
    EXPECT_EQ(UT_StartTimer(t, 0, on_fire, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timer Data passed is NULL");
    UT_StopTimer(nullptr);
    Timer_delete(t);
}

TEST(UtTimerService, StartWithoutServiceFails)
{
    UT_Close();
    Timer* t = Timer_create();
    int arg;
    EXPECT_EQ(UT_StartTimer(t, 1, on_fire, &arg), -1);
    Timer_delete(t);
}

struct Levels {
    uint8_t v[6];
};

Levels levels()
{
    Levels l;
    for (int i = 0; i < 6; ++i)
        l.v[i] = g_VoceDbgLevel[i];
    return l;
}

void set_all(uint8_t x)
{
    for (auto& g : g_VoceDbgLevel)
        g = x;
}

TEST(UtTrace, PresetsSetTheTable)
{
    ASSERT_EQ(UT_Init(), 0);
    struct Case {
        uint8_t preset, value;
        Levels want;    // from all thresholds at 9
    };
    const Case cases[] = {
        {0, 2, {{6, 6, 6, 6, 2, 9}}}, {1, 2, {{1, 6, 6, 6, 2, 9}}}, {2, 1, {{1, 3, 6, 6, 1, 9}}},
        {3, 2, {{1, 1, 6, 6, 2, 9}}}, {4, 2, {{1, 1, 1, 6, 2, 9}}}, {5, 2, {{1, 6, 6, 1, 2, 9}}},
        {6, 2, {{1, 1, 1, 1, 2, 9}}}, {7, 6, {{9, 9, 9, 9, 9, 6}}}, {7, 1, {{9, 9, 9, 9, 9, 1}}},
        {7, 3, {{9, 9, 9, 9, 9, 9}}}, {8, 1, {{9, 9, 9, 9, 9, 9}}},
    };
    for (const Case& c : cases) {
        set_all(9);
        testing::internal::CaptureStdout();
        UT_SetDebugLevel(c.preset, c.value);
        std::string out = testing::internal::GetCapturedStdout();
        Levels got = levels();
        for (int m = 0; m < 6; ++m)
            EXPECT_EQ(got.v[m], c.want.v[m]) << "preset " << int(c.preset) << " module " << m;
        std::string banner = c.preset == 7 && c.value == 6 ? " [FALSE]"
                           : c.preset == 7 && c.value == 1 ? " [TRUE]"
                                                           : "";
        EXPECT_EQ(out, banner);
    }
    set_all(6);
    UT_Close();
}

TEST(UtTrace, PresetBeforeInitStillSetsAndReportsTheMissingSemaphore)
{
    UT_Close();
    set_all(6);
    testing::internal::CaptureStdout();
    UT_SetDebugLevel(7, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UT_SemWait:SSem pointer is NULL\n [TRUE]UT_SemPost:SSem pointer is NULL\n");
    EXPECT_EQ(g_VoceDbgLevel[UT_MOD_APP], 1);
    set_all(6);
}

TEST(UtTrace, ErrorLogDropsTextsLongerThan150)
{
    std::string s150(150, 'a'), s151(151, 'b');
    testing::internal::CaptureStdout();
    UT_ErrorLog(UT_MOD_UT, "%s", s150.c_str());
    UT_ErrorLog(UT_MOD_UT, "%s", s151.c_str());
    UT_ErrorLog(UT_MOD_UT, "x=%d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), s150 + "x=5");
}

} // namespace
