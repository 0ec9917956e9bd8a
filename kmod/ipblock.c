/*
 * ipblock: the address and port filter of packets received on eth0,
 * commands 45 to 48 and /proc/driver/relay_ipblock.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/families.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/hooks.h"
#include "kmod/ipblock.h"

struct ipblock _ipblock;

static const u8 known_protocols[] = {0,	 1,  2,	 4,  6,	 8,   12,  17,	22,
				     41, 46, 47, 50, 51, 103, 108, 132, 255};

int ipblock_known(int proto)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(known_protocols); i++)
		if (known_protocols[i] == proto)
			return 1;
	return 0;
}

static struct list_head *bucket(int table, int proto)
{
	return &_ipblock.table[table ? 1 : 0][proto & 0xff];
}

static int is_tcp_udp(int proto)
{
	return proto == IPPROTO_TCP || proto == IPPROTO_UDP;
}

void ipblock_setconf(u32 value)
{
	_ipblock.order = value & IPBLOCK_ALLOW_TO_DENY;
}

u32 ipblock_getconf(void)
{
	return _ipblock.order & IPBLOCK_ALLOW_TO_DENY;
}

static int listed(struct list_head *l, struct ipblock_rule *rule)
{
	struct ipblock_rule *r;

	list_for_each_entry(r, l, list) if (r == rule) return 1;
	return 0;
}

struct ipblock_rule *ipblock_add(int table, int proto, struct ipblock_rule *rule)
{
	struct list_head *l = bucket(table, proto);

	if (!rule || listed(l, rule))
		return NULL;
	list_add_tail(&rule->list, l);
	return rule;
}

struct ipblock_rule *ipblock_del(int table, int proto, struct ipblock_rule *rule)
{
	if (!rule || !listed(bucket(table, proto), rule))
		return NULL;
	list_del(&rule->list);
	return rule;
}

static int ports_hold(const struct ipblock_rule *r, u16 port)
{
	return !r->range || (r->first_port <= port && port <= r->last_port);
}

struct ipblock_rule *ipblock_search(int table, int proto, u32 addr, u16 port)
{
	struct ipblock_rule *r;

	list_for_each_entry(r, bucket(table, proto), list)
	{
		if (r->proto != proto || !ports_hold(r, port))
			continue;
		if (addr && r->first_addr && r->netmask && !((addr ^ r->first_addr) & r->netmask) &&
		    r->first_addr <= addr && addr <= r->last_addr)
			return r;
	}
	return NULL;
}

struct ipblock_rule *ipblock_searchbyprotport(int table, int proto, u16 port)
{
	struct ipblock_rule *r;

	list_for_each_entry(r, bucket(table, proto),
			    list) if (r->proto == proto && ports_hold(r, port)) return r;
	return NULL;
}

struct ipblock_rule *ipblock_indexbyprot(int table, int proto, int n)
{
	struct ipblock_rule *r;

	list_for_each_entry(r, bucket(table, proto), list) if (n-- == 0) return r;
	return NULL;
}

struct ipblock_rule *ipblock_index(int table, int n)
{
	struct ipblock_rule *r;
	int proto;

	if (n < 0)
		return NULL;
	for (proto = 0; proto < IPBLOCK_BUCKETS; proto++)
		list_for_each_entry(r, bucket(table, proto), list) if (n-- == 0) return r;
	return NULL;
}

static int same_rule(const struct ipblock_rule *r, u16 fp, u16 lp, u32 fa, u32 la, u32 mask)
{
	return r->first_port == fp && r->last_port == lp && r->first_addr == fa &&
	       r->last_addr == la && r->netmask == mask;
}

/* Whether the protocol's bucket already holds an equal rule. */
static int has_rule(int table, int proto, u16 fp, u16 lp, u32 fa, u32 la, u32 mask)
{
	struct ipblock_rule *r;

	list_for_each_entry(r, bucket(table, proto),
			    list) if (same_rule(r, fp, lp, fa, la, mask)) return 1;
	return 0;
}

/* The protocols a record names: 256 all, else the one number. */
static void proto_span(int proto, int *first, int *last)
{
	if (proto == IPBLOCK_ALL_PROTOCOLS) {
		*first = 0;
		*last = 255;
	} else {
		*first = *last = proto;
	}
}

int ipblock_check_rule(int table, int proto, u16 first_port, u16 last_port, u32 first_addr,
		       u32 last_addr, u32 netmask)
{
	int p, lo, hi, known = 0, found = 0;

	proto_span(proto, &lo, &hi);
	for (p = lo; p <= hi; p++) {
		if (!ipblock_known(p))
			continue;
		known++;
		found += has_rule(table, p, first_port, last_port, first_addr, last_addr, netmask);
	}
	return known == found;
}

/* Destination port of a TCP or UDP packet whose header the linear part holds. */
static void parse_ports(const struct sk_buff *skb, struct if_parsed *p)
{
	const u8 *th;

	if (!p->iph || !is_tcp_udp(p->proto) || p->ihl + 4u > skb_headlen(skb))
		return;
	th = skb->data + p->ihl;
	p->sport = (u16)((th[0] << 8) | th[1]);
	p->dport = (u16)((th[2] << 8) | th[3]);
}

int ipblock_proc_rx(struct sk_buff *skb, struct if_parsed *p)
{
	int first = (_ipblock.order & IPBLOCK_ALLOW_TO_DENY) ? IPBLOCK_ALLOW : IPBLOCK_DENY;
	struct ipblock_rule *a, *b;
	u16 port = 0;

	if (!p->iph)
		return 0;
	if (is_tcp_udp(p->proto)) {
		parse_ports(skb, p);
		port = p->dport;
	}
	a = ipblock_search(first, p->proto, p->saddr, port);
	b = ipblock_search(!first, p->proto, p->saddr, port);
	if (a)
		a->hits++;
	if (b)
		b->hits++;
	if (first == IPBLOCK_ALLOW)
		return b ? 1 : 0;
	if (b)
		return 0;
	if (a)
		return 1;
	return ipblock_searchbyprotport(IPBLOCK_ALLOW, p->proto, port) ? 1 : 0;
}

static int cmd_add(const struct if_ioc_ipblock *rec)
{
	struct ipblock_rule *r;
	int p, lo, hi;

	if (!rec->first_addr || !rec->last_addr || !rec->netmask ||
	    ((rec->first_addr ^ rec->last_addr) & rec->netmask))
		return IF_ERR_IPBLOCK_ADDR;
	if (rec->first_port > rec->last_port)
		return IF_ERR_IPBLOCK_PORT;
	if (ipblock_check_rule(rec->table, rec->proto, rec->first_port, rec->last_port,
			       rec->first_addr, rec->last_addr, rec->netmask))
		return IF_ERR_IPBLOCK_NOTHING_NEW;
	proto_span(rec->proto, &lo, &hi);
	for (p = lo; p <= hi; p++) {
		if (!ipblock_known(p) || has_rule(rec->table, p, rec->first_port, rec->last_port,
						  rec->first_addr, rec->last_addr, rec->netmask))
			continue; /* one equal rule per protocol */
		r = kmalloc(sizeof(*r), GFP_ATOMIC);
		if (!r)
			return IF_ERR_IPBLOCK_NOMEM;
		memset(r, 0, sizeof(*r));
		r->proto = (u16)p;
		r->range = (rec->last_port && is_tcp_udp(p)) ? 1 : 0;
		r->first_port = rec->first_port;
		r->last_port = rec->last_port;
		r->first_addr = rec->first_addr;
		r->last_addr = rec->last_addr;
		r->netmask = rec->netmask;
		ipblock_add(rec->table, p, r);
	}
	return 0;
}

static int cmd_del(const struct if_ioc_ipblock *rec)
{
	struct ipblock_rule *r;
	int p, lo, hi, n = 0;

	proto_span(rec->proto, &lo, &hi);
	for (p = lo; p <= hi; p++) {
		if (!ipblock_known(p))
			continue;
		list_for_each_entry(r, bucket(rec->table, p), list)
		{
			if (same_rule(r, rec->first_port, rec->last_port, rec->first_addr,
				      rec->last_addr, rec->netmask)) {
				list_del(&r->list);
				kfree(r);
				n++;
				break;
			}
		}
	}
	return n ? 0 : IF_ERR_IPBLOCK_NONE;
}

static int cmd_get(struct if_ioc_ipblock_get *rec)
{
	struct ipblock_rule *r;

	if (rec->index < 0) {
		rec->order = ipblock_getconf();
		return 0;
	}
	r = ipblock_index(rec->table, rec->index);
	if (!r)
		return IF_ERR_IPBLOCK_NONE;
	rec->proto = r->proto;
	rec->first_port = r->first_port;
	rec->last_port = r->last_port;
	rec->first_addr = r->first_addr;
	rec->last_addr = r->last_addr;
	rec->netmask = r->netmask;
	rec->hits = r->hits;
	return 0;
}

int ipblock_ioctl(unsigned int cmd, unsigned long arg)
{
	void __user *u = (void __user *)arg;
	union {
		u32 order;
		struct if_ioc_ipblock rule;
		struct if_ioc_ipblock_get get;
	} rec;
	unsigned long flags;
	size_t len;
	int rc;

	switch (cmd) {
	case IF_IOC_IPBLOCK_ORDER:
		len = sizeof(rec.order);
		break;
	case IF_IOC_IPBLOCK_ADD:
	case IF_IOC_IPBLOCK_DEL:
		len = sizeof(rec.rule);
		break;
	case IF_IOC_IPBLOCK_GET:
		len = sizeof(rec.get);
		break;
	default:
		return -ENOSYS;
	}
	if (!access_ok(VERIFY_WRITE, u, len) || copy_from_user(&rec, u, len))
		return -EFAULT;

	local_irq_save(flags);
	switch (cmd) {
	case IF_IOC_IPBLOCK_ORDER:
		ipblock_setconf(rec.order);
		rc = 0;
		break;
	case IF_IOC_IPBLOCK_ADD:
		rc = cmd_add(&rec.rule);
		break;
	case IF_IOC_IPBLOCK_DEL:
		rc = cmd_del(&rec.rule);
		break;
	default:
		rc = cmd_get(&rec.get);
		break;
	}
	local_irq_restore(flags);

	if (cmd == IF_IOC_IPBLOCK_GET && rc == 0 && copy_to_user(u, &rec, len))
		return -EFAULT;
	return rc;
}

/* ---- /proc/driver/relay_ipblock ---- */

#define LINE_WIDTH 100

/* Writes a column at pos; its terminating zero becomes a space unless last. */
static void put_column(char *line, int pos, int last, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

static void put_column(char *line, int pos, int last, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(line + pos, (size_t)(LINE_WIDTH + 1 - pos), fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if (pos + n > LINE_WIDTH)
		n = LINE_WIDTH - pos;
	if (!last && pos + n < LINE_WIDTH)
		line[pos + n] = ' ';
}

#define QUAD(a)                                                                                    \
	(int)((a) >> 24), (int)(((a) >> 16) & 0xff), (int)(((a) >> 8) & 0xff), (int)((a)&0xff)

static void show_rule(struct seq_file *m, const struct ipblock_rule *r)
{
	char line[LINE_WIDTH + 1];

	memset(line, ' ', LINE_WIDTH);
	line[LINE_WIDTH] = 0;
	if (r->proto == IPPROTO_TCP)
		put_column(line, 0, 0, "tcp");
	else if (r->proto == IPPROTO_UDP)
		put_column(line, 0, 0, "udp");
	else if (r->proto == IPBLOCK_ALL_PROTOCOLS)
		put_column(line, 0, 0, "all");
	else
		put_column(line, 0, 0, "%d", r->proto);
	put_column(line, 5, 0, "%d..%d", r->first_port, r->last_port);
	put_column(line, 18, 0, "%d.%d.%d.%d..%d.%d.%d.%d", QUAD(r->first_addr),
		   QUAD(r->last_addr));
	put_column(line, 51, 0, "%d.%d.%d.%d", QUAD(r->netmask));
	put_column(line, 67, 1, "%lu", (unsigned long)r->hits);
	seq_printf(m, "%s\n\r", line);
}

static int ipblock_proc_show(struct seq_file *m, void *v)
{
	static const char *const names[IPBLOCK_TABLES] = {"DENY", "ALLOW"};
	struct ipblock_rule *r;
	unsigned long flags;
	int t, n;

	(void)v;
	local_irq_save(flags);
	seq_printf(m, "order= %s\n\r", ipblock_getconf() ? "allow-to-deny" : "deny-to-allow");
	for (t = 0; t < IPBLOCK_TABLES; t++) {
		if (!ipblock_index(t, 0))
			continue;
		seq_printf(m, "[%s]\n\r", names[t]);
		seq_printf(m, "prot target-port  source-ip                        netmask         "
			      "hit-count\n\r");
		for (n = 0; (r = ipblock_index(t, n)) != NULL; n++)
			show_rule(m, r);
	}
	local_irq_restore(flags);
	return 0;
}

static int ipblock_proc_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return single_open(file, ipblock_proc_show, NULL);
}

static int ipblock_proc_close(struct inode *inode, struct file *file)
{
	return single_release(inode, file);
}

static struct file_operations ipblock_fops = {
    .open = ipblock_proc_open,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = ipblock_proc_close,
};

int ipblock_create(void)
{
	struct proc_dir_entry *e;
	int t, p;

	_ipblock.order = 0;
	for (t = 0; t < IPBLOCK_TABLES; t++)
		for (p = 0; p < IPBLOCK_BUCKETS; p++)
			INIT_LIST_HEAD(&_ipblock.table[t][p]);
	e = create_proc_entry(FASTVO_PROC_IPBLOCK, S_IFREG | 0444, NULL);
	if (e)
		e->proc_fops = &ipblock_fops;
	return 0;
}

void ipblock_destroy(void)
{
	struct ipblock_rule *r, *n;
	unsigned long flags;
	int t, p;

	remove_proc_entry(FASTVO_PROC_IPBLOCK, NULL);
	local_irq_save(flags);
	for (t = 0; t < IPBLOCK_TABLES; t++)
		for (p = 0; p < IPBLOCK_BUCKETS; p++) {
			if (!_ipblock.table[t][p].next)
				continue;
			list_for_each_entry_safe(r, n, &_ipblock.table[t][p], list)
			{
				list_del(&r->list);
				kfree(r);
			}
		}
	local_irq_restore(flags);
}
