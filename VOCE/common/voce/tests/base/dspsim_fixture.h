// Test fixture pieces: a dspsim process under a board root, its control
// line protocol, a private network namespace with the DSP's host
// interfaces, and a tiny reader for the integers in its JSON replies.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// Moves the calling thread (and the threads and processes it starts later)
// once into a network namespace of its own holding "eth1" and "eth0" (veth
// pairs), the host interfaces the device enumeration names, so RETH_Open
// finds them without this machine's interfaces. 1 done, 0 not root, -1 failed.
inline int dsp_private_net()
{
    static const int state = [] {
        if (::geteuid() != 0)
            return 0;
        if (::unshare(CLONE_NEWNET) != 0)
            return -1;
        int rc = std::system("(ip link set lo up && ip link add eth1 type veth peer name eth1p &&"
                             " ip link add eth0 type veth peer name eth0p) >/dev/null 2>&1");
        return rc == 0 ? 1 : -1;
    }();
    return state;
}

// First step of a test that opens the DSP: skips without root.
#define KEMA_REQUIRE_DSP_NET()                                                         \
    do {                                                                               \
        int dsp_net_ = dsp_private_net();                                              \
        if (dsp_net_ == 0)                                                             \
            GTEST_SKIP() << "needs root (a network namespace with eth1 for the DSP)"; \
        ASSERT_EQ(dsp_net_, 1) << "cannot make the DSP's network namespace";           \
    } while (0)

class DspSim {
public:
    explicit DspSim(const std::string& root)
    {
        std::string script = std::string(KEMA_SOURCE_DIR) + "/tools/dspsim/dspsim.py";
        std::string rootArg = root;
        const char* argv[] = {"python3", script.c_str(), "--root", rootArg.c_str(), nullptr};
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            return;
        }
        std::string path = root + "/dspsim.ctl";
        for (int i = 0; i < 200 && fd_ < 0; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
                fd_ = fd;
                break;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }

    ~DspSim()
    {
        if (fd_ >= 0) {
            ctl("quit");
            close(fd_);
        }
        if (pid_ > 0) {
            int st;
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid_, &st, WNOHANG) == pid_)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
    }

    DspSim(const DspSim&) = delete;
    DspSim& operator=(const DspSim&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Sends one control line; returns the reply line (JSON).
    std::string ctl(const std::string& line)
    {
        std::string out = line + "\n";
        if (::write(fd_, out.data(), out.size()) != ssize_t(out.size()))
            return "";
        std::string reply;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Every integer that follows "key": in a JSON text, in order.
inline std::vector<long> json_ints(const std::string& js, const std::string& key)
{
    std::vector<long> out;
    std::string pat = "\"" + key + "\": ";
    for (size_t p = js.find(pat); p != std::string::npos; p = js.find(pat, p + 1)) {
        size_t q = p + pat.size();
        if (q < js.size() && (js[q] == '-' || isdigit(static_cast<unsigned char>(js[q]))))
            out.push_back(strtol(js.c_str() + q, nullptr, 10));
    }
    return out;
}

// Waits until pred() holds or the time runs out.
template <class Pred>
bool wait_for(Pred pred, int ms = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
