/*
 * Netfilter hooks of the board's form on this kernel (compat/netfilter.h).
 *
 * DESIGN: the records the module registers are kept in one list; a
 * pernet subsystem registers every record in the module's home namespace
 * (the one it was loaded in) and in no other, so packets of the other
 * namespaces never call into the module; the home namespace's going
 * drops them there.  A change of the list (only at load and unload)
 * unregisters the subsystem, so the hooks go, and registers it again with
 * the new list.  Unregistering waits for the calls in flight.
 */

#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include "platform/kernel6/compat.h"

static LIST_HEAD(kb_hooks);        /* guarded by kb_hooks_mutex */
static DEFINE_MUTEX(kb_hooks_mutex);
static int kb_pernet_up;           /* guarded by kb_hooks_mutex */
static struct net *kb_hooked_net;  /* where the hooks are; pernet init and exit only */

static unsigned int kb_hook_call(void *priv, struct sk_buff *skb, const struct nf_hook_state *state)
{
	struct kb_nf_hook_ops *reg = priv;
	struct sk_buff *s = skb;
	unsigned int verdict;

	if (state->net != kb_home_net())
		return NF_ACCEPT;
	/* The module writes packets in place: a clone (a tap's copy shares
	 * the data) gets data of its own first. */
	if (skb_unclone(skb, GFP_ATOMIC))
		return NF_DROP;
	/* The board had no checksum offload: a UDP datagram whose checksum
	 * the stack left to the device gets it now, so the module reads and
	 * rewrites complete checksums, and what it sends on is final. */
	if (skb->ip_summed == CHECKSUM_PARTIAL && !skb_is_gso(skb) &&
	    ip_hdr(skb)->protocol == IPPROTO_UDP && skb_checksum_help(skb))
		return NF_DROP;
	kb_path_lock();
	verdict = reg->hook((unsigned int)reg->hooknum, &s, state->in, state->out, NULL);
	kb_path_unlock();
	/* This kernel goes on with the buffer it passed: one the hook put in
	 * its place cannot be handed on. */
	if (WARN_ON_ONCE(s != skb) && (verdict & NF_VERDICT_MASK) == NF_ACCEPT) {
		kfree_skb(s);
		return NF_DROP;
	}
	return verdict;
}

static int __net_init kb_net_init(struct net *net)
{
	struct kb_nf_hook_ops *reg;
	int rc;

	if (net != kb_home_net())
		return 0;
	list_for_each_entry(reg, &kb_hooks, list) {
		rc = nf_register_net_hook(net, &reg->ops);
		if (rc)
			goto undo;
	}
	kb_hooked_net = net;
	return 0;

undo:
	list_for_each_entry_continue_reverse(reg, &kb_hooks, list)
		nf_unregister_net_hook(net, &reg->ops);
	return rc;
}

static void __net_exit kb_net_exit(struct net *net)
{
	struct kb_nf_hook_ops *reg;

	if (net != kb_hooked_net)
		return;
	list_for_each_entry_reverse(reg, &kb_hooks, list)
		nf_unregister_net_hook(net, &reg->ops);
	kb_hooked_net = NULL;
}

static struct pernet_operations kb_net_ops = {
    .init = kb_net_init,
    .exit = kb_net_exit,
};

/* Every namespace drops the hooks of the list; kb_hooks_mutex held.
 * Returns once no call of them is left in flight. */
static void kb_pernet_down(void)
{
	if (!kb_pernet_up)
		return;
	unregister_pernet_subsys(&kb_net_ops);
	kb_pernet_up = 0;
	synchronize_net();
}

/* Every namespace takes the hooks of the list; kb_hooks_mutex held. */
static int kb_pernet_start(void)
{
	int rc;

	if (list_empty(&kb_hooks))
		return 0;
	rc = register_pernet_subsys(&kb_net_ops);
	kb_pernet_up = rc == 0;
	return rc;
}

int kb_nf_register_hook(struct kb_nf_hook_ops *reg)
{
	int rc;

	if (!reg || !reg->hook || reg->pf != PF_INET)
		return -EINVAL;
	memset(&reg->ops, 0, sizeof(reg->ops));
	reg->ops.hook = kb_hook_call;
	reg->ops.priv = reg;
	reg->ops.pf = NFPROTO_IPV4;
	reg->ops.hooknum = (unsigned int)reg->hooknum;
	reg->ops.priority = reg->priority;
	mutex_lock(&kb_hooks_mutex);
	kb_pernet_down();
	list_add_tail(&reg->list, &kb_hooks);
	rc = kb_pernet_start();
	if (rc) {
		list_del(&reg->list);
		kb_pernet_start();
	}
	mutex_unlock(&kb_hooks_mutex);
	return rc;
}

void kb_nf_unregister_hook(struct kb_nf_hook_ops *reg)
{
	struct kb_nf_hook_ops *r;

	mutex_lock(&kb_hooks_mutex);
	list_for_each_entry(r, &kb_hooks, list) {
		if (r == reg) {
			kb_pernet_down();
			list_del(&reg->list);
			kb_pernet_start();
			break;
		}
	}
	mutex_unlock(&kb_hooks_mutex);
}

/* The board's reassembly hands back the whole datagram or NULL when it
 * kept the fragment; this kernel's makes the buffer itself whole. */
struct sk_buff *kb_ip_defrag(struct sk_buff *skb, u32 user)
{
	struct net *net = skb->dev ? dev_net(skb->dev) : kb_home_net();

	if (!net) {
		kfree_skb(skb);
		return NULL;
	}
	return ip_defrag(net, skb, user) ? NULL : skb;
}
