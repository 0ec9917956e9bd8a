// SRTP sessions, key derivation and packet transform.  The judge is an
// independent SRTP written here from RFC 3711 on OpenSSL's AES-CTR and
// HMAC-SHA1, plus the RFC 3711 B.2/B.3 vectors.
#include <gtest/gtest.h>
#include "platform/testing/seed.h"
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "kmod/crypto.h"
#include "platform/kernel/crypto_engine.h"
#include "kmod/srtp.h"
#include "platform/kernel/khost.h"
}
#include "kmod/tests/srtp_ref.h"

#include <linux/seq_file.h>
#include <linux/skbuff.h>

namespace {

using Bytes = std::vector<u8>;
using srtp_ref::hex;

constexpr u32 kAddr = 0x0a000002;
constexpr u16 kPort = 4000;

// Describes one session request; the defaults are the RFC 3711 B.3 master key and salt with an
// 80-bit tag. keylen and saltlen are sent as given and are not tied to the sizes of key and salt,
// so a test can claim a length that the bytes do not have.
struct SessionSpec {
	u32 flags = 0;
	u32 cipher = 1, auth = 1, mki = 0, keylen = 16, saltlen = 14, tag = 10;
	u32 family = 0;
	bool marker = true;
	u64 lifetime = 0;
	Bytes key = hex("e1f97a0d3e018be0d64fa32c06de4139");
	Bytes salt = hex("0ec675ad498afeebb6960b3aabe6");
	Bytes mkiv;
	u32 ssrc = 0, roc = 0;
	u16 seq = 0, rate = 0, window = 128;
	u32 addr = kAddr;
	u16 port = kPort;
	bool add = true;
};

// Packs a SessionSpec into the record the session and rekey commands take. key, salt and mkiv are
// copied at their own sizes, so they must fit the record's arrays.
srtp_session_req make_req(const SessionSpec &s)
{
	srtp_session_req r{};
	r.flags = s.flags;
	r.addr = s.addr;
	r.port = s.port;
	// Field offsets are add 0, cipher 1, auth 3, mki 5, keylen 9, saltlen 18 and tag 27. The
	// defaults give 1 + 2 + 8 + 0x2000 + 0x380000 + 0x50000000 = 0x5038200b. A value too wide for
	// its field would spill into the next one.
	r.policy = (s.add ? 1u : 0u) | s.cipher << 1 | s.auth << 3 | s.mki << 5 | s.keylen << 9 | s.saltlen << 18 |
		   s.tag << 27;
	// The family counts only together with the marker: family 1 without it is still reported as
	// aes-ctr-128 in SessionCommandsAndReport.
	r.policy2 = (u16)((s.marker ? 0x6e << 5 : 0) | s.family << 13);
	std::memcpy(r.lifetime, &s.lifetime, 8);
	if (!s.mkiv.empty()) std::memcpy(r.mki, s.mkiv.data(), s.mkiv.size());
	std::memcpy(r.key, s.key.data(), s.key.size());
	std::memcpy(r.salt, s.salt.data(), s.salt.size());
	r.ssrc = s.ssrc;
	r.roc = s.roc;
	r.seq = s.seq;
	r.rate = s.rate;
	r.window = s.window;
	return r;
}

// Calls the module's handler directly, with the record's address as the integer argument, so
// results are the module's own codes and errno plays no part.
int ioctl(unsigned cmd, void *rec)
{
	return srtp_ioctl(nullptr, nullptr, cmd, (unsigned long)rec);
}

int add_session(const SessionSpec &s)
{
	auto r = make_req(s);
	return ioctl(SRTP_IOC_SESSION, &r);
}

std::string report()
{
	// The buffer is shared between calls, but the result is copied out by m.count, so an earlier
	// report stays valid after a later one.
	static char buf[16384];
	seq_file m{};
	m.buf = buf;
	m.size = sizeof(buf);
	srtp_show(&m);
	return std::string(buf, m.count);
}

// Builds a version 2 packet with a fixed timestamp and no marker. The fill starts at byte 12, so
// CSRC entries get pattern bytes too. The pattern depends only on fill and position, which lets a
// test rebuild the same packet later for comparison.
Bytes rtp_packet(u16 seq, u32 ssrc, size_t payload, u8 fill = 0x11, int csrc = 0)
{
	Bytes p(12 + 4 * csrc + payload);
	p[0] = (u8)(0x80 | csrc);
	p[1] = 0;
	p[2] = (u8)(seq >> 8);
	p[3] = (u8)seq;
	p[4] = 0, p[5] = 0, p[6] = 0x12, p[7] = 0x34;
	for (int i = 0; i < 4; i++) p[8 + i] = (u8)(ssrc >> (24 - 8 * i));
	for (size_t i = 12; i < p.size(); i++) p[i] = (u8)(fill + i);
	return p;
}

class SrtpTest : public testing::Test {
protected:
	void SetUp() override
	{
		crypto_engine_reset();
		// Taken before crypto_init so that TearDown can demand the very same count once everything
		// is shut down.
		live0 = kh_mem_live();
		ASSERT_EQ(crypto_init(1, nullptr), 0);
	}
	void TearDown() override
	{
		// Shutting down has to come before the count, since sessions a test left behind are
		// released here. Tests also use this off and on pair to start again with empty lists.
		crypto_init(0, nullptr);
		EXPECT_EQ(kh_mem_live(), live0) << "every session and buffer freed";
	}
	long live0 = 0;

	// Unprotect through the receive dispatcher; returns the result and
	// leaves the packet cut to its new length on success.
	int rx(Bytes &p, u32 addr = kAddr, u16 port = kPort)
	{
		int n = 0;
		int rc = srtp_rx_dispatch(addr, port, p.data(), (int)p.size(), &n);
		// On a refusal the size is left alone, so a test can check that the packet was not cut.
		// The result is 0 for accepted, 1 when no session matches and negative for a refusal.
		if (rc == 0) p.resize(n);
		return rc;
	}
	int tx(Bytes &p, u32 addr = kAddr, u16 port = kPort)
	{
		size_t len = p.size();
		// Lends the module 64 bytes behind the packet for the tag; afterwards the vector shrinks
		// to the protected length, or to the old one on failure.
		p.resize(len + 64);
		int n = 0;
		int rc = srtp_tx_dispatch(addr, port, p.data(), (int)len, 64, &n);
		p.resize(rc == 0 ? n : len);
		return rc;
	}
	srtp_head *rxs(u32 ssrc = 0) { return srtp_head_target(SRTP_LIST_RX, kAddr, kPort, ssrc); }
	srtp_head *txs(u32 ssrc = 0) { return srtp_head_target(SRTP_LIST_TX, kAddr, kPort, ssrc); }
};

// RFC 3711 B.3: labels 0, 2, 1 at index 0.
TEST_F(SrtpTest, KeyDerivationMatchesRfc3711B3)
{
	// Without SRTP_REQ_TX in the flags the session lands on the receive list, where rxs() looks
	// for it.
	ASSERT_EQ(add_session({}), 0);
	srtp_head *s = rxs();
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(Bytes(s->cur.keys.ek, s->cur.keys.ek + 16), hex("c61e7a93744f39ee10734afe3ff7a087"));
	EXPECT_EQ(Bytes(s->cur.keys.salt, s->cur.keys.salt + 14), hex("30cbbc08863d8c85d49db34a9ae1"));
	EXPECT_EQ(Bytes(s->cur.keys.ak, s->cur.keys.ak + 20), hex("cebe321f6ff7716b6fd4ab49af256a156d38baa4"));
	EXPECT_EQ(KEYS_EKLEN(&s->cur.keys), 16u);
	EXPECT_EQ(KEYS_AKLEN(&s->cur.keys), 20u);
	EXPECT_EQ(KEYS_SKLEN(&s->cur.keys), 14u);
}

TEST_F(SrtpTest, KeyDerivationForLongerKeysAndRtcpLabelsMatchesReference)
{
	struct {
		// Covers the 24 and 32 byte keys, for which B.3 has no vector, and the RTCP labels.
		int keylen;
		u32 flags;
	} cases[] = {{24, 0}, {32, 0}, {16, SRTP_REQ_RTCP}, {32, SRTP_REQ_RTCP}};
	u16 port = 5000;
	for (auto c : cases) {
		SessionSpec sp;
		sp.keylen = (u32)c.keylen;
		sp.flags = c.flags;
		// A port for each case keeps the four sessions apart, as a second one on the same address
		// and port would be refused.
		sp.port = port++;
		sp.key.resize(c.keylen);
		for (int i = 0; i < c.keylen; i++) sp.key[i] = (u8)(i * 13 + c.keylen);
		ASSERT_EQ(add_session(sp), 0);
		srtp_head *s = srtp_head_target(SRTP_LIST_RX, kAddr, sp.port, 0);
		ASSERT_NE(s, nullptr);
		// RTCP sessions derive from labels 3, 4 and 5 where RTP ones use 0, 1 and 2.
		int l0 = c.flags ? 3 : 0;
		auto ek = srtp_ref::kdf(sp.key, sp.salt, l0, c.keylen);
		auto ak = srtp_ref::kdf(sp.key, sp.salt, l0 + 1, 20);
		auto sk = srtp_ref::kdf(sp.key, sp.salt, l0 + 2, 14);
		EXPECT_EQ(Bytes(s->cur.keys.ek, s->cur.keys.ek + c.keylen), ek) << c.keylen;
		EXPECT_EQ(Bytes(s->cur.keys.ak, s->cur.keys.ak + 20), ak) << c.keylen;
		EXPECT_EQ(Bytes(s->cur.keys.salt, s->cur.keys.salt + 14), sk) << c.keylen;
	}
}

// RFC 3711 B.2: session key and salt give the keystream of the counters
// F0F1..FD0000, ...0001, ...0002 for SSRC 0 and index 0.
TEST_F(SrtpTest, CounterModeKeystreamMatchesRfc3711B2)
{
	ASSERT_EQ(add_session({}), 0);
	srtp_head *s = rxs();
	// B.2 starts from session keys, not master keys, so the derived ones are overwritten in place.
	std::memcpy(s->cur.keys.ek, hex("2b7e151628aed2a6abf7158809cf4f3c").data(), 16);
	std::memcpy(s->cur.keys.salt, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd").data(), 14);
	srtp_ctr_counter(s, 0, 0, 0);
	EXPECT_EQ(Bytes(s->cur.keys.ctr, s->cur.keys.ctr + 16), hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000"));
	// Zero plaintext makes the output equal to the keystream; 48 bytes cover three blocks and so
	// show the block counter stepping twice.
	u8 buf[48] = {};
	ASSERT_EQ(aes_ctr_crypto(s, buf, 48, 1), 0);
	EXPECT_EQ(Bytes(buf, buf + 48), hex("e03ead0935c95e80e166b16dd92b4eb4"
					   "d23513162b02d0f72a43a2fe4a5f97ab"
					   "41e95b3bb0a2e8dd477901e4fca894c0"));
}

// gwapp's profile: AES-CM-128, HMAC-SHA1-80, window 128.  Thousands of
// packets across a rollover, in both directions against the reference.
TEST_F(SrtpTest, InteroperatesWithReferenceAcrossRollover)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_SSRC | SRTP_REQ_TX;
	sp.ssrc = 0xdecafbad;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_SSRC;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref_rx(sp.key, sp.salt, 10, 128);
	srtp_ref::Context ref_tx(sp.key, sp.salt, 10, 128);

	std::mt19937 rng(kema_test_seed(3711));
	// SEQ runs from 65000 through 65535 in the first 536 packets, then from 0 to 2463, so the ROC
	// ends at 1 on both sides.
	u16 seq = 65000;
	for (int i = 0; i < 3000; i++, seq++) {
		Bytes plain = rtp_packet(seq, sp.ssrc, 160 + rng() % 40, (u8)i);
		if (i == 0) plain[1] |= 0x80; // the module marks its first packet
		// Module protects, reference unprotects.
		Bytes p = plain;
		ASSERT_EQ(tx(p), 0) << i;
		// Each direction works on its own copy, because protecting and unprotecting rewrite the
		// packet in place.
		Bytes q = p;
		ASSERT_TRUE(ref_rx.unprotect(q)) << i;
		ASSERT_EQ(q, plain) << i;
		// Reference protects, module unprotects.
		Bytes r = plain;
		ref_tx.protect(r);
		// Comparing ciphertext and tag, not just the round trip, catches an error that the module
		// would make the same way in both directions.
		ASSERT_EQ(r, p) << "both protect byte for byte " << i;
		ASSERT_EQ(rx(r), 0) << i;
		ASSERT_EQ(r, plain) << i;
	}
	EXPECT_EQ(rxs(sp.ssrc)->pkd.roc, 1u);
	EXPECT_EQ(txs(sp.ssrc)->pkd.roc, 1u);

	// Replays and forgeries are refused by both alike.
	Bytes last = rtp_packet((u16)(seq - 1), sp.ssrc, 100);
	// The tag is valid for this SEQ, so the refusal can only come from the replay check.
	Bytes lastp = last;
	ref_tx.protect(lastp); // the reference sender repeats its last SEQ
	Bytes a = lastp, b = lastp;
	EXPECT_EQ(rx(a), -21);
	EXPECT_FALSE(ref_rx.unprotect(b));
	Bytes fresh = rtp_packet(seq, sp.ssrc, 100);
	ref_tx.protect(fresh);
	// Byte 20 lies in the payload, behind the 12-byte header. SEQ is new here, so the replay check
	// passes and the tag decides.
	fresh[20] ^= 1;
	Bytes f2 = fresh;
	EXPECT_EQ(rx(fresh), -24);
	EXPECT_FALSE(ref_rx.unprotect(f2));
	EXPECT_EQ(rxs(sp.ssrc)->pkd.e_rp, 1u);
	EXPECT_EQ(rxs(sp.ssrc)->pkd.e_auth, 1u);
}

TEST_F(SrtpTest, CsrcAndExtensionAreSkippedAndCheckedAgainstLength)
{
	SessionSpec sp;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_TX;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	// Two CSRCs make the fixed part 20 bytes long, which is where the extension goes in; with its
	// 8 bytes the clear header ends at 28.
	Bytes plain = rtp_packet(7, 0x1234, 40, 0, 2);
	// Add a one-word extension after the CSRCs.
	plain[0] |= 0x10;
	Bytes ext = {0xbe, 0xde, 0x00, 0x01, 1, 2, 3, 4};
	plain.insert(plain.begin() + 20, ext.begin(), ext.end());
	plain[1] |= 0x80; // first packet: the module sets the marker
	Bytes p = plain;
	ASSERT_EQ(tx(p), 0);
	EXPECT_EQ(Bytes(p.begin(), p.begin() + 28), Bytes(plain.begin(), plain.begin() + 28)) << "header in clear";
	Bytes q = p;
	ASSERT_TRUE(ref.unprotect(q));
	ASSERT_EQ(rx(p), 0);
	EXPECT_EQ(p, plain);

	// Headers that claim more than the packet holds: refused, untouched.
	for (auto mutate : {+[](Bytes &b) { b[0] = 0x8f; },                          // 15 CSRCs
			    +[](Bytes &b) { b[0] = 0x90; b[14] = 0x40; b[15] = 0; }}) { // long extension
		// The packet has 30 bytes. Fifteen CSRCs would need a header of 72, and an extension of
		// 0x4000 words would need 65536 bytes more.
		Bytes bad = rtp_packet(9, 0x1234, 8);
		bad.resize(bad.size() + 10);
		mutate(bad);
		// The header length has to be checked before anything is deciphered or written, so the
		// bytes must come back unchanged.
		Bytes before = bad;
		EXPECT_EQ(rx(bad), -2);
		EXPECT_EQ(bad, before);
	}
}

TEST_F(SrtpTest, ReceiveEdgeCases)
{
	SessionSpec sp;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	// Protects with the reference at ROC 0: the SEQ steps back in this test are far below 32768,
	// so none of them counts as a rollover.
	auto send = [&](u16 seq) {
		Bytes p = rtp_packet(seq, 0x55667788, 50);
		ref.protect(p);
		return p;
	};
	// A copy is kept for the replay because rx deciphers p5 in place.
	Bytes p5 = send(5), keep = p5;
	ASSERT_EQ(rx(p5), 0);
	srtp_head *s = rxs();
	EXPECT_EQ(s->pkd.s_l, 5);
	EXPECT_EQ(s->pkd.roc, 0u);
	EXPECT_EQ(s->ssrc, 0x55667788u) << "SSRC learned";
	EXPECT_EQ(rx(keep), -21);
	EXPECT_EQ(s->pkd.e_rp, 1u);
	Bytes p300 = send(300);
	ASSERT_EQ(rx(p300), 0);
	// SEQ 100 is 200 behind the highest one, outside the window of 128. The code is the same -21
	// as for a replay, but e_win counts it instead of e_rp.
	Bytes p100 = send(100);
	EXPECT_EQ(rx(p100), -21);
	EXPECT_EQ(s->pkd.e_win, 1u);
	Bytes bad = send(301);
	bad.back() ^= 1;
	// The size is noted because a refused packet must not lose its tag.
	size_t n = bad.size();
	EXPECT_EQ(rx(bad), -24);
	EXPECT_EQ(bad.size(), n);
	EXPECT_EQ(s->pkd.e_auth, 1u);
	// The session was added without an SSRC and took the one of its first accepted packet, so a
	// properly protected packet from another source is now refused.
	Bytes other = rtp_packet(302, 0x99999999, 50);
	ref.protect(other);
	EXPECT_EQ(rx(other), -4) << "learned SSRC now filters";
	Bytes v1 = send(303);
	// The top two bits now say version 1 instead of 2.
	v1[0] = 0x40;
	EXPECT_EQ(rx(v1), -3);
	// 20 bytes cannot hold the 12-byte header and the 10-byte tag; the first byte still says
	// version 2, so length is what fails.
	Bytes tiny(20, 0x80);
	EXPECT_EQ(rx(tiny), -2);
	Bytes none = send(304);
	EXPECT_EQ(rx(none, kAddr, kPort + 1), 1) << "no session: not SRTP";
}

TEST_F(SrtpTest, TransmitMarksFirstPacketAndRefusesRepeatedSeq)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_TX;
	ASSERT_EQ(add_session(sp), 0);
	// b and c share SEQ 11. Sending both would use the same keystream twice, which is why the
	// module refuses the second.
	Bytes a = rtp_packet(10, 1, 20), b = rtp_packet(11, 1, 20), c = rtp_packet(11, 1, 20);
	ASSERT_EQ(tx(a), 0);
	EXPECT_EQ(a[1] & 0x80, 0x80);
	ASSERT_EQ(tx(b), 0);
	EXPECT_EQ(b[1] & 0x80, 0);
	EXPECT_EQ(tx(c), -21);
	Bytes room_less = rtp_packet(12, 1, 20);
	int n;
	// Called without the tx helper, which would lend 64 bytes; here there are 4 for a tag of 10.
	EXPECT_EQ(srtp_tx_dispatch(kAddr, kPort, room_less.data(), (int)room_less.size(), 4, &n), -2)
		<< "no room for the tag";
}

TEST_F(SrtpTest, RocTransmissionEveryFourthPacket)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_TX | SRTP_REQ_ROCRATE;
	sp.rate = 4;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_ROCRATE;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	// The counter wraps from 65535 to 0, giving 16 packets; SEQ 65532, 0, 4 and 8 carry the ROC,
	// so both sides of the rollover are covered.
	for (u16 seq = 65530; seq != 10; seq++) {
		Bytes plain = rtp_packet(seq, 7, 30);
		Bytes p = plain;
		ASSERT_EQ(tx(p), 0);
		Bytes want = plain;
		// The marker is set before protecting because the tag covers it.
		if (seq == 65530) want[1] |= 0x80;
		ref.protect(want);
		u32 roc = seq < 100 ? 1 : 0;
		if (seq % 4 == 0) {
			// The ROC replaces the last 4 bytes of the tag field.
			Bytes w = want;
			// The first 6 of the 10 tag bytes stay as computed; the ROC goes over the rest in
			// network order.
			for (int i = 0; i < 4; i++) w[w.size() - 4 + i] = (u8)(roc >> (24 - 8 * i));
			EXPECT_EQ(p, w) << seq;
		} else {
			EXPECT_EQ(p, want) << seq;
		}
		Bytes r = p;
		ASSERT_EQ(rx(r), 0) << seq;
		Bytes again = p;
		EXPECT_EQ(rx(again), -21) << "carrying packets pass the replay check too " << seq;
	}
}

TEST_F(SrtpTest, CarriedRocAheadByMoreThanOneIsApplied)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_ROCRATE;
	sp.rate = 4;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	Bytes p = rtp_packet(7, 7, 30);
	ref.protect(p);
	ASSERT_EQ(rx(p), 0);
	// A sender three rollovers on (the reference at ROC 3).
	srtp_ref::Context ahead(sp.key, sp.salt, 10, 128);
	// protect raises the ROC only when SEQ falls behind the last one, so sending SEQ 8 right after
	// this stays at ROC 3.
	ahead.set_index(3, 8);
	Bytes q = rtp_packet(8, 7, 30);
	ahead.protect(q);
	// SEQ 8 is a multiple of the rate, so this packet is one that carries the ROC. Judged by SEQ
	// alone, 8 after 7 would be taken for ROC 0 and the tag would not match.
	for (int i = 0; i < 4; i++) q[q.size() - 4 + i] = (u8)(3u >> (24 - 8 * i));
	ASSERT_EQ(rx(q), 0);
	EXPECT_EQ(rxs()->pkd.roc, 3u);
	EXPECT_EQ(rxs()->pkd.s_l, 8);
	// SEQ 9 carries no ROC, so it passes only if the receiver kept the value from the packet
	// before.
	Bytes r = rtp_packet(9, 7, 30);
	ahead.protect(r);
	EXPECT_EQ(rx(r), 0) << "later packets are estimated at ROC 3";
}

TEST_F(SrtpTest, RtcpBothWaysAndClearEFlag)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_RTCP | SRTP_REQ_TX;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_RTCP;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	// The length field of 6 means 7 words, which are these 8 header bytes and the 20 added below.
	Bytes rtcp = {0x80, 200, 0, 6, 0xca, 0xfe, 0xba, 0xbe};
	for (int i = 0; i < 20; i++) rtcp.push_back((u8)i);
	for (u32 idx = 1; idx <= 3; idx++) {
		Bytes p = rtcp;
		ASSERT_EQ(tx(p), 0);
		Bytes q = p;
		u32 got = 0;
		ASSERT_TRUE(ref.unprotect_rtcp(q, &got));
		EXPECT_EQ(got, idx) << "first SRTCP index is 1";
		EXPECT_EQ(q, rtcp);
		ASSERT_EQ(rx(p), 0);
		EXPECT_EQ(p, rtcp);
	}
	// E flag clear: authenticated, not deciphered.
	Bytes clear = rtcp;
	// Index 9 is ahead of the 3 seen so far, so the packet is new to the receiver.
	ref.protect_rtcp(clear, 9, false);
	Bytes c2 = clear;
	ASSERT_EQ(rx(c2), 0);
	EXPECT_EQ(c2, rtcp);
	Bytes enc = rtcp;
	ref.protect_rtcp(enc, 10, true);
	// Byte 9 lies in the enciphered part. The packet must fail on its tag and leave index 10
	// unused.
	enc[9] ^= 0xff;
	EXPECT_EQ(rx(enc), -24);
	Bytes old = rtcp;
	// Index 9 was already taken by the packet sent in clear. The E flag is not part of the index,
	// so setting it does not make the packet new.
	ref.protect_rtcp(old, 9, true);
	EXPECT_EQ(rx(old), -21);
}

TEST_F(SrtpTest, LifetimeExpiresAndNextKeySetTakesOver)
{
	SessionSpec sp;
	// Three packets are allowed, and the fourth is refused with -20 although its tag is right.
	sp.lifetime = 3;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	for (u16 seq = 1; seq <= 3; seq++) {
		Bytes p = rtp_packet(seq, 5, 20);
		ref.protect(p);
		ASSERT_EQ(rx(p), 0);
	}
	Bytes p4 = rtp_packet(4, 5, 20);
	ref.protect(p4);
	EXPECT_EQ(rx(p4), -20);
	EXPECT_EQ(rxs()->pkd.e_expr, 1u);
	// Command 202 on an expired set switches at once.
	SessionSpec nk = sp;
	nk.key = hex("00112233445566778899aabbccddeeff");
	nk.lifetime = 0;
	auto r = make_req(nk);
	ASSERT_EQ(ioctl(SRTP_IOC_REKEY, &r), 0);
	srtp_ref::Context ref2(nk.key, nk.salt, 10, 128);
	// The new set goes on with the session's numbering: SEQ 5 follows 4 and the ROC is still 0.
	ref2.set_index(0, 4);
	Bytes p5 = rtp_packet(5, 5, 20);
	ref2.protect(p5);
	EXPECT_EQ(rx(p5), 0);
	// next-ms=0 shows that the new set became the current one and none is left waiting.
	EXPECT_NE(report().find("\tms=1 next-ms=0\n\r"), std::string::npos);
}

TEST_F(SrtpTest, RekeyOnValidSetWaitsAndSwitchesAtExpiry)
{
	SessionSpec sp;
	sp.lifetime = 2;
	ASSERT_EQ(add_session(sp), 0);
	SessionSpec nk = sp;
	nk.key = hex("ffeeddccbbaa99887766554433221100");
	nk.lifetime = 0;
	auto r = make_req(nk);
	ASSERT_EQ(ioctl(SRTP_IOC_REKEY, &r), 0);
	// While the old set is still good the new one waits in the next slot, with its session keys
	// shown as ready.
	std::string rep = report();
	EXPECT_NE(rep.find("\tms=1 next-ms=1\n\r"), std::string::npos) << rep;
	EXPECT_NE(rep.find("\tss=1 next-ss=1\n\r"), std::string::npos);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128), ref2(nk.key, nk.salt, 10, 128);
	Bytes p1 = rtp_packet(1, 5, 20), p2 = rtp_packet(2, 5, 20), p3 = rtp_packet(3, 5, 20);
	ref.protect(p1);
	ref.protect(p2);
	// p3 is protected under the new key and p1 and p2 under the old, so each accepted packet
	// proves which set was in use.
	ref2.set_index(0, 2);
	ref2.protect(p3);
	ASSERT_EQ(rx(p1), 0);
	ASSERT_EQ(rx(p2), 0) << "the second packet expires the set and switches";
	ASSERT_EQ(rx(p3), 0);
	srtp_query_req q{};
	q.addr = kAddr;
	q.port = kPort;
	ASSERT_EQ(ioctl(SRTP_IOC_QUERY, &q), 0);
	EXPECT_EQ(q.state & 3, 1);
	u64 pk;
	std::memcpy(&pk, q.cur_pkts, 8);
	// The count belongs to the new set, which has taken p3 alone; the two packets under the old
	// key are not carried over.
	EXPECT_EQ(pk, 1u);
}

TEST_F(SrtpTest, SessionCommandsAndReport)
{
	SessionSpec a;
	a.window = 128;
	ASSERT_EQ(add_session(a), 0);
	// A second session with the same address, port and direction is a duplicate.
	EXPECT_EQ(add_session(a), -604);
	std::string rep = report();
	EXPECT_NE(rep.find(" [RX INFO(index=0)]\n\r"), std::string::npos);
	EXPECT_NE(rep.find("\tpkd window=128 roc=0 s_l=0\n\r"), std::string::npos) << rep;
	EXPECT_NE(rep.find("\tdest: 10.0.0.2:4000\n\r"), std::string::npos);
	EXPECT_NE(rep.find("\tms_mode=aes-ctr-128\n\r"), std::string::npos);
	EXPECT_NE(rep.find("\tms_auth=hmac-sha1\n\r"), std::string::npos);
	EXPECT_NE(rep.find(" [RX INFO(end)]\n\r [TX INFO(end)]\n\r"), std::string::npos);

	// Each row changes one setting and names text the report must hold: window 0 becomes 64 and
	// 1000 becomes 256, and a claimed salt of 32 bytes is used as 14.
	struct {
		u16 window;
		u32 cipher, family;
		bool marker;
		u32 saltlen;
		const char *want;
	} rows[] = {
		{0, 1, 0, true, 14, "\tpkd window=64 "},
		{1000, 1, 0, true, 14, "\tpkd window=256 "},
		{64, 1, 1, true, 14, "\tms_mode=aria-ctr-128\n\r"},
		{64, 1, 1, false, 14, "\tms_mode=aes-ctr-128\n\r"},
		{64, 3, 0, true, 14, "\tms_mode=null-128\n\r"},
		{64, 1, 0, true, 32, "mk=16 msk=14 "},
	};
	u16 port = 6000;
	for (auto &r : rows) {
		// Drops the session of the row before, so that the wanted text cannot be found in an older
		// entry.
		crypto_init(0, nullptr);
		crypto_init(1, nullptr);
		SessionSpec s;
		s.port = port++;
		s.window = r.window;
		s.cipher = r.cipher;
		s.family = r.family;
		s.marker = r.marker;
		s.saltlen = r.saltlen;
		// Extended to 32 bytes so that the row claiming that length really supplies them.
		s.salt.resize(32, 0x77);
		ASSERT_EQ(add_session(s), 0);
		EXPECT_NE(report().find(r.want), std::string::npos) << r.want << "\n" << report();
	}
	crypto_init(0, nullptr);
	crypto_init(1, nullptr);

	// SSRC-fixed and not mixed on one address and port.
	SessionSpec f;
	f.flags = SRTP_REQ_SSRC;
	f.ssrc = 0xa;
	ASSERT_EQ(add_session(f), 0);
	f.ssrc = 0xb;
	ASSERT_EQ(add_session(f), 0);
	SessionSpec nf;
	// Two fixed SSRCs may share an address and port, but a session that takes any SSRC may not
	// join them.
	EXPECT_EQ(add_session(nf), -602);

	// Port 9 is held by no session, so these rows cannot run into the conflict with the fixed-SSRC
	// sessions on the default port.
	struct {
		SessionSpec s;
		int want;
	} errs[] = {
		{[] { SessionSpec s; s.addr = 0; return s; }(), -600},
		{[] { SessionSpec s; s.flags = SRTP_REQ_SSRC; return s; }(), -601},
		{[] { SessionSpec s; s.port = 9; s.keylen = 33; return s; }(), -606},
		{[] { SessionSpec s; s.port = 9; s.saltlen = 33; return s; }(), -607},
		{[] { SessionSpec s; s.port = 9; s.add = false; return s; }(), -603},
	};
	for (auto &e : errs) EXPECT_EQ(add_session(e.s), e.want);
	SessionSpec t;
	t.flags = SRTP_REQ_TX;
	// Makes the first allocation fail. The add must report it and leave the transmit list empty,
	// and the same request has to work once 0 turns the failure off.
	kh_mem_fail_nth(1);
	EXPECT_EQ(add_session(t), -608);
	kh_mem_fail_nth(0);
	EXPECT_EQ(srtp_head_index(SRTP_LIST_TX, 0), nullptr);
	ASSERT_EQ(add_session(t), 0);
	// Command 205 is one the module does not take; it answers with a code of its own.
	EXPECT_EQ(ioctl(205, &t), -501);

	// 211 with flags 0 and nothing else frees every receive session.
	srtp_delete_req d{};
	ASSERT_EQ(ioctl(SRTP_IOC_DELETE, &d), 0);
	EXPECT_EQ(srtp_head_index(SRTP_LIST_RX, 0), nullptr);
	// The delete without SRTP_REQ_TX must leave the transmit session in place; the next request
	// removes it.
	EXPECT_NE(srtp_head_index(SRTP_LIST_TX, 0), nullptr);
	d.flags = SRTP_REQ_TX;
	ASSERT_EQ(ioctl(SRTP_IOC_DELETE, &d), 0);
	EXPECT_EQ(srtp_head_index(SRTP_LIST_TX, 0), nullptr);
}

// The session itself is accepted with this cipher, and the error shows only when a packet arrives.
TEST_F(SrtpTest, InvalidCipherFailsEveryPacket)
{
	SessionSpec sp;
	sp.cipher = 3;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(hex("00000000000000000000000000000000"), Bytes(14, 0), 10, 128);
	Bytes p = rtp_packet(1, 1, 20);
	// Keys stay zero: with a tag computed under the zero auth key the
	// packet authenticates, and then the cipher refuses it.
	ref.zero_keys();
	ref.protect(p);
	EXPECT_EQ(rx(p), -25);
	// Counted apart from e_auth, since the tag check had already passed.
	EXPECT_EQ(rxs()->pkd.e_hwcr, 1u);
}

TEST_F(SrtpTest, AriaCounterModeSessionsInteroperateWithReference)
{
	for (int keylen : {16, 32}) {
		// Empties the lists so that the second key length can use the same address and port.
		crypto_init(0, nullptr);
		crypto_init(1, nullptr);
		SessionSpec sp;
		sp.family = 1;
		sp.keylen = (u32)keylen;
		// Leaves the 16-byte key as it is and pads it with 0x3c for the 32-byte round.
		sp.key.resize(keylen, 0x3c);
		ASSERT_EQ(add_session(sp), 0);
		sp.flags = SRTP_REQ_TX;
		ASSERT_EQ(add_session(sp), 0);
		srtp_ref::Context ref_tx(sp.key, sp.salt, 10, 128, /*aria=*/true);
		srtp_ref::Context ref_rx(sp.key, sp.salt, 10, 128, /*aria=*/true);
		for (u16 seq = 1; seq < 50; seq++) {
			Bytes plain = rtp_packet(seq, 0xabc, 100 + seq);
			Bytes p = plain;
			ASSERT_EQ(tx(p), 0);
			Bytes want = plain;
			if (seq == 1) want[1] |= 0x80;
			// Saved before protect replaces want with ciphertext, to compare with what the
			// reference recovers.
			Bytes w2 = want;
			ref_tx.protect(want);
			ASSERT_EQ(p, want) << keylen << " " << seq;
			ASSERT_TRUE(ref_rx.unprotect(p));
			EXPECT_EQ(p, w2);
			Bytes r = plain;
			// Puts the reference sender back by one packet, as it has already sent this SEQ.
			// Unlike p, r never has the marker set, so the first round gives the receiver a packet
			// the module did not produce.
			ref_tx.set_index(0, (u16)(seq - 1));
			ref_tx.protect(r);
			ASSERT_EQ(rx(r), 0) << keylen << " " << seq;
			EXPECT_EQ(r, plain);
		}
	}
}

// The packet entry points on socket buffers: lengths of IP and UDP follow.
TEST_F(SrtpTest, SkbEntryPointsAdjustIpAndUdpLengths)
{
	SessionSpec sp;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_TX;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	// Puts a 20-byte IP header and an 8-byte UDP header before the payload. Total length is at
	// byte 2 and UDP length at byte 24; both must follow when a tag is added or removed. Checksums
	// are left zero.
	auto ip_udp = [](const Bytes &payload) {
		Bytes p(28 + payload.size());
		std::copy(payload.begin(), payload.end(), p.begin() + 28);
		p[0] = 0x45;
		p[2] = (u8)((28 + payload.size()) >> 8), p[3] = (u8)(28 + payload.size());
		p[8] = 64, p[9] = 17;
		p[12] = 10, p[15] = 1;                                   // 10.0.0.1
		p[16] = 10, p[19] = 2;                                   // 10.0.0.2
		p[20] = 0x13, p[21] = 0x88, p[22] = kPort >> 8, p[23] = kPort & 0xff;
		p[24] = (u8)((8 + payload.size()) >> 8), p[25] = (u8)(8 + payload.size());
		return p;
	};
	auto be16at = [](const u8 *q) { return q[0] << 8 | q[1]; };

	// Receive: skb->data at the IP header.
	Bytes plain = rtp_packet(3, 0x4321, 60);
	Bytes prot = plain;
	ref.protect(prot);
	Bytes pkt = ip_udp(prot);
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	std::memcpy(skb_put(skb, (unsigned)pkt.size()), pkt.data(), pkt.size());
	ASSERT_EQ(srtp_in_process(skb, kAddr, kPort), 0);
	// 28 header bytes, 72 of RTP and the tag make 110; without the tag 100 remain, and the UDP
	// length becomes 80.
	ASSERT_EQ(skb->len, pkt.size() - 10);
	EXPECT_EQ(be16at(skb->data + 2), (int)skb->len);
	EXPECT_EQ(be16at(skb->data + 24), (int)skb->len - 20);
	EXPECT_EQ(Bytes(skb->data + 28, skb->data + skb->len), plain);
	// No session listens on that port, so the packet is reported as not SRTP.
	EXPECT_EQ(srtp_in_process(skb, kAddr, kPort + 7), 1);
	kfree_skb(skb);

	// Transmit: skb->data at the link header, tag appended in the room.
	Bytes out = ip_udp(rtp_packet(9, 0x4321, 60));
	// Besides the packet there are 64 spare bytes at the tail, into which the tag is written.
	skb = alloc_skb(2 + 14 + (unsigned)out.size() + 64, GFP_KERNEL);
	skb_reserve(skb, 2); // the IP header word-aligned behind the link header
	u8 *d = skb_put(skb, 14 + (unsigned)out.size());
	std::memset(d, 0, 14);
	std::memcpy(d + 14, out.data(), out.size());
	unsigned len = skb->len;
	ASSERT_EQ(srtp_out_process(nullptr, skb), 0);
	ASSERT_EQ(skb->len, len + 10);
	// The link header's 14 bytes are not part of the IP length: 124 bytes in the buffer give 110
	// for IP and 90 for UDP.
	EXPECT_EQ(be16at(skb->data + 14 + 2), (int)skb->len - 14);
	EXPECT_EQ(be16at(skb->data + 14 + 24), (int)skb->len - 34);
	Bytes got(skb->data + 14 + 28, skb->data + skb->len);
	ASSERT_TRUE(ref.unprotect(got));
	Bytes want = rtp_packet(9, 0x4321, 60);
	want[1] |= 0x80;
	EXPECT_EQ(got, want);
	kfree_skb(skb);
}

// Mangled and random packets from a peer: refused with a code, never a
// read or write outside the packet (run under the address sanitizer).
TEST_F(SrtpTest, MangledPacketsAreRefusedCleanly)
{
	SessionSpec sp;
	ASSERT_EQ(add_session(sp), 0);
	// A receive session for RTCP on the next port lets every mangled packet go through both
	// parsers.
	sp.port = kPort + 1;
	sp.flags = SRTP_REQ_RTCP;
	ASSERT_EQ(add_session(sp), 0);
	srtp_ref::Context ref(sp.key, sp.salt, 10, 128);
	std::mt19937 rng(kema_test_seed(4711));
	int accepted = 0;
	for (int i = 0; i < 20000; i++) {
		Bytes p;
		if (i % 2) {
			p = rtp_packet((u16)(i + 100), 0x55, rng() % 80, (u8)i, (int)(rng() % 3));
			ref.protect(p);
			// Each XOR value is 1 to 255, so one change always alters its byte, while two on the
			// same byte can cancel out.
			for (int k = 0, n = 1 + (int)(rng() % 4); k < n; k++) p[rng() % p.size()] ^= (u8)(1 + rng() % 255);
			// About a quarter are also cut, to any length from 0 to the full size.
			if (rng() % 4 == 0) p.resize(rng() % (p.size() + 1));
		} else {
			p.resize(rng() % 120);
			for (auto &b : p) b = (u8)rng();
			// Forces version 2, since the version check would otherwise turn away most random
			// packets before the later parsing.
			if (!p.empty()) p[0] = (u8)(0x80 | (p[0] & 0x3f));
		}
		// Exactly-sized heap copies so any overrun is caught.
		for (u16 port : {kPort, (u16)(kPort + 1)}) {
			// An empty packet still gets a one-byte buffer, so the pointer is valid while the
			// length passed is 0.
			std::unique_ptr<u8[]> buf(new u8[p.size() ? p.size() : 1]);
			if (!p.empty()) std::memcpy(buf.get(), p.data(), p.size());
			int n = 0;
			int rc = srtp_rx_dispatch(kAddr, port, buf.get(), (int)p.size(), &n);
			// A result of 1 would mean no session was found, and both ports have one.
			ASSERT_LE(rc, 0);
			if (rc == 0) {
				accepted++;
				ASSERT_LE(n, (int)p.size());
			}
		}
	}
	// A small number is allowed because changes that cancel out leave a valid packet.
	EXPECT_LT(accepted, 50) << "almost nothing mangled authenticates";
}

} // namespace

#ifdef SRTP_JUDGE
#include "kmod/tests/srtp_judge.h"

namespace {

// libsrtp as the judge, for gwapp's profile (AES-CM-128, HMAC-SHA1-80,
// window 128): both protect byte for byte across a rollover, each
// unprotects the other, and both refuse the same replays and forgeries.
TEST_F(SrtpTest, InteroperatesWithLibsrtpAcrossRollover)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_SSRC | SRTP_REQ_TX;
	sp.ssrc = 0xdecafbad;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_SSRC;
	ASSERT_EQ(add_session(sp), 0);
	// The judge gets the same master key and salt and derives its session keys itself, so key
	// derivation is compared as well.
	SrtpJudge lib(sp.key, sp.salt);
	ASSERT_TRUE(lib.ok());

	std::mt19937 rng(kema_test_seed(6904));
	// The first 1536 packets use up the SEQ values to 65535; the rest run from 0 to 2463 at ROC 1.
	u16 seq = 64000;
	for (int i = 0; i < 4000; i++, seq++) {
		Bytes plain = rtp_packet(seq, sp.ssrc, 20 + rng() % 300, (u8)i);
		if (i == 0)
			plain[1] |= 0x80; // the module marks its first packet
		Bytes ours = plain;
		ASSERT_EQ(tx(ours), 0) << i;
		Bytes theirs = plain;
		ASSERT_TRUE(lib.run("P", theirs)) << i;
		ASSERT_EQ(ours, theirs) << "byte for byte at " << i;
		// The judge opens what the module sealed, and below the module opens what the judge
		// sealed, each on its own copy.
		Bytes back = ours;
		ASSERT_TRUE(lib.run("U", back)) << i;
		ASSERT_EQ(back, plain) << i;
		ASSERT_EQ(rx(theirs), 0) << i;
		ASSERT_EQ(theirs, plain) << i;
	}
	EXPECT_EQ(rxs(sp.ssrc)->pkd.roc, 1u);

	// A forged packet and a replayed one: both refuse them.
	Bytes forged = rtp_packet(seq, sp.ssrc, 100);
	ASSERT_EQ(tx(forged), 0);
	// Changed after the module protected it, so everything but this payload byte is genuine.
	forged[30] ^= 0x01;
	Bytes f2 = forged;
	EXPECT_EQ(rx(forged), -24);
	EXPECT_FALSE(lib.run("U", f2));
	// The SEQ goes one further because the module has already sent the forged packet's number and
	// would refuse to send it again.
	Bytes good = rtp_packet((u16)(seq + 1), sp.ssrc, 100);
	ASSERT_EQ(tx(good), 0);
	// Four copies, since each side needs the packet once as new and once as a replay, and a
	// successful unprotect overwrites it.
	Bytes l1 = good, l2 = good, m1 = good, m2 = good;
	ASSERT_TRUE(lib.run("U", l1));
	EXPECT_FALSE(lib.run("U", l2)) << "libsrtp refuses the replay";
	ASSERT_EQ(rx(m1), 0);
	EXPECT_EQ(rx(m2), -21) << "the module refuses the replay";
}

TEST_F(SrtpTest, SrtcpInteroperatesWithLibsrtp)
{
	SessionSpec sp;
	sp.flags = SRTP_REQ_RTCP | SRTP_REQ_TX;
	ASSERT_EQ(add_session(sp), 0);
	sp.flags = SRTP_REQ_RTCP;
	ASSERT_EQ(add_session(sp), 0);
	SrtpJudge lib(sp.key, sp.salt);
	ASSERT_TRUE(lib.ok());
	Bytes rtcp = {0x80, 200, 0, 6, 0xca, 0xfe, 0xba, 0xbe};
	for (int i = 0; i < 20; i++)
		rtcp.push_back((u8)i);
	// Both senders count their own SRTCP index, so the 50 rounds also show that each receiver
	// follows the other's numbering.
	for (int i = 0; i < 50; i++) {
		Bytes ours = rtcp;
		ASSERT_EQ(tx(ours), 0) << i;
		ASSERT_TRUE(lib.run("UC", ours)) << i;
		EXPECT_EQ(ours, rtcp) << i;
		// Starts again from the plain packet so that the judge protects under its own index, not
		// one the module chose.
		Bytes theirs = rtcp;
		ASSERT_TRUE(lib.run("PC", theirs)) << i;
		ASSERT_EQ(rx(theirs), 0) << i;
		EXPECT_EQ(theirs, rtcp) << i;
	}
}

} // namespace
#endif
