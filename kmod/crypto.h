/*
 * Access to the SoC crypto engine: start and stop of the crypto side, the
 * byte order keys, IVs and data take towards the engine, job start and
 * completion wait, and the runs built on them (commands 100 and 104, the
 * SRTP packet run in counter mode with an HMAC pass, its F8 variant, and
 * the ESP run).  One run at a time: the commands run with interrupts
 * masked, the packet runs in the packet path.
 */
#ifndef KMOD_CRYPTO_H
#define KMOD_CRYPTO_H

#include <linux/types.h>

#include <asm/arch/crypto.h>

#include "kmod/crypto_ioctl.h"

#define CRYPTO_BUFSZ 2048
#define CRYPTO_ERR_HW (-502)

/* State of the crypto side. */
struct crypto_dev {
	struct crypto_desc *desc; /* from crypto_query, never freed */
	u8 *staging;              /* 2048 bytes: ESP ciphertext, SRTP tag input */
	u8 *bounce;               /* 2048 bytes: block copies from odd addresses */
	u32 aes_pulse;            /* 0 or 1, alternates over AES runs */
};

extern struct crypto_dev crypto_dev;

/* Job of the packet, F8 and ESP runs; built by the caller on its stack. */
struct crypto_job {
	u32 rsv[2];
	u8 *src;
	u8 *dst; /* may equal src */
	u32 len; /* cipher bytes, 0: no cipher pass */
	const u8 *key;
	u32 keylen; /* 0: the engine keeps its key */
	u8 *iv;
	u32 ivlen;
	const u8 *hkey;
	u32 hkeylen; /* 0: no HMAC pass */
	u8 *hdata;
	u8 *digest;
	u32 hlen;
	u8 *ctr;
	u32 ctrlen;
};

int crypto_init(int mode, char *text);
int crypto_close(void);
int crypto_data(struct crypto_run_req *r);
int crypto_data2(struct crypto_run2_req *r);
int crypto_packet_srtp_icm(struct crypto_job *job, struct crypto_regs *img);
int crypto_packet_srtp_f8(struct crypto_job *job, struct crypto_regs *img);
int crypto_packet_esp(struct crypto_job *job, struct crypto_regs *img);
void crypto_gen_iv(u8 *iv, int ivlen, u32 seed);
u32 crypto_mode(u32 alg, u32 keylen);
int crypto_get_blksize(u32 control, int cipher);
int crypto_wait_hw(struct crypto_regs *regs);

void crypto_memswap64(u8 *dst, const u8 *src, u32 len);
void crypto_memswap128(u8 *dst, const u8 *src, u32 len);
void memswap64(u8 *dst, const u8 *src, u32 len);
void memswap128(u8 *dst, const u8 *src, u32 len);
void memswap64_2(u8 *dst, const u8 *src, u32 len);
void memswap128_2(u8 *dst, const u8 *src, u32 len);
void vspd_ipsec2_reverse64(u8 *p);
void vspd_ipsec2_reverse128(u8 *p);
void vspd_ipsec2_reverse192(u8 *p);
void vspd_ipsec2_reverse256(u8 *p);
void swap_array32(u32 *dst, const u32 *src, int count);
void null_printf(const char *text);

#endif
