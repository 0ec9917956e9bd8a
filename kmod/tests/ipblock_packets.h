// Packets and a hook driver for the firewall, mirroring and RFC 2833 tests.
#pragma once

#include "kmod/tests/fastvo_fixture.h"

extern "C" {
#include <linux/netfilter.h>
#include <linux/skbuff.h>
#include "kmod/hooks.h"
}

namespace fastvo_test
{
namespace pk
{

inline u32 be32(const std::vector<u8> &b, size_t o)
{
	return (u32)b[o] << 24 | (u32)b[o + 1] << 16 | (u32)b[o + 2] << 8 | b[o + 3];
}
inline u16 be16(const std::vector<u8> &b, size_t o)
{
	return (u16)(b[o] << 8 | b[o + 1]);
}
inline void put32(std::vector<u8> &b, size_t o, u32 v)
{
	for (int i = 0; i < 4; i++)
		b[o + i] = (u8)(v >> (24 - 8 * i));
}
inline void put16(std::vector<u8> &b, size_t o, u16 v)
{
	b[o] = (u8)(v >> 8);
	b[o + 1] = (u8)v;
}

inline u16 csum(const std::vector<u8> &b, size_t off, size_t len, u32 acc = 0)
{
	for (size_t i = 0; i + 1 < len; i += 2)
		acc += (u32)(b[off + i] << 8 | b[off + i + 1]);
	if (len & 1)
		acc += (u32)b[off + len - 1] << 8;
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	return (u16)~acc;
}

// Checksum over the transport part with the pseudo header (0 when valid).
inline u16 l4_csum(const std::vector<u8> &ip)
{
	size_t ihl = (ip[0] & 15) * 4u, len = ip.size() - ihl;
	u32 acc = (be32(ip, 12) >> 16) + (be32(ip, 12) & 0xffff) + (be32(ip, 16) >> 16) +
		  (be32(ip, 16) & 0xffff) + ip[9] + (u32)len;
	return csum(ip, ihl, len, acc);
}

// An IPv4 packet: UDP (8-byte header), TCP (20-byte header) or a bare protocol.
inline std::vector<u8> ip_packet(u8 proto, u32 src, u16 sport, u32 dst, u16 dport,
				 const std::vector<u8> &payload = std::vector<u8>(20, 0x5a),
				 u16 id = 0x1234)
{
	size_t th = proto == 17 ? 8 : proto == 6 ? 20 : 0;
	std::vector<u8> ip(20 + th + payload.size());
	ip[0] = 0x45;
	put16(ip, 2, (u16)ip.size());
	put16(ip, 4, id);
	ip[8] = 64;
	ip[9] = proto;
	put32(ip, 12, src);
	put32(ip, 16, dst);
	put16(ip, 10, csum(ip, 0, 20));
	std::copy(payload.begin(), payload.end(), ip.begin() + 20 + th);
	if (th) {
		put16(ip, 20, sport);
		put16(ip, 22, dport);
	}
	if (proto == 17) {
		put16(ip, 24, (u16)(8 + payload.size()));
		u16 c = l4_csum(ip);
		put16(ip, 26, c ? c : 0xffff);
	} else if (proto == 6) {
		ip[32] = 0x50; // data offset 5
		ip[33] = 0x18;
		u16 c = l4_csum(ip);
		put16(ip, 36, c);
	}
	return ip;
}

struct Frame {
	std::vector<u8> eth;
	std::vector<u8> ip() const
	{
		return {eth.begin() + 14, eth.end()};
	}
};

inline std::vector<Frame> sent(net_device *nd)
{
	std::vector<Frame> out;
	while (kh_frame *f = kh_netdev_pop(nd)) {
		out.push_back({std::vector<u8>(f->data, f->data + f->len)});
		free(f);
	}
	return out;
}

// Runs one hook point; returns the verdict (a dropped buffer is freed by the layer).
inline unsigned hook(unsigned point, net_device *in, net_device *out, const std::vector<u8> &ip)
{
	sk_buff *skb = kh_skb_from_ip(in ? in : out, ip.data(), (unsigned)ip.size());
	unsigned v = kh_nf_hook(PF_INET, point, &skb, in, out);
	if (v == NF_ACCEPT)
		kfree_skb(skb);
	return v;
}

inline std::string proc(const char *path)
{
	std::string s(1 << 16, 0);
	ssize_t n = kh_proc_read(path, s.data(), s.size());
	s.resize(n > 0 ? (size_t)n : 0);
	return s;
}

} // namespace pk
} // namespace fastvo_test
