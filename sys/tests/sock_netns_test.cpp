// Socket wrappers and the console over a TCP virtual line, inside a
// private board namespace (loopback only).
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/sock.h"

#include "platform/testing/netns.h"
#include "sys/tests/console_operator.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

class Sock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KEMA_REQUIRE_ROOT();
        topo_ = std::make_unique<NetnsTopology>();
        ASSERT_TRUE(topo_->ok());
    }
    // Runs fn in the board namespace with a connected pair: server side
    // (accepted) and client side, over 127.0.0.1.
    void with_pair(const std::function<void(int srv, int cli)>& fn)
    {
        NetnsTopology::run_in(topo_->board(), [&] {
            int ls = SOCK_TcpSocket();
            ASSERT_GE(ls, 0);
            SockAddrHost a = {AF_INET, 0, INADDR_LOOPBACK};
            ASSERT_EQ(SOCK_Bind(ls, &a), ls);
            ASSERT_EQ(SOCK_Listen(ls, 1), 0);
            sockaddr_in bound{};
            socklen_t bl = sizeof bound;
            getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &bl);
            int cli = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(connect(cli, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
            int srv = SOCK_Accept(ls, nullptr, nullptr);
            ASSERT_GE(srv, 0);
            SOCK_Close(ls);
            fn(srv, cli);
        });
    }
    std::unique_ptr<NetnsTopology> topo_;
};

bool wait_gone(int fd)
{
    auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (SOCK_PeerAlive(fd) == 0)
            return true;
        SYS_MsSleep(5);
    }
    return false;
}

TEST_F(Sock, RecvOnAnIdleNonBlockingSocketGivesZeroAndPeerAliveTellsItFromAClose)
{
    with_pair([](int srv, int cli) {
        ASSERT_EQ(SOCK_Fcntl(srv, F_SETFL, O_NONBLOCK), 0);
        char b[8];
        EXPECT_EQ(SOCK_Recv(srv, b, sizeof b, 0), 0);
        EXPECT_EQ(SOCK_PeerAlive(srv), 1);
        EXPECT_EQ(SOCK_Send(cli, "hi", 2, 0), 2);
        SYS_MsSleep(20);
        EXPECT_EQ(SOCK_PeerAlive(srv), 1) << "unread data is not a close";
        EXPECT_EQ(SOCK_Recv(srv, b, sizeof b, 0), 2);
        close(cli);
        EXPECT_TRUE(wait_gone(srv));
        EXPECT_EQ(SOCK_Recv(srv, b, sizeof b, 0), 0);
        SOCK_Close(srv);
    });
}

TEST_F(Sock, PeerAliveSeesAResetAndASocketWithoutPeer)
{
    with_pair([](int srv, int cli) {
        linger l = {1, 0}; // close sends a reset
        setsockopt(cli, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(cli);
        EXPECT_TRUE(wait_gone(srv));
        SOCK_Close(srv);
        int lone = SOCK_TcpSocket();
        EXPECT_EQ(SOCK_PeerAlive(lone), 0);
        SOCK_Close(lone);
    });
}

TEST_F(Sock, SelectTicksWaitsTenMillisecondsPerTick)
{
    with_pair([](int srv, int cli) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(srv, &rd);
        auto t0 = Clock::now();
        EXPECT_EQ(SOCK_SelectTicks(srv + 1, &rd, nullptr, nullptr, 25), 0);
        auto took = Clock::now() - t0;
        EXPECT_GE(took, std::chrono::milliseconds(240));
        EXPECT_LT(took, std::chrono::seconds(2));
        close(cli);
        SOCK_Close(srv);
    });
}

TEST_F(Sock, TcpVirtualLineTakesTheConsoleAndGivesItBackWhenThePeerCloses)
{
    with_pair([](int srv, int cli) {
        for (int i = 0; i < CONS_CHANNELS; i++) {
            CONS_OutDelete(i);
            CONS_InDelete(i);
        }
        CONS_OutInit();
        CONS_InInit();
        ASSERT_TRUE(Operator::get().ok());
        Operator::get().drain();
        ASSERT_EQ(CONS_OutCreate(0, 0, 16384, 1), 0);
        ASSERT_EQ(CONS_InCreate(0, 0, 1024, 1), 0);
        SOCK_Fcntl(srv, F_SETFL, O_NONBLOCK);

        int32_t line = LINE_AllocVirtual();
        ASSERT_GE(line, 2);
        ASSERT_NE(LINE_Register(line, TcpLine_Getc, TcpLine_Putc, TcpLine_Read, TcpLine_Write,
                                TcpLine_Readable, TcpLine_Close, reinterpret_cast<const uint8_t*>(&srv),
                                sizeof srv),
                  nullptr);
        CONS_OutRedirectAll(line);
        int32_t prev_in = CONS_InSetLine(0, line);
        ASSERT_EQ(prev_in, 0);

        CONS_Printf("remote prompt> ");
        while (CONS_OutPump()) {
        }
        char buf[64];
        pollfd p = {cli, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        ssize_t n = recv(cli, buf, sizeof buf, 0);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "remote prompt> ");
        EXPECT_EQ(Operator::get().drain(), "") << "the serial console saw nothing";

        ASSERT_EQ(send(cli, "q", 1, 0), 1);
        uint8_t key = 0;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (CONS_Getc(&key) != 0 && Clock::now() < end) {
            EXPECT_LE(LINE_Readable(line), 1);
            CONS_InPump();
        }
        EXPECT_EQ(key, 'q');

        // The line monitor's check: the peer closes, the console goes back.
        close(cli);
        ASSERT_TRUE(wait_gone(srv));
        LINE_Unregister(line);
        CONS_OutRestoreAll();
        CONS_InSetLine(0, prev_in);
        EXPECT_EQ(CONS_OutGetLine(0), 0);
        EXPECT_EQ(CONS_InGetLine(0), 0);
        EXPECT_EQ(fcntl(srv, F_GETFD), -1) << "unregistering closed the session socket";
        CONS_Printf("local again\n");
        EXPECT_EQ(Operator::get().read_until([](const std::string& s) { return s.size() >= 13; }, true),
                  "local again\r\n");
        EXPECT_EQ(LINE_AllocVirtual(), line);
        for (int i = 0; i < CONS_CHANNELS; i++) {
            CONS_OutDelete(i);
            CONS_InDelete(i);
        }
    });
}

} // namespace
