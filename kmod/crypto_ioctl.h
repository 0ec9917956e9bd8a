/*
 * Records of the crypto, ESP and SRTP commands of "/dev/vivizaz" (100 to
 * 104 and 200 to 211), shared by gwapp and the module.  u32 and u16 fields
 * are in the processor's byte order; addresses and ports are host-order
 * numbers.
 */
#ifndef KMOD_CRYPTO_IOCTL_H
#define KMOD_CRYPTO_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
/* Both branches give the same widths under the same names, so the module and the user program lay
   out each record identically. */
typedef u8 kc_u8;
typedef u16 kc_u16;
typedef u32 kc_u32;
typedef u64 kc_u64;
#else
#include <stdint.h>
typedef uint8_t kc_u8;
typedef uint16_t kc_u16;
typedef uint32_t kc_u32;
typedef uint64_t kc_u64;
#endif

/* crypto_ioctl hands every number above 199 to srtp_ioctl, so a new crypto or ESP command must
   stay at or below 199. */
#define CRYPTO_IOC_RUN 100
#define CRYPTO_IOC_ESP 101
#define CRYPTO_IOC_NOP 102
#define CRYPTO_IOC_ESP_FLUSH 103
#define CRYPTO_IOC_RUN2 104

#define SRTP_IOC_SESSION 201
#define SRTP_IOC_REKEY 202
#define SRTP_IOC_QUERY 203
#define SRTP_IOC_DELETE 211

/* Algorithm word (ioctl records and ESP security associations). */
#define CRYPTO_ALG_CBC 0x2
/* Tested before CTR: an AES word with both bits set runs as MODE4, and command 104 then loads no
   counter. */
#define CRYPTO_ALG_MODE4 0x4
#define CRYPTO_ALG_CTR 0x8
/* The match ignores the low eight bits but no others: 0x102 counts as null, 0x500 does not. */
#define CRYPTO_ALG_NULL 0x100
#define CRYPTO_ALG_MD5 0x400
#define CRYPTO_ALG_SHA1 0x800
#define CRYPTO_ALG_SHA256 0x1000
#define CRYPTO_ALG_DES 0x8000
#define CRYPTO_ALG_3DES 0x10000
#define CRYPTO_ALG_AES 0x100000
/* DES, 3DES and AES together. In command 101 a word with none of these bits removes an address
   record instead of adding one. */
#define CRYPTO_ALG_CIPHERS 0x118000

/* Operation word of commands 100 and 104. */
#define CRYPTO_OP_ENCRYPT 0x01
#define CRYPTO_OP_DECRYPT 0x02
#define CRYPTO_OP_CIPHER 0x10
#define CRYPTO_OP_HASH 0x20
#define CRYPTO_OP_HMACKEY 0x40

#define CRYPTO_DATA_MAX 2048

/* cmd_run checks keylen, len and ivlen through this type for command 104 too, so the fields up to
   ivlen must match crypto_run2_req. */
struct crypto_run_req { /* command 100, 4412 bytes */
	kc_u32 op;
	kc_u32 alg;
	kc_u8 in[CRYPTO_DATA_MAX];
	kc_u8 out[CRYPTO_DATA_MAX];
	/* Must be whole cipher blocks: 24 passes for 3DES but fails for AES. Zero starts no cipher
	   job. */
	kc_u32 len;
	kc_u8 key[64];
	kc_u32 keylen;
	/* After a successful cipher run with data, the last output block overwrites the start of this
	   field, at most ivlen bytes. */
	kc_u8 iv[32];
	kc_u32 ivlen;
	kc_u8 hkey[64];
	kc_u32 hkeylen;
	kc_u8 rsv[128];
	kc_u32 rsvlen;
};

struct crypto_run2_req { /* command 104, 6352 bytes */
	kc_u32 op;
	kc_u32 alg;
	kc_u8 in[CRYPTO_DATA_MAX];
	kc_u8 out[CRYPTO_DATA_MAX];
	kc_u32 len;
	kc_u8 key[64];
	kc_u32 keylen;
	kc_u8 iv[32];
	kc_u32 ivlen;
	kc_u8 hkey[32];
	kc_u32 hkeylen;
	kc_u8 hdata[CRYPTO_DATA_MAX];
	/* A hash run fills 16 bytes for MD5, 32 for SHA256 and 20 otherwise. */
	kc_u8 digest[32];
	kc_u32 hdatalen;
	/* Used for AES with CTR; a shorter counter is filled up with zeros at its end, and bytes past
	   16 are ignored. */
	kc_u8 ctr[16];
	kc_u32 ctrlen;
};

#define ESP_REQ_TX 0x1
#define ESP_REQ_UDPENCAP 0x2
#define ESP_REQ_NAT 0x4

/* If the SPI is already listed, only a new address record is added; the SA keeps its earlier key,
   algorithm and flags. */
struct esp_sa_req { /* command 101, 164 bytes */
	kc_u32 flags;
	kc_u32 addr;
	kc_u16 port;
	kc_u16 pad;
	/* Zero is refused. Transmit through NAT pairs SAs by swapped halves: receive 0x12345678 goes
	   with transmit 0x56781234. */
	kc_u32 spi;
	kc_u32 alg;
	kc_u8 key[64];
	kc_u32 keylen;
	kc_u32 ivlen;
	kc_u8 authkey[64];
	kc_u32 authkeylen;
	kc_u32 pair_spi;
};

struct esp_flush_req { /* command 103, 8 bytes */
	kc_u32 flags;
	/* Zero releases every SA in the list that flags selects. */
	kc_u32 spi;
};

#define SRTP_REQ_RTCP 0x01
#define SRTP_REQ_SSRC 0x02
#define SRTP_REQ_TX 0x04
#define SRTP_REQ_FLAG8 0x08
#define SRTP_REQ_ROCSEQ 0x10
#define SRTP_REQ_ROCRATE 0x20

struct srtp_session_req { /* command 201 (202 reads 120 bytes), 124 bytes */
	kc_u32 flags;
	kc_u32 addr;
	kc_u16 port;
	kc_u16 pad0;
	kc_u32 policy; /* add, cipher, auth, mki, key, salt, tag lengths */
	kc_u16 policy2; /* prefix, marker, family */
	kc_u16 pad1;
	/* A byte array needs no alignment; a real u64 could move to offset 24 and shift all that
	   follows. */
	kc_u8 lifetime[8]; /* u64, at a 4-byte offset */
	/* The odd length puts key at 43 and salt at 75; pad2 at 107 then brings ssrc to 108. */
	kc_u8 mki[15];
	kc_u8 key[32];
	kc_u8 salt[32];
	kc_u8 pad2;
	kc_u32 ssrc;
	kc_u32 roc;
	kc_u16 seq;
	kc_u16 rate;
	/* Lies at offset 120, just past what command 202 reads. */
	kc_u16 window;
	kc_u16 pad3;
};

struct srtp_query_req { /* command 203, 52 bytes */
	kc_u32 flags;
	kc_u32 addr;
	kc_u16 port;
	kc_u16 pad0;
	kc_u32 ssrc;
	kc_u8 state;
	kc_u8 pad1[3];
	kc_u8 cur_life[8];
	kc_u8 cur_pkts[8];
	kc_u8 next_life[8];
	kc_u8 next_pkts[8];
};

struct srtp_delete_req { /* command 211, 16 bytes */
	kc_u32 flags;
	kc_u32 addr;
	kc_u16 port;
	kc_u16 pad0;
	kc_u32 ssrc;
};

#define KC_CHECK(c) _Static_assert(c, #c)
#ifdef __cplusplus
#undef KC_CHECK
#define KC_CHECK(c) static_assert(c, #c)
#endif
/* A changed size or offset stops the build here, before two sides with different layouts can
   exchange records. */
KC_CHECK(sizeof(struct crypto_run_req) == 4412);
KC_CHECK(__builtin_offsetof(struct crypto_run_req, len) == 4104);
KC_CHECK(__builtin_offsetof(struct crypto_run_req, keylen) == 4172);
KC_CHECK(__builtin_offsetof(struct crypto_run_req, iv) == 4176);
KC_CHECK(__builtin_offsetof(struct crypto_run_req, hkeylen) == 4276);
KC_CHECK(__builtin_offsetof(struct crypto_run_req, rsvlen) == 4408);
KC_CHECK(sizeof(struct crypto_run2_req) == 6352);
KC_CHECK(__builtin_offsetof(struct crypto_run2_req, hkeylen) == 4244);
KC_CHECK(__builtin_offsetof(struct crypto_run2_req, hdata) == 4248);
KC_CHECK(__builtin_offsetof(struct crypto_run2_req, digest) == 6296);
KC_CHECK(__builtin_offsetof(struct crypto_run2_req, hdatalen) == 6328);
KC_CHECK(__builtin_offsetof(struct crypto_run2_req, ctr) == 6332);
KC_CHECK(__builtin_offsetof(struct crypto_run2_req, ctrlen) == 6348);
KC_CHECK(sizeof(struct esp_sa_req) == 164);
KC_CHECK(__builtin_offsetof(struct esp_sa_req, spi) == 12);
KC_CHECK(__builtin_offsetof(struct esp_sa_req, keylen) == 84);
KC_CHECK(__builtin_offsetof(struct esp_sa_req, authkey) == 92);
KC_CHECK(__builtin_offsetof(struct esp_sa_req, pair_spi) == 160);
KC_CHECK(sizeof(struct esp_flush_req) == 8);
KC_CHECK(sizeof(struct srtp_session_req) == 124);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, policy2) == 16);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, lifetime) == 20);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, mki) == 28);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, key) == 43);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, salt) == 75);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, ssrc) == 108);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, roc) == 112);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, seq) == 116);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, rate) == 118);
KC_CHECK(__builtin_offsetof(struct srtp_session_req, window) == 120);
KC_CHECK(sizeof(struct srtp_query_req) == 52);
KC_CHECK(__builtin_offsetof(struct srtp_query_req, state) == 16);
KC_CHECK(__builtin_offsetof(struct srtp_query_req, cur_life) == 20);
KC_CHECK(__builtin_offsetof(struct srtp_query_req, next_pkts) == 44);
KC_CHECK(sizeof(struct srtp_delete_req) == 16);
#undef KC_CHECK

#endif
