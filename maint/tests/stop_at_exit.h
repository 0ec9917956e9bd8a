// The maintenance task stops after a test program's last test: it could
// otherwise be acting on a line while the program's exit takes away what
// it uses (the board root, OpenSSL's tables).
#pragma once

#include "maint/maint.h"

#include <gtest/gtest.h>

class StopMaintAtExit : public ::testing::Environment
{
public:
    void TearDown() override { EXPECT_EQ(MAINT_Stop(10000), 0) << "the maintenance task stayed busy"; }
};

// One per program, whichever files include it.
inline ::testing::Environment* const g_stopMaintAtExit =
    ::testing::AddGlobalTestEnvironment(new StopMaintAtExit);
