// A remote operator on the board's maintenance port (TCP 5003) from the lan
// namespace, and the fixture that starts the console tasks in the board
// namespace of one topology per test program (the tasks run for the life
// of the process, so every suite of every file shares them).
//
//   lan ns                               board ns
//   client 10.20.0.1  --- TCP 5003 --->  eth0 10.20.0.2  (LMON_Task)
//                                        serial console pty <- Operator
#pragma once

#include "maint/lmon.h"
#include "maint/maint.h"
#include "maint/tests/stop_at_exit.h"

#include "platform/board.h"
#include "platform/testing/netns.h"
#include "sys/tests/console_operator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The program's topology and whether the console tasks started in it;
// the topology goes when the process ends.
struct LmonBoard {
    std::unique_ptr<NetnsTopology> topo;
    bool tried = false;
    int rc = -1; // of the console tasks' start
    // Run in the new topology before the console tasks start (a program's
    // own set-up).
    std::function<void(NetnsTopology&)> before_tasks;
};

inline LmonBoard& lmon_board()
{
    static LmonBoard b;
    return b;
}

namespace
{

auto has(const std::string& what)
{
    return [what](const std::string& got) { return got.find(what) != std::string::npos; };
}


// One TCP connection to the board's maintenance port.
class Remote
{
public:
    Remote()
    {
        NetnsTopology::run_in(lmon_board().topo->lan(), [&] {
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

// The topology and the console tasks in its board namespace, made by the
// first suite of the program; each test starts with the serial console
// idle and drained.
class LmonNetnsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        LmonBoard& b = lmon_board();
        if (geteuid() != 0 || b.tried)
            return;
        b.tried = true;
        Operator& op = Operator::get();
        ASSERT_TRUE(op.ok());
        b.topo = std::make_unique<NetnsTopology>();
        ASSERT_TRUE(b.topo->ok());
        if (b.before_tasks)
            b.before_tasks(*b.topo);
        const std::string was = plat_root();
        plat_set_root(op.root()); // the tasks live on the operator's root
        NetnsTopology::run_in(b.topo->board(), [&] { b.rc = SYS_StartUartThread(); });
        plat_set_root(was);
        ASSERT_EQ(b.rc, 0);
        op.read_until(has("Maintenance Utility"));
    }
    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        LmonBoard& b = lmon_board();
        ASSERT_TRUE(b.topo && b.topo->ok() && b.rc == 0) << "the board's topology or its console tasks did not start";
        Operator& op = Operator::get();
        op.drain();
        // A session an earlier test left on the serial console ends: each
        // test starts at the idle console.
        if (MAINT_IsActive()) {
            op.type("x\r");
            std::string got = op.read_until(has("Maintenance Utility"));
            ASSERT_NE(got.find("Maintenance Utility"), std::string::npos) << got;
            op.drain();
        }
    }
};

} // namespace
