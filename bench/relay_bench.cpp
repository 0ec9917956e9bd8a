// Relay fast path costs per packet: the head lookup of a received UDP
// packet (range scan and slot index) against a hash map of the same
// heads, and the IP/UDP header rebuild of a forwarded 200-byte RTP packet
// against the same rebuild with a word-wide RFC 1071 sum (32-bit loads
// into a 64-bit accumulator, folded once at the end).  Each benchmark
// reports "x_ref", its time over the reference's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

extern "C" {
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/skbuff.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include "platform/kernel/khost.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/relay.h"
#include "kmod/packet.h"
}

namespace {

constexpr u32 kRelay = IF_RELAY_LOCAL_ADDR, kOwn = 0xc0a80a02;
constexpr int kPorts = 32; // KEMA32: 128 heads in each range

// The module loaded with gwapp's ranges and every head of a KEMA32.
struct Relay {
	file *dev = nullptr;
	std::vector<std::pair<u32, u16>> targets;

	Relay()
	{
		kh_net_setup();
		if (init_module() != 0)
			abort();
		dev = kh_chrdev_open(FASTVO_MAJOR, O_RDWR, nullptr);
		std::vector<u8> rec(4 + 24);
		u32 two = 2;
		if_ioc_range rg[2] = {{0, kRelay, 50000, 50000 + 4 * kPorts - 1},
				      {0, kOwn, 8002, 8002 + 4 * kPorts - 1}};
		memcpy(rec.data(), &two, 4);
		memcpy(rec.data() + 4, rg, sizeof rg);
		kh_chrdev_ioctl(dev, IF_IOC_SET_RANGES, (unsigned long)rec.data());
		int fd = 1;
		for (int side = 0; side < 2; side++) {
			for (int p = 0; p < 4 * kPorts; p++) {
				if_ioc_head h{};
				h.fd = fd++;
				h.type = IF_TYPE_SRTP;
				h.addr = side ? kOwn : kRelay;
				h.port = (u16)((side ? 8002 : 50000) + p);
				kh_chrdev_ioctl(dev, IF_IOC_ADD_HEAD, (unsigned long)&h);
				targets.emplace_back(h.addr, h.port);
			}
		}
		std::mt19937 rng(7);
		std::shuffle(targets.begin(), targets.end(), rng);
	}
};

Relay &relay()
{
	static Relay r;
	return r;
}

template <class F> double ns_per_op(F f, size_t n)
{
	auto t0 = std::chrono::steady_clock::now();
	for (size_t i = 0; i < n; i++)
		f(i);
	auto t1 = std::chrono::steady_clock::now();
	return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)n;
}

void BM_HeadLookup(benchmark::State &state)
{
	Relay &r = relay();
	size_t i = 0, n = r.targets.size();
	for (auto _ : state) {
		auto &t = r.targets[i++ % n];
		benchmark::DoNotOptimize(if_head_target(t.first, t.second));
	}
	std::unordered_map<u64, if_head *> map;
	for (auto &t : r.targets)
		map[(u64)t.first << 16 | t.second] = if_head_target(t.first, t.second);
	size_t iters = std::max<size_t>(state.iterations(), 100000);
	double ours = ns_per_op([&](size_t k) {
		auto &t = r.targets[k % n];
		benchmark::DoNotOptimize(if_head_target(t.first, t.second));
	}, iters);
	double ref = ns_per_op([&](size_t k) {
		auto &t = r.targets[k % n];
		benchmark::DoNotOptimize(map.find((u64)t.first << 16 | t.second));
	}, iters);
	state.counters["ref_ns"] = ref;
	state.counters["x_ref"] = ours / ref;
}
BENCHMARK(BM_HeadLookup);

std::vector<u8> rtp_packet()
{
	std::vector<u8> p(200);
	iphdr *iph = reinterpret_cast<iphdr *>(p.data());
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(200);
	iph->ttl = 64;
	iph->protocol = 17;
	iph->saddr = htonl(0xc0a80a63);
	iph->daddr = htonl(kOwn);
	udphdr *uh = reinterpret_cast<udphdr *>(p.data() + 20);
	uh->source = htons(40000);
	uh->dest = htons(8002);
	uh->len = htons(180);
	for (int i = 28; i < 200; i++)
		p[i] = (u8)(i * 31);
	return p;
}

// The reference sum: RFC 1071 over 32-bit words in the processor's order
// (the one's complement sum does not depend on it, section 2(B)), then
// the 16-bit result turned to network order and the pseudo header added.
u16 wordwide(const u8 *p, size_t len, u32 sum)
{
	uint64_t acc = 0;
	size_t i = 0;
	for (; i + 4 <= len; i += 4) {
		uint32_t w;
		memcpy(&w, p + i, 4);
		acc += w;
	}
	if (i + 2 <= len) {
		uint16_t h;
		memcpy(&h, p + i, 2);
		acc += h;
		i += 2;
	}
	if (i < len)
		acc += p[i]; // the odd byte, padded with zero (low byte here)
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	uint32_t s = __builtin_bswap16((uint16_t)acc) + sum;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)~s;
}

void reference_rebuild(u8 *p, size_t len, const if_node &n)
{
	iphdr *iph = reinterpret_cast<iphdr *>(p);
	udphdr *uh = reinterpret_cast<udphdr *>(p + 20);
	iph->tot_len = htons((u16)len);
	iph->id = (u16)~iph->id;
	iph->frag_off = 0;
	iph->saddr = htonl(n.src_addr);
	iph->daddr = htonl(n.dst_addr);
	iph->ttl = n.ttl;
	iph->check = 0;
	iph->check = htons(wordwide(p, 20, 0));
	uh->source = htons(n.src_port);
	uh->dest = htons(n.dst_port);
	uh->check = 0;
	u32 ph = (n.src_addr >> 16) + (n.src_addr & 0xffff) + (n.dst_addr >> 16) +
		 (n.dst_addr & 0xffff) + 17 + (u32)(len - 20);
	u16 c = wordwide(p + 20, len - 20, ph);
	uh->check = htons(c ? c : 0xffff);
}

void BM_HeaderRebuild(benchmark::State &state)
{
	auto pkt = rtp_packet();
	sk_buff *skb = kh_skb_from_ip(nullptr, pkt.data(), (unsigned)pkt.size());
	if_node n{};
	n.src_addr = kRelay;
	n.src_port = 50000;
	n.dst_addr = kOwn;
	n.dst_port = 8002;
	n.ttl = 128;
	for (auto _ : state) {
		if_rebuild_header23(nullptr, skb, &n, 0);
		benchmark::ClobberMemory();
	}
	size_t iters = std::max<size_t>(state.iterations(), 100000);
	double ours = ns_per_op([&](size_t) {
		if_rebuild_header23(nullptr, skb, &n, 0);
		benchmark::ClobberMemory();
	}, iters);
	std::vector<u8> copy = pkt;
	double ref = ns_per_op([&](size_t) {
		reference_rebuild(copy.data(), copy.size(), n);
		benchmark::ClobberMemory();
	}, iters);
	// Both must write the same headers from the same packet.
	sk_buff *once = kh_skb_from_ip(nullptr, pkt.data(), (unsigned)pkt.size());
	if_rebuild_header23(nullptr, once, &n, 0);
	std::vector<u8> mine(once->data, once->data + once->len), theirs = pkt;
	reference_rebuild(theirs.data(), theirs.size(), n);
	kfree_skb(once);
	if (mine != theirs)
		state.SkipWithError("the reference rebuild differs from the module's");
	state.counters["ref_ns"] = ref;
	state.counters["x_ref"] = ours / ref;
	state.SetBytesProcessed((int64_t)state.iterations() * 200);
	kfree_skb(skb);
}
BENCHMARK(BM_HeaderRebuild);

} // namespace
