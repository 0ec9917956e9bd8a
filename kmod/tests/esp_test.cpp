// IPsec ESP and UDP-encapsulated ESP, the ESP commands and the crypto
// command dispatcher.  The judge is an ESP written here from RFC 4303 on
// OpenSSL's DES/3DES-CBC (the module carries no integrity check value).
#include <gtest/gtest.h>
#include "platform/testing/seed.h"
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "kmod/crypto.h"
#include "platform/kernel/crypto_engine.h"
#include "kmod/esp.h"
#include "platform/kernel/khost.h"
}
#include <linux/seq_file.h>
#include <linux/skbuff.h>

namespace {

using Bytes = std::vector<u8>;

// Exercises the ESP transmit and receive paths, the commands that manage security associations
// (SAs), and the dispatcher in front of the cipher commands. Packets are built as byte vectors,
// passed through the module in place, and opened or produced on the other side by a small ESP
// written on OpenSSL. SAs are set up by command first, because both directions look them up per
// packet. The SAs, their sequence numbers and learned peer addresses live in the module between
// calls, so the order of packets inside a test matters. The fixture also compares the count of
// live allocations, so a leak on an error path fails the test.
constexpr u32 kLocal = 0x0a000001;  // 10.0.0.1, the board
constexpr u32 kPeer = 0x0a000063;   // 10.0.0.99
constexpr u32 kNatOut = 0xc0a80107; // 192.168.1.7, the peer's outer address
constexpr u16 kPort = 0x4e20;       // 20000

u16 be16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
u32 be32(const u8 *p) { return (u32)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put16(u8 *p, u16 v) { p[0] = (u8)(v >> 8), p[1] = (u8)v; }
void put32(u8 *p, u32 v) { for (int i = 0; i < 4; i++) p[i] = (u8)(v >> (24 - 8 * i)); }

// Internet checksum over an even number of bytes. With the field zeroed it yields the value to
// store; over a finished header it yields 0, which is how the tests verify one.
u16 ip_csum(const u8 *h, int n)
{
	u32 s = 0;
	for (int i = 0; i < n; i += 2) s += be16(h + i);
	while (s >> 16) s = (s & 0xffff) + (s >> 16);
	return (u16)~s;
}

// Makes a 20-byte header without options. The checksum is filled in last, while its own field is
// still zero.
Bytes ipv4(u32 src, u32 dst, u8 proto, const Bytes &payload)
{
	Bytes p(20);
	p[0] = 0x45;
	put16(&p[2], (u16)(20 + payload.size()));
	p[8] = 64;
	p[9] = proto;
	put32(&p[12], src);
	put32(&p[16], dst);
	put16(&p[10], ip_csum(p.data(), 20));
	p.insert(p.end(), payload.begin(), payload.end());
	return p;
}

Bytes udp(u16 sport, u16 dport, size_t n, u8 fill = 0x30)
{
	Bytes u(8 + n);
	put16(&u[0], sport);
	put16(&u[2], dport);
	put16(&u[4], (u16)(8 + n));
	// Not a valid checksum but a non-zero marker, so the tests can see the module clear the field.
	put16(&u[6], 0xbeef);
	for (size_t i = 0; i < n; i++) u[8 + i] = (u8)(fill + i);
	return u;
}

// Input must be whole 8-byte blocks: there is no final call, so a trailing part would be dropped.
// An 8-byte key is repeated three times, which reduces triple DES to DES.
Bytes cbc(const Bytes &key, const u8 *iv, const Bytes &in, bool enc)
{
	Bytes k = key;
	// Both insertions copy from key, not from k, because growing k would invalidate iterators into
	// itself.
	if (k.size() == 8) k.insert(k.end(), key.begin(), key.end()), k.insert(k.end(), key.begin(), key.end());
	EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
	Bytes out(in.size() + 8);
	int n = 0;
	EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, k.data(), iv, enc);
	EVP_CIPHER_CTX_set_padding(c, 0);
	EVP_CipherUpdate(c, out.data(), &n, in.data(), (int)in.size());
	EVP_CIPHER_CTX_free(c);
	out.resize(n);
	return out;
}

// RFC 4303 payload (SPI, sequence, IV, ciphertext of data || pad || pad
// length || next header) with the pad bytes 1, 2, ...
Bytes ref_esp(const Bytes &key, u32 spi, u32 seq, const Bytes &inner, u8 next = 17, int extra_pad = 0)
{
	Bytes pt = inner;
	int pad = 0;
	while ((pt.size() + pad + 2) % 8) pad++;
	// The padding so far makes data, pad and the two trailer bytes a multiple of 8: 32 bytes need
	// 6. An extra pad must therefore be a multiple of 8 too, and the total must fit the one-byte
	// length field.
	pad += extra_pad;
	for (int i = 1; i <= pad; i++) pt.push_back((u8)i);
	pt.push_back((u8)pad);
	pt.push_back(next);
	// The low byte of the sequence number makes the reference IV differ between neighbouring
	// packets.
	u8 iv[8] = {1, 2, 3, 4, 5, 6, 7, (u8)seq};
	Bytes out(16);
	put32(&out[0], spi);
	put32(&out[4], seq);
	std::memcpy(&out[8], iv, 8);
	auto ct = cbc(key, iv, pt, true);
	out.insert(out.end(), ct.begin(), ct.end());
	return out;
}

// Decipher the module's ESP payload; returns the inner datagram, or empty.
Bytes ref_open(const Bytes &key, const u8 *esp, size_t n, u32 *spi, u32 *seq)
{
	*spi = be32(esp);
	*seq = be32(esp + 4);
	// Ciphertext starts after 16 bytes of SPI, sequence number and IV, so n must be at least 16.
	Bytes ct(esp + 16, esp + n);
	if (ct.empty() || ct.size() % 8) return {};
	auto pt = cbc(key, esp + 8, ct, false);
	u8 next = pt.back(), pad = pt[pt.size() - 2];
	// The pad length is checked against the plaintext before it is used as an index in the loop
	// below.
	if (next != 17 || pad + 2u > pt.size()) return {};
	for (int i = 0; i < pad; i++)
		if (pt[pt.size() - 2 - pad + i] != i + 1) return {};
	pt.resize(pt.size() - 2 - pad);
	return pt;
}

// Calls the module's command handler directly, with the record's address as the argument, as a
// user-space ioctl would pass it.
int ioctl(unsigned cmd, void *rec) { return crypto_ioctl(nullptr, nullptr, cmd, (unsigned long)rec); }

// Without an explicit algorithm an 8-byte key means DES and any other length triple DES, even an
// empty key. A delete request therefore has to set alg back to 0 after this call.
esp_sa_req sa_req(u32 flags, u32 addr, u16 port, u32 spi, const Bytes &key, u32 alg = 0, u32 pair = 0)
{
	esp_sa_req r{};
	r.flags = flags;
	r.addr = addr;
	r.port = port;
	r.spi = spi;
	r.alg = alg ? alg : key.size() == 8 ? 0x8002 : 0x10002;
	if (!key.empty()) std::memcpy(r.key, key.data(), key.size());
	r.keylen = (u32)key.size();
	r.ivlen = 8;
	r.pair_spi = pair;
	return r;
}

// Captures the text of the proc report through a hand-made seq_file; the length comes from
// m.count, not from a terminator.
std::string report()
{
	static char buf[8192];
	seq_file m{};
	m.buf = buf;
	m.size = sizeof(buf);
	crypto_show(&m);
	return std::string(buf, m.count);
}

// Starts the engine and the crypto layer for each test and checks at the end that shutting down
// released whatever the test allocated.
class EspTest : public testing::Test {
protected:
	void SetUp() override
	{
		crypto_engine_reset();
		// Taken before crypto_init, so memory that the initialisation itself allocates is covered
		// as well.
		live0 = kh_mem_live();
		ASSERT_EQ(crypto_init(1, nullptr), 0);
	}
	void TearDown() override
	{
		crypto_init(0, nullptr);
		EXPECT_EQ(kh_mem_live(), live0) << "every SA, record and buffer freed";
	}
	// Receive: the packet is cut to its new length on success.
	int rx(Bytes &p)
	{
		// The packet is rewritten in place, so a test that wants to send it twice must copy it
		// beforehand.
		int n = 0;
		int rc = ipsec_in_process_ip(p[9], p.data(), (int)p.size(), &n);
		if (rc == 0) p.resize(n);
		return rc;
	}
	// Room is the spare space behind the packet that the module may grow into. After a failure the
	// vector goes back to its old length.
	int tx(Bytes &p, int room = 64)
	{
		size_t len = p.size();
		p.resize(len + room);
		int n = 0;
		int rc = ipsec_out_process_ip(p.data(), (int)len, room, &n);
		p.resize(rc == 0 ? n : len);
		return rc;
	}
	// Fetches record n of the SA at position sa in a list. Tests read counters and learned
	// addresses through it.
	esp_target *rec(int list, int sa, int n)
	{
		return esp_index_target(esp_head_index(esp_list(list), sa), n);
	}
	long live0 = 0;
	Bytes des = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
	Bytes tdes = Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
			   0x76, 0x54, 0x32, 0x10, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};
};

TEST_F(EspTest, PlainEspBothWaysWithReference)
{
	for (auto key : {des, tdes}) {
		// Restarting the layer drops the previous key's SAs, so sequence numbers begin at 1 again,
		// as the gseq check expects.
		crypto_init(0, nullptr);
		crypto_init(1, nullptr);
		u32 spi = 0x1234 << 16 | kPort; // receive SAs are found by the SPI's low half
		auto r = sa_req(0, kLocal, kPort, spi, key);
		ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &r), 0);
		// The transmit SA is chosen by the destination address and port of the outgoing datagram,
		// which is why it holds the peer's.
		auto t = sa_req(ESP_REQ_TX, kPeer, kPort, 0x5555, key);
		ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &t), 0);
		for (u32 i = 1; i <= 20; i++) {
			// Module transmits, reference opens.
			Bytes dgram = udp(kPort, kPort, 20 + i);
			Bytes p = ipv4(kLocal, kPeer, 17, dgram);
			ASSERT_EQ(tx(p), 0);
			EXPECT_EQ(p[9], 50);
			EXPECT_EQ(be16(&p[2]), p.size());
			EXPECT_EQ(ip_csum(p.data(), 20), 0) << "header checksum";
			u32 gspi, gseq;
			// The ESP payload begins right after the 20-byte IP header.
			Bytes inner = ref_open(key, &p[20], p.size() - 20, &gspi, &gseq);
			Bytes want = dgram;
			want[6] = want[7] = 0; // UDP checksum cleared
			EXPECT_EQ(inner, want) << i;
			EXPECT_EQ(gspi, 0x5555u);
			EXPECT_EQ(gseq, i);
			// Reference transmits, module receives.
			Bytes q = ipv4(kPeer, kLocal, 50, ref_esp(key, spi, i, dgram));
			ASSERT_EQ(rx(q), 0) << i;
			// Comparing whole packets also covers the restored header: protocol back to 17, the
			// shorter total length and a matching checksum.
			EXPECT_EQ(q, ipv4(kPeer, kLocal, 17, want));
		}
	}
}

// CBC needs IVs an observer cannot predict: neither the last cipher block
// of the packet before (which the wire shows) nor a pattern made from the
// SA record's address (a heap pointer).  Peers read the IV from the packet.
TEST_F(EspTest, EveryPacketTakesAnUnpredictableIv)
{
	struct Case {
		Bytes key;
		u32 flags;
		// This is 20 behind a plain IP header and 28 when an 8-byte UDP header comes between.
		size_t esp_at; // the ESP header's offset in the packet
	};
	for (const Case &c : {Case{des, 0, 20}, Case{tdes, 0, 20}, Case{tdes, ESP_REQ_UDPENCAP, 28}}) {
		const Bytes &key = c.key;
		crypto_init(0, nullptr);
		crypto_init(1, nullptr);
		auto t = sa_req(ESP_REQ_TX | c.flags, kPeer, kPort, 0x5555, key);
		ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &t), 0);
		esp_head *sa = esp_head_spi(esp_list(ESP_LIST_TX), 0x5555);
		ASSERT_NE(sa, nullptr);
		u8 addr_iv[8];
		// Rebuilds the IV that the module's generator would give when seeded with the SA's
		// address, to show that it is not the one used.
		crypto_gen_iv(addr_iv, 8, (u32)(uintptr_t)sa);
		Bytes prev_last;
		std::vector<Bytes> ivs;
		for (u32 i = 1; i <= 32; i++) {
			Bytes dgram = udp(kPort, kPort, 16 + i % 5);
			Bytes p = ipv4(kLocal, kPeer, 17, dgram);
			ASSERT_EQ(tx(p), 0);
			// The IV sits 8 bytes into the ESP header, after the SPI and the sequence number.
			Bytes iv(p.begin() + (long)c.esp_at + 8, p.begin() + (long)c.esp_at + 16);
			if (i == 1) {
				EXPECT_NE(iv, Bytes(addr_iv, addr_iv + 8)) << "first IV made from the SA's address";
				EXPECT_NE(be32(&iv[0]), (u32)(uintptr_t)sa) << "first IV shows the SA's address";
				// Rejects the generator's pattern for any seed: the second four bytes must not be
				// the complement of the first four.
				EXPECT_FALSE(iv[0] == (u8)~iv[4] && iv[1] == (u8)~iv[5] && iv[2] == (u8)~iv[6] &&
					     iv[3] == (u8)~iv[7])
				    << "first IV is a seed and its complement";
			} else {
				EXPECT_NE(iv, prev_last) << "IV of packet " << i << " is the last block before it";
			}
			for (const auto &o : ivs) EXPECT_NE(iv, o) << "IV repeated at packet " << i;
			ivs.push_back(iv);
			// No integrity value follows the ciphertext, so the packet's last 8 bytes are its last
			// cipher block.
			prev_last.assign(p.end() - 8, p.end());
			u32 gspi, gseq;
			Bytes want = dgram;
			want[6] = want[7] = 0;
			EXPECT_EQ(ref_open(key, &p[c.esp_at], p.size() - c.esp_at, &gspi, &gseq), want)
			    << "peer deciphers " << i;
		}
	}
}

// The pairs are datagram length and ciphertext length. 40 bytes and the 2-byte trailer need 6 pad
// bytes to reach 48; 38 bytes fill 40 exactly and carry a pad length of 0.
TEST_F(EspTest, PaddingToEightByteBlocks)
{
	auto t = sa_req(ESP_REQ_TX, kPeer, kPort, 0x77, des);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &t), 0);
	for (auto c : {std::pair<size_t, size_t>{40, 48}, {38, 40}}) {
		// The datagram length includes the UDP header, so 8 is taken off for the payload.
		Bytes p = ipv4(kLocal, kPeer, 17, udp(1000, kPort, c.first - 8));
		ASSERT_EQ(tx(p), 0);
		EXPECT_EQ(p.size(), 20 + 16 + c.second) << c.first;
		Bytes ct(p.begin() + 36, p.end());
		auto pt = cbc(des, &p[28], ct, false);
		Bytes trailer(pt.begin() + c.first, pt.end());
		Bytes want;
		for (size_t i = 1; i <= c.second - c.first - 2; i++) want.push_back((u8)i);
		want.push_back((u8)(c.second - c.first - 2));
		want.push_back(17);
		EXPECT_EQ(trailer, want) << c.first;
	}
	// This packet would grow by 24 bytes, 16 for header and IV and 8 for padding and trailer, but
	// has 8 spare.
	Bytes tight = ipv4(kLocal, kPeer, 17, udp(1000, kPort, 32));
	EXPECT_LT(tx(tight, 8), 0) << "no room for header, IV and trailer";
	// No transmit SA holds this destination, which has its own result of -200.
	Bytes other = ipv4(kLocal, kPeer + 1, 17, udp(1000, kPort, 32));
	EXPECT_EQ(tx(other), -200);
}

TEST_F(EspTest, ReceiveRefusesReplaysBadLengthsAndNonUdp)
{
	u32 spi = kPort;
	auto r = sa_req(0, kLocal, kPort, spi, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &r), 0);
	Bytes dgram = udp(kPort, kPort, 24);
	Bytes first = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 5, dgram));
	// Copied while still enciphered, since a successful receive replaces the packet with its
	// plaintext.
	Bytes again = first;
	ASSERT_EQ(rx(first), 0);
	EXPECT_LT(rx(again), 0) << "replay dropped";
	esp_target *t = rec(ESP_LIST_RX, 0, 0);
	EXPECT_EQ(t->e_rp, 1u);
	// Moves the newest sequence number from 5 to 200. With a window of 64, packet 100 is then too
	// old, while packet 150, 50 behind, is still accepted.
	Bytes newer = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 200, dgram));
	ASSERT_EQ(rx(newer), 0);
	Bytes old = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 100, dgram));
	EXPECT_LT(rx(old), 0) << "older than the window";
	EXPECT_EQ(t->e_win, 1u);
	Bytes inside = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 150, dgram));
	EXPECT_EQ(rx(inside), 0);
	EXPECT_EQ(t->seq.seq, 200u) << "an older packet inside the window leaves the sequence";

	// Deciphers correctly but names TCP as the next header, so the refusal comes after decryption
	// and has its own counter.
	Bytes tcp = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 201, dgram, 6));
	EXPECT_EQ(rx(tcp), -6);
	EXPECT_EQ(t->e_udp, 1u);

	// Ciphertext not whole blocks: dropped, the previous plaintext never
	// delivered.
	Bytes partial = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 202, dgram));
	// Cutting 4 bytes leaves a partial cipher block. The IP length is adjusted too, so the two
	// lengths agree and the block size is what remains wrong.
	partial.resize(partial.size() - 4);
	put16(&partial[2], (u16)partial.size());
	Bytes before = partial;
	EXPECT_EQ(rx(partial), -2);
	EXPECT_EQ(partial, before);
	// A pad length that leaves no UDP header.
	Bytes hugepad = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 203, udp(kPort, kPort, 0), 17, 200));
	EXPECT_EQ(rx(hugepad), 0) << "a long but possible pad is fine";
	Bytes ct = ref_esp(tdes, spi, 204, udp(kPort, kPort, 0));
	{
		// Rewrite the plaintext's pad length to 250 (more than it holds).
		Bytes body(ct.begin() + 16, ct.end());
		auto pt = cbc(tdes, &ct[8], body, false);
		// The plaintext is 16 bytes: datagram, 6 pad bytes and trailer. A claimed pad of 250 would
		// put the datagram's end before its start.
		pt[pt.size() - 2] = 250;
		auto re = cbc(tdes, &ct[8], pt, true);
		std::copy(re.begin(), re.end(), ct.begin() + 16);
	}
	Bytes badpad = ipv4(kPeer, kLocal, 50, ct);
	EXPECT_EQ(rx(badpad), -2);
	// Holds an SPI and a sequence number but neither IV nor data.
	Bytes shortp = ipv4(kPeer, kLocal, 50, Bytes{0, 0, (u8)(kPort >> 8), (u8)kPort, 0, 0, 0, 9});
	EXPECT_EQ(rx(shortp), -2);
	// The positive results differ from the refusals: 1 for ESP sent to an address without an SA,
	// 100 for a protocol that is neither ESP nor UDP.
	Bytes notours = ipv4(kPeer, kLocal + 1, 50, ref_esp(tdes, spi, 300, dgram));
	EXPECT_EQ(rx(notours), 1);
	Bytes tcpproto = ipv4(kPeer, kLocal, 6, dgram);
	EXPECT_EQ(rx(tcpproto), 100);
}

TEST_F(EspTest, UdpEncapsulationLearnsPeerOnlyFromGoodNewerPackets)
{
	u32 rspi = 0x00aa00bb;
	auto r = sa_req(ESP_REQ_UDPENCAP | ESP_REQ_NAT, kLocal, kPort, rspi, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &r), 0);
	// A transmit SA with translation needs the learned peer first.
	u32 tspi = 0x00bb00aa; // the receive SPI with its halves swapped
	auto t = sa_req(ESP_REQ_TX | ESP_REQ_UDPENCAP | ESP_REQ_NAT, kNatOut, 5000, tspi, tdes, 0, 0x77);
	// Two different failures: an unknown paired SPI gives -530, while a known receive SA that has
	// not yet learned a peer gives -529.
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &t), -530);
	t.pair_spi = rspi;
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &t), -529);

	// Wraps reference ESP in an outer UDP header whose source address and port can be chosen, to
	// imitate a peer behind address translation.
	auto encap = [&](u32 src, u16 sport, u32 spi, u32 seq, const Bytes &inner) {
		Bytes e = ref_esp(tdes, spi, seq, inner);
		Bytes u(8);
		put16(&u[0], sport);
		put16(&u[2], kPort);
		put16(&u[4], (u16)(8 + e.size()));
		u.insert(u.end(), e.begin(), e.end());
		return ipv4(src, kLocal, 17, u);
	};
	Bytes inner = udp(5000, kPort, 40);
	Bytes p = encap(kNatOut, 4500, rspi, 10, inner);
	Bytes replay = p;
	ASSERT_EQ(rx(p), 0);
	Bytes want = inner;
	want[6] = want[7] = 0;
	EXPECT_EQ(p, ipv4(kNatOut, kLocal, 17, want));
	esp_target *rt = rec(ESP_LIST_RX, 0, 0);
	EXPECT_EQ(rt->wan_addr, kNatOut);
	EXPECT_EQ(rt->wan_port, 4500);
	EXPECT_EQ(rt->tx_addr, kNatOut);
	EXPECT_EQ(rt->tx_port, 5000) << "the inner source port";

	// A replay from elsewhere, an older packet from elsewhere, a forged
	// SPI and a packet that does not decipher teach nothing.
	Bytes moved = replay;
	put32(&moved[12], 0x0b0b0b0b);
	put16(&moved[20], 9999);
	// The checksum covers its own field, so that must be zero before the sum is taken again.
	put16(&moved[10], 0);
	put16(&moved[10], ip_csum(moved.data(), 20));
	EXPECT_LT(rx(moved), 0);
	// Sequence 9 is behind 10 but inside the window: its data is accepted, yet its source must not
	// replace the learned one.
	Bytes older = encap(0x0b0b0b0b, 9999, rspi, 9, inner);
	EXPECT_EQ(rx(older), 0) << "inside the window: delivered";
	Bytes badspi = encap(0x0b0b0b0b, 9999, rspi + 1, 11, inner);
	EXPECT_EQ(rx(badspi), -4);
	Bytes notudp = encap(0x0b0b0b0b, 9999, rspi, 12, inner);
	{
		Bytes e = ref_esp(tdes, rspi, 12, inner, 6);
		// The replacement has the same length, as only the next-header byte inside the ciphertext
		// differs, so the outer headers stay right.
		std::copy(e.begin(), e.end(), notudp.begin() + 28);
	}
	EXPECT_EQ(rx(notudp), -8);
	EXPECT_EQ(rt->wan_addr, kNatOut);
	EXPECT_EQ(rt->wan_port, 4500);
	// One replay and one wrong SPI were counted; the late packet inside the window counts as
	// neither.
	EXPECT_EQ(rt->e_rp, 1u);
	EXPECT_EQ(rt->e_spi, 1u);

	// Now the transmit SA pairs and sends to the learned address.
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &t), 0);
	// Addressed to the inner port 5000, by which the SA is found, although it must leave for port
	// 4500.
	Bytes out = ipv4(kLocal, kNatOut, 17, udp(kPort, 5000, 30));
	ASSERT_EQ(tx(out), 0);
	EXPECT_EQ(out[9], 17);
	EXPECT_EQ(be32(&out[16]), kNatOut);
	EXPECT_EQ(be16(&out[20]), kPort);
	EXPECT_EQ(be16(&out[22]), 4500) << "the learned port";
	// The outer UDP length covers everything behind the IP header.
	EXPECT_EQ(be16(&out[24]), out.size() - 20);
	u32 gspi, gseq;
	Bytes got = ref_open(tdes, &out[28], out.size() - 28, &gspi, &gseq);
	Bytes w = udp(kPort, 5000, 30);
	w[6] = w[7] = 0;
	EXPECT_EQ(got, w);
	EXPECT_EQ(gspi, tspi);
	EXPECT_EQ(gseq, 1u);
	std::string rep = report();
	EXPECT_NE(rep.find("\t(0)wan-addr: 192.168.1.7:4500\n\r"), std::string::npos) << rep;
	EXPECT_NE(rep.find("00aa00bb TDES UDPENCAP NA(P)T\n\r"), std::string::npos);
}

// Two requests with one SPI but different ports make a single SA with two records; adding,
// reporting, deleting and flushing are then checked on it.
TEST_F(EspTest, SaCommands)
{
	u32 spi = 0x42;
	auto a = sa_req(0, kLocal, 100, spi, des);
	auto b = sa_req(0, kLocal, 101, spi, des);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &a), 0);
	// Brings another key for the same SPI. The record for port 101 is added, but the SA goes on
	// using the key it was created with.
	auto b2 = sa_req(0, kLocal, 101, spi, Bytes(8, 0x99));
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &b2), 0);
	esp_head *sa = esp_head_spi(esp_list(ESP_LIST_RX), spi);
	ASSERT_NE(sa, nullptr);
	EXPECT_EQ(Bytes(sa->key, sa->key + 8), des) << "an existing SA keeps its first key";
	EXPECT_NE(esp_index_target(sa, 1), nullptr);
	// Port 101 was already added by the request before, so this is a duplicate record.
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &b), -528);

	std::string rep = report();
	EXPECT_NE(rep.find(" [RX INFO(index=0)]\n\r00000042 NONE     ESP  FIXED\n\r\trx-port: 100\n\r"),
		  std::string::npos)
		<< rep;
	EXPECT_NE(rep.find("\t  pkd window=64\n\r"), std::string::npos);
	auto td = sa_req(ESP_REQ_TX, kPeer, 7, 0x43, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &td), 0);
	rep = report();
	// A new transmit SA reports sequence 1, the number its first packet will carry.
	EXPECT_NE(rep.find("00000043 TDES     ESP  FIXED\n\r\t(0)tx-addr: 10.0.0.99:7\n\r\t  sequence: 1\n\r"),
		  std::string::npos)
		<< rep;

	auto del = sa_req(0, kLocal, 100, spi, {}, 0);
	// Algorithm 0 turns the request into a deletion; sa_req had filled in triple DES because the
	// key is empty.
	del.alg = 0;
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &del), 0);
	ASSERT_NE(esp_head_spi(esp_list(ESP_LIST_RX), spi), nullptr);
	// The SA still exists through port 101 but the record for port 100 is gone, giving -527. Once
	// the SA itself is gone the answer becomes -526.
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &del), -527);
	del.port = 101;
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &del), 0);
	EXPECT_EQ(esp_head_spi(esp_list(ESP_LIST_RX), spi), nullptr) << "last record frees the SA";
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &del), -526);

	// Each row has one bad field: address or port 0, SPI 0, an unsupported algorithm, a key of 65
	// bytes, an authentication key of 33.
	struct {
		esp_sa_req r;
		int want;
	} errs[] = {
		{sa_req(0, 0, 1, 1, des), -520},
		{sa_req(0, 1, 0, 1, des), -520},
		{sa_req(0, 1, 1, 0, des), -521},
		{sa_req(0, 1, 1, 1, des, 0x8000), -522},
		{sa_req(0, 1, 1, 1, Bytes(16, 1), 0x100002), -522},
		{[&] { auto r = sa_req(0, 1, 1, 1, des); r.keylen = 65; return r; }(), -523},
		{[&] { auto r = sa_req(0, 1, 1, 1, des); r.authkeylen = 33; return r; }(), -524},
	};
	for (auto &e : errs) EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &e.r), e.want);

	esp_flush_req f{ESP_REQ_TX, 0x999};
	// An unknown SPI is reported, and the SA with SPI 0x43 stays until the next call names it.
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP_FLUSH, &f), -550);
	f.spi = 0x43;
	EXPECT_EQ(ioctl(CRYPTO_IOC_ESP_FLUSH, &f), 0);
	EXPECT_EQ(esp_head_index(esp_list(ESP_LIST_TX), 0), nullptr);
	u8 nop[8] = {};
	EXPECT_EQ(ioctl(CRYPTO_IOC_NOP, nop), 0);
	EXPECT_EQ(ioctl(150, nop), -501);
	// crypto_close drops every SA of both lists.
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &a), 0);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &td), 0);
	crypto_close();
	EXPECT_EQ(esp_head_index(esp_list(ESP_LIST_RX), 0), nullptr);
	EXPECT_EQ(esp_head_index(esp_list(ESP_LIST_TX), 0), nullptr);
}

TEST_F(EspTest, AllocationFailuresLeaveNothingBehind)
{
	// Fails the first allocation, then the second. Either way the command returns -515 and no SA
	// stays in the list.
	for (long nth = 1; nth <= 2; nth++) {
		auto a = sa_req(0, kLocal, 100, 0x42, des);
		kh_mem_fail_nth(nth);
		EXPECT_EQ(ioctl(CRYPTO_IOC_ESP, &a), -515);
		// Disarms the failure, so the checks and the next round allocate normally.
		kh_mem_fail_nth(0);
		EXPECT_EQ(esp_head_index(esp_list(ESP_LIST_RX), 0), nullptr);
	}
	auto r = std::make_unique<crypto_run_req>();
	std::memset(r.get(), 0, sizeof(*r));
	kh_mem_fail_nth(1);
	EXPECT_EQ(ioctl(CRYPTO_IOC_RUN, r.get()), -515);
	kh_mem_fail_nth(0);
}

TEST_F(EspTest, CipherCommandsThroughTheDispatcher)
{
	auto r = std::make_unique<crypto_run_req>();
	// Refills the record before each command, because a successful run writes its results back
	// into it.
	auto fresh = [&] {
		std::memset(r.get(), 0, sizeof(*r));
		r->op = 0x11;
		r->alg = 0x10002;
		std::memcpy(r->key, tdes.data(), 24);
		r->keylen = 24;
		r->ivlen = 8;
		r->len = 16;
	};
	struct {
		void (*set)(crypto_run_req *);
		int want;
	} rows[] = {
		{[](crypto_run_req *q) { q->keylen = 65; }, -510},
		{[](crypto_run_req *q) { q->len = 2049; }, -511},
		{[](crypto_run_req *q) { q->len = 0xffffffffu; }, -511},
		{[](crypto_run_req *q) { q->ivlen = 33; }, -512},
		{[](crypto_run_req *q) { q->hkeylen = 65; }, -513},
		{[](crypto_run_req *q) { q->rsvlen = 65; }, -514},
		{[](crypto_run_req *q) { q->keylen = 0xfffffff0u; q->keylen = 24; q->hkeylen = (u32)-4; }, 0},
	};
	for (auto &row : rows) {
		fresh();
		row.set(r.get());
		EXPECT_EQ(ioctl(CRYPTO_IOC_RUN, r.get()), row.want);
	}
	fresh();
	ASSERT_EQ(ioctl(CRYPTO_IOC_RUN, r.get()), 0);
	u8 iv0[8] = {};
	// Data and IV are zero in the record, so the reference enciphers two zero blocks.
	EXPECT_EQ(Bytes(r->out, r->out + 16), cbc(tdes, iv0, Bytes(16, 0), true));
	// An engine failure returns -502 and writes nothing back.
	fresh();
	std::memset(r->out, 0x5a, sizeof(r->out));
	crypto_engine_fail_job(1);
	EXPECT_EQ(ioctl(CRYPTO_IOC_RUN, r.get()), -502);
	EXPECT_EQ(r->out[0], 0x5a);
	EXPECT_EQ(r->iv[0], 0);
	// An unreadable record is taken as all zero: nothing runs, result 0.
	fresh();
	// Makes the record's user memory unreadable for the copy into the module; the fault has to be
	// cleared again before later commands.
	kh_user_fault(r.get(), sizeof(*r));
	EXPECT_EQ(ioctl(CRYPTO_IOC_RUN, r.get()), 0);
	kh_user_fault_clear();
	EXPECT_EQ(r->keylen, 24u) << "nothing written back";
	auto r2 = std::make_unique<crypto_run2_req>();
	std::memset(r2.get(), 0, sizeof(*r2));
	// Command 104 takes at most 32 bytes of hash key here, where command 100 accepts 64; 2049
	// bytes of hash data are one over its limit.
	r2->hkeylen = 33;
	EXPECT_EQ(ioctl(CRYPTO_IOC_RUN2, r2.get()), -513);
	r2->hkeylen = 0;
	r2->hdatalen = 2049;
	EXPECT_EQ(ioctl(CRYPTO_IOC_RUN2, r2.get()), -514);
}

// Covers the socket-buffer entry points: the sender works behind a 14-byte link header, the
// receiver starts directly at the IP header.
TEST_F(EspTest, SkbEntryPointsKeepTheLinkHeader)
{
	auto t = sa_req(ESP_REQ_TX, kPeer, kPort, 0x5555, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &t), 0);
	u32 spi = kPort;
	auto r = sa_req(0, kLocal, kPort, spi, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &r), 0);

	Bytes dgram = udp(kPort, kPort, 40);
	Bytes ip = ipv4(kLocal, kPeer, 17, dgram);
	// The 64 bytes at the end are tailroom for the ESP header, IV and padding that transmit adds.
	sk_buff *skb = alloc_skb(2 + 14 + (unsigned)ip.size() + 64, GFP_KERNEL);
	skb_reserve(skb, 2); // the IP header word-aligned behind the link header
	u8 *d = skb_put(skb, 14 + (unsigned)ip.size());
	for (int i = 0; i < 14; i++) d[i] = (u8)(0xe0 + i);
	std::memcpy(d + 14, ip.data(), ip.size());
	// Marks where the IP header starts; skb->data still points at the link header.
	skb->nh.raw = skb->data + 14;
	ASSERT_EQ(ipsec_out_process(nullptr, skb), 0);
	EXPECT_EQ(skb->data[0], 0xe0) << "link header restored";
	// The datagram is 48 bytes; 6 pad bytes and the 2-byte trailer make 56, behind 14 bytes of
	// link header, 20 of IP and 16 of ESP header and IV.
	EXPECT_EQ(skb->len, 14u + 20 + 16 + 56) << "48-byte datagram: 8 bytes of pad and trailer";
	u32 gspi, gseq;
	Bytes inner = ref_open(tdes, skb->data + 34, skb->len - 34, &gspi, &gseq);
	Bytes want = dgram;
	want[6] = want[7] = 0;
	EXPECT_EQ(inner, want);
	kfree_skb(skb);

	Bytes in = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, 1, dgram));
	skb = alloc_skb((unsigned)in.size(), GFP_KERNEL);
	std::memcpy(skb_put(skb, (unsigned)in.size()), in.data(), in.size());
	ASSERT_EQ(ipsec_in_process(50, skb), 0);
	EXPECT_EQ(Bytes(skb->data, skb->data + skb->len), ipv4(kPeer, kLocal, 17, want));
	kfree_skb(skb);
}

// Sends damaged packets in plain and encapsulated form alternately. A result of 0 is allowed,
// since damage may hit harmless bytes, but the returned length must fit the packet.
TEST_F(EspTest, MangledPacketsAreRefusedCleanly)
{
	u32 spi = kPort;
	auto r = sa_req(0, kLocal, kPort, spi, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &r), 0);
	auto e = sa_req(ESP_REQ_UDPENCAP | ESP_REQ_NAT, kLocal, kPort + 1, 0x99, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &e), 0);
	std::mt19937 rng(kema_test_seed(4303));
	for (int i = 0; i < 20000; i++) {
		Bytes inner = udp(kPort, kPort, rng() % 60);
		Bytes p;
		if (i % 2)
			p = ipv4(kPeer, kLocal, 50, ref_esp(tdes, spi, (u32)i + 1, inner));
		else {
			Bytes esp = ref_esp(tdes, 0x99, (u32)i + 1, inner);
			Bytes u = udp(4000, kPort + 1, 0);
			u.insert(u.end(), esp.begin(), esp.end());
			put16(&u[4], (u16)u.size());
			p = ipv4(kPeer, kLocal, 17, u);
		}
		// Changes one to three bytes behind the IP header. The XOR value is never 0, so a single
		// hit really alters its byte.
		for (int k = 0, n = 1 + (int)(rng() % 3); k < n; k++) p[20 + rng() % (p.size() - 20)] ^= (u8)(1 + rng() % 255);
		// Cuts to between 20 bytes and the full size, so the IP header stays whole while its
		// length field may claim more than is there.
		if (rng() % 3 == 0) p.resize(20 + rng() % (p.size() - 19));
		if (rng() % 5 == 0) put16(&p[2], (u16)(rng() % 400));
		// An allocation of exactly the packet's size lets a memory checker notice access even one
		// byte past the end.
		std::unique_ptr<u8[]> buf(new u8[p.size()]);
		std::memcpy(buf.get(), p.data(), p.size());
		int n = 0;
		int rc = ipsec_in_process_ip(p[9], buf.get(), (int)p.size(), &n);
		if (rc == 0) {
			ASSERT_LE(n, (int)p.size());
		}
	}
}

} // namespace

namespace {

// Frames written as a pcap file with a plain Ethernet header.
void write_pcap(const std::string &path, const std::vector<Bytes> &ip_packets)
{
	FILE *f = fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	// The file header in host byte order: on a little-endian machine the second word reads as
	// version 2, then 4. The final 1 is the Ethernet link type.
	const u32 gh[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
	fwrite(gh, 4, 6, f);
	for (const auto &ip : ip_packets) {
		Bytes fr = {0, 0x1a, 0x4d, 0, 0, 2, 0, 0x1a, 0x4d, 0, 0, 1, 0x08, 0x00};
		fr.insert(fr.end(), ip.begin(), ip.end());
		// Timestamp of one second, then captured and original length, equal because frames are
		// stored whole.
		const u32 rh[4] = {1, 0, (u32)fr.size(), (u32)fr.size()};
		fwrite(rh, 4, 4, f);
		fwrite(fr.data(), 1, fr.size(), f);
	}
	fclose(f);
}

std::string hexstr(const Bytes &b)
{
	std::string s = "0x";
	char t[3];
	for (u8 c : b) snprintf(t, sizeof t, "%02x", c), s += t;
	return s;
}

// Returns what the command prints. A command that cannot be started gives an empty string, which
// the caller sees as missing lines.
std::string run(const std::string &cmd)
{
	FILE *p = popen(cmd.c_str(), "r");
	std::string out;
	if (!p) return out;
	char line[512];
	while (fgets(line, sizeof line, p)) out += line;
	pclose(p);
	return out;
}

// tshark, with the SAs configured, deciphers what the module sends.
TEST_F(EspTest, TsharkDeciphersModulePackets)
{
	if (system("command -v tshark >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "tshark not installed";
	auto t = sa_req(ESP_REQ_TX, kPeer, kPort, 0x5555, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &t), 0);
	// Encapsulated traffic gets its own port, so the decode rule given to tshark for that port
	// leaves the plain ESP packets alone.
	auto u = sa_req(ESP_REQ_TX | ESP_REQ_UDPENCAP, kPeer, kPort + 2, 0x6666, tdes);
	ASSERT_EQ(ioctl(CRYPTO_IOC_ESP, &u), 0);
	std::vector<Bytes> pkts;
	for (int i = 0; i < 3; i++) {
		Bytes p = ipv4(kLocal, kPeer, 17, udp(kPort, kPort, 20 + 7 * i, (u8)(0x41 + i)));
		ASSERT_EQ(tx(p), 0);
		pkts.push_back(p);
		Bytes q = ipv4(kLocal, kPeer, 17, udp(kPort + 2, kPort + 2, 20 + 7 * i, (u8)(0x61 + i)));
		ASSERT_EQ(tx(q), 0);
		pkts.push_back(q);
	}
	// A writable array, because mkdtemp replaces the X characters in place.
	char dir[] = "/tmp/fastvo_esp_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string pcap = std::string(dir) + "/esp.pcap";
	write_pcap(pcap, pkts);
	// Formats one row of tshark's SA table: addresses, SPI, cipher and key, with no
	// authentication.
	auto sa = [&](u32 spi) {
		char s[512];
		snprintf(s, sizeof s,
			 "\"IPv4\",\"10.0.0.1\",\"10.0.0.99\",\"0x%08x\",\"TripleDES-CBC [RFC2451]\",\"%s\","
			 "\"NULL\",\"\"",
			 spi, hexstr(tdes).c_str());
		return std::string(s);
	};
	std::string cmd = "tshark -r " + pcap + " -o esp.enable_encryption_decode:TRUE -o 'uat:esp_sa:" + sa(0x5555) +
			  "' -o 'uat:esp_sa:" + sa(0x6666) + "' -d udp.port==" + std::to_string(kPort + 2) +
			  ",udpencap -T fields -e esp.spi -e esp.sequence -e udp.length -e data.data 2>&1";
	std::string out = run(cmd);
	// Plain ESP: SPI, sequence, the inner UDP length and payload.  UDP
	// encapsulation keeps the media ports outside and in, so tshark takes
	// the inner datagram for encapsulated ESP again: its "SPI" is the
	// deciphered payload's first four bytes.
	std::vector<std::string> lines;
	// Keeps lines that start with an SPI; warnings share the stream through the redirection and
	// are skipped.
	for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
		if (out.compare(at, 2, "0x") == 0) lines.push_back(out.substr(at, nl - at));
	ASSERT_EQ(lines.size(), 6u) << out;
	for (int i = 0; i < 3; i++) {
		// Inner UDP length: 8 bytes of header and 20 + 7 * i of payload, so 28, 35 and 42.
		int len = 28 + 7 * i;
		Bytes pl = udp(kPort, kPort, 20 + 7 * i, (u8)(0x41 + i));
		char want[256];
		snprintf(want, sizeof want, "0x00005555\t%d\t%d\t%s", i + 1, len,
			 hexstr(Bytes(pl.begin() + 8, pl.end())).substr(2).c_str());
		EXPECT_EQ(lines[2 * i], want);
		snprintf(want, sizeof want, "0x00006666,0x%02x%02x%02x%02x\t%d,", 0x61 + i, 0x62 + i, 0x63 + i, 0x64 + i,
			 i + 1);
		EXPECT_EQ(lines[2 * i + 1].substr(0, strlen(want)), want) << out;
		// The outer length is 8 for UDP, 16 for ESP header and IV, and the inner datagram plus 2
		// rounded up to 8: 28 becomes 32, giving 56.
		snprintf(want, sizeof want, "\t%d,%d\t", 8 + 16 + 8 * ((len + 2 + 7) / 8), len);
		EXPECT_NE(lines[2 * i + 1].find(want), std::string::npos) << "outer and inner UDP lengths: " << out;
	}
	unlink(pcap.c_str());
	rmdir(dir);
}

} // namespace
