// Confined commands: unprivileged, nothing writable but the board root,
// killed at their time limit, output captured and capped.
#include "platform/confine.h"
#include "platform/testing/board_root.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

class Confined : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (the sandbox's mounts)";
        if (plat_confine_sandbox().empty())
            GTEST_FAIL() << "bubblewrap is missing: ./kema deps installs it";
        // A directory the unprivileged identity may reach and write in.
        ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
        drop_ = root_.host("/scratch");
        ASSERT_EQ(::mkdir(drop_.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(drop_.c_str(), 0777), 0);
        char tmpl[] = "/tmp/kema-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        outside_ = tmpl;
        ASSERT_EQ(::chmod(outside_.c_str(), 0777), 0);
    }
    void TearDown() override
    {
        if (!outside_.empty())
            std::system(("rm -rf " + outside_).c_str());
    }
    ConfineResult run(const std::string& text, int timeout_ms = 10000)
    {
        ConfineSpec s;
        s.shell_text = text;
        s.timeout_ms = timeout_ms;
        ConfineResult r;
        EXPECT_EQ(plat_confine_run(s, &r), 0) << text;
        return r;
    }
    TempBoardRoot root_;
    std::string drop_, outside_;
};

TEST_F(Confined, RunsUnprivilegedWithOnlyTheBoardRootWritable)
{
    ConfineResult r = run("id -u; id -g; pwd");
    EXPECT_EQ(r.exit_status, 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(root_.path().c_str(), real), nullptr);
    EXPECT_EQ(r.output, "65534\n65534\n" + std::string(real) + "\n");

    // A world-writable host directory outside the root stays untouched, and
    // so do /tmp and /run; the board root takes the write.
    r = run("touch " + outside_ + "/x; touch /tmp/x; touch /run/x; echo in > " + drop_ + "/in; echo done");
    EXPECT_NE(r.output.find("done"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Read-only file system"), std::string::npos) << r.output;
    EXPECT_NE(::access((outside_ + "/x").c_str(), F_OK), 0);
    EXPECT_NE(::access("/run/x", F_OK), 0);
    EXPECT_EQ(root_.read_file("/scratch/in"), "in\n");
}

TEST_F(Confined, InheritsNoDescriptorAndNoPrivilege)
{
    int fd = ::open("/etc/hostname", O_RDONLY); // not close-on-exec
    ASSERT_GE(fd, 0);
    ConfineResult r = run("ls /proc/self/fd | tr '\\n' ' '; grep CapEff /proc/self/status");
    ::close(fd);
    EXPECT_EQ(r.output.substr(0, r.output.find('C')), "0 1 2 3 ") << r.output;
    // No capability at all (CAP_NET_RAW, bit 13, was kept before): no
    // packet socket, so the board's datagrams cannot be captured.
    EXPECT_NE(r.output.find("CapEff:\t0000000000000000"), std::string::npos) << r.output;
    r = run("grep -E 'Cap(Prm|Inh|Amb)' /proc/self/status; python3 -c 'import socket; "
            "socket.socket(socket.AF_PACKET, socket.SOCK_RAW)' 2>&1 | tail -1");
    EXPECT_NE(r.output.find("CapPrm:\t0000000000000000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("CapAmb:\t0000000000000000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("PermissionError"), std::string::npos) << r.output;
}

// A fork bomb meets the process bound and ends with the time limit; a
// greedy process meets the memory bound. Nothing of either is left.
TEST_F(Confined, ProcessesAndMemoryAreBounded)
{
    ConfineSpec s;
    s.shell_text = "b() { b | b & }; b; sleep 30";
    s.timeout_ms = 3000;
    s.max_processes = 32;
    ConfineResult r;
    ASSERT_EQ(plat_confine_run(s, &r), 0); // ends: by itself or at the time limit
    EXPECT_NE(r.output.find("Cannot fork"), std::string::npos) << r.output.substr(0, 200);
    // Count what the identity still runs; the sandbox's pid namespace ends
    // with it.
    auto count = [] { return std::system("test $(ps -u 65534 -o pid= | wc -l) -eq 0") == 0; };
    bool gone = false;
    for (int i = 0; i < 50 && !(gone = count()); i++)
        ::usleep(100000);
    EXPECT_TRUE(gone);

    // At most max_processes of the identity at once.
    s.shell_text = "python3 -c 'import os, time\n"
                   "n = 0\n"
                   "for i in range(40):\n"
                   "    try:\n"
                   "        if os.fork() == 0:\n"
                   "            time.sleep(2)\n"
                   "            os._exit(0)\n"
                   "        n += 1\n"
                   "    except OSError:\n"
                   "        pass\n"
                   "print(n)'";
    s.timeout_ms = 10000;
    s.max_processes = 16;
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    EXPECT_LT(std::atoi(r.output.c_str()), 16) << r.output;
    EXPECT_GE(std::atoi(r.output.c_str()), 5) << r.output;

    s.shell_text = "python3 -c 'b = bytearray(300 << 20); print(\"got\")' 2>&1 | tail -1";
    s.max_memory = 128u << 20;
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    EXPECT_NE(r.output.find("MemoryError"), std::string::npos) << r.output;
    s.max_memory = 1024u << 20;
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    EXPECT_EQ(r.output, "got\n");
}

TEST_F(Confined, EndsAtItsTimeLimitAndCapsItsOutput)
{
    ConfineResult r = run("echo started; sleep 30", 300);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.output, "started\n");

    ConfineSpec s;
    s.shell_text = "head -c 100000 /dev/zero | tr '\\0' a; exit 3";
    s.max_output = 1000;
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.output, std::string(1000, 'a'));
    EXPECT_EQ(r.exit_status, 3);
}

// The board's own work: the root's files whatever their owner and mode,
// the board's paths at "/", nothing of the host but its programs.
TEST_F(Confined, BoardWorkChangesTheRootsFilesAndSeesNothingElseOfTheHost)
{
    ASSERT_EQ(::chmod(root_.path().c_str(), 0700), 0);
    root_.write_file("/etc/secret.conf", "old\n");
    ASSERT_EQ(::chmod(root_.host("/etc/secret.conf").c_str(), 0600), 0);
    ConfineSpec s;
    s.board_files = true;
    s.board_view = true;
    s.shell_text = "echo new > /etc/secret.conf; id -u; pwd; test -e /etc/shadow || echo no-shadow; "
                   "test -e " +
                   outside_ +
                   " || echo no-outside; touch /x 2>/dev/null || echo ro; "
                   "grep CapEff /proc/self/status; ls /";
    ConfineResult r;
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    EXPECT_EQ(root_.read_file("/etc/secret.conf"), "new\n");
    // The file-permission override (bit 1) only.
    const std::string head = "65534\n/\nno-shadow\nno-outside\nro\nCapEff:\t0000000000000002\n";
    ASSERT_EQ(r.output.substr(0, head.size()), head) << r.output;
    std::set<std::string> top;
    std::istringstream names(r.output.substr(head.size()));
    for (std::string n; std::getline(names, n);)
        top.insert(n);
    const std::set<std::string> allowed = {"etc", "scratch", "dev", "proc",  "tmp",   "usr",
                                           "bin", "sbin",    "lib", "lib32", "lib64", "libx32"};
    for (const char* must : {"etc", "scratch", "usr", "tmp"})
        EXPECT_EQ(top.count(must), 1u) << must << "\n" << r.output;
    for (const std::string& n : top)
        EXPECT_EQ(allowed.count(n), 1u) << n;
    // Bound at its host path instead (tar's view), the same files.
    s.board_view = false;
    s.shell_text = "pwd; cat etc/secret.conf";
    ASSERT_EQ(plat_confine_run(s, &r), 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(root_.path().c_str(), real), nullptr);
    EXPECT_EQ(r.output, std::string(real) + "\nnew\n");
}

TEST(ConfineSpecCheck, RefusesRootIdentityEmptyTextAndTheHostRoot)
{
    ConfineResult r;
    r.output = "untouched";
    const struct {
        const char* text;
        uid_t uid;
        const char* root;
    } cases[] = {
        {"id", 0, "/tmp"},
        {"", 65534, "/tmp"},
        {"id", 65534, "/"},
        {"id", 65534, "/nonexistent/board"},
    };
    for (const auto& c : cases) {
        ConfineSpec s;
        s.shell_text = c.text;
        s.uid = c.uid;
        s.root = c.root;
        EXPECT_EQ(plat_confine_run(s, &r), kConfineBadSpec) << c.text << " " << c.uid << " " << c.root;
    }
    EXPECT_EQ(r.output, "untouched");
}

} // namespace
