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
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/socket.h>
#include <linux/timer.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/fs.h>
#include <asm/uaccess.h>
#include "platform/kernel/khost.h"
}

namespace {

// Every check inside counts instead of aborting; restored afterwards.
struct CountBugs {
	long before = kh_bug_count();
	CountBugs() { kh_set_abort_on_bug(0); }
	// Aborting is switched back on outright, not set to what it was, so two of these must not
	// overlap: the end of the inner one would let the outer scope abort again.
	~CountBugs() { kh_set_abort_on_bug(1); }
	long seen() const { return kh_bug_count() - before; }
};

TEST(KernelAllocator, CountsLiveBlocksAndFailsTheNthAllocation)
{
	long base = kh_mem_live();
	void *a = kmalloc(10, GFP_KERNEL);
	void *b = kmalloc(20, GFP_ATOMIC);
	EXPECT_EQ(kh_mem_live(), base + 2);
	// The count starts at this call: c is allocation 1 and passes, d is allocation 2 and gets
	// null.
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
	// The copy is still carried out in full and returns 0 bytes left, so only the bug count shows
	// that the context was wrong.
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

	// f1 keeps the unmasked state and f2 the already masked one, so they must be restored in
	// reverse order, f2 first.
	local_irq_save(f1);
	local_irq_save(f2);
	// The thread is held in kh_softirq_enter until the last mask is lifted. Joining it before f1
	// is restored would hang, as each thread would wait for the other.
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
	// From here bytes 32 to 63 fault. A 64-byte copy gets 32 bytes across and returns the 32 it
	// could not reach.
	kh_user_fault(user + 32, 32);
	EXPECT_EQ(copy_from_user(kbuf, user, 64), 32u);
	EXPECT_EQ(kbuf[31], 'u');
	// kbuf was filled with 'k', so a zero here must have been written by the failed copy.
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
	// The 16 bytes set aside leave room for a header: pushing 14 later takes the headroom from 16
	// to 2 and the length from 40 to 54.
	skb_reserve(skb, 16);
	EXPECT_EQ(skb_headroom(skb), 16u);
	memset(skb_put(skb, 40), 1, 40);
	EXPECT_EQ(skb->len, 40u);
	skb_push(skb, 14);
	EXPECT_EQ(skb->len, 54u);
	EXPECT_EQ(skb_headroom(skb), 2u);
	// Only 54 bytes are held, so the pull fails and must change nothing: the next pull of 14 and
	// the trim to 20 rely on the pointers being as before.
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

// Builds one IPv4 fragment with a 20-byte header. off8 counts units of 8 bytes, as the header
// field does, and shares that 16-bit field with the more-fragments flag.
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
	// The cut at 1000 is a multiple of 8, which a fragment followed by another needs; the second
	// part then sits at offset 1000 / 8 = 125.
	std::vector<u8> a(data.begin(), data.begin() + 1000), b(data.begin() + 1000, data.end());

	sk_buff *s2 = kh_skb_from_ip(nullptr, ip_fragment(9, 125, false, b).data(), 1020);
	sk_buff *s1 = kh_skb_from_ip(nullptr, ip_fragment(9, 0, true, a).data(), 1020);
	// The last fragment goes in first. Null means the packet is not complete yet; ip_defrag has
	// taken the buffer, and the caller must not free it.
	EXPECT_EQ(ip_defrag(s2, IP_DEFRAG_CONNTRACK_IN), nullptr);
	EXPECT_EQ(kh_defrag_queues(), 1);
	sk_buff *whole = ip_defrag(s1, IP_DEFRAG_CONNTRACK_IN);
	ASSERT_NE(whole, nullptr);
	EXPECT_EQ(kh_defrag_queues(), 0);
	// One 20-byte header and 2000 data bytes make 2020. The second fragment's 1000 bytes hang on
	// the frag list without their own header and are what data_len counts.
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
	// 99 is no multiple of 8, so a fragment of that length with more to follow is dropped, while
	// the 96 bytes sent next (12 * 8) are accepted and open a queue.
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
	// Each line is 10 bytes, 10000 in all, more than one 4096-byte page holds. seq_file then
	// retries with a larger buffer and calls this again, so the output must be the same on each
	// call.
	for (int i = 0; i < 1000; i++)
		seq_printf(m, "line %04d\n", i);
	return 0;
}

int open_many(inode *, file *f)
{
	return single_open(f, show_many, nullptr);
}

// Filled by position, so the entries must follow the field order of the struct. single_release is
// the partner of single_open and frees what that allocated.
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

int timer_fired;
int timer_in_softirq;

void on_timer(unsigned long data)
{
	timer_fired = (int)data;
	timer_in_softirq = in_softirq();
}

TEST(KernelTime, TimersRunInSoftirqWhenTheClockPassesThem)
{
	timer_list t;
	init_timer(&t);
	t.function = on_timer;
	t.data = 42;
	t.expires = jiffies + 3;
	timer_fired = 0;
	add_timer(&t);
	// Two of the three ticks pass; the next single one makes the timer due. The handler has run by
	// the time kh_jiffies_advance returns.
	kh_jiffies_advance(2);
	EXPECT_EQ(timer_fired, 0);
	kh_jiffies_advance(1);
	EXPECT_EQ(timer_fired, 42);
	EXPECT_TRUE(timer_in_softirq);
	EXPECT_FALSE(timer_pending(&t));
	mod_timer(&t, jiffies + 1);
	EXPECT_EQ(del_timer(&t), 1);
	kh_jiffies_advance(5);
	EXPECT_EQ(timer_fired, 42) << "a deleted timer does not run";
}

TEST(KernelTime, TickerAdvancesJiffiesInRealTime)
{
	unsigned long j0 = jiffies;
	kh_clock_start();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	kh_clock_stop();
	unsigned long j1 = jiffies;
	EXPECT_GE(j1 - j0, 5u);
	EXPECT_LE(j1 - j0, 30u);
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	EXPECT_EQ(jiffies, j1) << "stopped";
}

// The real clock has no tick of its own while idle: a timer added while
// the ticker sleeps (nothing pending, so up to a second) still runs when
// it falls due, and jiffies read between follows real time.
std::atomic<int> tickless_fired{0};
void tickless_fn(unsigned long data)
{
	tickless_fired = (int)data;
}

TEST(KernelTime, TicklessClockRunsATimerAddedWhileIdleOnTime)
{
	kh_clock_start();
	std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the ticker is asleep now
	timer_list t;
	init_timer(&t);
	t.function = tickless_fn;
	t.data = 7;
	tickless_fired = 0;
	auto t0 = std::chrono::steady_clock::now();
	unsigned long j0 = jiffies;
	mod_timer(&t, j0 + 5);
	while (!tickless_fired && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
	unsigned long j1 = jiffies;
	kh_clock_stop();
	// The timer lives on the stack and may still be pending if the loop gave up after two seconds,
	// so it is removed before the function ends.
	del_timer(&t);
	EXPECT_EQ(tickless_fired, 7);
	// Both lower bounds allow for the tick already under way when j0 was read: five ticks ahead
	// may mean little more than four full ones.
	EXPECT_GE(ms, 35) << "not before it is due";
	EXPECT_LE(ms, 400) << "not a whole idle second late";
	EXPECT_GE(j1 - j0, 4u) << "jiffies follow real time";
}

// Shared by the test and the kernel thread but stored on the test's stack, so the thread must not
// touch it after setting stop.
struct Sleeper {
	wait_queue_head_t q;
	std::atomic<int> woke{0};
	std::atomic<int> stop{0};
};

int sleeper_main(void *arg)
{
	Sleeper *s = static_cast<Sleeper *>(arg);
	daemonize("kproxy");
	// A signal also ends the sleep, so the loop need not wait out the HZ timeout to see it. woke
	// counts each return from the sleep, whatever caused it.
	while (!signal_pending(current)) {
		interruptible_sleep_on_timeout(&s->q, HZ);
		s->woke++;
	}
	s->stop = 1;
	return 0;
}

TEST(KernelTime, KernelThreadSleepsUntilWokenAndEndsOnASignal)
{
	Sleeper s;
	// Must come before the thread starts, as the thread sleeps on this queue.
	init_waitqueue_head(&s.q);
	pid_t pid = kernel_thread(sleeper_main, &s, CLONE_KERNEL);
	ASSERT_GT(pid, 0);
	wake_up_interruptible(&s.q);
	for (int i = 0; i < 200 && s.woke == 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_GE(s.woke.load(), 1);
	EXPECT_EQ(kill_proc(pid, SIGTERM, 1), 0);
	for (int i = 0; i < 400 && !s.stop; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_EQ(s.stop.load(), 1);
	EXPECT_STREQ(find_task_by_pid(pid)->comm, "kproxy");
}

unsigned int seen_hooknum;
int seen_softirq;

// The verdict alone decides the packet's fate: the hook must not free the buffer, because on
// NF_DROP the caller does.
unsigned int drop_hook(unsigned int hooknum, sk_buff **, const net_device *, const net_device *,
		       int (*)(sk_buff *))
{
	seen_hooknum = hooknum;
	seen_softirq = in_softirq();
	return NF_DROP;
}

TEST(KernelNetfilter, InjectedPacketRunsTheHookInSoftirqAndDropFreesIt)
{
	long base = kh_mem_live();
	nf_hook_ops ops{};
	ops.hook = drop_hook;
	ops.pf = PF_INET;
	ops.hooknum = NF_IP_POST_ROUTING;
	ASSERT_EQ(nf_register_hook(&ops), 0);
	u8 ip[28] = {0x45};
	sk_buff *skb = kh_skb_from_ip(nullptr, ip, sizeof ip);
	EXPECT_EQ(kh_nf_hook(PF_INET, NF_IP_POST_ROUTING, &skb, nullptr, nullptr), (unsigned)NF_DROP);
	EXPECT_EQ(skb, nullptr);
	EXPECT_EQ(seen_hooknum, (unsigned)NF_IP_POST_ROUTING);
	EXPECT_TRUE(seen_softirq);
	nf_unregister_hook(&ops);
	EXPECT_EQ(kh_nf_hook_count(PF_INET, NF_IP_POST_ROUTING), 0);
	EXPECT_EQ(kh_mem_live(), base);
}

TEST(KernelNetdev, TransmitQueuesTheFrameAndBusyKeepsTheBuffer)
{
	kh_net_setup();
	net_device *eth1 = dev_get_by_name("eth1");
	ASSERT_NE(eth1, nullptr);
	kh_netdev_flush(eth1);
	long base = kh_mem_live();
	u8 ip[40] = {0x45};
	sk_buff *skb = kh_skb_from_ip(eth1, ip, sizeof ip);
	// hard_start_xmit expects data to point at the link header: 14 bytes in front of 40 make the
	// 54 checked below.
	skb_push(skb, ETH_HLEN);
	kh_netdev_set_busy(eth1, 1);
	// One busy answer was asked for. The caller keeps the buffer then and may send the same one
	// again; after NETDEV_TX_OK it belongs to the driver and must not be touched.
	EXPECT_EQ(eth1->hard_start_xmit(skb, eth1), NETDEV_TX_BUSY);
	EXPECT_EQ(eth1->hard_start_xmit(skb, eth1), NETDEV_TX_OK);
	EXPECT_EQ(kh_mem_live(), base) << "sent buffers are freed by the driver";
	kh_frame *f = kh_netdev_pop(eth1);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->len, 54u);
	free(f);
	dev_put(eth1);
	EXPECT_EQ(kh_netdev_refs("eth1"), 0);
}

int opened, released;

int dev_open(inode *, file *)
{
	opened++;
	return 0;
}

int dev_release(inode *, file *)
{
	released++;
	return 0;
}

TEST(KernelChrdev, MajorIsExclusiveAndOpenCloseReachTheDriver)
{
	// Zeroed, so there is no ioctl handler and the call below answers -ENOTTY.
	file_operations fops{};
	fops.open = dev_open;
	fops.release = dev_release;
	ASSERT_EQ(register_chrdev(200, "a", &fops), 0);
	EXPECT_EQ(register_chrdev(200, "b", &fops), -EBUSY);
	int err = 0;
	file *f = kh_chrdev_open(200, O_RDWR, &err);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(kh_chrdev_ioctl(f, 1, 0), -ENOTTY);
	kh_chrdev_close(f);
	EXPECT_EQ(opened, 1);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(unregister_chrdev(200, "b"), -EINVAL) << "the name must match";
	EXPECT_EQ(unregister_chrdev(200, "a"), 0);
	EXPECT_EQ(kh_chrdev_open(200, O_RDWR, &err), nullptr);
	EXPECT_EQ(err, -ENODEV);
}

} // namespace
