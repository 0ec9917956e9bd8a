// Proxy commands 50 to 58, the proxy thread and the signalling tables, on
// a loaded module (the fixture checks that every block is freed at unload).
#include "kmod/tests/fastvo_fixture.h"

#include <chrono>
#include <thread>

extern "C" {
#include <linux/jiffies.h>
#include <linux/sched.h>
#include "kmod/proxy.h"
}

namespace {

using namespace fastvo_test;

constexpr u32 kSvrA = 0x0a000001, kSvrB = 0x0a000002;
constexpr u32 kCli1 = 0x0a000101, kCli2 = 0x0a000102, kCli3 = 0x0a000103;

prx_ioc_ep ep(u32 addr, u16 port, std::initializer_list<u8> hwb = {2, 0, 0, 0, 0, 9})
{
	prx_ioc_ep e{};
	e.addr = addr;
	e.port = port;
	e.hw = hw(hwb);
	return e;
}

// Table access from the test thread, masked like every other user.
template <class F> auto masked(F f)
{
	unsigned long flags;
	local_irq_save(flags);
	auto r = f();
	local_irq_restore(flags);
	return r;
}

class Proxy : public Module {
protected:
	long bugs_before = 0;

	void SetUp() override
	{
		bugs_before = kh_bug_count();
		Module::SetUp();
	}
	void TearDown() override
	{
		Module::TearDown();
		EXPECT_EQ(kh_bug_count(), bugs_before) << "no sleeping call or user copy with interrupts masked";
	}
	long signal(u32 op, u32 addr = kOwnAddr)
	{
		prx_ioc_signal r{};
		r.op = op;
		r.self = ep(addr, 5060);
		return ioc(PRX_IOC_SIGNAL, &r);
	}
	long sigsvr(u32 op, u32 addr, u16 port = 5060, u32 flags = 0, u8 proto = 17)
	{
		prx_ioc_sigsvr r{};
		r.op = op;
		r.flags = flags;
		r.proto = proto;
		r.svr = ep(addr, port);
		return ioc(PRX_IOC_SIGSVR, &r);
	}
	long sigcli(u32 op, u32 svr, u32 cli, s32 order = 0, u8 dir = 1, u16 max = 10, u16 cport = 5070)
	{
		prx_ioc_sigcli r{};
		r.op = op;
		r.proto = 17;
		r.dir = dir;
		r.order = order;
		r.max_ch = max;
		r.svr = ep(svr, 5060);
		r.cli = ep(cli, cport);
		return ioc(PRX_IOC_SIGCLI, &r);
	}
	long media(u32 op, std::initializer_list<u8> nexthop = {})
	{
		prx_ioc_media r{};
		r.op = op;
		r.self = ep(kOwnAddr, 7000);
		r.nexthop = ep(0, 0, nexthop);
		return ioc(PRX_IOC_MEDIA, &r);
	}
	long medcli(u32 op, u32 addr, u16 first, u16 last)
	{
		prx_ioc_medcli r{};
		r.op = op;
		r.cli = ep(addr, first);
		r.first_port = first;
		r.last_port = last;
		return ioc(PRX_IOC_MEDCLI, &r);
	}
	long hwaddr(u32 op, u32 addr, u8 last, u32 secs = 10)
	{
		prx_ioc_hwaddr r{};
		r.op = op;
		r.addr = addr;
		const u8 m[6] = {0, 0x11, 0x22, 0x33, 0x44, last};
		memcpy(r.hw, m, 6);
		r.timeout = secs;
		return ioc(PRX_IOC_HWADDR, &r);
	}
	std::string read_file(const char *path, size_t cap = 1 << 16)
	{
		std::string s(cap, 0);
		ssize_t n = kh_proc_read(path, s.data(), cap);
		EXPECT_GE(n, 0);
		s.resize(n > 0 ? n : 0);
		return s;
	}
	void command(const std::string &t)
	{
		EXPECT_EQ(kh_proc_write("driver/proxy_info", t.data(), t.size()), (ssize_t)t.size());
	}
	std::vector<s32> orders(u32 svr)
	{
		return masked([&] {
			std::vector<s32> o;
			prx_sigsvr *s = prx_sigsvr_target(17, svr, 5060);
			for (int i = 0; s && prx_sigcli_index(s, i); i++)
				o.push_back(prx_sigcli_index(s, i)->order);
			return o;
		});
	}
	// Runs timers for `ticks` and waits until the thread has done its pass.
	template <class F> bool tick_until(unsigned long ticks, F done)
	{
		kh_jiffies_advance(ticks);
		for (int i = 0; i < 400; i++) {
			if (masked(done))
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}
};

TEST_F(Proxy, SignallingStateAndServers)
{
	EXPECT_EQ(signal(1), PRX_ERR_SIG_STATE);
	EXPECT_EQ(sigsvr(0, kSvrA), PRX_ERR_SIG_STATE);
	EXPECT_EQ(sigcli(0, kSvrA, kCli1), PRX_ERR_SIG_STATE);
	ASSERT_EQ(signal(0), 0);
	EXPECT_EQ(signal(0, 0x01020304), PRX_ERR_SIG_STATE);
	EXPECT_EQ(_proxy_sighd.self.addr, kOwnAddr);
	EXPECT_EQ(_proxy_sighd.state, PRX_SIGP);

	EXPECT_EQ(sigsvr(0, kSvrA, 5060, PRX_SIGSVR_FF | 0x6), 0);
	EXPECT_EQ(sigsvr(0, kSvrA), PRX_ERR_SVR_EXISTS);
	EXPECT_EQ(sigsvr(0, kSvrA, 5061), 0);
	EXPECT_EQ(sigsvr(0, kSvrA, 5060, 0, 6), 0); // another protocol
	EXPECT_EQ(sigsvr(1, kSvrB), PRX_ERR_NO_SVR);
	EXPECT_EQ(sigcli(0, kSvrB, kCli1), PRX_ERR_NO_SVR);
	EXPECT_EQ(masked([] { return prx_sigsvr_target(17, kSvrA, 5060)->flags; }), 1u);
	EXPECT_EQ(_proxy_sighd.count, 3u);
	EXPECT_EQ(sigsvr(1, kSvrA, 5061), 0);
	EXPECT_EQ(_proxy_sighd.count, 2u);

	EXPECT_EQ(sigcli(0, kSvrA, kCli1), 0);
	EXPECT_EQ(signal(1), 0);
	EXPECT_EQ(_proxy_sighd.state, ~PRX_SIGP);
	EXPECT_EQ(_proxy_sighd.count, 0u);
	// The capability record outlives the switch-off.
	EXPECT_NE(masked([] { return prx_clicap_target(kCli1, 5070); }), nullptr);
	ASSERT_EQ(signal(0), 0);
	EXPECT_EQ(sigcli(0, kSvrA, kCli1), PRX_ERR_NO_SVR);
}

TEST_F(Proxy, ClientsOrderDirectionAndCapabilities)
{
	ASSERT_EQ(signal(0), 0);
	ASSERT_EQ(sigsvr(0, kSvrA), 0);
	ASSERT_EQ(sigsvr(0, kSvrB), 0);

	EXPECT_EQ(sigcli(0, kSvrA, kCli1, 5), 0);
	EXPECT_EQ(sigcli(0, kSvrA, kCli2, -5, 7), 0);
	EXPECT_EQ(sigcli(0, kSvrA, kCli3, 2, 0x10), 0);
	EXPECT_EQ(sigcli(0, kSvrA, kCli1, 5, 1, 10, 5071), 0);
	EXPECT_EQ(sigcli(0, kSvrA, kCli1, 9), PRX_ERR_CLI_EXISTS);
	EXPECT_EQ(orders(kSvrA), (std::vector<s32>{2, 5, 5, -1}));
	masked([] {
		prx_sigsvr *s = prx_sigsvr_target(17, kSvrA, 5060);
		EXPECT_EQ(prx_sigcli_index(s, 1)->ep.port, 5070); // stable among equal orders
		EXPECT_EQ(prx_sigcli_target(s, kCli2, 5070)->dir, (u32)PRX_DIR_TXRX);
		EXPECT_EQ(prx_sigcli_target(s, kCli3, 5070)->dir, (u32)PRX_DIR_TX);
		return 0;
	});

	// One capability record per address and port across servers; the first maximum holds.
	EXPECT_EQ(sigcli(0, kSvrB, kCli1, 0, 1, 4), 0);
	prx_clicap *cap = masked([] { return prx_clicap_target(kCli1, 5070); });
	ASSERT_NE(cap, nullptr);
	EXPECT_EQ(cap->max_ch, 10);
	EXPECT_EQ(masked([] { return prx_sigcli_target(prx_sigsvr_target(17, kSvrB, 5060), kCli1, 5070)->cap; }),
		  cap);
	EXPECT_EQ(sigcli(1, kSvrA, kCli1), 0);
	EXPECT_EQ(masked([] { return prx_clicap_target(kCli1, 5070); }), cap);
	EXPECT_EQ(sigcli(1, kSvrA, kCli1), PRX_ERR_NO_CLI);
	EXPECT_EQ(sigcli(1, kSvrB, kCli1), 0);
	EXPECT_EQ(masked([] { return prx_clicap_target(kCli1, 5070); }), nullptr);
}

TEST_F(Proxy, AllocationFailuresLeaveTablesAsTheyWere)
{
	ASSERT_EQ(signal(0), 0);
	kh_mem_fail_nth(1);
	EXPECT_EQ(sigsvr(0, kSvrA), PRX_ERR_SIG_NOMEM);
	EXPECT_EQ(_proxy_sighd.count, 0u);
	ASSERT_EQ(sigsvr(0, kSvrA), 0);
	kh_mem_fail_nth(2); // the capability record
	EXPECT_EQ(sigcli(0, kSvrA, kCli1), PRX_ERR_SIG_NOMEM);
	EXPECT_TRUE(orders(kSvrA).empty());
	ASSERT_EQ(media(0), 0);
	kh_mem_fail_nth(2); // the counters
	EXPECT_EQ(medcli(0, kCli1, 600, 609), PRX_ERR_MED_NOMEM);
	EXPECT_EQ(_proxy_medhd.cli_count, 0u);
	kh_mem_fail_nth(0);
}

TEST_F(Proxy, MediaClientsAndHardwareCache)
{
	EXPECT_EQ(medcli(0, kCli1, 600, 609), PRX_ERR_MED_STATE);
	EXPECT_EQ(hwaddr(0, kPeerAddr, 1), PRX_ERR_MED_STATE);
	EXPECT_EQ(media(1), PRX_ERR_MED_STATE);
	ASSERT_EQ(media(0, {0, 1, 2, 3, 4, 5}), 0);
	EXPECT_EQ(media(0), PRX_ERR_MED_STATE);
	EXPECT_EQ(_proxy_medhd.nexthop.hwlen, 6);

	EXPECT_EQ(medcli(0, kCli1, 600, 609), 0);
	EXPECT_EQ(medcli(0, kCli1, 605, 700), PRX_ERR_MEDCLI_EXISTS);
	EXPECT_EQ(medcli(0, kCli1, 620, 619), PRX_ERR_MED_BADREC);
	EXPECT_EQ(medcli(0, kCli2, 600, 600), 0);
	EXPECT_EQ(medcli(1, kCli1, 610, 610), PRX_ERR_NO_MEDCLI);
	EXPECT_EQ(medcli(1, kCli1, 609, 0), 0);
	EXPECT_EQ(_proxy_medhd.cli_count, 1u);

	command("trace=1");
	EXPECT_EQ(hwaddr(0, kPeerAddr, 1), 0);
	EXPECT_EQ(hwaddr(0, kPeerAddr, 2), 0);
	EXPECT_EQ(hwaddr(2, kPeerAddr, 2), PRX_ERR_HW_OP);
	EXPECT_EQ(hwaddr(1, 0x01010101, 2), PRX_ERR_NO_HW);
	masked([] {
		EXPECT_EQ(prx_medhw_index(1), nullptr);
		EXPECT_EQ(prx_medhw_index(0)->hw[5], 2);
		EXPECT_EQ(prx_medhw_index(0)->timeout, 1000u);
		return 0;
	});
	EXPECT_EQ(read_file("driver/proxy_trace"),
		  "hwaddr-ioctl: prx_medhw_add, ip=c0a80a63, hw=00:11:22:33:44:01\n\r"
		  "hwaddr-ioctl: prx_medhw_update, ip=c0a80a63, hw=00:11:22:33:44:02\n\r");
	EXPECT_EQ(hwaddr(1, kPeerAddr, 2), 0);
	EXPECT_EQ(read_file("driver/proxy_trace"), "hwaddr-ioctl: prx_medhw_del, ip=c0a80a63\n\r");

	EXPECT_EQ(hwaddr(0, kPeerAddr, 3), 0);
	EXPECT_EQ(media(1), 0);
	EXPECT_EQ(_proxy_medhd.cli_count, 0u);
	EXPECT_EQ(masked([] { return prx_medhw_index(0); }), nullptr);
}

TEST_F(Proxy, TraceCountAndUnknownCommands)
{
	u32 out = 7;
	EXPECT_EQ(ioc(PRX_IOC_TRCCOUNT, &out), 0);
	EXPECT_EQ(out, 0u);
	EXPECT_EQ(ioc(PRX_IOC_TRCCOUNT, nullptr), 0);
	kh_user_fault(&out, sizeof out);
	EXPECT_EQ(ioc(PRX_IOC_TRCCOUNT, &out), 0);
	kh_user_fault_clear();
	EXPECT_EQ(out, 0u);
	command("trace=0x1");
	ASSERT_EQ(media(0), 0);
	EXPECT_EQ(hwaddr(0, kPeerAddr, 1), 0);
	EXPECT_EQ(ioc(PRX_IOC_TRCCOUNT, &out), 0);
	EXPECT_EQ(out, 1u);
	for (unsigned cmd : {53u, 54u, 59u, 60u, 99u})
		EXPECT_EQ(ioc(cmd, &out), -1) << cmd;
	// An unreadable record reads as zeros: op 0, address 0.
	kh_user_fault(&out, sizeof out);
	EXPECT_EQ(ioc(PRX_IOC_SIGNAL, &out), 0);
	kh_user_fault_clear();
	EXPECT_EQ(_proxy_sighd.state, PRX_SIGP);
	EXPECT_EQ(_proxy_sighd.self.addr, 0u);
}

TEST_F(Proxy, HwLengthAboveTheRecordIsClamped)
{
	prx_ioc_signal r{};
	r.self = ep(kOwnAddr, 1);
	r.self.hw.len = 200;
	ASSERT_EQ(ioc(PRX_IOC_SIGNAL, &r), 0);
	EXPECT_EQ(_proxy_sighd.self.hwlen, IF_HWADDR_ROOM);
}

// ---- the weighted choice and the session table ----

struct CliSpec {
	u32 dir;
	u16 act, max;
};

class Tables : public Proxy {
protected:
	prx_sigsvr *svr = nullptr;
	std::vector<prx_clicap *> caps;

	void SetUp() override
	{
		Proxy::SetUp();
		ASSERT_EQ(signal(0), 0);
		ASSERT_EQ(sigsvr(0, kSvrA), 0);
		svr = masked([] { return prx_sigsvr_target(17, kSvrA, 5060); });
	}
	void clients(std::initializer_list<CliSpec> specs, u32 flags = 0)
	{
		u32 a = kCli1;
		for (const CliSpec &c : specs) {
			ASSERT_EQ(sigcli(0, kSvrA, a, 0, (u8)c.dir, c.max), 0);
			prx_clicap *cap = masked([&] { return prx_clicap_target(a, 5070); });
			cap->act_ch = c.act;
			a++;
		}
		svr->flags = flags;
	}
	u32 poll_addr()
	{
		return masked([&] {
			prx_sigcli *c = prx_sigcli_poll(svr);
			return c ? c->ep.addr : 0u;
		});
	}
};

TEST_F(Tables, WeightedChoice)
{
	struct {
		const char *name;
		std::vector<CliSpec> clis;
		u32 flags;
		u32 want; // index from kCli1
	} cases[] = {
	    {"rr equal weights: the later one", {{1, 5, 10}, {1, 5, 10}}, 0, 1},
	    {"rr least loaded", {{1, 2, 10}, {0x11, 1, 10}, {1, 9, 10}}, 0, 1},
	    {"ff first with a free channel", {{1, 10, 10}, {1, 0, 4}, {1, 0, 4}}, 1, 1},
	    {"tx alone: fallback first", {{0x10, 0, 10}}, 0, 0},
	    {"over the maximum never wins by weight", {{1, 12, 10}, {1, 10, 10}}, 0, 1},
	    {"zero maximum counts as full", {{1, 0, 0}, {1, 9, 10}}, 0, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		masked([&] {
			prx_sigcli_release(svr, -1);
			prx_clicap_release(-1);
			return 0;
		});
		u32 a = kCli1;
		for (const CliSpec &s : c.clis) {
			ASSERT_EQ(sigcli(0, kSvrA, a, 0, (u8)s.dir, s.max), 0);
			masked([&] { return prx_clicap_target(a, 5070)->act_ch = s.act; });
			a++;
		}
		svr->flags = c.flags;
		EXPECT_EQ(poll_addr(), kCli1 + c.want);
	}
	masked([&] {
		prx_sigcli_release(svr, -1);
		return 0;
	});
	EXPECT_EQ(poll_addr(), 0u);
}

TEST_F(Tables, PollTraceLines)
{
	clients({{0x10, 0, 10}});
	command("trace=4");
	EXPECT_EQ(poll_addr(), kCli1);
	EXPECT_EQ(read_file("driver/proxy_trace"), "   ->: null cli[0a000101, weight=0(0/10)]\n\r"
						   "   ->: final cli[0a000101, weight=0(0/10)]\n\r");
}

sip_token token(const std::string &t, bool cid = false)
{
	sip_token k{};
	k.len = (u32)std::min<size_t>(t.size(), SIP_TOKEN_MAX);
	memcpy(k.text, t.data(), k.len);
	if (cid)
		k.hash = ELFHash((const u8 *)k.text, (int)k.len);
	return k;
}

TEST_F(Tables, SessionLookupByPresentTokens)
{
	sip_token cid = token("call-1", true), ft = token("f1"), tt = token("t1"), none = token("");
	sip_token other = token("t2");
	prx_sipses *withto = masked([&] { return prx_sipses_add(svr, prx_sipses_alloc(&cid, &ft, &tt)); });
	sip_token cid2 = token("call-2", true);
	prx_sipses *noto = masked([&] { return prx_sipses_add(svr, prx_sipses_alloc(&cid2, &ft, &none)); });
	EXPECT_EQ(withto->flags, 0x7u);
	EXPECT_EQ(noto->id, withto->id + 1);
	masked([&] {
		EXPECT_EQ(prx_sipses_cid(svr, &cid, &ft, nullptr), withto);
		EXPECT_EQ(prx_sipses_cid(svr, &cid, &ft, &none), withto);
		EXPECT_EQ(prx_sipses_cid(svr, &cid, &ft, &other), nullptr);
		EXPECT_EQ(prx_sipses_cid(svr, &cid2, &ft, &tt), nullptr);
		EXPECT_EQ(prx_sipses_cid(svr, &cid2, &ft, nullptr), noto);
		prx_sipses_update(noto, &tt);
		EXPECT_EQ(prx_sipses_cid(svr, &cid2, &ft, &tt), noto);
		return 0;
	});
	// A Call-ID past the session's room is cut the same way for store and lookup.
	sip_token lng = token(std::string(400, 'z'), true);
	prx_sipses *big = masked([&] { return prx_sipses_add(svr, prx_sipses_alloc(&lng, &none, &none)); });
	EXPECT_EQ(big->cid.len, (u32)PRX_SES_TEXT - 1);
	EXPECT_EQ(masked([&] { return prx_sipses_cid(svr, &lng, nullptr, nullptr); }), big);
	EXPECT_EQ(svr->ses_count, 3u);
}

TEST_F(Tables, ThreadExpiresSessionsAndCache)
{
	clients({{1, 0, 10}, {1, 0, 10}});
	sip_token none = token("");
	std::vector<prx_sipses *> ses;
	// Sessions in several buckets, one with a timer.
	for (int i = 0; i < 5; i++) {
		sip_token cid = token("cid-" + std::to_string(i), true);
		ses.push_back(masked([&] {
			prx_sipses *s = prx_sipses_add(svr, prx_sipses_alloc(&cid, &none, &none));
			s->leg[0].cli = prx_sigcli_index(svr, 0);
			s->leg[1].cli = prx_sigcli_index(svr, 1);
			s->leg[0].cli->busy++;
			s->leg[0].cli->cap->act_ch++;
			s->leg[1].cli->busy++;
			s->leg[1].cli->cap->act_ch++;
			prx_sipreq_add(&s->leg[0], PRX_TO_CLI, prx_sipreq_alloc(SIP_INVITE, nullptr));
			return s;
		}));
	}
	u32 j0 = masked([] { return (u32)jiffies; });
	masked([&] {
		prx_siptmr *t = prx_siptmr_alloc(ses[0]);
		t->timeout = 300;
		t->start = j0;
		t->cause = 6;
		ses[0]->tmr = t;
		prx_siptmr_add(svr, t);
		return 0;
	});
	ASSERT_EQ(media(0), 0);
	ASSERT_EQ(hwaddr(0, kPeerAddr, 1, 2), 0); // 200 jiffies
	ASSERT_EQ(hwaddr(0, kPeerAddr + 1, 1, 0), 0); // never
	command("trace=1");

	EXPECT_TRUE(tick_until(200, [] { return (u32)jiffies; })); // first tick passes; nothing due
	EXPECT_EQ(masked([&] { return svr->ses_count; }), 5u);
	EXPECT_TRUE(tick_until(100, [] { return prx_medhw_target(kPeerAddr) == nullptr; }));
	EXPECT_EQ(masked([&] { return svr->ses_count; }), 5u);
	EXPECT_TRUE(tick_until(100, [&] { return svr->ses_count == 4; }));
	masked([&] {
		EXPECT_EQ(prx_sigcli_index(svr, 0)->busy, 4);
		EXPECT_EQ(prx_sigcli_index(svr, 1)->cap->act_ch, 4);
		EXPECT_EQ(prx_siptmr_index(svr, 0), nullptr);
		EXPECT_NE(prx_medhw_target(kPeerAddr + 1), nullptr);
		return 0;
	});
	std::string t = read_file("driver/proxy_trace");
	EXPECT_NE(t.find("k_thrd: prx_medhw_del, ip=c0a80a63, hw=00:11:22:33:44:01\n\r"), std::string::npos) << t;
	EXPECT_NE(t.find("k_thrd: releasing invite session...\n\r   ->: session id=0\n\r"
			 "   ->: 0a000101, services=0, busy=4\n\r   ->: 0a000102, services=0, busy=4\n\r"),
		  std::string::npos)
	    << t;
	// Deleting a client drops its leg-1 sessions and clears it from second legs;
	// the rest go with the module (leak-checked at unload).
	EXPECT_EQ(sigcli(1, kSvrA, kCli1), 0);
	EXPECT_EQ(masked([&] { return svr->ses_count; }), 0u);
	sip_token cid = token("later", true);
	masked([&] {
		prx_sipses *s = prx_sipses_add(svr, prx_sipses_alloc(&cid, &none, &none));
		s->leg[0].cli = prx_sigcli_index(svr, 0);
		return 0;
	});
}

TEST_F(Proxy, UnloadAfterTheThreadEndedBySignal)
{
	char log[8192];
	kh_printk_read(log, sizeof log);
	const char *p = strstr(log, " --- k_pid=");
	ASSERT_NE(p, nullptr);
	int pid = atoi(p + strlen(" --- k_pid="));
	ASSERT_EQ(signal(0), 0);
	ASSERT_EQ(sigsvr(0, kSvrA), 0);
	ASSERT_EQ(kill_proc(pid, SIGKILL, 1), 0);
	for (int i = 0; i < 400; i++) {
		kh_printk_read(log, sizeof log);
		if (strstr(log, " :: kernel thread, exit\n"))
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_NE(strstr(log, " :: kernel thread, exit\n"), nullptr);
	// The commands still work without housekeeping; unload frees everything.
	EXPECT_EQ(sigcli(0, kSvrA, kCli1), 0);
}

// ---- /proc files ----

TEST_F(Proxy, InfoFileReportsAndTraceMask)
{
	EXPECT_EQ(read_file("driver/proxy_info"), "");
	EXPECT_EQ(kh_proc_mode("driver/proxy_info") & 0777, 0644u);
	EXPECT_EQ(kh_proc_mode("driver/proxy_trace") & 0777, 0444u);
	command("hello");
	EXPECT_EQ(read_file("driver/proxy_info"), "");
	command("trace=0x30");
	EXPECT_EQ(_trace_bit, 0x30u);
	command("trace=0");
	EXPECT_EQ(_trace_bit, 0u);
	command("trace=010");
	EXPECT_EQ(_trace_bit, 8u);

	ASSERT_EQ(signal(0), 0);
	ASSERT_EQ(sigsvr(0, 0xc0000201, 5060, 1), 0);
	ASSERT_EQ(sigcli(0, 0xc0000201, kCli1, 3, 0x10, 8), 0);
	masked([] {
		prx_sigsvr *s = prx_sigsvr_index(0);
		prx_sigcli *c = prx_sigcli_index(s, 0);
		c->serviced = 5;
		c->answered = 2;
		c->stat.sent[sip_stat_index(SIP_INVITE)] = 4;
		c->stat.retrans[sip_stat_index(180)] = 1;
		c->stat.sent[613] = 3;
		return 0;
	});
	command("proxy_signal");
	const std::string summary = "-------------------------------------------------\n\r"
				    "[0] signal server info\n\r"
				    "  type=sip, ip=192.0.2.1, port=5060, seize=FF\n\r"
				    "  [clients info]\n\r"
				    "    (client 0)\n\r"
				    "     ip=10.0.1.1, port=5070, dir=tx, order=3\n\r"
				    "     max_ch=8, act_ch=0, serviced=5, answered=2\n\r";
	EXPECT_EQ(read_file("driver/proxy_info"), summary +
						      "  []sub serviced=5, answered=2, no answered=3\n\r"
						      "[]total serviced=5, answered=2, no answered=3\n\r");
	command("proxy_signal detail");
	EXPECT_EQ(read_file("driver/proxy_info"), summary +
						      "        sent INVITE=4\n\r"
						      "        retrans resp_180=1\n\r"
						      "        sent unknown=3\n\r"
						      "  []sub serviced=5, answered=2, no answered=3\n\r"
						      "[]total serviced=5, answered=2, no answered=3\n\r");

	ASSERT_EQ(media(0), 0);
	ASSERT_EQ(medcli(0, kCli2, 600, 602), 0);
	masked([] { return prx_medcli_index(0)->cnt[1].rx = 7; });
	command("detail proxy_media");
	EXPECT_EQ(read_file("driver/proxy_info"), "[0] media client info\n\r"
						  "  ip=10.0.1.2, start_port=600, end_port=602\n\r"
						  "  t_rx=7, t_tx=0\n\r");
	command("proxy_media detail");
	EXPECT_EQ(read_file("driver/proxy_info"), "[0] media client info\n\r"
						  "  ip=10.0.1.2, start_port=600, end_port=602\n\r"
						  "  port(601), rx=7, tx=0\n\r");
}

TEST_F(Proxy, LongReportsComeBackOverSeveralReads)
{
	ASSERT_EQ(media(0), 0);
	for (int i = 0; i < 150; i++)
		ASSERT_EQ(medcli(0, kCli1, (u16)(1000 + 10 * i), (u16)(1000 + 10 * i + 9)), 0);
	command("proxy_media");
	std::string first = read_file("driver/proxy_info", 11); // room for 10 and a zero
	EXPECT_EQ(first, "[0] media ");
	std::string rest = read_file("driver/proxy_info");
	EXPECT_GT(rest.size(), 8192u);
	EXPECT_EQ(rest.substr(0, 11), "client info");
	EXPECT_NE(rest.find("[149] media client info\n\r"), std::string::npos);
	EXPECT_EQ(read_file("driver/proxy_info"), "");
}

} // namespace
