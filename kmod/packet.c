/*
 * Packet toolkit: outgoing buffers, header rewrites for relay nodes,
 * Internet checksums, length changes, multicast hardware addresses, the
 * flat payload of reassembled packets and UDP fragmentation.
 *
 * DESIGN: checksums sum the data in the processor's byte order, 32 bits
 * at a time into a 64-bit accumulator, fold twice and swap once at the
 * end; the one's complement sum does not depend on the byte order it is
 * taken in (RFC 1071).  Every part summed except the last has an even
 * length, so the words line up across parts.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/if_ether.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <linux/tcp.h>
#include <linux/sockios.h>
#include <net/ip.h>
#include <asm/system.h>

#include "kmod/packet.h"
#include "kmod/relay.h"
#include "kmod/families.h"

struct frg_buf _frg_buf;

/* ---- checksums ---- */

static u64 sum_native(const u8 *p, int len, u64 acc)
{
	u32 w;
	u16 h;

	while (len >= 4) {
		memcpy(&w, p, 4);
		acc += w;
		p += 4;
		len -= 4;
	}
	if (len >= 2) {
		memcpy(&h, p, 2);
		acc += h;
		p += 2;
		len -= 2;
	}
	if (len)
		acc += p[0]; /* the odd byte, padded with a zero byte */
	return acc;
}

/* The checksum (complemented, host order) of a native-order sum. */
static u16 fold(u64 acc)
{
	acc = (acc & 0xffffffffu) + (acc >> 32);
	acc = (acc & 0xffffffffu) + (acc >> 32);
	acc = (acc & 0xffff) + (acc >> 16);
	acc = (acc & 0xffff) + (acc >> 16);
	return (u16)~ntohs((u16)acc);
}

u16 xxx_checkIp(const void *hdr, int words)
{
	return fold(sum_native(hdr, words * 2, 0));
}

u16 xxx_tcpCheck(const u8 *pseudo, const u8 *data, int len)
{
	return fold(sum_native(data, len, sum_native(pseudo, 12, 0)));
}

static void pseudo_header(u8 *ph, u32 src, u32 dst, u8 proto, u16 len)
{
	u32 s = htonl(src), d = htonl(dst);
	u16 l = htons(len);

	memcpy(ph, &s, 4);
	memcpy(ph + 4, &d, 4);
	ph[8] = 0;
	ph[9] = proto;
	memcpy(ph + 10, &l, 2);
}

u16 xxx_checksum(const u8 *data, int len, u32 src, u32 dst, u8 proto)
{
	u8 ph[12];

	pseudo_header(ph, src, dst, proto, (u16)len);
	return xxx_tcpCheck(ph, data, len);
}

u16 xxx_checksumdata(const struct sk_buff *skb, int hlen, const u8 *payload, int plen)
{
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	u8 ph[12];
	u64 acc;

	pseudo_header(ph, ntohl(iph->saddr), ntohl(iph->daddr), iph->protocol, (u16)(hlen + plen));
	acc = sum_native(ph, 12, 0);
	acc = sum_native(skb->data + iph->ihl * 4, hlen, acc);
	return fold(sum_native(payload, plen, acc));
}

u16 xxx_checksumskb(const u8 *pseudo, const struct sk_buff *skb)
{
	return xxx_tcpCheck(pseudo, skb->data, (int)skb_headlen(skb));
}

/* A computed UDP checksum of 0 is sent as 0xFFFF (0 means "none"). */
static u16 udp_csum_wire(u16 c)
{
	return htons(c ? c : 0xffff);
}

/* ---- buffers ---- */

struct sk_buff *if_alloc_skb(struct net_device *dev, int len, u8 *dst_hw, u8 *src_hw)
{
	unsigned int hh = dev->hard_header_len & ~15u;
	struct sk_buff *skb;

	if (len < 0)
		return NULL;
	skb = alloc_skb((unsigned int)len + hh + 80, GFP_ATOMIC);
	if (!skb)
		return NULL;
	skb_reserve(skb, hh + 16);
	skb->protocol = htons(ETH_P_IP);
	skb_reset_network_header(skb);
	skb->dev = dev;
	dev_hard_header(skb, dev, ETH_P_IP, dst_hw, src_hw, (unsigned)len);
	return skb;
}

void if_dealloc_skb(struct sk_buff *skb)
{
	unsigned long flags;

	if (!skb)
		return;
	local_irq_save(flags);
	kfree_skb(skb);
	local_irq_restore(flags);
}

/* The IP header at the data pointer, with `need` bytes behind it; or NULL. */
static struct iphdr *ip_at(const struct sk_buff *skb, const u8 *at, unsigned int need)
{
	const struct iphdr *iph = (const struct iphdr *)at;
	unsigned int avail = (unsigned int)(skb_tail_pointer(skb) - at);

	if (at < skb->data || avail < sizeof(*iph) || iph->ihl < 5 || iph->ihl * 4u + need > avail)
		return NULL;
	return (struct iphdr *)at;
}

static struct udphdr *udp_of(struct iphdr *iph)
{
	return (struct udphdr *)((u8 *)iph + iph->ihl * 4);
}

static void ip_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = htons(xxx_checkIp(iph, iph->ihl * 2));
}

static void rebuild_ip(struct sk_buff *skb, struct iphdr *iph, const struct if_node *node, u16 frag)
{
	iph->tot_len = htons((u16)skb->len);
	iph->id = (u16)~iph->id;
	iph->frag_off = htons(frag);
	iph->daddr = htonl(node->dst_addr);
	iph->saddr = htonl(node->src_addr);
	if (node->tos)
		iph->tos = node->tos;
	if (node->ttl)
		iph->ttl = node->ttl;
	ip_check(iph);
}

int if_rebuild_header23(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
			u16 frag)
{
	struct iphdr *iph = ip_at(skb, skb->data, sizeof(struct udphdr));
	struct udphdr *uh;
	int ulen;

	(void)dev;
	if (!iph)
		return -1;
	rebuild_ip(skb, iph, node, frag);
	uh = udp_of(iph);
	uh->dest = htons(node->dst_port);
	uh->source = htons(node->src_port);
	uh->check = 0;
	ulen = (int)(skb_tail_pointer(skb) - (u8 *)uh);
	uh->check = udp_csum_wire(
	    xxx_checksum((u8 *)uh, ulen, node->src_addr, node->dst_addr, IPPROTO_UDP));
	return 0;
}

int if_rebuild_header_uc_loop(struct sk_buff *skb, const struct if_node *node)
{
	struct iphdr *iph = ip_at(skb, skb->data, sizeof(struct udphdr));
	struct udphdr *uh;

	if (!iph)
		return -1;
	iph->daddr = htonl(node->dst_addr);
	iph->saddr = htonl(node->src_addr - 1);
	iph->tos = node->tos;
	iph->ttl = node->ttl;
	ip_check(iph);
	uh = udp_of(iph);
	uh->dest = htons(node->dst_port);
	uh->source = htons(node->src_port);
	uh->check = 0;
	return 0;
}

int if_rebuild_mc_to_loop(struct sk_buff *skb)
{
	struct iphdr *iph = ip_at(skb, skb->data, sizeof(struct udphdr));

	if (!iph)
		return -1;
	iph->saddr = htonl(ntohl(iph->saddr) - 1);
	ip_check(iph);
	udp_of(iph)->check = 0;
	return 0;
}

int if_touch_header23(struct net_device *dev, struct sk_buff *skb, const struct if_gen *gen)
{
	struct iphdr *iph = ip_at(skb, skb->data, sizeof(struct udphdr));
	struct udphdr *uh;

	(void)dev;
	if (!iph)
		return -1;
	uh = udp_of(iph);
	uh->check = 0;
	uh->check = udp_csum_wire(xxx_checksum((u8 *)uh, (int)(skb_tail_pointer(skb) - (u8 *)uh), gen->addr,
					       ntohl(iph->daddr), IPPROTO_UDP));
	return 0;
}

int if_rebuild_ip(struct net_device *dev, struct sk_buff *skb, const struct if_node *node, u16 frag)
{
	struct iphdr *iph = ip_at(skb, skb->data, 0);

	(void)dev;
	if (!iph)
		return -1;
	rebuild_ip(skb, iph, node, frag);
	return 0;
}

int if_rebuild_udp(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
		   const u8 *payload, int len)
{
	struct iphdr *iph = ip_at(skb, skb->data, sizeof(struct udphdr));
	struct udphdr *uh;
	u8 ph[12];
	u64 acc;

	(void)dev;
	if (!iph || len < 0 || len > 0xffff - 8)
		return -1;
	uh = udp_of(iph);
	uh->dest = htons(node->dst_port);
	uh->source = htons(node->src_port);
	uh->len = htons((u16)(len + 8));
	uh->check = 0;
	pseudo_header(ph, node->src_addr, node->dst_addr, IPPROTO_UDP, (u16)(len + 8));
	acc = sum_native(ph, 12, 0);
	acc = sum_native((u8 *)uh, 8, acc);
	uh->check = udp_csum_wire(fold(sum_native(payload, len, acc)));
	return 0;
}

int if_copy_ip(struct sk_buff *to, const struct sk_buff *from)
{
	const struct iphdr *iph = ip_at(from, from->data, 0);
	int n;

	if (!iph)
		return -1;
	n = iph->ihl * 4;
	if (skb_tailroom(to) < n)
		return -1;
	memcpy(skb_put(to, (unsigned int)n), iph, (size_t)n);
	return n;
}

/* ---- length changes ---- */

static int move_end(struct sk_buff *skb, int delta, unsigned int min_len)
{
	if (skb_is_nonlinear(skb))
		return -1;
	if (delta > 0 && skb_tailroom(skb) < delta)
		return -1;
	if (delta < 0 && skb->len < min_len + (unsigned int)-delta)
		return -1;
	skb->len = (unsigned int)((int)skb->len + delta);
	skb_set_tail_pointer(skb, (int)skb->len);
	return 0;
}

int if_update_rxlen(struct sk_buff *skb, int delta)
{
	struct iphdr *iph = ip_at(skb, skb->data, sizeof(struct udphdr));
	struct udphdr *uh;

	if (!iph || move_end(skb, delta, iph->ihl * 4u + sizeof(struct udphdr)))
		return -1;
	iph->tot_len = htons((u16)(ntohs(iph->tot_len) + delta));
	uh = udp_of(iph);
	uh->len = htons((u16)(ntohs(uh->len) + delta));
	uh->check = 0;
	return 0;
}

int if_update_txlen(struct sk_buff *skb, int delta)
{
	unsigned int hh = skb->dev ? skb->dev->hard_header_len : ETH_HLEN;
	struct iphdr *iph;
	struct udphdr *uh;

	if (delta == 0)
		return 0;
	iph = ip_at(skb, skb->data + hh, sizeof(struct udphdr));
	if (!iph || move_end(skb, delta, hh + iph->ihl * 4u + sizeof(struct udphdr)))
		return -1;
	iph->tot_len = htons((u16)(ntohs(iph->tot_len) + delta));
	ip_check(iph);
	uh = udp_of(iph);
	uh->len = htons((u16)(ntohs(uh->len) + delta));
	uh->check = 0;
	return 0;
}

int if_get_mcaddr(u8 *out, const u8 *addr, int order)
{
	out[0] = 0x01;
	out[1] = 0x00;
	out[2] = 0x5e;
	if (order) {
		out[3] = addr[1] & 0x7f;
		out[4] = addr[2];
		out[5] = addr[3];
	} else {
		out[3] = addr[2] & 0x7f;
		out[4] = addr[1];
		out[5] = addr[0];
	}
	return 6;
}

/* ---- flat payload and fragmentation ---- */

/* Bytes of IP and transport header in front of the payload, or -1. */
static int header_len(const struct sk_buff *skb, int proto)
{
	const struct iphdr *iph = ip_at(skb, skb->data, 0);
	unsigned int ihl, headlen = skb_headlen(skb);

	if (!iph)
		return -1;
	ihl = iph->ihl * 4u;
	if (proto == IPPROTO_UDP)
		return ihl + 8 <= headlen ? (int)(ihl + 8) : -1;
	if (ihl + sizeof(struct tcphdr) > headlen)
		return -1;
	ihl += ((const struct tcphdr *)((const u8 *)iph + ihl))->doff * 4u;
	return ihl <= headlen ? (int)ihl : -1;
}

struct frg_buf *frg_get_buf(struct frg_buf *b, const struct sk_buff *skb, int proto)
{
	const struct sk_buff *frag;
	int hlen = header_len(skb, proto);
	u16 needed;
	unsigned int n;

	b->used = 0;
	if (hlen < 0 || skb->len < (unsigned int)hlen)
		return b;
	needed = (u16)(skb->len - (unsigned int)hlen);
	if (b->size < needed) {
		kfree(b->data);
		b->data = kmalloc(needed, GFP_ATOMIC);
		b->size = b->data ? needed : 0;
	}
	if (b->size < needed)
		return b;
	n = min_t(unsigned int, skb_headlen(skb) - (unsigned int)hlen, b->size);
	memcpy(b->data, skb->data + hlen, n);
	b->used = (u16)n;
	for (frag = skb_shinfo(skb)->frag_list; frag && b->used < b->size; frag = frag->next) {
		n = min_t(unsigned int, frag->len, (unsigned int)(b->size - b->used));
		memcpy(b->data + b->used, frag->data, n);
		b->used = (u16)(b->used + n);
	}
	return b;
}

void frg_free_buf(struct frg_buf *b)
{
	kfree(b->data);
	b->data = NULL;
	b->size = 0;
	b->used = 0;
}

int if_tag_room(struct net_device *dev)
{
	struct ifreq ifr;

	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	return netdev_private_ioctl(dev, &ifr, SIOCDEVPRIVATE) == 0 ? 8 : 0;
}

/* A fragment buffer with the node's link header; data left at the IP header. */
static struct sk_buff *frag_alloc(struct net_device *dev, const struct if_node *node, int len)
{
	struct sk_buff *skb = if_alloc_skb(dev, len, (u8 *)node->dst_hw, (u8 *)node->src_hw);

	if (!skb)
		return NULL;
	if (dev->hard_header_len == ETH_HLEN)
		memcpy(skb->data + ETH_ALEN, node->src_hw,
		       min_t(unsigned int, dev->addr_len, ETH_ALEN));
	skb_pull(skb, dev->hard_header_len);
	return skb;
}

/*
 * Sends a reassembled UDP packet as IP fragments through the node.  The
 * first carries the UDP header, whose length and checksum cover the whole
 * payload.  0, or -1 to -4 for the step that failed (fragments already
 * sent stay sent).
 */
int if_udp_fragpacket(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
		      struct if_head *head)
{
	struct frg_buf *b;
	int hlen = header_len(skb, IPPROTO_UDP);
	int ihl, total, room, part, sent;
	int trace = (node->mode & IF_NODE_TRACE) != 0;
	struct sk_buff *f;

	if (hlen < 0)
		return -1;
	b = frg_get_buf(&_frg_buf, skb, IPPROTO_UDP);
	total = b->used;
	if ((unsigned int)total != skb->len - (unsigned int)hlen)
		return -1; /* no memory for the whole payload: send nothing */
	ihl = hlen - 8;
	room = (int)dev->mtu - if_tag_room(dev) - ihl;
	if (room < 16)
		return -1;

	part = min_t(int, total, room - 8);
	if (part < total)
		part &= ~7;
	f = frag_alloc(dev, node, ihl + 8 + part);
	if (!f)
		return -1;
	memcpy(skb_put(f, (unsigned int)(ihl + 8)), skb->data, (size_t)(ihl + 8));
	memcpy(skb_put(f, (unsigned int)part), b->data, (size_t)part);
	if_rebuild_ip(dev, f, node, part < total ? IP_MF : 0);
	if_rebuild_udp(dev, f, node, b->data, total);
	skb_push(f, dev->hard_header_len);
	if (if_fwd_xmit(dev, f, trace, head))
		return -2;

	for (sent = part; sent < total; sent += part) {
		part = min_t(int, total - sent, room);
		if (sent + part < total)
			part &= ~7;
		f = frag_alloc(dev, node, ihl + part);
		if (!f)
			return -3;
		if_copy_ip(f, skb);
		memcpy(skb_put(f, (unsigned int)part), b->data + sent, (size_t)part);
		if_rebuild_ip(dev, f, node,
			      (u16)((sent + part < total ? IP_MF : 0) | ((8 + sent) / 8)));
		skb_push(f, dev->hard_header_len);
		if (if_fwd_xmit(dev, f, trace, head))
			return -4;
	}
	return 0;
}
