/*
 * Replay window and packet-index estimation for SRTP, SRTCP and ESP.
 *
 * A window is a bitmap of up to 256 positions; position size-1 is the
 * highest index recorded, position size-1-k the index k below it.  Every
 * estimator returns a delta, the signed distance of a received index from
 * the highest one recorded; the window and the index advance both work on
 * that delta.  No locking: callers hold the state in the packet path or
 * with local interrupts masked.
 */
#ifndef KMOD_REPLAY_H
#define KMOD_REPLAY_H

#include <linux/types.h>

#define RP_WINDOW_MAX 256

struct rp_window {
	s32 size;  /* packets covered, 0..256 */
	s32 words; /* 32-bit words in use */
	u32 bitmap[RP_WINDOW_MAX / 32];
};

/* Packet-index state of one SRTP or SRTCP session. */
struct srtp_pkd {
	u64 packets; /* packets accepted */
	u64 e_ssrc, e_win, e_rp, e_mki, e_expr, e_auth, e_hwau, e_hwcr, e_etc;
	struct rp_window win;
	union {
		u32 roc;   /* SRTP: rollover counter */
		u32 index; /* SRTCP: highest index, 31 bits */
	};
	u16 s_l; /* SRTP: highest SEQ */
};

/* Highest sequence number and packet count of an ESP address record. */
struct esp_seqno {
	u32 seq;
	u32 packets;
};

void win_init(struct rp_window *w, int size);
void win_clear_bitmap(struct rp_window *w);
void win_set_bit(struct rp_window *w, int pos, int val);
int win_get_bit(const struct rp_window *w, int pos);
void win_shift_left(struct rp_window *w, int n);
void win_display_bitmap(const struct rp_window *w);
void win_display_hex32(const struct rp_window *w);

#define RP_OK 0
#define RP_OLD (-1)
#define RP_REPLAY (-2)

void rp_init(struct rp_window *w, int size);
int rp_check(const struct rp_window *w, s32 delta);
int rp_add(struct rp_window *w, s32 delta);

void pid_rtp_init(struct srtp_pkd *p, u32 roc, u16 seq, int winsize);
void pid_rtcp_init(struct srtp_pkd *p, int winsize);
s32 pid_rtp_estimate(const struct srtp_pkd *p, u16 seq, u32 *roc_out, u16 *seq_out);
s32 pid_rtp_update(const struct srtp_pkd *p, u32 roc, u16 seq);
u32 pid_rtp_add(struct srtp_pkd *p, s32 delta);
s32 pid_rtcp_estimate(const struct srtp_pkd *p, u32 index);
u32 pid_rtcp_add(struct srtp_pkd *p, s32 delta);
s32 pid_esp_estimate(const struct esp_seqno *h, u32 seq);

#endif
