// Packet toolkit: checksums against an independent reference, header
// rewrites, length changes, multicast addresses, UDP fragmentation (with
// tshark reassembling the frames written to a pcap).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include "platform/kernel/khost.h"
#include "kmod/packet.h"
#include "kmod/relay.h"
}

namespace {

// RFC 1071 the slow way, big-endian words, for comparison.
u16 ref_sum(const std::vector<u8> &d)
{
	u32 s = 0;
	// An odd last byte is the high half of a word whose low half is zero.
	for (size_t i = 0; i < d.size(); i += 2)
		s += (u32)(d[i] << 8 | (i + 1 < d.size() ? d[i + 1] : 0));
	// Carries above 16 bits are added back in at the bottom, e.g. 0x1fffe becomes 0xffff.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (u16)~s;
}

// Puts the pseudo header in front: both addresses, a zero byte, protocol 17 and the UDP length.
// The header's own checksum field is summed too, so callers must zero it first.
u16 ref_udp(u32 src, u32 dst, const u8 *udp, size_t len)
{
	std::vector<u8> d = {(u8)(src >> 24), (u8)(src >> 16), (u8)(src >> 8), (u8)src,
			     (u8)(dst >> 24), (u8)(dst >> 16), (u8)(dst >> 8), (u8)dst,
			     0, 17, (u8)(len >> 8), (u8)len};
	d.insert(d.end(), udp, udp + len);
	return ref_sum(d);
}

// Takes addresses and ports in host order and leaves the UDP checksum 0. The payload follows a
// pattern, so a lost or moved byte shows.
std::vector<u8> udp_packet(u32 src, u32 dst, u16 sport, u16 dport, size_t payload, u8 fill = 0)
{
	std::vector<u8> p(28 + payload);
	iphdr *iph = reinterpret_cast<iphdr *>(p.data());
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = 0x10;
	iph->tot_len = htons((u16)p.size());
	iph->id = htons(0x1234);
	iph->ttl = 33;
	iph->protocol = 17;
	iph->saddr = htonl(src);
	iph->daddr = htonl(dst);
	ip_send_check(iph);
	udphdr *uh = reinterpret_cast<udphdr *>(p.data() + 20);
	uh->source = htons(sport);
	uh->dest = htons(dport);
	uh->len = htons((u16)(8 + payload));
	for (size_t i = 0; i < payload; i++)
		p[28 + i] = (u8)(fill + i * 7);
	return p;
}

if_node node_to(u32 src, u16 sport, u32 dst, u16 dport, u8 tos, u8 ttl)
{
	if_node n{};
	n.src_addr = src;
	n.src_port = sport;
	n.dst_addr = dst;
	n.dst_port = dport;
	n.tos = tos;
	n.ttl = ttl;
	n.mode = IF_DEV_ETH0;
	const u8 smac[6] = {0x00, 0x1a, 0x4d, 0, 0, 1}, dmac[6] = {0x02, 0, 0, 0, 0, 0x63};
	memcpy(n.src_hw, smac, 6);
	memcpy(n.dst_hw, dmac, 6);
	n.src_hw_len = n.dst_hw_len = 6;
	return n;
}

TEST(PacketChecksum, MatchesTheReferenceForEvenAndOddLengths)
{
	for (size_t len : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 160u, 161u, 1471u}) {
		std::vector<u8> d(len);
		for (size_t i = 0; i < len; i++)
			d[i] = (u8)(0xf0 + i * 13);
		EXPECT_EQ(xxx_checksum(d.data(), (int)len, 0xc0a80001, 0x0a000002, 17),
			  ref_udp(0xc0a80001, 0x0a000002, d.data(), len))
			<< "length " << len;
	}
	std::vector<u8> odd = {0x12};
	// 0x1200 + 17 + 1 is 0x1212 (padded byte, protocol, length), and its complement is 0xeded.
	EXPECT_EQ(xxx_checksum(odd.data(), 1, 0, 0, 17), (u16) ~(0x1200 + 17 + 1))
		<< "odd last byte padded with a zero byte";
}

TEST(PacketChecksum, IpHeaderWithItsChecksumSumsToZero)
{
	auto p = udp_packet(0x0a000001, 0x0a000002, 1, 2, 4);
	EXPECT_EQ(xxx_checkIp(p.data(), 10), 0);
	p[8] ^= 1;
	EXPECT_NE(xxx_checkIp(p.data(), 10), 0);
}

TEST(PacketMcaddr, MapsTheLow23BitsInEitherByteOrder)
{
	struct {
		u32 group;
		u8 mac[6];
	} cases[] = {{0xefff0102, {0x01, 0x00, 0x5e, 0x7f, 0x01, 0x02}},
		     {0xe0800001, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}}};
	// The second octet loses its top bit: 0xff becomes 0x7f in the first case and 0x80 becomes 0
	// in the second. The last argument tells whether the group is given in network order (1) or
	// host order (0).
	for (auto &c : cases) {
		u8 net[4] = {(u8)(c.group >> 24), (u8)(c.group >> 16), (u8)(c.group >> 8), (u8)c.group};
		u8 out[6];
		EXPECT_EQ(if_get_mcaddr(out, net, 1), 6);
		EXPECT_EQ(0, memcmp(out, c.mac, 6));
		memset(out, 0, 6);
		EXPECT_EQ(if_get_mcaddr(out, reinterpret_cast<const u8 *>(&c.group), 0), 6);
		EXPECT_EQ(0, memcmp(out, c.mac, 6));
	}
}

// Owns the buffer and frees it at the end of scope, so it must not be copied. udp() counts 20
// bytes from data and holds only while data points at an IP header without options.
struct Buf {
	sk_buff *skb;
	explicit Buf(const std::vector<u8> &p) : skb(kh_skb_from_ip(nullptr, p.data(), (unsigned)p.size())) {}
	~Buf() { kfree_skb(skb); }
	iphdr *ip() { return skb->nh.iph; }
	udphdr *udp() { return reinterpret_cast<udphdr *>(skb->data + 20); }
};

TEST(PacketRebuild, Header23WritesTheNodeAndKeepsTosTtlWhenZero)
{
	// With 0 the packet's own TOS 0x10 and TTL 33 stay; with 0xb8 the node's values replace both.
	for (u8 tosttl : {0, 0xb8}) {
		Buf b(udp_packet(0x0a000001, 0x0a000002, 1000, 2000, 33));
		if_node n = node_to(0x10000001, 50000, 0xc0a80a02, 8002, tosttl, tosttl);
		ASSERT_EQ(if_rebuild_header23(nullptr, b.skb, &n, 0), 0);
		EXPECT_EQ(ntohs(b.ip()->id), (u16)~0x1234) << "identification complemented";
		EXPECT_EQ(b.ip()->tos, tosttl ? 0xb8 : 0x10);
		EXPECT_EQ(b.ip()->ttl, tosttl ? 0xb8 : 33);
		EXPECT_EQ(ntohl(b.ip()->saddr), 0x10000001u);
		EXPECT_EQ(ntohl(b.ip()->daddr), 0xc0a80a02u);
		EXPECT_EQ(xxx_checkIp(b.ip(), 10), 0);
		EXPECT_EQ(ntohs(b.udp()->source), 50000);
		EXPECT_EQ(ntohs(b.udp()->dest), 8002);
		u16 got = ntohs(b.udp()->check);
		b.udp()->check = 0;
		EXPECT_EQ(got, ref_udp(0x10000001, 0xc0a80a02, (u8 *)b.udp(), 41));
	}
}

TEST(PacketRebuild, ComputedUdpChecksumZeroGoesOutAsFfff)
{
	// Choose the last two payload bytes so that the checksum comes out 0.
	auto p = udp_packet(0x0a000001, 0x0a000002, 1000, 2000, 10);
	if_node n = node_to(0x0a000005, 7, 0x0a000006, 8, 0, 0);
	// The probe is rewritten first because the addresses and ports from the node are part of the
	// sum.
	Buf probe(p);
	if_rebuild_header23(nullptr, probe.skb, &n, 0);
	probe.udp()->check = 0;
	// Offset 16 from the UDP header is payload byte 8: the last 16-bit word of the 10-byte
	// payload.
	u8 *last = (u8 *)probe.udp() + 16;
	last[0] = last[1] = 0;
	// With that word zero the sum is S and c is its complement. Writing c into the word makes the
	// sum S + c = 0xffff, which complements to 0. In UDP a 0 field means no checksum, so 0xffff
	// has to be sent.
	u16 c = ref_udp(0x0a000005, 0x0a000006, (u8 *)probe.udp(), 18);
	// Adding ~0 - ... : set the word to c so the one's complement sum becomes 0xffff.
	p[28 + 8] = (u8)(c >> 8);
	p[28 + 9] = (u8)c;
	Buf b(p);
	ASSERT_EQ(if_rebuild_header23(nullptr, b.skb, &n, 0), 0);
	EXPECT_EQ(b.udp()->check, 0xffff);
}

TEST(PacketRebuild, LoopAndGenerationRewrites)
{
	Buf b(udp_packet(0x0a000001, 0xef010101, 1000, 5004, 20));
	if_node n = node_to(0xc0a80a02, 8002, 0xc0a80a02, 8016, 0, 0);
	ASSERT_EQ(if_rebuild_header_uc_loop(b.skb, &n), 0);
	EXPECT_EQ(ntohl(b.ip()->saddr), 0xc0a80a01u) << "source minus one";
	EXPECT_EQ(b.ip()->ttl, 0) << "written even when 0";
	EXPECT_EQ(b.udp()->check, 0);
	EXPECT_EQ(xxx_checkIp(b.ip(), 10), 0);
	// Works from the packet's own source, which the call before had already lowered by one, so a
	// second step down shows here.
	ASSERT_EQ(if_rebuild_mc_to_loop(b.skb), 0);
	EXPECT_EQ(ntohl(b.ip()->saddr), 0xc0a80a00u);
	EXPECT_EQ(xxx_checkIp(b.ip(), 10), 0);

	if_gen g{};
	g.addr = 0x0a0000fe;
	ASSERT_EQ(if_touch_header23(nullptr, b.skb, &g), 0);
	u16 got = ntohs(b.udp()->check);
	b.udp()->check = 0;
	EXPECT_EQ(got, ref_udp(0x0a0000fe, ntohl(b.ip()->daddr), (u8 *)b.udp(), 28));
}

TEST(PacketRebuild, ShortOrBrokenHeadersAreRefused)
{
	std::vector<u8> p = udp_packet(1, 2, 3, 4, 0);
	p.resize(24); // no room for the UDP header
	Buf b(p);
	if_node n = node_to(1, 1, 2, 2, 0, 0);
	EXPECT_EQ(if_rebuild_header23(nullptr, b.skb, &n, 0), -1);
	b.ip()->ihl = 3;
	EXPECT_EQ(if_rebuild_ip(nullptr, b.skb, &n, 0), -1);
}

TEST(PacketLength, RxAndTxLengthUpdates)
{
	Buf b(udp_packet(1, 2, 3, 4, 40));
	// 20 + 8 + 40 is 68 bytes; taking 10 off has to show in the buffer, IP and UDP lengths alike.
	ASSERT_EQ(if_update_rxlen(b.skb, -10), 0);
	EXPECT_EQ(b.skb->len, 58u);
	EXPECT_EQ(ntohs(b.ip()->tot_len), 58);
	EXPECT_EQ(ntohs(b.udp()->len), 38);
	EXPECT_EQ(if_update_rxlen(b.skb, -100), -1) << "cannot cut into the headers";

	sk_buff *tx = b.skb;
	skb_push(tx, ETH_HLEN); // transmit side: at the link header
	std::vector<u8> before(tx->data, tx->data + tx->len);
	EXPECT_EQ(if_update_txlen(tx, 0), 0);
	EXPECT_EQ(std::vector<u8>(tx->data, tx->data + tx->len), before) << "delta 0 changes nothing";
	ASSERT_EQ(if_update_txlen(tx, 4), 0);
	iphdr *iph = reinterpret_cast<iphdr *>(tx->data + ETH_HLEN);
	EXPECT_EQ(ntohs(iph->tot_len), 62);
	EXPECT_EQ(xxx_checkIp(iph, 10), 0);
	skb_pull(tx, ETH_HLEN);
}

TEST(PacketFlat, CollectsTheLinearPartAndTheFragList)
{
	long base = kh_mem_live();
	auto p = udp_packet(1, 2, 3, 4, 100);
	sk_buff *skb = kh_skb_from_ip(nullptr, p.data(), (unsigned)p.size());
	std::vector<u8> more(50, 0xee);
	sk_buff *f = kh_skb_from_ip(nullptr, more.data(), 50);
	// Joined by hand the way ip_defrag leaves it: len covers both parts and data_len only the
	// list. Freeing skb now frees f as well.
	skb_shinfo(skb)->frag_list = f;
	skb->data_len = 50;
	skb->len += 50;
	frg_buf b{};
	frg_get_buf(&b, skb, 17);
	// 100 payload bytes after the 28 header bytes, and the 50 from the list.
	ASSERT_EQ(b.used, 150);
	EXPECT_EQ(b.data[0], p[28]);
	EXPECT_EQ(b.data[149], 0xee);
	kh_mem_fail_nth(1);
	frg_buf c{};
	frg_get_buf(&c, skb, 17);
	EXPECT_EQ(c.used, 0) << "no memory: nothing collected";
	EXPECT_EQ(c.size, 0);
	frg_free_buf(&b);
	kfree_skb(skb);
	EXPECT_EQ(kh_mem_live(), base);
}

// A reassembled datagram: first fragment linear, the rest on the frag list.
sk_buff *reassembled(size_t payload)
{
	auto whole = udp_packet(0x0a000001, 0x10000001, 4000, 50000, payload, 3);
	std::vector<sk_buff *> parts;
	size_t off = 0, chunk = 1000;
	// The loop covers payload + 8 bytes, as the UDP header travels in the first fragment only. For
	// 3000 that is 3008: three pieces of 1000 and one of 8. Each piece but the last must be a
	// multiple of 8, since offsets count in eights.
	while (off < payload + 8) {
		size_t n = std::min(chunk, payload + 8 - off);
		std::vector<u8> f(20 + n);
		memcpy(f.data(), whole.data(), 20);
		memcpy(f.data() + 20, whole.data() + 20 + off, n);
		iphdr *iph = reinterpret_cast<iphdr *>(f.data());
		iph->tot_len = htons((u16)f.size());
		iph->frag_off = htons((u16)((off + n < payload + 8 ? IP_MF : 0) | (off / 8)));
		ip_send_check(iph);
		sk_buff *s = kh_skb_from_ip(nullptr, f.data(), (unsigned)f.size());
		sk_buff *r = ip_defrag(s, IP_DEFRAG_CONNTRACK_IN);
		off += n;
		if (r)
			return r;
	}
	return nullptr;
}

struct Frag {
	unsigned payload; // IP payload bytes (UDP header included in the first)
	unsigned offset8;
	bool more;
};

// Empties the device queue as it reads, so a second call sees only frames sent since.
std::vector<Frag> sent_fragments(net_device *dev, std::vector<std::vector<u8>> *frames = nullptr)
{
	std::vector<Frag> out;
	while (kh_frame *f = kh_netdev_pop(dev)) {
		const iphdr *iph = reinterpret_cast<const iphdr *>(f->data + ETH_HLEN);
		u16 fo = ntohs(iph->frag_off);
		out.push_back({ntohs(iph->tot_len) - 20u, (unsigned)(fo & IP_OFFSET), (fo & IP_MF) != 0});
		if (frames)
			frames->emplace_back(f->data, f->data + f->len);
		free(f);
	}
	return out;
}

class Fragmentation : public ::testing::Test {
protected:
	net_device *eth0 = nullptr;
	void SetUp() override
	{
		kh_net_setup();
		// This lookup takes no reference, so there is no dev_put.
		eth0 = __dev_get_by_name("eth0");
		kh_netdev_flush(eth0);
	}
	void TearDown() override
	{
		// Tag room, queue and _frg_buf outlive a test, so each is reset for the next.
		kh_netdev_set_tag_room(eth0, 0);
		kh_netdev_flush(eth0);
		frg_free_buf(&_frg_buf);
	}
};

TEST_F(Fragmentation, ThreeThousandBytesLeaveAs1472_1480_48)
{
	sk_buff *skb = reassembled(3000);
	ASSERT_NE(skb, nullptr);
	if_node n = node_to(0xc0a80a02, 8002, 0xc0a80a63, 40000, 0, 64);
	ASSERT_EQ(if_udp_fragpacket(eth0, skb, &n, nullptr), 0);
	auto f = sent_fragments(eth0);
	// 3000 + 8 bytes split as 1480 + 1480 + 48; the offsets are 1480 / 8 = 185 and 2960 / 8 = 370.
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(f[0].payload, 1480u) << "UDP header + 1472";
	EXPECT_EQ(f[1].payload, 1480u);
	EXPECT_EQ(f[2].payload, 48u);
	EXPECT_EQ(f[0].offset8, 0u);
	EXPECT_EQ(f[1].offset8, 185u);
	EXPECT_EQ(f[2].offset8, 370u);
	EXPECT_TRUE(f[0].more && f[1].more && !f[2].more);
	kfree_skb(skb);
}

TEST_F(Fragmentation, TagRoomLeaves1464_1472_64)
{
	kh_netdev_set_tag_room(eth0, 1);
	sk_buff *skb = reassembled(3000);
	ASSERT_NE(skb, nullptr);
	if_node n = node_to(0xc0a80a02, 8002, 0xc0a80a63, 40000, 0, 64);
	ASSERT_EQ(if_udp_fragpacket(eth0, skb, &n, nullptr), 0);
	auto f = sent_fragments(eth0);
	// The limit drops from 1480 to 1472, the next multiple of 8: 3008 is 1472 + 1472 + 64, with
	// offsets 184 and 368.
	ASSERT_EQ(f.size(), 3u);
	EXPECT_EQ(f[0].payload, 1464u + 8);
	EXPECT_EQ(f[1].payload, 1472u);
	EXPECT_EQ(f[2].payload, 64u);
	EXPECT_EQ(f[1].offset8, 184u);
	EXPECT_EQ(f[2].offset8, 368u);
	kfree_skb(skb);
}

TEST_F(Fragmentation, NoMemoryForTheFlatBufferSendsNothing)
{
	sk_buff *skb = reassembled(3000);
	ASSERT_NE(skb, nullptr);
	if_node n = node_to(0xc0a80a02, 8002, 0xc0a80a63, 40000, 0, 64);
	kh_mem_fail_nth(1);
	EXPECT_EQ(if_udp_fragpacket(eth0, skb, &n, nullptr), -1);
	kh_mem_fail_nth(0);
	EXPECT_EQ(kh_netdev_queued(eth0), 0u);
	// The second call starts over, so the flat buffer is allocation 1 again, the first fragment
	// takes 2 and 3, and allocation 4 fails with one frame already queued.
	kh_mem_fail_nth(4); // flat buffer, first fragment (2), then the second
	EXPECT_EQ(if_udp_fragpacket(eth0, skb, &n, nullptr), -3);
	kh_mem_fail_nth(0);
	EXPECT_EQ(kh_netdev_queued(eth0), 1u) << "fragments already sent stay sent";
	// if_udp_fragpacket leaves the packet to its caller even when it fails, which is why one skb
	// serves both calls.
	kfree_skb(skb);
}

// An independent judge: tshark reassembles the frames and checks the UDP checksum.
TEST_F(Fragmentation, TsharkReassemblesTheFragmentsWithAValidUdpChecksum)
{
	if (system("command -v tshark >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "tshark not installed";
	// mkdtemp writes the final name over the X's, so this has to be a writable array.
	char dir[] = "/tmp/fastvo_frag_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string pcap = std::string(dir) + "/frags.pcap";
	ASSERT_EQ(kh_pcap_open(pcap.c_str()), 0);
	sk_buff *skb = reassembled(3000);
	ASSERT_NE(skb, nullptr);
	if_node n = node_to(0xc0a80a02, 8002, 0xc0a80a63, 40000, 0, 64);
	ASSERT_EQ(if_udp_fragpacket(eth0, skb, &n, nullptr), 0);
	// Closed before tshark reads it, so that the file is complete.
	kh_pcap_close();
	kfree_skb(skb);
	std::string cmd = "tshark -r " + pcap +
			  " -o ip.defragment:TRUE -o udp.check_checksum:TRUE -Y udp -T fields"
			  " -e udp.length -e udp.checksum.status -e udp.srcport -e udp.dstport 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	char line[256] = {0};
	std::string out;
	while (fgets(line, sizeof line, p))
		out += line;
	pclose(p);
	// 3000 payload bytes and the 8-byte header, reported once: the fragments count as a single
	// datagram.
	EXPECT_EQ(out, "3008\t1\t8002\t40000\n") << "udp.checksum.status 1 means good";
	unlink(pcap.c_str());
	rmdir(dir);
}

} // namespace
