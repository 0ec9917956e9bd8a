/*
 * RFC 2833 telephone events (commands 18 to 20 and the packet path).
 *
 * Receive: event packets of a head are decoded into entries of
 * `ongoing_tones`, keyed by relay id and RTP timestamp; an entry that
 * saw its end is copied to `received_tones`.  Command 19 reports each
 * event once as started and once as ended.  Send: queued signals rewrite
 * the head's outgoing RTP packets in place.  Tone payloads are not
 * supported.  Sequence distances are 16-bit differences taken as signed.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/families.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/hooks.h"
#include "kmod/relay.h"
#include "kmod/rfc2833.h"

#define RTP_HLEN 12
#define RED_BLOCKS_MAX 32

struct rfc2833_list ongoing_tones, received_tones;

static u32 next_signal_id; /* ids only grow */

static u32 rd32(const u8 *p)
{
	return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

static u16 rd16(const u8 *p)
{
	return (u16)((p[0] << 8) | p[1]);
}

static void wr32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

static int seq_dist(u16 to, u16 from)
{
	return (s16)(u16)(to - from);
}

/* ---- windows ---- */

void rfc2833_reset_window(u64 *window)
{
	*window = 0;
}

int rfc2833_set_window(u64 *window, int d)
{
	if (d >= 0) {
		*window = d > 63 ? 0 : *window << d;
		*window |= 1;
		return 1;
	}
	if (-d > 63)
		return 0;
	*window |= (u64)1 << -d;
	return 1;
}

int rfc2833_get_window(u64 window, int d)
{
	if (d > 0)
		return 0;
	if (-d > 63)
		return 1;
	return (int)((window >> -d) & 1);
}

/* ---- lists ---- */

static int in_list(struct list_head *list, const struct rfc2833_entry *e)
{
	struct rfc2833_entry *x;

	list_for_each_entry(x, list, list) if (x == e) return 1;
	return 0;
}

struct rfc2833_entry *rfc2833_rlist_add(struct list_head *list, struct rfc2833_entry *e)
{
	if (!e || in_list(list, e))
		return NULL;
	list_add_tail(&e->list, list);
	return e;
}

struct rfc2833_entry *rfc2833_rlist_del(struct list_head *list, struct rfc2833_entry *e)
{
	if (!e || !in_list(list, e))
		return NULL;
	list_del(&e->list);
	e->list.next = e->list.prev = NULL;
	return e;
}

struct rfc2833_entry *rfc2833_rlist_index(struct list_head *list, int n)
{
	struct rfc2833_entry *e;

	list_for_each_entry(e, list, list) if (n-- == 0) return e;
	return NULL;
}

struct rfc2833_entry *rfc2833_rlist_fdindex(struct list_head *list, u32 relay_id, int n)
{
	struct rfc2833_entry *e;

	list_for_each_entry(e, list, list) if (e->relay_id == relay_id && n-- == 0) return e;
	return NULL;
}

struct rfc2833_entry *rfc2833_rlist_fdtimestamp(struct list_head *list, u32 relay_id, u32 ts)
{
	struct rfc2833_entry *e;

	list_for_each_entry(e, list,
			    list) if (e->relay_id == relay_id && e->timestamp == ts) return e;
	return NULL;
}

struct rfc2833_entry *rfc2833_rlist_sigid(struct list_head *list, u32 id)
{
	struct rfc2833_entry *e;

	list_for_each_entry(e, list, list) if (e->sig_id == id) return e;
	return NULL;
}

static struct rfc2833_entry *entry_alloc(void)
{
	struct rfc2833_entry *e = kmalloc(sizeof(*e), GFP_ATOMIC);

	if (e)
		memset(e, 0, sizeof(*e));
	return e;
}

static struct rfc2833_entry *rfc2833_ing_alloc(struct rfc2833_list *l, u32 relay_id, u32 ts)
{
	struct rfc2833_entry *e = entry_alloc();

	if (!e)
		return NULL;
	e->relay_id = relay_id;
	e->timestamp = ts;
	list_add_tail(&e->list, &l->list);
	l->count++;
	return e;
}

static struct rfc2833_entry *rfc2833_rcv_alloc(const struct rfc2833_entry *from)
{
	struct rfc2833_entry *e = entry_alloc();

	if (!e)
		return NULL;
	*e = *from;
	list_add_tail(&e->list, &received_tones.list);
	received_tones.count++;
	return e;
}

static void free_entry(struct rfc2833_list *l, struct rfc2833_entry *e)
{
	list_del(&e->list);
	kfree(e);
	if (l && l->count > 0)
		l->count--;
}

static void free_relay(struct rfc2833_list *l, u32 relay_id)
{
	struct rfc2833_entry *e, *n;

	list_for_each_entry_safe(e, n, &l->list, list) if (e->relay_id == relay_id)
	    free_entry(l, e);
}

void rfc2833_init(void)
{
	ongoing_tones.count = 0;
	INIT_LIST_HEAD(&ongoing_tones.list);
	received_tones.count = 0;
	INIT_LIST_HEAD(&received_tones.list);
}

/* ---- set-up ---- */

static int first_fd(struct if_head *head, u32 *fd)
{
	struct if_desc *d = if_relay_descindex(head, 0);

	if (!d)
		return -1;
	*fd = (u32)d->fd;
	return 0;
}

int rfc2833_rcv_set(struct if_head *head, void *rec)
{
	const struct if_ioc_rfc2833_set *r = rec;
	struct rfc2833_rcv *b = head->rfc_rcv;
	u32 id;

	if (b) {
		free_relay(&ongoing_tones, b->relay_id);
		free_relay(&received_tones, b->relay_id);
		head->rfc_rcv = NULL;
		kfree(b);
	}
	if (!r)
		return 0;
	if (first_fd(head, &id))
		return -1;
	b = kmalloc(sizeof(*b), GFP_ATOMIC);
	if (!b)
		return -1;
	memset(b, 0, sizeof(*b));
	b->relay_id = id;
	b->flags = RFC_ON | (r->flags & (RFC2833_RCV_CONSUME | RFC2833_RCV_NEED_START |
					 RFC2833_PT_EVENT | RFC2833_PT_TONE | RFC2833_PT_RED));
	if (r->flags & RFC2833_RCV_SSRC) {
		b->flags |= RFC2833_RCV_SSRC;
		b->ssrc = r->ssrc;
	}
	if (r->flags & RFC2833_RCV_SOURCE) {
		b->flags |= RFC2833_RCV_SOURCE;
		b->src_addr = r->src_addr;
		b->src_port = r->src_port;
	}
	if (r->flags & RFC2833_PT_EVENT)
		b->event_pt = r->event_pt & 0x7f;
	if (r->flags & RFC2833_PT_TONE)
		b->tone_pt = r->tone_pt & 0x7f;
	if (r->flags & RFC2833_PT_RED)
		b->red_pt = r->red_pt & 0x7f;
	b->ptime = r->ptime;
	head->rfc_rcv = b;
	return 0;
}

int rfc2833_send_set(struct if_head *head, void *rec)
{
	const struct if_ioc_rfc2833_set *r = rec;
	struct rfc2833_send *b = head->rfc_send;
	struct rfc2833_entry *e, *n;
	u32 id;

	if (b) {
		list_for_each_entry_safe(e, n, &b->queue, list) free_entry(NULL, e);
		head->rfc_send = NULL;
		kfree(b);
	}
	if (!r)
		return 0;
	if (first_fd(head, &id) || !r->ptime)
		return -1;
	b = kmalloc(sizeof(*b), GFP_ATOMIC);
	if (!b)
		return -1;
	memset(b, 0, sizeof(*b));
	INIT_LIST_HEAD(&b->queue);
	b->relay_id = id;
	b->end_reps = r->end_reps;
	b->ptime = r->ptime;
	b->wrap = (u16)(65535 / r->ptime + 1);
	b->flags = RFC_ON | (r->flags & (RFC2833_PT_EVENT | RFC2833_PT_TONE | RFC2833_PT_RED));
	if (r->flags & RFC2833_PT_EVENT)
		b->event_pt = r->event_pt & 0x7f;
	if (r->flags & RFC2833_PT_TONE)
		b->tone_pt = r->tone_pt & 0x7f;
	if (r->flags & RFC2833_PT_RED)
		b->red_pt = r->red_pt & 0x7f;
	head->rfc_send = b;
	return 0;
}

int rfc2833_rcv_accepts(const struct if_head *head, u32 saddr, u16 sport)
{
	const struct rfc2833_rcv *b = head->rfc_rcv;

	if (!b || !(b->flags & RFC_ON))
		return 0;
	if (!(b->flags & RFC2833_RCV_SOURCE))
		return 1;
	return b->src_addr == saddr && b->src_port == sport;
}

/* ---- reports and signals ---- */

static void fill_report(struct if_ioc_rfc2833_signal *rec, const struct rfc2833_entry *e, int end)
{
	rec->relay_id = e->relay_id;
	rec->kind = e->kind;
	rec->event = e->event;
	rec->duration = e->duration;
	rec->volume = (u8)(((e->volume & 0x3f) << 2) | (end ? 1 : 0));
}

int rfc2833_rcv_signal(struct if_ioc_rfc2833_signal *rec)
{
	struct rfc2833_entry *e;

	if (ongoing_tones.count > 0) {
		list_for_each_entry(e, &ongoing_tones.list, list)
		{
			if ((e->flags & (RFC_RX_DONE | RFC_RX_REPORTED)) || e->kind)
				continue;
			fill_report(rec, e, 0);
			rec->kind = 0;
			rec->sig_id = (u32)(ongoing_tones.count + received_tones.count);
			e->flags |= RFC_RX_REPORTED;
			return 1;
		}
	}
	if (received_tones.count <= 0 || list_empty(&received_tones.list)) {
		received_tones.count = 0;
		return 0;
	}
	e = list_entry(received_tones.list.next, struct rfc2833_entry, list);
	if (e->flags & RFC_RX_REPORTED) {
		fill_report(rec, e, 1);
		free_entry(&received_tones, e);
	} else {
		fill_report(rec, e, 0);
		e->flags |= RFC_RX_REPORTED;
	}
	rec->sig_id = (u32)received_tones.count;
	return 1;
}

int rfc2833_send_signal(struct if_head *head, struct if_ioc_rfc2833_signal *rec)
{
	struct rfc2833_send *b = head->rfc_send;
	struct rfc2833_entry *e;
	u16 ms;

	if (!b)
		return -3;
	if (rec->stop) {
		e = rfc2833_rlist_sigid(&b->queue, rec->sig_id);
		if (!e)
			return -1;
		free_entry(NULL, e);
		b->queued--;
		return 0;
	}
	e = entry_alloc();
	if (!e)
		return -2;
	e->kind = rec->kind;
	if (!e->kind) {
		ms = rec->duration;
		e->event = rec->event;
		e->volume = (u32)(rec->volume >> 2);
	} else {
		ms = (u16)(rec->event | (rec->volume << 8)); /* bytes 16 and 17, host order */
		e->volume = rec->tone;
	}
	e->target = (u32)ms * 8;
	e->sig_id = next_signal_id++;
	rec->sig_id = e->sig_id;
	if (!rfc2833_rlist_add(&b->queue, e)) {
		kfree(e);
		return -3;
	}
	b->queued++;
	return 0;
}

/* ---- receive path ---- */

static int rfc2833_decode_event(struct rfc2833_rcv *b, u32 ts, u16 seq, int marker, const u8 *pl)
{
	struct rfc2833_entry *e = rfc2833_rlist_fdtimestamp(&ongoing_tones.list, b->relay_id, ts);
	int d = 0, end;

	if (!e) {
		e = rfc2833_ing_alloc(&ongoing_tones, b->relay_id, ts);
		if (!e)
			return 0;
		e->seq = seq;
	} else if (e->state != RFC_NEW) {
		d = seq_dist(seq, e->seq);
		if (d < 1 || d > 8)
			return 0;
		if (rfc2833_get_window(e->window, d))
			return 0;
	}
	rfc2833_set_window(&e->window, d);
	e->seq = seq;

	end = (pl[1] & 0x80) != 0;
	if (marker)
		e->flags |= RFC_RX_START;
	else if (!end)
		e->flags |= RFC_RX_CONT;
	if (end)
		e->flags |= RFC_RX_END;
	e->event = pl[0];
	e->volume = pl[1] & 0x3f;
	e->duration = rd16(pl + 2);

	if (e->state != RFC_FINISHED && (e->flags & RFC_RX_END) &&
	    !((b->flags & RFC2833_RCV_NEED_START) && !(e->flags & RFC_RX_START))) {
		e->flags |= RFC_RX_COPIED | RFC_RX_DONE;
		rfc2833_rcv_alloc(e);
	}
	if (e->flags & RFC_RX_DONE)
		e->state = RFC_FINISHED;
	else if (e->flags & RFC_RX_END)
		e->state = RFC_END;
	else if (e->flags & RFC_RX_CONT)
		e->state = RFC_CONTINUING;
	else if (e->flags & RFC_RX_START)
		e->state = RFC_STARTED;
	return 4;
}

static int rfc2833_in_event(struct rfc2833_rcv *b, const u8 *rtp, int len)
{
	if (len != RTP_HLEN + 4)
		return 0;
	return rfc2833_decode_event(b, rd32(rtp + 4), rd16(rtp + 2), (rtp[1] & 0x80) != 0,
				    rtp + RTP_HLEN);
}

static int rfc2833_in_tone(struct rfc2833_rcv *b, const u8 *rtp, int len)
{
	(void)b;
	(void)rtp;
	(void)len;
	return -40;
}

/* Headers are counted only while a header and its block fit in the
 * payload; a block is read only when it lies inside the packet. */
static int rfc2833_in_eventred(struct rfc2833_rcv *b, const u8 *rtp, int len)
{
	u32 ts = rd32(rtp + 4), hdr, bts;
	u16 seq = rd16(rtp + 2);
	int r = len - RTP_HLEN, n = 0, sum = 0, i, blen, result = 0, data;

	while (r > 7) {
		hdr = rd32(rtp + RTP_HLEN + 4 * n);
		n++;
		sum += (int)(hdr & 0x3ff);
		r -= 8;
		if (!(hdr >> 31))
			break;
	}
	data = RTP_HLEN + sum;
	for (i = 0; i < n; i++) {
		hdr = rd32(rtp + RTP_HLEN + 4 * i);
		blen = (int)(hdr & 0x3ff);
		if (data + blen > len)
			break;
		if (blen == 4 && (b->flags & RFC2833_PT_EVENT) &&
		    ((hdr >> 24) & 0x7f) == b->event_pt) {
			bts = ts - ((hdr >> 10) & 0x3fff);
			if (rfc2833_decode_event(
				b, bts, seq,
				!rfc2833_rlist_fdtimestamp(&ongoing_tones.list, b->relay_id, bts),
				rtp + data))
				result += 8;
		}
		data += blen;
	}
	return result;
}

static void purge(struct rfc2833_rcv *b, u8 pt, u16 seq)
{
	struct rfc2833_entry *e, *n;
	int d;

	if (ongoing_tones.count <= 0 || !(b->flags & RFC2833_PT_EVENT))
		return;
	list_for_each_entry_safe(e, n, &ongoing_tones.list, list)
	{
		if (e->relay_id != b->relay_id)
			continue;
		if ((b->flags & RFC2833_PT_RED) && pt == b->red_pt)
			continue;
		d = seq_dist(seq, e->seq);
		if (d >= 1 && d <= 8)
			continue;
		free_entry(&ongoing_tones, e);
	}
}

static void learn_ssrc(struct rfc2833_rcv *b, u32 ssrc)
{
	if (!(b->flags & RFC2833_RCV_SSRC)) {
		b->ssrc = ssrc;
		b->flags |= RFC2833_RCV_SSRC;
	}
}

int rfc2833_in_process(struct if_head *head, u8 *rtp, int len)
{
	struct rfc2833_rcv *b = head->rfc_rcv;
	u32 ssrc;
	u16 seq;
	u8 pt;
	int rc;

	if (!b || !(b->flags & RFC_ON) || !rtp || len < 13 || (rtp[0] >> 6) != 2)
		return -1;
	ssrc = rd32(rtp + 8);
	if ((b->flags & RFC2833_RCV_SSRC) && ssrc != b->ssrc)
		return -2;
	pt = rtp[1] & 0x7f;
	seq = rd16(rtp + 2);
	purge(b, pt, seq);

	if (((b->flags & RFC2833_PT_EVENT) && pt == b->event_pt) ||
	    ((b->flags & RFC2833_PT_TONE) && pt == b->tone_pt)) {
		learn_ssrc(b, ssrc);
		if ((b->flags & RFC2833_PT_EVENT) && pt == b->event_pt)
			rc = rfc2833_in_event(b, rtp, len);
		else
			rc = rfc2833_in_tone(b, rtp, len);
	} else if ((b->flags & RFC2833_PT_RED) && pt == b->red_pt) {
		learn_ssrc(b, ssrc);
		rc = rfc2833_in_eventred(b, rtp, len);
	} else {
		return -3;
	}
	if (rc + RTP_HLEN == len)
		return (b->flags & RFC2833_RCV_CONSUME) ? 1 : 0;
	return 0;
}

/* ---- send path ---- */

static int done_sending(const struct rfc2833_send *b, const struct rfc2833_entry *e)
{
	return e->target && e->elapsed >= e->target + (u32)b->end_reps * b->ptime;
}

static int rfc2833_encode_event(struct rfc2833_send *b, struct rfc2833_entry *e, u32 ts, u16 seq,
				u8 *out)
{
	u32 n = e->target / b->ptime, count;
	int d, end;

	if (e->state == RFC_NEW) {
		d = 0;
		count = 1;
		e->timestamp = ts;
		e->seq = seq;
	} else {
		d = seq_dist(seq, e->seq);
		if (d < 0 || rfc2833_get_window(e->window, d))
			return 0;
		count = (n > 0 && n <= (u32)d) ? n : (u32)d + 1;
	}
	rfc2833_set_window(&e->window, d);

	end = n > 0 && (u32)d + 1 >= n;
	out[0] = e->event;
	out[1] = (u8)((end ? 0x80 : 0) | (e->volume & 0x3f));
	count = (count % b->wrap) * b->ptime;
	out[2] = (u8)(count >> 8);
	out[3] = (u8)count;

	e->elapsed += b->ptime;
	if (d == 0)
		e->flags |= RFC_TX_FIRST;
	if (end)
		e->flags |= RFC_TX_END;
	e->flags |= (n > 0 && (u32)d >= n) ? RFC_TX_PAST : RFC_TX_WITHIN;
	if (e->flags & RFC_TX_PAST)
		e->state = RFC_FINISHED;
	else if (e->flags & RFC_TX_END)
		e->state = RFC_END;
	else if (e->flags & RFC_TX_WITHIN)
		e->state = RFC_CONTINUING;
	else
		e->state = RFC_STARTED;
	return 4;
}

static void dequeue(struct rfc2833_send *b, struct rfc2833_entry *e)
{
	free_entry(NULL, e);
	b->queued--;
}

static int rfc2833_out_event(struct rfc2833_send *b, struct rfc2833_entry *e, u8 *rtp, int len)
{
	u8 word[4];

	(void)len;
	if (!rfc2833_encode_event(b, e, rd32(rtp + 4), rd16(rtp + 2), word))
		return 0;
	wr32(rtp + 4, e->timestamp);
	rtp[1] = (u8)(b->event_pt | (e->elapsed <= b->ptime ? 0x80 : 0));
	memcpy(rtp + RTP_HLEN, word, 4);
	if (done_sending(b, e))
		dequeue(b, e);
	return 4;
}

static int rfc2833_out_tone(struct rfc2833_send *b, struct rfc2833_entry *e, u8 *rtp, int len)
{
	(void)b;
	(void)e;
	(void)rtp;
	(void)len;
	return 0;
}

static int rfc2833_out_tonered(struct rfc2833_send *b, struct rfc2833_entry *e, u8 *rtp, int len)
{
	return rfc2833_out_tone(b, e, rtp, len);
}

/*
 * Blocks for the first entry and the queued ones after it (a run of new
 * entries ends after its first; a tone ends the run).  An entry for which
 * no block can be made is passed over; an entry that completes in this
 * packet is the last block.  Only the blocks written are laid out: their
 * headers, then their data, F = 0 on the last header.
 */
static int rfc2833_out_eventred(struct rfc2833_send *b, struct rfc2833_entry *first, u8 *rtp,
				int len)
{
	struct rfc2833_entry *plan[RED_BLOCKS_MAX], *x, *prev = NULL;
	struct list_head *l;
	u8 words[RED_BLOCKS_MAX][4];
	u32 ts = rd32(rtp + 4), offs[RED_BLOCKS_MAX];
	u16 seq = rd16(rtp + 2);
	int room = (len - RTP_HLEN) / 8, planned = 0, made = 0, i;

	if (room > RED_BLOCKS_MAX)
		room = RED_BLOCKS_MAX;
	for (l = &first->list; l != &b->queue; l = l->next) {
		x = list_entry(l, struct rfc2833_entry, list);
		if (planned >= room || x->kind)
			break;
		if (prev && prev->state == RFC_NEW && x->state == RFC_NEW)
			break;
		plan[planned++] = x;
		prev = x;
	}
	for (i = 0; i < planned; i++) {
		x = plan[i];
		if (!rfc2833_encode_event(b, x, ts, seq, words[made]))
			continue;
		offs[made] = (ts - x->timestamp) & 0x3fff;
		made++;
		if (done_sending(b, x)) {
			dequeue(b, x);
			break;
		}
	}
	if (!made)
		return 0;
	for (i = 0; i < made; i++)
		wr32(rtp + RTP_HLEN + 4 * i, (i + 1 < made ? 0x80000000u : 0) |
						 ((u32)b->event_pt << 24) | (offs[i] << 10) | 4);
	for (i = 0; i < made; i++)
		memcpy(rtp + RTP_HLEN + 4 * made + 4 * i, words[i], 4);
	rtp[1] = b->red_pt;
	return 8 * made;
}

int rfc2833_out_process(struct if_head *head, struct sk_buff *skb)
{
	struct rfc2833_send *b = head->rfc_send;
	struct rfc2833_entry *e;
	struct iphdr *iph;
	struct udphdr *uh;
	unsigned int ihl;
	int ulen, p;
	u32 ssrc;
	u8 *rtp;

	if (!b || !(b->flags & RFC_ON) || !b->queued)
		return -1;
	if (skb_headlen(skb) < sizeof(*iph) || skb_headlen(skb) != skb->len)
		return -2;
	iph = (struct iphdr *)skb->data;
	ihl = iph->ihl * 4u;
	if (ihl < sizeof(*iph) || ihl + 8 > skb->len)
		return -2;
	uh = (struct udphdr *)(skb->data + ihl);
	rtp = (u8 *)uh + 8;
	ulen = (int)(skb->len - ihl - 8);
	if (ulen <= 16 || (rtp[0] >> 6) != 2)
		return -2;
	ssrc = rd32(rtp + 8);
	if (!(b->flags & RFC_SSRC)) {
		b->ssrc = ssrc;
		b->flags |= RFC_SSRC;
	} else if (ssrc != b->ssrc) {
		return -3;
	}
	if (list_empty(&b->queue)) {
		b->queued = 0;
		return -5;
	}
	e = list_entry(b->queue.next, struct rfc2833_entry, list);

	p = 0;
	if ((b->flags & RFC2833_PT_RED) && ulen >= 20 && b->queued > 1) {
		if (!e->kind && (b->flags & RFC2833_PT_EVENT))
			p = rfc2833_out_eventred(b, e, rtp, ulen);
		else if (e->kind && (b->flags & RFC2833_PT_TONE))
			p = rfc2833_out_tonered(b, e, rtp, ulen);
	} else {
		if (!e->kind && (b->flags & RFC2833_PT_EVENT))
			p = rfc2833_out_event(b, e, rtp, ulen);
		else if (e->kind && (b->flags & RFC2833_PT_TONE))
			p = rfc2833_out_tone(b, e, rtp, ulen);
	}
	if (p <= 0)
		return -6;
	skb_trim(skb, ihl + 8 + RTP_HLEN + (unsigned int)p);
	iph->tot_len = htons((u16)skb->len);
	uh->len = htons((u16)(8 + RTP_HLEN + p));
	return 0;
}

/* ---- commands ---- */

static int cmd_set(const struct if_ioc_rfc2833_set *rec)
{
	struct if_head *h = if_head_fd((s32)rec->fd);
	int send = (rec->flags & RFC2833_SET_SEND) != 0;

	if (!h)
		return IF_ERR_RFC_NO_HEAD;
	if (send)
		rfc2833_send_set(h, NULL);
	else
		rfc2833_rcv_set(h, NULL);
	if (!(rec->flags & RFC2833_SET_ON))
		return 0;
	if ((send ? rfc2833_send_set(h, (void *)rec) : rfc2833_rcv_set(h, (void *)rec)) < 0)
		return IF_ERR_RFC_SETUP;
	return 0;
}

static int cmd_send(unsigned long arg)
{
	struct if_ioc_rfc2833_send __user *u = (void __user *)arg;
	struct if_ioc_rfc2833_signal *sig = NULL;
	struct if_ioc_rfc2833_send hdr;
	unsigned long flags;
	struct if_head *h;
	int n, i, ok = 0, rc = 0, res[RFC2833_SEND_MAX];

	if (!access_ok(VERIFY_WRITE, u, sizeof(hdr)) || copy_from_user(&hdr, u, sizeof(hdr)))
		return -EFAULT;
	n = (int)(hdr.count & 0xf);
	if (n) {
		sig = kmalloc(sizeof(*sig) * (size_t)n, GFP_KERNEL);
		if (!sig)
			return IF_ERR_RFC_SEND_NOMEM;
		if (!access_ok(VERIFY_WRITE, u->sig, sizeof(*sig) * (size_t)n) ||
		    copy_from_user(sig, u->sig, sizeof(*sig) * (size_t)n)) {
			kfree(sig);
			return -EFAULT;
		}
	}
	local_irq_save(flags);
	h = if_head_fd((s32)hdr.fd);
	if (!h)
		rc = IF_ERR_RFC_SEND_NO_HEAD;
	else if (!h->rfc_send || !(h->rfc_send->flags & RFC_ON))
		rc = IF_ERR_RFC_SEND_OFF;
	else if (!n)
		rc = IF_ERR_RFC_SEND_COUNT;
	else
		for (i = 0; i < n; i++) {
			res[i] = rfc2833_send_signal(h, &sig[i]);
			ok += res[i] == 0;
		}
	local_irq_restore(flags);
	if (rc) {
		kfree(sig);
		return rc;
	}
	for (i = 0; i < n; i++)
		if (res[i] == 0 && put_user(sig[i].sig_id, &u->sig[i].sig_id))
			rc = -EFAULT;
	kfree(sig);
	if (put_user((u32)ok, &u->count))
		rc = -EFAULT;
	if (rc)
		return rc;
	return ok ? 0 : IF_ERR_RFC_SEND_NONE;
}

int rfc2833_ioctl(unsigned int cmd, unsigned long arg)
{
	void __user *u = (void __user *)arg;
	union {
		struct if_ioc_rfc2833_set set;
		struct if_ioc_rfc2833_signal sig;
	} rec;
	unsigned long flags;
	int rc;

	switch (cmd) {
	case IF_IOC_RFC2833_SET:
		if (!access_ok(VERIFY_READ, u, sizeof(rec.set)) ||
		    copy_from_user(&rec.set, u, sizeof(rec.set)))
			return -EFAULT;
		local_irq_save(flags);
		rc = cmd_set(&rec.set);
		local_irq_restore(flags);
		return rc;
	case IF_IOC_RFC2833_RECV:
		if (!access_ok(VERIFY_WRITE, u, sizeof(rec.sig)) ||
		    copy_from_user(&rec.sig, u, sizeof(rec.sig)))
			return -EFAULT;
		local_irq_save(flags);
		rc = rfc2833_rcv_signal(&rec.sig);
		local_irq_restore(flags);
		if (!rc)
			return IF_ERR_RFC_NOTHING;
		return copy_to_user(u, &rec.sig, sizeof(rec.sig)) ? -EFAULT : 0;
	case IF_IOC_RFC2833_SEND:
		return cmd_send(arg);
	default:
		return -ENOSYS;
	}
}
