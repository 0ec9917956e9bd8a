// Software SHA-1 and HMAC-SHA1, judged by FIPS 180 / RFC 2202 vectors and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "kmod/sha1.h"
}

namespace
{

std::string hexs(const u8 *p, size_t n)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += d[p[i] >> 4];
		s += d[p[i] & 15];
	}
	return s;
}

std::vector<u8> bytes(const std::string &s)
{
	return {s.begin(), s.end()};
}

std::string our_sha1(const std::vector<u8> &m)
{
	u8 out[20];
	sha1(m.data(), (int)m.size(), out);
	return hexs(out, 20);
}

std::string our_hmac(const std::vector<u8> &k, const std::vector<u8> &m)
{
	u8 out[20];
	sha1_hmac(k.data(), (int)k.size(), m.data(), (int)m.size(), out);
	return hexs(out, 20);
}

std::string ossl_sha1(const std::vector<u8> &m)
{
	u8 out[20];
	unsigned n = 0;
	EVP_Digest(m.data(), m.size(), out, &n, EVP_sha1(), nullptr);
	return hexs(out, n);
}

std::string ossl_hmac(const std::vector<u8> &k, const std::vector<u8> &m)
{
	u8 out[20];
	unsigned n = 0;
	HMAC(EVP_sha1(), k.data(), (int)k.size(), m.data(), m.size(), out, &n);
	return hexs(out, n);
}

TEST(Sha1, StandardVectors)
{
	std::string million(1000000, 'a');
	struct {
		std::string msg, digest;
	} cases[] = {
	    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
	    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
	    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
	    {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	};
	for (auto &c : cases)
		EXPECT_EQ(our_sha1(bytes(c.msg)), c.digest) << c.msg.size();
}

TEST(Sha1, Rfc2202HmacVectors)
{
	struct {
		std::vector<u8> key, data;
		std::string mac;
	} cases[] = {
	    {std::vector<u8>(20, 0x0b), bytes("Hi There"),
	     "b617318655057264e28bc0b6fb378c8ef146be00"},
	    {bytes("Jefe"), bytes("what do ya want for nothing?"),
	     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
	    {std::vector<u8>(20, 0xaa), std::vector<u8>(50, 0xdd),
	     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
	    {std::vector<u8>(80, 0xaa),
	     bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
	     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
	    {std::vector<u8>(80, 0xaa),
	     bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
	     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
	};
	for (auto &c : cases)
		EXPECT_EQ(our_hmac(c.key, c.data), c.mac) << c.key.size();
}

// Lengths around the block and padding boundaries, keys around 64 bytes.
TEST(Sha1, AgreesWithOpenSslAcrossBoundaries)
{
	std::mt19937 rng(7);
	for (size_t len : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000}) {
		std::vector<u8> m(len);
		for (auto &b : m)
			b = (u8)rng();
		EXPECT_EQ(our_sha1(m), ossl_sha1(m)) << len;
		for (size_t klen : {0, 1, 20, 63, 64, 65, 200}) {
			std::vector<u8> k(klen);
			for (auto &b : k)
				b = (u8)rng();
			EXPECT_EQ(our_hmac(k, m), ossl_hmac(k, m)) << len << " key " << klen;
		}
	}
}

TEST(Sha1, PiecesGiveTheSameDigest)
{
	std::mt19937 rng(11);
	std::vector<u8> m(777);
	for (auto &b : m)
		b = (u8)rng();
	std::vector<u8> key(33, 0x42);
	const std::string whole = ossl_sha1(m), mac = ossl_hmac(key, m);
	for (int piece : {1, 3, 63, 64, 65, 200}) {
		sha1_context c, h;
		sha1_starts(&c);
		sha1_hmac_starts(&h, key.data(), (int)key.size());
		for (size_t off = 0; off < m.size(); off += piece) {
			int n = (int)std::min<size_t>(piece, m.size() - off);
			sha1_update(&c, m.data() + off, n);
			sha1_update(&c, m.data(), 0);  // nothing
			sha1_update(&c, m.data(), -5); // nothing
			sha1_hmac_update(&h, m.data() + off, n);
		}
		u8 out[20];
		sha1_finish(&c, out);
		EXPECT_EQ(hexs(out, 20), whole) << piece;
		sha1_hmac_finish(&h, out);
		EXPECT_EQ(hexs(out, 20), mac) << piece;
	}
}

} // namespace
