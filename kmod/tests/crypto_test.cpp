// Crypto engine access: commands 100/104, the packet runs and the engine's
// byte order, judged by OpenSSL and the RFC 2202/4231/3602 vectors.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "kmod/crypto.h"
#include "platform/kernel/crypto_engine.h"
}

namespace {

using Bytes = std::vector<u8>;

// Drives the crypto layer on a simulated engine and compares its results with OpenSSL and
// published vectors. Cipher and hash tests fill a request record, pass it to crypto_data or
// crypto_data2, and read output, IV or digest back from the same record. Packet tests build a job
// and a register image and call the packet run directly. The engine's statistics, a job count, a
// pulse count and a log of control words, show how a result was reached and not just that it is
// right. The engine has to be reset and crypto_init has to succeed before a request is made.
Bytes hex(const std::string &s)
{
	Bytes v;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		v.push_back((u8)std::stoi(s.substr(i, 2), nullptr, 16));
	return v;
}

// An empty iv becomes a null pointer, which is how the ECB callers use it. Padding is off, so
// input for a block mode must be whole blocks or the result comes out short.
Bytes ossl(const EVP_CIPHER *c, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc)
{
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	Bytes out(in.size() + 32);
	int n = 0, m = 0;
	EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc);
	EVP_CIPHER_CTX_set_padding(ctx, 0);
	EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
	EVP_CipherFinal_ex(ctx, out.data() + n, &m);
	EVP_CIPHER_CTX_free(ctx);
	out.resize(n + m);
	return out;
}

// Brings the engine up for each test and shuts it down afterwards. The reset precedes crypto_init
// because settings left by another test, such as an absent engine, would make the initialisation
// fail.
class CryptoTest : public testing::Test {
protected:
	void SetUp() override
	{
		crypto_engine_reset();
		char text[128];
		ASSERT_EQ(crypto_init(1, text), 0);
	}
	void TearDown() override { crypto_init(0, nullptr); }

	// Builds a zeroed record for command 100. The copies are not checked against the record's
	// arrays, so key, iv and data must fit them.
	std::unique_ptr<crypto_run_req> req100(u32 op, u32 alg, const Bytes &key, const Bytes &iv, const Bytes &data)
	{
		auto r = std::make_unique<crypto_run_req>();
		std::memset(r.get(), 0, sizeof(*r));
		r->op = op;
		r->alg = alg;
		std::memcpy(r->key, key.data(), key.size());
		r->keylen = (u32)key.size();
		std::memcpy(r->iv, iv.data(), iv.size());
		r->ivlen = (u32)iv.size();
		std::memcpy(r->in, data.data(), data.size());
		r->len = (u32)data.size();
		return r;
	}
	// Returns the control words the engine logged, oldest first, so back() is the latest write.
	static std::vector<u32> log()
	{
		struct crypto_engine_stats st;
		crypto_engine_get_stats(&st);
		return {st.log, st.log + st.nlog};
	}
	// A running total; tests take it before and after a call and compare the difference.
	static u64 jobs()
	{
		struct crypto_engine_stats st;
		crypto_engine_get_stats(&st);
		return st.jobs;
	}
};

// Runs outside the fixture because capabilities and presence must be set before crypto_init looks
// at them.
TEST(CryptoInit, DescribesCapabilitiesAndFailsWithoutEngine)
{
	crypto_engine_reset();
	crypto_engine_set_caps(0x800 | 0x100000, "vx805-ce");
	char text[128];
	ASSERT_EQ(crypto_init(1, text), 0);
	EXPECT_STREQ(text, "name=vx805-ce, capability=|sha1|aes");
	crypto_init(0, nullptr);

	// Many capability bits and a 90-character name together would describe more than the caller's
	// buffer holds, so the text has to be cut with its terminator inside.
	crypto_engine_set_caps(0x1ffff00, std::string(90, 'n').c_str());
	ASSERT_EQ(crypto_init(1, text), 0);
	EXPECT_LT(std::strlen(text), 128u) << "stays within the caller's 128 bytes";
	crypto_init(0, nullptr);

	// With the engine absent, initialisation must report -22 instead of leaving a half-working
	// layer.
	crypto_engine_set_present(0);
	EXPECT_EQ(crypto_init(1, text), -22);
	crypto_engine_reset();
}

// The ivlen field doubles as the cipher's block size in the chaining check. The cipher field is a
// function returning the OpenSSL cipher, called when the test runs.
struct CbcCase {
	const char *name;
	u32 alg;
	const EVP_CIPHER *(*cipher)();
	int keylen;
	int ivlen;
};

class CryptoCbc : public CryptoTest, public testing::WithParamInterface<CbcCase> {};

TEST_P(CryptoCbc, Command100MatchesOpenSslBothWaysAndChainsIv)
{
	const auto &c = GetParam();
	// Seeded from the row itself, so rows get different data and a failure can be repeated.
	std::mt19937 rng(c.alg + c.keylen);
	Bytes key(c.keylen), iv(c.ivlen), data(64);
	for (auto &b : key) b = (u8)rng();
	for (auto &b : iv) b = (u8)rng();
	for (auto &b : data) b = (u8)rng();
	Bytes okey = key;
	// Triple DES encrypts, decrypts and encrypts; with three equal keys the first two steps cancel
	// and plain DES remains.
	if (c.keylen == 8) { // plain DES is in OpenSSL's legacy provider: use K,K,K
		okey.insert(okey.end(), key.begin(), key.end());
		okey.insert(okey.end(), key.begin(), key.end());
	}
	auto want = ossl(c.cipher(), okey, iv, data, true);

	auto r = req100(0x11, c.alg, key, iv, data);
	ASSERT_EQ(crypto_data(r.get()), 0);
	ASSERT_EQ(Bytes(r->out, r->out + 64), want) << c.name;
	size_t bs = c.ivlen;
	// The record hands back the last ciphertext block, 8 bytes for DES and 16 for AES, so a caller
	// can continue the chain in its next request.
	EXPECT_EQ(Bytes(r->iv, r->iv + bs), Bytes(want.end() - bs, want.end())) << "IV = last output block";

	// Starts from the original iv and not from r->iv, which the encryption has just overwritten.
	auto d = req100(0x12, c.alg, key, iv, want);
	ASSERT_EQ(crypto_data(d.get()), 0);
	EXPECT_EQ(Bytes(d->out, d->out + 64), data) << c.name;
}

// The three AES rows share one algorithm value, so the key size can only be taken from the key
// length.
INSTANTIATE_TEST_SUITE_P(Ciphers, CryptoCbc,
	testing::Values(CbcCase{"des", 0x8002, EVP_des_ede3_cbc, 8, 8},
			CbcCase{"3des", 0x10002, EVP_des_ede3_cbc, 24, 8},
			CbcCase{"aes128", 0x100002, EVP_aes_128_cbc, 16, 16},
			CbcCase{"aes192", 0x100002, EVP_aes_192_cbc, 24, 16},
			CbcCase{"aes256", 0x100002, EVP_aes_256_cbc, 32, 16}),
	[](const auto &i) { return std::string(i.param.name); });

TEST_F(CryptoTest, Rfc3602AesCbcVectors)
{
	struct {
		const char *key, *iv, *pt, *ct;
	} v[] = {
		{"06a9214036b8a15b512e03d534120006", "3dafba429d9eb430b422da802c9fac41",
		 "53696e676c6520626c6f636b206d7367", "e353779c1079aeb82708942dbe77181a"},
		{"c286696d887c9aa0611bbb3e2025a45a", "562e17996d093d28ddb3ba695a2e6f58",
		 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		 "d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1"},
	};
	for (auto &t : v) {
		auto r = req100(0x11, 0x100002, hex(t.key), hex(t.iv), hex(t.pt));
		ASSERT_EQ(crypto_data(r.get()), 0);
		EXPECT_EQ(Bytes(r->out, r->out + r->len), hex(t.ct));
	}
}

// Looks at the control word as well as the data, so a correct result from a wrongly programmed
// engine cannot pass.
TEST_F(CryptoTest, TripleDesDecryptControlWordAndIvWriteBack)
{
	Bytes key(24), iv(8, 0x42), data(16);
	for (int i = 0; i < 24; i++) key[i] = (u8)(i * 7 + 1);
	for (int i = 0; i < 16; i++) data[i] = (u8)(0xf0 - i);
	auto r = req100(0x12, 0x10002, key, iv, data);
	ASSERT_EQ(crypto_data(r.get()), 0);
	auto l = log();
	ASSERT_FALSE(l.empty());
	// The sum is 0xa9: the 0xa8 that crypto_mode gives for a 24-byte triple DES key, plus 0x1.
	EXPECT_EQ(l.back(), 0x20u | 0x80 | 0x8 | 0x1);
	// When decrypting, the IV written back is likewise the output's last block, here plaintext
	// bytes 8 to 15.
	EXPECT_EQ(Bytes(r->iv, r->iv + 8), Bytes(r->out + 8, r->out + 16));
	EXPECT_EQ(Bytes(r->out, r->out + 16), ossl(EVP_des_ede3_cbc(), key, iv, data, false));
}

// Covers an operation and an algorithm that start no engine job. Both are answered with 0, not
// with an error, and leave the whole record as it was.
TEST_F(CryptoTest, RequestsThatRunNothing)
{
	Bytes key(16, 1), iv(16, 2), data(32, 3);
	for (u32 alg_op : {0u, 1u}) {
		// Round 0 pairs operation 0x30 with a valid AES algorithm; round 1 pairs operation 0x10
		// with algorithm 0x100.
		auto r = alg_op ? req100(0x10, 0x100, key, iv, data) : req100(0x30, 0x100002, key, iv, data);
		auto before = *r;
		u64 j = jobs();
		ASSERT_EQ(crypto_data(r.get()), 0);
		EXPECT_EQ(0, std::memcmp(&before, r.get(), sizeof(before)));
		EXPECT_EQ(jobs(), j);
	}
}

// AES requests pulse the control register on every other run, and a run of another cipher makes
// the next AES request pulse again.
TEST_F(CryptoTest, AesPulseAlternatesAndNonAesRearms)
{
	Bytes k8(8, 9), k16(16, 9), iv8(8), iv16(16), data(16);
	auto pulses = [&] {
		struct crypto_engine_stats st;
		crypto_engine_get_stats(&st);
		return st.pulses;
	};
	// The DES run puts the alternation into a known state, so the first AES run after it must
	// pulse.
	auto des = req100(0x11, 0x8002, k8, iv8, data);
	ASSERT_EQ(crypto_data(des.get()), 0);
	u64 p0 = pulses();
	std::vector<u64> seen;
	for (int i = 0; i < 3; i++) {
		auto aes = req100(0x11, 0x100002, k16, iv16, data);
		ASSERT_EQ(crypto_data(aes.get()), 0);
		seen.push_back(pulses() - p0);
	}
	// The totals say that runs one and three pulsed and run two did not.
	EXPECT_EQ(seen, (std::vector<u64>{1, 1, 2}));
	// A pulse write keeps the control register's other bits.
	auto l = log();
	int checked = 0;
	// Starts at 1 because a pulse is compared with the control word logged before it: the same
	// bits with 0x400 added.
	for (size_t i = 1; i < l.size(); i++) {
		if (l[i] & 0x400) {
			EXPECT_EQ(l[i], l[i - 1] | 0x400);
			checked++;
		}
	}
	// Guards against an empty pass, since the loop would also succeed if no pulse had been logged.
	EXPECT_EQ(checked, 2);
}

// An 8-byte IV fills the second half of the AES block and the first half must read as zero, as the
// reference IV built here shows.
TEST_F(CryptoTest, AesWithEightByteIvZeroesTheRestWhateverRanBefore)
{
	Bytes key(16, 0x33), iv8 = hex("0102030405060708"), data(32, 0x5a);
	Bytes full(8, 0);
	full.insert(full.end(), iv8.begin(), iv8.end());
	auto want = ossl(EVP_aes_128_cbc(), key, full, data, true);
	// Each round first runs a full 16-byte IV of a5 or a6 bytes, which would shine through if the
	// engine's unused IV words were not cleared.
	for (int prior : {0, 1}) {
		auto junk = req100(0x11, 0x100002, key, Bytes(16, (u8)(0xa5 + prior)), data);
		ASSERT_EQ(crypto_data(junk.get()), 0);
		auto r = req100(0x11, 0x100002, key, iv8, data);
		ASSERT_EQ(crypto_data(r.get()), 0);
		EXPECT_EQ(Bytes(r->out, r->out + 32), want) << prior;
	}
}

// Refused lengths and a failing engine give the same -502, and the caller's output and IV must
// stay as they were.
TEST_F(CryptoTest, BadLengthsAndEngineErrorsFailAndWriteNothing)
{
	struct {
		const char *what;
		u32 alg;
		int keylen, datalen;
		bool fail_engine;
	} cases[] = {
		{"partial AES block", 0x100002, 16, 20, false},
		{"partial DES block", 0x8002, 8, 12, false},
		{"AES key of 20 bytes", 0x100002, 20, 16, false},
		{"3DES key of 8 bytes", 0x10002, 8, 16, false},
		{"engine error", 0x100002, 16, 16, true},
	};
	for (auto &c : cases) {
		// The IV length is valid for the row's cipher, so the failure comes from the key length,
		// the data length or the engine.
		auto r = req100(0x11, c.alg, Bytes(c.keylen, 7), Bytes(c.alg == 0x100002 ? 16 : 8, 1),
				Bytes(c.datalen, 2));
		// A marker that differs from the record's zeros, so a stray write to the start of the
		// output can be seen.
		std::memset(r->out, 0xee, sizeof(r->out));
		Bytes iv_before(r->iv, r->iv + 32);
		if (c.fail_engine) crypto_engine_fail_job(1);
		EXPECT_EQ(crypto_data(r.get()), -502) << c.what;
		EXPECT_EQ(r->out[0], 0xee) << c.what;
		EXPECT_EQ(Bytes(r->iv, r->iv + 32), iv_before) << c.what;
	}
	// The engine works again after the error.
	auto ok = req100(0x11, 0x100002, Bytes(16, 7), Bytes(16, 1), Bytes(16, 2));
	EXPECT_EQ(crypto_data(ok.get()), 0);
}

// Key, message and expected code as hex, with the OpenSSL digest that matches the engine's
// algorithm value.
struct HmacCase {
	u32 alg;
	const char *key, *data, *mac;
	const EVP_MD *(*md)();
};

class CryptoHmac : public CryptoTest, public testing::WithParamInterface<HmacCase> {};

// Command 104 takes the hash key and message in their own fields, hkey and hdata, separate from
// the cipher's.
TEST_P(CryptoHmac, Command104KeyedHashMatchesRfcAndOpenSsl)
{
	const auto &c = GetParam();
	auto key = hex(c.key), data = hex(c.data), mac = hex(c.mac);
	auto r = std::make_unique<crypto_run2_req>();
	std::memset(r.get(), 0, sizeof(*r));
	r->op = 0x60;
	r->alg = c.alg;
	std::memcpy(r->hkey, key.data(), key.size());
	r->hkeylen = (u32)key.size();
	std::memcpy(r->hdata, data.data(), data.size());
	r->hdatalen = (u32)data.size();
	ASSERT_EQ(crypto_data2(r.get()), 0);
	// The length of the expected code sets how much is compared: 16 bytes for MD5, 20 for SHA-1
	// and 32 for SHA-256.
	EXPECT_EQ(Bytes(r->digest, r->digest + mac.size()), mac);
	unsigned n = 0;
	u8 o[64];
	HMAC(c.md(), key.data(), (int)key.size(), data.data(), data.size(), o, &n);
	// Checks the vector itself, so a mistyped row is not blamed on the engine.
	EXPECT_EQ(Bytes(o, o + n), mac);
}

// RFC 2202 cases 1 and 2 (MD5, SHA-1) and RFC 4231 cases 1 and 2 (SHA-256).
INSTANTIATE_TEST_SUITE_P(Rfc, CryptoHmac,
	testing::Values(
		HmacCase{0x400, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
			 "9294727a3638bb1c13f48ef8158bfc9d", EVP_md5},
		HmacCase{0x400, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
			 "750c783e6ab0b503eaa86e310a5db738", EVP_md5},
		HmacCase{0x800, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
			 "b617318655057264e28bc0b6fb378c8ef146be00", EVP_sha1},
		HmacCase{0x800, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
			 "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", EVP_sha1},
		HmacCase{0x1000, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
			 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", EVP_sha256},
		HmacCase{0x1000, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
			 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", EVP_sha256}));

// Three blocks go through as a single engine job. The counter's last two bytes run feff, ff00,
// ff01 without leaving 16 bits, so OpenSSL's counter mode can serve as the reference.
TEST_F(CryptoTest, Command104CounterModeRunsOneJob)
{
	Bytes key(16), ctr(16), data(48);
	for (int i = 0; i < 16; i++) key[i] = (u8)i, ctr[i] = (u8)(0xf0 + i);
	for (int i = 0; i < 48; i++) data[i] = (u8)(i * 3);
	auto r = std::make_unique<crypto_run2_req>();
	std::memset(r.get(), 0, sizeof(*r));
	r->op = 0x11;
	r->alg = 0x100008;
	std::memcpy(r->key, key.data(), 16);
	r->keylen = 16;
	std::memcpy(r->ctr, ctr.data(), 16);
	r->ctrlen = 16;
	std::memcpy(r->in, data.data(), 48);
	r->len = 48;
	u64 j = jobs();
	ASSERT_EQ(crypto_data2(r.get()), 0);
	EXPECT_EQ(jobs() - j, 1u);
	EXPECT_EQ(Bytes(r->out, r->out + 48), ossl(EVP_aes_128_ctr(), key, ctr, data, true));
}

// The 20-byte run is one whole block under counter ffff and four bytes under 0000, and the engine
// must see two jobs for it.
TEST_F(CryptoTest, PacketRunCounterWrapsInLowHalfWordAndWritesOnlyThePiece)
{
	Bytes key(16, 0x2b), ctr(16);
	for (int i = 0; i < 16; i++) ctr[i] = (u8)(0x10 + i);
	ctr[14] = 0xff;
	ctr[15] = 0xff;
	u8 buf[32];
	std::memset(buf, 0, 20);
	// Guard bytes behind the 20 requested ones; a tail block written out in full would overwrite
	// them.
	std::memset(buf + 20, 0xcc, 12);
	crypto_regs img{};
	// 0x41000 is what crypto_mode returns for this algorithm and key length; the packet run takes
	// the control word ready made in the image.
	img.control = 0x41000 | 0x40;
	crypto_job job{};
	job.src = job.dst = buf;
	job.len = 20;
	job.key = key.data();
	job.keylen = 16;
	job.ctr = ctr.data();
	job.ctrlen = 16;
	u64 j = jobs();
	ASSERT_EQ(crypto_packet_srtp_icm(&job, &img), 0);
	EXPECT_EQ(jobs() - j, 2u);
	Bytes c2 = ctr;
	c2[14] = 0;
	c2[15] = 0; // byte 13 unchanged: no carry
	// The expected keystream is made one block at a time with ECB, because OpenSSL's counter mode
	// would carry from byte 14 into byte 13.
	Bytes ks = ossl(EVP_aes_128_ecb(), key, {}, ctr, true);
	Bytes ks2 = ossl(EVP_aes_128_ecb(), key, {}, c2, true);
	EXPECT_EQ(Bytes(buf, buf + 16), ks);
	EXPECT_EQ(Bytes(buf + 16, buf + 20), Bytes(ks2.begin(), ks2.begin() + 4));
	EXPECT_EQ(Bytes(buf + 20, buf + 32), Bytes(12, 0xcc)) << "only the piece's bytes are written";
	// The run counts in its own copy, so a caller sending another packet must set the counter
	// block itself.
	EXPECT_EQ(job.ctr[15], 0xff) << "the caller's counter block is not advanced";
}

// Counter-mode keystream under keys and counters that change from run to
// run: runs shorter and longer than the one before, a key that comes back,
// a counter that jumps, one that crosses 0xFFFF, and a direct engine job
// between runs.  Each piece must be AES of its own counter block.
TEST_F(CryptoTest, PacketRunsAgreeWithOpenSslAcrossKeyAndCounterChanges)
{
	const Bytes keys[2] = {Bytes(16, 0x2b), hex("000102030405060708090a0b0c0d0e0f")};
	struct Step {
		int key;
		u16 low; // counter bytes 14 and 15
		// Lengths such as 188 and 300 end in a partial block, and changing them from run to run
		// would expose keystream kept from an earlier run.
		u32 len;
	} steps[] = {{0, 0x0100, 188}, {0, 0x0200, 188}, {0, 0x0300, 600}, {1, 0x0300, 188},
		     {0, 0x0300, 40},  {0, 0x0301, 188}, {1, 0xfff8, 300}, {1, 0x1234, 16},
		     {0, 0x0400, 188}, {0, 0x0400, 188}};
	int n = 0;
	for (const Step &st : steps) {
		Bytes ctr(16);
		// The step number goes into the upper 14 bytes, so steps with equal low counters still
		// need different keystream.
		for (int i = 0; i < 14; i++)
			ctr[i] = (u8)(0x40 + i + n);
		ctr[14] = (u8)(st.low >> 8);
		ctr[15] = (u8)st.low;
		Bytes buf(st.len, 0), want;
		for (u32 off = 0; off < st.len; off += 16) {
			Bytes c = ctr;
			// Wraps at 16 bits like the module. The step that starts at fff8 with 300 bytes uses
			// fff8 to ffff for eight blocks, then 0000 onwards, and takes 12 bytes of the
			// nineteenth block.
			u16 v = (u16)(st.low + off / 16);
			c[14] = (u8)(v >> 8);
			c[15] = (u8)v;
			Bytes ks = ossl(EVP_aes_128_ecb(), keys[st.key], {}, c, true);
			want.insert(want.end(), ks.begin(), ks.begin() + std::min<u32>(16, st.len - off));
		}
		crypto_regs img{};
		img.control = 0x41000 | 0x40;
		crypto_job job{};
		job.src = job.dst = buf.data();
		job.len = st.len;
		job.key = keys[st.key].data();
		job.keylen = 16;
		job.ctr = ctr.data();
		job.ctrlen = 16;
		ASSERT_EQ(crypto_packet_srtp_icm(&job, &img), 0);
		EXPECT_EQ(buf, want) << "step " << n;
		// Placed between two runs with the same key: the request puts another key into the engine,
		// so the next run must load its own again.
		if (n == 4) {
			// A cipher request between runs loads its own key.
			auto r = req100(0x11, 0x100002, Bytes(16, 0x77), Bytes(16, 0), Bytes(32, 1));
			ASSERT_EQ(crypto_data(r.get()), 0);
		}
		n++;
	}
}

// With only hash fields set in the job, the same packet function computes an HMAC. The 61-byte
// message is no multiple of four and starts at three alignments.
TEST_F(CryptoTest, PacketRunHmacPassGivesTagOfDataInPlace)
{
	Bytes key(20);
	for (int i = 0; i < 20; i++) key[i] = (u8)(0x40 + i);
	Bytes data(61);
	for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i ^ 0x5a);
	for (int shift : {0, 1, 2}) {
		std::vector<u8> buf(80);
		std::memcpy(buf.data() + shift, data.data(), data.size());
		u8 digest[20];
		crypto_regs img{};
		img.control = 0x6;
		crypto_job job{};
		job.hkey = key.data();
		job.hkeylen = 20;
		job.hdata = buf.data() + shift;
		job.hlen = (u32)data.size();
		job.digest = digest;
		ASSERT_EQ(crypto_packet_srtp_icm(&job, &img), 0);
		unsigned n;
		u8 o[20];
		HMAC(EVP_sha1(), key.data(), 20, data.data(), data.size(), o, &n);
		EXPECT_EQ(0, std::memcmp(o, digest, 20)) << shift;
	}
}

// The copies turn round the bytes inside each block but keep the blocks in order, so dst[0] of the
// 16-byte form comes from src[off + 15] and dst[16] from src[off + 31].
TEST_F(CryptoTest, BlockCopiesReverseEachBlockAtEveryAlignment)
{
	alignas(8) u8 src[64], dst[48];
	for (int i = 0; i < 64; i++) src[i] = (u8)i;
	for (int off : {0, 1, 2, 3}) {
		// Refilled before each copy, so bytes left by the previous one cannot satisfy the check.
		std::memset(dst, 0xaa, sizeof(dst));
		crypto_memswap128(dst, src + off, 32);
		for (int i = 0; i < 32; i++)
			ASSERT_EQ(dst[i], src[off + (i / 16) * 16 + 15 - i % 16]) << off << " " << i;
		std::memset(dst, 0xaa, sizeof(dst));
		crypto_memswap64(dst, src + off, 16);
		for (int i = 0; i < 16; i++)
			ASSERT_EQ(dst[i], src[off + (i / 8) * 8 + 7 - i % 8]) << off << " " << i;
	}
	// Partial tails: the aligned and odd paths copy nothing, the 8-byte
	// half-word path copies the whole blocks.
	std::memset(dst, 0xaa, sizeof(dst));
	crypto_memswap64(dst, src, 12);
	EXPECT_EQ(dst[0], 0xaa);
	crypto_memswap64(dst, src + 1, 12);
	EXPECT_EQ(dst[0], 0xaa);
	// From an even, unaligned source the first 8 of 12 bytes are swapped, so dst[0] is src[2 + 7],
	// and the four left over are not written.
	crypto_memswap64(dst, src + 2, 12);
	EXPECT_EQ(dst[0], src[9]);
	EXPECT_EQ(dst[8], 0xaa);
	// At this same offset the 16-byte form leaves dst[8] alone when given 20 bytes.
	crypto_memswap128(dst, src + 2, 20);
	EXPECT_EQ(dst[8], 0xaa);
}

// The generated IV is the seed in big-endian order, its complement, the seed byte-reversed, and
// the complement of that; a length of 8 stops after the first two.
TEST(CryptoHelpers, IvGeneratorModeWordAndBlockSize)
{
	u8 iv[16] = {};
	crypto_gen_iv(iv, 8, 0x01020304);
	EXPECT_EQ(Bytes(iv, iv + 8), hex("01020304fefdfcfb"));
	// A request for 8 bytes must not touch the rest of a larger buffer.
	EXPECT_EQ(iv[8], 0);
	crypto_gen_iv(iv, 16, 0x01020304);
	EXPECT_EQ(Bytes(iv, iv + 16), hex("01020304fefdfcfb04030201fbfcfdfe"));

	// The key length shapes the control word: 24 bytes add 0x80 to triple DES, while AES gains
	// 0x4000 for 24 bytes and 0x8000 for 32.
	struct {
		u32 alg, keylen, want;
	} m[] = {{0x8002, 8, 0x8},           {0x10002, 24, 0x28 | 0x80}, {0x10002, 16, 0x28},
		 {0x100002, 16, 0x1008},     {0x100002, 24, 0x5008},     {0x100002, 32, 0x9008},
		 {0x100008, 16, 0x41000},    {0x10040c, 16, 0x21100},    {0x101002, 8, 0x1808}};
	for (auto &c : m) EXPECT_EQ(crypto_mode(c.alg, c.keylen), c.want) << std::hex << c.alg;
	// The first argument is a control word. With a second argument of 1, bit 0x1000 selects
	// 16-byte blocks and its absence 8; with 0 the answer is 64.
	EXPECT_EQ(crypto_get_blksize(0x1000, 1), 16);
	EXPECT_EQ(crypto_get_blksize(0x20, 1), 8);
	EXPECT_EQ(crypto_get_blksize(0x1000, 0), 64);
}

} // namespace
