// ipdump: mirroring rules (commands 40, 41), the copies at each stage,
// reassembled UDP copies and /proc/driver/relay_ipdump.
#include "kmod/tests/ipblock_packets.h"

extern "C" {
#include <linux/ip.h>
#include "kmod/ipdump.h"
}

namespace fastvo_test
{
namespace
{

using namespace pk;

constexpr u32 kCollector = 0x0a000063; // 10.0.0.99
const u8 kCollectorHw[6] = {0x02, 0xc0, 0x11, 0xec, 0x70, 0x01};
const u8 kEth0Hw[6] = {0x00, 0x1a, 0x4d, 0x00, 0x00, 0x01};

class IpDump : public Module
{
      protected:
	net_device *eth0 = nullptr, *eth1 = nullptr;

	void SetUp() override
	{
		Module::SetUp();
		eth0 = __dev_get_by_name("eth0");
		eth1 = __dev_get_by_name("eth1");
		kh_netdev_flush(eth0);
		kh_netdev_flush(eth1);
	}
	void TearDown() override
	{
		kh_netdev_flush(eth0);
		kh_netdev_flush(eth1);
		kh_defrag_flush();
		Module::TearDown();
	}

	long add(u8 proto, u32 mode, u16 fp, u16 lp, u32 addr = 0)
	{
		if_ioc_ipdump_add r{};
		r.proto = proto;
		r.mode = mode;
		r.first_port = fp;
		r.last_port = lp;
		r.addr = addr;
		r.collector = kCollector;
		memcpy(r.collector_hw, kCollectorHw, 6);
		return ioc(IF_IOC_IPDUMP_ADD, &r);
	}
	long del(u8 proto, u32 mode, u16 port = 0, u32 addr = 0)
	{
		if_ioc_ipdump_del r{};
		r.proto = proto;
		r.mode = mode;
		r.port = port;
		r.addr = addr;
		return ioc(IF_IOC_IPDUMP_DEL, &r);
	}
	int rules()
	{
		unsigned long f;
		local_irq_save(f);
		int n = 0;
		while (ipdump_index(n))
			n++;
		local_irq_restore(f);
		return n;
	}
	// Runs one mirror point directly on an IP packet; returns the copies sent.
	std::vector<Frame> at_stage(void (*fn)(sk_buff *, if_parsed *), const std::vector<u8> &ip)
	{
		sk_buff *skb = kh_skb_from_ip(eth0, ip.data(), (unsigned)ip.size());
		if_parsed p{};
		EXPECT_EQ(if_parse_ip(skb, &p), 0);
		kh_softirq_enter();
		fn(skb, &p);
		kh_softirq_exit();
		kfree_skb(skb);
		return sent(eth0);
	}
};

void expect_copy_of(const Frame &f, const std::vector<u8> &orig)
{
	ASSERT_GE(f.eth.size(), 14u + orig.size());
	EXPECT_EQ(std::vector<u8>(f.eth.begin(), f.eth.begin() + 6),
		  std::vector<u8>(kCollectorHw, kCollectorHw + 6));
	EXPECT_EQ(std::vector<u8>(f.eth.begin() + 6, f.eth.begin() + 12),
		  std::vector<u8>(kEth0Hw, kEth0Hw + 6));
	auto ip = f.ip();
	EXPECT_EQ(be32(ip, 12), be32(orig, 12)) << "the packet's own source";
	EXPECT_EQ(be32(ip, 16), kCollector);
	EXPECT_EQ(be16(ip, 20), be16(orig, 20)) << "source port kept";
	EXPECT_EQ(be16(ip, 22), be16(orig, 22)) << "destination port kept";
	EXPECT_EQ(csum(ip, 0, 20), 0) << "IP checksum";
	EXPECT_EQ(l4_csum(ip), 0) << "transport checksum";
	size_t th = ip[9] == 6 ? 20 : 8;
	EXPECT_EQ(std::vector<u8>(ip.begin() + 20 + th, ip.end()),
		  std::vector<u8>(orig.begin() + 20 + th, orig.end()));
}

TEST_F(IpDump, CommandErrors)
{
	EXPECT_EQ(add(1, 0x15, 0, 100), -300);
	EXPECT_EQ(add(17, 0x03, 0, 100), -301);
	EXPECT_EQ(add(17, 0x15, 0, 100), 0);
	EXPECT_EQ(add(17, 0x15, 0, 100), -302);
	EXPECT_EQ(add(17, 0x15, 50, 60), -302) << "found by the first port";
	EXPECT_EQ(add(6, 0x15, 0, 100), 0) << "other protocol";
	kh_mem_fail_nth(1);
	EXPECT_EQ(add(17, 0x19, 0, 100), -303);
	kh_mem_fail_nth(0);
	EXPECT_EQ(del(1, 0x15), -300);
	EXPECT_EQ(del(17, 0x19, 10), -300) << "no such rule";
	EXPECT_EQ(rules(), 2);
	EXPECT_EQ(del(17, 0x15, 10), 0);
	EXPECT_EQ(rules(), 1);
	EXPECT_EQ(ioc(IF_IOC_IPDUMP_ADD, (void *)16), -EFAULT);
}

TEST_F(IpDump, DeleteByProtocolKeepsTheOthers)
{
	ASSERT_EQ(add(17, 0x15, 0, 100), 0);
	ASSERT_EQ(add(6, 0x15, 0, 100), 0);
	ASSERT_EQ(add(17, 0x2a, 200, 300, kPeerAddr), 0);
	EXPECT_EQ(del(17, 0), 0);
	EXPECT_EQ(del(17, 0), 0) << "none left is not an error";
	ASSERT_EQ(rules(), 1);
	EXPECT_EQ(ipdump_index(0)->proto, 6);
}

TEST_F(IpDump, ReceivedUdpBeforeDecryptionGoesToTheCollector)
{
	ASSERT_EQ(add(17, 0x15, 4000, 4010), 0);
	auto in =
	    ip_packet(17, kPeerAddr, 4005, kOwnAddr, 9999, std::vector<u8>(100, 0xab), 0x1234);
	EXPECT_EQ(hook(NF_IP_PRE_ROUTING, eth0, nullptr, in), (unsigned)NF_ACCEPT)
	    << "the packet itself goes on";
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	expect_copy_of(out[0], in);
	EXPECT_EQ(be16(out[0].ip(), 4), (u16)~0x1234) << "identification complemented";

	EXPECT_EQ(
	    hook(NF_IP_PRE_ROUTING, eth0, nullptr, ip_packet(17, kPeerAddr, 4011, kOwnAddr, 9999)),
	    (unsigned)NF_ACCEPT);
	EXPECT_TRUE(sent(eth0).empty()) << "source port out of range";
	EXPECT_EQ(ipdump_index(0)->count, 1u);
}

TEST_F(IpDump, TcpCopyKeepsLengthAndIdentification)
{
	ASSERT_EQ(add(6, 0x19, 80, 80, kOwnAddr), 0); // rx, dest, before: to our port 80
	auto in = ip_packet(6, kPeerAddr, 33000, kOwnAddr, 80, std::vector<u8>(33, 0x11), 0x4321);
	hook(NF_IP_PRE_ROUTING, eth0, nullptr, in);
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	expect_copy_of(out[0], in);
	auto ip = out[0].ip();
	EXPECT_EQ(be16(ip, 4), 0x4321);
	EXPECT_EQ(be16(ip, 2), in.size());
	EXPECT_TRUE(
	    (hook(NF_IP_PRE_ROUTING, eth0, nullptr, ip_packet(6, kPeerAddr, 33000, kPeerAddr, 80)),
	     sent(eth0).empty()))
	    << "another destination address";
}

// Which stage copies with which rule: the rule needs all three bits.
TEST_F(IpDump, EachStageNeedsItsThreeBits)
{
	void (*stages[4])(sk_buff *, if_parsed *) = {ipdump_rx_bcr, ipdump_rx_acr, ipdump_tx_bcr,
						     ipdump_tx_acr};
	struct {
		u32 mode;
		int copies[4];
	} cases[] = {
	    {0x3F, {1, 1, 1, 1}}, {0x15, {1, 0, 0, 0}}, {0x29, {0, 1, 0, 0}}, {0x16, {0, 0, 1, 0}},
	    {0x2a, {0, 0, 0, 1}}, {0x1d, {1, 0, 0, 0}}, {0x36, {0, 0, 1, 1}}, {0x0f, {0, 0, 0, 0}},
	};
	auto pkt = ip_packet(17, kPeerAddr, 5000, kOwnAddr, 6000);
	for (auto &c : cases) {
		ASSERT_EQ(add(17, c.mode, 5000, 6000), 0);
		for (int s = 0; s < 4; s++)
			EXPECT_EQ(at_stage(stages[s], pkt).size(), (size_t)c.copies[s])
			    << std::hex << c.mode << " stage " << s;
		ASSERT_EQ(del(17, 0), 0);
	}
	ASSERT_EQ(add(17, 0x3F, 0, 65535), 0);
	EXPECT_TRUE(at_stage(ipdump_rx_bcr, ip_packet(1, kPeerAddr, 0, kOwnAddr, 0)).empty())
	    << "not TCP or UDP";
}

TEST_F(IpDump, LocallySentPacketsAtPostRouting)
{
	ASSERT_EQ(add(17, 0x16, 5060, 5060, kOwnAddr), 0); // tx, src, before
	auto outp = ip_packet(17, kOwnAddr, 5060, kPeerAddr, 5060);
	EXPECT_EQ(hook(NF_IP_POST_ROUTING, nullptr, eth0, outp), (unsigned)NF_ACCEPT);
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	expect_copy_of(out[0], outp);
}

// A reassembled packet's copy leaves as fragments; a rule that also
// selects the copies does not mirror them again.
TEST_F(IpDump, ReassembledUdpCopyLeavesAsFragmentsWithoutRecursion)
{
	ASSERT_EQ(add(17, 0x3F, 0, 65535), 0);
	std::vector<u8> payload(3000);
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = (u8)i;
	auto whole = ip_packet(17, kPeerAddr, 7000, kOwnAddr, 7001, payload, 0x0777);
	std::vector<u8> l4(whole.begin() + 20, whole.end());
	for (size_t off = 0; off < l4.size(); off += 1480) {
		size_t n = std::min<size_t>(1480, l4.size() - off);
		std::vector<u8> f(whole.begin(), whole.begin() + 20);
		f.insert(f.end(), l4.begin() + off, l4.begin() + off + n);
		put16(f, 2, (u16)f.size());
		put16(f, 6, (u16)((off + n < l4.size() ? 0x2000 : 0) | off / 8));
		put16(f, 10, 0);
		put16(f, 10, csum(f, 0, 20));
		hook(NF_IP_PRE_ROUTING, eth0, nullptr, f);
	}
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 3u) << "one copy, as three fragments";
	std::vector<u8> got;
	for (size_t i = 0; i < out.size(); i++) {
		auto ip = out[i].ip();
		EXPECT_EQ(be32(ip, 16), kCollector);
		EXPECT_EQ(csum(ip, 0, 20), 0);
		got.insert(got.end(), ip.begin() + 20, ip.end());
	}
	ASSERT_EQ(got.size(), l4.size());
	EXPECT_EQ(be16(got, 2), 7001);
	EXPECT_TRUE(std::equal(got.begin() + 8, got.end(), l4.begin() + 8));
	EXPECT_EQ(ipdump_index(0)->count, 1u);
}

TEST_F(IpDump, ProcListsRulesInOrder)
{
	EXPECT_EQ(proc(FASTVO_PROC_IPDUMP), "");
	ASSERT_EQ(add(17, 0x15, 4000, 4010), 0);
	ASSERT_EQ(add(6, 0x2a, 80, 81, 0xc0a80102), 0);
	hook(NF_IP_PRE_ROUTING, eth0, nullptr, ip_packet(17, kPeerAddr, 4001, kOwnAddr, 1));
	sent(eth0);
	EXPECT_EQ(
	    proc(FASTVO_PROC_IPDUMP),
	    " [protocol=udp]\n\r   mode: rx src before_cr\n\r   ip=0.0.0.0, port=4000..4010\n\r"
	    "   remote=10.0.0.99, mac=02:c0:11:ec:70:01\n\r   dump count=1\n\r"
	    " [protocol=tcp]\n\r   mode: tx dest after_cr\n\r   ip=192.168.1.2, port=80..81\n\r"
	    "   remote=10.0.0.99, mac=02:c0:11:ec:70:01\n\r   dump count=0\n\r");
	EXPECT_EQ(kh_proc_mode(FASTVO_PROC_IPDUMP), (mode_t)(S_IFREG | 0444));
}

} // namespace
} // namespace fastvo_test
