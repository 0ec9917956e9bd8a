/*
 * ipblock: the DENY and ALLOW tables of the eth0 receive filter, one
 * bucket per IP protocol.  Tables change under masked interrupts and are
 * read by the receive softirq.
 */
#ifndef KMOD_IPBLOCK_H
#define KMOD_IPBLOCK_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>

struct if_parsed;

#define IPBLOCK_TABLES 2
#define IPBLOCK_BUCKETS 256

#define IF_ERR_IPBLOCK_ADDR (-400)
#define IF_ERR_IPBLOCK_PORT (-401)
#define IF_ERR_IPBLOCK_NOTHING_NEW (-402)
#define IF_ERR_IPBLOCK_NONE (-403)
#define IF_ERR_IPBLOCK_NOMEM (-404)

struct ipblock_rule { /* 32-byte size class */
	struct list_head list;
	u16 range; /* 1: the destination ports are compared */
	u16 proto;
	u16 first_port, last_port;
	u32 first_addr, last_addr;
	u32 netmask;
	u32 hits;
};

struct ipblock {
	u32 order; /* bit 0: allow-to-deny */
	struct list_head table[IPBLOCK_TABLES][IPBLOCK_BUCKETS];
};

extern struct ipblock _ipblock;

int ipblock_proc_rx(struct sk_buff *skb, struct if_parsed *p);
void ipblock_setconf(u32 value);
u32 ipblock_getconf(void);
struct ipblock_rule *ipblock_add(int table, int proto, struct ipblock_rule *rule);
struct ipblock_rule *ipblock_del(int table, int proto, struct ipblock_rule *rule);
struct ipblock_rule *ipblock_search(int table, int proto, u32 addr, u16 port);
struct ipblock_rule *ipblock_searchbyprotport(int table, int proto, u16 port);
struct ipblock_rule *ipblock_index(int table, int n);
struct ipblock_rule *ipblock_indexbyprot(int table, int proto, int n);
int ipblock_check_rule(int table, int proto, u16 first_port, u16 last_port, u32 first_addr,
		       u32 last_addr, u32 netmask);
int ipblock_known(int proto);

#endif
