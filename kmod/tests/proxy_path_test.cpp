// The proxy's packet path through the receive hook: media clients and the
// hardware-address cache, back-end registrations and SIP sessions spread
// over the clients, and hostile messages.
#include <unistd.h>

#include <random>

#include "platform/testing/seed.h"

#include "kmod/tests/fastvo_fixture.h"

extern "C" {
#include <linux/jiffies.h>
#include "kmod/hooks.h"
#include "kmod/proxy.h"
}

namespace {

using namespace fastvo_test;

constexpr u32 kMedProxy = kOwnAddr; // 192.168.10.2
constexpr u16 kMedPort = 7000;
constexpr u32 kCliA = 0x0a000005;   // 10.0.0.5
constexpr u32 kCliB = 0x0a000006;
constexpr u32 kOut = 0xc0000209;    // 192.0.2.9
constexpr u32 kSvr = 0xc0000201;    // 192.0.2.1
const u8 kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x99};

void put16(std::vector<u8> &b, size_t o, u16 v)
{
	b[o] = (u8)(v >> 8);
	b[o + 1] = (u8)v;
}
void put32(std::vector<u8> &b, size_t o, u32 v)
{
	put16(b, o, (u16)(v >> 16));
	put16(b, o + 2, (u16)v);
}
u32 get32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
u16 get16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }

std::vector<u8> udp(u32 src, u16 sport, u32 dst, u16 dport, const std::string &payload)
{
	std::vector<u8> ip(28 + payload.size());
	ip[0] = 0x45;
	put16(ip, 2, (u16)ip.size());
	put16(ip, 4, 0x4321);
	ip[8] = 64;
	ip[9] = 17;
	put32(ip, 12, src);
	put32(ip, 16, dst);
	u32 acc = 0;
	for (int i = 0; i < 20; i += 2)
		acc += (u32)(ip[i] << 8 | ip[i + 1]);
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	put16(ip, 10, (u16)~acc);
	put16(ip, 20, sport);
	put16(ip, 22, dport);
	put16(ip, 24, (u16)(8 + payload.size()));
	memcpy(ip.data() + 28, payload.data(), payload.size());
	return ip;
}

struct Sent {
	u32 saddr, daddr;
	u16 sport, dport;
	std::vector<u8> dmac, smac;
	std::string payload;
};

class Path : public Module {
protected:
	net_device *eth0 = nullptr;

	long bugs_before = 0;

	void SetUp() override
	{
		bugs_before = kh_bug_count();
		Module::SetUp();
		eth0 = __dev_get_by_name("eth0");
		kh_netdev_flush(eth0);
	}
	void TearDown() override
	{
		kh_netdev_flush(eth0);
		kh_defrag_flush();
		Module::TearDown();
		EXPECT_EQ(kh_bug_count(), bugs_before) << "no sleeping call or user copy with interrupts masked";
	}
	unsigned inject(const std::vector<u8> &ip)
	{
		sk_buff *skb = kh_skb_from_ip(eth0, ip.data(), (unsigned)ip.size());
		unsigned v = kh_nf_hook(PF_INET, NF_IP_PRE_ROUTING, &skb, eth0, nullptr);
		if (v == NF_ACCEPT && skb)
			kfree_skb(skb);
		return v;
	}
	std::vector<Sent> sent()
	{
		std::vector<Sent> out;
		while (kh_frame *f = kh_netdev_pop(eth0)) {
			Sent s;
			const u8 *ip = f->data + 14;
			s.dmac.assign(f->data, f->data + 6);
			s.smac.assign(f->data + 6, f->data + 12);
			s.saddr = get32(ip + 12);
			s.daddr = get32(ip + 16);
			s.sport = get16(ip + 20);
			s.dport = get16(ip + 22);
			s.payload.assign((const char *)ip + 28, f->len - 14 - 28);
			out.push_back(s);
			free(f);
		}
		return out;
	}
	void media_on(bool nexthop)
	{
		prx_ioc_media r{};
		r.self.addr = kMedProxy;
		r.self.port = kMedPort;
		r.self.hw = hw({0x00, 0x1a, 0x4d, 0, 0, 1});
		if (nexthop)
			r.nexthop.hw = hw({0x02, 0, 0, 0, 0, 0x77});
		ASSERT_EQ(ioc(PRX_IOC_MEDIA, &r), 0);
	}
	void signal_on(u32 self = kOwnAddr)
	{
		prx_ioc_signal r{};
		r.self.addr = self;
		r.self.hw = hw({0x00, 0x1a, 0x4d, 0, 0, 1});
		ASSERT_EQ(ioc(PRX_IOC_SIGNAL, &r), 0);
		prx_ioc_sigsvr s{};
		s.proto = 17;
		s.svr.addr = kSvr;
		s.svr.port = 5060;
		s.svr.hw = hw({0x02, 0, 0, 0, 0, 0x55});
		ASSERT_EQ(ioc(PRX_IOC_SIGSVR, &s), 0);
	}
	template <class F> auto masked(F f)
	{
		unsigned long flags;
		local_irq_save(flags);
		auto r = f();
		local_irq_restore(flags);
		return r;
	}
	prx_sigsvr *server() { return masked([] { return prx_sigsvr_target(17, kSvr, 5060); }); }
	prx_sigcli *client(u32 a, u16 port = 5060)
	{
		return masked([&] { return prx_sigcli_target(prx_sigsvr_target(17, kSvr, 5060), a, port); });
	}
};

// ---- media ----

TEST_F(Path, MediaRegistrationAndForwarding)
{
	media_on(false);
	const std::string reg = "REGISTER media:registry@x SIP/2.0\r\nStart-Port: 600\r\nEnd-Port: 609\r\n";
	// Refused registrations pass on.
	EXPECT_EQ(inject(udp(kCliA, 5000, kMedProxy, kMedPort, "REGISTER media:registry@x\r\nStart-Port: 0\r\nEnd-Port: 9\r\n")),
		  NF_ACCEPT);
	EXPECT_EQ(inject(udp(kCliA, 5000, kMedProxy, kMedPort, "REGISTER media:registry@x\r\nStart-Port: 600\r\n")),
		  NF_ACCEPT);
	EXPECT_EQ(inject(udp(kCliA, 5000, kMedProxy, kMedPort + 1, reg)), NF_ACCEPT); // not the proxy port
	EXPECT_EQ(masked([] { return prx_medcli_index(0); }), nullptr);
	EXPECT_EQ(inject(udp(kCliA, 5000, kMedProxy, kMedPort, reg)), NF_STOLEN);
	prx_medcli *c = masked([] { return prx_medcli_index(0); });
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->start_port, 600);
	EXPECT_EQ(c->end_port, 609);
	EXPECT_EQ(std::vector<u8>(c->hw, c->hw + 6), std::vector<u8>(kPeerMac, kPeerMac + 6));

	// Client to an unknown outside host without a next hop: not proxied.
	EXPECT_EQ(inject(udp(kCliA, 602, kOut, 5004, "rtp")), NF_ACCEPT);
	EXPECT_TRUE(sent().empty());

	// Outside to the proxy port 603: to the client, source kept; the sender is learned.
	EXPECT_EQ(inject(udp(kOut, 5004, kMedProxy, 603, "in")), NF_STOLEN);
	auto s = sent();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].saddr, kOut);
	EXPECT_EQ(s[0].sport, 5004);
	EXPECT_EQ(s[0].daddr, kCliA);
	EXPECT_EQ(s[0].dport, 603);
	EXPECT_EQ(s[0].dmac, std::vector<u8>(kPeerMac, kPeerMac + 6));
	prx_medhw *h = masked([] { return prx_medhw_target(kOut); });
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->timeout, 0u);

	// Now the client's packet leaves from the proxy address with its own port.
	EXPECT_EQ(inject(udp(kCliA, 602, kOut, 5004, "out")), NF_STOLEN);
	s = sent();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].saddr, kMedProxy);
	EXPECT_EQ(s[0].sport, 602);
	EXPECT_EQ(s[0].daddr, kOut);
	EXPECT_EQ(s[0].dport, 5004);
	EXPECT_EQ(s[0].payload, "out");
	EXPECT_EQ(s[0].smac, (std::vector<u8>{0x00, 0x1a, 0x4d, 0, 0, 1}));

	// Client to a port of another client: straight to that client, whatever the IP.
	EXPECT_EQ(inject(udp(kCliB, 5000, kMedProxy, kMedPort,
			     "REGISTER media:registry@x\r\nStart-Port: 700\r\nEnd-Port: 701\r\n")),
		  NF_STOLEN);
	EXPECT_EQ(inject(udp(kCliA, 601, 0x01020304, 701, "x")), NF_STOLEN);
	s = sent();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].daddr, kCliB);
	EXPECT_EQ(s[0].saddr, kMedProxy);
	masked([] {
		prx_medcli *a = prx_medcli_target(kCliA, 600), *b = prx_medcli_target(kCliB, 700);
		EXPECT_EQ(a->cnt[2].tx, 2u);
		EXPECT_EQ(a->cnt[3].rx, 1u);
		EXPECT_EQ(a->cnt[1].tx, 1u);
		EXPECT_EQ(b->cnt[1].rx, 1u);
		return 0;
	});
	// From the proxy's own address: not media-proxy traffic.
	EXPECT_EQ(inject(udp(kMedProxy, 600, kOut, 5004, "x")), NF_ACCEPT);
}

TEST_F(Path, HardwareAddressRegistrations)
{
	media_on(true);
	struct {
		std::string msg;
		bool taken;
		u32 timeout;
	} cases[] = {
	    {"REGISTER hwaddr:registry@x\r\nipv4: 192.0.2.9\r\nhwaddr: 0:1:2:3:4:5\r\n", true, 120000},
	    {"REGISTER hwaddr:registry@x\r\nipv4: 192.0.2.9\r\nhwaddr: 0:1:2:3:4:6\r\ncache-to: 0\r\n", true, 0},
	    {"REGISTER hwaddr:registry@x\r\nipv4: 192.0.2\r\nhwaddr: 0:1:2:3:4:5\r\n", false, 0},
	    {"REGISTER hwaddr:registry@x\r\nipv4: 192.0.2.9\r\nhwaddr: 0:1:2\r\n", false, 0},
	    {"REGISTER hwaddr:registry@x\r\nipv4: 192.0.2.9", false, 0},
	    {"REGISTER hwaddr:registry@x\r\nhwaddr: 0:1:2:3:4:5\r\nipv4: " + std::string(300, '1'), false, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.msg);
		EXPECT_EQ(inject(udp(kCliA, 5000, kMedProxy, kMedPort, c.msg)), c.taken ? NF_STOLEN : NF_ACCEPT);
		if (c.taken) {
			masked([&] {
				prx_medhw *h = prx_medhw_target(kOut);
				EXPECT_NE(h, nullptr);
				if (h) {
					EXPECT_EQ(h->timeout, c.timeout);
				}
				EXPECT_EQ(prx_medhw_index(1), nullptr); // updated in place
				return 0;
			});
		}
	}
	EXPECT_EQ(masked([] { return prx_medhw_target(kOut)->hw[5]; }), 6);
}

// ---- signalling ----

std::string reg(int max, const std::string &extra = "")
{
	return "REGISTER sip:registry@gw SIP/2.0\r\n" + extra + "Content-Length: " + std::to_string(max) + "\r\n\r\n";
}

std::string sip(const std::string &start, const std::string &cid, const std::string &from, const std::string &to,
		const std::string &cseq)
{
	return start + "\r\nCall-ID: " + cid + "\r\nFrom: <sip:a>;tag=" + from + "\r\nTo: <sip:b>" +
	       (to.empty() ? "" : ";tag=" + to) + "\r\nCSeq: " + cseq + "\r\n\r\n";
}

TEST_F(Path, BackEndRegistrations)
{
	signal_on();
	EXPECT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, reg(4))), NF_ACCEPT);
	prx_sigcli *c = client(kCliA);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->dir, (u32)PRX_DIR_TXRX);
	EXPECT_EQ(c->order, -1);
	EXPECT_EQ(c->cap->max_ch, 4);
	EXPECT_EQ(std::vector<u8>(c->ep.hw, c->ep.hw + 6), std::vector<u8>(kPeerMac, kPeerMac + 6));

	// A session held by the client goes with its re-registration.
	sip_token cid{}, none{};
	cid.len = 1;
	cid.text[0] = 'q';
	cid.hash = ELFHash((const u8 *)"q", 1);
	masked([&] {
		prx_sigsvr *s = prx_sigsvr_target(17, kSvr, 5060);
		prx_sipses *ses = prx_sipses_add(s, prx_sipses_alloc(&cid, &none, &none));
		ses->leg[0].cli = c;
		c->busy = 1;
		c->cap->act_ch = 1;
		return 0;
	});
	EXPECT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, reg(8, "ACT_Direction: tx\r\n"))), NF_ACCEPT);
	EXPECT_EQ(client(kCliA), c);
	EXPECT_EQ(c->dir, (u32)PRX_DIR_TX);
	EXPECT_EQ(c->cap->max_ch, 8);
	EXPECT_EQ(c->busy, 0);
	EXPECT_EQ(c->cap->act_ch, 0);
	EXPECT_EQ(server()->ses_count, 0u);

	struct {
		const char *name;
		std::string msg;
		bool made;
		u32 dir;
		s32 order;
	} cases[] = {
	    {"order x1", reg(2, "ACT_Order: x1\r\n"), true, PRX_DIR_TXRX, -1},
	    {"order 12", reg(2, "ACT_Order: 12\r\n"), true, PRX_DIR_TXRX, 12},
	    {"rxtx", reg(2, "ACT_Direction: rxtx\r\n"), true, PRX_DIR_RX, -1},
	    {"both", reg(2, "ACT_Direction: both\r\n"), true, PRX_DIR_TX, -1},
	    {"txrx", reg(2, "ACT_Direction: txrx\r\n"), true, PRX_DIR_TXRX, -1},
	    {"length 0", reg(0), false, 0, 0},
	    {"no length", "REGISTER sip:registry@gw SIP/2.0\r\n\r\n", false, 0, 0},
	    {"no marker", "REGISTER sip:other@gw SIP/2.0\r\nContent-Length: 3\r\n", false, 0, 0},
	    {"direction at the end", "REGISTER sip:registry@gw SIP/2.0\r\nContent-Length: 3\r\nACT_Direction: r", true,
	     PRX_DIR_TX, -1},
	};
	u16 port = 6000;
	for (auto &k : cases) {
		SCOPED_TRACE(k.name);
		EXPECT_EQ(inject(udp(kCliB, port, kSvr, 5060, k.msg)), NF_ACCEPT);
		prx_sigcli *n = client(kCliB, port);
		EXPECT_EQ(n != nullptr, k.made);
		if (n) {
			EXPECT_EQ(n->dir, k.dir);
			EXPECT_EQ(n->order, k.order);
		}
		port++;
	}
}

TEST_F(Path, SessionsSpreadOverClients)
{
	signal_on();
	ASSERT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, reg(10, "ACT_Direction: rx\r\n"))), NF_ACCEPT);
	ASSERT_EQ(inject(udp(kCliB, 5060, kSvr, 5060, reg(10, "ACT_Direction: rx\r\n"))), NF_ACCEPT);
	prx_sigcli *a = client(kCliA), *b = client(kCliB);
	ASSERT_TRUE(a && b);
	masked([&] { return a->cap->act_ch = b->cap->act_ch = 5; }); // equal load
	kh_netdev_flush(eth0);

	const std::string invite = sip("INVITE sip:x SIP/2.0", "c1", "f1", "", "1 INVITE");
	EXPECT_EQ(inject(udp(kSvr, 5060, kOwnAddr, 5060, invite)), NF_STOLEN);
	auto s = sent();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].daddr, kCliB); // equal load: the later client
	EXPECT_EQ(s[0].saddr, kSvr);
	EXPECT_EQ(s[0].sport, 5060);
	EXPECT_EQ(s[0].payload, invite);
	EXPECT_EQ(b->busy, 1);
	EXPECT_EQ(b->cap->act_ch, 6);
	EXPECT_EQ(a->busy, 0);
	prx_sipses *ses = masked([&] { return prx_sipses_index(server(), 0); });
	ASSERT_NE(ses, nullptr);
	ASSERT_NE(ses->tmr, nullptr);
	EXPECT_EQ(ses->tmr->timeout, 3300u);

	// A retransmission: count 2, retransmitted counter, nobody counted again.
	EXPECT_EQ(inject(udp(kSvr, 5060, kOwnAddr, 5060, invite)), NF_STOLEN);
	EXPECT_EQ(sent().size(), 1u);
	EXPECT_EQ(masked([&] { return prx_sipreq_get(&ses->leg[0], PRX_TO_CLI, SIP_INVITE, nullptr)->count; }), 2u);
	EXPECT_EQ(server()->stat.retrans[sip_stat_index(SIP_INVITE)], 1u);
	EXPECT_EQ(b->busy, 1);
	EXPECT_EQ(b->serviced, 1u);

	// 180 from the client removes the timer; 200 is counted as answered once.
	EXPECT_EQ(inject(udp(kCliB, 5060, kSvr, 5060, sip("SIP/2.0 180 Ringing", "c1", "f1", "t9", "1 INVITE"))),
		  NF_STOLEN);
	EXPECT_EQ(ses->tmr, nullptr);
	EXPECT_EQ(ses->ttag.len, 2u);
	const std::string ok = sip("SIP/2.0 200 OK", "c1", "f1", "t9", "1 INVITE");
	EXPECT_EQ(inject(udp(kCliB, 5060, kSvr, 5060, ok)), NF_STOLEN);
	EXPECT_EQ(inject(udp(kCliB, 5060, kSvr, 5060, ok)), NF_STOLEN);
	EXPECT_EQ(b->answered, 1u);
	EXPECT_EQ(ses->tmr, nullptr);
	s = sent();
	ASSERT_EQ(s.size(), 3u);
	EXPECT_EQ(s[2].saddr, kOwnAddr);
	EXPECT_EQ(s[2].sport, 5060);
	EXPECT_EQ(s[2].daddr, kSvr);
	EXPECT_EQ(s[2].dmac, (std::vector<u8>{2, 0, 0, 0, 0, 0x55}));

	// BYE from the server arms 6500; its 200 (no ACK line) 900 with cause ack.
	EXPECT_EQ(inject(udp(kSvr, 5060, kOwnAddr, 5060, sip("BYE sip:x SIP/2.0", "c1", "f1", "t9", "2 BYE"))),
		  NF_STOLEN);
	ASSERT_NE(ses->tmr, nullptr);
	EXPECT_EQ(ses->tmr->timeout, 6500u);
	EXPECT_EQ(inject(udp(kCliB, 5060, kSvr, 5060, sip("SIP/2.0 200 OK", "c1", "f1", "t9", "2 BYE"))), NF_STOLEN);
	EXPECT_EQ(ses->tmr->timeout, 900u);
	EXPECT_EQ(ses->tmr->cause, 3u);

	// A client message with a To tag for no session is dropped.
	EXPECT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, sip("BYE sip:x SIP/2.0", "zz", "f", "t", "1 BYE"))), NF_STOLEN);
	// A server message without the identity passes on.
	EXPECT_EQ(inject(udp(kSvr, 5060, kOwnAddr, 5060, "INVITE sip:x SIP/2.0\r\nCall-ID: k\r\n")), NF_ACCEPT);
	EXPECT_EQ(sent().size(), 2u);

	// The session is released about 9 s later, with the counts.
	kh_jiffies_advance(1000);
	for (int i = 0; i < 400 && masked([&] { return server()->ses_count; }); i++)
		usleep(5000);
	EXPECT_EQ(masked([&] { return server()->ses_count; }), 0u);
	EXPECT_EQ(masked([&] { return b->busy; }), 0);
}

TEST_F(Path, RegisterTransactionsAreNotCountedAndOwnAddressPasses)
{
	signal_on(kCliA); // the proxy's own address is client A's
	ASSERT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, reg(10))), NF_ACCEPT);
	prx_sigcli *a = client(kCliA);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(inject(udp(kSvr, 5060, kOwnAddr, 5060, sip("INVITE sip:x SIP/2.0", "c1", "f1", "", "1 INVITE"))),
		  NF_ACCEPT);
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(a->busy, 1);
	EXPECT_EQ(inject(udp(kSvr, 5060, kOwnAddr, 5060, sip("REGISTER sip:x SIP/2.0", "r1", "f1", "", "1 REGISTER"))),
		  NF_ACCEPT);
	EXPECT_EQ(a->busy, 1);
	prx_sipses *r = masked([&] {
		sip_token cid{};
		cid.len = 2;
		memcpy(cid.text, "r1", 2);
		cid.hash = ELFHash((const u8 *)"r1", 2);
		return prx_sipses_cid(server(), &cid, nullptr, nullptr);
	});
	ASSERT_NE(r, nullptr);
	EXPECT_TRUE(r->flags & PRX_SES_NOCOUNT);
}

TEST_F(Path, HostileMessagesStayInBounds)
{
	signal_on();
	media_on(true);
	ASSERT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, reg(10))), NF_ACCEPT);
	const std::string base[] = {
	    sip("INVITE sip:x SIP/2.0", "c1", "f1", "", "1 INVITE"),
	    sip("SIP/2.0 200 OK", "c1", "f1", "t1", "1 INVITE"),
	    reg(3, "ACT_Order: 7\r\nACT_Direction: rx\r\n"),
	    "REGISTER media:registry@x\r\nStart-Port: 900\r\nEnd-Port: 905\r\n",
	    "REGISTER hwaddr:registry@x\r\nipv4: 1.2.3.4\r\nhwaddr: 1:2:3:4:5:6\r\ncache-to: 5\r\n",
	};
	std::mt19937 rng(kema_test_seed(7));
	for (int round = 0; round < 400; round++) {
		std::string m = base[round % 5];
		m.resize(rng() % (m.size() + 1));
		for (int k = 0; k < 3 && !m.empty(); k++)
			m[rng() % m.size()] = (char)(rng() & 0xff);
		u32 src = round & 1 ? kSvr : kCliA;
		u32 dst = round & 1 ? kOwnAddr : kSvr;
		u16 dport = (round % 5 >= 3) ? kMedPort : 5060;
		if (round % 5 >= 3)
			dst = kMedProxy;
		int v = inject(udp(src, 5060, dst, dport, m));
		EXPECT_TRUE(v == NF_ACCEPT || v == NF_DROP || v == NF_STOLEN) << "round " << round << ": " << v;
		kh_netdev_flush(eth0);
	}
	// The path still works: a sound registration after the hostile ones is
	// taken as before.
	ASSERT_EQ(inject(udp(kCliA, 5060, kSvr, 5060, reg(10))), NF_ACCEPT);
	prx_sigcli *a = client(kCliA, 5060);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->cap->max_ch, 10);
}

} // namespace

namespace {

using namespace fastvo_test;

TEST_F(Path, RelayLoopHooksCountMediaClients)
{
	media_on(false);
	ASSERT_EQ(inject(udp(kCliA, 5000, kMedProxy, kMedPort,
			     "REGISTER media:registry@x\r\nStart-Port: 600\r\nEnd-Port: 609\r\n")),
		  NF_STOLEN);
	if_node node{};
	INIT_LIST_HEAD(&node.list);
	node.src_addr = kCliA;
	node.src_port = 605;
	node.src_hw_len = 6;
	node.dst_addr = kRelayAddr;
	node.dst_port = 603;
	std::vector<u8> ip = udp(kOut, 5004, kRelayAddr, 4000, "loop");
	sk_buff *skb = kh_skb_from_ip(eth0, ip.data(), (unsigned)ip.size());
	EXPECT_EQ(masked([&] { return proxy_medin_loop(skb, &node); }), 0);
	kfree_skb(skb); // the hook sends a copy
	auto s = sent();
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].daddr, kCliA);
	EXPECT_EQ(s[0].dport, 603);
	masked([&] {
		proxy_medstat_loop(&node);
		prx_medcli *c = prx_medcli_index(0);
		EXPECT_EQ(c->cnt[3].rx, 1u);
		EXPECT_EQ(c->cnt[5].tx, 2u);
		node.dst_port = 700;
		EXPECT_EQ(proxy_medin_loop(nullptr, &node), -1); // no client holds the port
		return 0;
	});
}

} // namespace
