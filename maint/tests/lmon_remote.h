// A remote operator on the board's maintenance port (TCP 5003) from the lan
// namespace, and the fixture that starts the console tasks in the board
// namespace of one topology per test program.
//
//   lan ns                               board ns
//   client 10.20.0.1  --- TCP 5003 --->  eth0 10.20.0.2  (LMON_Task)
//                                        serial console pty <- Operator
#pragma once

#include "maint/lmon.h"
#include "maint/maint.h"
#include "maint/tests/stop_at_exit.h"

#include "platform/testing/netns.h"
#include "sys/tests/console_operator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

// Per file, as the operator is.
namespace
{

auto has(const std::string& what)
{
    return [what](const std::string& got) { return got.find(what) != std::string::npos; };
}

NetnsTopology* g_topo;

// One TCP connection to the board's maintenance port.
class Remote
{
public:
    Remote()
    {
        NetnsTopology::run_in(g_topo->lan(), [&] {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(LMON_PORT);
            inet_pton(AF_INET, NetnsTopology::kBoardEth0, &a.sin_addr);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        });
    }
    ~Remote() { close(); }
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    bool ok() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void type(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // Reads until done holds, 5 s pass or the board closes; *closed tells which.
    template <typename Pred> std::string read_until(Pred done, bool* closed = nullptr)
    {
        std::string got;
        auto end = Clock::now() + std::chrono::seconds(5);
        if (closed)
            *closed = false;
        while (!done(got) && Clock::now() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    bool closed_by_board()
    {
        bool closed = false;
        read_until([](const std::string&) { return false; }, &closed);
        return closed;
    }
    // One command line; what it printed up to the next prompt.
    std::string cmd(const std::string& text)
    {
        type(text + "\r");
        return read_until(has("main> "));
    }

private:
    int fd_ = -1;
};

// The topology and the console tasks in its board namespace, once per
// suite; each test starts with the serial console drained.
class LmonNetnsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        Operator& op = Operator::get();
        ASSERT_TRUE(op.ok());
        g_topo = new NetnsTopology();
        ASSERT_TRUE(g_topo->ok());
        int rc = -1;
        NetnsTopology::run_in(g_topo->board(), [&] { rc = SYS_StartUartThread(); });
        ASSERT_EQ(rc, 0);
        op.read_until(has("Maintenance Utility"));
    }
    static void TearDownTestSuite()
    {
        delete g_topo;
        g_topo = nullptr;
    }
    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        ASSERT_TRUE(g_topo && g_topo->ok());
        Operator::get().drain();
    }
};

} // namespace
