// Module load and unload: what is registered, the start-up failures and
// their unwinding, and a sweep that fails every allocation in turn.
#include "kmod/tests/fastvo_fixture.h"

extern "C" {
#include <linux/module.h>
}

namespace fastvo_test {
namespace {

std::string klog()
{
	std::string s(1 << 16, 0);
	// Cut down to the count returned, so that searches see only text that was logged.
	s.resize(kh_printk_read(s.data(), s.size()));
	return s;
}

const char *const kRelayFiles[] = {FASTVO_PROC_STAT, FASTVO_PROC_PORTS, FASTVO_PROC_DUMP,
				   FASTVO_PROC_CRYPT, FASTVO_PROC_SRTP};

struct Registered {
	int pre, post, files, chrdev;
};

Registered registered()
{
	Registered r{};
	r.pre = kh_nf_hook_count(PF_INET, NF_IP_PRE_ROUTING);
	r.post = kh_nf_hook_count(PF_INET, NF_IP_POST_ROUTING);
	for (const char *f : kRelayFiles)
		r.files += kh_proc_exists(f);
	r.chrdev = kh_chrdev_registered(FASTVO_MAJOR, nullptr);
	return r;
}

TEST(ModuleLifecycle, LoadRegistersHooksFilesAndDeviceAndUnloadRemovesThem)
{
	kh_net_setup();
	long base = kh_mem_live();
	kh_printk_clear();
	ASSERT_EQ(init_module(), 0);
	Registered r = registered();
	EXPECT_EQ(r.pre, 1);
	EXPECT_EQ(r.post, 1);
	EXPECT_EQ(r.files, 5);
	const char *name = nullptr;
	ASSERT_TRUE(kh_chrdev_registered(FASTVO_MAJOR, &name));
	EXPECT_STREQ(name, "vivizaz");
	EXPECT_EQ(kh_netdev_refs("eth0"), 1);
	std::string log = klog();
	EXPECT_NE(log.find("vivizaz:installed (crypto info: "), std::string::npos) << log;
	EXPECT_NE(log.find("\trevision:2.0Ao, n-th ssrc filter\n"), std::string::npos);
	EXPECT_NE(log.find("\t======== EMAC_ARCCTRL=00000019\n"), std::string::npos);
	EXPECT_EQ(relay_head.eth0_addr_len, 6);
	EXPECT_EQ(relay_head.eth0_addr[5], 0x01);

	cleanup_module();
	r = registered();
	EXPECT_EQ(r.pre + r.post + r.files + r.chrdev, 0);
	EXPECT_EQ(kh_netdev_refs("eth0"), 0);
	EXPECT_EQ(kh_mem_live(), base);
	EXPECT_NE(klog().find("vivizaz:unregister...\n"), std::string::npos);
}

TEST(ModuleLifecycle, UnloadWithRangesAndHeadsStillSetFreesThem)
{
	kh_net_setup();
	long base = kh_mem_live();
	ASSERT_EQ(init_module(), 0);
	file *f = kh_chrdev_open(FASTVO_MAJOR, O_RDWR, nullptr);
	ASSERT_NE(f, nullptr);
	// A range command takes a 32-bit count followed by that many 12-byte ranges, here 4 + 12 bytes
	// for one.
	std::vector<u8> rec(4 + 12);
	u32 one = 1;
	if_ioc_range rg{0, kOwnAddr, 8002, 8033};
	memcpy(rec.data(), &one, 4);
	memcpy(rec.data() + 4, &rg, 12);
	ASSERT_EQ(kh_chrdev_ioctl(f, IF_IOC_SET_RANGES, (unsigned long)rec.data()), 0);
	if_ioc_head h{};
	h.fd = 3;
	h.addr = kOwnAddr;
	h.port = 8002;
	ASSERT_EQ(kh_chrdev_ioctl(f, IF_IOC_ADD_HEAD, (unsigned long)&h), 0);
	cleanup_module(); // the file is released only later, as a crash would leave it
	EXPECT_EQ(kh_mem_live(), base) << "the range array is freed at unload too";
	// The file is not closed through the driver, so its inode and the file itself are freed by
	// hand.
	free(f->f_inode);
	free(f);
}

struct LoadFailure {
	const char *name;
	std::function<void()> arrange;
	std::function<void()> undo;
	const char *message;
};

class ModuleLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(ModuleLoadFailure, FailsWithEinvalAndLeavesNothingRegistered)
{
	const LoadFailure &c = GetParam();
	kh_net_setup();
	// Comes before base is read, so memory that the arrangement itself takes or gives back is not
	// counted as a leak.
	c.arrange();
	long base = kh_mem_live();
	kh_printk_clear();
	EXPECT_EQ(init_module(), -EINVAL);
	kh_nf_fail_register(0);
	Registered r = registered();
	EXPECT_EQ(r.pre + r.post + r.files, 0);
	const char *name = nullptr;
	// The device is checked by name and left out of the sum above, because in the major_taken case
	// the major is rightly still held by another owner.
	EXPECT_FALSE(kh_chrdev_registered(FASTVO_MAJOR, &name) && !strcmp(name, "vivizaz"));
	EXPECT_EQ(kh_mem_live(), base);
	// At most 0 and not exactly 0, because eth1 or lo is absent in two of the cases.
	EXPECT_LE(kh_netdev_refs("eth0"), 0);
	EXPECT_LE(kh_netdev_refs("eth1"), 0);
	EXPECT_LE(kh_netdev_refs("lo"), 0);
	EXPECT_NE(klog().find(c.message), std::string::npos) << klog();
	c.undo();
	// Brings back the devices that some cases removed, which is why their undo does nothing.
	kh_net_setup();
}

file_operations other_fops{};

void nothing() {}

// A 1 makes the first hook registration fail; a 2 lets the first through and fails the second, so
// the load also has to take a hook back.
const LoadFailure kLoadFailures[] = {
	{"missing_eth1", [] { kh_netdev_remove("eth1"); }, nothing, "vivizaz:can't get eth devices!\n"},
	{"missing_lo", [] { kh_netdev_remove("lo"); }, nothing, "vivizaz:can't get eth devices!\n"},
	{"prerouting_hook", [] { kh_nf_fail_register(1); }, nothing, "vivizaz:registering hook fail!\n"},
	{"postrouting_hook", [] { kh_nf_fail_register(2); }, nothing, "vivizaz:registering hook fail!\n"},
	{"major_taken", [] { ASSERT_EQ(register_chrdev(FASTVO_MAJOR, "other", &other_fops), 0); },
	 [] { unregister_chrdev(FASTVO_MAJOR, "other"); }, "vivizaz:registering fail!\n"},
};

INSTANTIATE_TEST_SUITE_P(Steps, ModuleLoadFailure, ::testing::ValuesIn(kLoadFailures),
			 [](const ::testing::TestParamInfo<LoadFailure> &p) { return std::string(p.param.name); });

// Load, gwapp's set-up, a release, more commands, unload: with every
// allocation failing in turn, nothing leaks, every path unwinds and no
// masked section sleeps (the layer would abort).
void scenario()
{
	// cleanup_module belongs only to a load that worked; a failed one has to undo its own steps.
	if (init_module() != 0)
		return;
	file *f = kh_chrdev_open(FASTVO_MAJOR, O_RDWR, nullptr);
	if (f) {
		// Holds f by reference, so the same helper serves the file reopened below. Callers do not
		// look at the result, so a command that fails for want of memory does not end the run.
		auto ioc = [&](unsigned cmd, const void *rec) {
			return kh_chrdev_ioctl(f, cmd, (unsigned long)rec);
		};
		std::vector<u8> rec(4 + 24);
		u32 two = 2;
		if_ioc_range rg[2] = {{0, kRelayAddr, 50000, 50031}, {0, kOwnAddr, 8002, 8033}};
		memcpy(rec.data(), &two, 4);
		memcpy(rec.data() + 4, rg, 24);
		ioc(IF_IOC_SET_RANGES, rec.data());
		for (int i = 0; i < 4; i++) {
			if_ioc_head h{};
			h.fd = 10 + i;
			h.type = IF_TYPE_SRTP;
			h.addr = i < 2 ? kRelayAddr : kOwnAddr;
			// Gives ports 50000 and 50001 on the first address, then 8002 and 8003 on the second,
			// all inside the ranges set above.
			h.port = (u16)((i < 2 ? 50000 : 8002) + (i & 1));
			h.hw = kNullMac;
			ioc(IF_IOC_ADD_HEAD, &h);
			if_ioc_node n{};
			n.fd = 10 + i;
			n.dst_addr = kPeerAddr;
			n.dst_port = 4000;
			n.dev = IF_DEV_NET;
			ioc(IF_IOC_ADD_NODE, &n);
		}
		if_ioc_group g{};
		g.fd = 30;
		g.type = IF_TYPE_GEN | IF_TYPE_LOOP_MC;
		g.addr = 0xef000001;
		g.port = 6000;
		g.gen_addr = kOwnAddr;
		g.gen_port = 8002;
		ioc(IF_IOC_ADD_GROUP, &g);
		char text[32];
		ioc(IF_IOC_VERSION, text);
		kh_chrdev_close(f);
		f = kh_chrdev_open(FASTVO_MAJOR, O_RDWR, nullptr);
		if (f) {
			ioc(IF_IOC_SET_RANGES, rec.data());
			if_ioc_head h{};
			h.fd = 1;
			h.addr = kOwnAddr;
			h.port = 8002;
			ioc(IF_IOC_ADD_HEAD, &h);
			kh_chrdev_close(f);
		}
	}
	// Reached also when an open failed, so unloading is tried from whatever state was left.
	cleanup_module();
}

TEST(ModuleAllocationSweep, EveryFailedAllocationUnwindsWithoutLeaks)
{
	kh_net_setup();
	long base = kh_mem_live();
	long bugs = kh_bug_count();
	int n;
	// Fails allocation 1, then 2, and so on, one per run. If a run makes 30 allocations, n = 31 is
	// the first that is never hit, and the sweep ends with each one covered.
	for (n = 1; n < 2000; n++) {
		kh_mem_fail_nth(n);
		scenario();
		bool hit = kh_mem_fail_hit();
		kh_mem_fail_nth(0);
		ASSERT_EQ(kh_mem_live(), base) << "leak with allocation " << n << " failing";
		ASSERT_EQ(kh_nf_hook_count(PF_INET, NF_IP_PRE_ROUTING), 0) << n;
		ASSERT_FALSE(kh_chrdev_registered(FASTVO_MAJOR, nullptr)) << n;
		ASSERT_EQ(kh_netdev_refs("eth0"), 0) << n;
		if (!hit)
			break;
	}
	EXPECT_GT(n, 20) << "the scenario allocates";
	// Reaching 2000 would mean the loop ran out before it found a run with no failure.
	EXPECT_LT(n, 2000);
	EXPECT_EQ(kh_bug_count(), bugs) << "no sleeping call or user copy with interrupts masked";
}

} // namespace
} // namespace fastvo_test
