// Starts the console tasks once per test program, as the gateway's
// start-up does: every suite that drives the maintenance machinery calls
// it first, since each test may run alone in its own process. The tasks
// and the operator are shared by every file of a program, and the tasks
// start on the operator's root, which lives as long as they do.
#pragma once

#include "maint/maint.h"
#include "maint/tests/stop_at_exit.h"
#include "platform/board.h"
#include "sys/tests/console_operator.h"

#include <gtest/gtest.h>
#include <string>

inline bool& console_started()
{
    static bool started = false;
    return started;
}

inline void start_console()
{
    Operator& op = Operator::get();
    ASSERT_TRUE(op.ok());
    if (!console_started()) {
        console_started() = true;
        const std::string was = plat_root();
        plat_set_root(op.root());
        const int rc = SYS_StartUartThread();
        plat_set_root(was);
        ASSERT_EQ(rc, 0);
        std::string got = op.read_until(
            [](const std::string& s) { return s.find("Maintenance Utility") != std::string::npos; });
        ASSERT_NE(got.find("Orvan System"), std::string::npos) << got;
    }
}
