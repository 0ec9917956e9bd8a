// The kernel-interface layer: allocator accounting, the masked-section
// checks, user copies, socket buffers, ip_defrag, /proc with seq_file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/ip.h>
#include <net/ip.h>
#include <asm/uaccess.h>
#include "platform/kernel/khost.h"
}

namespace {

// Every check inside counts instead of aborting; restored afterwards.
struct CountBugs {
	long before = kh_bug_count();
	CountBugs() { kh_set_abort_on_bug(0); }
	~CountBugs() { kh_set_abort_on_bug(1); }
	long seen() const { return kh_bug_count() - before; }
};

TEST(KernelAllocator, CountsLiveBlocksAndFailsTheNthAllocation)
{
	long base = kh_mem_live();
	void *a = kmalloc(10, GFP_KERNEL);
	void *b = kmalloc(20, GFP_ATOMIC);
	EXPECT_EQ(kh_mem_live(), base + 2);
	kh_mem_fail_nth(2);
	void *c = kmalloc(1, GFP_KERNEL);
	EXPECT_FALSE(kh_mem_fail_hit());
	void *d = kmalloc(1, GFP_KERNEL);
	EXPECT_EQ(d, nullptr);
	EXPECT_TRUE(kh_mem_fail_hit());
	void *e = kmalloc(1, GFP_KERNEL);
	EXPECT_NE(e, nullptr) << "only the nth fails";
	kfree(a);
	kfree(b);
	kfree(c);
	kfree(e);
	kfree(nullptr);
	EXPECT_EQ(kh_mem_live(), base);
}

TEST(KernelContexts, SleepingCallsAndUserCopiesInsideAMaskedSectionAreCaught)
{
	CountBugs bugs;
	unsigned long flags;
	char user[8] = "abc", kbuf[8];

	local_irq_save(flags);
	EXPECT_TRUE(irqs_disabled());
	void *p = kmalloc(8, GFP_ATOMIC);
	EXPECT_EQ(bugs.seen(), 0) << "atomic allocation is allowed";
	kfree(p);
	p = kmalloc(8, GFP_KERNEL);
	EXPECT_EQ(bugs.seen(), 1);
	kfree(p);
	EXPECT_EQ(copy_from_user(kbuf, user, 4), 0u);
	EXPECT_EQ(bugs.seen(), 2);
	local_irq_restore(flags);
	EXPECT_FALSE(irqs_disabled());

	kh_softirq_enter();
	EXPECT_TRUE(in_softirq());
	p = kmalloc(8, GFP_KERNEL);
	EXPECT_EQ(bugs.seen(), 3) << "softirq must not sleep either";
	kfree(p);
	kh_softirq_exit();

	p = kmalloc(8, GFP_KERNEL);
	kfree(p);
	EXPECT_EQ(bugs.seen(), 3) << "process context may sleep";
}

TEST(KernelContexts, MaskingNestsAndExcludesTheSoftirqOfAnotherThread)
{
	unsigned long f1, f2;
	std::atomic<int> ran{0};

	local_irq_save(f1);
	local_irq_save(f2);
	std::thread t([&] {
		kh_softirq_enter();
		ran = 1;
		kh_softirq_exit();
	});
	local_irq_restore(f2);
	EXPECT_TRUE(irqs_disabled()) << "inner restore keeps the outer mask";
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(ran.load(), 0) << "packet path waits while masked";
	local_irq_restore(f1);
	t.join();
	EXPECT_EQ(ran.load(), 1);
}

TEST(KernelUserMemory, FaultsStopTheCopyAndReportTheRest)
{
	char user[64], kbuf[64];
	memset(user, 'u', sizeof user);
	memset(kbuf, 'k', sizeof kbuf);
	EXPECT_TRUE(access_ok(VERIFY_READ, user, sizeof user));
	EXPECT_FALSE(access_ok(VERIFY_READ, (void *)16, 4));
	EXPECT_EQ(copy_from_user(kbuf, (const void *)16, 8), 8u);
	kh_user_fault(user + 32, 32);
	EXPECT_EQ(copy_from_user(kbuf, user, 64), 32u);
	EXPECT_EQ(kbuf[31], 'u');
	EXPECT_EQ(kbuf[32], 0) << "the uncopied tail is zeroed";
	EXPECT_EQ(copy_to_user(user + 40, kbuf, 4), 4u);
	u32 v = 7;
	EXPECT_EQ(put_user(v, (u32 *)(user + 48)), -EFAULT);
	EXPECT_EQ(put_user(v, (u32 *)user), 0);
	kh_user_fault_clear();
	EXPECT_EQ(copy_to_user(user + 40, kbuf, 4), 0u);
}

TEST(KernelSkb, PutPushPullTrimKeepPointersAndLengths)
{
	long base = kh_mem_live();
	sk_buff *skb = alloc_skb(100, GFP_ATOMIC);
	ASSERT_NE(skb, nullptr);
	skb_reserve(skb, 16);
	EXPECT_EQ(skb_headroom(skb), 16u);
	memset(skb_put(skb, 40), 1, 40);
	EXPECT_EQ(skb->len, 40u);
	skb_push(skb, 14);
	EXPECT_EQ(skb->len, 54u);
	EXPECT_EQ(skb_headroom(skb), 2u);
	EXPECT_EQ(skb_pull(skb, 100), nullptr);
	skb_pull(skb, 14);
	skb_trim(skb, 20);
	EXPECT_EQ(skb->len, 20u);
	EXPECT_EQ(skb->tail, skb->data + 20);
	skb_get(skb);
	kfree_skb(skb);
	EXPECT_GT(kh_mem_live(), base) << "one user left";
	kfree_skb(skb);
	EXPECT_EQ(kh_mem_live(), base);
}

TEST(KernelSkb, OverrunIsABug)
{
	CountBugs bugs;
	sk_buff *skb = alloc_skb(16, GFP_ATOMIC);
	skb_put(skb, 17);
	EXPECT_EQ(bugs.seen(), 1);
	skb->tail = skb->data;
	skb->len = 0;
	kfree_skb(skb);
}

std::vector<u8> ip_fragment(u16 id, int off8, bool more, const std::vector<u8> &payload)
{
	std::vector<u8> p(20 + payload.size());
	iphdr *iph = reinterpret_cast<iphdr *>(p.data());
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)p.size());
	iph->id = htons(id);
	iph->frag_off = htons((u16)((more ? IP_MF : 0) | off8));
	iph->ttl = 64;
	iph->protocol = 17;
	iph->saddr = htonl(0x0a000001);
	iph->daddr = htonl(0x0a000002);
	ip_send_check(iph);
	memcpy(p.data() + 20, payload.data(), payload.size());
	return p;
}

TEST(KernelDefrag, OutOfOrderFragmentsReassembleIntoAFragList)
{
	long base = kh_mem_live();
	std::vector<u8> data(2000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (u8)i;
	std::vector<u8> a(data.begin(), data.begin() + 1000), b(data.begin() + 1000, data.end());

	sk_buff *s2 = kh_skb_from_ip(nullptr, ip_fragment(9, 125, false, b).data(), 1020);
	sk_buff *s1 = kh_skb_from_ip(nullptr, ip_fragment(9, 0, true, a).data(), 1020);
	EXPECT_EQ(ip_defrag(s2, IP_DEFRAG_CONNTRACK_IN), nullptr);
	EXPECT_EQ(kh_defrag_queues(), 1);
	sk_buff *whole = ip_defrag(s1, IP_DEFRAG_CONNTRACK_IN);
	ASSERT_NE(whole, nullptr);
	EXPECT_EQ(kh_defrag_queues(), 0);
	EXPECT_EQ(whole->len, 2020u);
	EXPECT_EQ(whole->data_len, 1000u);
	ASSERT_NE(skb_shinfo(whole)->frag_list, nullptr);
	EXPECT_EQ(ntohs(whole->nh.iph->tot_len), 2020);
	EXPECT_EQ(whole->nh.iph->frag_off, 0);
	EXPECT_EQ(ip_fast_csum(whole->nh.iph, 5), 0) << "header checksum valid";
	std::vector<u8> out(2000);
	ASSERT_EQ(skb_copy_bits(whole, 20, out.data(), 2000), 0);
	EXPECT_EQ(out, data);
	kfree_skb(whole);
	EXPECT_EQ(kh_mem_live(), base);
}

TEST(KernelDefrag, OverlapsAndMisalignedFragmentsAreDropped)
{
	long base = kh_mem_live();
	std::vector<u8> p(100, 1), odd(99, 2);
	EXPECT_EQ(ip_defrag(kh_skb_from_ip(nullptr, ip_fragment(5, 0, true, odd).data(), 119),
			    IP_DEFRAG_CONNTRACK_IN),
		  nullptr);
	EXPECT_EQ(ip_defrag(kh_skb_from_ip(nullptr, ip_fragment(5, 0, true, {p.begin(), p.begin() + 96}).data(), 116),
			    IP_DEFRAG_CONNTRACK_IN),
		  nullptr);
	// overlaps the first (offset 8 * 8 = 64 < 96)
	EXPECT_EQ(ip_defrag(kh_skb_from_ip(nullptr, ip_fragment(5, 8, false, p).data(), 120),
			    IP_DEFRAG_CONNTRACK_IN),
		  nullptr);
	EXPECT_EQ(kh_defrag_queues(), 1);
	kh_defrag_flush();
	EXPECT_EQ(kh_mem_live(), base);
}

int show_many(seq_file *m, void *)
{
	for (int i = 0; i < 1000; i++)
		seq_printf(m, "line %04d\n", i);
	return 0;
}

int open_many(inode *, file *f)
{
	return single_open(f, show_many, nullptr);
}

file_operations many_fops = {nullptr, seq_lseek, seq_read, nullptr, nullptr, open_many, single_release};

TEST(KernelProc, SeqFileGrowsItsBufferAndReadsWhole)
{
	long base = kh_mem_live();
	proc_dir_entry *e = create_proc_entry("driver/many", S_IFREG | 0444, nullptr);
	ASSERT_NE(e, nullptr);
	e->proc_fops = &many_fops;
	EXPECT_TRUE(kh_proc_exists("driver/many"));
	std::string buf(20000, 0);
	ssize_t n = kh_proc_read("driver/many", buf.data(), buf.size());
	EXPECT_EQ(n, 10000);
	EXPECT_EQ(buf.substr(9990, 10), "line 0999\n");
	remove_proc_entry("driver/many", nullptr);
	EXPECT_FALSE(kh_proc_exists("driver/many"));
	EXPECT_EQ(kh_mem_live(), base);
}

} // namespace
