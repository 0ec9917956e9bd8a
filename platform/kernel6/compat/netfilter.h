/*
 * Netfilter hooks.  The board's hook functions take the packet as
 * `struct sk_buff **` with the devices and the continuation, on the hook
 * numbers NF_IP_PRE_ROUTING (0) and NF_IP_POST_ROUTING (4); records carry
 * an owner, and nf_register_hook() hooks the one stack there is.
 *
 * SHIM (changes behaviour): nf_register_hook() registers the record in
 * the network namespace the module was loaded in, where its devices are
 * (the board's namespace, not the initial one), and in no other: the
 * hooks take packets only there.
 * Each call runs under the module lock (compat/mask.h), on a buffer whose
 * data is its own (a clone is copied first; one that cannot be is
 * dropped), as the module writes packets in place, and a UDP datagram
 * whose checksum was left to the device has it filled in first (the board
 * had no checksum offload).  The stack no
 * longer hands the hook a packet it may replace: a hook that reassembles
 * gets the same buffer back, now whole (ip_defrag below).
 */
#ifndef KB_COMPAT_NETFILTER_H
#define KB_COMPAT_NETFILTER_H

#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <net/ip.h>

#ifndef NF_IP_PRE_ROUTING
#define NF_IP_PRE_ROUTING 0
#define NF_IP_LOCAL_IN 1
#define NF_IP_FORWARD 2
#define NF_IP_LOCAL_OUT 3
#define NF_IP_POST_ROUTING 4
#endif

typedef unsigned int kb_nf_hookfn(unsigned int hooknum, struct sk_buff **pskb,
				  const struct net_device *in, const struct net_device *out,
				  int (*okfn)(struct sk_buff *));

struct kb_nf_hook_ops {
	kb_nf_hookfn *hook;
	struct module *owner;
	int pf;
	int hooknum;
	int priority;
	struct nf_hook_ops ops; /* the record this kernel registers */
	struct list_head list;  /* registered records */
};

int kb_nf_register_hook(struct kb_nf_hook_ops *reg);
void kb_nf_unregister_hook(struct kb_nf_hook_ops *reg);
struct sk_buff *kb_ip_defrag(struct sk_buff *skb, u32 user);

#ifndef KB_BRIDGE
#define nf_hook_ops kb_nf_hook_ops
#define nf_register_hook kb_nf_register_hook
#define nf_unregister_hook kb_nf_unregister_hook
#define ip_defrag kb_ip_defrag
#endif

#endif
