// Three network namespaces with an address-translating router between the
// board and the call server.
//
//   board (kb<id>)            router (kr<id>)                  server (ks<id>)
//  +-----------------+      +------------------------------+  +-----------------+
//  | eth0 10.20.0.2  |<---->| in0 10.20.0.1   out0 10.60.0.1 |<->| srv0 10.60.0.2 |
//  | default via .1  |      | forwarding, nftables masquerade |  |                 |
//  +-----------------+      | of everything leaving out0     |  +-----------------+
//                           +------------------------------+
//
// The server sees the board's traffic as coming from 10.60.0.1. Made by the
// test and removed by the destructor; needs root (KEMA_REQUIRE_ROOT).
#pragma once

#include <string>

class NatTopology {
public:
    static constexpr const char* kBoard = "10.20.0.2";
    static constexpr const char* kRouterIn = "10.20.0.1";
    static constexpr const char* kRouterOut = "10.60.0.1";   // the board as the server sees it
    static constexpr const char* kServer = "10.60.0.2";

    NatTopology();
    ~NatTopology();
    NatTopology(const NatTopology&) = delete;
    NatTopology& operator=(const NatTopology&) = delete;

    bool ok() const { return ok_; }
    const std::string& board() const { return board_; }
    const std::string& router() const { return router_; }
    const std::string& server() const { return server_; }

    // The router's connection-tracking line of the UDP flow from the
    // board's srcPort to the server's dstPort ("" when none).
    std::string conntrack(int srcPort, int dstPort) const;

private:
    std::string board_, router_, server_;
    bool ok_ = false;
};
