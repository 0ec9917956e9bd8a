/*
 * Software SHA-1 and HMAC-SHA1 over a caller-owned context.  Lengths are
 * signed; zero or less adds nothing.
 */
#ifndef KMOD_SHA1_H
#define KMOD_SHA1_H

#include <linux/types.h>

struct sha1_context {
	u32 total[2]; /* bytes hashed: low word, high word */
	u32 state[5];
	u8 buffer[64];
	u8 ipad[64];
	u8 opad[64];
};

void sha1_starts(struct sha1_context *ctx);
void sha1_update(struct sha1_context *ctx, const u8 *input, int ilen);
void sha1_finish(struct sha1_context *ctx, u8 output[20]);
void sha1_process(struct sha1_context *ctx, const u8 data[64]);
void sha1(const u8 *input, int ilen, u8 output[20]);

void sha1_hmac_starts(struct sha1_context *ctx, const u8 *key, int keylen);
void sha1_hmac_update(struct sha1_context *ctx, const u8 *input, int ilen);
void sha1_hmac_finish(struct sha1_context *ctx, u8 output[20]);
void sha1_hmac(const u8 *key, int keylen, const u8 *input, int ilen, u8 output[20]);

#endif
