// Test peers for the control-datagram tests: a scripted link endpoint in a
// namespace (Peer) and tavosim's control peer ctrl.py (CtrlSim).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <cctype>
#include <cstdlib>
#include <set>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "link/pt.h"
#include "link/pt_state.h"
#include "link/tests/support/json_peer.h"
#include "platform/testing/netns.h"

namespace fwdtest {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

inline uint32_t ip(const char* dotted) { return ntohl(inet_addr(dotted)); }

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Address element {type, 8, 0, 1, port, IPv4}.
inline Bytes addr_el(uint8_t type, uint32_t ipv4, uint16_t port)
{
    return {type, 8, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
            static_cast<uint8_t>(ipv4 >> 24), static_cast<uint8_t>(ipv4 >> 16),
            static_cast<uint8_t>(ipv4 >> 8), static_cast<uint8_t>(ipv4)};
}

inline Bytes u16_el(uint8_t type, uint16_t v) { return {type, 2, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One received datagram.
struct Dgram {
    Bytes d;
    uint32_t src = 0;     // host order
    uint16_t port = 0;
    // Accessors of a datagram that never came read as zeros.
    bool whole() const { return d.size() >= 14; }
    uint8_t cls() const { return whole() ? d[2] : 0; }
    uint8_t flags() const { return whole() ? d[3] : 0; }
    uint16_t seq() const { return whole() ? be16(&d[6]) : 0; }
    uint16_t ackSeq() const { return whole() ? be16(&d[8]) : 0; }
    Bytes payload() const { return whole() ? Bytes(d.begin() + 14, d.end()) : Bytes(); }
    // Valid under the key address (host order)?
    bool codeValidUnder(uint32_t key) const
    {
        if (!whole())
            return false;
        uint16_t code;
        std::memcpy(&code, &d[12], 2);
        return ptPktAuthCode(d.data(), htonl(key), !(d[3] & PT_PKT_FLAG_AUTH_HDR)) == code;
    }
};

// A link endpoint written out in the test: sends datagrams it builds and
// acknowledges what it receives (unless told not to).
class Peer {
public:
    Peer(const std::string& ns, const char* addr, uint16_t port) : ip_(ip(addr))
    {
        NetnsTopology::run_in(ns, [&] {
            fd_ = socket(AF_INET, SOCK_DGRAM, 0);
            int one = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(ip_);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd_);
                fd_ = -1;
            }
        });
    }
    ~Peer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool ack = true;

    // Header, checksum and code keyed by key (host order; 0: own address).
    Bytes build(uint8_t cls, uint8_t flags, const Bytes& payload, uint32_t key = 0, uint16_t ackSeq = 0xFFFF)
    {
        Bytes d(14 + payload.size());
        d[0] = PT_PKT_VERSION;
        d[1] = PT_NODE_TAVO;
        d[2] = cls;
        d[3] = flags;
        d[4] = static_cast<uint8_t>(payload.size() >> 8);
        d[5] = static_cast<uint8_t>(payload.size());
        ++seq_;
        d[6] = static_cast<uint8_t>(seq_ >> 8);
        d[7] = static_cast<uint8_t>(seq_);
        d[8] = static_cast<uint8_t>(ackSeq >> 8);
        d[9] = static_cast<uint8_t>(ackSeq);
        std::copy(payload.begin(), payload.end(), d.begin() + 14);
        uint16_t sum = ptPktChecksum(d.data());
        std::memcpy(&d[10], &sum, 2);
        uint16_t code = ptPktAuthCode(d.data(), htonl(key ? key : ip_), !(flags & PT_PKT_FLAG_AUTH_HDR));
        std::memcpy(&d[12], &code, 2);
        return d;
    }
    void sendTo(const Bytes& d, uint32_t to, uint16_t port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(to);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A reliable control datagram to the board's 5588.
    void control(uint8_t cls, const Bytes& payload, uint32_t key = 0)
    {
        sendTo(build(cls, PT_PKT_FLAG_CTRL | PT_PKT_FLAG_RELIABLE, payload, key), ip(NetnsTopology::kBoardEth0),
               PT_UNICAST_PORT);
    }
    // Next datagram that is not an acknowledgement, within ms; reliable
    // ones are acknowledged when ack is set. Acks seen go to acks.
    bool next(int ms, Dgram* out)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            uint8_t b[2048];
            sockaddr_in from = {};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 14)
                continue;
            Dgram g{Bytes(b, b + n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
            if (g.cls() == PT_CLASS_ACK) {
                acks.push_back(g);
                continue;
            }
            if (ack && (g.flags() & PT_PKT_FLAG_RELIABLE))
                sendTo(build(PT_CLASS_ACK, PT_PKT_FLAG_ACK, {}, 0, g.seq()), g.src, g.port);
            if (out)
                *out = g;
            return true;
        }
    }
    // The acknowledgement of seq, waiting up to ms.
    bool ackOf(uint16_t seq, int ms, Dgram* out)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            for (auto& a : acks)
                if (a.ackSeq() == seq) {
                    *out = a;
                    return true;
                }
            next(20, nullptr);
        } while (Clock::now() < end);
        return false;
    }
    uint16_t lastSeq() const { return seq_; }
    std::vector<Dgram> acks;

private:
    uint32_t ip_;
    int fd_ = -1;
    uint16_t seq_ = 100;
};

// Elements of a kind-1 payload after its two leading bytes.
inline bool find_addr(const Bytes& pl, uint8_t type, uint32_t* ipv4, uint16_t* port)
{
    int v = ptTlvValue(pl.data() + 2, static_cast<int32_t>(pl.size()) - 2, type, 8);
    if (v < 0)
        return false;
    const uint8_t* p = pl.data() + 2 + v;
    *port = be16(p + 2);
    *ipv4 = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
    return true;
}

using linktest::Ev;

// tavosim's control peer (tools/tavosim/ctrl.py) in a namespace.
class CtrlSim : public linktest::JsonPeer {
public:
    CtrlSim(const std::string& ns, const std::string& local, const std::string& extra = "")
        : JsonPeer("exec ip netns exec " + ns + " python3 " KEMA_SOURCE_DIR
                   "/tools/tavosim/ctrl.py --events --local " + local + " " + extra)
    {
    }
};

inline std::string hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    for (size_t i = 0; i < n; i++) {
        h += d[p[i] >> 4];
        h += d[p[i] & 15];
    }
    return h;
}

// Waits until pred holds or ms pass.
template <typename F>
bool eventually(int ms, F pred)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() >= end)
            return false;
        usleep(2000);
    }
    return true;
}

} // namespace fwdtest
