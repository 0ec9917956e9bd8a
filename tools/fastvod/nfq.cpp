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
    alignas(8) static char buf[0x10000 + 4096];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0)
            return; // EAGAIN, or ENOBUFS after an overrun: the kernel bypasses nothing lost here
        nfq_handle_packet(h_, buf, static_cast<int>(n));
    }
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
    if (len <= 0)
        return nfq_set_verdict(qh, id, NF_ACCEPT, 0, nullptr);

    char in[IF_NAMESIZE] = "", out[IF_NAMESIZE] = "";
    uint32_t ii = nfq_get_indev(nfa), oi = nfq_get_outdev(nfa);
    if (ii)
        if_indextoname(ii, in);
    if (oi)
        if_indextoname(oi, out);
    const unsigned char* mac = nullptr;
    nfqnl_msg_packet_hw* hw = nfq_get_packet_hw(nfa);
    if (hw && ntohs(hw->hw_addrlen) == 6)
        mac = hw->hw_addr;

    self->packets_++;
    std::vector<unsigned char> now;
    int v = self->host_->hook(ph->hook, in, out, pkt, static_cast<size_t>(len), mac, &now);
    if (v == 1) {
        if (now.size() == static_cast<size_t>(len) && !memcmp(now.data(), pkt, now.size()))
            return nfq_set_verdict(qh, id, NF_ACCEPT, 0, nullptr);
        return nfq_set_verdict(qh, id, NF_ACCEPT, static_cast<uint32_t>(now.size()), now.data());
    }
    // Dropped, or taken by the module (which sends its own copies).
    return nfq_set_verdict(qh, id, NF_DROP, 0, nullptr);
}

} // namespace fastvod
