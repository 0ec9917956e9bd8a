/*
 * Crypto engine access: start/stop, byte order towards the engine, job
 * start and completion wait, and the cipher, SRTP packet, F8 and ESP runs.
 *
 * The engine works on byte-reversed units: keys (AES one unit of its
 * length, DES/3DES 8-byte units), IVs and counter blocks (one cipher
 * block), each data block on its own; HMAC keys and digests are 32-bit
 * words in reverse word order.  The engine, its two buffers, the staging
 * and bounce buffers and the AES pulse flag serve one run at a time,
 * which the callers guarantee (interrupts masked, or the packet path).
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/io.h>

#include "kmod/crypto.h"
#include "kmod/esp.h"
#include "kmod/srtp.h"

#define WAIT_LOOPS 1000000

struct crypto_dev crypto_dev;

static const char *const cap_text[] = {
	"null", "|md4", "|md5", "|sha1", "|sha256", "|sha384", "|sha512", "|des", "|3des",
	"|blowfish", "|twofish", "|serpent", "|aes", "|cat5", "|cat6", "|arc4", "|michael mic",
};

void null_printf(const char *text)
{
	(void)text;
}

static inline struct crypto_regs *hw_regs(void)
{
	return crypto_dev.desc->channel->regs;
}

static inline u8 *hw_in(void)
{
	return crypto_dev.desc->channel->inbuf;
}

static inline u8 *hw_out(void)
{
	return crypto_dev.desc->channel->outbuf;
}

/* ---- byte order ---------------------------------------------------- */

static void rev_bytes(u8 *dst, const u8 *src, unsigned n)
{
	unsigned i;

	if (n % 8 == 0 && (dst + n <= src || src + n <= dst)) {
		/* Whole 8-byte units: reversed units in reverse order. */
		for (i = 0; i < n; i += 8) {
			u64 v;

			__builtin_memcpy(&v, src + n - 8 - i, 8);
			v = __builtin_bswap64(v);
			__builtin_memcpy(dst + i, &v, 8);
		}
		return;
	}
	for (i = 0; i < n; i++)
		dst[i] = src[n - 1 - i];
}

static void reverse_in_place(u8 *p, unsigned n)
{
	unsigned i;

	for (i = 0; i < n / 2; i++) {
		u8 t = p[i];

		p[i] = p[n - 1 - i];
		p[n - 1 - i] = t;
	}
}

void vspd_ipsec2_reverse64(u8 *p)
{
	reverse_in_place(p, 8);
}

void vspd_ipsec2_reverse128(u8 *p)
{
	reverse_in_place(p, 16);
}

void vspd_ipsec2_reverse192(u8 *p)
{
	reverse_in_place(p, 24);
}

void vspd_ipsec2_reverse256(u8 *p)
{
	reverse_in_place(p, 32);
}

void swap_array32(u32 *dst, const u32 *src, int count)
{
	int i;

	for (i = 0; i < count; i++)
		dst[i] = src[count - 1 - i];
}

/* Word i of dst = word nwords-1-i of src, bytes within a word unchanged. */
static void rev_words(u8 *dst, const u8 *src, unsigned nwords)
{
	unsigned i;

	for (i = 0; i < nwords; i++)
		memcpy(dst + 4 * i, src + 4 * (nwords - 1 - i), 4);
}

static inline u32 ld32(const u8 *p)
{
	u32 v;

	__builtin_memcpy(&v, p, 4);
	return v;
}

static inline void st32(u8 *p, u32 v)
{
	__builtin_memcpy(p, &v, 4);
}

static inline u32 rev32(u32 w)
{
	return __builtin_bswap32(w);
}

/* Aligned loops: nothing unless len is a non-zero multiple of the block. */
void memswap64(u8 *dst, const u8 *src, u32 len)
{
	u32 n;

	if (len == 0 || len % 8)
		return;
	for (n = 0; n < len; n += 8) {
		u32 a = ld32(src + n), b = ld32(src + n + 4);

		st32(dst + n, rev32(b));
		st32(dst + n + 4, rev32(a));
	}
}

void memswap128(u8 *dst, const u8 *src, u32 len)
{
	u32 n;

	if (len == 0 || len % 16)
		return;
	for (n = 0; n < len; n += 16) {
		u32 a = ld32(src + n), b = ld32(src + n + 4);
		u32 c = ld32(src + n + 8), d = ld32(src + n + 12);

		st32(dst + n, rev32(d));
		st32(dst + n + 4, rev32(c));
		st32(dst + n + 8, rev32(b));
		st32(dst + n + 12, rev32(a));
	}
}

/* Half-word loops for sources at 4n+2.  The 8-byte one copies the whole
 * blocks of any length of at least 8 and drops a partial tail. */
void memswap64_2(u8 *dst, const u8 *src, u32 len)
{
	u32 n;

	for (n = 0; n + 8 <= len; n += 8)
		rev_bytes(dst + n, src + n, 8);
}

void memswap128_2(u8 *dst, const u8 *src, u32 len)
{
	u32 n;

	if (len == 0 || len % 16)
		return;
	for (n = 0; n < len; n += 16)
		rev_bytes(dst + n, src + n, 16);
}

void crypto_memswap64(u8 *dst, const u8 *src, u32 len)
{
	unsigned long a = (unsigned long)src;

	if ((a & 3) == 0) {
		memswap64(dst, src, len);
	} else if ((a & 1) == 0) {
		memswap64_2(dst, src, len);
	} else {
		if (len > CRYPTO_BUFSZ)
			return;
		memcpy(crypto_dev.bounce, src, len);
		memswap64(dst, crypto_dev.bounce, len);
	}
}

void crypto_memswap128(u8 *dst, const u8 *src, u32 len)
{
	unsigned long a = (unsigned long)src;

	if ((a & 3) == 0) {
		memswap128(dst, src, len);
	} else if ((a & 1) == 0) {
		memswap128_2(dst, src, len);
	} else {
		if (len > CRYPTO_BUFSZ)
			return;
		memcpy(crypto_dev.bounce, src, len);
		memswap128(dst, crypto_dev.bounce, len);
	}
}

static void block_copy(u8 *dst, const u8 *src, u32 len, unsigned bs)
{
	if (bs == 16)
		crypto_memswap128(dst, src, len);
	else
		crypto_memswap64(dst, src, len);
}

/* ---- small routines ------------------------------------------------ */

void crypto_gen_iv(u8 *iv, int ivlen, u32 seed)
{
	int i;

	if (ivlen <= 0)
		return;
	for (i = 0; i < 4; i++) {
		iv[i] = (u8)(seed >> (24 - 8 * i));
		iv[4 + i] = (u8)~iv[i];
	}
	if (ivlen > 8) {
		for (i = 0; i < 4; i++) {
			iv[8 + i] = iv[3 - i];
			iv[12 + i] = (u8)~iv[8 + i];
		}
	}
}

u32 crypto_mode(u32 alg, u32 keylen)
{
	u32 c = 0;

	if (alg & CRYPTO_ALG_MD5)
		c = CE_MD5;
	else if (alg & CRYPTO_ALG_SHA256)
		c = CE_SHA256;
	if (alg & CRYPTO_ALG_CBC)
		c |= CE_CBC;
	if (alg & CRYPTO_ALG_AES) {
		c |= CE_AES;
		if (alg & CRYPTO_ALG_MODE4)
			c |= CE_MODE4;
		else if (alg & CRYPTO_ALG_CTR)
			c |= CE_CTR;
		if (keylen == 24)
			c |= CE_AES192;
		else if (keylen == 32)
			c |= CE_AES256;
	} else if (alg & CRYPTO_ALG_3DES) {
		c |= CE_3DES;
		if (keylen == 24)
			c |= CE_3KEY;
	}
	return c;
}

int crypto_get_blksize(u32 control, int cipher)
{
	if (!cipher)
		return 64;
	return control & CE_AES ? 16 : 8;
}

static unsigned digest_len(u32 control)
{
	if (control & CE_MD5)
		return 16;
	if (control & CE_SHA256)
		return 32;
	return 20;
}

int crypto_wait_hw(struct crypto_regs *regs)
{
	volatile u32 *status = &regs->status;
	long n;

	if (!(*status & CE_BUSY))
		return 0;
	for (n = 0; n < WAIT_LOOPS; n++) {
		u32 st = *status;

		if (st & CE_ERROR)
			break;
		if (!(st & CE_BUSY))
			return 0;
	}
	/* Error bit or no completion in time: reset the engine. */
	crypto_reg_write(&regs->control, regs->control | CE_PULSE);
	return CRYPTO_ERR_HW;
}

static int start_job(struct crypto_regs *hw, u32 src, u32 dst, u32 len, u32 control)
{
	hw->len = len;
	hw->src = src;
	hw->dst = dst;
	hw->status = 0;
	crypto_reg_write(&hw->control, control | CE_START);
	if (!(hw->status & CE_BUSY))
		return 0; /* done already: no need to poll */
	return crypto_wait_hw(hw);
}

/* Every other AES run pulses the engine; a non-AES run re-arms it. */
static void aes_pulse(struct crypto_regs *hw, u32 control)
{
	if (!(control & CE_AES)) {
		crypto_dev.aes_pulse = 0;
		return;
	}
	if (crypto_dev.aes_pulse) {
		crypto_dev.aes_pulse = 0;
		return;
	}
	crypto_dev.aes_pulse = 1;
	crypto_reg_write(&hw->control, hw->control | CE_PULSE);
	crypto_wait_hw(hw);
}

/* Key reversed for the engine; 0 or -1 for a length the cipher lacks. */
static int load_key(u8 *out, const u8 *key, u32 keylen, u32 control)
{
	u32 i;

	if (control & CE_AES) {
		if (keylen != 16 && keylen != 24 && keylen != 32)
			return -1;
		rev_bytes(out, key, keylen);
		return 0;
	}
	if (control & CE_3DES) {
		if (keylen != 16 && keylen != 24)
			return -1;
		for (i = 0; i < keylen; i += 8)
			rev_bytes(out + i, key + i, 8);
		return 0;
	}
	if (keylen != 8)
		return -1;
	rev_bytes(out, key, 8);
	return 0;
}

/* IV registers from one block at iv: reversed as 8 bytes for an 8-byte
 * IV, else as 16.  The rest of the registers is zeroed, so an 8-byte IV
 * given to AES never runs with a previous job's bytes. */
static void load_iv(struct crypto_regs *hw, const u8 *iv, u32 ivlen)
{
	u8 blk[16];

	memset(hw->iv, 0, sizeof(hw->iv));
	if (ivlen == 8) {
		rev_bytes(blk, iv, 8);
	} else {
		rev_bytes(blk, iv, 16);
	}
	memcpy(hw->iv, blk, ivlen > 16 ? 16 : ivlen);
}

/* ---- start and stop ------------------------------------------------ */

static void describe(char *text, u32 caps)
{
	size_t n;
	unsigned bit;

	n = (size_t)snprintf(text, 128, "name=%s, capability=", crypto_dev.desc->name);
	if (n >= 128)
		return;
	for (bit = 0; bit < 17; bit++) {
		const char *t = cap_text[bit];
		size_t l = strlen(t);

		if (!(caps & (0x100u << bit)))
			continue;
		if (n + l >= 128)
			break; /* whole names only; stays within the caller's 128 */
		memcpy(text + n, t, l + 1);
		n += l;
	}
}

int crypto_init(int mode, char *text)
{
	if (mode) {
		struct crypto_desc *d = crypto_query(CRYPTO_CAP_CIPHERS);

		if (!d) {
			printk("%s:crypto query fail!\n", "vivizaz");
			return -22;
		}
		esp_init();
		crypto_dev.staging = kmalloc(CRYPTO_BUFSZ, GFP_KERNEL);
		crypto_dev.bounce = kmalloc(CRYPTO_BUFSZ, GFP_KERNEL);
		if (!crypto_dev.staging || !crypto_dev.bounce) {
			kfree(crypto_dev.staging);
			kfree(crypto_dev.bounce);
			crypto_dev.staging = NULL;
			crypto_dev.bounce = NULL;
			printk("%s:crypto buffers fail!\n", "vivizaz");
			return -22;
		}
		crypto_dev.aes_pulse = 0;
		crypto_dev.desc = d;
		if (text)
			describe(text, d->caps);
		srtp_init(1);
		return 0;
	}
	srtp_init(0);
	esp_release_all();
	if (crypto_dev.staging) {
		kfree(crypto_dev.staging);
		crypto_dev.staging = NULL;
	}
	if (crypto_dev.bounce) {
		kfree(crypto_dev.bounce);
		crypto_dev.bounce = NULL;
	}
	return 0;
}

int crypto_close(void)
{
	esp_release_all();
	return 0;
}

/* ---- commands 100 and 104 ------------------------------------------ */

/* Control word and key/IV registers for the cipher part of a request;
 * shared by commands 100 and 104.  Returns the control word, or sets
 * *bad when the key length does not fit the cipher. */
static u32 request_setup(struct crypto_regs *hw, struct crypto_regs *img, u32 op, u32 alg,
			 const u8 *key, u32 keylen, const u8 *iv, u32 ivlen, int *bad)
{
	u32 c = 0;

	*bad = 0;
	if (op & CRYPTO_OP_HASH) {
		if (alg & CRYPTO_ALG_MD5)
			c |= CE_MD5;
		else if (alg & CRYPTO_ALG_SHA256)
			c |= CE_SHA256;
	}
	if (op & CRYPTO_OP_CIPHER) {
		u8 k[32];

		if (op & CRYPTO_OP_ENCRYPT)
			c |= CE_ENCRYPT;
		if (alg & CRYPTO_ALG_CBC)
			c |= CE_CBC;
		if (alg & CRYPTO_ALG_AES) {
			c |= CE_AES;
			if (alg & CRYPTO_ALG_MODE4)
				c |= CE_MODE4;
			else if (alg & CRYPTO_ALG_CTR)
				c |= CE_CTR;
			if (keylen == 24)
				c |= CE_AES192;
			else if (keylen == 32)
				c |= CE_AES256;
			if (op & CRYPTO_OP_DECRYPT)
				c |= CE_AES_DEC;
		} else if (alg & CRYPTO_ALG_3DES) {
			c |= CE_3DES;
			if (keylen == 24)
				c |= CE_3KEY;
		}
		if (!(alg & CRYPTO_ALG_CIPHERS)) {
			/* No cipher named: the key goes in as given, the
			 * engine runs DES. */
			if (keylen > 32) {
				*bad = 1;
				return c;
			}
			memcpy(k, key, keylen);
		} else if (load_key(k, key, keylen, c)) {
			*bad = 1;
			return c;
		}
		memcpy_toio(hw->key, k, keylen);
		memcpy(img->key, k, keylen);
		if (ivlen)
			load_iv(hw, iv, ivlen);
	}
	if (!((op & CRYPTO_OP_CIPHER) && !(op & CRYPTO_OP_HASH))) {
		if ((op & CRYPTO_OP_HASH) && (op & CRYPTO_OP_HMACKEY) && !(op & CRYPTO_OP_CIPHER))
			c |= CE_HASH2 | CE_HASH4;
		else
			c |= CE_HASH4;
	}
	return c;
}

static int is_null_alg(u32 alg)
{
	return (alg & ~0xffu) == CRYPTO_ALG_NULL;
}

/* Cipher job over len bytes from the request's input area to its output
 * area through the engine buffers. */
static int request_cipher(struct crypto_regs *hw, u32 c, const u8 *in, u8 *out, u32 len)
{
	unsigned bs = (unsigned)crypto_get_blksize(c, 1);
	int rc;

	if (len == 0)
		return 0;
	if (len % bs || len > CRYPTO_BUFSZ)
		return CRYPTO_ERR_HW;
	block_copy(hw_in(), in, len, bs);
	consistent_sync(hw_in(), len, 1);
	consistent_sync(hw_out(), len, 2);
	rc = start_job(hw, crypto_bus_addr(hw_in(), len), crypto_bus_addr(hw_out(), len), len, c);
	if (rc)
		return rc;
	block_copy(out, hw_out(), len, bs);
	return 0;
}

int crypto_data(struct crypto_run_req *r)
{
	struct crypto_regs img;
	struct crypto_regs *hw = hw_regs();
	u32 c;
	int bad, rc;

	memset(&img, 0, sizeof(img));
	c = request_setup(hw, &img, r->op, r->alg, r->key, r->keylen, r->iv, r->ivlen, &bad);
	if (bad)
		return CRYPTO_ERR_HW;
	if (is_null_alg(r->alg))
		return 0;
	aes_pulse(hw, c);
	if (c & (CE_HASH2 | CE_HASH4))
		return 0;
	rc = request_cipher(hw, c, r->in, r->out, r->len);
	if (rc)
		return rc;
	if (r->ivlen && r->len) {
		unsigned bs = (unsigned)crypto_get_blksize(c, 1);
		u32 n = r->ivlen > bs ? bs : r->ivlen;

		memcpy(r->iv, r->out + r->len - bs, n);
	}
	return 0;
}

int crypto_data2(struct crypto_run2_req *r)
{
	struct crypto_regs img;
	struct crypto_regs *hw = hw_regs();
	u32 c;
	int bad, rc;

	memset(&img, 0, sizeof(img));
	if ((r->op & CRYPTO_OP_HASH) && (r->op & CRYPTO_OP_HMACKEY)) {
		u32 hc = (r->alg & CRYPTO_ALG_MD5) ? CE_MD5 : (r->alg & CRYPTO_ALG_SHA256) ? CE_SHA256 : 0;
		unsigned dl = digest_len(hc);

		rev_words(img.hkey, r->hkey, dl / 4);
	}
	if ((r->op & CRYPTO_OP_CIPHER) && (r->alg & CRYPTO_ALG_AES) && (r->alg & CRYPTO_ALG_CTR) &&
	    !(r->alg & CRYPTO_ALG_MODE4)) {
		u8 ctr[16];

		memset(ctr, 0, sizeof(ctr));
		memcpy(ctr, r->ctr, r->ctrlen > 16 ? 16 : r->ctrlen);
		rev_bytes(hw->counter, ctr, 16);
		hw->counter_valid = 1;
	}
	c = request_setup(hw, &img, r->op, r->alg, r->key, r->keylen, r->iv, r->ivlen, &bad);
	if (bad)
		return CRYPTO_ERR_HW;
	if (is_null_alg(r->alg))
		return 0;
	aes_pulse(hw, c);
	if ((c & (CE_HASH2 | CE_HASH4)) == CE_HASH4)
		return 0;
	if (c & CE_HASH2) {
		u8 *src = r->hdata;
		unsigned dl = digest_len(c);

		if (r->hdatalen > CRYPTO_DATA_MAX)
			return CRYPTO_ERR_HW;
		if ((unsigned long)src & 3) {
			memcpy(hw_in(), src, r->hdatalen);
			src = hw_in();
		}
		memcpy_toio(hw->hkey, img.hkey, sizeof(hw->hkey));
		consistent_sync(src, r->hdatalen, 1);
		rc = start_job(hw, crypto_bus_addr(src, r->hdatalen), 0, r->hdatalen, (c & 0xff0) | 0x7);
		if (rc)
			return rc;
		rev_words(r->digest, hw->digest, dl / 4);
		return 0;
	}
	rc = request_cipher(hw, c, r->in, r->out, r->len);
	if (rc)
		return rc;
	if (r->ivlen)
		memcpy(r->iv, hw->iv, r->ivlen > 16 ? 16 : r->ivlen);
	return 0;
}

/* ---- packet runs --------------------------------------------------- */

/* HMAC job over the job's data; digest back in reverse word order. */
static int hmac_pass(struct crypto_regs *hw, struct crypto_regs *img, struct crypto_job *job, u32 control)
{
	u8 *src = job->hdata;
	int rc;

	if ((unsigned long)src & 3) {
		if (job->hlen > CRYPTO_BUFSZ)
			return CRYPTO_ERR_HW;
		memcpy(hw_in(), src, job->hlen);
		src = hw_in();
	}
	memcpy_toio(hw->hkey, img->hkey, 32);
	consistent_sync(src, job->hlen, 1);
	rc = start_job(hw, crypto_bus_addr(src, job->hlen), 0, job->hlen, control);
	if (rc)
		return rc;
	rev_words(job->digest, hw->digest, digest_len(img->control) / 4);
	return 0;
}

/* Adds 1 to bytes 14 and 15 of the counter block, a big-endian 16-bit
 * number wrapping from 0xFFFF to 0: in the reversed counter's first
 * eight bytes (loaded in the processor's order) they are bytes 1 and 0. */
static inline u64 ctr16_next(u64 lo)
{
	u8 b[8];
	u16 v;

	__builtin_memcpy(b, &lo, 8);
	v = (u16)(((b[1] << 8) | b[0]) + 1);
	b[0] = (u8)v;
	b[1] = (u8)(v >> 8);
	__builtin_memcpy(&lo, b, 8);
	return lo;
}

/* One 16-byte block reversed (as the aligned loop copies it). */
static inline void swap16(u8 *dst, const u8 *src)
{
	u64 a, b;

	__builtin_memcpy(&a, src, 8);
	__builtin_memcpy(&b, src + 8, 8);
	a = __builtin_bswap64(a);
	b = __builtin_bswap64(b);
	__builtin_memcpy(dst, &b, 8);
	__builtin_memcpy(dst + 8, &a, 8);
}

/* One 16-byte engine job per piece, each with its own counter value.  The
 * engine buffers' bus addresses do not change, so they are taken once. */
static int cipher_pass(struct crypto_regs *hw, struct crypto_job *job, u32 control, const u8 *rctr_in,
		       int f8)
{
	u8 piece[16] __attribute__((aligned(4)));
	u8 *in = hw_in(), *out = hw_out();
	u32 bin = crypto_bus_addr(in, 16), bout = crypto_bus_addr(out, 16);
	u32 job_ctl = f8 ? (control & ~0x6u) | 0x180001 : (control & ~0x6u) | CE_START;
	u64 clo = 0, chi = 0; /* the reversed counter: block bytes 15 and 14 first */
	u32 off;
	int rc;

	if (rctr_in) {
		__builtin_memcpy(&clo, rctr_in, 8);
		__builtin_memcpy(&chi, rctr_in + 8, 8);
	}
	for (off = 0; off < job->len; off += 16) {
		u32 n = job->len - off < 16 ? job->len - off : 16;
		const u8 *src = job->src + off;
		u8 *dst = job->dst + off;

		if (n < 16) {
			memset(piece, 0, sizeof(piece));
			memcpy(piece, src, n);
			swap16(in, piece);
		} else if (!((unsigned long)src & 3)) {
			swap16(in, src);
		} else {
			crypto_memswap128(in, src, 16);
		}
		consistent_sync(in, 16, 1);
		consistent_sync(out, 16, 2);
		if (f8) {
			if ((control & CE_F8_IV) && job->ivlen)
				rev_bytes(hw->iv, job->iv, 16);
		} else if (rctr_in) {
			__builtin_memcpy(hw->counter, &clo, 8);
			__builtin_memcpy(hw->counter + 8, &chi, 8);
		}
		rc = start_job(hw, bin, bout, 16, job_ctl);
		if (rc)
			return rc;
		if (n == 16 && !((unsigned long)dst & 3)) {
			swap16(dst, out); /* straight back in place */
		} else {
			swap16(piece, out);
			memcpy(dst, piece, n);
		}
		if (!f8 && rctr_in)
			clo = ctr16_next(clo);
	}
	return 0;
}

static int packet_run(struct crypto_job *job, struct crypto_regs *img, int f8)
{
	struct crypto_regs *hw = hw_regs();
	u32 c = img->control;
	u8 rctr[16];
	int have_ctr = 0, enc, rc;

	if ((c & (CE_HASH2 | CE_HASH4)) && job->hkeylen) {
		u8 k[32];

		memset(k, 0, sizeof(k));
		memcpy(k, job->hkey, job->hkeylen > 32 ? 32 : job->hkeylen);
		memset(img->hkey, 0, sizeof(img->hkey));
		rev_words(img->hkey, k, digest_len(c) / 4);
	}
	if (job->keylen) {
		u32 kl = c & CE_AES256 ? 32 : c & CE_AES192 ? 24 : 16;

		if (!f8 && (c & CE_CTR) && job->ctrlen) {
			u8 blk[16];

			memset(blk, 0, sizeof(blk));
			memcpy(blk, job->ctr, job->ctrlen > 16 ? 16 : job->ctrlen);
			rev_bytes(rctr, blk, 16);
			have_ctr = 1;
			hw->counter_valid = 1;
		}
		if (job->keylen != kl)
			return CRYPTO_ERR_HW; /* key registers hold what the control word names */
		rev_bytes(img->key, job->key, kl);
		memcpy_toio(hw->key, img->key, kl);
	}
	aes_pulse(hw, c);
	enc = !!(c & CE_ENCRYPT);
	if (!enc && job->hkeylen) {
		rc = hmac_pass(hw, img, job, 0x7);
		if (rc)
			return rc;
	}
	if (job->len) {
		rc = cipher_pass(hw, job, c, have_ctr ? rctr : NULL, f8);
		if (rc)
			return rc;
	}
	if (enc && job->hkeylen) {
		rc = hmac_pass(hw, img, job, (c & 0xff0) | 0x7);
		if (rc)
			return rc;
	}
	return 0;
}

int crypto_packet_srtp_icm(struct crypto_job *job, struct crypto_regs *img)
{
	return packet_run(job, img, 0);
}

int crypto_packet_srtp_f8(struct crypto_job *job, struct crypto_regs *img)
{
	return packet_run(job, img, 1);
}

int crypto_packet_esp(struct crypto_job *job, struct crypto_regs *img)
{
	struct crypto_regs *hw = hw_regs();
	u32 c = img->control;
	unsigned bs;
	int rc;

	if ((c & (CE_HASH2 | CE_HASH4)) && job->hkeylen) {
		u8 k[32];

		memset(k, 0, sizeof(k));
		memcpy(k, job->hkey, job->hkeylen > 32 ? 32 : job->hkeylen);
		if (c & CE_SHA256)
			rev_bytes(img->hkey, k, 32);
		else
			rev_words(img->hkey, k, (c & CE_MD5) ? 4 : 5);
		memcpy_toio(hw->hkey, img->hkey, 32);
	}
	if (job->keylen) {
		u8 k[32];

		/* 3DES takes three 8-byte units with control 0x80, else two. */
		if (load_key(k, job->key, job->keylen, c))
			return CRYPTO_ERR_HW;
		if ((c & CE_3DES) && !(c & CE_AES) && job->keylen != ((c & CE_3KEY) ? 24u : 16u))
			return CRYPTO_ERR_HW;
		memcpy_toio(hw->key, k, job->keylen);
		memcpy(img->key, k, job->keylen);
		if ((c & CE_AES) && !(c & CE_ENCRYPT))
			c |= CE_AES_DEC;
	}
	bs = (unsigned)crypto_get_blksize(c, 1);
	if (job->ivlen)
		load_iv(hw, job->iv, job->ivlen);
	aes_pulse(hw, c);
	if (job->len % bs || job->len > CRYPTO_BUFSZ)
		return CRYPTO_ERR_HW;
	if (!(c & CE_ENCRYPT) && job->hlen) {
		consistent_sync(job->hdata, job->hlen, 1);
		rc = start_job(hw, crypto_bus_addr(job->hdata, job->hlen), crypto_bus_addr(job->digest, 32),
			       job->hlen, 0x7);
		if (rc)
			return rc;
	}
	if (job->len) {
		block_copy(hw_in(), job->src, job->len, bs);
		consistent_sync(hw_in(), job->len, 1);
		consistent_sync(hw_out(), job->len, 2);
		rc = start_job(hw, crypto_bus_addr(hw_in(), job->len), crypto_bus_addr(hw_out(), job->len),
			       job->len, (c & ~0x6u) | CE_START);
		if (rc)
			return rc;
		block_copy(job->dst, hw_out(), job->len, bs);
		if (job->ivlen)
			memcpy(job->iv, job->dst + job->len - bs, job->ivlen > bs ? bs : job->ivlen);
	}
	if ((c & CE_ENCRYPT) && job->hlen) {
		consistent_sync(job->hdata, job->hlen, 1);
		rc = start_job(hw, crypto_bus_addr(job->hdata, job->hlen), crypto_bus_addr(job->digest, 32),
			       job->hlen, 0x7);
		if (rc)
			return rc;
	}
	return 0;
}
