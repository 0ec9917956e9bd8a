/*
 * Relay forwarding: every node of a head gets a fresh copy of the
 * received packet with its Ethernet, IP and UDP headers rewritten; a node
 * whose source equals its destination loops into another local head; a
 * generation gets an unchanged multicast copy.  Every copy leaves through
 * if_fwd_xmit, which mirrors, captures, applies ESP and SRTP protection
 * and hands it to the device.  The SSRC filter is here too.
 *
 * DESIGN: the received buffer is never sent itself (except by
 * if_forward_ip_packet for the proxy), so the hook can still hand it to
 * the local stack.  Head loops recurse; `depth` bounds the nesting so a
 * configuration whose heads loop into each other ends as a failed send.
 * Runs in softirq context or with interrupts masked; allocations are
 * atomic.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/if_ether.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <net/ip.h>
#include <asm/system.h>

#include "kmod/hooks.h"
#include "kmod/relay.h"
#include "kmod/packet.h"
#include "kmod/families.h"
#include "kmod/esp.h"
#include "kmod/srtp.h"

/* Nesting of head loops on this processor (the packet path is not re-entered). */
static int depth;

/* ESP output result for "no transmit association for this packet". */
#define ESP_NO_SA (-200)

struct net_device *if_fwd_dev(u32 code)
{
	return code >= 1 && code <= 3 ? relay_head.dev[code - 1] : NULL;
}

/* The UDP payload in the linear part of the packet at skb->data. */
static u8 *payload_of(const struct sk_buff *skb, int *len)
{
	struct if_parsed p;

	memset(&p, 0, sizeof(p));
	if (if_parse_ip(skb, &p) || p.proto != IPPROTO_UDP)
		return NULL;
	if_parse_udp(skb, &p);
	if (!p.payload)
		return NULL;
	*len = min_t(int, p.plen, (int)(skb_tail_pointer(skb) - p.payload));
	return p.payload;
}

int if_filter_ssrc(struct if_head *head, const u8 *rtp, int len)
{
	int rtcp = (head->type & IF_HEAD_RTCP) != 0;
	int at = rtcp ? 4 : 8;
	u32 ssrc;

	if (!rtp || len < 1 || (rtp[0] >> 6) != 2)
		return -1;
	if (len < at + 4)
		return -2;
	ssrc =
	    ((u32)rtp[at] << 24) | ((u32)rtp[at + 1] << 16) | ((u32)rtp[at + 2] << 8) | rtp[at + 3];
	if (head->type & IF_HEAD_FIXED_SSRC)
		return ssrc == head->ssrc ? 0 : -3;

	if (head->learn_cnt == 0) {
		head->ssrc = ssrc;
		head->learn_cnt = 1;
		return -3;
	}
	if (head->learn_cnt == head->learn_n)
		return ssrc == head->ssrc ? 0 : -4;
	if (head->learn_cnt > head->learn_n)
		return 0;
	if (ssrc == head->ssrc) {
		head->learn_cnt++;
		return -6;
	}
	head->ssrc = ssrc;
	head->learn_cnt = 1;
	return -5;
}

/* A head loop through eth0: the packet enters h2 as if received there. */
static int loop_eth0(int mc, struct sk_buff *skb, struct if_node *node, struct if_head *head)
{
	struct if_head *h2 = if_head_target(node->dst_addr, node->dst_port), *h1;
	struct if_node *n;
	int len = 0, rc = -1;
	u8 *rtp;

	if (!h2)
		return -100;
	h2->rx++;
	h1 = if_head_target(node->src_addr, node->src_port);
	if (h1)
		h1->tx++;
	if (head && !(head->type & IF_HEAD_SRTP) &&
	    srtp_in_process(skb, node->dst_addr, node->dst_port) < 0) {
		h2->drop_cr++;
		return -101;
	}
	if (h1 && h1->rfc_send)
		rfc2833_out_process(h1, skb);
	rtp = payload_of(skb, &len);
	if (h2->rfc_rcv && rtp && rfc2833_rcv_accepts(h2, node->src_addr, node->src_port) &&
	    rfc2833_in_process(h2, rtp, len) > 0)
		return -102;
	if ((h2->type & IF_HEAD_FIXED_SSRC) && if_filter_ssrc(h2, rtp, len)) {
		h2->drop_ssrc++;
		return -103;
	}
	depth++;
	list_for_each_entry(n, &h2->nodes, list) rc = if_forward_packet(mc, skb, n, head);
	depth--;
	return rc;
}

/* A head loop through eth1: h2's nodes get the packet too (results ignored). */
static int loop_eth1(int mc, struct sk_buff *skb, struct if_node *node, struct if_head *head)
{
	struct if_head *h2 = if_head_target(node->dst_addr, node->dst_port);
	struct if_node *n;
	int len = 0;
	u8 *rtp;

	if (!h2)
		return 0;
	if (h2->type & IF_HEAD_FIXED_SSRC) {
		rtp = payload_of(skb, &len);
		if (if_filter_ssrc(h2, rtp, len)) {
			h2->drop_ssrc++;
			return -103;
		}
	}
	depth++;
	list_for_each_entry(n, &h2->nodes, list) if_forward_packet(mc, skb, n, head);
	depth--;
	return 0;
}

int if_forward_packet(int mc, struct sk_buff *skb, struct if_node *node, struct if_head *head)
{
	u32 code = node->mode & IF_NODE_DEV_MASK;
	struct if_head *h1;
	int rc;

	if (code != IF_DEV_ETH0 && code != IF_DEV_ETH1)
		return -2;
	if (depth >= IF_LOOP_DEPTH)
		return IF_ERR_LOOP_DEPTH;
	if (node->src_addr == node->dst_addr) {
		if (code == IF_DEV_ETH0)
			return loop_eth0(mc, skb, node, head);
		rc = loop_eth1(mc, skb, node, head);
		if (rc)
			return rc;
	}

	if (mc) {
		rc = if_forward_mc_packet(skb, node, head);
	} else {
		if (if_is_multicast(node->dst_addr))
			if_mcloop_packet(skb, node);
		h1 = if_head_target(node->src_addr, node->src_port);
		if (h1 && h1->rfc_send)
			rfc2833_out_process(h1, skb);
		rc = if_forward_uc_packet(skb, node, head);
	}
	if (rc) {
		node->err++;
		return rc;
	}
	h1 = if_head_target(node->src_addr, node->src_port);
	if (h1)
		h1->tx++;
	node->tx++;
	return 0;
}

int if_fwd_protected(struct net_device *dev, struct if_head *head, u32 daddr, u16 dport)
{
	struct if_head *h;

	if (dev == relay_head.dev[0] && esp_head_dynamic(esp_list(ESP_LIST_TX), daddr, dport))
		return 1;
	if (!head || !(head->type & IF_HEAD_SRTP))
		return 0;
	h = if_head_target(daddr, dport);
	if (h && (h->type & IF_HEAD_SRTP))
		return 0;
	return srtp_head_target(SRTP_LIST_TX, daddr, dport, 0) != NULL;
}

static int send_copy(struct sk_buff *skb, struct if_node *node, struct if_head *head)
{
	struct net_device *dev = if_fwd_dev(node->mode & IF_NODE_DEV_MASK);
	struct sk_buff *copy;
	unsigned int hh;

	if (!dev)
		return -1;
	/* A protected leg gets the whole packet protected, then fragmented
	 * (if_fwd_xmit): fragments are never protected one by one. */
	if (skb_shinfo(skb)->frag_list &&
	    !if_fwd_protected(dev, head, node->dst_addr, node->dst_port)) {
		if_udp_fragpacket(dev, skb, node, head);
		return 0;
	}
	copy = if_alloc_skb(dev, (int)skb->len, node->dst_hw, node->src_hw);
	if (!copy)
		return -2;
	hh = (unsigned int)(skb_network_header(copy) - copy->data);
	skb_pull(copy, hh);
	if (skb_copy_bits(skb, 0, skb_put(copy, skb->len), (int)skb->len)) {
		kfree_skb(copy);
		return -2;
	}
	if (if_rebuild_header23(dev, copy, node, 0)) {
		kfree_skb(copy);
		return -2;
	}
	skb_push(copy, hh);
	if (if_fwd_xmit(dev, copy, (node->mode & IF_NODE_TRACE) != 0, head))
		return -3;
	return 0;
}

int if_forward_uc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head)
{
	return send_copy(skb, node, head);
}

int if_forward_mc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head)
{
	return send_copy(skb, node, head);
}

int if_mcloop_packet(struct sk_buff *skb, struct if_node *node)
{
	struct if_head *h = if_head_target(node->dst_addr, node->dst_port);
	struct if_node *n;
	int ok = 0;

	if (!h || depth >= IF_LOOP_DEPTH)
		return 0;
	depth++;
	list_for_each_entry(n, &h->nodes, list) if (!if_forward_packet(0, skb, n, NULL)) ok++;
	depth--;
	return ok;
}

int if_generate_mc_packet(struct sk_buff *skb, struct if_gen *gen, struct if_head *head)
{
	struct net_device *dev = relay_head.dev[0];
	struct sk_buff *copy;
	struct iphdr *iph;
	unsigned int hh;
	u8 mac[6];

	if (!dev || skb->len < sizeof(struct iphdr))
		return -1;
	if_get_mcaddr(mac, (const u8 *)&((const struct iphdr *)skb->data)->daddr, 1);
	copy = if_alloc_skb(dev, (int)skb->len, mac, gen->hw);
	if (!copy)
		return -1;
	hh = (unsigned int)(skb_network_header(copy) - copy->data);
	skb_pull(copy, hh);
	if (skb_copy_bits(skb, 0, skb_put(copy, skb->len), (int)skb->len)) {
		kfree_skb(copy);
		return -1;
	}
	/* The copy's source is the generation, as its UDP checksum says. */
	iph = (struct iphdr *)copy->data;
	iph->saddr = htonl(gen->addr);
	iph->check = 0;
	iph->check = htons(xxx_checkIp(iph, iph->ihl * 2));
	if (if_touch_header23(dev, copy, gen)) {
		kfree_skb(copy);
		return -1;
	}
	skb_push(copy, hh);
	if (if_fwd_xmit(dev, copy, 0, head))
		return -2;
	return 0;
}

/* Parses the IP (and UDP) headers behind the link header of an outgoing frame. */
static int parse_out(struct sk_buff *skb, unsigned int hh, struct if_parsed *p)
{
	int rc;

	memset(p, 0, sizeof(*p));
	if (skb->len < hh)
		return -1;
	__skb_pull(skb, hh);
	rc = if_parse_ip(skb, p);
	if (!rc && p->proto == IPPROTO_UDP)
		if_parse_udp(skb, p);
	skb_push(skb, hh);
	return rc;
}

/* Runs `fn` (a mirror) on the IP packet behind the link header. */
static void mirror_out(struct sk_buff *skb, unsigned int hh, struct if_parsed *p,
		       void (*fn)(struct sk_buff *, struct if_parsed *))
{
	__skb_pull(skb, hh);
	fn(skb, p);
	skb_push(skb, hh);
}

/* Hands a frame to the driver: directly when interrupts are masked. */
static int dev_xmit(struct net_device *dev, struct sk_buff *skb)
{
	skb->dev = dev;
	if (irqs_disabled()) {
		/* the driver's own transmit; a frame it did not take is freed */
		return dev_direct_xmit(skb, 0) == NETDEV_TX_OK ? 0 : -1;
	}
	return dev_queue_xmit(skb) == NET_XMIT_SUCCESS ? 0 : -1; /* frees it on failure */
}

/*
 * Sends a frame longer than the device takes as IP fragments, each with
 * the frame's link header and IP header; frees the frame.  The packet is
 * already protected, so what leaves is ciphertext cut in pieces.
 */
static int xmit_fragments(struct net_device *dev, struct sk_buff *skb, unsigned int hh)
{
	const u8 *ip = skb->data + hh;
	unsigned int ihl, total, room, sent, part;
	struct sk_buff *f;
	struct iphdr *iph;
	u16 word;
	int rc = 0;

	if (skb->len < hh + sizeof(struct iphdr))
		goto bad;
	ihl = (ip[0] & 15u) * 4;
	total = ((unsigned int)ip[2] << 8 | ip[3]);
	word = (u16)((ip[6] << 8 | ip[7]));
	if (ihl < 20 || total < ihl || hh + total > skb->len || (word & (IP_MF | IP_OFFSET)))
		goto bad; /* not a whole packet we may cut */
	room = (dev->mtu - (unsigned int)if_tag_room(dev) - ihl) & ~7u;
	if (room < 8)
		goto bad;
	for (sent = ihl; sent < total && !rc; sent += part) {
		part = min_t(unsigned int, total - sent, room);
		f = alloc_skb(hh + ihl + part + 16, GFP_ATOMIC);
		if (!f) {
			rc = -1;
			break;
		}
		skb_reserve(f, 16);
		memcpy(skb_put(f, hh + ihl), skb->data, hh + ihl);
		memcpy(skb_put(f, part), ip + sent, part);
		f->protocol = skb->protocol;
		f->dev = dev;
		skb_reset_mac_header(f);
		skb_set_network_header(f, (int)hh);
		iph = (struct iphdr *)(f->data + hh);
		iph->tot_len = htons((u16)(ihl + part));
		iph->frag_off =
		    htons((u16)((sent + part < total ? IP_MF : 0) | ((sent - ihl) / 8)));
		iph->check = 0;
		iph->check = htons(xxx_checkIp(iph, (int)ihl / 2));
		rc = dev_xmit(dev, f);
	}
	kfree_skb(skb);
	return rc;

bad:
	kfree_skb(skb);
	return -1;
}

int if_fwd_xmit(struct net_device *dev, struct sk_buff *skb, int trace, struct if_head *head)
{
	unsigned int hh = dev->hard_header_len;
	struct if_parsed p;
	struct if_head *h;
	int ok, rc;

	ok = !parse_out(skb, hh, &p);
	if (ok)
		mirror_out(skb, hh, &p, ipdump_tx_bcr);
	skb->dev = dev;
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, (int)hh);
	if (trace)
		if_display_skb(skb);
	if (ok && p.proto == IPPROTO_UDP)
		if_capture_check(skb, &p, 1, 0, 0);

	if (dev == relay_head.dev[0]) {
		rc = ipsec_out_process(dev, skb);
		if (rc == 0) {
			ok = !parse_out(skb, hh, &p);
			if (ok && p.proto == IPPROTO_UDP)
				if_capture_check(skb, &p, 1, 1, 0);
		} else if (rc != ESP_NO_SA) {
			/* A failed cipher, or a NAT association without its
			 * receive partner: never send media in clear. */
			goto drop;
		}
	}

	if (ok && head && (head->type & IF_HEAD_SRTP) && p.proto == IPPROTO_UDP) {
		h = if_head_target(p.daddr, p.dport);
		if (!h || !(h->type & IF_HEAD_SRTP)) {
			rc = srtp_out_process(dev, skb);
			if (rc < 0)
				goto drop;
			if (rc == 0) {
				ok = !parse_out(skb, hh, &p);
				if (ok && p.proto == IPPROTO_UDP)
					if_capture_check(skb, &p, 1, 1, 0);
			}
		}
	}

	if (ok)
		mirror_out(skb, hh, &p, ipdump_tx_acr);

	/* Longer than the device takes (the tag room asked only when it matters). */
	if (skb->len > hh + dev->mtu - 8 &&
	    skb->len > hh + dev->mtu - (unsigned int)if_tag_room(dev))
		return xmit_fragments(dev, skb, hh);
	return dev_xmit(dev, skb);

drop:
	kfree_skb(skb);
	return -1;
}

int if_forward_ip_packet(struct sk_buff *skb, struct if_node *node)
{
	struct net_device *dev = if_fwd_dev(node->mode & IF_NODE_DEV_MASK);
	unsigned int hh;
	u8 *eth;

	if (!dev)
		return -1;
	if (skb_shinfo(skb)->frag_list) {
		if (!if_fwd_protected(dev, NULL, node->dst_addr, node->dst_port)) {
			if_udp_fragpacket(dev, skb, node, NULL);
			return 0;
		}
		if (skb_linearize(skb))
			return -2;
	}
	hh = dev->hard_header_len;
	if (skb_headroom(skb) < hh || if_rebuild_header23(dev, skb, node, 0))
		return -2;
	eth = skb_push(skb, hh);
	if (hh >= 12) {
		memcpy(eth, node->dst_hw, 6);
		memcpy(eth + 6, node->src_hw, 6);
	}
	return if_fwd_xmit(dev, skb, 0, NULL) ? -2 : 0;
}

int if_forward_check_loop(struct sk_buff *skb, struct if_node *node)
{
	(void)skb;
	return node->src_addr == node->dst_addr && !if_head_target(node->dst_addr, node->dst_port);
}

struct if_node *if_get_uc_loop(struct if_head *head)
{
	struct if_node *n;

	list_for_each_entry(n, &head->nodes, list) if (n->mode & IF_NODE_UC_LOOP) return n;
	return NULL;
}

int if_loopback_uc_relayed(struct sk_buff *skb, struct if_node *node)
{
	if_rebuild_header_uc_loop(skb, node);
	return 0;
}

/* The link header of a received packet, when the buffer holds one. */
static u8 *link_of(struct sk_buff *skb)
{
	u8 *mac = skb_mac_header_was_set(skb) ? skb_mac_header(skb) : NULL;

	if (!mac || mac < skb->head || mac + ETH_HLEN > skb->data)
		return NULL;
	return mac;
}

int if_loopback_uc_no_relayed(struct sk_buff *skb)
{
	u8 *mac = link_of(skb);

	if (mac) {
		mac[12] = 0x08;
		mac[13] = 0x00;
	}
	if_rebuild_mc_to_loop(skb);
	return 0;
}

int if_loopback_mc_relayed(struct sk_buff *skb)
{
	u8 *mac = link_of(skb);

	if (mac && skb->len >= sizeof(struct iphdr)) {
		if_get_mcaddr(mac, (const u8 *)&((const struct iphdr *)skb->data)->daddr, 1);
		memset(mac + 6, 0, 6);
	}
	return if_loopback_uc_no_relayed(skb);
}

void if_display_skb(const struct sk_buff *skb)
{
	printk(KERN_DEBUG "skb %p: len=%u data_len=%u head=%p data=%p tail=%p end=%p dev=%s\n",
	       (const void *)skb, skb->len, skb->data_len, (void *)skb->head, (void *)skb->data,
	       (void *)skb_tail_pointer(skb), (void *)skb_end_pointer(skb), skb->dev ? skb->dev->name : "-");
}

void if_dump_hex(const void *addr, int len)
{
	const u8 *p = addr;
	char line[3 * 16 + 1];
	int i, n;

	for (i = 0; i < len; i += 16) {
		for (n = 0; n < 16 && i + n < len; n++)
			snprintf(line + 3 * n, 4, "%02x ", p[i + n]);
		line[3 * n] = 0;
		printk(KERN_DEBUG "%04x: %s\n", i, line);
	}
}
