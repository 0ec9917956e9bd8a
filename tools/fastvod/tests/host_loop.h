// fastvod's host in the test's own process (recording devices, no
// NFQUEUE), its control socket served by a thread of its own: "/dev/vivizaz"
// and the /proc/driver files reach the module hosted here.
#pragma once

#include "platform/vivizaz.h"
#include "tools/fastvod/host.h"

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
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        host.stop();
    }

    fastvod::Host host;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
