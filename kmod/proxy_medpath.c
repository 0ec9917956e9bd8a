/*
 * Media proxy packet path: client media re-sent from the proxy address,
 * outside media handed to the client whose port range holds the port,
 * media and hardware-address registrations, and the relay loop counters.
 */
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/jiffies.h>
#include <linux/skbuff.h>
#include <asm/system.h>

#include "kmod/hooks.h"
#include "kmod/relay.h"
#include "kmod/proxy.h"

/* Decimal digits right behind a header name, inside the message; -1 without the header. */
long prx_msg_number(const u8 *msg, int len, const char *name)
{
	const u8 *p = _memstr2(msg, len, name), *end = msg + len;
	unsigned long v = 0;

	if (!p)
		return -1;
	for (p += strlen(name); p < end && *p >= '0' && *p <= '9'; p++)
		v = (v * 10 + (*p - '0')) & 0xFFFFFFFFul;
	return (long)v;
}

/* The value behind a header name up to CR, LF or the end, zero-terminated and bounded. */
static int msg_value(const u8 *msg, int len, const char *name, char *out, int room)
{
	const u8 *p = _memstr2(msg, len, name), *end = msg + len;
	int n = 0;

	if (!p)
		return -1;
	for (p += strlen(name); p < end && *p != '\r' && *p != '\n' && n < room - 1; p++)
		out[n++] = (char)*p;
	out[n] = 0;
	return 0;
}

static int for_media_proxy(const struct if_parsed *p)
{
	return _proxy_medhd.state == PRX_MEDP && p->daddr == _proxy_medhd.self.addr &&
	       p->dport == _proxy_medhd.self.port;
}

static const u8 *eth_source(const struct sk_buff *skb)
{
	return skb_mac_header_was_set(skb) ? skb_mac_header(skb) + 6 : NULL;
}

int proxy_medcli_reg(struct sk_buff *skb, struct if_parsed *p, const u8 *msg, int len)
{
	static const u8 zero[6];
	struct prx_medcli *c;
	const u8 *src;
	long first, last;

	if (!for_media_proxy(p) || !_memstr2(msg, len, "REGISTER media:registry@"))
		return -1;
	first = prx_msg_number(msg, len, "Start-Port: ");
	last = prx_msg_number(msg, len, "End-Port: ");
	first = first < 0 ? 0 : first & 0xFFFF;
	last = last < 0 ? 0 : last & 0xFFFF;
	if (!first || !last)
		return -1;
	/* a range that ends before it starts has no counters: refused */
	if (last < first)
		return -1;
	trc_printf(TRC_TABLE, " m ->: registering new media client(%08lx, %d..%d)\n\r", (unsigned long)p->saddr,
		   (int)first, (int)last);
	c = prx_medcli_target(p->saddr, (u16)first);
	if (!c) {
		c = kmalloc(sizeof(*c), GFP_ATOMIC);
		if (!c) {
			trc_printf(TRC_TABLE, " m ->: no memory for a new media client\n\r");
			return -1;
		}
		trc_printf(TRC_TABLE, " m ->: add a new client\n\r");
		memset(c, 0, sizeof(*c));
		INIT_LIST_HEAD(&c->list);
		c->cnt = kmalloc(sizeof(*c->cnt) * (last - first + 1), GFP_ATOMIC);
		if (!c->cnt) {
			kfree(c);
			trc_printf(TRC_TABLE, " m ->: no memory for a new media client\n\r");
			return -1;
		}
		memset(c->cnt, 0, sizeof(*c->cnt) * (last - first + 1));
		prx_medcli_add(c);
	} else if (last - first != c->end_port - c->start_port) {
		/* a new range gets new counters covering it */
		struct prx_medcnt *cnt = kmalloc(sizeof(*cnt) * (last - first + 1), GFP_ATOMIC);

		if (!cnt)
			return 0;
		memset(cnt, 0, sizeof(*cnt) * (last - first + 1));
		kfree(c->cnt);
		c->cnt = cnt;
	}
	c->start_port = (u16)first;
	c->end_port = (u16)last;
	c->addr = p->saddr;
	c->port = (u16)first;
	c->hwlen = 6;
	src = eth_source(skb);
	memcpy(c->hw, src ? src : zero, 6);
	return 0;
}

int prx_open_hwaddr(struct sk_buff *skb, struct if_parsed *p, const u8 *msg, int len)
{
	struct prx_medhw *h;
	const char *word;
	char text[48];
	u8 mac[6];
	u32 addr;
	long secs;

	(void)skb;
	if (!for_media_proxy(p) || !_memstr2(msg, len, "REGISTER hwaddr:registry@"))
		return -1;
	if (msg_value(msg, len, "ipv4: ", text, sizeof(text)) || prx_inet_addr(text, &addr))
		return -1;
	if (msg_value(msg, len, "hwaddr: ", text, sizeof(text)) || prx_inethw_addr(text, mac))
		return -1;
	secs = prx_msg_number(msg, len, "cache-to: ");
	if (secs < 0)
		secs = 1200;
	h = prx_medhw_target(addr);
	if (h) {
		prx_medhw_del(h);
		word = "update";
	} else {
		h = kmalloc(sizeof(*h), GFP_ATOMIC);
		if (!h)
			return 0;
		memset(h, 0, sizeof(*h));
		INIT_LIST_HEAD(&h->list);
		word = "add";
	}
	h->addr = addr;
	h->hwlen = 6;
	memcpy(h->hw, mac, 6);
	h->timeout = (u32)secs * 100;
	h->start = (u32)jiffies;
	trc_printf(TRC_TABLE, "hwaddr: prx_medhw_%s, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r", word,
		   (unsigned long)addr, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
	if (!prx_medhw_add(h)) {
		kfree(h);
		printk("hwaddr: prx_medhw_%s, add error\n", word);
	}
	return 0;
}

static struct prx_medcnt *slot(struct prx_medcli *c, u16 port)
{
	return &c->cnt[port - c->start_port];
}

static void count_line(const char *what, u32 addr, u16 port, const char *dir, u32 n)
{
	if (n % 16 == 1)
		trc_printf(TRC_MEDCNT, " --- %s: %08lx-%d, %s=%lu\n\r", what, (unsigned long)addr, port, dir,
			   (unsigned long)n);
}

static void node_set(struct if_node *n, u32 saddr, u16 sport, const u8 *shw, u32 daddr, u16 dport,
		     const u8 *dhw)
{
	memset(n, 0, sizeof(*n));
	INIT_LIST_HEAD(&n->list);
	n->mode = IF_DEV_ETH0;
	n->src_addr = saddr;
	n->src_port = sport;
	n->src_hw_len = 6;
	memcpy(n->src_hw, shw, 6);
	n->dst_addr = daddr;
	n->dst_port = dport;
	n->dst_hw_len = 6;
	memcpy(n->dst_hw, dhw, 6);
}

static void send_in_place(struct sk_buff *skb, struct if_node *n)
{
	int frags = skb_shinfo(skb)->frag_list != NULL;

	if (if_forward_ip_packet(skb, n) == -1 || frags)
		kfree_skb(skb); /* not sent, or sent as fragments: the buffer is ours to free */
}

int proxy_medin_udp(struct sk_buff *skb, struct if_parsed *p)
{
	struct prx_medcli *snd, *tgt;
	struct prx_medhw *h;
	struct if_node node;
	unsigned long flags;
	const u8 *dhw, *src;
	int rc = -100;

	if (!p->th)
		return -100;
	local_irq_save(flags);
	if (_proxy_medhd.state != PRX_MEDP)
		goto out;
	if (p->saddr == _proxy_medhd.self.addr) {
		rc = -1;
		goto out;
	}
	snd = prx_medcli_target(p->saddr, p->sport);
	if (snd) {
		trc_printf(TRC_MEDPKT, "med_cli: (len=%d), %08lx-%d -> %08lx-%d\n\r", p->plen,
			   (unsigned long)p->saddr, p->sport, (unsigned long)p->daddr, p->dport);
		count_line("med_c", snd->addr, p->sport, "tx", ++slot(snd, p->sport)->tx);
		tgt = prx_medcli_target(0, p->dport);
		if (tgt) {
			count_line("med_cc", tgt->addr, p->dport, "rx", ++slot(tgt, p->dport)->rx);
			if (tgt->addr == _proxy_medhd.self.addr) {
				rc = -2;
				goto out;
			}
			node_set(&node, _proxy_medhd.self.addr, p->sport, _proxy_medhd.self.hw, tgt->addr, p->dport,
				 tgt->hw);
		} else {
			h = prx_medhw_target(p->daddr);
			if (h)
				dhw = h->hw;
			else if (_proxy_medhd.nexthop.hwlen)
				dhw = _proxy_medhd.nexthop.hw;
			else {
				printk("med_cli: no mac to target, %08lx-%d -> %08lx-%d\n", (unsigned long)p->saddr,
				       p->sport, (unsigned long)p->daddr, p->dport);
				rc = -2;
				goto out;
			}
			node_set(&node, _proxy_medhd.self.addr, p->sport, _proxy_medhd.self.hw, p->daddr, p->dport,
				 dhw);
		}
		send_in_place(skb, &node);
		rc = 0;
		goto out;
	}
	if (p->daddr != _proxy_medhd.self.addr)
		goto out;
	tgt = prx_medcli_target(0, p->dport);
	if (!tgt)
		goto out;
	trc_printf(TRC_MEDPKT, "med_svr: (len=%d), %08lx-%d -> %08lx-%d\n\r", p->plen, (unsigned long)p->saddr,
		   p->sport, (unsigned long)p->daddr, p->dport);
	count_line("med_sc", _proxy_medhd.self.addr, p->dport, "rx", ++slot(tgt, p->dport)->rx);
	if (tgt->addr == _proxy_medhd.self.addr)
		goto out;
	src = eth_source(skb);
	if (!prx_medhw_target(p->saddr) && src) {
		h = kmalloc(sizeof(*h), GFP_ATOMIC);
		if (h) {
			memset(h, 0, sizeof(*h));
			INIT_LIST_HEAD(&h->list);
			h->addr = p->saddr;
			h->hwlen = 6;
			memcpy(h->hw, src, 6);
			h->timeout = _proxy_medhd.nexthop.hwlen ? 120100 : 0;
			h->start = (u32)jiffies;
			trc_printf(TRC_TABLE, "med_svr: prx_medhw_add, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r",
				   (unsigned long)h->addr, h->hw[0], h->hw[1], h->hw[2], h->hw[3], h->hw[4], h->hw[5]);
			if (!prx_medhw_add(h)) {
				kfree(h);
				printk("med_svr: prx_medhw_add, add error\n");
			}
		}
	}
	node_set(&node, p->saddr, p->sport, _proxy_medhd.self.hw, tgt->addr, p->dport, tgt->hw);
	send_in_place(skb, &node);
	rc = 0;
out:
	local_irq_restore(flags);
	return rc;
}

int proxy_medin_loop(struct sk_buff *skb, struct if_node *node)
{
	struct prx_medcli *tgt, *snd;
	struct if_node n;

	tgt = prx_medcli_target(0, node->dst_port);
	if (!tgt)
		return -1;
	trc_printf(TRC_MEDPKT, "medin_lp:%08lx-%d -> %08lx-%d\n\r", (unsigned long)node->src_addr, node->src_port,
		   (unsigned long)node->dst_addr, node->dst_port);
	node_set(&n, node->src_addr, node->src_port, node->src_hw, tgt->addr, node->dst_port, tgt->hw);
	n.src_hw_len = node->src_hw_len;
	n.tos = node->tos;
	n.ttl = node->ttl;
	if (if_forward_uc_packet(skb, &n, NULL))
		return 0;
	count_line("medin_lcc", tgt->addr, node->dst_port, "rx", ++slot(tgt, node->dst_port)->rx);
	snd = prx_medcli_target(node->src_addr, node->src_port);
	if (snd)
		count_line("medin_lcc", snd->addr, node->src_port, "tx", ++slot(snd, node->src_port)->tx);
	return 0;
}

void proxy_medstat_loop(struct if_node *node)
{
	struct prx_medcli *snd = prx_medcli_target(node->src_addr, node->src_port);

	if (!snd)
		return;
	trc_printf(TRC_MEDPKT, "medin_lp:%08lx-%d -> %08lx-%d\n\r", (unsigned long)node->src_addr, node->src_port,
		   (unsigned long)node->dst_addr, node->dst_port);
	count_line("medin_lcs", snd->addr, node->src_port, "tx", ++slot(snd, node->src_port)->tx);
}
