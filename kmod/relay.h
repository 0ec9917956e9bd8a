/*
 * Relay tables: for every relayed UDP address and port, the head that
 * says where a received packet goes.  Unicast heads sit in the slot
 * arrays of the port ranges (one slot per port, constant-time lookup);
 * group heads, and unicast heads outside every range, in the head list.
 * A head owns its nodes (forward targets), generations (extra multicast
 * copies) and descriptors (the user-space numbers that name it).
 *
 * All addresses and ports are host-order numbers.  The tables are changed
 * by the control commands and the device release with local interrupts
 * masked, and read by the packet path in softirq context; nothing here
 * locks or sleeps except the descriptor allocation.
 */
#ifndef KMOD_RELAY_H
#define KMOD_RELAY_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/netdevice.h>

#include "kmod/fastvo_ioctl.h"

#define IF_HWADDR_MAX 32

/* Head type word (the ioctl form is in fastvo_ioctl.h). */
#define IF_HEAD_GROUP 0x001
#define IF_HEAD_LOOP_MC 0x002
#define IF_HEAD_LEARN_SRC 0x004
#define IF_HEAD_RTCP 0x008
#define IF_HEAD_FIXED_SSRC 0x010
#define IF_HEAD_SRTP 0x040
#define IF_HEAD_TDM 0x100
#define IF_HEAD_LEARN_SSRC 0x200

/* Learned marks. */
#define IF_NAT_LEARNED 0x1
#define IF_NAT_REPORTED 0x2

/* Node mode and device word. */
#define IF_NODE_DEV_MASK 0x007
#define IF_NODE_MODE_1 0x008
#define IF_NODE_MODE_2 0x010
#define IF_NODE_MODE_4 0x020
#define IF_NODE_MODE_8 0x040
#define IF_NODE_UC_LOOP 0x200
#define IF_NODE_TRACE 0x80000000u

#define IF_DEV_ETH0 1
#define IF_DEV_ETH1 2
#define IF_DEV_LO 3

struct if_head;
struct rfc2833_rcv;
struct rfc2833_send;

struct if_range {
	u32 addr;
	u16 first;
	u16 last;
	struct if_head **slot; /* |last - first| + 1 entries, or NULL: skipped */
};

/* The relay root; one global record, `relay_head`. */
struct relay_head {
	struct list_head list;	   /* heads not in a range slot */
	struct net_device *dev[3]; /* eth0, eth1, lo: device codes 1 to 3 */
	u8 eth0_addr[IF_HWADDR_MAX];
	u8 eth0_addr_len;
	s32 nranges; /* stored last by command 0 */
	struct if_range *ranges;
	u32 flags;	       /* IF_ROOT_PROFILE */
	u32 cpu_sec, cpu_usec; /* time spent in the hooks */
};

#define IF_ROOT_PROFILE 0x1

extern struct relay_head relay_head;

struct if_head {
	struct list_head list; /* in relay_head.list, only while listed */
	struct list_head nodes;
	struct list_head gens;
	struct list_head descs;
	u32 type;
	s32 nnodes;
	u32 addr;
	u16 port;
	u8 hw_len;
	u8 hw[IF_HWADDR_MAX];
	u32 ssrc;     /* fixed SSRC, or the SSRC being learned */
	u32 learned;  /* IF_NAT_* */
	u32 src_addr; /* learned source */
	u16 src_port;
	u32 rx, tx, drop, drop_ssrc, drop_cr, mc_gen;
	struct rfc2833_rcv *rfc_rcv; /* owned by the RFC 2833 side, NULL when off */
	struct rfc2833_send *rfc_send;
	u32 learn_n, learn_cnt;
};

struct if_desc { /* 32-byte size class */
	struct list_head list;
	s32 fd;
};

struct if_gen { /* 64-byte size class */
	struct list_head list;
	u32 addr;
	u16 port;
	u8 hw_len;
	u8 hw[IF_HWADDR_MAX];
};

struct if_node {
	struct list_head list;
	u32 mode;
	u32 src_addr;
	u16 src_port;
	u8 src_hw_len;
	u8 src_hw[IF_HWADDR_MAX];
	u32 dst_addr;
	u16 dst_port;
	u8 dst_hw_len;
	u8 dst_hw[IF_HWADDR_MAX];
	u8 tos, ttl; /* 0: keep the packet's */
	u32 extra;
	u32 tx, err;
};

static inline int if_is_multicast(u32 addr)
{
	return (addr & 0xf0000000u) == 0xe0000000u;
}

/* Index order: ranges in array order, occupied slots by port, then the list. */
struct if_walk {
	s32 r;
	u32 s;
	struct list_head *l;
};

#define IF_WALK_INIT                                                                               \
	{                                                                                          \
		0, 0, NULL                                                                         \
	}
struct if_head *if_head_walk(struct if_walk *w);

u32 if_update_type(u32 word, u32 value, int dir);
u32 if_update_mode(u32 word, u32 value, int dir);
u32 if_update_dev(u32 word, u32 code, int dir);
int if_copy_macaddr(u8 *to, const u8 *from, int len);

struct if_head *if_head_add(struct if_head *head);
struct if_head *if_head_del(struct if_head *head);
struct if_head *if_head_fd(s32 fd);
struct if_head *if_head_index(int n);
struct if_head *if_head_target(u32 addr, u16 port);
int if_head_targettdm(u32 addr, u16 port);
struct if_head *if_head_targetbyport(u16 port);
void if_head_release(int index);
void if_head_unlink(struct if_head *head);
void if_range_free_slots(void);

struct if_desc *if_relay_alloc_desc(s32 fd);
struct if_desc *if_relay_add_desc(struct if_head *head, struct if_desc *d);
struct if_gen *if_relay_add_gen(struct if_head *head, struct if_gen *g);
struct if_node *if_relay_add(struct if_head *head, struct if_node *node);
struct if_desc *if_relay_del_desc(struct if_head *head, struct if_desc *d);
struct if_gen *if_relay_del_gen(struct if_head *head, struct if_gen *g);
struct if_node *if_relay_del(struct if_head *head, struct if_node *node);
struct if_desc *if_relay_desc(struct if_head *head, s32 fd);
struct if_desc *if_relay_descindex(struct if_head *head, int n);
struct if_gen *if_relay_genindex(struct if_head *head, int n);
struct if_node *if_node_index(struct if_head *head, int n);
struct if_gen *if_relay_gen(struct if_head *head, u32 addr, u16 port);
struct if_node *if_node_address(struct if_head *head, u32 addr, u16 port, int side);
struct if_node *if_node_search(struct if_head *head, struct if_node *node);
void if_relay_release(struct if_head *head, int index);

int if_get_nat_count(void);
int if_get_nat_info(struct if_ioc_nat *rec);
void if_fill_nat(const struct if_head *head, struct if_ioc_nat *rec);
struct if_head *if_nat_find(const struct if_ioc_nat *rec);
void if_nat_mark_reported(struct if_head *head);
int if_nat_pending(const struct if_head *head);

#endif
