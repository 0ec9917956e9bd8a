// ARIA block cipher and counter mode, judged by RFC 5794 and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "kmod/aria.h"
}

namespace {

// Checks the ARIA key schedules, the block function and the 16-bit counter mode against published
// vectors and OpenSSL. Inputs come from hex strings or from generators with fixed seeds, so a
// failing case repeats on the next run. Block tests build an encryption or decryption schedule
// first and pass the round count it returned on to the cipher. Counter tests compare whole blocks
// with OpenSSL, then use a fixture that derives the expected keystream one block at a time, for
// partial blocks and for the wrap, where OpenSSL's wider carry would differ.
std::vector<u8> hex(const std::string &s)
{
	std::vector<u8> v;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		v.push_back((u8)std::stoi(s.substr(i, 2), nullptr, 16));
	return v;
}

// Key length is in bytes; a value other than 16 or 24 selects the 256-bit cipher.
const EVP_CIPHER *ossl_aria(int keylen, bool ctr)
{
	switch (keylen) {
	case 16: return ctr ? EVP_aria_128_ctr() : EVP_aria_128_ecb();
	case 24: return ctr ? EVP_aria_192_ctr() : EVP_aria_192_ecb();
	default: return ctr ? EVP_aria_256_ctr() : EVP_aria_256_ecb();
	}
}

// ECB callers pass a null iv. With padding off the output is as long as the input, provided ECB
// input is whole blocks.
std::vector<u8> ossl_run(const EVP_CIPHER *c, const std::vector<u8> &key, const u8 *iv,
			 const std::vector<u8> &in, bool enc = true)
{
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	std::vector<u8> out(in.size() + 16);
	int n = 0, m = 0;
	EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv, enc);
	EVP_CIPHER_CTX_set_padding(ctx, 0);
	EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
	EVP_CipherFinal_ex(ctx, out.data() + n, &m);
	EVP_CIPHER_CTX_free(ctx);
	out.resize(n + m);
	return out;
}

// One known answer: hex key, plaintext and ciphertext, and the round count the key setup must
// return.
struct KatCase {
	const char *key, *pt, *ct;
	int rounds;
};

class AriaKat : public testing::TestWithParam<KatCase> {};

// RFC 5794 Appendix A.
INSTANTIATE_TEST_SUITE_P(Rfc5794, AriaKat,
	testing::Values(
		KatCase{"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
			"d718fbd6ab644c739da95f3be6451778", 12},
		KatCase{"000102030405060708090a0b0c0d0e0f1011121314151617",
			"00112233445566778899aabbccddeeff", "26449c1805dbe7aa25a468ce263a9e79", 14},
		KatCase{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
			"00112233445566778899aabbccddeeff", "f92bd7c79fb72e2f2b8f80c1972d24fc", 16}));

// Decryption has no block function of its own here: Crypt runs on the schedule from DecKeySetup
// and must give the plaintext back.
TEST_P(AriaKat, EncryptsAndDecryptScheduleInverts)
{
	auto key = hex(GetParam().key), pt = hex(GetParam().pt), ct = hex(GetParam().ct);
	u32 rk[ARIA_RK_WORDS], dk[ARIA_RK_WORDS];
	u8 out[16], back[16];
	ASSERT_EQ(EncKeySetup(key.data(), rk, (int)key.size() * 8), GetParam().rounds);
	aria_encrypt(pt.data(), out, rk, GetParam().rounds);
	EXPECT_EQ(std::vector<u8>(out, out + 16), ct);
	ASSERT_EQ(DecKeySetup(key.data(), dk, (int)key.size() * 8), GetParam().rounds);
	Crypt(out, GetParam().rounds, dk, back);
	EXPECT_EQ(std::vector<u8>(back, back + 16), pt);
	// The argument-order variants build the same schedules.
	u32 rk2[ARIA_RK_WORDS], dk2[ARIA_RK_WORDS];
	aria_keysetupenc(key.data(), (int)key.size() * 8, rk2);
	aria_keysetupdec(key.data(), (int)key.size() * 8, dk2);
	// There is one four-word round key more than there are rounds, so 12 rounds use 52 words or
	// 208 bytes. Comparing whole arrays would read words that a short key leaves unset.
	int words = 4 * (GetParam().rounds + 1);
	EXPECT_EQ(0, std::memcmp(rk, rk2, words * 4));
	EXPECT_EQ(0, std::memcmp(dk, dk2, words * 4));
}

TEST(Aria, RandomKeysAndBlocksMatchOpenSslAtAnyAlignment)
{
	std::mt19937 rng(5794);
	for (int keylen : {16, 24, 32}) {
		for (int n = 0; n < 50; n++) {
			std::vector<u8> key(keylen), pt(16);
			for (auto &b : key) b = (u8)rng();
			for (auto &b : pt) b = (u8)rng();
			auto want = ossl_run(ossl_aria(keylen, false), key, nullptr, pt);
			u32 rk[ARIA_RK_WORDS], dk[ARIA_RK_WORDS];
			// Key, input and output at odd offsets.
			u8 kbuf[40], in[20], out[20], back[20];
			// The offsets differ on purpose (1 for the key and output, 3 for the input, 2 for the
			// decrypted block), so word-wide access that assumes alignment would show up.
			std::memcpy(kbuf + 1, key.data(), keylen);
			std::memcpy(in + 3, pt.data(), 16);
			int r = aria_keysetupenc(kbuf + 1, keylen * 8, rk);
			aria_crypt(in + 3, out + 1, rk, r);
			ASSERT_EQ(std::vector<u8>(out + 1, out + 17), want) << keylen;
			aria_keysetupdec(key.data(), keylen * 8, dk);
			Crypt(out + 1, r, dk, back + 2);
			ASSERT_EQ(0, std::memcmp(back + 2, pt.data(), 16));
			// In place.
			aria_crypt(in + 3, in + 3, rk, r);
			ASSERT_EQ(0, std::memcmp(in + 3, want.data(), 16));
		}
	}
}

TEST(AriaCtr, MatchesOpenSslCtrForWholeBlocksAtAnyAlignment)
{
	std::mt19937 rng(8269);
	for (int keylen : {16, 32}) {
		for (int len : {16, 32, 160, 1024}) {
			for (int shift : {0, 1, 2}) {
				std::vector<u8> key(keylen), data(len);
				u8 ctr[16];
				for (auto &b : key) b = (u8)rng();
				for (auto &b : data) b = (u8)rng();
				for (auto &b : ctr) b = (u8)rng();
				ctr[14] = 0; // no 16-bit wrap: OpenSSL carries into byte 13
				ctr[15] = 0;
				// Computed before the module runs, because crypto_aria_icm advances ctr in place.
				auto want = ossl_run(ossl_aria(keylen, true), key, ctr, data);
				u32 rk[ARIA_RK_WORDS];
				int r = aria_keysetupenc(key.data(), keylen * 8, rk);
				std::vector<u8> src(len + 4), dst(len + 4);
				std::memcpy(src.data() + shift, data.data(), len);
				// Source and destination offsets pair up as 0 and 3, 1 and 2, 2 and 1, so the two
				// sides are aligned differently in each round.
				ASSERT_EQ(crypto_aria_icm(src.data() + shift, dst.data() + 3 - shift, len, ctr, rk, r), 0);
				ASSERT_EQ(0, std::memcmp(dst.data() + 3 - shift, want.data(), len))
					<< keylen << " " << len << " " << shift;
				// Bytes 14 and 15 started at zero, so they now hold the number of blocks: 1024
				// bytes leave 64.
				EXPECT_EQ(ctr[14] * 256 + ctr[15], len / 16);
			}
		}
	}
}

// Supplies a fixed 128-bit key schedule and start counter, and a reference keystream that does not
// go through crypto_aria_icm.
class AriaCtrLen : public testing::Test {
protected:
	void SetUp() override
	{
		u8 key[16];
		for (int i = 0; i < 16; i++) key[i] = (u8)(0xa0 + i);
		rounds = aria_keysetupenc(key, 128, rk);
		for (int i = 0; i < 16; i++) ctr0[i] = (u8)(0x10 * i);
	}
	u32 rk[ARIA_RK_WORDS];
	int rounds = 0;
	u8 ctr0[16];
	// Enciphers the start counter plus block, added modulo 65536 in the last two bytes only. From
	// e0f0, block 1 uses e0f1; from ffff it uses 0000.
	u8 keystream(int block, int byte)
	{
		u8 c[16], ks[16];
		std::memcpy(c, ctr0, 16);
		u16 v = (u16)((c[14] << 8 | c[15]) + block);
		c[14] = (u8)(v >> 8);
		c[15] = (u8)v;
		aria_crypt(c, ks, rk, rounds);
		return ks[byte];
	}
};

// The buffer starts as zeros, so the output is the bare keystream. A trailing partial block is
// ciphered but does not advance the counter: 40 bytes are two blocks and 8 bytes, and the counter
// moves by 2.
TEST_F(AriaCtrLen, PartialBlocksAndCounterAdvance)
{
	struct {
		int len, advance;
	} cases[] = {{0, 0}, {15, 0}, {16, 1}, {40, 2}};
	for (auto c : cases) {
		u8 ctr[16], buf[64] = {};
		std::memcpy(ctr, ctr0, 16);
		ASSERT_EQ(crypto_aria_icm(buf, buf, c.len, ctr, rk, rounds), 0);
		// Runs past the requested length, so a write beyond it shows as a non-zero byte.
		for (int i = 0; i < 64; i++)
			ASSERT_EQ(buf[i], i < c.len ? keystream(i / 16, i % 16) : 0) << c.len << " byte " << i;
		EXPECT_EQ(ctr[15], (u8)(ctr0[15] + c.advance)) << c.len;
		EXPECT_EQ(0, std::memcmp(ctr, ctr0, 15)) << c.len;
	}
}

// Two blocks from ffff use counters ffff and 0000 and leave 0001, with byte 13 untouched.
TEST_F(AriaCtrLen, CounterWrapsInItsLastTwoBytesOnly)
{
	ctr0[14] = 0xff;
	ctr0[15] = 0xff;
	u8 ctr[16], buf[32] = {};
	std::memcpy(ctr, ctr0, 16);
	crypto_aria_icm(buf, buf, 32, ctr, rk, rounds);
	EXPECT_EQ(ctr[13], ctr0[13]);
	EXPECT_EQ(ctr[14], 0);
	EXPECT_EQ(ctr[15], 1);
	EXPECT_EQ(buf[16], keystream(1, 0)) << "second block used counter ...0000";
	// Ciphering twice from the same counter restores the data.
	std::memcpy(ctr, ctr0, 16);
	crypto_aria_icm(buf, buf, 32, ctr, rk, rounds);
	for (u8 b : buf) ASSERT_EQ(b, 0);
}

} // namespace
