/*
 * RFC 2833 telephone events of a relay head: the receive block decodes
 * event packets into reports for user space, the send block rewrites
 * outgoing RTP packets into event (or RFC 2198 redundancy) packets while
 * signals are queued.  Tables change under masked interrupts; the packet
 * functions run in the receive path.
 */
#ifndef KMOD_RFC2833_H
#define KMOD_RFC2833_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>

struct if_head;
struct if_ioc_rfc2833_set;
struct if_ioc_rfc2833_signal;

#define IF_ERR_RFC_NO_HEAD (-220)
#define IF_ERR_RFC_SETUP (-221)
#define IF_ERR_RFC_NOTHING (-230)
#define IF_ERR_RFC_SEND_NO_HEAD (-240)
#define IF_ERR_RFC_SEND_OFF (-241)
#define IF_ERR_RFC_SEND_COUNT (-242)
#define IF_ERR_RFC_SEND_NOMEM (-243)
#define IF_ERR_RFC_SEND_NONE (-244)

/* Side flag: on (both sides), SSRC fixed or learned. */
#define RFC_ON 0x01
#define RFC_SSRC 0x04

/* Entry states. */
#define RFC_NEW 0
#define RFC_STARTED 1
#define RFC_CONTINUING 2
#define RFC_END 3
#define RFC_FINISHED 4

/* Receive entry flags. */
#define RFC_RX_START 0x02
#define RFC_RX_CONT 0x04
#define RFC_RX_END 0x08
#define RFC_RX_COPIED 0x10
#define RFC_RX_DONE 0x20
#define RFC_RX_REPORTED 0x40

/* Send entry flags. */
#define RFC_TX_FIRST 0x02
#define RFC_TX_WITHIN 0x04
#define RFC_TX_END 0x08
#define RFC_TX_PAST 0x10

struct rfc2833_rcv {
	u32 relay_id;
	u32 flags;
	u32 ssrc;
	u32 src_addr;
	u16 src_port;
	u8 event_pt, tone_pt, red_pt;
	u16 ptime;
};

struct rfc2833_send {
	u32 relay_id;
	u32 flags;
	u32 ssrc;
	u8 event_pt, tone_pt, red_pt;
	u8 end_reps;
	u16 ptime;
	u16 wrap;
	u32 queued;
	struct list_head queue;
};

struct rfc2833_entry { /* 64-byte size class */
	struct list_head list;
	u32 relay_id;
	u32 kind; /* 0 event, else tone */
	u32 state;
	u32 flags;
	u32 timestamp;
	u16 seq;
	u64 window;
	u32 sig_id;
	u32 target, elapsed; /* timestamp units (send) */
	u8 event;
	u16 duration;
	u32 volume; /* low 6 bits; a tone's word */
};

struct rfc2833_list {
	s32 count;
	struct list_head list;
};

extern struct rfc2833_list ongoing_tones, received_tones;

int rfc2833_rcv_signal(struct if_ioc_rfc2833_signal *rec);
int rfc2833_send_signal(struct if_head *head, struct if_ioc_rfc2833_signal *rec);
int rfc2833_in_process(struct if_head *head, u8 *rtp, int len);
int rfc2833_out_process(struct if_head *head, struct sk_buff *skb);
int rfc2833_rcv_accepts(const struct if_head *head, u32 saddr, u16 sport);

struct rfc2833_entry *rfc2833_rlist_add(struct list_head *list, struct rfc2833_entry *e);
struct rfc2833_entry *rfc2833_rlist_del(struct list_head *list, struct rfc2833_entry *e);
struct rfc2833_entry *rfc2833_rlist_index(struct list_head *list, int n);
struct rfc2833_entry *rfc2833_rlist_fdindex(struct list_head *list, u32 relay_id, int n);
struct rfc2833_entry *rfc2833_rlist_fdtimestamp(struct list_head *list, u32 relay_id, u32 ts);
struct rfc2833_entry *rfc2833_rlist_sigid(struct list_head *list, u32 id);

void rfc2833_reset_window(u64 *window);
int rfc2833_set_window(u64 *window, int d);
int rfc2833_get_window(u64 window, int d);

#endif
