/*
 * SHA-1 (FIPS 180) and HMAC-SHA1 (RFC 2104) in software.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "kmod/sha1.h"

_Static_assert(sizeof(struct sha1_context) == 220, "context layout");

static const u8 sha1_padding[64] = {0x80};

static u32 get_be32(const u8 *b)
{
	return ((u32)b[0] << 24) | ((u32)b[1] << 16) | ((u32)b[2] << 8) | (u32)b[3];
}

static void put_be32(u32 n, u8 *b)
{
	b[0] = (u8)(n >> 24);
	b[1] = (u8)(n >> 16);
	b[2] = (u8)(n >> 8);
	b[3] = (u8)n;
}

/* Clears memory the compiler may not drop as a dead store. */
static void wipe(void *p, size_t n)
{
	volatile u8 *v = p;

	while (n--)
		*v++ = 0;
}

void sha1_starts(struct sha1_context *ctx)
{
	ctx->total[0] = 0;
	ctx->total[1] = 0;
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xEFCDAB89;
	ctx->state[2] = 0x98BADCFE;
	ctx->state[3] = 0x10325476;
	ctx->state[4] = 0xC3D2E1F0;
}

static u32 rol(u32 x, int n)
{
	return (x << n) | (x >> (32 - n));
}

void sha1_process(struct sha1_context *ctx, const u8 data[64])
{
	u32 w[80], a, b, c, d, e, f, k, t;
	int i;

	for (i = 0; i < 16; i++)
		w[i] = get_be32(data + 4 * i);
	for (i = 16; i < 80; i++)
		w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

	a = ctx->state[0];
	b = ctx->state[1];
	c = ctx->state[2];
	d = ctx->state[3];
	e = ctx->state[4];
	for (i = 0; i < 80; i++) {
		if (i < 20) {
			f = d ^ (b & (c ^ d));
			k = 0x5A827999;
		} else if (i < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (i < 60) {
			f = (b & c) | (d & (b | c));
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		t = rol(a, 5) + f + e + k + w[i];
		e = d;
		d = c;
		c = rol(b, 30);
		b = a;
		a = t;
	}
	ctx->state[0] += a;
	ctx->state[1] += b;
	ctx->state[2] += c;
	ctx->state[3] += d;
	ctx->state[4] += e;
	wipe(w, sizeof(w));
}

void sha1_update(struct sha1_context *ctx, const u8 *input, int ilen)
{
	u32 left, fill, n;

	if (ilen <= 0)
		return;
	n = (u32)ilen;
	left = ctx->total[0] & 0x3F;
	fill = 64 - left;
	ctx->total[0] += n;
	if (ctx->total[0] < n)
		ctx->total[1]++;

	if (left && n >= fill) {
		memcpy(ctx->buffer + left, input, fill);
		sha1_process(ctx, ctx->buffer);
		input += fill;
		n -= fill;
		left = 0;
	}
	while (n >= 64) {
		sha1_process(ctx, input);
		input += 64;
		n -= 64;
	}
	if (n)
		memcpy(ctx->buffer + left, input, n);
}

void sha1_finish(struct sha1_context *ctx, u8 output[20])
{
	u32 last, padn, high, low;
	u8 msglen[8];
	int i;

	high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
	low = ctx->total[0] << 3;
	put_be32(high, msglen);
	put_be32(low, msglen + 4);

	last = ctx->total[0] & 0x3F;
	padn = last < 56 ? 56 - last : 120 - last;
	sha1_update(ctx, sha1_padding, (int)padn);
	sha1_update(ctx, msglen, 8);

	for (i = 0; i < 5; i++)
		put_be32(ctx->state[i], output + 4 * i);
}

void sha1(const u8 *input, int ilen, u8 output[20])
{
	struct sha1_context ctx;

	sha1_starts(&ctx);
	sha1_update(&ctx, input, ilen);
	sha1_finish(&ctx, output);
	wipe(&ctx, sizeof(ctx));
}

void sha1_hmac_starts(struct sha1_context *ctx, const u8 *key, int keylen)
{
	u8 sum[20];
	int i;

	if (keylen < 0)
		keylen = 0;
	if (keylen > 64) {
		sha1(key, keylen, sum);
		key = sum;
		keylen = 20;
	}
	memset(ctx->ipad, 0x36, 64);
	memset(ctx->opad, 0x5C, 64);
	for (i = 0; i < keylen; i++) {
		ctx->ipad[i] = (u8)(ctx->ipad[i] ^ key[i]);
		ctx->opad[i] = (u8)(ctx->opad[i] ^ key[i]);
	}
	sha1_starts(ctx);
	sha1_update(ctx, ctx->ipad, 64);
	wipe(sum, sizeof(sum));
}

void sha1_hmac_update(struct sha1_context *ctx, const u8 *input, int ilen)
{
	sha1_update(ctx, input, ilen);
}

void sha1_hmac_finish(struct sha1_context *ctx, u8 output[20])
{
	u8 tmpbuf[20];

	sha1_finish(ctx, tmpbuf);
	sha1_starts(ctx);
	sha1_update(ctx, ctx->opad, 64);
	sha1_update(ctx, tmpbuf, 20);
	sha1_finish(ctx, output);
	wipe(tmpbuf, sizeof(tmpbuf));
}

void sha1_hmac(const u8 *key, int keylen, const u8 *input, int ilen, u8 output[20])
{
	struct sha1_context ctx;

	sha1_hmac_starts(&ctx, key, keylen);
	sha1_hmac_update(&ctx, input, ilen);
	sha1_hmac_finish(&ctx, output);
	wipe(&ctx, sizeof(ctx));
}
