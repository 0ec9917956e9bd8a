// The operator's end of the serial console "<root>/console", for tests:
// the board's line 0 is the pty, and the test types and reads here.
#pragma once

#include "sys/cons.h"
#include "sys/line.h"

#include "platform/testing/board_root.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
} // namespace

// The operator's end of the console, opened once per program and shared by
// every file of it: the process has one console pty, published once under
// the operator's root.
class Operator
{
public:
    static Operator& get()
    {
        static Operator op;
        return op;
    }
    // The root the console is published under.
    const std::string& root() const { return root_.path(); }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void type(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), (ssize_t)s.size()); }
    // Reads until `done` holds for what arrived, or 5 s pass.
    template <typename Pred> std::string read_until(Pred done, bool pump = false)
    {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done(got) && std::chrono::steady_clock::now() < end) {
            if (pump)
                CONS_OutPump();
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, pump ? 1 : 50) == 1) {
                char buf[4096];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<size_t>(n));
            }
        }
        return got;
    }
    // What arrives within a short quiet period.
    std::string drain()
    {
        std::string got;
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) != 1)
                return got;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

private:
    Operator()
    {
        LINE_Init(); // creates the pty and publishes its operator end
        fd_ = ::open(root_.host("/console").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios t;
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
    }
    TempBoardRoot root_;
    int fd_ = -1;
};
