// Network namespaces for tests.
//
//     board namespace (kb<id>)                lan namespace (kl<id>)
//   +--------------------------+            +----------------------------+
//   | eth0  10.20.0.2/24       |<-- veth -->| lan0  10.20.0.1/24 (TAVO)  |
//   | wan0  10.30.0.2/24       |<-- veth -->| wanp  10.30.0.1/24         |
//   | eth1  10.40.0.2/24       |<-- veth -->| dspp  10.40.0.1/24 (DSP)   |
//   | lo                       |            | lo                         |
//   +--------------------------+            +----------------------------+
//
// Each topology is made by the test itself and removed in its destructor;
// nothing touches this machine's own interfaces. Needs root: tests call
// KEMA_REQUIRE_ROOT() first and are skipped without it.
#pragma once

#include <functional>
#include <string>
#include <unistd.h>

#define KEMA_REQUIRE_ROOT()                                        \
    do {                                                           \
        if (::geteuid() != 0)                                      \
            GTEST_SKIP() << "needs root (network namespaces)";     \
    } while (0)

class NetnsTopology {
public:
    static constexpr const char* kBoardEth0 = "10.20.0.2";
    static constexpr const char* kLanEth0 = "10.20.0.1";
    static constexpr const char* kBoardWan0 = "10.30.0.2";
    static constexpr const char* kLanWan0 = "10.30.0.1";
    static constexpr const char* kBoardEth1 = "10.40.0.2";
    static constexpr const char* kLanEth1 = "10.40.0.1";

    NetnsTopology();    // builds the topology; ok() tells whether it worked
    ~NetnsTopology();   // removes both namespaces
    NetnsTopology(const NetnsTopology&) = delete;
    NetnsTopology& operator=(const NetnsTopology&) = delete;

    bool ok() const { return ok_; }
    const std::string& board() const { return board_; }
    const std::string& lan() const { return lan_; }

    // Runs a shell command inside a namespace; returns its exit status.
    static int sh(const std::string& ns, const std::string& cmd);
    // Output of a shell command inside a namespace.
    static std::string sh_out(const std::string& ns, const std::string& cmd);
    // Moves the calling thread into a namespace (sockets made afterwards
    // live there). Returns false on failure.
    static bool enter(const std::string& ns);
    // Runs fn on a new thread inside a namespace and waits for it.
    static void run_in(const std::string& ns, const std::function<void()>& fn);

private:
    std::string board_, lan_;
    bool ok_ = false;
};
