/*
 * The SoC crypto engine as the board's kernel exports it: crypto_query()
 * hands out the engine descriptor; the channel record holds the register
 * block and the two DMA buffers.  The engine takes 32-bit bus addresses
 * and works on byte-reversed units (keys, IVs, counter blocks, each
 * cipher block); HMAC keys and digests sit in its registers as 32-bit
 * words in reverse word order.
 */
#ifndef _ASM_ARCH_CRYPTO_H
#define _ASM_ARCH_CRYPTO_H

#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Capability and algorithm bits shared by the descriptor and requests. */
#define CRYPTO_CAP_NULL 0x100
#define CRYPTO_CAP_MD5 0x400
#define CRYPTO_CAP_SHA1 0x800
#define CRYPTO_CAP_SHA256 0x1000
#define CRYPTO_CAP_DES 0x8000
#define CRYPTO_CAP_3DES 0x10000
#define CRYPTO_CAP_AES 0x100000
#define CRYPTO_CAP_CIPHERS 0x118000

/* Register block; the same 168-byte layout is the callers' control image. */
struct crypto_regs {
	u32 control;       /* 0 */
	u32 status;        /* 4 */
	u32 src;           /* 8: bus address */
	u32 dst;           /* 12: bus address */
	u32 len;           /* 16: bytes */
	u8 iv[16];         /* 20 */
	u8 key[32];        /* 36 */
	u8 hkey[32];       /* 68 */
	u8 digest[32];     /* 100 */
	u8 counter[16];    /* 132 */
	u32 counter_valid; /* 148 */
	u32 reserved[4];
};

/* Control word bits. */
#define CE_START 0x1
#define CE_HASH2 0x2
#define CE_HASH4 0x4
#define CE_CBC 0x8
#define CE_3DES 0x20
#define CE_ENCRYPT 0x40
#define CE_3KEY 0x80
#define CE_MD5 0x100
#define CE_PULSE 0x400
#define CE_SHA256 0x800
#define CE_AES 0x1000
#define CE_AES_DEC 0x2000
#define CE_AES192 0x4000
#define CE_AES256 0x8000
#define CE_F8_IV 0x10000
#define CE_MODE4 0x20000
#define CE_CTR 0x40000
#define CE_F8 0x180000

/* Status word bits. */
#define CE_BUSY 0x2
#define CE_ERROR 0x4

#define CRYPTO_ENGINE_BUFSZ 2048

struct crypto_channel {
	struct crypto_regs *regs; /* first word */
	void *reserved;
	u8 *inbuf;  /* third word: cipher input, CRYPTO_ENGINE_BUFSZ bytes */
	u8 *outbuf; /* fourth word: cipher output */
};

struct crypto_desc {
	const char *name; /* first word */
	u32 caps;         /* second word */
	u32 reserved[4];
	struct crypto_channel *channel; /* at byte 24 on the board */
};

/* Board kernel exports. */
struct crypto_desc *crypto_query(u32 mask);
/* Cache maintenance for memory the engine reads (1) or writes (2).  The
 * caches are coherent with the engine here: nothing to write back or drop. */
static inline void consistent_sync(void *addr, size_t len, int dir)
{
	(void)addr;
	(void)len;
	(void)dir;
}

/* Register writes that start or reset a job must go through this. */
void crypto_reg_write(u32 *reg, u32 value);
/* Bus address of kernel memory handed to the engine for the next job. */
u32 crypto_bus_addr(const void *p, u32 len);

#ifdef __cplusplus
}
#endif

#endif

