// Short randomized runs (the CI form): random relay command records and
// random IPv4 fragments never crash, never leak, and a release or flush
// always returns to the starting state.  KEMA_KMOD_FUZZ=<rounds> runs them
// longer (default 20000 rounds each).
#include <cstdlib>
#include <random>

#include "platform/testing/seed.h"

#include "kmod/tests/fastvo_fixture.h"

extern "C" {
#include <net/ip.h>
}

namespace fastvo_test {
namespace {

int rounds()
{
	const char *s = getenv("KEMA_KMOD_FUZZ");
	int n = s ? atoi(s) : 0;
	return n > 0 ? n : 20000;
}

using RelayFuzz = Module;

TEST_F(RelayFuzz, RandomCommandRecordsLeaveTheTablesConsistent)
{
	std::mt19937 rng(kema_test_seed(20261221));
	// Small value pools so that records often hit existing heads.
	const u32 addrs[] = {kOwnAddr, kRelayAddr, 0xef010101, 0, 0x0a000001};
	const u16 ports[] = {8002, 8003, 50000, 50001, 5004, 0};
	ASSERT_EQ(set_gwapp_ranges(), 0);
	for (int i = 0, end = rounds(); i < end; i++) {
		u8 rec[8 + 24 * 15] = {}; // room for command 20's 15 signal records
		for (int k = 0; k < 64; k++)
			rec[k] = (u8)rng();
		unsigned cmd = rng() % 25;
		if (cmd == IF_IOC_SET_RANGES || cmd == IF_IOC_NAT_INFO) {
			u32 n = rng() % 4;
			memcpy(rec, &n, 4);
		} else {
			s32 fd = (s32)(rng() % 6) - 1;
			memcpy(rec, &fd, 4);
			u32 a = addrs[rng() % 5];
			u16 p = ports[rng() % 6];
			int off = cmd == IF_IOC_FIND_HEAD || cmd == IF_IOC_RESET_NODES || cmd == IF_IOC_STAT_TARGET ? 0 : 8;
			memcpy(rec + off, &a, 4);
			memcpy(rec + off + 4, &p, 2);
			if (cmd == IF_IOC_ADD_NODE || cmd == IF_IOC_DEL_NODE) {
				memcpy(rec + (cmd == IF_IOC_ADD_NODE ? 24 : 4), &a, 4);
				memcpy(rec + (cmd == IF_IOC_ADD_NODE ? 28 : 8), &p, 2);
			}
		}
		if (rng() % 50 == 0)
			kh_mem_fail_nth(1 + rng() % 3);
		ioc(cmd, rec);
		kh_mem_fail_nth(0);
		if (rng() % 2000 == 0)
			reopen();
	}
	// Every head is reachable in index order and carries consistent lists.
	for (int i = 0; if_head *h = if_head_index(i); i++) {
		int nodes = 0;
		for (list_head *p = h->nodes.next; p != &h->nodes; p = p->next)
			nodes++;
		EXPECT_EQ(nodes, h->nnodes);
	}
}

TEST(DefragFuzz, RandomFragmentsNeverCrashOrLeak)
{
	std::mt19937 rng(kema_test_seed(7));
	long base = kh_mem_live();
	int whole = 0;
	for (int i = 0, end = rounds(); i < end; i++) {
		std::vector<u8> p(20 + (rng() % 4 ? 8 * (1 + rng() % 4) : rng() % 120));
		for (u8 &b : p)
			b = (u8)rng();
		iphdr *iph = reinterpret_cast<iphdr *>(p.data());
		iph->version = 4;
		iph->ihl = 5 + (rng() % 4 == 0 ? rng() % 11 : 0);
		if (rng() % 8)
			iph->tot_len = htons((u16)p.size());
		iph->id = htons((u16)(rng() % 4));
		iph->saddr = htonl(0x0a000001);
		iph->daddr = htonl(0x0a000002);
		iph->protocol = 17;
		iph->frag_off = htons((u16)((rng() % 2 ? IP_MF : 0) | (rng() % 6)));
		sk_buff *skb = kh_skb_from_ip(nullptr, p.data(), (unsigned)p.size());
		sk_buff *out = ip_defrag(skb, IP_DEFRAG_CONNTRACK_IN);
		if (out) {
			whole++;
			EXPECT_EQ(out->len, (unsigned)ntohs(out->nh.iph->tot_len));
			std::vector<u8> flat(out->len);
			EXPECT_EQ(skb_copy_bits(out, 0, flat.data(), (int)out->len), 0);
			kfree_skb(out);
		}
	}
	kh_defrag_flush();
	EXPECT_GT(whole, 100) << "the run reassembles datagrams too";
	EXPECT_EQ(kh_mem_live(), base);
}

} // namespace
} // namespace fastvo_test
