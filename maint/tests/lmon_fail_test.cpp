// Failed remote sign-ins slow their source, and many sources together.
#include "maint/lmon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace
{

uint32_t addr(int i)
{
    return htonl(0xC6336400u + static_cast<uint32_t>(i)); // 198.51.100.i
}

TEST(SignInFailures, SourcesThatRotateAreSlowedToo)
{
    // One failure each from 40 sources: each alone would wait 100 ms.
    for (int i = 1; i <= 40; i++)
        LMON_FailNote(addr(i), 1);
    EXPECT_LE(LMON_FailWaitMs(addr(1)), 10000);
    EXPECT_GE(LMON_FailWaitMs(addr(1)), 9000) << "a source waits as long as the board's failures say";
    EXPECT_GE(LMON_FailWaitMs(addr(41)), 9000) << "a fresh source is slowed as well";
    // A success forgets the run of failures across sources.
    LMON_FailNote(addr(41), 0);
    EXPECT_EQ(LMON_FailWaitMs(addr(42)), 0);
    EXPECT_LE(LMON_FailWaitMs(addr(1)), 100);
    for (int i = 1; i <= 40; i++)
        LMON_FailNote(addr(i), 0);
}

// The first failures across sources cost nothing extra: a few operators
// mistyping are not slowed beyond their own source's wait.
TEST(SignInFailures, AFewFailuresAcrossSourcesWaitOnlyPerSource)
{
    for (int i = 50; i < 54; i++)
        LMON_FailNote(addr(i), 1);
    EXPECT_EQ(LMON_FailWaitMs(addr(60)), 0);
    EXPECT_GT(LMON_FailWaitMs(addr(50)), 0);
    EXPECT_LE(LMON_FailWaitMs(addr(50)), 100);
    LMON_FailNote(addr(60), 0);
    for (int i = 50; i < 54; i++)
        LMON_FailNote(addr(i), 0);
}

} // namespace
