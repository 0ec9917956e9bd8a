/*
 * ARIA block cipher (128-bit block; 128-, 192- and 256-bit keys) and the
 * integer counter mode used by the SRTP "aria-ctr" crypt mode and the ARIA
 * branch of the SRTP key derivation.
 *
 * A round-key schedule is rounds + 1 keys of four native-order words, the
 * first word holding the most significant 32 bits; ARIA_RK_WORDS words
 * (17 keys, 272 bytes) serve every key size.
 */
#ifndef KMOD_ARIA_H
#define KMOD_ARIA_H

#include <linux/types.h>

#define ARIA_BLOCK 16
#define ARIA_MAX_ROUNDS 16
#define ARIA_RK_WORDS (4 * (ARIA_MAX_ROUNDS + 1))

struct srtp_head;

/* Core. */
int aria_encryptkey(const u8 *mk, u32 *rk, int keybits);
void aria_crypt(const u8 *in, u8 *out, const u32 *rk, int rounds);

/* Entry points. */
int EncKeySetup(const u8 *mk, u32 *rk, int keybits);
int aria_keysetupenc(const u8 *mk, int keybits, u32 *rk);
int DecKeySetup(const u8 *mk, u32 *rk, int keybits);
int aria_keysetupdec(const u8 *mk, int keybits, u32 *rk);
void Crypt(const u8 *in, int rounds, const u32 *rk, u8 *out);
void aria_encrypt(const u8 *in, u8 *out, const u32 *rk, int rounds);

/* Counter mode: ciphers len bytes (its own inverse); advances the last
 * two bytes of ctr once per full block, never for a trailing part block. */
int crypto_aria_icm(const u8 *src, u8 *dst, s32 len, u8 *ctr, const u32 *rk, int rounds);

/* The session's packet cipher: buf in place, len taken modulo 65536,
 * with the session's counter block, ARIA schedule and rounds. */
int aria_ctr_crypto(struct srtp_head *s, u8 *buf, u32 len);

void aria_printblock(const u8 *p, int len);

#endif
