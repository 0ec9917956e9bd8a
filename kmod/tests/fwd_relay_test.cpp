// The relay path with injected frames: the receive hook, forwarding
// through nodes and generations, fragments, the SSRC filter, the relay
// /proc files and the single-packet capture.
#include "kmod/tests/fastvo_fixture.h"

#include <openssl/evp.h>

#include <algorithm>

extern "C" {
#include <linux/netfilter.h>
#include <linux/skbuff.h>
#include "kmod/hooks.h"
#include "kmod/esp.h"
#include "platform/kernel/crypto_engine.h"
}

namespace fastvo_test
{
namespace
{

constexpr u32 kDspAddr = 0x10000002; // 16.0.0.2

// ---- an independent packet builder and checker ----

u16 csum(const std::vector<u8> &b, size_t off, size_t len, u32 acc = 0)
{
	// Adds big-endian 16-bit words on top of acc, which lets udp_csum feed in its pseudo header
	// first.
	for (size_t i = 0; i + 1 < len; i += 2)
		acc += (u32)(b[off + i] << 8 | b[off + i + 1]);
	// An odd last byte counts as the high half of a word padded with zero.
	if (len & 1)
		acc += (u32)b[off + len - 1] << 8;
	// Carries are folded back in, and folding can carry again: 0x1ffff becomes 0x10000 and then 1.
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	// With the complement, summing data that already holds its correct checksum gives 0, which is
	// how the tests verify headers.
	return (u16)~acc;
}

u32 be32(const std::vector<u8> &b, size_t o)
{
	return (u32)b[o] << 24 | (u32)b[o + 1] << 16 | (u32)b[o + 2] << 8 | b[o + 3];
}
u16 be16(const std::vector<u8> &b, size_t o)
{
	return (u16)(b[o] << 8 | b[o + 1]);
}
void put32(std::vector<u8> &b, size_t o, u32 v)
{
	for (int i = 0; i < 4; i++)
		b[o + i] = (u8)(v >> (24 - 8 * i));
}
void put16(std::vector<u8> &b, size_t o, u16 v)
{
	b[o] = (u8)(v >> 8);
	b[o + 1] = (u8)v;
}

// Adds the pseudo header (both addresses, protocol 17, UDP length) to the sum over the UDP part.
// The checksum field is summed too, so it must be zero when a new checksum is computed.
u16 udp_csum(const std::vector<u8> &ip)
{
	size_t ihl = (ip[0] & 15) * 4u, ulen = be16(ip, ihl + 4);
	u32 acc = (be32(ip, 12) >> 16) + (be32(ip, 12) & 0xffff) + (be32(ip, 16) >> 16) +
		  (be32(ip, 16) & 0xffff) + 17 + (u32)ulen;
	return csum(ip, ihl, ulen, acc);
}

// Builds an RTP packet with marker and payload type 0. All other bytes are 0x5a, so sequence
// number and timestamp are the same in every packet. Below 12 bytes there is no room for the SSRC
// and it is left out; len must be at least 2.
std::vector<u8> rtp(u32 ssrc, size_t len = 172, u8 version = 2)
{
	std::vector<u8> p(len, 0x5a);
	p[0] = (u8)(version << 6);
	p[1] = 0;
	if (len >= 12)
		put32(p, 8, ssrc);
	return p;
}

// Builds a whole datagram with a 20-byte IP header and 8 bytes of UDP. The default 172-byte RTP
// packet gives an IP length of 200 and a UDP length of 180.
std::vector<u8> udp_ip(u32 src, u16 sport, u32 dst, u16 dport, const std::vector<u8> &payload,
		       u8 ttl = 64, u8 tos = 0)
{
	std::vector<u8> ip(28 + payload.size());
	ip[0] = 0x45;
	ip[1] = tos;
	put16(ip, 2, (u16)ip.size());
	put16(ip, 4, 0x1234);
	ip[8] = ttl;
	ip[9] = 17;
	put32(ip, 12, src);
	put32(ip, 16, dst);
	put16(ip, 10, 0);
	put16(ip, 10, csum(ip, 0, 20));
	put16(ip, 20, sport);
	put16(ip, 22, dport);
	put16(ip, 24, (u16)(8 + payload.size()));
	std::copy(payload.begin(), payload.end(), ip.begin() + 28);
	// Comes last, since it covers the ports, the length and the payload. The field is still zero
	// from the vector's construction, as udp_csum needs.
	put16(ip, 26, udp_csum(ip));
	return ip;
}

// A transmitted frame as popped from a device. ip() drops the 14-byte Ethernet header, so offsets
// into its result count from the IP header.
struct Frame {
	std::vector<u8> eth; // the whole frame
	std::vector<u8> ip() const
	{
		return {eth.begin() + 14, eth.end()};
	}
};

// Adds frame injection and collection to Module. Packets go in through the pre-routing hook with
// inject(), and what the module transmits is picked up per device with sent(). In these tests the
// DSP is reached through eth1 and the peer through eth0.
class Relay : public Module
{
      protected:
	net_device *eth0 = nullptr, *eth1 = nullptr, *lo = nullptr;

	void SetUp() override
	{
		Module::SetUp();
		eth0 = __dev_get_by_name("eth0");
		eth1 = __dev_get_by_name("eth1");
		lo = __dev_get_by_name("lo");
		// Frames queued earlier would otherwise show up in the test's first sent().
		kh_netdev_flush(eth0);
		kh_netdev_flush(eth1);
		ASSERT_EQ(set_gwapp_ranges(), 0);
	}
	void TearDown() override
	{
		// Queued frames and half-assembled datagrams are released before Module::TearDown compares
		// the live blocks.
		kh_netdev_flush(eth0);
		kh_netdev_flush(eth1);
		kh_defrag_flush();
		Module::TearDown();
	}

	// Runs the pre-routing hook; an accepted buffer's IP packet is kept in *kept.
	unsigned inject(net_device *in, const std::vector<u8> &ip, std::vector<u8> *kept = nullptr)
	{
		// A new buffer is built on each call, so the module's rewriting never reaches the caller's
		// vector and the same packet can be injected again.
		sk_buff *skb = kh_skb_from_ip(in, ip.data(), (unsigned)ip.size());
		unsigned v = kh_nf_hook(PF_INET, NF_IP_PRE_ROUTING, &skb, in, nullptr);
		// After NF_ACCEPT the buffer is still the test's: it is copied out and freed. On other
		// verdicts it isn't touched again and *kept stays as it was.
		if (v == NF_ACCEPT) {
			if (kept) {
				kept->resize(skb->len);
				skb_copy_bits(skb, 0, kept->data(), (int)skb->len);
			}
			kfree_skb(skb);
		}
		return v;
	}

	// Drains the device queue, so a second call returns just the frames sent since the first. A
	// popped frame belongs to the caller and is freed once copied.
	std::vector<Frame> sent(net_device *nd)
	{
		std::vector<Frame> out;
		while (kh_frame *f = kh_netdev_pop(nd)) {
			out.push_back({std::vector<u8>(f->data, f->data + f->len)});
			free(f);
		}
		return out;
	}

	// Returns the module's own head, not a copy: counters read through the pointer follow later
	// packets. Null when no head answers the address.
	if_head *head_at(u32 addr, u16 port)
	{
		return if_head_target(addr, port);
	}

	std::string proc(const char *path)
	{
		// Reads at most 64 KiB; an error or an empty file both give an empty string.
		std::string s(1 << 16, 0);
		ssize_t n = kh_proc_read(path, s.data(), s.size());
		s.resize(n > 0 ? (size_t)n : 0);
		return s;
	}

	// gwapp's two heads of one port slot: peer -> DSP and DSP -> peer.
	void call_pair(u8 ttl = 64, u8 tos = 0xb8)
	{
		ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
		ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, kDspAddr, 5004, IF_DEV_DSP), 0);
		ASSERT_EQ(add_head(11, 0, kRelayAddr, 50000), 0);
		ASSERT_EQ(add_node(11, 0, kOwnAddr, 8002, kPeerAddr, 4000, IF_DEV_NET, tos, ttl),
			  0);
	}
};

// Checks both checksums of an unfragmented UDP packet. The UDP field is read at offset 26, so the
// IP header must be 20 bytes.
void expect_valid(const std::vector<u8> &ip)
{
	EXPECT_EQ(csum(ip, 0, (ip[0] & 15) * 4u), 0) << "IP checksum";
	u16 c = be16(ip, 26);
	EXPECT_NE(c, 0);
	std::vector<u8> z = ip;
	put16(z, 26, 0);
	u16 want = udp_csum(z);
	// A computed checksum of 0 is sent as 0xffff, because 0 in the field means that no checksum is
	// given.
	EXPECT_EQ(c, want ? want : 0xffff) << "UDP checksum";
}

TEST_F(Relay, PeerRtpToOwnPortLeavesEth1FromTheTdmRangeAndBack)
{
	call_pair(64, 0xb8);
	auto pl = rtp(0x11223344);
	// The verdict concerns the received buffer: the relay has consumed it, while the forwarded
	// packet leaves on eth1.
	EXPECT_EQ(inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, pl)), (unsigned)NF_DROP);
	auto out = sent(eth1);
	ASSERT_EQ(out.size(), 1u);
	auto ip = out[0].ip();
	EXPECT_EQ(be32(ip, 12), kRelayAddr);
	EXPECT_EQ(be16(ip, 20), 50000);
	EXPECT_EQ(be32(ip, 16), kDspAddr);
	EXPECT_EQ(be16(ip, 22), 5004);
	EXPECT_EQ(std::vector<u8>(ip.begin() + 28, ip.end()), pl);
	EXPECT_EQ(out[0].eth[0], 0x02);	 // the node's destination MAC
	EXPECT_EQ(out[0].eth[11], 0x01); // the node's source MAC
	expect_valid(ip);

	// The DSP's answer (from its port eth1) goes to the peer with the node's TTL and TOS.
	EXPECT_EQ(inject(eth1, udp_ip(kDspAddr, 5004, kRelayAddr, 50000, pl, 1, 0)),
		  (unsigned)NF_DROP);
	out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	ip = out[0].ip();
	EXPECT_EQ(be32(ip, 12), kOwnAddr);
	EXPECT_EQ(be16(ip, 20), 8002);
	EXPECT_EQ(be32(ip, 16), kPeerAddr);
	EXPECT_EQ(be16(ip, 22), 4000);
	// The packet came in with TTL 1 and TOS 0, so these values can only be the node's.
	EXPECT_EQ(ip[8], 64);
	EXPECT_EQ(ip[1], 0xb8);
	expect_valid(ip);

	// RX is counted at the head that received the packet, TX at the head whose address the packet
	// left from. One packet each way therefore leaves all four counters at 1.
	if_head *h = head_at(kOwnAddr, 8002), *b = head_at(kRelayAddr, 50000);
	EXPECT_EQ(h->rx, 1u);
	EXPECT_EQ(b->rx, 1u);
	EXPECT_EQ(h->tx, 1u) << "TX at the head that answers the node's source";
	EXPECT_EQ(b->tx, 1u);
}

TEST_F(Relay, PacketsThatMatchNoRelayPassUntouched)
{
	call_pair();
	struct Case {
		const char *what;
		net_device *in;
		std::vector<u8> ip;
	} cases[] = {
	    {"no head", eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 9000, rtp(1))},
	    {"arrived on another device", nullptr, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1))},
	    {"source port 0", eth0, udp_ip(kPeerAddr, 0, kOwnAddr, 8002, rtp(1))},
	};
	// Each packet differs from a relayed one in a single point: the destination port, a missing
	// receiving device, or the source port. All must come back byte for byte.
	for (auto &c : cases) {
		std::vector<u8> kept;
		EXPECT_EQ(inject(c.in, c.ip, &kept), (unsigned)NF_ACCEPT) << c.what;
		EXPECT_EQ(kept, c.ip) << c.what;
	}
	std::vector<u8> tcp = udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1));
	// Protocol 6 turns the same packet into TCP. The IP checksum is redone so that the protocol is
	// the only thing that can turn the packet away.
	tcp[9] = 6;
	put16(tcp, 10, 0);
	put16(tcp, 10, csum(tcp, 0, 20));
	std::vector<u8> kept;
	EXPECT_EQ(inject(eth0, tcp, &kept), (unsigned)NF_ACCEPT);
	EXPECT_EQ(kept, tcp);
	EXPECT_TRUE(sent(eth0).empty());
	EXPECT_TRUE(sent(eth1).empty());
	EXPECT_EQ(head_at(kOwnAddr, 8002)->rx, 0u);
}

TEST_F(Relay, PostRoutingAcceptsOutgoingPacketsUntouched)
{
	call_pair();
	auto ip = udp_ip(kOwnAddr, 5588, kPeerAddr, 5588, rtp(1));
	sk_buff *skb = kh_skb_from_ip(eth0, ip.data(), (unsigned)ip.size());
	EXPECT_EQ(kh_nf_hook(PF_INET, NF_IP_POST_ROUTING, &skb, nullptr, eth0),
		  (unsigned)NF_ACCEPT);
	// The hook accepted the packet, so the buffer is still owned here and can be read and freed.
	std::vector<u8> now(skb->len);
	skb_copy_bits(skb, 0, now.data(), (int)skb->len);
	EXPECT_EQ(now, ip);
	kfree_skb(skb);
	EXPECT_TRUE(sent(eth0).empty());
}

TEST_F(Relay, PreparedIpPacketIsSentInPlaceThroughANodeRecord)
{
	if_node n{};
	n.mode = IF_DEV_ETH0;
	n.src_addr = kOwnAddr;
	n.src_port = 5060;
	n.dst_addr = kPeerAddr;
	n.dst_port = 5062;
	n.dst_hw[0] = 0x02;
	n.dst_hw[5] = 0x63;
	auto ip = udp_ip(0x0a000001, 1, 0x0a000002, 2, rtp(1));
	sk_buff *skb = kh_skb_from_ip(nullptr, ip.data(), (unsigned)ip.size());
	// The transmit call is made in softirq context, the one the receive hook's forwarding would
	// have.
	kh_softirq_enter();
	EXPECT_EQ(if_forward_ip_packet(skb, &n), 0);
	kh_softirq_exit();
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].eth[0], 0x02);
	EXPECT_EQ(out[0].eth[5], 0x63);
	auto o = out[0].ip();
	EXPECT_EQ(be32(o, 12), kOwnAddr);
	EXPECT_EQ(be16(o, 22), 5062);
	expect_valid(o);
	// With no device bits set the call returns -1 and leaves the buffer alone, so the test frees
	// it. After the successful call above the buffer was gone and must not be freed.
	n.mode = 0;
	skb = kh_skb_from_ip(nullptr, ip.data(), (unsigned)ip.size());
	EXPECT_EQ(if_forward_ip_packet(skb, &n), -1) << "no device: the caller keeps it";
	kfree_skb(skb);
}

TEST_F(Relay, FromARelayAddressToNoHeadIsLoweredAndAccepted)
{
	call_pair();
	std::vector<u8> kept;
	auto ip = udp_ip(kOwnAddr, 8002, kPeerAddr, 7777, rtp(1));
	EXPECT_EQ(inject(lo, ip, &kept), (unsigned)NF_ACCEPT);
	EXPECT_EQ(be32(kept, 12), kOwnAddr - 1);
	EXPECT_EQ(be16(kept, 26), 0);
	EXPECT_EQ(csum(kept, 0, 20), 0);
}

TEST_F(Relay, UnicastHeadWithoutNodesCountsRxAndDrop)
{
	ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
	EXPECT_EQ(inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1))), (unsigned)NF_DROP);
	if_head *h = head_at(kOwnAddr, 8002);
	// A packet that reaches a head without nodes is counted twice, as received and as dropped.
	EXPECT_EQ(h->rx, 1u);
	EXPECT_EQ(h->drop, 1u);
}

TEST_F(Relay, UnicastLoopNodeDeliversLocallyWithItsAddresses)
{
	ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_node(10, IF_MODE_UC_LOOP, kOwnAddr, 6000, kOwnAddr, 6001, IF_DEV_NET, 0, 0),
		  0);
	std::vector<u8> kept;
	// Source equals destination and no head answers: a local loop.
	EXPECT_EQ(inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1)), &kept),
		  (unsigned)NF_ACCEPT);
	// No head listens on port 6001, so instead of being sent the received packet itself is
	// rewritten and accepted. It carries the node's destination, and the node's source address
	// lowered by one.
	EXPECT_EQ(be32(kept, 16), kOwnAddr);
	EXPECT_EQ(be32(kept, 12), kOwnAddr - 1);
	EXPECT_EQ(be16(kept, 22), 6001);
	EXPECT_EQ(kept[8], 0) << "TTL 0 of the loop node is written";
}

TEST_F(Relay, LearnSourceMarksANewSourceUnreported)
{
	ASSERT_EQ(add_head(10, IF_TYPE_LEARN_SRC, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, kDspAddr, 5004, IF_DEV_DSP), 0);
	u32 n = 0;
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1)));
	ioc(IF_IOC_NAT_COUNT, &n);
	EXPECT_EQ(n, 1u);
	// Room for the 4-byte count and one 36-byte record; the count going in says how many records
	// fit.
	std::vector<u8> info(4 + 36);
	u32 max = 1;
	memcpy(info.data(), &max, 4);
	// Fetching the record marks the source as reported, which takes the count back to 0.
	ioc(IF_IOC_NAT_INFO, info.data());
	ioc(IF_IOC_NAT_COUNT, &n);
	EXPECT_EQ(n, 0u) << "reported";
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1)));
	ioc(IF_IOC_NAT_COUNT, &n);
	EXPECT_EQ(n, 0u) << "same source";
	// Only the source port changes, 4000 to 4002; that is enough to count as a new source.
	inject(eth0, udp_ip(kPeerAddr, 4002, kOwnAddr, 8002, rtp(1)));
	ioc(IF_IOC_NAT_COUNT, &n);
	EXPECT_EQ(n, 1u) << "new source port";
	EXPECT_EQ(head_at(kOwnAddr, 8002)->src_port, 4002);
}

TEST_F(Relay, MulticastGroupForwardsGeneratesAndIsAccepted)
{
	const u32 group = 0xe1010101; // 225.1.1.1
	const u32 gen = 0xc0a80a05;
	ASSERT_EQ(add_group(20, IF_TYPE_GEN | IF_TYPE_LOOP_MC, group, 6000, gen, 6002), 0);
	ASSERT_EQ(add_node(20, 0, kRelayAddr, 50004, kDspAddr, 5008, IF_DEV_DSP), 0);
	auto ip = udp_ip(kPeerAddr, 4000, group, 6000, rtp(7));
	std::vector<u8> kept;
	// One multicast packet has three outcomes here: a node copy to the DSP on eth1, a generation
	// copy back out on eth0, and the original accepted for local delivery.
	EXPECT_EQ(inject(eth0, ip, &kept), (unsigned)NF_ACCEPT);
	if_head *h = head_at(group, 6000);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->rx, 1u);
	EXPECT_EQ(h->mc_gen, 1u);
	auto dsp = sent(eth1);
	ASSERT_EQ(dsp.size(), 1u);
	expect_valid(dsp[0].ip());
	auto net = sent(eth0);
	ASSERT_EQ(net.size(), 1u) << "the generation copy";
	auto g = net[0].ip();
	// The destination MAC is the group address that add_group sets, 01:00:5e:01:01:01.
	EXPECT_EQ(net[0].eth[0], 0x01);
	EXPECT_EQ(net[0].eth[3], 0x01);
	EXPECT_EQ(be32(g, 12), gen) << "the generation address is the source";
	EXPECT_EQ(be32(g, 16), group);
	expect_valid(g);
	EXPECT_EQ(be32(kept, 12), kPeerAddr - 1)
	    << "loop multicast on eth0 rewrites for local delivery";

	// Arriving on lo: forwarded, not rewritten.
	EXPECT_EQ(inject(lo, ip, &kept), (unsigned)NF_ACCEPT);
	EXPECT_EQ(kept, ip);
	EXPECT_EQ(h->rx, 2u);
}

TEST_F(Relay, FragmentsAreStolenUntilWholeThenForwardedInFragments)
{
	call_pair();
	auto whole = udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(9, 2400));
	// Cut the datagram into fragments of 1480 bytes of IP payload.
	std::vector<std::vector<u8>> frags;
	// 2400 bytes of RTP and 8 of UDP make 2408 bytes, cut into 1480 and 928.
	size_t data = whole.size() - 20;
	for (size_t off = 0; off < data; off += 1480) {
		size_t n = std::min<size_t>(1480, data - off);
		std::vector<u8> f(whole.begin(), whole.begin() + 20);
		// Every fragment starts with the original header, so all share its identification and
		// reassembly can match them.
		f.insert(f.end(), whole.begin() + 20 + (long)off,
			 whole.begin() + 20 + (long)(off + n));
		put16(f, 2, (u16)f.size());
		// The offset field counts units of 8 bytes and 0x2000 means that more fragments follow:
		// the first field is 0x2000, the second 185.
		put16(f, 6, (u16)((off + n < data ? 0x2000 : 0) | (off / 8)));
		put16(f, 10, 0);
		put16(f, 10, csum(f, 0, 20));
		frags.push_back(f);
	}
	ASSERT_EQ(frags.size(), 2u);
	// The first fragment is held for reassembly. The second completes the datagram, and its
	// NF_DROP verdict is the one for the whole relayed packet.
	EXPECT_EQ(inject(eth0, frags[0]), (unsigned)NF_STOLEN);
	EXPECT_TRUE(sent(eth1).empty());
	EXPECT_EQ(inject(eth0, frags[1]), (unsigned)NF_DROP);
	auto out = sent(eth1);
	ASSERT_EQ(out.size(), 2u);
	// Reassemble what left and compare with the original payload.
	std::vector<u8> payload;
	for (auto &f : out) {
		auto ip = f.ip();
		EXPECT_EQ(csum(ip, 0, 20), 0);
		EXPECT_EQ(be32(ip, 12), kRelayAddr);
		// Only the fragment at offset 0 carries the UDP header, so 28 bytes are skipped there and
		// 20 in the others.
		size_t skip = (be16(ip, 6) & 0x1fff) == 0 ? 28 : 20;
		payload.insert(payload.end(), ip.begin() + (long)skip, ip.end());
	}
	EXPECT_EQ(payload, std::vector<u8>(whole.begin() + 28, whole.end()));
	// The head counts datagrams, not fragments.
	EXPECT_EQ(head_at(kOwnAddr, 8002)->rx, 1u);
}

// ---- SSRC filter ----

struct SsrcCase {
	const char *name;
	u32 type; // ioctl type
	u32 word; // SSRC or threshold
	// ssrcs and pass run in parallel, one entry per injected packet.
	std::vector<u32> ssrcs;
	std::vector<int> pass; // 1: forwarded
};

class Ssrc : public Relay, public ::testing::WithParamInterface<SsrcCase>
{
};

TEST_P(Ssrc, FilterPassesOnlyTheLockedStream)
{
	const SsrcCase &c = GetParam();
	ASSERT_EQ(add_head(10, c.type, kOwnAddr, 8002, c.word), 0);
	ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, kDspAddr, 5004, IF_DEV_DSP), 0);
	u32 drops = 0;
	// sent() empties eth1 after each packet, so n is the result of that packet alone.
	for (size_t i = 0; i < c.ssrcs.size(); i++) {
		inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(c.ssrcs[i])));
		size_t n = sent(eth1).size();
		EXPECT_EQ((int)n, c.pass[i]) << "packet " << i + 1;
		drops += c.pass[i] ? 0 : 1;
	}
	EXPECT_EQ(head_at(kOwnAddr, 8002)->drop_ssrc, drops);
}

// In learn mode the word 3 means three packets in a row from one SSRC are dropped and the next one
// passes; after that other SSRCs are refused. In "restart" the third packet changes SSRC and
// starts the count again, so three packets of 0xb are dropped and the fourth passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ssrc,
    ::testing::Values(
	SsrcCase{"fixed", IF_TYPE_FIXED_SSRC, 0xa, {0xa, 0xb, 0xa}, {1, 0, 1}},
	SsrcCase{
	    "learn3", IF_TYPE_LEARN_SSRC, 3, {0xa, 0xa, 0xa, 0xa, 0xb, 0xa}, {0, 0, 0, 1, 0, 1}},
	SsrcCase{
	    "restart", IF_TYPE_LEARN_SSRC, 3, {0xa, 0xa, 0xb, 0xb, 0xb, 0xb}, {0, 0, 0, 0, 0, 1}}),
    [](const auto &i) { return std::string(i.param.name); });

// Calls the filter directly on a head built by hand, without the module's lists.
TEST(SsrcFilter, ShortAndWrongVersionPacketsAreRejected)
{
	if_head h{};
	h.type = IF_HEAD_FIXED_SSRC;
	h.ssrc = 1;
	// One byte short of the 12-byte RTP header, which gives -2.
	auto p = rtp(1, 11);
	EXPECT_EQ(if_filter_ssrc(&h, p.data(), 11), -2);
	h.type = IF_HEAD_LEARN_SSRC;
	h.learn_n = 3;
	// Long enough but version 1: rejected with -1, and it must not move the learn count.
	auto v1 = rtp(1, 20, 1);
	EXPECT_EQ(if_filter_ssrc(&h, v1.data(), 20), -1);
	EXPECT_EQ(h.learn_cnt, 0u) << "count untouched";
	// Eight bytes would be too short for RTP. The RTCP bit selects the other layout, and the SSRC
	// still has to match h.ssrc, which is 1.
	h.type = IF_HEAD_RTCP | IF_HEAD_FIXED_SSRC;
	std::vector<u8> rtcp(8, 0);
	rtcp[0] = 0x80;
	put32(rtcp, 4, 1);
	EXPECT_EQ(if_filter_ssrc(&h, rtcp.data(), 8), 0) << "RTCP SSRC at bytes 4 to 7";
}

// ---- forwarding details ----

TEST_F(Relay, LoopNodeEntersTheOtherHeadAndStopsAtCycles)
{
	// 10 loops into 11 (source == destination == own address, port 8003).
	ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_head(11, IF_TYPE_FIXED_SSRC, kOwnAddr, 8003, 0x99), 0);
	// The node's destination is the address of head 11, so the packet goes into that head inside
	// the module instead of out on eth0.
	ASSERT_EQ(add_node(10, 0, kOwnAddr, 8002, kOwnAddr, 8003, IF_DEV_NET), 0);
	ASSERT_EQ(add_node(11, 0, kRelayAddr, 50000, kDspAddr, 5004, IF_DEV_DSP), 0);
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(0x99)));
	EXPECT_EQ(sent(eth1).size(), 1u);
	EXPECT_TRUE(sent(eth0).empty()) << "not sent through the looping node";
	EXPECT_EQ(head_at(kOwnAddr, 8003)->rx, 1u);
	EXPECT_GE(head_at(kOwnAddr, 8002)->tx, 1u);

	// Head 10 has no filter and passes SSRC 0x98; head 11 is locked to 0x99 and refuses it.
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(0x98)));
	EXPECT_TRUE(sent(eth1).empty());
	EXPECT_EQ(head_at(kOwnAddr, 8003)->drop_ssrc, 1u) << "-103 at the looped head";

	// 11 loops back into 10: the recursion ends at the depth limit.
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8003, kOwnAddr, 8002, IF_DEV_NET), 0);
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(0x99)));
	// A lower bound, since a packet going round the cycle can pass head 11, and its DSP node, more
	// than once before the limit stops it.
	EXPECT_GE(sent(eth1).size(), 1u);
}

// Calls if_forward_packet directly to see its return codes: -2 when the node names no device,
// which counts nothing, and -3 when the driver is busy, which counts an error.
TEST_F(Relay, NodeWithoutDeviceAndBusyTransmitCountNoTx)
{
	ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
	ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, kDspAddr, 5004, 3), 0);
	if_head *h = head_at(kOwnAddr, 8002);
	if_node *n = if_node_index(h, 0);
	sk_buff *skb;
	auto ip = udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1));
	// One buffer serves both calls. Forwarding works on a copy, so the test still owns this one
	// and frees it at the end.
	skb = kh_skb_from_ip(eth0, ip.data(), (unsigned)ip.size());
	kh_softirq_enter();
	EXPECT_EQ(if_forward_packet(0, skb, n, h), -2);
	kh_softirq_exit();
	EXPECT_EQ(n->err, 0u);
	EXPECT_EQ(n->tx, 0u);

	ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, kDspAddr, 5006, IF_DEV_DSP), 0);
	if_node *m = if_node_index(h, 1);
	// Taken after the second node and the buffer exist, so only the copy made by the busy transmit
	// could change it.
	long live = kh_mem_live();
	kh_netdev_set_busy(eth1, 1);
	unsigned long flags;
	local_irq_save(flags); // direct driver transmit
	EXPECT_EQ(if_forward_packet(0, skb, m, h), -3);
	local_irq_restore(flags);
	EXPECT_EQ(kh_mem_live(), live) << "the busy copy is freed";
	EXPECT_EQ(m->err, 1u);
	EXPECT_EQ(m->tx, 0u);
	kfree_skb(skb);
}

const u8 kDesKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};

// A DES-CBC association with kDesKey and an 8-byte IV.
esp_sa_req des_sa(u32 flags, u32 addr, u16 port, u32 spi, u32 pair_spi = 0)
{
	// Fields not set here stay zero. Without ESP_REQ_TX in flags the request is for the receive
	// side.
	esp_sa_req t{};
	t.flags = flags;
	t.addr = addr;
	t.port = port;
	t.spi = spi;
	t.alg = 0x8002;
	memcpy(t.key, kDesKey, 8);
	t.keylen = 8;
	t.ivlen = 8;
	t.pair_spi = pair_spi;
	return t;
}

TEST_F(Relay, EspOnEth0EncryptsAndACipherFailureSendsNothing)
{
	call_pair();
	// The association is matched by the node's destination, address and port. The inner function
	// builds a fresh DSP packet for each injection.
	esp_sa_req t = des_sa(ESP_REQ_TX, kPeerAddr, 4000, 0x5555);
	ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &t), 0);
	auto dsp_rtp = [&] { return udp_ip(kDspAddr, 5004, kRelayAddr, 50000, rtp(1)); };

	inject(eth1, dsp_rtp());
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	// IP protocol 50 is ESP; a packet sent in clear would show 17, UDP.
	EXPECT_EQ(out[0].ip()[9], 50) << "sent as ESP";

	long live = kh_mem_live();
	// Makes the next cipher job fail. The packet must then be dropped and counted at the node, not
	// sent unprotected.
	crypto_engine_fail_job(1);
	inject(eth1, dsp_rtp());
	EXPECT_TRUE(sent(eth0).empty()) << "never in clear after a cipher failure";
	EXPECT_EQ(kh_mem_live(), live) << "the copy is freed";
	EXPECT_EQ(if_node_index(head_at(kRelayAddr, 50000), 0)->err, 1u);

	// Another destination has no association: sent in clear.
	ASSERT_EQ(del_node(11, kPeerAddr, 4000), 0);
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8002, kPeerAddr, 4002, IF_DEV_NET), 0);
	inject(eth1, dsp_rtp());
	out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].ip()[9], 17);
}

srtp_session_req srtp_req(u32 flags, u32 addr, u16 port)
{
	// AES-CM, HMAC-SHA1, 16-byte key, 14-byte salt, 10-byte tag.
	srtp_session_req r{};
	r.flags = flags;
	r.addr = addr;
	r.port = port;
	// The key, salt and tag lengths are packed in from bits 9, 18 and 27. The 10-byte tag is what
	// later makes protected packets 10 bytes longer.
	r.policy = 1u | 1u << 1 | 1u << 3 | 16u << 9 | 14u << 18 | 10u << 27;
	r.policy2 = (u16)(0x6e << 5);
	// The key and salt are fixed patterns, so a transmit and a receive session built by separate
	// calls match each other.
	for (int i = 0; i < 16; i++)
		r.key[i] = (u8)(0xe1 + i);
	for (int i = 0; i < 14; i++)
		r.salt[i] = (u8)(0x0e + i);
	r.window = 128;
	return r;
}

TEST_F(Relay, SrtpCheckFailureDropsAndCountsDropCr)
{
	call_pair();
	auto rx = srtp_req(0, kOwnAddr, 8002);
	ASSERT_EQ(ioc(SRTP_IOC_SESSION, &rx), 0);
	// Plain RTP reaches a head with a receive session, so it fails authentication. It counts in
	// drop_cr and, unlike an SSRC reject, not in rx.
	EXPECT_EQ(inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1))), (unsigned)NF_DROP);
	if_head *h = head_at(kOwnAddr, 8002);
	EXPECT_EQ(h->drop_cr, 1u);
	EXPECT_EQ(h->rx, 0u);
	EXPECT_TRUE(sent(eth1).empty());
}

TEST_F(Relay, SrtpBoundaryHeadProtectsUnlessTheDestinationIsOneToo)
{
	ASSERT_EQ(add_head(11, IF_TYPE_SRTP, kRelayAddr, 50000), 0);
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8002, kPeerAddr, 4000, IF_DEV_NET), 0);
	auto tx = srtp_req(SRTP_REQ_TX, kPeerAddr, 4000);
	ASSERT_EQ(ioc(SRTP_IOC_SESSION, &tx), 0);
	auto pl = rtp(0x77);
	inject(eth1, udp_ip(kDspAddr, 5004, kRelayAddr, 50000, pl));
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	auto ip = out[0].ip();
	// 28 bytes of headers, 172 of RTP and 10 of tag: 210 bytes.
	EXPECT_EQ(ip.size(), 28 + pl.size() + 10) << "authentication tag added";
	// SRTP leaves the 12-byte RTP header readable, so the comparison starts behind it, at 20 + 8 +
	// 12 = 40 in the packet and 12 in the payload.
	EXPECT_NE(std::vector<u8>(ip.begin() + 40, ip.begin() + 40 + 16),
		  std::vector<u8>(pl.begin() + 12, pl.begin() + 28))
	    << "payload enciphered";
	EXPECT_EQ(csum(ip, 0, 20), 0);

	// A node whose destination is itself an SRTP boundary head: sent as it is.
	ASSERT_EQ(add_head(12, IF_TYPE_SRTP, kOwnAddr, 8010), 0);
	ASSERT_EQ(add_head(13, IF_TYPE_SRTP, kRelayAddr, 50010), 0);
	ASSERT_EQ(add_node(13, 0, kRelayAddr, 50010, kOwnAddr, 8010, IF_DEV_DSP), 0);
	// A transmit session for the destination does exist, so the clear result below comes from the
	// head at that address and not from a missing session.
	auto tx2 = srtp_req(SRTP_REQ_TX, kOwnAddr, 8010);
	ASSERT_EQ(ioc(SRTP_IOC_SESSION, &tx2), 0);
	inject(eth0, udp_ip(kDspAddr, 5004, kRelayAddr, 50010, pl));
	out = sent(eth1);
	ASSERT_EQ(out.size(), 1u);
	// 42 is 14 of Ethernet, 20 of IP and 8 of UDP; the RTP behind them is unchanged and has no
	// tag.
	EXPECT_EQ(std::vector<u8>(out[0].eth.begin() + 42, out[0].eth.end()), pl);
}

// ---- protected legs with fragments ----

// Cuts an IP packet into fragments of at most `room` bytes of IP payload.
std::vector<std::vector<u8>> fragment(const std::vector<u8> &whole, size_t room = 1480)
{
	// Expects a 20-byte IP header. room must be a multiple of 8, because fragment offsets are
	// stored in units of 8 bytes.
	std::vector<std::vector<u8>> frags;
	size_t data = whole.size() - 20;
	for (size_t off = 0; off < data; off += room) {
		size_t n = std::min(room, data - off);
		std::vector<u8> f(whole.begin(), whole.begin() + 20);
		f.insert(f.end(), whole.begin() + 20 + (long)off, whole.begin() + 20 + (long)(off + n));
		put16(f, 2, (u16)f.size());
		put16(f, 6, (u16)((off + n < data ? 0x2000 : 0) | (off / 8)));
		put16(f, 10, 0);
		put16(f, 10, csum(f, 0, 20));
		frags.push_back(f);
	}
	return frags;
}

// Puts fragments (IP packets) back together; empty when they do not fit.
std::vector<u8> reassemble(const std::vector<std::vector<u8>> &frags)
{
	if (frags.empty())
		return {};
	std::vector<u8> whole(frags[0].begin(), frags[0].begin() + 20), data;
	for (auto &f : frags) {
		size_t off = (be16(f, 6) & 0x1fff) * 8u;
		// Fragments must come in order without gaps or overlap: each offset has to equal the bytes
		// collected so far. Otherwise the test is failed on the spot and the result is empty.
		if (off != data.size() || csum(f, 0, 20) != 0 || be16(f, 2) != f.size()) {
			ADD_FAILURE() << "fragment at " << off << " of " << f.size() << " bytes, total "
				      << be16(f, 2) << ", expected offset " << data.size();
			return {};
		}
		data.insert(data.end(), f.begin() + 20, f.end());
	}
	// The last fragment still announces more, so the datagram is incomplete. This adds no failure
	// of its own; callers assert that the result isn't empty.
	if (be16(frags.back(), 6) & 0x2000)
		return {};
	whole.insert(whole.end(), data.begin(), data.end());
	// The first fragment's header is turned back into that of an unfragmented packet, with full
	// length, no flags and a new checksum, so the whole can go through expect_valid.
	put16(whole, 2, (u16)whole.size());
	put16(whole, 6, 0);
	put16(whole, 10, 0);
	put16(whole, 10, csum(whole, 0, 20));
	return whole;
}

bool contains(const std::vector<u8> &hay, const std::vector<u8> &needle)
{
	return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// RTP whose payload is a counting pattern, so any clear piece shows.
std::vector<u8> counting_rtp(u32 ssrc, size_t len)
{
	auto p = rtp(ssrc, len);
	// i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each round. Byte 12 is 84 and
	// byte 268 is 85.
	for (size_t i = 12; i < len; i++)
		p[i] = (u8)(i * 7 + (i >> 8));
	return p;
}

// 3DES-CBC as the judge of the module's ESP (no integrity check value).
std::vector<u8> des3_cbc_decrypt(const u8 *key8, const u8 *iv, const u8 *ct, size_t n)
{
	// With the same key three times, encrypt-decrypt-encrypt collapses to single DES, so this
	// deciphers plain DES-CBC.
	u8 k[24];
	for (int i = 0; i < 3; i++)
		memcpy(k + 8 * i, key8, 8);
	// EVP_CipherUpdate may need up to a block more than its input.
	std::vector<u8> out(n + 8);
	int len = 0;
	EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
	EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, k, iv, 0);
	// Without padding, the update call returns every block at once and no final call is needed; n
	// must be a multiple of 8.
	EVP_CIPHER_CTX_set_padding(c, 0);
	EVP_CipherUpdate(c, out.data(), &len, ct, (int)n);
	EVP_CIPHER_CTX_free(c);
	out.resize((size_t)len);
	return out;
}

enum class Leg { srtp, esp, udpencap };
struct FragCase {
	const char *name;
	Leg leg;
	size_t rtp_len; // RTP bytes of the relayed packet
	bool fits;      // the protection can be applied to the whole packet
};

class ProtectedFragments : public Relay, public testing::WithParamInterface<FragCase>
{
};

// DSP -> board -> peer, the DSP's packet arriving in fragments on eth1 and
// leaving eth0 on a protected leg: protected whole, then cut; never clear.
TEST_P(ProtectedFragments, WholePacketIsProtectedBeforeItIsCut)
{
	const FragCase &c = GetParam();
	// SRTP is switched on by the head's type together with a session, while ESP depends only on an
	// association for the node's destination.
	ASSERT_EQ(add_head(11, c.leg == Leg::srtp ? IF_TYPE_SRTP : 0, kRelayAddr, 50000), 0);
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8002, kPeerAddr, 4000, IF_DEV_NET), 0);
	if (c.leg == Leg::srtp) {
		auto tx = srtp_req(SRTP_REQ_TX, kPeerAddr, 4000);
		ASSERT_EQ(ioc(SRTP_IOC_SESSION, &tx), 0);
	} else {
		esp_sa_req t = des_sa(ESP_REQ_TX | (c.leg == Leg::udpencap ? ESP_REQ_UDPENCAP : 0),
				      kPeerAddr, 4000, 0x5555);
		ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &t), 0);
	}
	auto pl = counting_rtp(0x77, c.rtp_len);
	auto whole = udp_ip(kDspAddr, 5004, kRelayAddr, 50000, pl);
	auto frags = fragment(whole);
	// The input must really be fragmented: 1800 bytes of RTP make 1480 and 328 bytes of IP
	// payload.
	ASSERT_GE(frags.size(), 2u);
	for (auto &f : frags)
		inject(eth1, f);

	auto out = sent(eth0);
	// 32 bytes from inside the first fragment; finding them in any frame would mean that a piece
	// went out in clear.
	const std::vector<u8> clear(pl.begin() + 100, pl.begin() + 132);
	for (auto &f : out) {
		EXPECT_LE(f.eth.size(), 14u + 1500u) << "every frame within the MTU";
		EXPECT_FALSE(contains(f.eth, clear)) << "no piece of the payload in clear";
	}
	// Node 0 of head 11, the leg to the peer; its counters tell a dropped packet from a sent one.
	if_node *n = if_node_index(head_at(kRelayAddr, 50000), 0);
	if (!c.fits) {
		EXPECT_TRUE(out.empty()) << "cannot be protected whole: dropped";
		EXPECT_EQ(n->err, 1u) << "and counted";
		return;
	}
	ASSERT_GE(out.size(), 2u) << "protected, then fragmented";
	std::vector<std::vector<u8>> ips;
	for (auto &f : out)
		ips.push_back(f.ip());
	auto back = reassemble(ips);
	ASSERT_FALSE(back.empty());
	// One packet sent, however many frames it took.
	EXPECT_EQ(n->tx, 1u);
	if (c.leg == Leg::srtp) {
		EXPECT_EQ(back[9], 17);
		// For 1800 bytes of RTP the UDP length is 1818. A tag on each fragment would make it
		// longer.
		EXPECT_EQ(be16(back, 24), 8 + pl.size() + 10) << "one tag for the whole packet";
		return;
	}
	// ESP starts right behind the IP header, or 8 bytes later when wrapped in UDP.
	size_t esp = 20;
	if (c.leg == Leg::udpencap) {
		ASSERT_EQ(back[9], 17);
		esp += 8;
	} else {
		ASSERT_EQ(back[9], 50);
	}
	EXPECT_EQ(be32(back, esp), 0x5555u);
	// The ESP header is 4 bytes of SPI and 4 of sequence number, then comes the 8-byte IV, so the
	// cipher text starts at esp + 16.
	auto inner = des3_cbc_decrypt(kDesKey, &back[esp + 8], &back[esp + 16], back.size() - esp - 16);
	// The deciphered data is the UDP header, the RTP packet and the ESP trailer, hence a lower
	// bound and a comparison from byte 8.
	ASSERT_GE(inner.size(), 8 + pl.size());
	EXPECT_EQ(std::vector<u8>(inner.begin() + 8, inner.begin() + 8 + (long)pl.size()), pl)
	    << "the whole datagram is inside one ESP packet";
}

// The two lengths lie on either side of a size limit: at 2400 bytes SRTP still goes out, while
// both ESP forms must drop the packet.
INSTANTIATE_TEST_SUITE_P(Legs, ProtectedFragments,
			 testing::Values(FragCase{"SrtpTx", Leg::srtp, 1800, true},
					 FragCase{"SrtpTxBeyondTheStaging", Leg::srtp, 2400, true},
					 FragCase{"Esp", Leg::esp, 1800, true},
					 FragCase{"EspBeyondTheEngine", Leg::esp, 2400, false},
					 FragCase{"UdpEncap", Leg::udpencap, 1800, true},
					 FragCase{"UdpEncapBeyondTheEngine", Leg::udpencap, 2400,
						  false}),
			 [](const testing::TestParamInfo<FragCase> &i) { return i.param.name; });

// What the transmit side protected and cut arrives back in fragments at a
// head with the matching receive session: checked whole, then relayed.
TEST_F(Relay, SrtpFragmentsAreCheckedWholeOnReceive)
{
	call_pair();
	// Head 12 plays the sender: it protects DSP packets for the peer, and its output is then fed
	// to head 10 from call_pair, which has the receive session.
	ASSERT_EQ(add_head(12, IF_TYPE_SRTP, kRelayAddr, 50008), 0);
	ASSERT_EQ(add_node(12, 0, kOwnAddr, 8010, kPeerAddr, 4000, IF_DEV_NET), 0);
	auto tx = srtp_req(SRTP_REQ_TX, kPeerAddr, 4000);
	ASSERT_EQ(ioc(SRTP_IOC_SESSION, &tx), 0);
	auto rx = srtp_req(0, kOwnAddr, 8002);
	ASSERT_EQ(ioc(SRTP_IOC_SESSION, &rx), 0);

	auto pl = counting_rtp(0x77, 2400);
	for (auto &f : fragment(udp_ip(kDspAddr, 5004, kRelayAddr, 50008, pl)))
		inject(eth1, f);
	auto out = sent(eth0);
	ASSERT_GE(out.size(), 2u);
	// Turn what left into the peer's packet to our own port.
	std::vector<std::vector<u8>> back;
	for (auto &f : out) {
		auto ip = f.ip();
		// The SRTP tag covers the RTP packet and not the IP or UDP header, so addresses and ports
		// can be changed without breaking it.
		put32(ip, 12, kPeerAddr);
		put32(ip, 16, kOwnAddr);
		if ((be16(ip, 6) & 0x1fff) == 0) {
			put16(ip, 20, 4000);
			put16(ip, 22, 8002);
			// The old UDP checksum no longer fits the new addresses and ports; 0 says that none is
			// given.
			put16(ip, 26, 0);
		}
		put16(ip, 10, 0);
		put16(ip, 10, csum(ip, 0, 20));
		back.push_back(ip);
	}
	for (auto &f : back)
		inject(eth0, f);
	auto dsp = sent(eth1);
	ASSERT_GE(dsp.size(), 2u) << "deciphered and relayed to the DSP in fragments";
	std::vector<std::vector<u8>> ips;
	for (auto &f : dsp)
		ips.push_back(f.ip());
	auto whole = reassemble(ips);
	ASSERT_FALSE(whole.empty());
	auto want = pl;
	want[1] |= 0x80; // the first packet of a session carries the marker
	EXPECT_EQ(std::vector<u8>(whole.begin() + 28, whole.end()), want);
	EXPECT_EQ(head_at(kOwnAddr, 8002)->drop_cr, 0u);

	// A forged last fragment: the whole packet fails its tag and is dropped.
	back.back()[back.back().size() - 20] ^= 1;
	put16(back.back(), 10, 0);
	put16(back.back(), 10, csum(back.back(), 0, 20));
	for (auto &f : back)
		inject(eth0, f);
	EXPECT_TRUE(sent(eth1).empty());
	// Counted once for the datagram, not once per fragment.
	EXPECT_EQ(head_at(kOwnAddr, 8002)->drop_cr, 1u);
}

// ESP and UDP-encapsulated ESP that arrive in fragments (here what our
// own transmit side cut) are reassembled, made flat and deciphered whole.
TEST_F(Relay, EspFragmentsAreDecipheredWholeOnReceive)
{
	ASSERT_EQ(add_head(11, 0, kRelayAddr, 50000), 0);
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8002, kPeerAddr, 4000, IF_DEV_NET), 0);
	for (bool encap : {false, true}) {
		SCOPED_TRACE(encap ? "UDP-encapsulated ESP" : "ESP");
		esp_sa_req t = des_sa(ESP_REQ_TX | (encap ? ESP_REQ_UDPENCAP : 0), kPeerAddr, 4000, 0x5555);
		ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &t), 0);
		// The board's receive side of the same association.
		esp_sa_req r = t;
		r.flags = encap ? ESP_REQ_UDPENCAP : 0;
		r.addr = kOwnAddr;
		r.port = encap ? 4000 : 0x5555; // plain ESP: the SPI's low half
		ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &r), 0);

		auto pl = counting_rtp(0x77, 1800);
		for (auto &f : fragment(udp_ip(kDspAddr, 5004, kRelayAddr, 50000, pl)))
			inject(eth1, f);
		auto out = sent(eth0);
		ASSERT_GE(out.size(), 2u);
		std::vector<u8> last;
		// Overwritten by each fragment, so at the end it holds the verdict of the one that
		// completed the packet. last is filled on acceptance.
		unsigned verdict = 0;
		for (auto &f : out) {
			auto ip = f.ip();
			put32(ip, 16, kOwnAddr); // as if the peer had sent it to us
			put16(ip, 10, 0);
			put16(ip, 10, csum(ip, 0, 20));
			verdict = inject(eth0, ip, &last);
		}
		ASSERT_EQ(verdict, (unsigned)NF_ACCEPT) << "deciphered, for the board's own stack";
		ASSERT_EQ(last.size(), 28 + pl.size());
		EXPECT_EQ(last[9], 17);
		EXPECT_EQ(std::vector<u8>(last.begin() + 28, last.end()), pl) << "the whole datagram";

		// Both directions are flushed, transmit first and then receive with flags 0, so the second
		// round installs its own associations for the same address and SPI.
		esp_flush_req fl{ESP_REQ_TX, 0};
		ioc(CRYPTO_IOC_ESP_FLUSH, &fl);
		fl.flags = 0;
		ioc(CRYPTO_IOC_ESP_FLUSH, &fl);
	}
}

TEST_F(Relay, NatTransmitAssociationWithoutItsReceivePartnerSendsNothing)
{
	call_pair();
	const u32 rspi = 0x00aa00bb, tspi = 0x00bb00aa;
	auto r = des_sa(ESP_REQ_UDPENCAP | ESP_REQ_NAT, kOwnAddr, 8002, rspi);
	ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &r), 0);
	// The peer as the receive side would have learned it.
	esp_target *rt = esp_index_target(esp_head_spi(esp_list(ESP_LIST_RX), rspi), 0);
	ASSERT_NE(rt, nullptr);
	// The peer's inner endpoint stays 4000 while its outer port is 4500, so the two can be told
	// apart in the packet sent.
	rt->tx_addr = rt->wan_addr = kPeerAddr;
	rt->tx_port = 4000;
	rt->wan_port = 4500;
	// The last argument names the receive association by SPI. The transmit side takes the peer's
	// outer address and port from there.
	auto t = des_sa(ESP_REQ_TX | ESP_REQ_UDPENCAP | ESP_REQ_NAT, kPeerAddr, 4000, tspi, rspi);
	ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &t), 0);
	auto dsp_rtp = [&] { return udp_ip(kDspAddr, 5004, kRelayAddr, 50000, rtp(1)); };
	inject(eth1, dsp_rtp());
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(be16(out[0].ip(), 22), 4500) << "encapsulated to the learned port";

	// The receive partner goes: the transmit association is left alone.
	esp_sa_req del{};
	// The request has no key or algorithm and a zero flags word: it removes the receive
	// association with this address, port and SPI.
	del.addr = kOwnAddr;
	del.port = 8002;
	del.spi = rspi;
	ASSERT_EQ(ioc(CRYPTO_IOC_ESP, &del), 0);
	ASSERT_EQ(esp_head_spi(esp_list(ESP_LIST_RX), rspi), nullptr);
	// The transmit association still exists but has lost the source of its outer address. The
	// packet must be dropped and counted as an error.
	inject(eth1, dsp_rtp());
	EXPECT_TRUE(sent(eth0).empty()) << "never in clear";
	EXPECT_EQ(if_node_index(head_at(kRelayAddr, 50000), 0)->err, 1u);
}

TEST_F(Relay, GenerationCopyOfAReassembledPacketIsFragmented)
{
	const u32 group = 0xe1010101; // 225.1.1.1
	const u32 gen = 0xc0a80a05;
	ASSERT_EQ(add_group(20, IF_TYPE_GEN, group, 6000, gen, 6002), 0);
	ASSERT_EQ(add_node(20, 0, kRelayAddr, 50004, kDspAddr, 5008, IF_DEV_DSP), 0);
	auto whole = udp_ip(kPeerAddr, 4000, group, 6000, counting_rtp(7, 2400));
	// Reassembly leaves a datagram of 2428 bytes, larger than the MTU, so the generation copy has
	// to be cut again on its way out.
	for (auto &f : fragment(whole))
		inject(eth0, f);
	ASSERT_EQ(head_at(group, 6000)->mc_gen, 1u);
	auto net = sent(eth0);
	ASSERT_GE(net.size(), 2u) << "the generation copy, in fragments";
	std::vector<std::vector<u8>> ips;
	for (auto &f : net) {
		EXPECT_LE(f.eth.size(), 14u + 1500u);
		EXPECT_EQ(f.eth[0], 0x01);
		ips.push_back(f.ip());
	}
	auto g = reassemble(ips);
	ASSERT_FALSE(g.empty());
	EXPECT_EQ(be32(g, 12), gen);
	EXPECT_EQ(std::vector<u8>(g.begin() + 28, g.end()),
		  std::vector<u8>(whole.begin() + 28, whole.end()));
	// Also proves the UDP checksum: it was redone for the new source address over the whole
	// datagram before it was cut.
	expect_valid(g);
}

// ---- /proc files and capture ----

TEST_F(Relay, StatAndPortsShowTheCounters)
{
	EXPECT_EQ(proc(FASTVO_PROC_STAT),
		  "VERSION=2.0Ao, n-th ssrc filter\n\rCPU: 0 0\n\rTOTAL PACKETS: 0 0 0 0 0\n\r");
	call_pair();
	ASSERT_EQ(add_head(12, IF_TYPE_FIXED_SSRC, kOwnAddr, 8006, 0xabc), 0);
	// Device 3 gives this node no way out, and the SSRC filter stops the packet before it gets
	// that far.
	ASSERT_EQ(add_node(12, 0, kRelayAddr, 50008, kDspAddr, 5012, 3), 0);
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1)));
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8006, rtp(1)));
	// Two packets received, one sent to the DSP and one refused because its SSRC 1 is not 0xabc.
	EXPECT_EQ(proc(FASTVO_PROC_STAT),
		  "VERSION=2.0Ao, n-th ssrc filter\n\rCPU: 0 0\n\rTOTAL PACKETS: 2 1 0 1 0\n\r");
	std::string ports = proc(FASTVO_PROC_PORTS);
	// rfind with position 0 tests whether the text starts with the title.
	EXPECT_EQ(ports.rfind(RELAY_PORTS_TITLE, 0), 0u);
	EXPECT_NE(
	    ports.find(
		"50000:          0          1          0          0          0          0\n\r"),
	    std::string::npos)
	    << ports;
	EXPECT_NE(ports.find(
		      " 8002:          1          0          0          0          0          0\n\r"
		      "\t[00]          1     out_dev: dsp\n\r"
		      "\t     src 16.0.0.1:50000 00:00:00:00:00:01\n\r"
		      "\t     dst 16.0.0.2:5004 02:00:00:00:00:63\n\r"),
		  std::string::npos)
	    << ports;
	EXPECT_NE(ports.find(
		      " 8006:          1          0          0          1          0          0\n\r"
		      "      f_ssrc: 00000abc\n\r\t[00]          0     out_dev: lo\n\r"),
		  std::string::npos)
	    << ports;
}

TEST_F(Relay, ProfilingAccumulatesOnlyWhenOn)
{
	call_pair();
	for (int i = 0; i < 50; i++)
		inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1)));
	// Profiling was not switched on, so 50 relayed packets must leave the time at zero.
	EXPECT_EQ(relay_head.cpu_sec + relay_head.cpu_usec, 0u);
	// From 10.9 s to 11.1 s is 200000 µs. Added to 999900 that is 1199900, so one second is
	// carried and 199900 remains.
	timeval a{10, 900000}, b{11, 100000};
	u32 s = 0, us = 999900;
	prof_uptime(&s, &us, &a, &b);
	EXPECT_EQ(s, 1u);
	EXPECT_EQ(us, 199900u);
}

TEST_F(Relay, DumpWriteErrors)
{
	// The order matters, as the entries share the capture's state: the fourth arms it, the fifth
	// finds it busy and "stop" frees it. A successful write returns the length of the text.
	struct {
		std::string text;
		long rc;
	} cases[] = {
	    {"ip=a000001 dir=rx dest", -ESRCH},
	    {std::string(101, 'x'), -EINVAL},
	    {"port=5004 stop", 14},
	    {"port=8002 src", 13},
	    {"port=8002 src", -EBUSY},
	    {"stop", 4},
	};
	for (auto &c : cases)
		EXPECT_EQ(kh_proc_write(FASTVO_PROC_DUMP, c.text.data(), c.text.size()), c.rc)
		    << c.text;
	// The capture file can be read and written by its owner alone; the two others are read-only
	// for the owner.
	EXPECT_EQ(kh_proc_mode(FASTVO_PROC_DUMP) & 0777, 0600u);
	EXPECT_EQ(kh_proc_mode(FASTVO_PROC_CRYPT) & 0777, 0400u);
	EXPECT_EQ(kh_proc_mode(FASTVO_PROC_SRTP) & 0777, 0400u);
}

struct CaptureCase {
	const char *name;
	const char *arm;
	bool on_tx; // expected at the transmit copy (else the received packet)
	bool link14;
};

class Capture : public Relay, public ::testing::WithParamInterface<CaptureCase>
{
};

// An armed capture takes the first packet that matches at its stage and keeps it, refusing to be
// armed again, until "stop" is written.
TEST_P(Capture, MatchesAtItsStageOnce)
{
	const CaptureCase &c = GetParam();
	call_pair();
	EXPECT_EQ(proc(FASTVO_PROC_DUMP), "empty");
	ASSERT_GT(kh_proc_write(FASTVO_PROC_DUMP, c.arm, strlen(c.arm)), 0);
	EXPECT_EQ(proc(FASTVO_PROC_DUMP), "empty") << "armed, nothing yet";
	EXPECT_EQ(kh_proc_write(FASTVO_PROC_DUMP, c.arm, strlen(c.arm)), -EBUSY);
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(1)));
	sent(eth1);
	std::string d = proc(FASTVO_PROC_DUMP);
	ASSERT_EQ(d.rfind("ip=", 0), 0u) << d;
	size_t at = d.find("packet:");
	ASSERT_NE(at, std::string::npos);
	std::string hex = d.substr(at + 7);
	// Two hex digits per byte for link header, IP and UDP headers and RTP: 2 * 214 = 428.
	EXPECT_EQ(hex.size(), 2u * (14 + 28 + 172));
	// The IP source right behind the link header tells which copy it is.
	std::string src = hex.substr(2 * (14 + 12), 8);
	EXPECT_EQ(src, c.on_tx ? "10000001" : "c0a80a63") << d;
	EXPECT_NE(d.find("dev_len= 14 "), std::string::npos);
	// A second packet does not replace the capture.
	inject(eth0, udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(2)));
	sent(eth1);
	EXPECT_EQ(proc(FASTVO_PROC_DUMP), d);
	EXPECT_EQ(kh_proc_write(FASTVO_PROC_DUMP, "stop", 4), 4);
	EXPECT_EQ(proc(FASTVO_PROC_DUMP), "empty");
}

// The rx cases filter on the addresses and ports as the peer sent them, the tx cases on those the
// node has written. In the rx_src case the filter names no address and matches by port.
INSTANTIATE_TEST_SUITE_P(
    Stages, Capture,
    ::testing::Values(CaptureCase{"rx_dest", "ip=c0a80a02 port=8002 dest dir=rx ", false, true},
		      CaptureCase{"rx_src", "ip=0 port=4000 src dir=rx ", false, true},
		      CaptureCase{"tx_dest", "ip=10000002 port=5004 dest dir=tx ", true, true},
		      CaptureCase{"tx_src", "ip=10000001 port=50000 src dir=tx ", true, true}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(Relay, ReassembledCaptureIsBoundedByTheBuffer)
{
	// The head has no nodes, so nothing is forwarded and just the receive-side capture matters.
	ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
	const char *arm = "ip=c0a80a02 port=8002 dest dir=rx";
	ASSERT_GT(kh_proc_write(FASTVO_PROC_DUMP, arm, strlen(arm)), 0);
	auto whole = udp_ip(kPeerAddr, 4000, kOwnAddr, 8002, rtp(9, 4000));
	// 4008 bytes of IP payload make three fragments of 1480, 1480 and 1048 bytes.
	size_t data = whole.size() - 20;
	for (size_t off = 0; off < data; off += 1480) {
		size_t n = std::min<size_t>(1480, data - off);
		std::vector<u8> f(whole.begin(), whole.begin() + 20);
		f.insert(f.end(), whole.begin() + 20 + (long)off,
			 whole.begin() + 20 + (long)(off + n));
		put16(f, 2, (u16)f.size());
		put16(f, 6, (u16)((off + n < data ? 0x2000 : 0) | (off / 8)));
		put16(f, 10, 0);
		put16(f, 10, csum(f, 0, 20));
		inject(eth0, f);
	}
	std::string d = proc(FASTVO_PROC_DUMP);
	size_t at = d.find("packet:");
	ASSERT_NE(at, std::string::npos) << d;
	size_t bytes = (d.size() - at - 7) / 2;
	EXPECT_LE(bytes, (size_t)IF_DUMP_BUF_SIZE);
	// 14 bytes of link header, 1500 for the first fragment with its IP header and 1480 of data
	// from the second make 2994. The third fragment's 1048 bytes would not fit and are left out
	// whole.
	EXPECT_EQ(bytes, 14u + 1500u + 1480u) << "stops at the last fragment that fits";
}

} // namespace
} // namespace fastvo_test
