// Short randomized run of the receive path (the CI form): mangled IPv4
// and UDP packets, fragments and RTP headers sent at relay heads, loops
// and groups never crash, never read outside the buffer (run it under
// the address sanitizer) and never leak.  KEMA_KMOD_FUZZ=<rounds> runs it
// longer (default 20000 packets).
#include <cstdlib>
#include <random>

#include "platform/testing/seed.h"

#include "kmod/tests/fastvo_fixture.h"

extern "C" {
#include <linux/netfilter.h>
#include <linux/skbuff.h>
}

namespace fastvo_test
{
namespace
{

// Unset, zero, negative and non-numeric values all fall back to 20000, as atoi returns 0 for text
// without a leading number.
int rounds()
{
	const char *s = getenv("KEMA_KMOD_FUZZ");
	int n = s ? atoi(s) : 0;
	return n > 0 ? n : 20000;
}

using HookFuzz = Module;

TEST_F(HookFuzz, MangledPacketsAtRelayHeadsAreHandledCleanly)
{
	ASSERT_EQ(set_gwapp_ranges(), 0);
	const u32 group = 0xe1010101;
	ASSERT_EQ(add_head(10, IF_TYPE_LEARN_SSRC, kOwnAddr, 8002, 3), 0);
	ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, 0x10000002, 5004, IF_DEV_DSP), 0);
	ASSERT_EQ(add_head(11, IF_TYPE_FIXED_SSRC, kOwnAddr, 8003, 7), 0);
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8003, kOwnAddr, 8002, IF_DEV_NET), 0); // loops into 10
	ASSERT_EQ(add_node(10, IF_MODE_UC_LOOP, kOwnAddr, 6000, kOwnAddr, 6001, IF_DEV_NET), 0);
	ASSERT_EQ(add_group(12, IF_TYPE_GEN | IF_TYPE_LOOP_MC, group, 6000, kOwnAddr, 6002), 0);
	ASSERT_EQ(add_node(12, 0, kRelayAddr, 50004, 0x10000002, 5008, IF_DEV_DSP), 0);
	const char *arm = "ip=0 port=8002 dest dir=rx";
	kh_proc_write(FASTVO_PROC_DUMP, arm, strlen(arm));

	// The null entry injects packets that have no receiving device, which is why the flush loops
	// test dv.
	net_device *devs[] = {__dev_get_by_name("eth0"), __dev_get_by_name("eth1"),
			      __dev_get_by_name("lo"), nullptr};
	const u32 dsts[] = {kOwnAddr, kRelayAddr, group, kPeerAddr};
	const u16 ports[] = {8002, 8003, 50000, 6000, 0};
	std::mt19937 rng(kema_test_seed(9));
	std::vector<u8> p;
	for (int i = 0, n = rounds(); i < n; i++) {
		size_t len = 20 + rng() % 1600;
		p.assign(len, 0);
		for (auto &b : p)
			b = (u8)rng();
		// The version is fixed at 4. Three times in four the header length is the plain 5 words,
		// otherwise 0 to 15, including values below the legal minimum of 5.
		p[0] = (u8)(0x40 | (rng() % 4 ? 5 : rng() % 16));
		if (rng() % 4)
			p[9] = 17;
		// One time in four the total length field disagrees with the buffer.
		u16 tot = rng() % 4 ? (u16)len : (u16)rng();
		p[2] = (u8)(tot >> 8);
		p[3] = (u8)tot;
		// One time in three the random flags and fragment offset stay, which feeds the reassembly
		// path.
		if (rng() % 3) {
			p[6] = 0;
			p[7] = 0;
		}
		u32 d = dsts[rng() % 4];
		for (int k = 0; k < 4; k++)
			p[16 + k] = (u8)(d >> (24 - 8 * k));
		// The offsets assume a 20-byte header: 22 is the UDP destination port and 28 the first RTP
		// byte, where 0x80 means version 2.
		if (len >= 32) {
			u16 dp = ports[rng() % 5];
			p[22] = (u8)(dp >> 8);
			p[23] = (u8)dp;
			p[28] = (u8)(rng() % 2 ? 0x80 : rng());
		}
		net_device *in = devs[rng() % 4];
		sk_buff *skb = kh_skb_from_ip(in, p.data(), (unsigned)len);
		unsigned v = kh_nf_hook(PF_INET, NF_IP_PRE_ROUTING, &skb, in, nullptr);
		// Only an accepted buffer is still the test's to free.
		if (v == NF_ACCEPT)
			kfree_skb(skb);
		if (i % 64 == 0)
			for (net_device *dv : devs)
				if (dv)
					kh_netdev_flush(dv);
		if (i % 500 == 0) {
			// Arming again while a capture is armed fails with -EBUSY, so it is stopped first.
			kh_proc_write(FASTVO_PROC_DUMP, "stop", 4);
			kh_proc_write(FASTVO_PROC_DUMP, arm, strlen(arm));
		}
	}
	char buf[1 << 15];
	EXPECT_GT(kh_proc_read(FASTVO_PROC_DUMP, buf, sizeof(buf)), 0);
	EXPECT_GT(kh_proc_read(FASTVO_PROC_PORTS, buf, sizeof(buf)), 0);
	for (net_device *dv : devs)
		if (dv)
			kh_netdev_flush(dv);
	// Random fragments may still be waiting for the rest of their datagram; they must go before
	// TearDown counts live blocks.
	kh_defrag_flush();
}

} // namespace
} // namespace fastvo_test
