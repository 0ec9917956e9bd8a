// The board namespace's IPv4 path into the module: iptables rules that
// queue every IPv4 packet at PRE_ROUTING (raw table, before
// defragmentation, so the module sees fragments) and POST_ROUTING to two
// NFQUEUE queues, and the
// queue binding that runs each packet through the module's hook and
// gives the kernel its verdict.
#pragma once

#include <cstdint>
#include <string>

#include "tools/fastvod/host.h"
#include "tools/fastvod/ifnames.h"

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
    // The link-event socket of the interface-name cache (-1: none).
    int link_fd() const { return names_.fd(); }
    void link_events() { names_.on_events(); }
    // Reads and handles what the queue socket holds (non-blocking): many
    // messages per read, the module's transmits sent together, and the
    // verdicts of a run of packets that agree given in one message.
    void drain();
    unsigned long packets() const { return packets_; }
    unsigned long reads() const { return reads_; } // reads that returned packets

private:
    // Packets of one queue whose verdict is the same and not yet given.
    struct Run {
        nfq_q_handle* qh = nullptr;
        uint32_t last = 0; // highest packet id of the run
        int verdict = 0;
        unsigned n = 0;
    };
    static int on_packet(nfq_q_handle* qh, struct nfgenmsg* msg, struct nfq_data* nfa, void* data);
    void verdict(nfq_q_handle* qh, uint32_t id, int v);
    void flush(Run& r);
    Run& run_of(nfq_q_handle* qh) { return qh == pre_ ? runs_[0] : runs_[1]; }

    IfNames names_;
    Run runs_[2];
    Host* host_ = nullptr;
    nfq_handle* h_ = nullptr;
    nfq_q_handle* pre_ = nullptr;
    nfq_q_handle* post_ = nullptr;
    int fd_ = -1;
    unsigned long packets_ = 0;
    unsigned long reads_ = 0;
};

} // namespace fastvod
