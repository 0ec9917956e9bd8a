// The maintenance port held by another socket when the console tasks
// start (a board whose last run left it taken): LMON_Task takes the port
// once it is free, without a restart.
#include "maint/tests/lmon_remote.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{

int g_holder = -1; // the socket that holds port 5003 in the board namespace

const bool g_hold = [] {
    lmon_board().before_tasks = [](NetnsTopology& topo) {
        NetnsTopology::run_in(topo.board(), [] {
            g_holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // As the task's own socket: the connection it serves leaves a
            // TIME-WAIT the task may bind over.
            int on = 1;
            ::setsockopt(g_holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(LMON_PORT);
            if (::bind(g_holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(g_holder, 4) != 0) {
                ::close(g_holder);
                g_holder = -1;
            }
        });
    };
    return true;
}();

class LmonHeldPort : public LmonNetnsTest
{
};

TEST_F(LmonHeldPort, TheTaskTakesThePortOnceItIsFree)
{
    ASSERT_TRUE(g_hold);
    ASSERT_GE(g_holder, 0) << "port 5003 could not be held";
    // While held, a connection from the lan reaches the holder, not the task.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    {
        Remote r;
        ASSERT_TRUE(r.ok());
        pollfd p = {g_holder, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        int c = ::accept(g_holder, nullptr, nullptr);
        ASSERT_GE(c, 0);
        ::close(c);
    }
    ::close(g_holder);
    g_holder = -1;
    // The task tries again every second: within a few, its greeting.
    std::string got;
    auto end = Clock::now() + std::chrono::seconds(5);
    while (got.find("- Welcome to") == std::string::npos && Clock::now() < end) {
        Remote r;
        if (r.ok())
            got = r.read_until(has("TCP_PASS : "));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(got.find("- Welcome to"), std::string::npos) << got;
}

} // namespace
