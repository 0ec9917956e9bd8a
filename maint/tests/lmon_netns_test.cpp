// Remote maintenance over TCP port 5003 from the lan namespace, and the
// take-back from the serial console.
//
//   lan ns                               board ns
//   client 10.20.0.1  --- TCP 5003 --->  eth0 10.20.0.2  (LMON_Task)
//                                        serial console pty <- Operator
#include "maint/tests/lmon_remote.h"

#include "platform/board.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

class RemoteMaint : public LmonNetnsTest
{
protected:
    Operator& serial() { return Operator::get(); }

    // Connects and signs in with password; true when accepted.
    bool sign_in(Remote& r, const std::string& password)
    {
        if (!r.ok())
            return false;
        std::string got = r.read_until(has("TCP_PASS : "));
        EXPECT_NE(got.find("- Welcome to"), std::string::npos) << got;
        r.type(password + "\r");
        got = r.read_until(has("accepted!"));
        return got.find("OK! You are accepted!") != std::string::npos;
    }
    void take_back()
    {
        serial().read_until(has("SVC_PASS : "));
        serial().type("gulpa\r");
        std::string got = serial().read_until(has("halted!"));
        EXPECT_NE(got.find("OK! TCP maintenance has been halted!"), std::string::npos) << got;
    }
    void end_maint_session_on_serial()
    {
        if (!MAINT_IsActive())
            return;
        serial().type("x\r");
        serial().read_until(has("Maintenance Utility"));
    }
};

TEST_F(RemoteMaint, SignInHandsTheConsoleOverAndTakeBackReturnsIt)
{
    Remote r;
    ASSERT_TRUE(r.ok());
    std::string got = r.read_until(has("TCP_PASS : "));
    r.type("wrong\r");
    got = r.read_until(has("TCP_PASS : "));
    EXPECT_NE(got.find("*****"), std::string::npos) << got;
    r.type("wintrofaskel\r");
    got = r.read_until(has("accepted!"));
    EXPECT_NE(got.find("OK! You are accepted!"), std::string::npos) << got;
    got = serial().read_until(has("SVC_PASS : "));
    EXPECT_NE(got.find("### The maintenance console was changed to remote tcp mode!"), std::string::npos) << got;
    // The first remote key wakes the maintenance task, whose login follows.
    r.type("\r");
    got = r.read_until(has("Enter Password: "));
    ASSERT_NE(got.find("Enter Password: "), std::string::npos) << got;
    r.type("zorfu\r");
    got = r.read_until(has("main> "));
    ASSERT_NE(got.find("main> "), std::string::npos) << got;
    r.type("help\r");
    got = r.read_until(has("Exit Monitor Mode"));
    EXPECT_NE(got.find("Display Help on Menu"), std::string::npos);
    // A wrong take-back password is asked again; the right one ends the
    // remote session with the warning.
    serial().type("nope\r");
    serial().read_until(has("SVC_PASS : "));
    serial().type("dankwiprel\r");
    got = serial().read_until(has("halted!"));
    EXPECT_NE(got.find("OK! TCP maintenance has been halted!"), std::string::npos) << got;
    bool closed = false;
    got = r.read_until([](const std::string&) { return false; }, &closed);
    EXPECT_NE(got.find("Supervisor console want to connect! Bye..."), std::string::npos) << got;
    EXPECT_TRUE(closed);
    // The session runs on in the serial console.
    ASSERT_EQ(MAINT_IsActive(), 1);
    serial().type("help sys\r");
    got = serial().read_until(has("run linux command"));
    EXPECT_NE(got.find("run linux command"), std::string::npos) << got;
    end_maint_session_on_serial();
}

TEST_F(RemoteMaint, OneConnectionAtATime)
{
    Remote first;
    ASSERT_TRUE(first.ok());
    first.read_until(has("TCP_PASS : "));
    Remote second;
    if (second.ok()) {
        EXPECT_TRUE(second.closed_by_board());
    }
    first.type("kvomtra\r");
    ASSERT_NE(first.read_until(has("accepted!")).find("OK! You are accepted!"), std::string::npos);
    take_back();
    EXPECT_TRUE(first.closed_by_board());
    // Once the first has gone a new connection is admitted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Remote third;
    ASSERT_TRUE(sign_in(third, "kvomtra"));
    take_back();
}

TEST_F(RemoteMaint, FiveWrongPasswordsEndTheConnectionEmptyLinesCount)
{
    Remote r;
    ASSERT_TRUE(r.ok());
    r.read_until(has("TCP_PASS : "));
    // A line of 1600 blanks has no word: asked again, not counted.
    r.type(std::string(1600, ' '));
    r.read_until(has("TCP_PASS : "));
    for (int i = 0; i < 4; i++) {
        r.type(i == 0 ? "\r" : "bad\r");
        std::string got = r.read_until(has("TCP_PASS : "));
        ASSERT_NE(got.find("TCP_PASS : "), std::string::npos) << i;
    }
    r.type("kvomtr\r"); // the fifth, one letter short
    bool closed = false;
    std::string got = r.read_until([](const std::string&) { return false; }, &closed);
    EXPECT_NE(got.find("Sorry! You are not permitted. Bye..."), std::string::npos) << got;
    EXPECT_TRUE(closed);
    // The serial console was never given away.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    serial().drain();
    serial().type("\r");
    got = serial().read_until(has("Enter Password: "));
    EXPECT_NE(got.find("Enter Password: "), std::string::npos) << got;
    serial().type("\r");
    serial().drain();
    // A sign-in forgets the source's failures: later tests are not slowed.
    Remote again;
    ASSERT_TRUE(sign_in(again, "kvomtra"));
    take_back();
}

TEST_F(RemoteMaint, ADroppedConnectionLeavesTheSessionOnTheSerialConsole)
{
    Remote r;
    ASSERT_TRUE(sign_in(r, "kvomtra"));
    serial().read_until(has("SVC_PASS : "));
    r.type("\r");
    r.read_until(has("Enter Password: "));
    r.type("zorfu\r");
    r.read_until(has("main> "));
    ASSERT_EQ(MAINT_IsActive(), 1);
    r.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    serial().drain();
    serial().type("help exit\r");
    std::string got = serial().read_until(has("Exit Monitor Mode"));
    EXPECT_NE(got.find("Exit Monitor Mode"), std::string::npos) << got;
    // The take-back dialog went with the connection: its password is now
    // just a command word.
    end_maint_session_on_serial();
    // A new connection is admitted again.
    Remote again;
    ASSERT_TRUE(sign_in(again, "kvomtra"));
    take_back();
}

// Each wrong password makes its source wait longer before the next try,
// and a new connection from that source waits too; five tries per
// connection still end it.
TEST_F(RemoteMaint, FailedSignInsSlowTheirSourceMoreAndMore)
{
    using std::chrono::milliseconds;
    auto elapsed = [](Clock::time_point t) {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
    };
    Remote r;
    ASSERT_TRUE(r.ok());
    r.read_until(has("TCP_PASS : "));
    std::vector<long> waits;
    for (int i = 0; i < 4; i++) {
        auto t = Clock::now();
        r.type("bad\r");
        ASSERT_NE(r.read_until(has("TCP_PASS : ")).find("TCP_PASS : "), std::string::npos) << i;
        waits.push_back(static_cast<long>(elapsed(t)));
    }
    EXPECT_GE(waits[0], 80);
    EXPECT_GE(waits[3], 700) << "the fourth failure waits 800 ms";
    EXPECT_GT(waits[3], waits[0] * 4);
    r.type("bad\r");
    EXPECT_TRUE(r.closed_by_board()) << "five tries per connection";
    // A new connection from the same source waits before its first prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t = Clock::now();
    Remote again;
    ASSERT_TRUE(again.ok());
    again.read_until(has("TCP_PASS : "));
    EXPECT_GE(elapsed(t), 1000) << "the fifth failure's 1600 ms are waited out";
    // The right password is still taken, and forgets the failures.
    again.type("kvomtra\r");
    ASSERT_NE(again.read_until(has("accepted!")).find("OK! You are accepted!"), std::string::npos);
    take_back();
    EXPECT_TRUE(again.closed_by_board());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t = Clock::now();
    Remote third;
    ASSERT_TRUE(third.ok());
    third.read_until(has("TCP_PASS : "));
    EXPECT_LT(elapsed(t), 600);
    third.close();
}

// Sources that rotate: one wrong password each from eight lan addresses;
// the later ones wait as the board's run of failures says.
TEST_F(RemoteMaint, FailuresFromRotatingAddressesSlowThemToo)
{
    using std::chrono::milliseconds;
    const std::string lan = lmon_board().topo->lan();
    auto source = [](int i) { return "10.20.0." + std::to_string(100 + i); };
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(NetnsTopology::sh(lan, "ip addr add " + source(i) + "/24 dev lan0"), 0);
    // A connection from address i; -1 when refused.
    auto connect_from = [&](int i) {
        int fd = -1;
        NetnsTopology::run_in(lan, [&] {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in me = {}, board = {};
            me.sin_family = board.sin_family = AF_INET;
            inet_pton(AF_INET, source(i).c_str(), &me.sin_addr);
            board.sin_port = htons(LMON_PORT);
            inet_pton(AF_INET, NetnsTopology::kBoardEth0, &board.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&board), sizeof board) != 0) {
                ::close(fd);
                fd = -1;
            }
        });
        return fd;
    };
    // Reads from fd until text arrives or 15 s pass.
    auto read_for = [](int fd, const std::string& text) {
        std::string got;
        auto end = Clock::now() + std::chrono::seconds(15);
        while (got.find(text) == std::string::npos && Clock::now() < end) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            char buf[512];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got.find(text) != std::string::npos;
    };
    for (int i = 0; i < 8; i++) {
        int fd = -1;
        // The board admits one connection at a time; the last may still be closing.
        for (int t = 0; t < 100 && fd < 0; t++) {
            fd = connect_from(i);
            if (fd >= 0 && !read_for(fd, "TCP_PASS : ")) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0)
                std::this_thread::sleep_for(milliseconds(50));
        }
        ASSERT_GE(fd, 0) << source(i);
        auto t = Clock::now();
        ASSERT_EQ(::send(fd, "bad\r", 4, MSG_NOSIGNAL), 4);
        EXPECT_TRUE(read_for(fd, "TCP_PASS : ")) << source(i);
        // Each address failed once (100 ms of its own); the eighth failure in
        // a row makes the board's 800 ms.
        if (i == 7) {
            EXPECT_GE(std::chrono::duration_cast<milliseconds>(Clock::now() - t).count(), 600)
                << "the eighth address was not slowed";
        }
        ::close(fd);
        std::this_thread::sleep_for(milliseconds(150)); // the board sees it gone
    }
    int fd = -1;
    for (int t = 0; t < 100 && fd < 0; t++) {
        fd = connect_from(8);
        if (fd >= 0 && !read_for(fd, "TCP_PASS : ")) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0)
            std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_GE(fd, 0);
    // The right password is still taken, and forgets the run of failures.
    ASSERT_EQ(::send(fd, "kvomtra\r", 8, MSG_NOSIGNAL), 8);
    EXPECT_TRUE(read_for(fd, "accepted!"));
    take_back();
    ::close(fd);
    for (int i = 0; i < 9; i++)
        NetnsTopology::sh(lan, "ip addr del " + source(i) + "/24 dev lan0");
}

// "sys" from the network runs confined: not root, nothing writable outside
// the board root, and the ping form still reaches the lan.
TEST_F(RemoteMaint, SysOverTcpRunsUnprivilegedAndCannotWriteOutsideTheBoardRoot)
{
    const std::string scratch = plat_root() + "/scratch";
    ::chmod(plat_root().c_str(), 0755);
    ::mkdir(scratch.c_str(), 0777);
    ::chmod(scratch.c_str(), 0777);
    char tmpl[] = "/tmp/kema-sys-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string outside = tmpl;
    ::chmod(outside.c_str(), 0777);

    Remote r;
    ASSERT_TRUE(sign_in(r, "kvomtra"));
    serial().read_until(has("SVC_PASS : "));
    r.type("\r");
    r.read_until(has("Enter Password: "));
    r.type("zorfu\r");
    ASSERT_NE(r.read_until(has("main> ")).find("main> "), std::string::npos);
    auto run = [&](const std::string& line) {
        r.type(line + "\r");
        return r.read_until(has("main> "));
    };
    run("sys id -u > " + scratch + "/id");
    run("sys touch " + outside + "/x /etc/kema-sys-probe " + scratch + "/in");
    run("sys sh -c 'ping -c 1 -W 2 " + std::string(NetnsTopology::kLanEth0) + "' > " + scratch + "/ping");
    take_back();

    auto slurp = [](const std::string& path) {
        std::string s;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                s.append(buf, n);
            std::fclose(f);
        }
        return s;
    };
    EXPECT_EQ(slurp(scratch + "/id"), "65534\n");
    EXPECT_NE(::access((outside + "/x").c_str(), F_OK), 0) << "wrote outside the board root";
    EXPECT_NE(::access("/etc/kema-sys-probe", F_OK), 0) << "wrote outside the board root";
    EXPECT_EQ(::access((scratch + "/in").c_str(), F_OK), 0) << "the board root is writable";
    EXPECT_NE(slurp(scratch + "/ping").find("1 received"), std::string::npos) << slurp(scratch + "/ping");
    ::rmdir(outside.c_str());
    std::remove("/etc/kema-sys-probe");
}

// After a reset typed over TCP the board closed that connection first, so
// it sits in TIME-WAIT on port 5003 when the rebooted board listens again.
TEST(LmonListen, ListensAgainWhileTheLastConnectionIsInTimeWait)
{
    KEMA_REQUIRE_ROOT();
    NetnsTopology topo;
    ASSERT_TRUE(topo.ok());
    auto addr = [](const char* ip) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(LMON_PORT);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    };
    auto connect_from_lan = [&] {
        int fd = -1;
        NetnsTopology::run_in(topo.lan(), [&] {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = addr(NetnsTopology::kBoardEth0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                fd = -1;
            }
        });
        return fd;
    };
    // The board before its reset: listens, takes a connection, closes it first.
    int old = -1;
    NetnsTopology::run_in(topo.board(), [&] { old = LMON_Listen(LMON_PORT); });
    ASSERT_GE(old, 0);
    int client = connect_from_lan();
    ASSERT_GE(client, 0);
    int served = -1;
    for (int i = 0; i < 200 && served < 0; i++) {
        served = ::accept(old, nullptr, nullptr);
        if (served < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(served, 0);
    ::close(served);
    ::close(old);
    char b;
    EXPECT_EQ(::recv(client, &b, 1, 0), 0); // the board's FIN
    ::close(client);
    std::string tw;
    for (int i = 0; i < 100 && tw.find("TIME-WAIT") == std::string::npos; i++) {
        tw = NetnsTopology::sh_out(topo.board(), "ss -tan state time-wait sport = :5003");
        if (tw.find("10.20.0.2:5003") == std::string::npos)
            tw.clear();
        else
            tw = "TIME-WAIT";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(tw, "TIME-WAIT") << "no connection in TIME-WAIT on port 5003";
    // The rebooted board.
    int again = -1;
    NetnsTopology::run_in(topo.board(), [&] { again = LMON_Listen(LMON_PORT); });
    ASSERT_GE(again, 0) << "port 5003 not bound again";
    int next = connect_from_lan();
    EXPECT_GE(next, 0);
    if (next >= 0)
        ::close(next);
    ::close(again);
}

} // namespace
