// ipblock: the eth0 receive filter in both orders, commands 45 to 48 and
// /proc/driver/relay_ipblock.
#include "kmod/tests/ipblock_packets.h"

extern "C" {
#include "kmod/ipblock.h"
}

namespace fastvo_test
{
namespace
{

using namespace pk;

constexpr u32 A(int a, int b, int c, int d)
{
	return (u32)a << 24 | (u32)b << 16 | (u32)c << 8 | (u32)d;
}

class IpBlock : public Module
{
      protected:
	net_device *eth0 = nullptr, *eth1 = nullptr;

	void SetUp() override
	{
		Module::SetUp();
		eth0 = __dev_get_by_name("eth0");
		eth1 = __dev_get_by_name("eth1");
	}

	long rule(unsigned cmd, u8 table, u16 proto, u16 fp, u16 lp, u32 fa, u32 la, u32 mask)
	{
		if_ioc_ipblock r{};
		r.table = table;
		r.proto = proto;
		r.first_port = fp;
		r.last_port = lp;
		r.first_addr = fa;
		r.last_addr = la;
		r.netmask = mask;
		return ioc(cmd, &r);
	}
	long add(u8 t, u16 proto, u16 fp, u16 lp, u32 fa, u32 la, u32 mask)
	{
		return rule(IF_IOC_IPBLOCK_ADD, t, proto, fp, lp, fa, la, mask);
	}
	long del(u8 t, u16 proto, u16 fp, u16 lp, u32 fa, u32 la, u32 mask)
	{
		return rule(IF_IOC_IPBLOCK_DEL, t, proto, fp, lp, fa, la, mask);
	}
	long order(u32 v)
	{
		return ioc(IF_IOC_IPBLOCK_ORDER, &v);
	}
	int count(u8 table)
	{
		int n = 0;
		for (;; n++) {
			if_ioc_ipblock_get g{};
			g.index = n;
			g.table = table;
			if (ioc(IF_IOC_IPBLOCK_GET, &g))
				return n;
		}
	}
	// 1 when the receive hook drops the packet coming in on eth0.
	int dropped(u8 proto, u32 src, u16 dport, net_device *in = nullptr)
	{
		auto ip = ip_packet(proto, src, 1234, kOwnAddr, dport);
		return hook(NF_IP_PRE_ROUTING, in ? in : eth0, nullptr, ip) == NF_DROP;
	}
};

TEST_F(IpBlock, NoRulesPassEverythingInBothOrders)
{
	for (u32 o : {0u, 1u}) {
		ASSERT_EQ(order(o), 0);
		for (u8 proto : {1, 6, 17, 50})
			EXPECT_FALSE(dropped(proto, A(10, 0, 0, 7), 5060))
			    << o << " " << (int)proto;
	}
}

TEST_F(IpBlock, DenyToAllowAnAllowRuleClosesTheServiceToOthers)
{
	ASSERT_EQ(add(IPBLOCK_ALLOW, 17, 5060, 5060, A(10, 0, 0, 0), A(10, 0, 0, 255),
		      A(255, 255, 255, 0)),
		  0);
	struct {
		u8 proto;
		u32 src;
		u16 port;
		int drop;
	} cases[] = {
	    {17, A(10, 0, 0, 7), 5060, 0}, // listed source
	    {17, A(10, 0, 1, 7), 5060, 1}, // the service, another source
	    {17, A(10, 0, 1, 7), 5061, 0}, // another port: not covered
	    {6, A(10, 0, 1, 7), 5060, 0},  // another protocol
	};
	for (auto &c : cases)
		EXPECT_EQ(dropped(c.proto, c.src, c.port), c.drop) << c.src << ":" << c.port;
	EXPECT_FALSE(dropped(17, A(10, 0, 1, 7), 5060, eth1)) << "only eth0 is filtered";

	if_ioc_ipblock_get g{};
	g.index = 0;
	g.table = IPBLOCK_ALLOW;
	ASSERT_EQ(ioc(IF_IOC_IPBLOCK_GET, &g), 0);
	EXPECT_EQ(g.proto, 17);
	EXPECT_EQ(g.first_port, 5060);
	EXPECT_EQ(g.netmask, A(255, 255, 255, 0));
	EXPECT_EQ(g.hits, 1u) << "one matching packet";
}

TEST_F(IpBlock, AllowToDenyTheDenyTableHasTheLastWord)
{
	ASSERT_EQ(add(IPBLOCK_ALLOW, 17, 5060, 5060, A(10, 0, 0, 0), A(10, 0, 0, 255),
		      A(255, 255, 255, 0)),
		  0);
	ASSERT_EQ(add(IPBLOCK_DENY, 17, 0, 0, A(10, 0, 0, 7), A(10, 0, 0, 7), 0xffffffff), 0);
	ASSERT_EQ(order(3), 0);
	if_ioc_ipblock_get g{};
	g.index = -1;
	ASSERT_EQ(ioc(IF_IOC_IPBLOCK_GET, &g), 0);
	EXPECT_EQ(g.order, 1u) << "bit 0 only";

	EXPECT_TRUE(dropped(17, A(10, 0, 0, 7), 5060));
	EXPECT_TRUE(dropped(17, A(10, 0, 0, 7), 9)) << "no ports: every port";
	EXPECT_FALSE(dropped(17, A(10, 0, 0, 8), 5060));
	EXPECT_FALSE(dropped(17, A(10, 0, 1, 7), 5060)) << "allow-to-deny passes the unlisted";

	// Deny-to-allow: the ALLOW rule lets 10.0.0.7 in despite the DENY rule.
	ASSERT_EQ(order(0), 0);
	EXPECT_FALSE(dropped(17, A(10, 0, 0, 7), 5060));
	EXPECT_TRUE(dropped(17, A(10, 0, 0, 7), 9));
	g = {};
	g.index = 0;
	g.table = IPBLOCK_DENY;
	ASSERT_EQ(ioc(IF_IOC_IPBLOCK_GET, &g), 0);
	EXPECT_EQ(g.hits, 4u) << "both searches count, in both orders";
}

TEST_F(IpBlock, PortsOnlyForTcpAndUdpWithALastPort)
{
	ASSERT_EQ(add(IPBLOCK_DENY, 6, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), A(255, 255, 255, 0)),
		  0);
	ASSERT_EQ(add(IPBLOCK_DENY, 1, 7, 8, A(10, 0, 0, 1), A(10, 0, 0, 9), A(255, 255, 255, 0)),
		  0);
	for (u16 port : {1, 80, 65535})
		EXPECT_TRUE(dropped(6, A(10, 0, 0, 5), port)) << port;
	EXPECT_FALSE(dropped(6, A(10, 0, 0, 10), 80)) << "above the last address";
	EXPECT_TRUE(dropped(1, A(10, 0, 0, 5), 0)) << "ICMP ignores the record's ports";
}

TEST_F(IpBlock, AddAndDeleteErrors)
{
	const u32 m24 = A(255, 255, 255, 0);
	struct {
		u16 proto, fp, lp;
		u32 fa, la, mask;
		long rc;
	} cases[] = {
	    {17, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), 0, -400},
	    {17, 0, 0, 0, A(10, 0, 0, 9), m24, -400},
	    {17, 0, 0, A(10, 0, 0, 1), 0, m24, -400},
	    {17, 0, 0, A(10, 0, 0, 1), A(10, 0, 1, 1), m24, -400},
	    {17, 10, 9, A(10, 0, 0, 1), A(10, 0, 0, 9), m24, -401},
	    {3, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24, -402},   // not a known protocol
	    {300, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24, -402}, // above 256
	};
	for (auto &c : cases)
		EXPECT_EQ(add(0, c.proto, c.fp, c.lp, c.fa, c.la, c.mask), c.rc) << c.proto;
	EXPECT_EQ(count(0), 0);
	EXPECT_EQ(del(0, 17, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24), -403);
	EXPECT_EQ(del(0, 3, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24), -403);
	ASSERT_EQ(add(0, 17, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24), 0);
	EXPECT_EQ(add(0, 17, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24), -402);
	EXPECT_EQ(add(1, 17, 0, 0, A(10, 0, 0, 1), A(10, 0, 0, 9), m24), 0) << "other table";
	if_ioc_ipblock_get g{};
	g.index = 1;
	EXPECT_EQ(ioc(IF_IOC_IPBLOCK_GET, &g), -403);
	EXPECT_EQ(ioc(IF_IOC_IPBLOCK_ADD, (void *)16), -EFAULT);
}

TEST_F(IpBlock, AllProtocolsAddsEighteenRules)
{
	const u32 m = A(255, 255, 0, 0);
	ASSERT_EQ(add(0, 17, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), 0);
	ASSERT_EQ(add(0, 256, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), 0)
	    << "the UDP rule exists, the other 17 do not";
	EXPECT_EQ(count(0), 18) << "no second UDP rule";
	EXPECT_EQ(add(0, 256, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), -402);
	EXPECT_EQ(add(0, 6, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), -402);
	ASSERT_EQ(del(0, 256, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), 0);
	EXPECT_EQ(count(0), 0);
	EXPECT_EQ(del(0, 256, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), -403);

	// Index order: buckets by protocol number.
	ASSERT_EQ(add(1, 256, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), m), 0);
	std::vector<u16> protos;
	for (int i = 0; i < 18; i++) {
		if_ioc_ipblock_get g{};
		g.index = i;
		g.table = 7; // any non-zero: ALLOW
		ASSERT_EQ(ioc(IF_IOC_IPBLOCK_GET, &g), 0);
		protos.push_back(g.proto);
	}
	EXPECT_EQ(protos, (std::vector<u16>{0, 1, 2, 4, 6, 8, 12, 17, 22, 41, 46, 47, 50, 51, 103,
					    108, 132, 255}));
}

TEST_F(IpBlock, AllocationFailureKeepsTheRulesMade)
{
	kh_mem_fail_nth(3);
	EXPECT_EQ(add(0, 256, 0, 0, A(10, 1, 0, 1), A(10, 1, 9, 9), A(255, 255, 0, 0)), -404);
	kh_mem_fail_nth(0);
	EXPECT_EQ(count(0), 2);
}

TEST_F(IpBlock, ProcListsBothTablesInColumns)
{
	EXPECT_EQ(proc(FASTVO_PROC_IPBLOCK), "order= deny-to-allow\n\r");
	ASSERT_EQ(add(1, 17, 5060, 5061, A(10, 0, 0, 0), A(10, 0, 0, 255), A(255, 255, 255, 0)), 0);
	ASSERT_EQ(add(0, 47, 0, 0, A(192, 168, 1, 1), A(192, 168, 1, 1), 0xffffffff), 0);
	ASSERT_EQ(order(1), 0);
	EXPECT_TRUE(dropped(47, A(192, 168, 1, 1), 0));
	const char *hdr = "prot target-port  source-ip                        netmask         "
			  "hit-count\n\r";
	std::string want =
	    std::string("order= allow-to-deny\n\r") + "[DENY]\n\r" + hdr +
	    "47   0..0         192.168.1.1..192.168.1.1         255.255.255.255 1\n\r" +
	    "[ALLOW]\n\r" + hdr +
	    "udp  5060..5061   10.0.0.0..10.0.0.255             255.255.255.0   0\n\r";
	EXPECT_EQ(proc(FASTVO_PROC_IPBLOCK), want);
	EXPECT_EQ(kh_proc_mode(FASTVO_PROC_IPBLOCK), (mode_t)(S_IFREG | 0444));
}

} // namespace
} // namespace fastvo_test
