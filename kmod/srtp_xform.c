/*
 * SRTP and SRTCP packet transform (RFC 3711, AES counter mode or ARIA
 * counter mode, HMAC-SHA1) on the sessions of srtp.c.
 *
 * Wire differences from the RFCs kept because peers speak them:
 * - ROC transmission: on packets whose SEQ is a multiple of R the ROC
 *   replaces the last 4 bytes of the T-byte tag field (RFC 4771 appends it
 *   after a full tag); the tag is still computed over packet || ROC.
 * - The first packet a transmit session sends carries the RTP marker bit.
 * - SRTCP transmit numbers its first packet 1 (RFC 3711: 0); the index
 *   wrapping to 0 expires the key set.
 * - SRTCP with a non-zero encryption key length sets the E flag even for
 *   the null cipher.
 *
 * Checked before any transform: the RTP header's CSRC list and extension,
 * MKI, index word and tag must lie inside the packet.  Packets that carry
 * a ROC still pass the replay check.
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/if_ether.h>

#include "kmod/crypto.h"
#include "kmod/packet.h"
#include "kmod/srtp.h"

static inline u32 get_be32(const u8 *p)
{
	return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

static inline void put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

static const struct crypto_regs zero_img;
static const struct crypto_job zero_job;

void srtp_ctr_counter(struct srtp_head *s, u32 ssrc, u32 idx_hi, u32 idx_lo)
{
	u8 *c = s->cur.keys.ctr;
	u64 idx = ((u64)idx_hi << 16) | (idx_lo & 0xffff);
	int i;

	memcpy(c, s->cur.keys.salt, 14);
	c[14] = 0;
	c[15] = 0;
	for (i = 0; i < 4; i++)
		c[4 + i] ^= (u8)(ssrc >> (24 - 8 * i));
	for (i = 0; i < 6; i++)
		c[8 + i] ^= (u8)(idx >> (40 - 8 * i));
}

int aes_ctr_crypto(struct srtp_head *s, u8 *data, u32 len, int encrypt)
{
	struct srtp_session_keys *k = &s->cur.keys;
	u32 eklen = KEYS_EKLEN(k);
	struct crypto_regs img;
	struct crypto_job job;

	if (POL_CMODE(&s->cur.pol) != SRTP_CM_AES_CTR || (eklen != 16 && eklen != 24 && eklen != 32))
		return -1;
	img = zero_img; /* copies, not a string store: this runs per packet */
	job = zero_job;
	img.control = CE_CTR | CE_AES | (eklen == 32 ? CE_AES256 : eklen == 24 ? CE_AES192 : 0) |
		      (encrypt ? CE_ENCRYPT : 0);
	job.src = data;
	job.dst = data;
	job.len = len & 0xffff;
	job.key = k->ek;
	job.keylen = eklen;
	job.ctr = k->ctr;
	job.ctrlen = 16;
	return crypto_packet_srtp_icm(&job, &img);
}

/* HMAC-SHA1 job over hlen bytes at data into the session's tag buffer. */
static int tag_job(struct srtp_head *s, u8 *data, u32 hlen, const u8 *key)
{
	struct crypto_regs img;
	struct crypto_job job;

	img = zero_img; /* copies, not a string store: this runs per packet */
	job = zero_job;
	img.control = CE_HASH2 | CE_HASH4;
	job.hkey = key;
	job.hkeylen = 20;
	job.hdata = data;
	job.digest = s->cur.keys.tag;
	job.hlen = hlen;
	return crypto_packet_srtp_icm(&job, &img);
}

/*
 * The SRTP tag over len bytes at pkt followed by the ROC word.  With
 * `spare` (>= 4) writable bytes behind the packet the engine reads it in
 * place: the ROC goes into those bytes for the job and what they held is
 * put back.  Otherwise the bytes are staged.
 */
static int rtp_tag(struct srtp_head *s, u8 *pkt, u32 len, int pending, int spare)
{
	struct srtp_session_keys *k = &s->cur.keys;
	const u8 *key = pending ? k->pend_ak : k->ak;
	u8 keep[4];
	int rc;

	len &= 0xffff;
	if (POL_AUTH(&s->cur.pol) != SRTP_AUTH_HMAC_SHA1)
		/* No tag algorithm: only a zero-length tag can pass. */
		return POL_TAGLEN(&s->cur.pol) ? -1 : 0;
	if (spare >= 4) {
		memcpy(keep, pkt + len, 4);
		put_be32(pkt + len, k->roc);
		rc = tag_job(s, pkt, len + 4, key);
		memcpy(pkt + len, keep, 4);
		return rc;
	}
	if (len + 4 > CRYPTO_BUFSZ)
		return -1;
	memcpy(crypto_dev.staging, pkt, len);
	put_be32(crypto_dev.staging + len, k->roc);
	return tag_job(s, crypto_dev.staging, len + 4, key);
}

int srtp_hmac(struct srtp_head *s, const u8 *pkt, u32 len, int pending)
{
	return rtp_tag(s, (u8 *)pkt, len, pending, 0); /* staged: pkt is not written */
}

int srtcp_hmac(struct srtp_head *s, const u8 *pkt, u32 len)
{
	len &= 0xffff;
	if (POL_AUTH(&s->cur.pol) != SRTP_AUTH_HMAC_SHA1)
		return -1;
	/* The tag covers the packet as it lies: the engine reads it in place. */
	return tag_job(s, (u8 *)pkt, len, s->cur.keys.ak);
}

/* Payload cipher of the key set's crypt mode; 0 or negative. */
static int payload_cipher(struct srtp_head *s, u8 *data, u32 len, int encrypt)
{
	switch (POL_CMODE(&s->cur.pol)) {
	case SRTP_CM_NULL:
		return 0;
	case SRTP_CM_AES_CTR:
		return aes_ctr_crypto(s, data, len, encrypt);
	case SRTP_CM_ARIA_CTR:
		return aria_ctr_crypto(s, data, len);
	default:
		return -1;
	}
}

static int tags_differ(const u8 *a, const u8 *b, u32 n)
{
	u8 d = 0;
	u32 i;

	for (i = 0; i < n; i++)
		d |= a[i] ^ b[i];
	return d != 0;
}

/* Expire the current key set at its lifetime; switch to a waiting next. */
static void lifetime_check(struct srtp_head *s)
{
	if (s->cur.pol.lifetime && s->cur.keys.packets == s->cur.pol.lifetime) {
		SRTP_SETBITS(s->cur.keys.w0, 0, 1, 0);
		SRTP_SETBITS(s->cur.pol.w0, 0, 1, 0);
	}
}

static void switch_check(struct srtp_head *s)
{
	if (!POL_VALID(&s->cur.pol) && POL_VALID(&s->next.pol))
		srtp_copy_session(s);
}

/* RTP header length (fixed part, CSRCs, extension), or -1 when it does
 * not fit in avail bytes. */
static int rtp_header_len(const u8 *p, int avail)
{
	int h;

	if (avail < 12)
		return -1;
	h = 12 + 4 * (p[0] & 0x0f);
	if (h > avail)
		return -1;
	if (p[0] & 0x10) {
		if (h + 4 > avail)
			return -1;
		h += 4 + 4 * ((p[h + 2] << 8) | p[h + 3]);
		if (h > avail)
			return -1;
	}
	return h;
}

int srtp_decrypt(struct srtp_head *s, u8 *p, int len, int *newlen)
{
	struct srtp_policy *pol = &s->cur.pol;
	struct srtp_session_keys *k = &s->cur.keys;
	struct srtp_pkd *d = &s->pkd;
	int m = (int)POL_MKILEN(pol), t = (int)POL_TAGLEN(pol), body = len - m - t, hdr, rc;
	int carrying = 0, pending = 0;
	u32 roc = 0, croc = 0;
	u16 seq, eseq;
	s32 delta;

	if (!KEYS_VALID(k))
		goto expired;
	hdr = rtp_header_len(p, body);
	if (hdr < 0)
		goto bad_len;
	seq = (u16)((p[2] << 8) | p[3]);
	if ((s->type & SRTP_T_ROCTR) && t >= 4 && srtp_roc_trans(pol, seq)) {
		carrying = 1;
		croc = get_be32(p + len - 4); /* wire: ROC in the tag field's last 4 bytes */
		pending = KEYS_AKLEN(k) && croc != pol->roc && k->packets == 0;
	}
	if (carrying) {
		roc = croc;
		delta = pid_rtp_update(d, croc, seq);
	} else {
		delta = pid_rtp_estimate(d, seq, &roc, &eseq);
	}
	/* A packet that adopts new keys restarts the index state. */
	if (!pending) {
		rc = rp_check(&d->win, delta);
		if (rc == RP_OLD)
			goto too_old;
		if (rc == RP_REPLAY)
			goto replay;
	}
	if (m && memcmp(p + body, pol->mki, (size_t)m))
		goto bad_mki;
	if (KEYS_AKLEN(k)) {
		int cmp = carrying ? t - 4 : t;

		if (pending)
			srtp_temp_session(s, croc, 0);
		k->roc = roc;
		if (rtp_tag(s, p, (u32)body, pending, m + t))
			goto hw_auth;
		if (tags_differ(k->tag, p + len - t, (u32)cmp))
			goto bad_auth;
		if (pending) {
			memcpy(k->ek, k->pend_ek, sizeof(k->ek));
			memcpy(k->ak, k->pend_ak, sizeof(k->ak));
			memcpy(k->salt, k->pend_salt, sizeof(k->salt));
			if (POL_CMODE(pol) == SRTP_CM_ARIA_CTR)
				k->aria_rounds = (u32)aria_keysetupenc(k->ek, (int)KEYS_EKLEN(k) * 8, k->aria_rk);
			pid_rtp_init(d, croc, seq, s->winsize);
		}
	}
	if (!(s->type & SRTP_T_SSRC) && d->packets == 0)
		s->ssrc = get_be32(p + 8);
	d->packets++;
	k->packets++;
	if (carrying)
		delta = pid_rtp_update(d, croc, seq);
	pid_rtp_add(d, delta);
	rp_add(&d->win, delta);
	if (KEYS_EKLEN(k)) {
		srtp_ctr_counter(s, get_be32(p + 8), roc, seq);
		if (payload_cipher(s, p + hdr, (u32)(body - hdr), 0))
			goto hw_cipher;
	}
	lifetime_check(s);
	*newlen = body;
	rc = 0;
	goto out;

expired:
	d->e_expr++;
	rc = -20;
	goto out;
bad_len:
	d->e_etc++;
	rc = -2;
	goto out;
too_old:
	d->e_win++;
	rc = -21;
	goto out;
replay:
	d->e_rp++;
	rc = -21;
	goto out;
bad_mki:
	d->e_mki++;
	rc = -22;
	goto out;
hw_auth:
	d->e_hwau++;
	rc = -23;
	goto out;
bad_auth:
	d->e_auth++;
	rc = -24;
	goto out;
hw_cipher:
	d->e_hwcr++;
	lifetime_check(s);
	rc = -25;
out:
	switch_check(s);
	return rc;
}

int srtp_encrypt(struct srtp_head *s, u8 *p, int len, int room, int *newlen)
{
	struct srtp_policy *pol = &s->cur.pol;
	struct srtp_session_keys *k = &s->cur.keys;
	struct srtp_pkd *d = &s->pkd;
	int m = (int)POL_MKILEN(pol), t = (int)POL_TAGLEN(pol), hdr, rc;
	u16 seq, eseq;
	u32 roc;
	s32 delta;

	if (!KEYS_VALID(k))
		goto expired;
	hdr = rtp_header_len(p, len);
	if (hdr < 0 || room < m + t)
		goto bad_len;
	seq = (u16)((p[2] << 8) | p[3]);
	delta = pid_rtp_estimate(d, seq, &roc, &eseq);
	rc = rp_check(&d->win, delta);
	if (rc == RP_OLD)
		goto too_old;
	if (rc == RP_REPLAY)
		goto replay;
	if (!(s->type & SRTP_T_SSRC) && d->packets == 0)
		s->ssrc = get_be32(p + 8);
	d->packets++;
	k->packets++;
	pid_rtp_add(d, delta);
	rp_add(&d->win, delta);
	if (d->packets == 1)
		p[1] |= 0x80; /* wire: the first packet carries the marker (not RFC 3711) */
	if (KEYS_EKLEN(k)) {
		srtp_ctr_counter(s, get_be32(p + 8), roc, seq);
		if (payload_cipher(s, p + hdr, (u32)(len - hdr), 1))
			goto hw_cipher;
	}
	if (m)
		memcpy(p + len, pol->mki, (size_t)m);
	if (KEYS_AKLEN(k)) {
		k->roc = roc;
		if (rtp_tag(s, p, (u32)len, 0, room))
			goto hw_auth;
		memcpy(p + len + m, k->tag, (size_t)t);
		/* wire: the ROC replaces the tag's last 4 bytes (RFC 4771 appends it) */
		if ((s->type & SRTP_T_ROCTR) && t >= 4 && srtp_roc_trans(pol, seq))
			put_be32(p + len + m + t - 4, roc);
	}
	lifetime_check(s);
	*newlen = len + m + t;
	rc = 0;
	goto out;

expired:
	d->e_expr++;
	rc = -20;
	goto out;
bad_len:
	d->e_etc++;
	rc = -2;
	goto out;
too_old:
	d->e_win++;
	rc = -21;
	goto out;
replay:
	d->e_rp++;
	rc = -21;
	goto out;
hw_cipher:
	d->e_hwcr++;
	rc = -22;
	goto out;
hw_auth:
	d->e_hwau++;
	rc = -23;
out:
	switch_check(s);
	return rc;
}

int srtcp_decrypt(struct srtp_head *s, u8 *p, int len, int *newlen)
{
	struct srtp_policy *pol = &s->cur.pol;
	struct srtp_session_keys *k = &s->cur.keys;
	struct srtp_pkd *d = &s->pkd;
	int m = (int)POL_MKILEN(pol), t = (int)POL_TAGLEN(pol), body = len - m - t, rc;
	u32 word, idx;
	s32 delta;

	if (!KEYS_VALID(k))
		goto expired;
	if (body < 8 + 4)
		goto bad_len;
	word = get_be32(p + body - 4);
	idx = word & 0x7fffffffu;
	delta = pid_rtcp_estimate(d, idx);
	rc = rp_check(&d->win, delta);
	if (rc == RP_OLD)
		goto too_old;
	if (rc == RP_REPLAY)
		goto replay;
	if (m && memcmp(p + body, pol->mki, (size_t)m))
		goto bad_mki;
	if (KEYS_AKLEN(k)) {
		if (srtcp_hmac(s, p, (u32)body))
			goto hw_auth;
		if (tags_differ(k->tag, p + len - t, (u32)t))
			goto bad_auth;
	}
	if (!(s->type & SRTP_T_SSRC) && d->packets == 0)
		s->ssrc = get_be32(p + 4);
	d->packets++;
	k->packets++;
	pid_rtcp_add(d, delta);
	rp_add(&d->win, delta);
	if ((word & 0x80000000u) && KEYS_EKLEN(k)) {
		/* The index word is deciphered along and then cut off. */
		srtp_ctr_counter(s, get_be32(p + 4), idx >> 16, idx & 0xffff);
		if (payload_cipher(s, p + 8, (u32)(body - 8), 0))
			goto hw_cipher;
	}
	lifetime_check(s);
	*newlen = body - 4;
	rc = 0;
	goto out;

expired:
	d->e_expr++;
	rc = -20;
	goto out;
bad_len:
	d->e_etc++;
	rc = -2;
	goto out;
too_old:
	d->e_win++;
	rc = -21;
	goto out;
replay:
	d->e_rp++;
	rc = -21;
	goto out;
bad_mki:
	d->e_mki++;
	rc = -22;
	goto out;
hw_auth:
	d->e_hwau++;
	rc = -23;
	goto out;
bad_auth:
	d->e_auth++;
	rc = -24;
	goto out;
hw_cipher:
	d->e_hwcr++;
	lifetime_check(s);
	rc = -25;
out:
	switch_check(s);
	return rc;
}

int srtcp_encrypt(struct srtp_head *s, u8 *p, int len, int room, int *newlen)
{
	struct srtp_policy *pol = &s->cur.pol;
	struct srtp_session_keys *k = &s->cur.keys;
	struct srtp_pkd *d = &s->pkd;
	int m = (int)POL_MKILEN(pol), t = (int)POL_TAGLEN(pol), rc;
	u32 idx, word;

	if (!KEYS_VALID(k))
		goto expired;
	if (len < 8 || room < 4 + m + t)
		goto bad_len;
	idx = pid_rtcp_add(d, 1); /* wire: the first index sent is 1 (RFC 3711: 0) */
	if (idx == 0) {
		SRTP_SETBITS(k->w0, 0, 1, 0);
		SRTP_SETBITS(pol->w0, 0, 1, 0);
		d->e_expr++;
		rc = -21;
		goto out;
	}
	if (!(s->type & SRTP_T_SSRC) && d->packets == 0)
		s->ssrc = get_be32(p + 4);
	d->packets++;
	k->packets++;
	word = idx;
	if (KEYS_EKLEN(k)) {
		srtp_ctr_counter(s, get_be32(p + 4), idx >> 16, idx & 0xffff);
		if (payload_cipher(s, p + 8, (u32)(len - 8), 1))
			goto hw_cipher;
		word |= 0x80000000u; /* wire: E also with the null cipher and a key length */
	}
	put_be32(p + len, word);
	if (m)
		memcpy(p + len + 4, pol->mki, (size_t)m);
	if (KEYS_AKLEN(k)) {
		if (srtcp_hmac(s, p, (u32)len + 4))
			goto hw_auth;
		memcpy(p + len + 4 + m, k->tag, (size_t)t);
	}
	lifetime_check(s);
	*newlen = len + 4 + m + t;
	rc = 0;
	goto out;

expired:
	d->e_expr++;
	rc = -20;
	goto out;
bad_len:
	d->e_etc++;
	rc = -2;
	goto out;
hw_cipher:
	d->e_hwcr++;
	rc = -22;
	goto out;
hw_auth:
	d->e_hwau++;
	rc = -23;
out:
	switch_check(s);
	return rc;
}

int srtp_rx_dispatch(u32 daddr, u16 dport, u8 *pl, int len, int *newlen)
{
	struct srtp_head *s = srtp_head_target(SRTP_LIST_RX, daddr, dport, 0), *f;
	int rtcp, need;

	if (!s)
		return 1;
	rtcp = !!(s->type & SRTP_T_RTCP);
	need = (rtcp ? 8 : 12) + (int)POL_MKILEN(&s->cur.pol) + (int)POL_TAGLEN(&s->cur.pol);
	if (len < need) {
		s->pkd.e_etc++;
		return -2;
	}
	if ((pl[0] >> 6) != 2) {
		s->pkd.e_etc++;
		return -3;
	}
	if (s->pkd.packets || (s->type & SRTP_T_SSRC)) {
		f = srtp_head_target(SRTP_LIST_RX, daddr, dport, get_be32(pl + (rtcp ? 4 : 8)));
		if (!f) {
			s->pkd.e_ssrc++;
			return -4;
		}
		s = f;
	}
	return rtcp ? srtcp_decrypt(s, pl, len, newlen) : srtp_decrypt(s, pl, len, newlen);
}

int srtp_tx_dispatch(u32 daddr, u16 dport, u8 *pl, int len, int room, int *newlen)
{
	struct srtp_head *s = srtp_head_target(SRTP_LIST_TX, daddr, dport, 0), *f;
	int rtcp;

	if (!s)
		return 1;
	rtcp = !!(s->type & SRTP_T_RTCP);
	if (len <= (rtcp ? 7 : 11)) {
		s->pkd.e_etc++;
		return -2;
	}
	if ((pl[0] >> 6) != 2) {
		s->pkd.e_etc++;
		return -3;
	}
	if (s->pkd.packets || (s->type & SRTP_T_SSRC)) {
		f = srtp_head_target(SRTP_LIST_TX, daddr, dport, get_be32(pl + (rtcp ? 4 : 8)));
		if (!f) {
			s->pkd.e_ssrc++;
			return -4;
		}
		s = f;
	}
	return rtcp ? srtcp_encrypt(s, pl, len, room, newlen) : srtp_encrypt(s, pl, len, room, newlen);
}

/* UDP payload of the IPv4 packet at ip within the skb, or NULL when the
 * headers do not fit; *plen is the payload length from the UDP header. */
static u8 *udp_payload(const struct sk_buff *skb, u8 *ip, int *plen)
{
	int avail = (int)(skb_tail_pointer(skb) - ip), h, ulen;

	if (skb_is_nonlinear(skb) || avail < 20)
		return NULL;
	h = (ip[0] & 15) * 4;
	if (h < 20 || h + 8 > avail)
		return NULL;
	ulen = (ip[h + 4] << 8) | ip[h + 5];
	if (ulen < 8 || h + ulen > avail)
		return NULL;
	*plen = ulen - 8;
	return ip + h + 8;
}

int srtp_in_process(struct sk_buff *skb, u32 daddr, u16 dport)
{
	struct srtp_head *s = srtp_head_target(SRTP_LIST_RX, daddr, dport, 0);
	int plen, n = 0, rc;
	u8 *pl;

	if (!s)
		return 1;
	/* A reassembled packet is made flat so that it can be checked whole. */
	if (skb_is_nonlinear(skb) && skb_linearize(skb)) {
		s->pkd.e_etc++;
		return -2;
	}
	pl = udp_payload(skb, skb->data, &plen);
	if (!pl) {
		s->pkd.e_etc++;
		return -2;
	}
	rc = srtp_rx_dispatch(daddr, dport, pl, plen, &n);
	if (rc == 0 && n != plen && if_update_rxlen(skb, n - plen))
		rc = -2;
	return rc;
}

/*
 * A packet whose UDP payload is not whole in the buffer (a fragment, a
 * UDP length beyond the data): 1 when no transmit session answers its
 * destination, else -2, so that a protected leg never sends it in clear.
 */
static int unparsed_out(const struct sk_buff *skb, const u8 *ip)
{
	int avail = (int)(skb_tail_pointer(skb) - ip), h = (ip[0] & 15) * 4;
	struct srtp_head *s;
	u32 daddr;
	u16 dport;

	if (avail < 20 || h < 20 || h + 4 > avail)
		return 1;
	if (((ip[6] << 8) | ip[7]) & 0x1fff)
		return 1; /* a later fragment names no port */
	daddr = ((u32)ip[16] << 24) | ((u32)ip[17] << 16) | ((u32)ip[18] << 8) | ip[19];
	dport = (u16)((ip[h + 2] << 8) | ip[h + 3]);
	s = srtp_head_target(SRTP_LIST_TX, daddr, dport, 0);
	if (!s)
		return 1;
	s->pkd.e_etc++;
	return -2;
}

int srtp_out_process(struct net_device *dev, struct sk_buff *skb)
{
	struct net_device *d = skb->dev ? skb->dev : dev;
	unsigned int hh = d ? d->hard_header_len : ETH_HLEN;
	int plen, n = 0, rc, room;
	u32 daddr;
	u16 dport;
	u8 *ip, *pl;

	if (skb->len < hh + 28)
		return 1;
	ip = skb->data + hh;
	pl = udp_payload(skb, ip, &plen);
	if (!pl)
		return unparsed_out(skb, ip);
	daddr = ((u32)ip[16] << 24) | ((u32)ip[17] << 16) | ((u32)ip[18] << 8) | ip[19];
	dport = (u16)((pl[-6] << 8) | pl[-5]);
	room = (int)(skb_end_pointer(skb) - (pl + plen));
	rc = srtp_tx_dispatch(daddr, dport, pl, plen, room, &n);
	if (rc == 0 && n != plen && if_update_txlen(skb, n - plen))
		rc = -2;
	return rc;
}
