/*
 * Software model of the SoC crypto engine, running each job with OpenSSL.
 *
 * The model behaves as the module expects the engine to: a write of the
 * control register with the start bit runs the job at once (so the status
 * word reads "not busy" when polled), a write with the pulse bit resets
 * the engine, and every key, IV, counter block and data block is read and
 * written byte-reversed; HMAC keys and digests are 32-bit words in reverse
 * word order.  Cipher lengths that are not whole blocks, addresses outside
 * what was mapped, and modes the model does not know end in the error bit.
 *
 * Bus addresses: a handle table of 1 MiB windows.  Slots 0 and 1 are the
 * engine's own buffers; crypto_bus_addr() maps any other kernel pointer
 * into one of the remaining slots in turn, valid for the next few jobs.
 *
 * DESIGN: cipher contexts are kept per key (a small cache), and HMAC keeps
 * its inner and outer hash states per key, so a run of 16-byte counter jobs
 * under one key costs one cipher call each, not a key schedule each.
 * The engine serves one job at a time; the module guarantees that (jobs
 * run with interrupts masked or in the packet path), so there is no lock.
 */
#define OPENSSL_API_COMPAT 0x10100000L
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <string.h>

#include <asm/io.h>

#include "platform/kernel/crypto_engine.h"
#include "platform/crypto_engine_common.h"

struct cipher_cache {
	const EVP_CIPHER *type;
	int enc;
	u32 control; /* cipher-selecting control bits of the key below */
	u8 key[32];  /* key registers as loaded (engine byte order) */
	EVP_CIPHER_CTX *ctx;
	u64 used;
};

struct hmac_cache {
	int md; /* 0 SHA-1, 1 MD5, 2 SHA-256 */
	u64 gen; /* hkey_gen when the pads were made */
	u8 key[32];
	int valid;
	union {
		SHA_CTX sha1[2];
		MD5_CTX md5[2];
		SHA256_CTX sha256[2];
	} pad; /* inner, outer */
};

/*
 * Keystream of counter mode made ahead: a 16-byte job whose counter
 * register holds the value this run predicts takes its block from here.
 * The prediction follows the module's counter (the low 16 bits wrap with
 * no carry); a job with any other counter starts a new run.  The blocks
 * are kept in engine byte order, so a job is one XOR.
 */
#define KS_MAX 128
struct keystream {
	EVP_CIPHER_CTX *ctx; /* the key the blocks were made with; NULL: none */
	u8 ctr[KS_MAX][16];  /* counter register value each block answers */
	u8 blk[KS_MAX][16];  /* keystream block, engine byte order */
	unsigned n, at;      /* blocks made, next one to hand out */
	unsigned run;        /* blocks handed out in this run */
	unsigned last_run;   /* length of the run before: the next batch */
};

static struct {
	int init;
	int present;
	char name[64];
	struct crypto_desc desc;
	struct crypto_channel ch;
	struct crypto_regs regs;
	u8 inbuf[CRYPTO_ENGINE_BUFSZ] __attribute__((aligned(16)));
	u8 outbuf[CRYPTO_ENGINE_BUFSZ] __attribute__((aligned(16)));
	struct ce_bus bus;
	struct crypto_engine_stats stats;
	u64 fail_at; /* job number that fails, 0: none */
	u32 ring[64]; /* control words written, a ring */
	u64 nring;
	struct cipher_cache cc[4];
	u64 cc_clock;
	unsigned cc_last;
	struct hmac_cache hc;
	/* The key registers as last resolved: written through memcpy_toio,
	 * which bumps key_gen, so a run of jobs under one key compares the
	 * registers with the cache once, not on every job. */
	u64 key_gen, cur_gen;
	u64 hkey_gen; /* the same for the HMAC key registers */
	u32 cur_control;
	int cur_enc;
	EVP_CIPHER_CTX *cur_ctx;
	struct keystream ks;
} eng;

static void engine_setup(void)
{
	unsigned i;

	for (i = 0; i < 4; i++)
		if (eng.cc[i].ctx)
			EVP_CIPHER_CTX_free(eng.cc[i].ctx);
	memset(&eng, 0, sizeof(eng));
	eng.key_gen = 1;
	eng.hkey_gen = 1;
	eng.init = 1;
	eng.present = 1;
	strcpy(eng.name, "vx-crypto");
	eng.desc.name = eng.name;
	eng.desc.caps = CRYPTO_CAP_NULL | CRYPTO_CAP_MD5 | CRYPTO_CAP_SHA1 | CRYPTO_CAP_SHA256 |
			CRYPTO_CAP_DES | CRYPTO_CAP_3DES | CRYPTO_CAP_AES;
	eng.desc.channel = &eng.ch;
	eng.ch.regs = &eng.regs;
	eng.ch.inbuf = eng.inbuf;
	eng.ch.outbuf = eng.outbuf;
	ce_bus_init(&eng.bus, eng.inbuf, eng.outbuf, CRYPTO_ENGINE_BUFSZ);
}

static void ensure(void)
{
	if (!eng.init)
		engine_setup();
}

struct crypto_desc *crypto_query(u32 mask)
{
	ensure();
	if (!eng.present || !(eng.desc.caps & mask))
		return NULL;
	return &eng.desc;
}

/* The engine's register block is the I/O memory the module copies into.
 * The model notes when the key registers change. */
void memcpy_toio(volatile void *dst, const void *src, size_t n)
{
	u8 *d = (u8 *)(uintptr_t)dst;
	const u8 *k = eng.regs.key;

	/* A load of the key the registers already hold changes nothing:
	 * the compare is made here, once per load, not on every job. */
	if (d < k + sizeof(eng.regs.key) && d + n > k && memcmp(d, src, n))
		eng.key_gen++;
	if (d < eng.regs.hkey + sizeof(eng.regs.hkey) && d + n > eng.regs.hkey && memcmp(d, src, n))
		eng.hkey_gen++;
	memcpy(d, src, n);
}

u32 crypto_bus_addr(const void *p, u32 len)
{
	ensure();
	return ce_bus_addr(&eng.bus, p, len);
}

static u8 *bus_to_host(u32 bus, u32 len)
{
	return ce_bus_to_host(&eng.bus, bus, len);
}

/* Context for the key registers under this control word, if cached. */
static EVP_CIPHER_CTX *cached_ctx(u32 control, int enc)
{
	unsigned i, k;

	/* The last hit first: a packet runs one job per 16 bytes under one key. */
	for (i = 0; i < 4; i++) {
		struct cipher_cache *c;

		k = (eng.cc_last + i) % 4;
		c = &eng.cc[k];
		if (c->ctx && c->type && c->enc == enc && c->control == (control & KEY_BITS) &&
		    !memcmp(c->key, eng.regs.key, 32)) {
			c->used = ++eng.cc_clock;
			eng.cc_last = k;
			return c->ctx;
		}
	}
	return NULL;
}

static EVP_CIPHER_CTX *cipher_ctx(const EVP_CIPHER *type, int enc, const u8 *key, u32 control)
{
	struct cipher_cache *c, *victim = &eng.cc[0];
	unsigned i;

	for (i = 0; i < 4; i++) {
		c = &eng.cc[i];
		if (!c->ctx || c->used < victim->used)
			victim = c;
	}
	if (!victim->ctx)
		victim->ctx = EVP_CIPHER_CTX_new();
	if (victim->ctx == eng.ks.ctx)
		eng.ks.ctx = NULL; /* its blocks were made with the old key */
	if (!victim->ctx || !EVP_CipherInit_ex(victim->ctx, type, NULL, key, NULL, enc)) {
		victim->type = NULL;
		return NULL;
	}
	EVP_CIPHER_CTX_set_padding(victim->ctx, 0);
	victim->type = type;
	victim->enc = enc;
	victim->control = control & KEY_BITS;
	memcpy(victim->key, eng.regs.key, 32);
	victim->used = ++eng.cc_clock;
	return victim->ctx;
}

static int run_hmac(u32 control)
{
	int md = control & CE_MD5 ? 1 : control & CE_SHA256 ? 2 : 0;
	unsigned dlen = md == 1 ? 16 : md == 2 ? 32 : 20;
	unsigned blk = 64, i;
	u8 key[32] = {0}, pad[64], inner[32], digest[32];
	u8 *src = bus_to_host(eng.regs.src, eng.regs.len);
	struct hmac_cache *h = &eng.hc;

	if (!src && eng.regs.len)
		return -1;
	if (h->valid && h->md == md && h->gen == eng.hkey_gen)
		goto keyed; /* the HMAC key registers did not change */
	rev_words(key, eng.regs.hkey, dlen / 4);
	h->gen = eng.hkey_gen;
	if (!h->valid || h->md != md || memcmp(h->key, key, 32)) {
		for (i = 0; i < 2; i++) {
			memset(pad, i ? 0x5c : 0x36, blk);
			for (unsigned j = 0; j < dlen; j++)
				pad[j] ^= key[j];
			if (md == 0) {
				SHA1_Init(&h->pad.sha1[i]);
				SHA1_Update(&h->pad.sha1[i], pad, blk);
			} else if (md == 1) {
				MD5_Init(&h->pad.md5[i]);
				MD5_Update(&h->pad.md5[i], pad, blk);
			} else {
				SHA256_Init(&h->pad.sha256[i]);
				SHA256_Update(&h->pad.sha256[i], pad, blk);
			}
		}
		h->md = md;
		memcpy(h->key, key, 32);
		h->valid = 1;
	}
keyed:
	if (md == 0) {
		SHA_CTX c = h->pad.sha1[0];
		SHA1_Update(&c, src, eng.regs.len);
		SHA1_Final(inner, &c);
		c = h->pad.sha1[1];
		SHA1_Update(&c, inner, dlen);
		SHA1_Final(digest, &c);
	} else if (md == 1) {
		MD5_CTX c = h->pad.md5[0];
		MD5_Update(&c, src, eng.regs.len);
		MD5_Final(inner, &c);
		c = h->pad.md5[1];
		MD5_Update(&c, inner, dlen);
		MD5_Final(digest, &c);
	} else {
		SHA256_CTX c = h->pad.sha256[0];
		SHA256_Update(&c, src, eng.regs.len);
		SHA256_Final(inner, &c);
		c = h->pad.sha256[1];
		SHA256_Update(&c, inner, dlen);
		SHA256_Final(digest, &c);
	}
	return ce_hmac_result(&eng.regs, &eng.bus, digest, dlen);
}

/* The next value of a counter register (engine order: bytes 0 and 1
 * are block bytes 15 and 14) as the module counts: 16 bits, wrapping. */
static inline uint64_t le64(uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return __builtin_bswap64(v);
#else
	return v;
#endif
}

static inline void ctr_next16(u8 *dst, const u8 *r)
{
	u16 v = (u16)((r[0] | r[1] << 8) + 1);

	memcpy(dst, r, 16);
	dst[0] = (u8)v;
	dst[1] = (u8)(v >> 8);
}

/* Makes n keystream blocks from the counter register value r: the
 * counters in registers (the low 16 bits count, wrapping), one cipher call
 * for them all. */
static int ks_make(EVP_CIPHER_CTX *ctx, const u8 *r, unsigned n)
{
	static u8 in[KS_MAX * 16], out[KS_MAX * 16];
	struct keystream *ks = &eng.ks;
	uint64_t lo, hi, lo_j, a, b;
	unsigned j;

	if (n > KS_MAX)
		n = KS_MAX;
	memcpy(&lo, r, 8);
	memcpy(&hi, r + 8, 8);
	lo = le64(lo);
	hi = le64(hi);
	for (j = 0; j < n; j++) {
		lo_j = (lo & ~(uint64_t)0xffff) | ((lo + j) & 0xffff);
		a = le64(lo_j);
		b = le64(hi);
		memcpy(ks->ctr[j], &a, 8);
		memcpy(ks->ctr[j] + 8, &b, 8);
		/* The cipher's order is the reverse of the engine's. */
		a = __builtin_bswap64(a);
		b = __builtin_bswap64(b);
		memcpy(in + 16 * j, &b, 8);
		memcpy(in + 16 * j + 8, &a, 8);
	}
	if (EVP_Cipher(ctx, out, in, 16 * n) <= 0) {
		ks->ctx = NULL;
		return -1;
	}
	for (j = 0; j < n; j++)
		rev(ks->blk[j], out + 16 * j, 16);
	ks->ctx = ctx;
	ks->n = n;
	ks->at = 0;
	return 0;
}

static inline int same16(const u8 *a, const u8 *b)
{
	uint64_t a0, a1, b0, b1;

	memcpy(&a0, a, 8);
	memcpy(&a1, a + 8, 8);
	memcpy(&b0, b, 8);
	memcpy(&b1, b + 8, 8);
	return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

/* A 16-byte counter-mode job: dst = src XOR the keystream block of the
 * counter register, made ahead for a run of consecutive counters. */
static int ctr_job(EVP_CIPHER_CTX *ctx, const u8 *src, u8 *dst)
{
	struct keystream *ks = &eng.ks;
	u8 *r = eng.regs.counter;
	uint64_t a, b, x, y;
	unsigned want = 0;

	if (eng.regs.counter_valid != 1)
		return -1;
	if (ks->ctx != ctx || ks->at >= ks->n || !same16(ks->ctr[ks->at], r)) {
		/* The run goes on past what was made: make twice as much.
		 * Otherwise a new run: as long as the one before. */
		if (ks->ctx == ctx && ks->at == ks->n && ks->n && ks->n < KS_MAX) {
			u8 next[16];

			ctr_next16(next, ks->ctr[ks->n - 1]);
			if (same16(next, r))
				want = 2 * ks->n;
		}
		if (!want) {
			if (ks->run)
				ks->last_run = ks->run;
			ks->run = 0;
			want = ks->last_run ? ks->last_run : 1;
		}
		if (ks_make(ctx, r, want))
			return -1;
	}
	memcpy(&a, src, 8);
	memcpy(&b, src + 8, 8);
	memcpy(&x, ks->blk[ks->at], 8);
	memcpy(&y, ks->blk[ks->at] + 8, 8);
	a ^= x;
	b ^= y;
	memcpy(dst, &a, 8);
	memcpy(dst + 8, &b, 8);
	ks->at++;
	ks->run++;
	/* The engine counts on in full after a job (engine order: the low
	 * byte first). */
	memcpy(&a, r, 8);
	memcpy(&b, r + 8, 8);
	a = le64(le64(a) + 1);
	if (!le64(a))
		b = le64(le64(b) + 1);
	memcpy(r, &a, 8);
	memcpy(r + 8, &b, 8);
	return 0;
}

/*
 * The common job of the SRTP packet run: 16 bytes of AES counter mode
 * between the engine's own buffers under the key last resolved.  Taken
 * without the general decoding; 1 when this is not such a job.
 */
static inline int fast_ctr(u32 control)
{
	const u32 mask = CE_START | CE_HASH2 | CE_HASH4 | CE_AES | CE_CTR | CE_F8 | CE_F8_IV | CE_MODE4;

	/* Register by register, as written (one wide load of two 32-bit
	 * registers just stored would stall). */
	const volatile u32 *src = &eng.regs.src, *dst = &eng.regs.dst;

	if ((control & mask) != (CE_START | CE_AES | CE_CTR) || eng.regs.len != 16 ||
	    *src != BUS_BASE || *dst != BUS_BASE + SLOT_SIZE || !eng.cur_ctx ||
	    eng.cur_gen != eng.key_gen || eng.cur_control != (control & KEY_BITS) || eng.cur_enc != 1)
		return 1;
	return ctr_job(eng.cur_ctx, eng.inbuf, eng.outbuf);
}

/* One block under the context at arg, which holds the direction. */
static int ce_block(void *arg, int enc, u8 *out, const u8 *in, unsigned bs)
{
	(void)enc;
	return EVP_Cipher((EVP_CIPHER_CTX *)arg, out, in, bs) <= 0 ? -1 : 0;
}

static int run_cipher(u32 control)
{
	u32 len = eng.regs.len;
	u8 *src = bus_to_host(eng.regs.src, len);
	u8 *dst = bus_to_host(eng.regs.dst, len);
	int aes = !!(control & CE_AES), enc = !!(control & CE_ENCRYPT);
	int ctr = aes && (control & CE_CTR);
	unsigned keylen, i;
	u8 key[32];
	const EVP_CIPHER *type;
	EVP_CIPHER_CTX *ctx;

	if (ce_cipher_refused(control, src, dst, len))
		return -1;
	/* Counter mode always runs the block cipher forwards. */
	if (eng.cur_ctx && eng.cur_gen == eng.key_gen && eng.cur_control == (control & KEY_BITS) &&
	    eng.cur_enc == (ctr ? 1 : enc)) {
		ctx = eng.cur_ctx;
		goto keyed;
	}
	ctx = cached_ctx(control, ctr ? 1 : enc);
	if (ctx)
		goto resolved;
	if (aes) {
		keylen = control & CE_AES256 ? 32 : control & CE_AES192 ? 24 : 16;
		rev(key, eng.regs.key, keylen);
		type = keylen == 32 ? EVP_aes_256_ecb() : keylen == 24 ? EVP_aes_192_ecb() : EVP_aes_128_ecb();
	} else {
		/* DES is 3DES with one key three times. */
		unsigned units = control & CE_3DES ? (control & CE_3KEY ? 3 : 2) : 1;

		for (i = 0; i < units; i++)
			rev(key + 8 * i, eng.regs.key + 8 * i, 8);
		if (units == 1) {
			memcpy(key + 8, key, 8);
			memcpy(key + 16, key, 8);
		} else if (units == 2) {
			memcpy(key + 16, key, 8);
		}
		keylen = 24;
		type = EVP_des_ede3_ecb();
	}
	(void)keylen;
	ctx = cipher_ctx(type, ctr ? 1 : enc, key, control);
	if (!ctx)
		return -1;
resolved:
	eng.cur_ctx = ctx;
	eng.cur_gen = eng.key_gen;
	eng.cur_control = control & KEY_BITS;
	eng.cur_enc = ctr ? 1 : enc;
keyed:
	if (ctr && len == 16)
		return ctr_job(ctx, src, dst);
	return ce_run_blocks(&eng.regs, control, ctx, src, dst, len);
}

void crypto_reg_write(u32 *reg, u32 value)
{
	struct crypto_engine_stats *st = &eng.stats;

	*reg = value;
	if (reg != &eng.regs.control)
		return; /* a control image in ordinary memory */
	eng.ring[eng.nring++ % 64] = value;
	if (value & CE_PULSE) {
		st->pulses++;
		eng.regs.status = 0;
		return;
	}
	if (!(value & CE_START))
		return;
	st->jobs++;
	eng.regs.status = CE_BUSY;
	if (!eng.fail_at) {
		int rc = fast_ctr(value);

		if (rc == 0) {
			eng.regs.status = 0;
			return;
		}
		if (rc < 0)
			goto error;
	}
	if ((eng.fail_at && st->jobs == eng.fail_at) || run_job(value)) {
error:
		st->errors++;
		eng.regs.status = CE_ERROR | CE_BUSY;
		return;
	}
	eng.regs.status = 0;
}

void crypto_engine_reset(void)
{
	engine_setup();
}

void crypto_engine_set_present(int present)
{
	ensure();
	eng.present = present;
}

void crypto_engine_set_caps(u32 caps, const char *name)
{
	ensure();
	eng.desc.caps = caps;
	if (name) {
		strncpy(eng.name, name, sizeof(eng.name) - 1);
		eng.name[sizeof(eng.name) - 1] = 0;
	}
}

void crypto_engine_fail_job(u64 nth)
{
	ensure();
	eng.fail_at = nth ? eng.stats.jobs + nth : 0;
}

void crypto_engine_get_stats(struct crypto_engine_stats *out)
{
	u64 first, i;

	ensure();
	*out = eng.stats;
	first = eng.nring > 64 ? eng.nring - 64 : 0;
	out->nlog = (u32)(eng.nring - first);
	for (i = first; i < eng.nring; i++)
		out->log[i - first] = eng.ring[i % 64];
}
