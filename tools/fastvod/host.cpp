// fastvod's module host (see host.h).
//
// DESIGN: the module's devices are the kernel layer's own (their
// statistics block and refcounts stay as the module expects); for the
// real board interfaces only the transmit entry is replaced, by a send
// on a packet socket bound to the interface of the same name. A send
// the socket cannot take now reports the device busy, and the module's
// transmit then frees the frame.
#include "tools/fastvod/host.h"
#include "tools/fastvod/hostnet.h"

#include "platform/board.h"
#include "platform/vivizaz.h"

extern "C" {
#include "kmod/fastvo_ioctl.h"
#include "platform/kernel/khost.h"
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/skbuff.h>
#include <linux/socket.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace fastvod
{
namespace
{

// Packet sockets of the devices; written before the module loads, read
// by the transmit entry afterwards.
std::map<const net_device*, int> g_tx_socks;

// Frames held for one sendmmsg per socket while the queue is drained
// (only the draining thread holds frames; the clock thread's timers send
// at once).
constexpr size_t kTxBatch = 64;
struct Held {
    net_device* dev;
    int fd;
    std::vector<unsigned char> frame;
};
struct TxBatch {
    std::vector<Held> held;
    size_t n = 0;
};
thread_local TxBatch* t_batch = nullptr;
TxBatch g_batch;

void count_sent(net_device* dev, ssize_t n, size_t len)
{
    net_device_stats* st = kh_netdev_stats(dev);
    if (n == static_cast<ssize_t>(len)) {
        st->tx_packets++;
        st->tx_bytes += len;
    } else {
        st->tx_errors++;
    }
}

// Sends the held frames, one sendmmsg per run of frames of one socket.
void flush_held(TxBatch* b)
{
    mmsghdr msgs[kTxBatch];
    iovec iov[kTxBatch];
    size_t i = 0;
    while (i < b->n) {
        size_t j = i;
        int fd = b->held[i].fd;
        for (; j < b->n && b->held[j].fd == fd; j++) {
            iov[j - i] = {b->held[j].frame.data(), b->held[j].frame.size()};
            msgs[j - i] = {};
            msgs[j - i].msg_hdr.msg_iov = &iov[j - i];
            msgs[j - i].msg_hdr.msg_iovlen = 1;
        }
        size_t done = 0;
        while (done < j - i) {
            int k = sendmmsg(fd, msgs + done, static_cast<unsigned>(j - i - done), MSG_DONTWAIT);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                break; // the socket takes no more now: the rest is dropped, as by a busy driver
            for (int m = 0; m < k; m++)
                count_sent(b->held[i + done + m].dev, static_cast<ssize_t>(msgs[done + m].msg_len),
                           b->held[i + done + m].frame.size());
            done += static_cast<size_t>(k);
        }
        for (size_t m = i + done; m < j; m++)
            kh_netdev_stats(b->held[m].dev)->tx_dropped++;
        i = j;
    }
    b->n = 0;
}

int afp_xmit(sk_buff* skb, net_device* dev)
{
    auto it = g_tx_socks.find(dev);
    if (it == g_tx_socks.end() || skb_is_nonlinear(skb)) {
        kfree_skb(skb);
        return NETDEV_TX_OK; // nothing can carry it: a driver drops it
    }
    if (TxBatch* b = t_batch) {
        if (b->n == kTxBatch)
            flush_held(b);
        if (b->held.size() <= b->n)
            b->held.resize(b->n + 1);
        Held& h = b->held[b->n++];
        h.dev = dev;
        h.fd = it->second;
        h.frame.assign(skb->data, skb->data + skb->len);
        kfree_skb(skb);
        return NETDEV_TX_OK;
    }
    ssize_t n = send(it->second, skb->data, skb->len, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == ENOBUFS))
        return NETDEV_TX_BUSY;
    count_sent(dev, n, skb->len);
    kfree_skb(skb);
    return NETDEV_TX_OK;
}

bool recv_all(int fd, void* p, size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n) {
        ssize_t k = recv(fd, b, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool send_all(int fd, const void* p, size_t n)
{
    auto* b = static_cast<const char*>(p);
    while (n) {
        ssize_t k = send(fd, b, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A /proc path of the module: "driver/<name>", nothing else.
bool valid_proc_name(const std::string& p)
{
    if (p.rfind("driver/", 0) != 0 || p.size() <= 7 || p.size() > 64)
        return false;
    return std::all_of(p.begin() + 7, p.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

} // namespace

Host::~Host()
{
    stop();
}

bool Host::make_devices(bool real, std::string* why)
{
    real_ = real;
    if (!real) {
        kh_net_setup();
        return true;
    }
    static const char* const names[] = {"eth0", "eth1", "lo"};
    for (const char* name : names) {
        unsigned mtu = 1500;
        unsigned char mac[6] = {};
        int index = 0;
        if (!host_if(name, &mtu, mac, &index)) {
            *why = std::string("no interface ") + name;
            return false;
        }
        net_device* dev = __dev_get_by_name(name);
        if (!dev)
            dev = kh_netdev_create(name, mtu, mac);
        int s = tx_socket(index);
        if (s < 0) {
            *why = std::string("packet socket on ") + name + ": " + strerror(errno);
            return false;
        }
        g_tx_socks[dev] = s;
        dev->hard_start_xmit = afp_xmit;
    }
    return true;
}

void Host::log_echo(bool on)
{
    kh_printk_echo(on ? 1 : 0);
}

bool Host::start(bool real_devices, std::string* why)
{
    kh_clock_start(); // jiffies and timers (reassembly time-outs)
    clock_ = true;
    if (!make_devices(real_devices, why))
        return false;
    if (init_module() != 0) {
        *why = "the module did not load";
        return false;
    }
    loaded_ = true;
    return true;
}

bool Host::listen(std::string* why)
{
    sock_path_ = plat_path(kVivizazSocket);
    sockaddr_un sa{};
    if (sock_path_.size() >= sizeof(sa.sun_path)) {
        *why = "socket path too long: " + sock_path_;
        return false;
    }
    std::string dir = std::string(kVivizazSocket).substr(0, std::string(kVivizazSocket).rfind('/'));
    plat_mkdirs(dir.c_str(), 0755);
    unlink(sock_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, sock_path_.c_str(), sock_path_.size() + 1);
    mode_t old = umask(0177); // the socket is the owner's only
    bool ok = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
              ::listen(listen_fd_, 16) == 0;
    umask(old);
    if (!ok) {
        *why = "control socket " + sock_path_ + ": " + strerror(errno);
        return false;
    }
    return true;
}

void Host::stop()
{
    for (Conn& c : conns_)
        close_conn(c);
    conns_.clear();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        unlink(sock_path_.c_str());
    }
    if (loaded_) {
        cleanup_module();
        loaded_ = false;
    }
    for (auto& [dev, s] : g_tx_socks)
        close(s);
    g_tx_socks.clear();
    if (clock_) {
        kh_clock_stop();
        clock_ = false;
    }
}

void Host::poll_fds(std::vector<pollfd>* fds) const
{
    if (listen_fd_ >= 0 && !accept_full_)
        fds->push_back({listen_fd_, POLLIN, 0});
    for (const Conn& c : conns_)
        fds->push_back({c.fd, POLLIN, 0});
}

void Host::serve(const std::vector<pollfd>& fds)
{
    for (const pollfd& p : fds) {
        if (!p.revents)
            continue;
        if (p.fd == listen_fd_) {
            accept_conn();
            continue;
        }
        for (size_t i = 0; i < conns_.size(); i++) {
            if (conns_[i].fd != p.fd)
                continue;
            if (!serve_conn(conns_[i])) {
                close_conn(conns_[i]);
                conns_.erase(conns_.begin() + static_cast<long>(i));
                accept_full_ = false; // a descriptor is free again
            }
            break;
        }
    }
}

void Host::accept_conn()
{
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors: the pending connection would keep the
        // listening socket ready, so it waits until a connection closes.
        if (errno == EMFILE || errno == ENFILE)
            accept_full_ = true;
        return;
    }
    ucred cr{};
    socklen_t l = sizeof(cr);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &l) < 0) {
        close(fd);
        return;
    }
    timeval tv{1, 0}; // a stalled peer cannot hold the packet path
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    conns_.push_back({fd, cr.uid, nullptr});
}

void Host::close_conn(Conn& c)
{
    if (c.dev) {
        kh_chrdev_close(c.dev); // releasing the device drops the relays
        c.dev = nullptr;
    }
    close(c.fd);
    c.fd = -1;
}

bool Host::reply(int fd, int result, int err, const void* data, size_t len)
{
    VivizazRep rep{result, err, static_cast<uint32_t>(len)};
    return send_all(fd, &rep, sizeof(rep)) && (!len || send_all(fd, data, len));
}

bool Host::serve_conn(Conn& c)
{
    VivizazReq rq{};
    if (!recv_all(c.fd, &rq, sizeof(rq)))
        return false;
    uint32_t limit = rq.op == kVivizazIoctl ? kVivizazMaxRecord : kVivizazMaxRecord + 128;
    if (rq.len > limit)
        return false; // not a peer that speaks the protocol
    std::vector<unsigned char> data(rq.len);
    if (rq.len && !recv_all(c.fd, data.data(), rq.len))
        return false;
    kh_set_capable(c.uid == 0);

    if (rq.op == kVivizazIoctl) {
        if (!c.dev) {
            int err = 0;
            c.dev = kh_chrdev_open(FASTVO_MAJOR, O_RDWR, &err);
            if (!c.dev)
                return reply(c.fd, -1, err < 0 ? -err : (err ? err : ENODEV), nullptr, 0);
        }
        // The module may read past what the caller sent (a count it trusts):
        // the record sits in a zeroed buffer of the largest record size.
        std::vector<unsigned char> rec(kVivizazMaxRecord + 64, 0);
        if (rq.len)
            memcpy(rec.data(), data.data(), rq.len);
        uint32_t n;
        if (rq.cmd == IF_IOC_NAT_INFO && rq.len >= 4) {
            memcpy(&n, rec.data(), 4);
            n = std::min<uint32_t>(n, (rq.len - 4) / static_cast<uint32_t>(sizeof(if_ioc_nat)));
            memcpy(rec.data(), &n, 4);
        }
        if (rq.cmd == IF_IOC_TRACE && rq.len >= 8) {
            memcpy(&n, rec.data() + 4, 4);
            n = std::min<uint32_t>(n, rq.len - 8);
            memcpy(rec.data() + 4, &n, 4);
        }
        long rc = kh_chrdev_ioctl(c.dev, rq.cmd, rq.len ? reinterpret_cast<unsigned long>(rec.data()) : 0);
        if (rc < 0)
            return reply(c.fd, -1, static_cast<int>(-rc), rec.data(), rq.len);
        return reply(c.fd, static_cast<int>(rc), 0, rec.data(), rq.len);
    }

    if (rq.op == kVivizazProcRead || rq.op == kVivizazProcWrite) {
        std::string name(reinterpret_cast<char*>(data.data()),
                         strnlen(reinterpret_cast<char*>(data.data()), data.size()));
        if (!valid_proc_name(name) || !kh_proc_exists(name.c_str()))
            return reply(c.fd, -1, ENOENT, nullptr, 0);
        mode_t mode = kh_proc_mode(name.c_str());
        if (rq.op == kVivizazProcRead) {
            if (c.uid != 0 && !(mode & S_IROTH))
                return reply(c.fd, -1, EACCES, nullptr, 0);
            std::vector<char> buf(32768);
            ssize_t got;
            for (;;) {
                got = kh_proc_read(name.c_str(), buf.data(), buf.size());
                if (got < 0 || static_cast<size_t>(got) + 1 < buf.size() || buf.size() >= kVivizazMaxText)
                    break;
                buf.resize(buf.size() * 2);
            }
            if (got < 0)
                return reply(c.fd, -1, static_cast<int>(-got), nullptr, 0);
            return reply(c.fd, static_cast<int>(got), 0, buf.data(), static_cast<size_t>(got));
        }
        if (c.uid != 0 && !(mode & S_IWOTH))
            return reply(c.fd, -1, EACCES, nullptr, 0);
        size_t off = name.size() + 1;
        if (off > data.size())
            return reply(c.fd, -1, EINVAL, nullptr, 0);
        ssize_t rc =
            kh_proc_write(name.c_str(), reinterpret_cast<char*>(data.data()) + off, data.size() - off);
        if (rc < 0)
            return reply(c.fd, -1, static_cast<int>(-rc), nullptr, 0);
        return reply(c.fd, static_cast<int>(rc), 0, nullptr, 0);
    }
    return reply(c.fd, -1, EINVAL, nullptr, 0);
}

void Host::hold_transmits(bool on)
{
    if (on) {
        t_batch = &g_batch;
        return;
    }
    if (t_batch)
        flush_held(t_batch);
    t_batch = nullptr;
}

int Host::hook(unsigned int hooknum, const char* in_dev, const char* out_dev, const unsigned char* ip,
               size_t len, const unsigned char* src_mac, std::vector<unsigned char>* out)
{
    net_device* in = *in_dev ? __dev_get_by_name(in_dev) : nullptr;
    net_device* outd = *out_dev ? __dev_get_by_name(out_dev) : nullptr;
    sk_buff* skb = kh_skb_from_ip(in ? in : outd, ip, static_cast<unsigned>(len));
    if (!skb)
        return 1; // no memory: the stack keeps the packet as it is
    if (src_mac && skb->mac.raw && skb->mac.raw + 14 <= skb->data)
        memcpy(skb->mac.raw + 6, src_mac, 6);
    unsigned v = kh_nf_hook(PF_INET, hooknum, &skb, in, outd);
    if (v == NF_DROP)
        return 0;
    if (v == NF_STOLEN)
        return 2;
    out->resize(skb->len);
    if (skb_copy_bits(skb, 0, out->data(), static_cast<int>(skb->len)))
        out->assign(ip, ip + len);
    kfree_skb(skb);
    return 1;
}

} // namespace fastvod
