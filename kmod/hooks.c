/*
 * The netfilter hooks: the pre-routing hook is the receive path of the
 * whole fast path (reassembly, firewall, mirroring, proxy, IPsec, relay
 * lookup, SRTP, RFC 2833, SSRC filter, source learning, forwarding);
 * the post-routing hook mirrors outgoing packets and offers them to the
 * signalling proxy.  Both can account the time they take.
 *
 * The hooks run in softirq context and take no lock: the tables change
 * only under masked interrupts.  Relay packets are taken from eth0, lo
 * and eth1 (the DSP's port).
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <linux/time.h>
#include <net/ip.h>

#include "kmod/hooks.h"
#include "kmod/relay.h"
#include "kmod/packet.h"
#include "kmod/families.h"
#include "kmod/esp.h"
#include "kmod/srtp.h"

#define IPPROTO_ESP_NUM 50

void prof_gettime(struct timeval *tv)
{
	if (tv)
		do_gettimeofday(tv);
}

void prof_uptime(u32 *total_sec, u32 *total_usec, const struct timeval *start,
		 const struct timeval *end)
{
	long es = end->tv_sec, eu = end->tv_usec;

	if (eu <= start->tv_usec && es > start->tv_sec) {
		eu += 1000000;
		es--;
	}
	*total_usec += (u32)(eu - start->tv_usec);
	while (*total_usec >= 1000000) {
		*total_usec -= 1000000;
		(*total_sec)++;
	}
	*total_sec += (u32)(es - start->tv_sec);
}

int if_parse_ip(const struct sk_buff *skb, struct if_parsed *p)
{
	struct iphdr *iph = (struct iphdr *)skb->data;
	unsigned int ihl;

	if (skb_headlen(skb) < sizeof(*iph) || iph->version != 4)
		return -1;
	ihl = iph->ihl * 4u;
	if (ihl < sizeof(*iph) || ihl > skb_headlen(skb))
		return -1;
	p->iph = iph;
	p->proto = iph->protocol;
	p->id = ntohs(iph->id);
	p->frag = ntohs(iph->frag_off);
	p->ihl = (u16)ihl;
	p->saddr = ntohl(iph->saddr);
	p->daddr = ntohl(iph->daddr);
	return 0;
}

void if_parse_udp(const struct sk_buff *skb, struct if_parsed *p)
{
	struct udphdr *uh;

	p->th = NULL;
	p->payload = NULL;
	p->sport = p->dport = 0;
	p->plen = 0;
	if (!p->iph || p->proto != IPPROTO_UDP || p->ihl + 8u > skb_headlen(skb))
		return;
	uh = (struct udphdr *)(skb->data + p->ihl);
	p->th = uh;
	p->sport = ntohs(uh->source);
	p->dport = ntohs(uh->dest);
	p->payload = (u8 *)uh + 8;
	p->plen = (u16)(skb->len - p->ihl - 8);
}

/* Payload bytes the linear part really holds. */
static int linear_plen(const struct sk_buff *skb, const struct if_parsed *p)
{
	return p->payload ? min_t(int, p->plen, (int)(skb_tail_pointer(skb) - p->payload)) : 0;
}

static void reparse(const struct sk_buff *skb, struct if_parsed *p)
{
	memset(p, 0, sizeof(*p));
	if (!if_parse_ip(skb, p))
		if_parse_udp(skb, p);
}

static int reassembled(const struct sk_buff *skb)
{
	return skb_shinfo(skb)->frag_list != NULL;
}

static int link_offset(const struct net_device *in)
{
	return in ? -(int)in->hard_header_len : -ETH_HLEN;
}

/* After IPsec or SRTP removal: mirror and the "crypto" capture stage. */
static void after_decrypt(struct sk_buff *skb, struct if_parsed *p, const struct net_device *in)
{
	ipdump_rx_acr(skb, p);
	if_parse_udp(skb, p);
	if (p->proto == IPPROTO_UDP)
		if_capture_check(skb, p, 0, 1, link_offset(in));
}

/* Unicast relay (step 14); returns the verdict. */
static unsigned int relay_unicast(struct sk_buff *skb, struct if_parsed *p, struct if_head *head)
{
	unsigned int verdict = NF_DROP;
	struct if_node *n;
	int ok = 0, len = linear_plen(skb, p);

	head->rx++;
	if (head->rfc_rcv && p->payload && rfc2833_rcv_accepts(head, p->saddr, p->sport) &&
	    rfc2833_in_process(head, p->payload, len) > 0)
		return NF_DROP;
	if ((head->type & (IF_HEAD_FIXED_SSRC | IF_HEAD_LEARN_SSRC)) &&
	    if_filter_ssrc(head, p->payload, len)) {
		head->drop_ssrc++;
		return NF_DROP;
	}
	if ((head->type & IF_HEAD_LEARN_SRC) &&
	    (p->saddr != head->src_addr || p->sport != head->src_port)) {
		head->src_addr = p->saddr;
		head->src_port = p->sport;
		head->learned = (head->learned | IF_NAT_LEARNED) & ~IF_NAT_REPORTED;
	}

	list_for_each_entry(n, &head->nodes, list)
	{
		if (if_forward_check_loop(skb, n)) {
			if (proxy_medin_loop(skb, n) >= 0) {
				ok++;
				break;
			}
			if_loopback_uc_relayed(skb, n);
			return NF_ACCEPT;
		}
		if (!if_forward_packet(0, skb, n, head)) {
			ok++;
			proxy_medstat_loop(n);
		}
	}
	if (!ok)
		head->drop++;
	n = if_get_uc_loop(head);
	if (n) {
		if_loopback_uc_relayed(skb, n);
		verdict = NF_ACCEPT;
	}
	return verdict;
}

static void relay_multicast(struct sk_buff *skb, const struct net_device *in, struct if_head *head)
{
	struct if_node *n;
	struct if_gen *g;
	int ok = 0;

	head->rx++;
	list_for_each_entry(n, &head->nodes, list) if (!if_forward_packet(1, skb, n, head)) ok++;
	if (!ok)
		head->drop++;
	list_for_each_entry(g, &head->gens, list) if (!if_generate_mc_packet(skb, g, head))
	    head->mc_gen++;
	if ((head->type & IF_HEAD_LOOP_MC) && in == relay_head.dev[0])
		if_loopback_mc_relayed(skb);
}

unsigned int if_prerouting_fn(unsigned int hooknum, struct sk_buff **pskb,
			      const struct net_device *in, const struct net_device *out,
			      int (*okfn)(struct sk_buff *))
{
	struct net_device *eth0 = relay_head.dev[0], *eth1 = relay_head.dev[1];
	struct net_device *lo = relay_head.dev[2];
	int prof = (relay_head.flags & IF_ROOT_PROFILE) != 0;
	unsigned int verdict = NF_ACCEPT;
	struct sk_buff *skb = *pskb, *whole;
	struct timeval t0, t1;
	struct if_parsed p;
	struct if_head *head;
	int rc, frags;

	(void)hooknum;
	(void)out;
	(void)okfn;
	memset(&p, 0, sizeof(p));
	if (prof)
		prof_gettime(&t0);
	if (if_parse_ip(skb, &p))
		goto out; /* not an IPv4 header: the stack judges it */

	if (p.frag & (IP_MF | IP_OFFSET)) {
		whole = ip_defrag(skb, IP_DEFRAG_CONNTRACK_IN);
		if (!whole)
			return NF_STOLEN;
		*pskb = skb = whole;
		memset(&p, 0, sizeof(p));
		if (if_parse_ip(skb, &p))
			goto out;
	}
	if_parse_udp(skb, &p);

	if (in == eth0 &&
	    !(p.proto == IPPROTO_UDP && p.th && if_head_targettdm(p.daddr, p.dport)) &&
	    ipblock_proc_rx(skb, &p))
		return NF_DROP;

	ipdump_rx_bcr(skb, &p);

	if (p.proto == IPPROTO_UDP) {
		if_parse_udp(skb, &p);
		if (p.th)
			if_capture_check(skb, &p, 0, 0, link_offset(in));
		if (proxy_medin_udp(skb, &p) >= 0) {
			verdict = NF_STOLEN;
			goto out;
		}
		frags = reassembled(skb); /* a taken packet without fragments is gone */
		rc = proxy_sigin_udp(skb, &p);
		if (rc > 0)
			goto out;
		if (rc == 0) {
			verdict = frags ? NF_DROP : NF_STOLEN;
			goto out;
		}
	}

	if (p.proto == IPPROTO_ESP_NUM || p.proto == IPPROTO_UDP) {
		rc = ipsec_in_process(p.proto, skb);
		if (rc < 0) {
			if (p.proto == IPPROTO_UDP && p.th) {
				head = if_head_target(p.daddr, p.dport);
				if (head)
					head->drop_cr++;
			}
			return NF_DROP;
		}
		if (rc == 0) {
			reparse(skb, &p);
			after_decrypt(skb, &p, in);
		}
	}

	if (p.proto != IPPROTO_UDP || !p.th)
		goto out;
	/* The DSP's own packets come in on eth1 where it sits behind its own port. */
	if ((in != eth0 && in != eth1 && in != lo) || !p.sport || !p.dport)
		goto out;

	head = if_head_target(p.daddr, p.dport);
	if (!head) {
		if (if_head_target(p.saddr, p.sport))
			if_loopback_uc_no_relayed(skb);
		goto out;
	}
	rc = srtp_in_process(skb, p.daddr, p.dport);
	if (rc < 0) {
		head->drop_cr++;
		verdict = NF_DROP;
		goto out;
	}
	if (rc == 0)
		after_decrypt(skb, &p, in);

	if (if_is_multicast(p.daddr))
		relay_multicast(skb, in, head);
	else
		verdict = relay_unicast(skb, &p, head);

out:
	if (prof) {
		prof_gettime(&t1);
		prof_uptime(&relay_head.cpu_sec, &relay_head.cpu_usec, &t0, &t1);
	}
	return verdict;
}

unsigned int if_postrouting_fn(unsigned int hooknum, struct sk_buff **pskb,
			       const struct net_device *in, const struct net_device *out,
			       int (*okfn)(struct sk_buff *))
{
	int prof = (relay_head.flags & IF_ROOT_PROFILE) != 0;
	unsigned int verdict = NF_ACCEPT;
	struct sk_buff *skb = *pskb;
	struct timeval t0, t1;
	struct if_parsed p;

	(void)hooknum;
	(void)in;
	(void)out;
	(void)okfn;
	memset(&p, 0, sizeof(p));
	if (prof)
		prof_gettime(&t0);
	if (!if_parse_ip(skb, &p)) {
		ipdump_tx_bcr(skb, &p);
		if (p.proto == IPPROTO_UDP)
			if_parse_udp(skb, &p);
		int frags = reassembled(skb);

		if (proxy_sigin_udp(skb, &p) == 0)
			verdict = frags ? NF_DROP : NF_STOLEN;
	}
	if (prof) {
		prof_gettime(&t1);
		prof_uptime(&relay_head.cpu_sec, &relay_head.cpu_usec, &t0, &t1);
	}
	return verdict;
}
