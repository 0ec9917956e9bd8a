/*
 * Joins a board and a lan namespace by three veth pairs and runs commands or functions inside
 * them. Commands go through ip netns exec in a child process, while enter moves the calling thread
 * itself and run_in uses it on a thread of its own. The constructor leaves ok_ false at the first
 * command that fails, and the destructor deletes both names either way.
 */
#include "platform/testing/netns.h"

#include <atomic>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <thread>

namespace {

std::atomic<int> g_next{0};

int run(const std::string& cmd)
{
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An empty namespace name runs in the caller's own namespace.
std::string prefix(const std::string& ns)
{
    return ns.empty() ? std::string() : "ip netns exec " + ns + " ";
}

} // namespace

NetnsTopology::NetnsTopology()
{
    std::string id = std::to_string(::getpid()) + "x" + std::to_string(g_next++);
    board_ = "kb" + id;
    lan_ = "kl" + id;
    const std::string b = board_, l = lan_;
    // Each row holds the board's interface, its lan peer, the board's address and the lan's
    // address.
    const char* pairs[3][4] = {
        {"eth0", "lan0", kBoardEth0, kLanEth0},
        {"wan0", "wanp", kBoardWan0, kLanWan0},
        {"eth1", "dspp", kBoardEth1, kLanEth1},
    };
    if (run("ip netns add " + b) != 0 || run("ip netns add " + l) != 0)
        return;
    bool good = run("ip -n " + b + " link set lo up") == 0 && run("ip -n " + l + " link set lo up") == 0;
    for (auto& p : pairs) {
        good = good &&
               run("ip -n " + b + " link add " + p[0] + " type veth peer name " + p[1] + " netns " + l) == 0 &&
               run("ip -n " + b + " addr add " + p[2] + "/24 dev " + p[0]) == 0 &&
               run("ip -n " + l + " addr add " + p[3] + "/24 dev " + p[1]) == 0 &&
               run("ip -n " + b + " link set " + p[0] + " up") == 0 &&
               run("ip -n " + l + " link set " + p[1] + " up") == 0;
    }
    ok_ = good;
}

NetnsTopology::~NetnsTopology()
{
    run("ip netns del " + board_);
    run("ip netns del " + lan_);
}

int NetnsTopology::sh(const std::string& ns, const std::string& cmd)
{
    // cmd is put between single quotes, so it must not hold one itself.
    return run(prefix(ns) + "sh -c '" + cmd + "'");
}

std::string NetnsTopology::sh_out(const std::string& ns, const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen((prefix(ns) + "sh -c '" + cmd + "' 2>/dev/null").c_str(), "r");
    // A failed start looks the same as a command that printed nothing, and the exit status is not
    // passed on.
    if (!p)
        return out;
    std::array<char, 512> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

bool NetnsTopology::enter(const std::string& ns)
{
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

void NetnsTopology::run_in(const std::string& ns, const std::function<void()>& fn)
{
    // setns moves just the thread that calls it, so the caller keeps its own namespace. If enter
    // fails, fn is not run and nothing reports it: callers preset a result, such as rc = -1, to
    // notice. An exception leaving fn would end the process.
    std::thread t([&] {
        if (enter(ns))
            fn();
    });
    t.join();
}
