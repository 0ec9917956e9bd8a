// The board namespace's IPv4 path into the module: iptables rules that
// queue every IPv4 packet at PRE_ROUTING (raw table, before
// defragmentation, so the module sees fragments) and POST_ROUTING to two
// NFQUEUE queues, and the
// queue binding that runs each packet through the module's hook and
// gives the kernel its verdict.
#pragma once

#include <string>

#include "tools/fastvod/host.h"

struct nfq_handle;
struct nfq_q_handle;
struct nfgenmsg;
struct nfq_data;

namespace fastvod
{

// Adds (true) or removes (false) fastvod's two rules; queue `base` takes
// PRE_ROUTING, base + 1 POST_ROUTING.
bool queue_rules(bool add, unsigned base, std::string* why);

class Queues
{
public:
    ~Queues();
    bool open(Host* host, unsigned base, std::string* why);
    void close();
    int fd() const { return fd_; }
    // Reads and handles what the queue socket holds (non-blocking).
    void drain();
    unsigned long packets() const { return packets_; }

private:
    static int on_packet(nfq_q_handle* qh, struct nfgenmsg* msg, struct nfq_data* nfa, void* data);

    Host* host_ = nullptr;
    nfq_handle* h_ = nullptr;
    nfq_q_handle* pre_ = nullptr;
    nfq_q_handle* post_ = nullptr;
    int fd_ = -1;
    unsigned long packets_ = 0;
};

} // namespace fastvod
