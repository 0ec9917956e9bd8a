/*
 * Netfilter hook registration and the host's injection of packets at a
 * hook point, in softirq context and in priority order.
 */
#include <pthread.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/netdevice.h>
#include <linux/ip.h>

#include "platform/kernel/khost.h"

#define NPROTO 16

static pthread_mutex_t nf_lock = PTHREAD_MUTEX_INITIALIZER;
static struct list_head hooks[NPROTO][NF_MAX_HOOKS];
static int hooks_ready;
static int fail_register;

static void hooks_init(void)
{
	int pf, h;

	if (hooks_ready)
		return;
	for (pf = 0; pf < NPROTO; pf++)
		for (h = 0; h < NF_MAX_HOOKS; h++)
			INIT_LIST_HEAD(&hooks[pf][h]);
	hooks_ready = 1;
}

void kh_nf_fail_register(int nth)
{
	pthread_mutex_lock(&nf_lock);
	fail_register = nth;
	pthread_mutex_unlock(&nf_lock);
}

int nf_register_hook(struct nf_hook_ops *reg)
{
	struct list_head *i;

	if (reg->pf < 0 || reg->pf >= NPROTO || reg->hooknum < 0 || reg->hooknum >= NF_MAX_HOOKS)
		return -EINVAL;
	pthread_mutex_lock(&nf_lock);
	hooks_init();
	if (fail_register > 0 && --fail_register == 0) {
		pthread_mutex_unlock(&nf_lock);
		return -ENOMEM;
	}
	list_for_each(i, &hooks[reg->pf][reg->hooknum])
	{
		if (reg->priority < ((struct nf_hook_ops *)i)->priority)
			break;
	}
	list_add_tail(&reg->list, i);
	pthread_mutex_unlock(&nf_lock);
	return 0;
}

void nf_unregister_hook(struct nf_hook_ops *reg)
{
	pthread_mutex_lock(&nf_lock);
	list_del(&reg->list);
	pthread_mutex_unlock(&nf_lock);
}

int kh_nf_hook_count(int pf, unsigned int hooknum)
{
	struct list_head *i;
	int n = 0;

	if (pf < 0 || pf >= NPROTO || hooknum >= NF_MAX_HOOKS)
		return 0;
	pthread_mutex_lock(&nf_lock);
	hooks_init();
	list_for_each(i, &hooks[pf][hooknum]) n++;
	pthread_mutex_unlock(&nf_lock);
	return n;
}

static int okfn(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

unsigned int kh_nf_hook(int pf, unsigned int hooknum, struct sk_buff **pskb, struct net_device *in,
			struct net_device *out)
{
	nf_hookfn *fns[16];
	int n = 0, i;
	unsigned int verdict = NF_ACCEPT;
	struct list_head *l;

	if (pf < 0 || pf >= NPROTO || hooknum >= NF_MAX_HOOKS)
		return NF_ACCEPT;
	/* Hooks are registered and removed only while no packet runs. */
	pthread_mutex_lock(&nf_lock);
	hooks_init();
	list_for_each(l, &hooks[pf][hooknum])
	{
		if (n < 16)
			fns[n++] = ((struct nf_hook_ops *)l)->hook;
	}
	pthread_mutex_unlock(&nf_lock);

	kh_softirq_enter();
	for (i = 0; i < n && verdict == NF_ACCEPT; i++)
		verdict = fns[i](hooknum, pskb, in, out, okfn);
	if (verdict == NF_DROP) {
		kfree_skb(*pskb);
		*pskb = NULL;
	}
	kh_softirq_exit();
	return verdict;
}

struct sk_buff *kh_skb_from_ip(struct net_device *dev, const void *ip, unsigned int len)
{
	unsigned int hh = dev ? dev->hard_header_len : ETH_HLEN;
	struct sk_buff *skb = alloc_skb(len + hh + 32, GFP_ATOMIC);

	if (!skb)
		return NULL;
	skb_reserve(skb, 16 + ((hh + 3) & ~3u)); /* IP header 4-byte aligned */
	memcpy(skb_put(skb, len), ip, len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	skb->nh.raw = skb->data;
	skb->mac.raw = skb->data - hh;
	if (hh == ETH_HLEN) {
		struct ethhdr *eth = (struct ethhdr *)skb->mac.raw;
		static const u8 peer[ETH_ALEN] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

		memcpy(eth->h_dest, dev ? dev->dev_addr : peer, ETH_ALEN);
		memcpy(eth->h_source, peer, ETH_ALEN);
		eth->h_proto = htons(ETH_P_IP);
	}
	if (len >= sizeof(struct iphdr))
		skb->h.raw = skb->data + skb->nh.iph->ihl * 4;
	return skb;
}
