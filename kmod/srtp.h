/*
 * SRTP and SRTCP sessions (commands 201-211, "/proc/driver/relay_srtp"),
 * their key derivation, and the packet transform on them.
 *
 * Sessions live in two lists, receive (selector 1) and transmit (0x10).
 * Both lists, every session and its key sets are changed only by the
 * commands, which mask local interrupts; the packet path reads and
 * updates sessions without locks (one packet at a time).
 */
#ifndef KMOD_SRTP_H
#define KMOD_SRTP_H

#include <linux/types.h>
#include <linux/list.h>

#include "kmod/aria.h"
#include "kmod/replay.h"

#define SRTP_LIST_RX 0x01
#define SRTP_LIST_TX 0x10

/* Session type bits. */
#define SRTP_T_RTCP 0x01
#define SRTP_T_SSRC 0x02
#define SRTP_T_FLAG8 0x04
#define SRTP_T_ROCSEQ 0x08
#define SRTP_T_ROCTR 0x10

/* Crypt modes. */
#define SRTP_CM_NULL 0
#define SRTP_CM_AES_CTR 1
#define SRTP_CM_AES_F8 2
#define SRTP_CM_ARIA_CTR 3
#define SRTP_CM_ARIA_F8 4
#define SRTP_CM_INVALID 7

/* Authentication types. */
#define SRTP_AUTH_NULL 0
#define SRTP_AUTH_HMAC_SHA1 1

struct srtp_policy {
	/* bit 0 valid, 1-3 crypt mode, 4-5 auth, 6-9 MKI len, 10-18 master
	 * key len, 19-27 master salt len */
	u32 w0;
	u32 w1; /* bits 0-4 tag len, 5-9 keystream prefix len */
	u32 roc; /* SRTP ROC, or SRTCP initial index */
	u16 seq;
	u16 rate; /* ROC transmission rate R */
	u64 lifetime; /* packets, 0: never */
	u8 mki[15];
	u8 key[32];
	u8 salt[32];
};

struct srtp_session_keys {
	/* bit 0 valid, 1-9 encryption key len, 10-18 auth key len, 19-27
	 * session salt len */
	u32 w0;
	u64 packets; /* processed with this key set */
	u8 ek[32];
	u8 ak[32];
	u8 salt[32];
	u32 aria_rounds;
	u32 aria_rk[ARIA_RK_WORDS];
	u8 ctr[16];  /* counter block of the current packet */
	u32 roc;     /* ROC appended to the authenticated bytes */
	u8 tag[32];  /* computed tag */
	u8 pend_ek[32]; /* candidate keys for a carried ROC */
	u8 pend_ak[32];
	u8 pend_salt[32];
	u32 aria_mrk[ARIA_RK_WORDS]; /* schedule of the master key */
};

struct srtp_keyset {
	struct srtp_policy pol;
	struct srtp_session_keys keys;
};

struct srtp_head {
	struct list_head list;
	u32 type;
	u32 addr; /* host order */
	u16 port;
	u32 ssrc;
	u16 winsize;
	struct srtp_pkd pkd;
	struct srtp_keyset cur;
	struct srtp_keyset next;
};

/* Field access of the packed policy and key words. */
#define SRTP_BITS(w, lo, n) (((w) >> (lo)) & ((1u << (n)) - 1))
#define SRTP_SETBITS(w, lo, n, v) \
	((w) = ((w) & ~(((1u << (n)) - 1) << (lo))) | (((u32)(v) & ((1u << (n)) - 1)) << (lo)))

#define POL_VALID(p) SRTP_BITS((p)->w0, 0, 1)
#define POL_CMODE(p) SRTP_BITS((p)->w0, 1, 3)
#define POL_AUTH(p) SRTP_BITS((p)->w0, 4, 2)
#define POL_MKILEN(p) SRTP_BITS((p)->w0, 6, 4)
#define POL_MKLEN(p) SRTP_BITS((p)->w0, 10, 9)
#define POL_MSLEN(p) SRTP_BITS((p)->w0, 19, 9)
#define POL_TAGLEN(p) SRTP_BITS((p)->w1, 0, 5)
#define POL_PREFIX(p) SRTP_BITS((p)->w1, 5, 5)
#define KEYS_VALID(k) SRTP_BITS((k)->w0, 0, 1)
#define KEYS_EKLEN(k) SRTP_BITS((k)->w0, 1, 9)
#define KEYS_AKLEN(k) SRTP_BITS((k)->w0, 10, 9)
#define KEYS_SKLEN(k) SRTP_BITS((k)->w0, 19, 9)

struct inode;
struct file;
struct seq_file;
struct sk_buff;
struct net_device;

/* Sessions (srtp.c). */
int srtp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);
int srtp_init(int mode);
int srtp_close(void);
int srtp_show(struct seq_file *m);
struct srtp_head *srtp_head_add(int list, struct srtp_head *s);
void srtp_head_del(int list, struct srtp_head *s);
struct srtp_head *srtp_head_target(int list, u32 addr, u16 port, u32 ssrc);
struct srtp_head *srtp_head_index(int list, int n);
void srtp_head_release(int list);
int srtp_init_session(struct srtp_head *s, int current_set);
int srtp_temp_session(struct srtp_head *s, u32 roc, u16 seq);
void srtp_copy_session(struct srtp_head *s);
int srtp_roc_trans(const struct srtp_policy *p, u16 seq);
u32 srtp_update_type(u32 type, u32 flags, int set);
int srtp_crypt_mode(int cipher, int family, int set);
int srtp_auth_type(int auth, int set);
void kdf_counter(u32 label, u32 r_hi, u32 r_lo, u16 last, u8 *ctr);
void srtp_hex(const u8 *p, int len);

/* Packet transform (srtp_xform.c).  The cores work on the RTP/RTCP bytes
 * and give the new length; the skb entry points wrap them. */
int srtp_in_process(struct sk_buff *skb, u32 daddr, u16 dport);
int srtp_out_process(struct net_device *dev, struct sk_buff *skb);
int srtp_decrypt(struct srtp_head *s, u8 *rtp, int len, int *newlen);
int srtp_encrypt(struct srtp_head *s, u8 *rtp, int len, int room, int *newlen);
int srtcp_decrypt(struct srtp_head *s, u8 *rtcp, int len, int *newlen);
int srtcp_encrypt(struct srtp_head *s, u8 *rtcp, int len, int room, int *newlen);
int srtp_rx_dispatch(u32 daddr, u16 dport, u8 *pl, int len, int *newlen);
int srtp_tx_dispatch(u32 daddr, u16 dport, u8 *pl, int len, int room, int *newlen);
void srtp_ctr_counter(struct srtp_head *s, u32 ssrc, u32 idx_hi, u32 idx_lo);
int aes_ctr_crypto(struct srtp_head *s, u8 *data, u32 len, int encrypt);
int srtp_hmac(struct srtp_head *s, const u8 *pkt, u32 len, int pending);
int srtcp_hmac(struct srtp_head *s, const u8 *pkt, u32 len);

#endif
