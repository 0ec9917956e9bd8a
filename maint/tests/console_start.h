// Starts the console tasks once per test program, as the gateway's
// start-up does: every suite that drives the maintenance machinery calls
// it first, since each test may run alone in its own process.
#pragma once

#include "maint/maint.h"
#include "maint/tests/stop_at_exit.h"
#include "sys/tests/console_operator.h"

#include <gtest/gtest.h>
#include <string>

// Per file, as the operator is: an inline function shared between files
// would start another file's operator.
namespace
{

inline void start_console()
{
    static bool started = false;
    Operator& op = Operator::get();
    ASSERT_TRUE(op.ok());
    if (!started) {
        started = true;
        ASSERT_EQ(SYS_StartUartThread(), 0);
        std::string got = op.read_until(
            [](const std::string& s) { return s.find("Maintenance Utility") != std::string::npos; });
        ASSERT_NE(got.find("Orvan System"), std::string::npos) << got;
    }
}

} // namespace
