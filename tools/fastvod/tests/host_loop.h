// fastvod's host in the test's own process (recording devices, no
// NFQUEUE), its control socket served by a thread of its own: "/dev/vivizaz"
// and the /proc/driver files reach the module hosted here. In a kernel
// guest where KEMA_KO names fastvo.ko (see fastvod_start.h) the kernel's
// module is loaded instead, in a namespace of its own whose eth0 and eth1
// are a veth pair; module() then tells the tests that need the hosted one.
#pragma once

#include "platform/vivizaz.h"
#include "tools/fastvod/host.h"
#include "tools/fastvod/tests/fastvod_start.h"

#include <atomic>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

class HostLoop
{
public:
    HostLoop() = default;
    HostLoop(const HostLoop&) = delete;
    HostLoop& operator=(const HostLoop&) = delete;
    ~HostLoop() { stop(); }

    // Loads the module, listens and serves: each turn waits up to poll_ms
    // for the socket, then runs `turn` if there is one. False with *why
    // when the host does not start.
    bool start(std::string* why, int poll_ms, std::function<void()> turn = {})
    {
        if (const char* ko = fastvo_module()) {
            ns_ = "kvh" + std::to_string(getpid());
            std::string n = "'" + ns_ + "'";
            std::string sh = "ip netns add " + n + " && ip -n " + n +
                             " link add eth0 type veth peer name eth1 && ip -n " + n +
                             " link set eth0 up && ip -n " + n + " link set eth1 up";
            if (system(sh.c_str()) != 0 || !fastvo_module_load(ko, ns_)) {
                *why = std::string("cannot load ") + ko + " (or unload the one loaded: a device left open?)";
                drop_ns();
                return false;
            }
            module_ = true;
            vivizaz_start();
            return true;
        }
        if (!host.start(false, why) || !host.listen(why))
            return false;
        vivizaz_start();
        stop_ = false;
        thread_ = std::thread([this, poll_ms, turn] {
            while (!stop_) {
                std::vector<pollfd> fds;
                host.poll_fds(&fds);
                if (poll(fds.data(), fds.size(), poll_ms) > 0)
                    host.serve(fds);
                if (turn)
                    turn();
            }
        });
        return true;
    }
    // Ends the thread, then the host; a second stop does nothing.
    void stop()
    {
        if (module_) {
            module_ = false;
            fastvo_module_unload();
            drop_ns();
            return;
        }
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        host.stop();
    }

    // The kernel's module stands in for the hosted one (no hooks to feed).
    static bool module() { return fastvo_module() != nullptr; }

    fastvod::Host host;

private:
    void drop_ns()
    {
        if (!ns_.empty() && system(("ip netns del '" + ns_ + "' 2>/dev/null").c_str()) != 0) {
            // gone already
        }
        ns_.clear();
    }

    bool module_ = false;
    std::string ns_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
