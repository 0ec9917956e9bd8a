/*
 * ipdump: packet mirroring to a collector (commands 40, 41 and
 * /proc/driver/relay_ipdump).
 *
 * A copy of a reassembled UDP packet leaves through the relay
 * fragmentation and so passes the transmit mirror points again; while a
 * copy is being sent the mirror points copy nothing, so rules that select
 * the copies themselves never recurse.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/tcp.h>
#include <linux/udp.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <net/ip.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/families.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/hooks.h"
#include "kmod/packet.h"
#include "kmod/relay.h"
#include "kmod/ipdump.h"

LIST_HEAD(_ipdump_head);

static int ipdump_sending;

static int is_tcp_udp(int proto)
{
	return proto == IPPROTO_TCP || proto == IPPROTO_UDP;
}

static int listed(const struct ipdump_rule *rule)
{
	struct ipdump_rule *r;

	list_for_each_entry(r, &_ipdump_head, list) if (r == rule) return 1;
	return 0;
}

struct ipdump_rule *ipdump_add(struct ipdump_rule *rule)
{
	if (!rule || listed(rule))
		return NULL;
	list_add_tail(&rule->list, &_ipdump_head);
	return rule;
}

struct ipdump_rule *ipdump_del(struct ipdump_rule *rule)
{
	if (!rule || !listed(rule))
		return NULL;
	list_del(&rule->list);
	return rule;
}

struct ipdump_rule *ipdump_index(int n)
{
	struct ipdump_rule *r;

	list_for_each_entry(r, &_ipdump_head, list) if (n-- == 0) return r;
	return NULL;
}

struct ipdump_rule *ipdump_search(u32 mask, u8 proto, u32 addr, u16 port)
{
	struct ipdump_rule *r;

	list_for_each_entry(r, &_ipdump_head, list)
	{
		if ((mask & r->mode & IPDUMP_MODE_MASK) != mask || r->proto != proto)
			continue;
		if (port < r->first_port || port > r->last_port)
			continue;
		if (!r->addr || r->addr == addr)
			return r;
	}
	return NULL;
}

/* ---- sending a copy ---- */

static int xmit(struct net_device *dev, struct sk_buff *skb, int trace)
{
	(void)trace;
	skb->dev = dev;
	if (irqs_disabled()) {
		/* the driver's own transmit; a frame it did not take is freed */
		return dev_direct_xmit(skb, 0) == NETDEV_TX_OK ? 0 : -3;
	}
	return dev_queue_xmit(skb) < 0 ? -3 : 0;
}

int ipdump_udp_xmit(struct net_device *dev, struct sk_buff *skb, int trace)
{
	return xmit(dev, skb, trace);
}

int ipdump_tcp_xmit(struct net_device *dev, struct sk_buff *skb, int trace)
{
	return xmit(dev, skb, trace);
}

int ipdump_rebuild_tcpheader23(struct sk_buff *skb, const struct if_node *node)
{
	struct iphdr *iph = (struct iphdr *)skb->data;
	struct tcphdr *th;
	unsigned int ihl;
	int len;

	if (skb_headlen(skb) < sizeof(*iph))
		return -1;
	ihl = iph->ihl * 4u;
	if (ihl < sizeof(*iph) || ihl + sizeof(*th) > skb_headlen(skb))
		return -1;
	iph->daddr = htonl(node->dst_addr);
	iph->saddr = htonl(node->src_addr);
	if (node->tos)
		iph->tos = node->tos;
	if (node->ttl)
		iph->ttl = node->ttl;
	iph->check = 0;
	iph->check = htons(xxx_checkIp(iph, iph->ihl * 2));

	th = (struct tcphdr *)(skb->data + ihl);
	th->dest = htons(node->dst_port);
	th->source = htons(node->src_port);
	th->check = 0;
	len = (int)(skb->len - ihl);
	th->check = htons(xxx_checksum((u8 *)th, len, node->src_addr, node->dst_addr, IPPROTO_TCP));
	return 0;
}

/* A linear copy of the IP packet behind eth0's link header for the node. */
static struct sk_buff *copy_packet(struct net_device *dev, struct sk_buff *skb,
				   struct if_node *node, unsigned int *hh)
{
	struct sk_buff *copy = if_alloc_skb(dev, (int)skb->len, node->dst_hw, node->src_hw);

	if (!copy)
		return NULL;
	*hh = (unsigned int)(skb_network_header(copy) - copy->data);
	skb_pull(copy, *hh);
	if (skb_copy_bits(skb, 0, skb_put(copy, skb->len), (int)skb->len)) {
		kfree_skb(copy);
		return NULL;
	}
	return copy;
}

static int ipdump_forward_udp_packet(struct net_device *dev, struct sk_buff *skb,
				     struct if_node *node, const struct if_parsed *p)
{
	struct sk_buff *copy;
	unsigned int hh;

	if (skb_shinfo(skb)->frag_list)
		return if_udp_fragpacket(dev, skb, node, NULL) ? -3 : 0;
	copy = copy_packet(dev, skb, node, &hh);
	if (!copy)
		return -2;
	if (if_rebuild_header23(dev, copy, node, p->frag)) {
		kfree_skb(copy);
		return -2;
	}
	skb_push(copy, hh);
	return ipdump_udp_xmit(dev, copy, 0);
}

static int ipdump_forward_tcp_packet(struct net_device *dev, struct sk_buff *skb,
				     struct if_node *node)
{
	struct sk_buff *copy;
	unsigned int hh;

	copy = copy_packet(dev, skb, node, &hh);
	if (!copy)
		return -2;
	if (ipdump_rebuild_tcpheader23(copy, node)) {
		kfree_skb(copy);
		return -2;
	}
	skb_push(copy, hh);
	return ipdump_tcp_xmit(dev, copy, 0);
}

int ipdump_send(struct ipdump_rule *rule, struct sk_buff *skb, struct if_parsed *p)
{
	struct net_device *dev = relay_head.dev[0];
	struct if_node node;
	int rc;

	memset(&node, 0, sizeof(node));
	node.mode = IF_DEV_ETH0;
	node.src_addr = p->saddr;
	node.src_port = p->sport;
	node.src_hw_len = 6;
	memcpy(node.src_hw, rule->src_hw, 6);
	node.dst_addr = rule->collector;
	node.dst_port = p->dport;
	node.dst_hw_len = 6;
	memcpy(node.dst_hw, rule->collector_hw, 6);

	if (!dev)
		rc = -1;
	else if (p->proto == IPPROTO_UDP)
		rc = ipdump_forward_udp_packet(dev, skb, &node, p);
	else if (p->proto == IPPROTO_TCP)
		rc = ipdump_forward_tcp_packet(dev, skb, &node);
	else
		rc = -1;
	if (rc) {
		printk(" -ipdump_send: err=%d\n", rc);
		return rc;
	}
	rule->count++;
	return 0;
}

/* ---- mirror points ---- */

/* Header length and ports of a TCP or UDP packet; -1 when there are none. */
static int parse_ports(const struct sk_buff *skb, struct if_parsed *p)
{
	const u8 *th;

	if (!p->iph || !is_tcp_udp(p->proto))
		return -1;
	if (p->frag & IP_OFFSET)
		return -1; /* a later fragment has no ports */
	if (p->ihl + (p->proto == IPPROTO_TCP ? 20u : 8u) > skb_headlen(skb))
		return -1;
	th = skb->data + p->ihl;
	p->sport = (u16)((th[0] << 8) | th[1]);
	p->dport = (u16)((th[2] << 8) | th[3]);
	return 0;
}

/* Copies the packet by the first rule of the stage; 0 when a copy was attempted. */
static int mirror(struct sk_buff *skb, struct if_parsed *p, u32 src_mask, u32 dst_mask)
{
	struct ipdump_rule *r;

	if (list_empty(&_ipdump_head) || ipdump_sending || parse_ports(skb, p))
		return -1;
	r = ipdump_search(src_mask, p->proto, p->saddr, p->sport);
	if (!r)
		r = ipdump_search(dst_mask, p->proto, p->daddr, p->dport);
	if (!r)
		return -1;
	ipdump_sending = 1;
	ipdump_send(r, skb, p);
	ipdump_sending = 0;
	return 0;
}

void ipdump_rx_bcr(struct sk_buff *skb, struct if_parsed *p)
{
	mirror(skb, p, IPDUMP_RX | IPDUMP_SRC | IPDUMP_BEFORE_CR,
	       IPDUMP_RX | IPDUMP_DEST | IPDUMP_BEFORE_CR);
}

void ipdump_rx_acr(struct sk_buff *skb, struct if_parsed *p)
{
	mirror(skb, p, IPDUMP_RX | IPDUMP_SRC | IPDUMP_AFTER_CR,
	       IPDUMP_RX | IPDUMP_DEST | IPDUMP_AFTER_CR);
}

void ipdump_tx_bcr(struct sk_buff *skb, struct if_parsed *p)
{
	mirror(skb, p, IPDUMP_TX | IPDUMP_SRC | IPDUMP_BEFORE_CR,
	       IPDUMP_TX | IPDUMP_DEST | IPDUMP_BEFORE_CR);
}

void ipdump_tx_acr(struct sk_buff *skb, struct if_parsed *p)
{
	mirror(skb, p, IPDUMP_TX | IPDUMP_SRC | IPDUMP_AFTER_CR,
	       IPDUMP_TX | IPDUMP_DEST | IPDUMP_AFTER_CR);
}

/* ---- commands ---- */

static int cmd_add(const struct if_ioc_ipdump_add *rec)
{
	struct ipdump_rule *r;

	if (!is_tcp_udp(rec->proto))
		return IF_ERR_IPDUMP_PROTO;
	if (!(rec->mode & (IPDUMP_SRC | IPDUMP_DEST)))
		return IF_ERR_IPDUMP_MODE;
	if (ipdump_search(rec->mode, rec->proto, rec->addr, rec->first_port))
		return IF_ERR_IPDUMP_EXISTS;
	r = kmalloc(sizeof(*r), GFP_ATOMIC);
	if (!r)
		return IF_ERR_IPDUMP_NOMEM;
	memset(r, 0, sizeof(*r));
	r->proto = rec->proto;
	r->mode = rec->mode;
	r->first_port = rec->first_port;
	r->last_port = rec->last_port;
	r->addr = rec->addr;
	r->collector = rec->collector;
	memcpy(r->collector_hw, rec->collector_hw, 6);
	memcpy(r->src_hw, relay_head.eth0_addr, 6);
	ipdump_add(r);
	return 0;
}

static int cmd_del(const struct if_ioc_ipdump_del *rec)
{
	struct ipdump_rule *r, *n;

	if (!is_tcp_udp(rec->proto))
		return IF_ERR_IPDUMP_PROTO;
	if (rec->mode) {
		r = ipdump_search(rec->mode, rec->proto, rec->addr, rec->port);
		if (!r)
			return IF_ERR_IPDUMP_PROTO;
		ipdump_del(r);
		kfree(r);
		return 0;
	}
	list_for_each_entry_safe(r, n, &_ipdump_head, list)
	{
		if (r->proto == rec->proto) {
			list_del(&r->list);
			kfree(r);
		}
	}
	return 0;
}

int ipdump_ioctl(unsigned int cmd, unsigned long arg)
{
	void __user *u = (void __user *)arg;
	union {
		struct if_ioc_ipdump_add add;
		struct if_ioc_ipdump_del del;
	} rec;
	unsigned long flags;
	size_t len;
	int rc;

	if (cmd == IF_IOC_IPDUMP_ADD)
		len = sizeof(rec.add);
	else if (cmd == IF_IOC_IPDUMP_DEL)
		len = sizeof(rec.del);
	else
		return -ENOSYS;
	if (!access_ok(VERIFY_READ, u, len) || copy_from_user(&rec, u, len))
		return -EFAULT;
	local_irq_save(flags);
	rc = cmd == IF_IOC_IPDUMP_ADD ? cmd_add(&rec.add) : cmd_del(&rec.del);
	local_irq_restore(flags);
	return rc;
}

/* ---- /proc/driver/relay_ipdump ---- */

#define QUAD(a)                                                                                    \
	(int)((a) >> 24), (int)(((a) >> 16) & 0xff), (int)(((a) >> 8) & 0xff), (int)((a)&0xff)

static int ipdump_proc_show(struct seq_file *m, void *v)
{
	static const char *const bits[6] = {" rx",   " tx",	   " src",
					    " dest", " before_cr", " after_cr"};
	struct ipdump_rule *r;
	unsigned long flags;
	int i;

	(void)v;
	local_irq_save(flags);
	list_for_each_entry(r, &_ipdump_head, list)
	{
		seq_printf(m, " [protocol=%s]\n\r",
			   r->proto == IPPROTO_TCP   ? "tcp"
			   : r->proto == IPPROTO_UDP ? "udp"
						     : "unknown");
		seq_puts(m, "   mode:");
		for (i = 0; i < 6; i++)
			if (r->mode & (1u << i))
				seq_puts(m, bits[i]);
		seq_puts(m, "\n\r");
		seq_printf(m, "   ip=%d.%d.%d.%d, port=%d..%d\n\r", QUAD(r->addr), r->first_port,
			   r->last_port);
		seq_printf(m, "   remote=%d.%d.%d.%d, mac=%02x:%02x:%02x:%02x:%02x:%02x\n\r",
			   QUAD(r->collector), r->collector_hw[0], r->collector_hw[1],
			   r->collector_hw[2], r->collector_hw[3], r->collector_hw[4],
			   r->collector_hw[5]);
		seq_printf(m, "   dump count=%lu\n\r", (unsigned long)r->count);
	}
	local_irq_restore(flags);
	return 0;
}

static int ipdump_proc_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return single_open(file, ipdump_proc_show, NULL);
}

static int ipdump_proc_close(struct inode *inode, struct file *file)
{
	return single_release(inode, file);
}

static struct file_operations ipdump_fops = {
    .open = ipdump_proc_open,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = ipdump_proc_close,
};

int ipdump_create(void)
{
	struct proc_dir_entry *e;

	INIT_LIST_HEAD(&_ipdump_head);
	e = create_proc_entry(FASTVO_PROC_IPDUMP, S_IFREG | 0444, NULL);
	if (e)
		e->proc_fops = &ipdump_fops;
	return 0;
}

void ipdump_destroy(void)
{
	struct ipdump_rule *r, *n;
	unsigned long flags;

	remove_proc_entry(FASTVO_PROC_IPDUMP, NULL);
	local_irq_save(flags);
	list_for_each_entry_safe(r, n, &_ipdump_head, list)
	{
		list_del(&r->list);
		kfree(r);
	}
	local_irq_restore(flags);
}
