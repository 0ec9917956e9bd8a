// RFC 2833 telephone events: set-up (command 18), decoded reports
// (command 19), queued signals rewriting outgoing RTP (command 20), and
// the redundancy format both ways.
#include "kmod/tests/ipblock_packets.h"

extern "C" {
#include "kmod/rfc2833.h"
}

namespace fastvo_test
{
namespace
{

using namespace pk;

constexpr u8 kEv = 101, kTone = 102, kRed = 99;
constexpr u32 kSsrc = 0x11223344;

std::vector<u8> rtp_hdr(u8 pt, bool marker, u16 seq, u32 ts, u32 ssrc = kSsrc)
{
	std::vector<u8> p(12);
	p[0] = 0x80;
	p[1] = (u8)(pt | (marker ? 0x80 : 0));
	put16(p, 2, seq);
	put32(p, 4, ts);
	put32(p, 8, ssrc);
	return p;
}

std::vector<u8> event_pkt(bool marker, u16 seq, u32 ts, u8 code, bool end, u16 dur, u8 vol = 10)
{
	auto p = rtp_hdr(kEv, marker, seq, ts);
	p.push_back(code);
	p.push_back((u8)((end ? 0x80 : 0) | vol));
	p.push_back((u8)(dur >> 8));
	p.push_back((u8)dur);
	return p;
}

class Rfc2833 : public Module
{
      protected:
	if_head *head = nullptr;

	void SetUp() override
	{
		Module::SetUp();
		ASSERT_EQ(set_gwapp_ranges(), 0);
		ASSERT_EQ(add_head(10, 0, kOwnAddr, 8002), 0);
		ASSERT_EQ(add_node(10, 0, kRelayAddr, 50000, 0x10000002, 5004, IF_DEV_DSP), 0);
		unsigned long f;
		local_irq_save(f);
		head = if_head_fd(10);
		local_irq_restore(f);
		ASSERT_NE(head, nullptr);
	}

	long set(u32 flags, u8 reps = 0, u16 ptime = 160, s32 fd = 10, u32 ssrc = 0)
	{
		if_ioc_rfc2833_set r{};
		r.fd = (u32)fd;
		r.flags = flags;
		r.event_pt = kEv;
		r.tone_pt = kTone;
		r.red_pt = kRed;
		r.end_reps = reps;
		r.ptime = ptime;
		r.ssrc = ssrc;
		return ioc(IF_IOC_RFC2833_SET, &r);
	}
	long recv(if_ioc_rfc2833_signal *out)
	{
		*out = {};
		out->stop = 0xabcd; // left as passed
		return ioc(IF_IOC_RFC2833_RECV, out);
	}
	static if_ioc_rfc2833_signal event(u8 code, u16 ms, u8 vol = 10)
	{
		if_ioc_rfc2833_signal s{};
		s.event = code;
		s.volume = (u8)(vol << 2);
		s.duration = ms;
		return s;
	}
	static if_ioc_rfc2833_signal stop(u32 id)
	{
		if_ioc_rfc2833_signal s{};
		s.sig_id = id;
		s.stop = 1;
		return s;
	}
	long send(std::vector<if_ioc_rfc2833_signal> &sigs, u32 count = 0, s32 fd = 10)
	{
		std::vector<u8> buf(8 + 24 * sigs.size());
		u32 f = (u32)fd, n = count ? count : (u32)sigs.size();
		memcpy(buf.data(), &f, 4);
		memcpy(buf.data() + 4, &n, 4);
		memcpy(buf.data() + 8, sigs.data(), 24 * sigs.size());
		long rc = ioc(IF_IOC_RFC2833_SEND, buf.data());
		memcpy(sigs.data(), buf.data() + 8, 24 * sigs.size());
		memcpy(&sent_count, buf.data() + 4, 4);
		return rc;
	}
	u32 sent_count = 0;

	int in(const std::vector<u8> &rtp)
	{
		std::vector<u8> copy = rtp;
		kh_softirq_enter();
		int rc = rfc2833_in_process(head, copy.data(), (int)copy.size());
		kh_softirq_exit();
		return rc;
	}
	// One outgoing voice packet through the send side; *ip gets the result.
	int out(u16 seq, u32 ts, std::vector<u8> *ip, size_t voice = 160)
	{
		auto payload = rtp_hdr(0, false, seq, ts);
		payload.resize(12 + voice, 0xd5);
		auto pkt = ip_packet(17, kRelayAddr, 50000, kPeerAddr, 4000, payload);
		sk_buff *skb = kh_skb_from_ip(nullptr, pkt.data(), (unsigned)pkt.size());
		kh_softirq_enter();
		int rc = rfc2833_out_process(head, skb);
		kh_softirq_exit();
		ip->assign(skb->data, skb->data + skb->len);
		kfree_skb(skb);
		return rc;
	}
	std::vector<std::pair<int, u16>> reports() // (end bit, duration) until none waits
	{
		std::vector<std::pair<int, u16>> r;
		if_ioc_rfc2833_signal s;
		while (recv(&s) == 0) {
			EXPECT_EQ(s.relay_id, 10u);
			EXPECT_EQ(s.stop, 0xabcdu);
			r.push_back({s.volume & 1, s.duration});
		}
		return r;
	}
};

TEST_F(Rfc2833, CommandErrors)
{
	EXPECT_EQ(set(RFC2833_SET_ON, 0, 160, 77), -220);
	EXPECT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT, 0, 0), -221);
	EXPECT_EQ(head->rfc_send, nullptr) << "a failed set-up leaves the side off";
	if_ioc_rfc2833_signal s;
	EXPECT_EQ(recv(&s), -230);

	std::vector<if_ioc_rfc2833_signal> sigs{event(1, 100)};
	EXPECT_EQ(send(sigs, 1, 77), -240);
	EXPECT_EQ(send(sigs), -241);
	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT), 0);
	EXPECT_EQ(send(sigs, 0x10), -242) << "only the low 4 bits count";

	std::vector<if_ioc_rfc2833_signal> three{event(1, 100), stop(12345), event(2, 100),
						 event(3, 100)};
	EXPECT_EQ(send(three, 0x13), 0);
	EXPECT_EQ(sent_count, 2u) << "the unknown stop fails that record only";
	EXPECT_NE(three[0].sig_id, three[2].sig_id);
	EXPECT_EQ(three[3].sig_id, 0u) << "the fourth record is not read";
	EXPECT_EQ(head->rfc_send->queued, 2u);
	std::vector<if_ioc_rfc2833_signal> bad{stop(999)};
	EXPECT_EQ(send(bad), -244);

	// Clearing empties the queue; the device's release leaves nothing behind.
	EXPECT_EQ(set(RFC2833_SET_SEND), 0);
	EXPECT_EQ(head->rfc_send, nullptr);
	EXPECT_EQ(ioc(IF_IOC_RFC2833_SET, (void *)16), -EFAULT);
}

// Marker, two continuations, three ends of one timestamp: one start and
// one end report, whether the start is fetched early or not.
TEST_F(Rfc2833, OneEventGivesOneStartAndOneEnd)
{
	for (bool fetch_early : {false, true}) {
		ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_RCV_CONSUME | RFC2833_PT_EVENT), 0);
		const u32 ts = fetch_early ? 9000 : 1000;
		std::vector<std::pair<int, u16>> got;
		EXPECT_EQ(in(event_pkt(true, 100, ts, 5, false, 160)), 1);
		if (fetch_early) {
			got = reports();
			EXPECT_EQ(got, (std::vector<std::pair<int, u16>>{{0, 160}}));
		}
		EXPECT_EQ(in(event_pkt(false, 101, ts, 5, false, 320)), 1);
		EXPECT_EQ(in(event_pkt(false, 102, ts, 5, false, 480)), 1);
		for (u16 s = 103; s < 106; s++)
			EXPECT_EQ(in(event_pkt(false, s, ts, 5, true, 640)), 1);
		auto rest = reports();
		got.insert(got.end(), rest.begin(), rest.end());
		EXPECT_EQ(
		    got, (std::vector<std::pair<int, u16>>{{0, fetch_early ? 160 : 640}, {1, 640}}))
		    << fetch_early;
		EXPECT_EQ(set(0), 0); // clear: drops the ongoing entries
		EXPECT_EQ(ongoing_tones.count, 0);
	}
}

TEST_F(Rfc2833, ReceiveEdgeCases)
{
	// Consume off: decoded and relayed.  17 bytes: not decoded.
	ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_PT_EVENT), 0);
	EXPECT_EQ(in(event_pkt(true, 1, 500, 1, true, 160)), 0);
	EXPECT_EQ(reports().size(), 2u);
	auto longer = event_pkt(true, 50, 700, 1, true, 160);
	longer.push_back(0);
	EXPECT_EQ(in(longer), 0);
	EXPECT_TRUE(reports().empty());
	EXPECT_EQ(in(rtp_hdr(kEv, false, 3, 3)), -1) << "12 bytes";
	auto voice = rtp_hdr(0, false, 4, 4);
	voice.resize(172);
	EXPECT_EQ(in(voice), -3);
	auto other = event_pkt(true, 5, 800, 1, true, 160);
	put32(other, 8, 0x99);
	EXPECT_EQ(in(other), -2) << "SSRC learned from the first event packet";
	auto v1 = event_pkt(true, 5, 800, 1, true, 160);
	v1[0] = 0x40;
	EXPECT_EQ(in(v1), -1) << "RTP version 1";

	// A lost start: finished unless flag 0x10 asks for the start (then the
	// running entry is reported as started, never as ended).
	for (u32 need : {0u, (u32)RFC2833_RCV_NEED_START}) {
		ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_PT_EVENT | need), 0);
		in(event_pkt(false, 20, 2000, 3, true, 800));
		auto r = reports();
		ASSERT_EQ(r.size(), need ? 1u : 2u) << need;
		EXPECT_EQ(r.back().first, need ? 0 : 1);
		EXPECT_EQ(received_tones.count, 0);
	}

	// The same marker packet twice: the duplicate starts the event afresh.
	ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_PT_EVENT), 0);
	auto m = event_pkt(true, 40, 4000, 7, false, 160);
	in(m);
	EXPECT_EQ(reports().size(), 1u);
	in(m);
	EXPECT_EQ(reports().size(), 1u) << "reported as started a second time";
	EXPECT_EQ(ongoing_tones.count, 1);
}

TEST_F(Rfc2833, RedundancyPacketsAreDecodedBlockByBlock)
{
	ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_RCV_CONSUME | RFC2833_PT_EVENT | RFC2833_PT_RED), 0);
	// Two blocks: an older event that ended (offset 320) and a new one starting.
	auto p = rtp_hdr(kRed, false, 300, 10000);
	const u32 h0 = 0x80000000u | (u32)kEv << 24 | 320u << 10 | 4, h1 = (u32)kEv << 24 | 4;
	p.resize(12 + 16);
	put32(p, 12, h0);
	put32(p, 16, h1);
	p[20] = 4, p[21] = 0x80 | 10, put16(p, 22, 480);
	p[24] = 6, p[25] = 10, put16(p, 26, 160);
	EXPECT_EQ(in(p), 1) << "12 + 8 per block is the whole packet";
	EXPECT_EQ(ongoing_tones.count, 2);
	auto r = reports();
	ASSERT_EQ(r.size(), 3u) << "start of the running event, start and end of the ended one";

	// Block lengths pointing past the packet are not read.
	auto bad = rtp_hdr(kRed, false, 301, 10160);
	bad.resize(12 + 16);
	put32(bad, 12, 0x80000000u | (u32)kEv << 24 | 1000);
	put32(bad, 16, (u32)kEv << 24 | 4);
	EXPECT_EQ(in(bad), 0);
}

// 40 ms at 160 per packet with 2 end repetitions: 4 packets, then voice.
TEST_F(Rfc2833, EventGoesOutInItsPacketsThenVoicePasses)
{
	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT, 2), 0);
	std::vector<if_ioc_rfc2833_signal> sigs{event(9, 40, 12)};
	ASSERT_EQ(send(sigs), 0);
	struct {
		bool marker, end;
		u16 dur;
	} want[] = {{true, false, 160}, {false, true, 320}, {false, true, 320}, {false, true, 320}};
	std::vector<u8> ip;
	for (int i = 0; i < 4; i++) {
		ASSERT_EQ(out((u16)(65534 + i), 5000 + 160 * (u32)i, &ip), 0) << i;
		ASSERT_EQ(ip.size(), 20u + 8 + 16);
		EXPECT_EQ(be16(ip, 2), ip.size());
		EXPECT_EQ(be16(ip, 24), 24);
		EXPECT_EQ(ip[29], (u8)(kEv | (want[i].marker ? 0x80 : 0))) << i;
		EXPECT_EQ(be32(ip, 32), 5000u) << "the event keeps its first timestamp";
		EXPECT_EQ(be16(ip, 30), (u16)(65534 + i)) << "sequence kept across the wrap";
		EXPECT_EQ(ip[40], 9);
		EXPECT_EQ(ip[41], (u8)((want[i].end ? 0x80 : 0) | 12)) << i;
		EXPECT_EQ(be16(ip, 42), want[i].dur) << i;
	}
	EXPECT_EQ(head->rfc_send->queued, 0u);
	EXPECT_EQ(out(2, 6000, &ip), -1);
	EXPECT_EQ(ip.size(), 20u + 8 + 172) << "voice unchanged";
}

TEST_F(Rfc2833, EndlessEventWrapsItsDurationAndStopsOnRequest)
{
	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT), 0);
	std::vector<if_ioc_rfc2833_signal> sigs{event(1, 0)};
	ASSERT_EQ(send(sigs), 0);
	std::vector<u8> ip;
	for (u32 k = 0; k < 412; k++) {
		ASSERT_EQ(out((u16)k, 160 * k, &ip), 0);
		ASSERT_EQ(ip[41] & 0x80, 0) << "never the end bit";
		u16 want = k == 408 ? 65440 : k == 409 ? 0 : k == 410 ? 160 : be16(ip, 42);
		EXPECT_EQ(be16(ip, 42), want) << k;
	}
	std::vector<if_ioc_rfc2833_signal> st{stop(sigs[0].sig_id)};
	ASSERT_EQ(send(st), 0);
	EXPECT_EQ(out(500, 0, &ip), -1);
}

TEST_F(Rfc2833, ToneAtTheHeadKeepsEventsWaiting)
{
	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT | RFC2833_PT_TONE), 0);
	if_ioc_rfc2833_signal tone{};
	tone.kind = 1;
	tone.event = 100; // 100 ms, low byte
	tone.tone = 0x1234;
	std::vector<if_ioc_rfc2833_signal> sigs{tone, event(2, 20)};
	ASSERT_EQ(send(sigs), 0);
	std::vector<u8> ip;
	EXPECT_EQ(out(1, 160, &ip), -6);
	EXPECT_EQ(ip.size(), 20u + 8 + 172);
	std::vector<if_ioc_rfc2833_signal> st{stop(sigs[0].sig_id)};
	ASSERT_EQ(send(st), 0);
	EXPECT_EQ(out(2, 320, &ip), 0);
	EXPECT_EQ(ip[40], 2);
}

// Two queued events with redundancy: one block while both are new, then
// both, headers first; our own receive side decodes the result.
TEST_F(Rfc2833, RedundancySendRoundTrip)
{
	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT | RFC2833_PT_RED, 0), 0);
	std::vector<if_ioc_rfc2833_signal> sigs{event(1, 60), event(2, 60)};
	ASSERT_EQ(send(sigs), 0);
	std::vector<u8> ip;
	ASSERT_EQ(out(10, 1000, &ip), 0);
	ASSERT_EQ(ip.size(), 20u + 8 + 12 + 8);
	EXPECT_EQ(ip[29], kRed);
	EXPECT_EQ(be32(ip, 40), (u32)kEv << 24 | 4) << "one block, F = 0, offset 0";
	ASSERT_EQ(out(11, 1160, &ip), 0);
	ASSERT_EQ(ip.size(), 20u + 8 + 12 + 16);
	EXPECT_EQ(be32(ip, 40), 0x80000000u | (u32)kEv << 24 | 160u << 10 | 4);
	EXPECT_EQ(be32(ip, 44), (u32)kEv << 24 | 4);
	EXPECT_EQ(ip[48], 1);
	EXPECT_EQ(ip[52], 2);
	EXPECT_EQ(be32(ip, 32), 1160u) << "the packet's own timestamp";

	ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_RCV_CONSUME | RFC2833_PT_EVENT | RFC2833_PT_RED), 0);
	EXPECT_EQ(in(std::vector<u8>(ip.begin() + 28, ip.end())), 1);
	EXPECT_EQ(ongoing_tones.count, 2);
}

TEST_F(Rfc2833, AllocationFailuresLoseOnlyThatPacketOrRecord)
{
	ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_RCV_CONSUME | RFC2833_PT_EVENT), 0);
	kh_mem_fail_nth(1);
	EXPECT_EQ(in(event_pkt(true, 1, 100, 1, false, 160)), 0) << "ignored, so relayed";
	kh_mem_fail_nth(0);
	EXPECT_EQ(ongoing_tones.count, 0);
	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT), 0);
	std::vector<if_ioc_rfc2833_signal> sigs{event(1, 100)};
	kh_mem_fail_nth(2); // the record array, then the entry
	EXPECT_EQ(send(sigs), -244);
	kh_mem_fail_nth(1);
	EXPECT_EQ(send(sigs), -243);
	kh_mem_fail_nth(0);
	EXPECT_EQ(head->rfc_send->queued, 0u);
}

// Through the relay path: the receive hook consumes decoded event packets
// of the head, and the forwarding rewrites the DSP's voice into events.
TEST_F(Rfc2833, RelayPathConsumesAndRewrites)
{
	net_device *eth0 = __dev_get_by_name("eth0"), *eth1 = __dev_get_by_name("eth1");
	kh_netdev_flush(eth0);
	kh_netdev_flush(eth1);
	ASSERT_EQ(add_head(11, 0, kRelayAddr, 50000), 0);
	ASSERT_EQ(add_node(11, 0, kOwnAddr, 8002, kPeerAddr, 4000, IF_DEV_NET), 0);

	for (u32 consume : {0u, (u32)RFC2833_RCV_CONSUME}) {
		ASSERT_EQ(set(RFC2833_SET_ON | RFC2833_PT_EVENT | consume), 0);
		auto ev =
		    ip_packet(17, kPeerAddr, 4000, kOwnAddr, 8002,
			      event_pkt(true, (u16)(7 + consume), 100 + consume, 4, false, 160));
		EXPECT_EQ(hook(NF_IP_PRE_ROUTING, eth0, nullptr, ev), (unsigned)NF_DROP);
		EXPECT_EQ(sent(eth1).size(), consume ? 0u : 1u) << "relayed unless consumed";
		EXPECT_EQ(reports().size(), 1u);
	}

	ASSERT_EQ(set(RFC2833_SET_SEND | RFC2833_SET_ON | RFC2833_PT_EVENT), 0);
	std::vector<if_ioc_rfc2833_signal> sigs{event(8, 20)};
	ASSERT_EQ(send(sigs), 0);
	auto voice = rtp_hdr(0, false, 33, 3300);
	voice.resize(172, 0xd5);
	EXPECT_EQ(hook(NF_IP_PRE_ROUTING, eth1, nullptr,
		       ip_packet(17, 0x10000002, 5004, kRelayAddr, 50000, voice)),
		  (unsigned)NF_DROP);
	auto out = sent(eth0);
	ASSERT_EQ(out.size(), 1u);
	auto ip = out[0].ip();
	ASSERT_EQ(ip.size(), 20u + 8 + 16);
	EXPECT_EQ(be16(ip, 22), 4000);
	EXPECT_EQ(ip[29], 0x80 | kEv);
	EXPECT_EQ(ip[40], 8);
	EXPECT_EQ(csum(ip, 0, 20), 0);
	EXPECT_EQ(l4_csum(ip), 0) << "headers rebuilt for the new length";
}

} // namespace
} // namespace fastvo_test
