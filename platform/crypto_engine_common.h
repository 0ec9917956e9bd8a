/*
 * What both crypto engines of <asm/arch/crypto.h> share, the hosted model
 * and the bridge on the running kernel's ciphers: the bus windows, the
 * engine's byte orders and the block chaining of a cipher job.  Plain C,
 * included by each engine after <asm/arch/crypto.h>.
 *
 * The includer defines the block cipher itself:
 *   static int ce_block(void *arg, int enc, u8 *out, const u8 *in, unsigned int bs);
static int run_hmac(u32 control);
static int run_cipher(u32 control);
 * one block forwards (enc) or backwards under the key it resolved; 0, or
 * -1 when the cipher failed; and the two kinds of job, run_hmac() and
 * run_cipher(), each 0 or -1 for the error bit.
 */
#ifndef PLATFORM_CRYPTO_ENGINE_COMMON_H
#define PLATFORM_CRYPTO_ENGINE_COMMON_H

/* Bus addresses: a handle table of 1 MiB windows.  Slots 0 and 1 are the
 * engine's own buffers; any other pointer takes one of the rest in turn. */
#define SLOT_SHIFT 20
#define SLOT_SIZE (1u << SLOT_SHIFT)
#define NSLOTS 32
#define BUS_BASE 0x40800000u

/* The control bits that choose the key schedule. */
#define KEY_BITS (CE_AES | CE_AES192 | CE_AES256 | CE_3DES | CE_3KEY)

struct ce_slot {
	u8 *base;
	u32 len;
};

struct ce_bus {
	struct ce_slot slots[NSLOTS];
	unsigned int next_slot;
};

static int ce_block(void *arg, int enc, u8 *out, const u8 *in, unsigned int bs);
static int run_hmac(u32 control);
static int run_cipher(u32 control);

static inline void ce_bus_init(struct ce_bus *bus, u8 *inbuf, u8 *outbuf, u32 size)
{
	bus->slots[0].base = inbuf;
	bus->slots[0].len = size;
	bus->slots[1].base = outbuf;
	bus->slots[1].len = size;
	bus->next_slot = 2;
}

static inline u32 ce_bus_addr(struct ce_bus *bus, const void *p, u32 len)
{
	const u8 *b = (const u8 *)p;
	unsigned int i;

	for (i = 0; i < 2; i++)
		if (b >= bus->slots[i].base && b < bus->slots[i].base + bus->slots[i].len)
			return BUS_BASE + (i << SLOT_SHIFT) + (u32)(b - bus->slots[i].base);
	if (len > SLOT_SIZE)
		len = SLOT_SIZE;
	i = bus->next_slot;
	bus->next_slot = bus->next_slot + 1 < NSLOTS ? bus->next_slot + 1 : 2;
	bus->slots[i].base = (u8 *)(unsigned long)b;
	bus->slots[i].len = len;
	return BUS_BASE + (i << SLOT_SHIFT);
}

/* Pointer for len bytes at a bus address, or NULL when not handed out. */
static inline u8 *ce_bus_to_host(const struct ce_bus *bus, u32 addr, u32 len)
{
	u32 rel = addr - BUS_BASE, off;
	unsigned int i = rel >> SLOT_SHIFT;

	if (addr < BUS_BASE || i >= NSLOTS || !bus->slots[i].base)
		return NULL;
	off = rel & (SLOT_SIZE - 1);
	if (off > bus->slots[i].len || len > bus->slots[i].len - off)
		return NULL;
	return bus->slots[i].base + off;
}

/* n bytes (at most 32) in reverse order; dst may be src. */
static inline __attribute__((always_inline)) void rev(u8 *dst, const u8 *src, unsigned int n)
{
	u8 t[32];
	unsigned int i;

	if (n == 16 && dst != src) {
		u64 a, b;

		memcpy(&a, src, 8);
		memcpy(&b, src + 8, 8);
		a = __builtin_bswap64(a);
		b = __builtin_bswap64(b);
		memcpy(dst, &b, 8);
		memcpy(dst + 8, &a, 8);
		return;
	}
	if (n == 8 && dst != src) {
		u64 a;

		memcpy(&a, src, 8);
		a = __builtin_bswap64(a);
		memcpy(dst, &a, 8);
		return;
	}
	for (i = 0; i < n; i++)
		t[i] = src[n - 1 - i];
	memcpy(dst, t, n);
}

/* Words in reverse order, bytes within a word unchanged. */
static inline void rev_words(u8 *dst, const u8 *src, unsigned int nwords)
{
	unsigned int i;

	for (i = 0; i < nwords; i++)
		memcpy(dst + 4 * i, src + 4 * (nwords - 1 - i), 4);
}

/* The digest of an HMAC job: into the digest registers, and to the
 * destination when the job names one. */
static inline int ce_hmac_result(struct crypto_regs *regs, const struct ce_bus *bus,
				 const u8 *digest, unsigned int dlen)
{
	u8 *dst;

	memset(regs->digest, 0, sizeof(regs->digest));
	rev_words(regs->digest, digest, dlen / 4);
	if (!regs->dst)
		return 0;
	dst = ce_bus_to_host(bus, regs->dst, dlen);
	if (!dst)
		return -1;
	memcpy(dst, digest, dlen);
	return 0;
}

/* Adds one to a big-endian 128-bit counter. */
static inline void ctr_inc(u8 *ctr)
{
	int i;

	for (i = 15; i >= 0; i--)
		if (++ctr[i])
			break;
}

/* A cipher job that none of the engines runs: the modes they do not know,
 * addresses not handed out, lengths that are not whole blocks. */
static inline int ce_cipher_refused(u32 control, const u8 *src, const u8 *dst, u32 len)
{
	unsigned int bs = control & CE_AES ? 16 : 8;

	if ((control & CE_F8) || (control & CE_F8_IV) || (control & CE_MODE4))
		return 1;
	return !src || !dst || len == 0 || len % bs;
}

/*
 * The blocks of a cipher job from src to dst in the mode of the control
 * word (ECB, CBC, or counter mode for AES), through ce_block(arg, ...).
 * The IV or counter registers start the chain and hold its end after.
 */
static inline int ce_run_blocks(struct crypto_regs *regs, u32 control, void *arg, const u8 *src,
				u8 *dst, u32 len)
{
	int aes = !!(control & CE_AES), enc = !!(control & CE_ENCRYPT);
	int ctr = aes && (control & CE_CTR), cbc = !ctr && (control & CE_CBC);
	unsigned int bs = aes ? 16 : 8, i, n;
	u8 blk[16], out[16], chain[16];

	if (ctr) {
		if (regs->counter_valid != 1)
			return -1;
		rev(chain, regs->counter, 16);
	} else if (cbc) {
		rev(chain, regs->iv, bs);
	}
	for (n = 0; n < len; n += bs) {
		rev(blk, src + n, bs);
		if (ctr) {
			/* counter mode always runs the block cipher forwards */
			if (ce_block(arg, 1, out, chain, 16))
				return -1;
			for (i = 0; i < 16; i++)
				out[i] ^= blk[i];
			ctr_inc(chain);
		} else if (cbc && enc) {
			for (i = 0; i < bs; i++)
				blk[i] ^= chain[i];
			if (ce_block(arg, 1, out, blk, bs))
				return -1;
			memcpy(chain, out, bs);
		} else if (cbc) {
			if (ce_block(arg, 0, out, blk, bs))
				return -1;
			for (i = 0; i < bs; i++)
				out[i] ^= chain[i];
			memcpy(chain, blk, bs);
		} else if (ce_block(arg, enc, out, blk, bs)) {
			return -1;
		}
		rev(dst + n, out, bs);
	}
	if (ctr)
		rev(regs->counter, chain, 16);
	else if (cbc)
		rev(regs->iv, chain, bs);
	return 0;
}

/* A job as the control word asks it; plain hashes are not served. */
static inline int run_job(u32 control)
{
	if ((control & (CE_HASH2 | CE_HASH4)) == (CE_HASH2 | CE_HASH4))
		return run_hmac(control);
	if (control & (CE_HASH2 | CE_HASH4))
		return -1;
	return run_cipher(control);
}

#endif
