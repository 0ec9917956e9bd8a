/*
 * Replay window and packet-index estimation (RFC 3711 Appendix A for SRTP,
 * a 31-bit index for SRTCP, the 32-bit sequence number for ESP).
 *
 * DESIGN: the SRTP index is 48 bits (ROC:SEQ) but deltas are 32-bit signed
 * numbers; differences are computed in 64 bits and saturated so that a far
 * jump reads as "very new" or "very old" instead of wrapping.
 */
#include <linux/types.h>
#include <linux/kernel.h>

#include "kmod/replay.h"

void win_init(struct rp_window *w, int size)
{
	if (size < 0)
		size = 0;
	if (size > RP_WINDOW_MAX)
		size = RP_WINDOW_MAX;
	w->size = size;
	w->words = RP_WINDOW_MAX / 32;
	win_clear_bitmap(w);
	w->words = (size + 31) / 32;
}

void win_clear_bitmap(struct rp_window *w)
{
	int i;

	for (i = 0; i < w->words; i++)
		w->bitmap[i] = 0;
}

void win_set_bit(struct rp_window *w, int pos, int val)
{
	u32 bit;

	if (pos < 0 || pos >= w->size)
		return;
	bit = 0x80000000u >> (pos % 32);
	if (val)
		w->bitmap[pos / 32] |= bit;
	else
		w->bitmap[pos / 32] &= ~bit;
}

int win_get_bit(const struct rp_window *w, int pos)
{
	if (pos < 0 || pos >= w->size)
		return 0;
	return (w->bitmap[pos / 32] >> (31 - pos % 32)) & 1;
}

void win_shift_left(struct rp_window *w, int n)
{
	int q, s, i;

	if (n <= 0)
		return;
	if (n >= w->size) {
		win_clear_bitmap(w);
		return;
	}
	q = n / 32;
	s = n % 32;
	for (i = 0; i + q < w->words; i++) {
		u32 v = w->bitmap[i + q];

		if (s) {
			v <<= s;
			if (i + q + 1 < w->words)
				v |= w->bitmap[i + q + 1] >> (32 - s);
		}
		w->bitmap[i] = v;
	}
	/* Positions at or above size are never set, so what the last word
	 * brings in from there is already clear. */
	for (; i < w->words; i++)
		w->bitmap[i] = 0;
}

void win_display_bitmap(const struct rp_window *w)
{
	int i;

	for (i = 0; i < w->size; i++)
		printk("%d", win_get_bit(w, i));
	printk("\n");
}

void win_display_hex32(const struct rp_window *w)
{
	int i;

	for (i = 0; i < w->words * 4; i++)
		printk("%02x ", (w->bitmap[i / 4] >> (24 - 8 * (i % 4))) & 0xff);
	printk("\n");
}

void rp_init(struct rp_window *w, int size)
{
	win_init(w, size);
}

int rp_check(const struct rp_window *w, s32 delta)
{
	s64 p;

	if (delta > 0)
		return RP_OK;
	if (w->size == 0)
		return RP_OK;
	p = (s64)w->size + delta - 1;
	if (p < 0)
		return RP_OLD;
	return win_get_bit(w, (int)p) ? RP_REPLAY : RP_OK;
}

int rp_add(struct rp_window *w, s32 delta)
{
	s64 p;

	if (delta > 0) {
		win_shift_left(w, delta > w->size ? w->size : (int)delta);
		win_set_bit(w, w->size - 1, 1);
		return 0;
	}
	p = (s64)w->size + delta - 1;
	if (p >= 0)
		win_set_bit(w, (int)p, 1);
	return 0;
}

void pid_rtp_init(struct srtp_pkd *p, u32 roc, u16 seq, int winsize)
{
	p->roc = roc;
	p->s_l = seq;
	rp_init(&p->win, winsize);
}

void pid_rtcp_init(struct srtp_pkd *p, int winsize)
{
	p->index = 0;
	rp_init(&p->win, winsize);
}

static s32 sat32(s64 v)
{
	if (v > 0x7fffffff)
		return 0x7fffffff;
	if (v < -0x7fffffffLL - 1)
		return -0x7fffffff - 1;
	return (s32)v;
}

s32 pid_rtp_estimate(const struct srtp_pkd *p, u16 seq, u32 *roc_out, u16 *seq_out)
{
	u32 roc = p->roc;
	s32 delta;

	*seq_out = seq;
	/* First packet of a session started without a SEQ: its SEQ is the
	 * distance from 0.  A session given an initial SEQ estimates against
	 * it like any later packet (the given index is the highest seen). */
	if (p->packets == 0 && p->s_l == 0) {
		*roc_out = roc;
		return seq;
	}
	if (p->s_l < 32768) {
		if ((s32)seq - p->s_l > 32768) {
			roc--;
			delta = (s32)seq - p->s_l - 65536;
		} else {
			delta = (s32)seq - p->s_l;
		}
	} else {
		if ((s32)p->s_l - 32768 > seq) {
			roc++;
			delta = (s32)seq - p->s_l + 65536;
		} else {
			delta = (s32)seq - p->s_l;
		}
	}
	*roc_out = roc;
	return delta;
}

s32 pid_rtp_update(const struct srtp_pkd *p, u32 roc, u16 seq)
{
	s64 now = ((s64)roc << 16) | seq;
	s64 high = ((s64)p->roc << 16) | p->s_l;

	return sat32(now - high);
}

u32 pid_rtp_add(struct srtp_pkd *p, s32 delta)
{
	if (delta > 0) {
		/* A carried ROC may move the index several rollovers ahead. */
		u64 idx = (((u64)p->roc << 16) | p->s_l) + (u64)delta;

		p->roc = (u32)(idx >> 16);
		p->s_l = (u16)idx;
	}
	return ((p->roc & 0xffff) << 16) | p->s_l;
}

s32 pid_rtcp_estimate(const struct srtp_pkd *p, u32 index)
{
	u32 h = p->index;
	u32 d;

	if (p->packets == 0)
		return (s32)index;
	d = index - h;
	if (h < 0x40000000u) {
		if ((s32)d > 0x40000000)
			d -= 0x80000000u;
	} else {
		if (h - 0x40000000u > index)
			d += 0x80000000u;
	}
	return (s32)d;
}

u32 pid_rtcp_add(struct srtp_pkd *p, s32 delta)
{
	if (delta > 0)
		p->index = (p->index + (u32)delta) & 0x7fffffffu;
	return p->index;
}

s32 pid_esp_estimate(const struct esp_seqno *h, u32 seq)
{
	if (h->packets == 0)
		return (s32)seq;
	return (s32)(seq - h->seq);
}
