/*
 * Netfilter hook registration with the 2.6.11 hook signature.  Hosted,
 * kh_nf_hook() (khost.h) runs the registered hooks of a point in softirq
 * context, as the kernel's receive and output paths would.
 */
#ifndef _LINUX_NETFILTER_H
#define _LINUX_NETFILTER_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/skbuff.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NF_DROP 0
#define NF_ACCEPT 1
#define NF_STOLEN 2
#define NF_QUEUE 3
#define NF_REPEAT 4
#define NF_MAX_VERDICT NF_REPEAT

#define NF_MAX_HOOKS 8

struct net_device;
struct module;

typedef unsigned int nf_hookfn(unsigned int hooknum, struct sk_buff **skb,
			       const struct net_device *in, const struct net_device *out,
			       int (*okfn)(struct sk_buff *));

struct nf_hook_ops {
	struct list_head list;
	nf_hookfn *hook;
	struct module *owner;
	int pf;
	int hooknum;
	int priority;
};

int nf_register_hook(struct nf_hook_ops *reg);
void nf_unregister_hook(struct nf_hook_ops *reg);

#ifdef __cplusplus
}
#endif

#endif
