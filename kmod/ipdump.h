/*
 * ipdump: rules that mirror selected TCP and UDP packets to a collector
 * host out of eth0.  The rule list changes under masked interrupts and is
 * read by the mirror points in the packet path.
 */
#ifndef KMOD_IPDUMP_H
#define KMOD_IPDUMP_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>

struct if_parsed;
struct if_node;

#define IPDUMP_MODE_MASK 0x3F

#define IF_ERR_IPDUMP_PROTO (-300)
#define IF_ERR_IPDUMP_MODE (-301)
#define IF_ERR_IPDUMP_EXISTS (-302)
#define IF_ERR_IPDUMP_NOMEM (-303)

struct ipdump_rule { /* 64-byte size class */
	struct list_head list;
	u8 proto;
	u32 mode;
	u16 first_port, last_port;
	u32 addr; /* 0 = any */
	u32 collector;
	u8 collector_hw[6];
	u8 src_hw[6]; /* eth0's address when the rule was added */
	u32 count;
};

extern struct list_head _ipdump_head;

struct ipdump_rule *ipdump_add(struct ipdump_rule *rule);
struct ipdump_rule *ipdump_del(struct ipdump_rule *rule);
struct ipdump_rule *ipdump_index(int n);
struct ipdump_rule *ipdump_search(u32 mask, u8 proto, u32 addr, u16 port);
int ipdump_send(struct ipdump_rule *rule, struct sk_buff *skb, struct if_parsed *p);
int ipdump_udp_xmit(struct net_device *dev, struct sk_buff *skb, int trace);
int ipdump_tcp_xmit(struct net_device *dev, struct sk_buff *skb, int trace);
int ipdump_rebuild_tcpheader23(struct sk_buff *skb, const struct if_node *node);

#endif
