// The console's "sys" from the board's namespace: ping answers through an
// unprivileged ICMP socket, and a packet socket cannot be opened.
//
//   lan ns                         board ns
//   lan0 10.20.0.1  <--- veth ---> eth0 10.20.0.2  (sys ping, confined)
#include "maint/cli.h"
#include "maint/maint.h"
#include "platform/board.h"
#include "platform/confine.h"
#include "platform/testing/board_root.h"
#include "platform/testing/netns.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Runs one "sys" line on a thread of the namespace; returns what the
// command wrote to the program's standard output.
std::string sys_line(const std::string& ns, const std::vector<const char*>& words, const std::string& file)
{
    std::fflush(stdout);
    int saved = ::dup(1);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    NetnsTopology::run_in(ns, [&] {
        CliLine line{};
        for (const char* w : words)
            line.argv[line.argc++] = const_cast<char*>(w);
        mnt_Sys(&line);
    });
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SysCommand, PingWorksInTheBoardsNamespaceAndNoPacketSocketOpens)
{
    KEMA_REQUIRE_ROOT();
    if (plat_confine_sandbox().empty())
        GTEST_FAIL() << "bubblewrap is missing: ./kema deps installs it";
    TempBoardRoot root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    NetnsTopology t;
    ASSERT_TRUE(t.ok());
    const std::string out = root.path() + "-stdout";
    std::string got = sys_line(t.board(), {"sys", "ping", NetnsTopology::kLanEth0}, out);
    EXPECT_NE(got.find("3 packets transmitted, 3 received"), std::string::npos) << got;
    got =
        sys_line(t.board(),
                 {"sys", "python3", "-c", "'import socket; socket.socket(socket.AF_PACKET, socket.SOCK_RAW)'",
                  "2>&1", "|", "tail", "-1"},
                 out);
    EXPECT_NE(got.find("PermissionError"), std::string::npos) << got;
    ::unlink(out.c_str());
}

} // namespace
