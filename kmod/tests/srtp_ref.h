// An independent SRTP/SRTCP written from RFC 3711 on OpenSSL's counter
// mode and HMAC-SHA1: the judge of the module's transform in tests and
// the reference in the benchmark.  Nothing here uses the module's code.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace srtp_ref {

using Bytes = std::vector<uint8_t>;

// Digit pairs are read from the left, an odd last digit is dropped, and std::stoi throws when a
// pair such as "zz" holds no number.
inline Bytes hex(const std::string &s)
{
	Bytes v;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		v.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
	return v;
}

inline const EVP_CIPHER *ctr_cipher(size_t keylen, bool aria)
{
	if (aria)
		return keylen == 32 ? EVP_aria_256_ctr() : keylen == 24 ? EVP_aria_192_ctr() : EVP_aria_128_ctr();
	return keylen == 32 ? EVP_aes_256_ctr() : keylen == 24 ? EVP_aes_192_ctr() : EVP_aes_128_ctr();
}

// Works in place, and since counter mode only XORs a keystream, the same call enciphers and
// deciphers. iv is the whole 16-byte first counter block.
inline void ctr_xor(const Bytes &key, const uint8_t iv[16], uint8_t *data, size_t len, bool aria)
{
	EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
	int n = 0;
	EVP_EncryptInit_ex(c, ctr_cipher(key.size(), aria), nullptr, key.data(), iv);
	EVP_EncryptUpdate(c, data, &n, data, (int)len);
	EVP_CIPHER_CTX_free(c);
}

// RFC 3711 4.3 with key derivation rate 0 (r = 0).
inline Bytes kdf(const Bytes &mk, const Bytes &salt, int label, size_t len, bool aria = false)
{
	uint8_t iv[16] = {};
	std::memcpy(iv, salt.data(), salt.size() < 14 ? salt.size() : 14);
	// The label goes into byte 7 because the 48-bit index, zero at this rate, would fill bytes 8
	// to 13; bytes 14 and 15 count the blocks.
	iv[7] ^= (uint8_t)label;
	// Enciphering zeros leaves the bare keystream, and that is the derived key.
	Bytes out(len, 0);
	ctr_xor(mk, iv, out.data(), len, aria);
	return out;
}

class Context {
public:
	Context(const Bytes &mk, const Bytes &salt, int taglen, int window, bool aria = false)
		: tag_(taglen), window_(window), aria_(aria)
	{
		// Labels 0 to 2 give the RTP cipher key, authentication key and salt, and labels 3 to 5
		// the same three for RTCP.
		ek_ = kdf(mk, salt, 0, mk.size(), aria);
		ak_ = kdf(mk, salt, 1, 20, aria);
		sk_ = kdf(mk, salt, 2, 14, aria);
		cek_ = kdf(mk, salt, 3, mk.size(), aria);
		cak_ = kdf(mk, salt, 4, 20, aria);
		csk_ = kdf(mk, salt, 5, 14, aria);
	}

	// Clears the RTP keys but keeps their sizes, since ctr_cipher picks the cipher by key length.
	// The RTCP keys stay as derived.
	void zero_keys()
	{
		for (Bytes *k : {&ek_, &ak_, &sk_})
			std::fill(k->begin(), k->end(), 0);
	}

	// The sender's state as if (roc, seq) was the last packet sent.
	void set_index(uint32_t roc, uint16_t seq)
	{
		roc_ = roc;
		last_seq_ = seq;
		sent_ = true;
	}

	void protect(Bytes &p)
	{
		uint16_t seq = (uint16_t)(p[2] << 8 | p[3]);
		// A large step back counts as a rollover: SEQ 0 after 65535 raises the ROC, while 100
		// after 300 is just a late packet and keeps it.
		if (sent_ && seq < last_seq_ && last_seq_ - seq > 32768)
			roc_++;
		sent_ = true;
		last_seq_ = seq;
		size_t h = header_len(p);
		crypt(p.data() + h, p.size() - h, ssrc(p, 8), ((uint64_t)roc_ << 16) | seq, ek_, sk_);
		// The tag covers the enciphered packet and the ROC, which is not sent itself, so crypt has
		// to run first.
		auto t = mac(ak_, p, roc_);
		p.insert(p.end(), t.begin(), t.begin() + tag_);
	}

	bool unprotect(Bytes &p)
	{
		if ((int)p.size() < 12 + tag_)
			return false;
		uint16_t seq = (uint16_t)(p[2] << 8 | p[3]);
		uint32_t v = roc_rx_;
		if (have_rx_) { // RFC 3711 Appendix A
			if (s_l_ < 32768)
				v = (seq - s_l_ > 32768) ? roc_rx_ - 1 : roc_rx_;
			else
				v = (s_l_ - 32768 > seq) ? roc_rx_ + 1 : roc_rx_;
		}
		uint64_t idx = ((uint64_t)v << 16) | seq;
		uint64_t high = ((uint64_t)roc_rx_ << 16) | s_l_;
		// With window 128 and highest index 300, index 172 is refused because 172 + 128 <= 300,
		// while 173 can still pass if it was not seen.
		if (have_rx_ && (idx + window_ <= high || seen_.count(idx)))
			return false;
		Bytes body(p.begin(), p.end() - tag_);
		auto t = mac(ak_, body, v);
		if (std::memcmp(t.data(), p.data() + body.size(), tag_))
			return false;
		size_t h = header_len(body);
		crypt(body.data() + h, body.size() - h, ssrc(body, 8), idx, ek_, sk_);
		// Receive state changes only after the tag matched, so a forged packet moves neither the
		// window nor the ROC.
		seen_.insert(idx);
		if (!have_rx_ || idx > high) {
			roc_rx_ = v;
			s_l_ = seq;
		}
		have_rx_ = true;
		p = body;
		return true;
	}

	void protect_rtcp(Bytes &p, uint32_t index, bool e)
	{
		if (e)
			crypt(p.data() + 8, p.size() - 8, ssrc(p, 4), index, cek_, csk_);
		// The E flag is the top bit of the index word, and the word is appended before mac so that
		// the tag covers both.
		uint32_t w = index | (e ? 0x80000000u : 0);
		for (int i = 0; i < 4; i++)
			p.push_back((uint8_t)(w >> (24 - 8 * i)));
		auto t = mac(cak_, p, -1);
		p.insert(p.end(), t.begin(), t.begin() + tag_);
	}

	bool unprotect_rtcp(Bytes &p, uint32_t *index)
	{
		// The 12 bytes are the 8 left in clear plus the index word. Replays are not checked here;
		// the caller gets the index instead.
		if ((int)p.size() < 12 + tag_)
			return false;
		Bytes body(p.begin(), p.end() - tag_);
		auto t = mac(cak_, body, -1);
		if (std::memcmp(t.data(), p.data() + body.size(), tag_))
			return false;
		size_t n = body.size() - 4;
		uint32_t w = (uint32_t)body[n] << 24 | body[n + 1] << 16 | body[n + 2] << 8 | body[n + 3];
		*index = w & 0x7fffffff;
		body.resize(n);
		if (w & 0x80000000u)
			crypt(body.data() + 8, body.size() - 8, ssrc(body, 4), *index, cek_, csk_);
		p = body;
		return true;
	}

private:
	static size_t header_len(const Bytes &p)
	{
		// Two CSRCs and a one-word extension give 12 + 8 + 4 + 4 = 28. The counts come from the
		// packet, which must really hold the header it claims.
		size_t h = 12 + 4 * (p[0] & 15);
		if (p[0] & 0x10)
			h += 4 + 4 * (p[h + 2] << 8 | p[h + 3]);
		return h;
	}
	static uint32_t ssrc(const Bytes &p, size_t at)
	{
		return (uint32_t)p[at] << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
	}
	void crypt(uint8_t *d, size_t n, uint32_t ssrc, uint64_t index, const Bytes &k, const Bytes &salt) const
	{
		// The SSRC is mixed into bytes 4 to 7 and the 48-bit index into bytes 8 to 13; bytes 14
		// and 15 stay zero as the block counter.
		uint8_t iv[16] = {};
		std::memcpy(iv, salt.data(), 14);
		for (int i = 0; i < 4; i++)
			iv[4 + i] ^= (uint8_t)(ssrc >> (24 - 8 * i));
		for (int i = 0; i < 6; i++)
			iv[8 + i] ^= (uint8_t)(index >> (40 - 8 * i));
		ctr_xor(k, iv, d, n, aria_);
	}
	// roc < 0: no ROC appended (SRTCP).
	static Bytes mac(const Bytes &key, const Bytes &data, int64_t roc)
	{
		Bytes m = data;
		if (roc >= 0)
			for (int i = 0; i < 4; i++)
				m.push_back((uint8_t)((uint32_t)roc >> (24 - 8 * i)));
		uint8_t out[20];
		unsigned n = 0;
		HMAC(EVP_sha1(), key.data(), (int)key.size(), m.data(), m.size(), out, &n);
		// The full 20 bytes go back; callers send or compare only the first tag_ of them.
		return Bytes(out, out + 20);
	}

	Bytes ek_, ak_, sk_, cek_, cak_, csk_;
	int tag_, window_;
	bool aria_;
	uint32_t roc_ = 0;
	uint16_t last_seq_ = 0;
	bool sent_ = false;
	uint32_t roc_rx_ = 0;
	uint16_t s_l_ = 0;
	bool have_rx_ = false;
	std::set<uint64_t> seen_;
};

} // namespace srtp_ref
