// Hook-to-transmit cost of one relayed RTP packet in the unit harness:
// the pre-routing hook finds the head, copies the packet for its node,
// rewrites the headers and hands the copy to eth1's driver.  The
// reference is the bare work every relayed packet needs anyway (a buffer
// made from the received packet, one copy of it, both freed), so
// "x_ref" is the relay's cost over that floor.  The SRTP-to-SRTP relay
// takes a protected packet in, checks and deciphers it for the head's
// receive session and protects it again for the node's destination
// (172-byte RTP, AES-128-CTR + HMAC-SHA1-80 both ways, on the crypto
// engine as the module drives it).  items_per_second is packets/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "kmod/fastvo_ioctl.h"
#include "kmod/relay.h"
#include "kmod/crypto.h"
#include "kmod/srtp.h"
#include "platform/kernel/crypto_engine.h"
#include "platform/kernel/khost.h"
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/skbuff.h>
#include <linux/socket.h>
}

namespace
{

constexpr u32 kRelay = IF_RELAY_LOCAL_ADDR, kOwn = 0xc0a80a02, kPeer = 0xc0a80a63;
constexpr u32 kDsp = 0x10000002;

std::vector<u8> packet()
{
    std::vector<u8> ip(28 + 172, 0x5a);
    auto put16 = [&](size_t o, u16 v) {
        ip[o] = (u8)(v >> 8);
        ip[o + 1] = (u8)v;
    };
    auto put32 = [&](size_t o, u32 v) {
        put16(o, (u16)(v >> 16));
        put16(o + 2, (u16)v);
    };
    ip[0] = 0x45;
    ip[1] = 0;
    put16(2, (u16)ip.size());
    put16(6, 0);
    ip[8] = 64;
    ip[9] = 17;
    put16(10, 0);
    put32(12, kPeer);
    put32(16, kOwn);
    put16(20, 4000);
    put16(22, 8002);
    put16(24, 180);
    put16(26, 0);
    ip[28] = 0x80;
    ip[36] = 0xde; // SSRC
    ip[37] = 0xca;
    ip[38] = 0xfb;
    ip[39] = 0xad;
    return ip;
}

struct Loaded {
    file* dev = nullptr;
    net_device *eth0 = nullptr, *eth1 = nullptr;

    explicit Loaded(u32 head_type = 0)
    {
        kh_net_setup();
        if (init_module())
            abort();
        int err = 0;
        dev = kh_chrdev_open(FASTVO_MAJOR, 2, &err);
        eth0 = __dev_get_by_name("eth0");
        eth1 = __dev_get_by_name("eth1");
        std::vector<u8> r(4 + 24);
        u32 n = 2;
        if_ioc_range rg[2] = {{0, kRelay, 50000, 50127}, {0, kOwn, 8002, 8129}};
        memcpy(r.data(), &n, 4);
        memcpy(r.data() + 4, rg, sizeof(rg));
        kh_chrdev_ioctl(dev, IF_IOC_SET_RANGES, (unsigned long)r.data());
        if_ioc_head h{};
        h.fd = 7;
        h.addr = kOwn;
        h.port = 8002;
        h.hw.len = 6;
        h.type = head_type;
        kh_chrdev_ioctl(dev, IF_IOC_ADD_HEAD, (unsigned long)&h);
        if_ioc_node nd{};
        nd.fd = 7;
        nd.src_addr = kRelay;
        nd.src_port = 50000;
        nd.src_hw.len = 6;
        nd.dst_addr = kDsp;
        nd.dst_port = 5004;
        nd.dst_hw.len = 6;
        nd.dev = IF_DEV_DSP;
        kh_chrdev_ioctl(dev, IF_IOC_ADD_NODE, (unsigned long)&nd);
    }
    ~Loaded()
    {
        kh_chrdev_close(dev);
        cleanup_module();
    }
};

double g_ref_ns = 0;

void BM_BareCopy(benchmark::State& st)
{
    Loaded m;
    auto ip = packet();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : st) {
        sk_buff* skb = kh_skb_from_ip(m.eth0, ip.data(), (unsigned)ip.size());
        sk_buff* c = alloc_skb((unsigned)ip.size() + 64, GFP_ATOMIC);
        skb_reserve(c, 32);
        memcpy(skb_put(c, skb->len), skb->data, skb->len);
        benchmark::DoNotOptimize(c->data);
        kfree_skb(c);
        kfree_skb(skb);
    }
    g_ref_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
               (double)st.iterations();
    st.SetItemsProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_BareCopy);

void BM_HookToTransmit(benchmark::State& st)
{
    Loaded m;
    auto ip = packet();
    kh_netdev_flush(m.eth1);
    auto t0 = std::chrono::steady_clock::now();
    long n = 0;
    for (auto _ : st) {
        sk_buff* skb = kh_skb_from_ip(m.eth0, ip.data(), (unsigned)ip.size());
        unsigned v = kh_nf_hook(PF_INET, NF_IP_PRE_ROUTING, &skb, m.eth0, nullptr);
        if (v == NF_ACCEPT)
            kfree_skb(skb);
        if (++n == 256) { // the recording device keeps frames: empty it now and then
            st.PauseTiming();
            kh_netdev_flush(m.eth1);
            st.ResumeTiming();
            n = 0;
        }
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                (double)st.iterations();
    kh_netdev_flush(m.eth1);
    st.SetItemsProcessed((int64_t)st.iterations());
    if (g_ref_ns > 0)
        st.counters["x_ref"] = ns / g_ref_ns;
}
BENCHMARK(BM_HookToTransmit);

// gwapp's SRTP profile: AES-CM-128, HMAC-SHA1-80, window 128.
void srtp_session(file* dev, u32 flags, u32 addr, u16 port)
{
    srtp_session_req r{};
    r.flags = flags;
    r.addr = addr;
    r.port = port;
    r.policy = 1u | 1u << 1 | 1u << 3 | 16u << 9 | 14u << 18 | 10u << 27;
    r.policy2 = 0x6e << 5;
    for (int i = 0; i < 16; i++)
        r.key[i] = (u8)(0xe1 + i);
    for (int i = 0; i < 14; i++)
        r.salt[i] = (u8)(0x0e + i);
    r.window = 128;
    kh_chrdev_ioctl(dev, SRTP_IOC_SESSION, (unsigned long)&r);
}

void srtp_drop(file* dev, u32 flags, u32 addr, u16 port)
{
    srtp_delete_req d{};
    d.flags = flags;
    d.addr = addr;
    d.port = port;
    kh_chrdev_ioctl(dev, SRTP_IOC_DELETE, (unsigned long)&d);
}

void BM_SrtpToSrtpRelay(benchmark::State& st)
{
    crypto_engine_reset();
    Loaded m(IF_TYPE_SRTP);
    // Protected packets as the peer sends them (made here by a transmit
    // session towards our own port, dropped again before the run).
    constexpr int kBatch = 8192;
    std::vector<std::vector<u8>> in(kBatch);
    srtp_session(m.dev, SRTP_REQ_TX, kOwn, 8002);
    srtp_head* peer = srtp_head_target(SRTP_LIST_TX, kOwn, 8002, 0);
    for (int i = 0; i < kBatch; i++) {
        auto ip = packet();
        ip[30] = (u8)(i >> 8);
        ip[31] = (u8)i;
        ip.resize(ip.size() + 10);
        int n = 0;
        if (!peer || srtp_encrypt(peer, ip.data() + 28, 172, 10, &n) || n != 182) {
            st.SkipWithError("could not make the SRTP packets");
            return;
        }
        ip[2] = (u8)(ip.size() >> 8);
        ip[3] = (u8)ip.size();
        ip[24] = (u8)((8 + n) >> 8);
        ip[25] = (u8)(8 + n);
        in[(size_t)i] = ip;
    }
    srtp_drop(m.dev, SRTP_REQ_TX, kOwn, 8002);
    auto fresh = [&] {
        srtp_drop(m.dev, 0, kOwn, 8002);
        srtp_drop(m.dev, SRTP_REQ_TX, kDsp, 5004);
        srtp_session(m.dev, 0, kOwn, 8002);          // the peer's leg, received
        srtp_session(m.dev, SRTP_REQ_TX, kDsp, 5004); // the DSP's leg, sent
    };
    fresh();
    kh_netdev_flush(m.eth1);
    long n = 0, i = 0, sent = 0;
    for (auto _ : st) {
        if (i == kBatch) { // the receive window has seen them all: start again
            st.PauseTiming();
            fresh();
            st.ResumeTiming();
            i = 0;
        }
        const auto& ip = in[(size_t)i++];
        sk_buff* skb = kh_skb_from_ip(m.eth0, ip.data(), (unsigned)ip.size());
        unsigned v = kh_nf_hook(PF_INET, NF_IP_PRE_ROUTING, &skb, m.eth0, nullptr);
        if (v == NF_ACCEPT)
            kfree_skb(skb);
        if (++n == 256) {
            st.PauseTiming();
            sent += kh_netdev_queued(m.eth1);
            kh_netdev_flush(m.eth1);
            st.ResumeTiming();
            n = 0;
        }
    }
    sent += kh_netdev_queued(m.eth1);
    kh_netdev_flush(m.eth1);
    if (sent < (long)st.iterations())
        st.SkipWithError("some packets were not relayed");
    st.SetItemsProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_SrtpToSrtpRelay);

} // namespace
