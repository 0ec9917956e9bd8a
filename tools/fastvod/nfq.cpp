// NFQUEUE binding and nftables rules of fastvod (see nfq.h).
#include "tools/fastvod/nfq.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

extern char** environ;

namespace fastvod
{
namespace
{

// Runs iptables with fixed arguments (no shell); its exit status.
int run_iptables(std::vector<std::string> args)
{
    args.insert(args.begin(), {"iptables", "-w"});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "iptables", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The two rules: table, hook point, queue.
std::vector<std::string> rule(const char* op, const char* table, const char* chain, unsigned q)
{
    return {"-t", table, op, chain, "-j", "NFQUEUE", "--queue-num", std::to_string(q), "--queue-bypass"};
}

} // namespace

bool queue_rules(bool add, unsigned base, std::string* why)
{
    // Rules left by an earlier run go first.
    for (int i = 0; i < 16 && run_iptables(rule("-D", "raw", "PREROUTING", base)) == 0; i++) {
    }
    for (int i = 0; i < 16 && run_iptables(rule("-D", "mangle", "POSTROUTING", base + 1)) == 0; i++) {
    }
    if (!add)
        return true;
    // raw PREROUTING comes before any defragmentation: the module sees fragments.
    bool ok = run_iptables(rule("-I", "raw", "PREROUTING", base)) == 0 &&
              run_iptables(rule("-A", "mangle", "POSTROUTING", base + 1)) == 0;
    if (!ok) {
        *why = "iptables could not set up the NFQUEUE rules";
        queue_rules(false, base, why);
    }
    return ok;
}

Queues::~Queues()
{
    close();
}

bool Queues::open(Host* host, unsigned base, std::string* why)
{
    host_ = host;
    h_ = nfq_open();
    if (!h_) {
        *why = "nfq_open failed";
        return false;
    }
    pre_ = nfq_create_queue(h_, static_cast<uint16_t>(base), on_packet, this);
    post_ = nfq_create_queue(h_, static_cast<uint16_t>(base + 1), on_packet, this);
    if (!pre_ || !post_ || nfq_set_mode(pre_, NFQNL_COPY_PACKET, 0xffff) < 0 ||
        nfq_set_mode(post_, NFQNL_COPY_PACKET, 0xffff) < 0) {
        *why = "NFQUEUE queues could not be bound";
        close();
        return false;
    }
    nfq_set_queue_maxlen(pre_, 4096);
    nfq_set_queue_maxlen(post_, 4096);
    fd_ = nfq_fd(h_);
    int rcv = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof(rcv));
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

void Queues::close()
{
    if (pre_)
        nfq_destroy_queue(pre_);
    if (post_)
        nfq_destroy_queue(post_);
    pre_ = post_ = nullptr;
    if (h_)
        nfq_close(h_);
    h_ = nullptr;
    fd_ = -1;
}

void Queues::drain()
{
    // Each queued packet is one netlink message; a read takes up to kMsgs
    // of them. A buffer holds the largest packet the queue copies.
    constexpr unsigned kMsgs = 32;
    constexpr size_t kBuf = 0x10000 + 4096;
    alignas(8) static char bufs[kMsgs][kBuf];
    static mmsghdr msgs[kMsgs];
    static iovec iov[kMsgs];
    for (;;) {
        for (unsigned i = 0; i < kMsgs; i++) {
            iov[i] = {bufs[i], kBuf};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd_, msgs, kMsgs, MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // EAGAIN, or ENOBUFS after an overrun: the kernel bypasses nothing lost here
        reads_++;
        Host::hold_transmits(true);
        for (int i = 0; i < n; i++)
            nfq_handle_packet(h_, bufs[i], static_cast<int>(msgs[i].msg_len));
        Host::hold_transmits(false); // the module's frames go out, one send per interface
        flush(runs_[0]);
        flush(runs_[1]);
        if (n < static_cast<int>(kMsgs))
            return; // read all there was
    }
}

void Queues::flush(Run& r)
{
    if (!r.n)
        return;
    if (r.n == 1)
        nfq_set_verdict(r.qh, r.last, static_cast<uint32_t>(r.verdict), 0, nullptr);
    else
        nfq_set_verdict_batch(r.qh, r.last, r.verdict); // every id up to last: the run
    r.n = 0;
}

// Packets come in id order; a verdict unlike the run's ends the run.
void Queues::verdict(nfq_q_handle* qh, uint32_t id, int v)
{
    Run& r = run_of(qh);
    if (r.n && r.verdict != v)
        flush(r);
    r.qh = qh;
    r.verdict = v;
    r.last = id;
    r.n++;
}

int Queues::on_packet(nfq_q_handle* qh, struct nfgenmsg*, struct nfq_data* nfa, void* data)
{
    auto* self = static_cast<Queues*>(data);
    nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(nfa);
    if (!ph)
        return 0;
    uint32_t id = ntohl(ph->packet_id);
    unsigned char* pkt = nullptr;
    int len = nfq_get_payload(nfa, &pkt);
    if (len <= 0) {
        self->verdict(qh, id, NF_ACCEPT);
        return 0;
    }

    char in[IF_NAMESIZE], out[IF_NAMESIZE];
    self->names_.name(nfq_get_indev(nfa), in);
    self->names_.name(nfq_get_outdev(nfa), out);
    const unsigned char* mac = nullptr;
    nfqnl_msg_packet_hw* hw = nfq_get_packet_hw(nfa);
    if (hw && ntohs(hw->hw_addrlen) == 6)
        mac = hw->hw_addr;

    self->packets_++;
    static std::vector<unsigned char> now;
    now.clear();
    int v = self->host_->hook(ph->hook, in, out, pkt, static_cast<size_t>(len), mac, &now);
    if (v == 1) {
        if (now.size() == static_cast<size_t>(len) && !memcmp(now.data(), pkt, now.size())) {
            self->verdict(qh, id, NF_ACCEPT);
            return 0;
        }
        // A changed packet carries its new bytes: a verdict of its own.
        self->flush(self->run_of(qh));
        return nfq_set_verdict(qh, id, NF_ACCEPT, static_cast<uint32_t>(now.size()), now.data());
    }
    // Dropped, or taken by the module (which sends its own copies).
    self->verdict(qh, id, NF_DROP);
    return 0;
}

} // namespace fastvod
