/*
 * SRTP/SRTCP sessions: the commands 201 to 211, the session lists, the
 * key derivation and "/proc/driver/relay_srtp".
 *
 * The key derivation is RFC 3711 section 4.3 with the pseudo-random
 * function in counter mode of the key set's cipher.  Wire difference kept:
 * r is the key set's 48-bit index taken as given, not the index divided by
 * a key derivation rate.  For the sessions gwapp makes (no initial ROC/SEQ)
 * r is 0, which is RFC 3711 with rate 0.  Candidate keys for a carried ROC
 * use r = ROC:0.
 *
 * Every command copies its record in before masking interrupts and back
 * after unmasking; a session is allocated before masking and freed again
 * when the command fails, so nothing sleeps while interrupts are masked.
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/list.h>
#include <linux/seq_file.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/crypto.h"
#include "kmod/crypto_ioctl.h"
#include "kmod/srtp.h"

static LIST_HEAD(srtp_rx);
static LIST_HEAD(srtp_tx);

static struct list_head *sel(int list)
{
	return list == SRTP_LIST_TX ? &srtp_tx : &srtp_rx;
}

void srtp_hex(const u8 *p, int len)
{
	(void)p;
	(void)len;
}

/* ---- lists ---------------------------------------------------------- */

struct srtp_head *srtp_head_add(int list, struct srtp_head *s)
{
	struct srtp_head *e;

	list_for_each_entry(e, sel(list), list)
		if (e == s)
			return NULL;
	list_add_tail(&s->list, sel(list));
	return s;
}

void srtp_head_del(int list, struct srtp_head *s)
{
	struct srtp_head *e;

	list_for_each_entry(e, sel(list), list) {
		if (e == s) {
			list_del(&s->list);
			return;
		}
	}
}

struct srtp_head *srtp_head_target(int list, u32 addr, u16 port, u32 ssrc)
{
	struct srtp_head *e;

	list_for_each_entry(e, sel(list), list)
		if (e->addr == addr && e->port == port && (ssrc == 0 || e->ssrc == ssrc))
			return e;
	return NULL;
}

struct srtp_head *srtp_head_index(int list, int n)
{
	struct srtp_head *e;

	list_for_each_entry(e, sel(list), list)
		if (n-- == 0)
			return e;
	return NULL;
}

void srtp_head_release(int list)
{
	struct srtp_head *e, *t;

	list_for_each_entry_safe(e, t, sel(list), list) {
		list_del(&e->list);
		kfree(e);
	}
}

int srtp_init(int mode)
{
	if (mode) {
		INIT_LIST_HEAD(&srtp_rx);
		INIT_LIST_HEAD(&srtp_tx);
	} else {
		srtp_head_release(SRTP_LIST_RX);
		srtp_head_release(SRTP_LIST_TX);
	}
	return 0;
}

int srtp_close(void)
{
	srtp_head_release(SRTP_LIST_RX);
	srtp_head_release(SRTP_LIST_TX);
	return 0;
}

/* ---- policy helpers ------------------------------------------------- */

int srtp_roc_trans(const struct srtp_policy *p, u16 seq)
{
	return p->rate && seq % p->rate == 0;
}

u32 srtp_update_type(u32 type, u32 flags, int set)
{
	static const u32 map[][2] = {
		{SRTP_REQ_RTCP, SRTP_T_RTCP},   {SRTP_REQ_SSRC, SRTP_T_SSRC},
		{SRTP_REQ_FLAG8, SRTP_T_FLAG8}, {SRTP_REQ_ROCSEQ, SRTP_T_ROCSEQ},
		{SRTP_REQ_ROCRATE, SRTP_T_ROCTR},
	};
	unsigned i;

	for (i = 0; i < sizeof(map) / sizeof(map[0]); i++) {
		if (!(flags & map[i][0]))
			continue;
		if (set)
			type |= map[i][1];
		else
			type &= ~map[i][1];
	}
	return type;
}

int srtp_crypt_mode(int cipher, int family, int set)
{
	(void)set;
	if (cipher > 2 || cipher < 0 || family > 1 || family < 0)
		return -1;
	if (family == 0)
		return cipher;
	return cipher == 0 ? SRTP_CM_NULL : cipher == 1 ? SRTP_CM_ARIA_CTR : SRTP_CM_ARIA_F8;
}

int srtp_auth_type(int auth, int set)
{
	(void)set;
	return auth >= 0 && auth <= 2 ? auth : -1;
}

/* ---- key derivation ------------------------------------------------- */

void kdf_counter(u32 label, u32 r_hi, u32 r_lo, u16 last, u8 *ctr)
{
	u64 r = ((u64)r_hi << 16) | (r_lo & 0xffff);
	int i;

	ctr[7] ^= (u8)label;
	for (i = 0; i < 6; i++)
		ctr[8 + i] ^= (u8)(r >> (40 - 8 * i));
	ctr[14] = (u8)(last >> 8);
	ctr[15] = (u8)last;
}

/* One derived key of length len into dst; 0, -502, or -1 when the cipher
 * or the master key length cannot derive. */
static int kdf_generate(struct srtp_keyset *ks, u32 label, u32 r_hi, u32 r_lo, u8 *dst, u32 len)
{
	struct srtp_policy *p = &ks->pol;
	u32 mklen = POL_MKLEN(p), mslen = POL_MSLEN(p);
	u8 ctr[16];

	if (mslen > 14) {
		mslen = 14;
		SRTP_SETBITS(p->w0, 19, 9, mslen);
	}
	memset(ctr, 0, sizeof(ctr));
	memcpy(ctr, p->salt, mslen);
	kdf_counter(label, r_hi, r_lo, 0, ctr);
	memset(dst, 0, len);

	if (mklen != 16 && mklen != 24 && mklen != 32)
		return -1;
	if (POL_CMODE(p) == SRTP_CM_AES_CTR) {
		struct crypto_regs img;
		struct crypto_job job;

		memset(&img, 0, sizeof(img));
		memset(&job, 0, sizeof(job));
		img.control = CE_CTR | CE_AES | CE_ENCRYPT | (mklen == 32 ? CE_AES256 : mklen == 24 ? CE_AES192 : 0);
		job.src = dst;
		job.dst = dst;
		job.len = len;
		job.key = p->key;
		job.keylen = mklen;
		job.ctr = ctr;
		job.ctrlen = 16;
		return crypto_packet_srtp_icm(&job, &img);
	}
	if (POL_CMODE(p) == SRTP_CM_ARIA_CTR) {
		int rounds = aria_keysetupenc(p->key, (int)mklen * 8, ks->keys.aria_mrk);

		crypto_aria_icm(dst, dst, (s32)len, ctr, ks->keys.aria_mrk, rounds);
		return 0;
	}
	return -1;
}

static void derive(struct srtp_head *s, struct srtp_keyset *ks, u32 r_hi, u32 r_lo, int pending)
{
	int rtcp = !!(s->type & SRTP_T_RTCP);
	u32 eklen = POL_MKLEN(&ks->pol);
	struct srtp_session_keys *k = &ks->keys;
	u8 *ek = pending ? k->pend_ek : k->ek;
	u8 *sk = pending ? k->pend_salt : k->salt;
	u8 *ak = pending ? k->pend_ak : k->ak;

	if (eklen > 32)
		eklen = 32;
	SRTP_SETBITS(k->w0, 1, 9, eklen);
	SRTP_SETBITS(k->w0, 10, 9, 20);
	SRTP_SETBITS(k->w0, 19, 9, 14);
	/* A failed derivation leaves the keys zero; packets then fail. */
	kdf_generate(ks, rtcp ? 3 : 0, r_hi, r_lo, ek, eklen);
	if (!pending && POL_CMODE(&ks->pol) == SRTP_CM_ARIA_CTR &&
	    (eklen == 16 || eklen == 24 || eklen == 32))
		k->aria_rounds = (u32)aria_keysetupenc(ek, (int)eklen * 8, k->aria_rk);
	kdf_generate(ks, rtcp ? 5 : 2, r_hi, r_lo, sk, 14);
	kdf_generate(ks, rtcp ? 4 : 1, r_hi, r_lo, ak, 20);
}

/* wire: r is the key set's index as given, not index DIV a derivation rate. */
static void keyset_index(const struct srtp_head *s, const struct srtp_keyset *ks, u32 *r_hi, u32 *r_lo)
{
	if (s->type & SRTP_T_RTCP) {
		*r_hi = ks->pol.roc >> 16;
		*r_lo = ks->pol.roc & 0xffff;
	} else {
		*r_hi = ks->pol.roc;
		*r_lo = ks->pol.seq;
	}
}

int srtp_init_session(struct srtp_head *s, int current_set)
{
	struct srtp_keyset *ks = current_set ? &s->cur : &s->next;
	u32 r_hi, r_lo;

	keyset_index(s, ks, &r_hi, &r_lo);
	derive(s, ks, r_hi, r_lo, 0);
	return 0;
}

int srtp_temp_session(struct srtp_head *s, u32 roc, u16 seq)
{
	derive(s, &s->cur, roc, seq, 1);
	return 0;
}

void srtp_copy_session(struct srtp_head *s)
{
	s->cur.pol = s->next.pol;
	s->cur.keys = s->next.keys;
	SRTP_SETBITS(s->next.pol.w0, 0, 1, 0);
	SRTP_SETBITS(s->next.keys.w0, 0, 1, 0);
}

/* ---- commands ------------------------------------------------------- */

static u64 get64(const u8 *p)
{
	u64 v;

	memcpy(&v, p, 8);
	return v;
}

static void put64(u8 *p, u64 v)
{
	memcpy(p, &v, 8);
}

/* Policy fields of a request into pol (the valid bit untouched). */
static void fill_policy(struct srtp_policy *pol, const struct srtp_session_req *r)
{
	u32 w = r->policy;
	u32 marker = SRTP_BITS(r->policy2, 5, 8);
	int cm = srtp_crypt_mode((int)SRTP_BITS(w, 1, 2), marker == 0x6e ? (int)SRTP_BITS(r->policy2, 13, 2) : 0, 1);
	int au = srtp_auth_type((int)SRTP_BITS(w, 3, 2), 1);

	SRTP_SETBITS(pol->w0, 6, 4, SRTP_BITS(w, 5, 4));
	memcpy(pol->mki, r->mki, sizeof(pol->mki));
	SRTP_SETBITS(pol->w0, 10, 9, SRTP_BITS(w, 9, 9));
	memcpy(pol->key, r->key, sizeof(pol->key));
	SRTP_SETBITS(pol->w0, 19, 9, SRTP_BITS(w, 18, 9));
	memcpy(pol->salt, r->salt, sizeof(pol->salt));
	pol->lifetime = get64(r->lifetime);
	SRTP_SETBITS(pol->w1, 0, 5, SRTP_BITS(w, 27, 5));
	SRTP_SETBITS(pol->w1, 5, 5, SRTP_BITS(r->policy2, 0, 5));
	SRTP_SETBITS(pol->w0, 1, 3, (u32)cm & 7);
	SRTP_SETBITS(pol->w0, 4, 2, (u32)au & 3);
}

static int list_of(u32 flags)
{
	return flags & SRTP_REQ_TX ? SRTP_LIST_TX : SRTP_LIST_RX;
}

static u32 req_ssrc(u32 flags, u32 ssrc)
{
	return flags & SRTP_REQ_SSRC ? ssrc : 0;
}

static int cmd_session(const struct srtp_session_req *r)
{
	int list = list_of(r->flags), add = r->policy & 1, rc = 0;
	struct srtp_head *s, *any, *n = NULL;
	unsigned long flags;
	u32 ssrc = req_ssrc(r->flags, r->ssrc);

	if (!r->addr || !r->port)
		return -600;
	if ((r->flags & SRTP_REQ_SSRC) && !r->ssrc)
		return -601;
	if (add) {
		n = kzalloc(sizeof(*n), GFP_KERNEL);
		if (!n)
			return -608;
	}
	local_irq_save(flags);
	any = srtp_head_target(list, r->addr, r->port, 0);
	if (any && !!(any->type & SRTP_T_SSRC) != !!(r->flags & SRTP_REQ_SSRC)) {
		rc = -602;
		goto out;
	}
	s = srtp_head_target(list, r->addr, r->port, ssrc);
	if (!add) {
		if (!s) {
			rc = -603;
			goto out;
		}
		srtp_head_del(list, s);
		kfree(s);
		goto out;
	}
	if (s) {
		rc = -604;
		goto out;
	}
	if (SRTP_BITS(r->policy, 9, 9) > 32) {
		rc = -606;
		goto out;
	}
	if (SRTP_BITS(r->policy, 18, 9) > 32) {
		rc = -607;
		goto out;
	}
	fill_policy(&n->cur.pol, r);
	SRTP_SETBITS(n->cur.pol.w0, 0, 1, 1);
	n->addr = r->addr;
	n->port = r->port;
	n->ssrc = ssrc;
	n->type = srtp_update_type(0, r->flags, 1);
	if (!(n->type & SRTP_T_RTCP)) {
		if (n->type & SRTP_T_ROCSEQ) {
			n->cur.pol.roc = r->roc;
			n->cur.pol.seq = r->seq;
		}
		if (n->type & SRTP_T_ROCTR)
			n->cur.pol.rate = r->rate ? r->rate : 1;
	}
	n->winsize = r->window ? r->window : 64;
	if (n->type & SRTP_T_RTCP)
		pid_rtcp_init(&n->pkd, n->winsize);
	else
		pid_rtp_init(&n->pkd, n->cur.pol.roc, n->cur.pol.seq, n->winsize);
	srtp_init_session(n, 1);
	SRTP_SETBITS(n->cur.keys.w0, 0, 1, 1);
	srtp_head_add(list, n);
	n = NULL;
out:
	local_irq_restore(flags);
	kfree(n);
	return rc;
}

static int cmd_rekey(const struct srtp_session_req *r)
{
	struct srtp_head *s;
	unsigned long flags;
	int rc = 0;

	if (!r->addr || !r->port)
		return -620;
	if ((r->flags & SRTP_REQ_SSRC) && !r->ssrc)
		return -621;
	local_irq_save(flags);
	s = srtp_head_target(list_of(r->flags), r->addr, r->port, req_ssrc(r->flags, r->ssrc));
	if (!s) {
		rc = -622;
		goto out;
	}
	if (SRTP_BITS(r->policy, 9, 9) > 32) {
		rc = -624;
		goto out;
	}
	if (SRTP_BITS(r->policy, 18, 9) > 32) {
		rc = -625;
		goto out;
	}
	s->next.pol = s->cur.pol;
	SRTP_SETBITS(s->next.pol.w0, 0, 1, 0);
	fill_policy(&s->next.pol, r);
	if (!(s->type & SRTP_T_RTCP) && (s->type & SRTP_T_ROCSEQ)) {
		s->next.pol.roc = r->roc;
		s->next.pol.seq = r->seq;
	}
	memset(&s->next.keys, 0, sizeof(s->next.keys));
	srtp_init_session(s, 0);
	SRTP_SETBITS(s->next.keys.w0, 0, 1, 1);
	SRTP_SETBITS(s->next.pol.w0, 0, 1, 1);
	if (!POL_VALID(&s->cur.pol))
		srtp_copy_session(s);
out:
	local_irq_restore(flags);
	return rc;
}

static int cmd_query(struct srtp_query_req *q)
{
	struct srtp_head *s;
	unsigned long flags;
	int rc = 0;

	if (!q->addr || !q->port)
		return -630;
	if ((q->flags & SRTP_REQ_SSRC) && !q->ssrc)
		return -631;
	local_irq_save(flags);
	s = srtp_head_target(list_of(q->flags), q->addr, q->port, req_ssrc(q->flags, q->ssrc));
	if (!s) {
		rc = -632;
		goto out;
	}
	q->state = (u8)((q->state & ~3u) | (POL_VALID(&s->cur.pol) ? 1 : 0) | (POL_VALID(&s->next.pol) ? 2 : 0));
	put64(q->cur_life, s->cur.pol.lifetime);
	put64(q->cur_pkts, s->cur.keys.packets);
	put64(q->next_life, s->next.pol.lifetime);
	put64(q->next_pkts, s->next.keys.packets);
out:
	local_irq_restore(flags);
	return rc;
}

static int cmd_delete(const struct srtp_delete_req *d)
{
	int list = list_of(d->flags);
	struct srtp_head *s;
	unsigned long flags;

	local_irq_save(flags);
	if (!(d->flags & SRTP_REQ_SSRC) && (!d->addr || !d->port)) {
		srtp_head_release(list);
	} else {
		s = srtp_head_target(list, d->addr, d->port, req_ssrc(d->flags, d->ssrc));
		if (s) {
			srtp_head_del(list, s);
			kfree(s);
		}
	}
	local_irq_restore(flags);
	return 0;
}

/* Copy a record in; one that cannot be read is taken as all zero. */
static void fetch(void *rec, unsigned long arg, unsigned long len)
{
	if (copy_from_user(rec, (const void __user *)arg, len))
		memset(rec, 0, len);
}

int srtp_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	(void)inode;
	(void)file;
	switch (cmd) {
	case 200:
	case 210:
		return 0;
	case SRTP_IOC_SESSION: {
		struct srtp_session_req r;

		fetch(&r, arg, sizeof(r));
		return cmd_session(&r);
	}
	case SRTP_IOC_REKEY: {
		struct srtp_session_req r;

		memset(&r, 0, sizeof(r));
		fetch(&r, arg, 120);
		return cmd_rekey(&r);
	}
	case SRTP_IOC_QUERY: {
		struct srtp_query_req q;
		int rc;

		fetch(&q, arg, sizeof(q));
		rc = cmd_query(&q);
		/* No error when the record cannot be written back. */
		if (rc == 0 && copy_to_user((void __user *)arg, &q, sizeof(q)))
			rc = 0;
		return rc;
	}
	case SRTP_IOC_DELETE: {
		struct srtp_delete_req d;

		fetch(&d, arg, sizeof(d));
		return cmd_delete(&d);
	}
	default:
		return -501;
	}
}

/* ---- /proc/driver/relay_srtp --------------------------------------- */

static const char *cmode_text(u32 m)
{
	switch (m) {
	case SRTP_CM_AES_CTR: return "aes-ctr";
	case SRTP_CM_AES_F8: return "aes-f8";
	case SRTP_CM_ARIA_CTR: return "aria-ctr";
	case SRTP_CM_ARIA_F8: return "aria-f8";
	default: return "null";
	}
}

static const char *auth_text(u32 a)
{
	return a == 0 ? "null" : a == 1 ? "hmac-sha1" : "universal";
}

static void show_list(struct seq_file *m, int list, const char *dir)
{
	struct srtp_head *s;
	int i = 0;

	list_for_each_entry(s, sel(list), list) {
		const struct srtp_policy *p = &s->cur.pol;
		const struct srtp_pkd *k = &s->pkd;

		seq_printf(m, " [%s INFO(index=%d)]\n\r", dir, i++);
		seq_printf(m, " %08x %s %s s_roc=%lu roc_tr=%u\n\r", s->ssrc,
			   s->type & SRTP_T_RTCP ? "rtcp" : "rtp", s->type & SRTP_T_SSRC ? "f_ssrc" : "f_first",
			   (unsigned long)(s->type & SRTP_T_ROCSEQ ? p->roc : 0),
			   (unsigned)(s->type & SRTP_T_ROCTR ? p->rate : 0));
		seq_printf(m, "\tdest: %d.%d.%d.%d:%d\n\r", (int)(s->addr >> 24), (int)((s->addr >> 16) & 0xff),
			   (int)((s->addr >> 8) & 0xff), (int)(s->addr & 0xff), (int)s->port);
		seq_printf(m, "\tms=%d next-ms=%d\n\r", (int)POL_VALID(p), (int)POL_VALID(&s->next.pol));
		seq_printf(m, "\tms_auth=%s\n\r", auth_text(POL_AUTH(p)));
		seq_printf(m, "\tms_mode=%s-%d\n\r", cmode_text(POL_CMODE(p)), (int)POL_MKLEN(p) * 8);
		seq_printf(m, "\tmk=%d msk=%d ms_tag=%d mki=%d prefix=%d life=%llu\n\r", (int)POL_MKLEN(p),
			   (int)POL_MSLEN(p), (int)POL_TAGLEN(p), (int)POL_MKILEN(p), (int)POL_PREFIX(p),
			   (unsigned long long)p->lifetime);
		seq_printf(m, "\tss=%d next-ss=%d\n\r", (int)KEYS_VALID(&s->cur.keys),
			   (int)KEYS_VALID(&s->next.keys));
		seq_printf(m, "\tss ek=%u ak=%u sk=%u life=%llu\n\r", (unsigned)KEYS_EKLEN(&s->cur.keys),
			   (unsigned)KEYS_AKLEN(&s->cur.keys), (unsigned)KEYS_SKLEN(&s->cur.keys),
			   (unsigned long long)s->cur.keys.packets);
		seq_printf(m, "\tpkd i=%llu\n\r", (unsigned long long)k->packets);
		seq_printf(m, "\tpkd e_ssrc=%llu e_win=%llu e_rp=%llu\n\r", (unsigned long long)k->e_ssrc,
			   (unsigned long long)k->e_win, (unsigned long long)k->e_rp);
		seq_printf(m, "\tpkd e_mki=%llu e_expr=%llu e_auth=%llu\n\r", (unsigned long long)k->e_mki,
			   (unsigned long long)k->e_expr, (unsigned long long)k->e_auth);
		seq_printf(m, "\tpkd e_hwau=%llu e_hwcr=%llu e_etc=%llu\n\r", (unsigned long long)k->e_hwau,
			   (unsigned long long)k->e_hwcr, (unsigned long long)k->e_etc);
		if (s->type & SRTP_T_RTCP)
			seq_printf(m, "\tpkd window=%d index=%lu\n\r", (int)k->win.size, (unsigned long)k->index);
		else
			seq_printf(m, "\tpkd window=%d roc=%lu s_l=%d\n\r", (int)k->win.size, (unsigned long)k->roc,
				   (int)k->s_l);
	}
	seq_printf(m, " [%s INFO(end)]\n\r", dir);
}

int srtp_show(struct seq_file *m)
{
	unsigned long flags;

	local_irq_save(flags);
	show_list(m, SRTP_LIST_RX, "RX");
	show_list(m, SRTP_LIST_TX, "TX");
	local_irq_restore(flags);
	return 0;
}
