/*
 * The relay files under /proc/driver and the single-packet capture.
 * "relay_stat" and "relay_ports" show the counters, "relay_dump" the one
 * captured packet; a write to "relay_dump" arms the capture with a filter
 * text or stops it.  "relay_crypt" and "relay_srtp" show the IPsec and
 * SRTP tables.  Files that can show decrypted media or keys are readable
 * by root only.
 *
 * The capture record is written by the packet path (softirq) and by the
 * writer with interrupts masked; its filter address and port change only
 * while it is not armed, when the packet path does not read them.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/slab.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/time.h>
#include <asm/system.h>
#include <asm/uaccess.h>
#include <asm/arch/soc.h>

#include "kmod/hooks.h"
#include "kmod/relay.h"
#include "kmod/fastvo.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/families.h"
#include "kmod/esp.h"
#include "kmod/srtp.h"

#define DUMP_TEXT_MAX 100

struct if_packet_dump packet_dump;

/* ---- capture ---- */

void if_dump_pakcet(struct sk_buff *skb, int offset, struct if_packet_dump *filter)
{
	struct sk_buff *frag;
	struct timeval tv;
	unsigned int n, total;
	const u8 *from = skb->data + offset; /* offset < 0 takes in the link header */

	if (!filter->buf || !filter->size)
		return;
	do_gettimeofday(&tv);
	filter->sec = (u32)(tv.tv_sec + soc_diff_time);
	filter->usec = (u32)tv.tv_usec;
	if (from < skb->head)
		from = skb->head;
	if (skb_shinfo(skb)->frag_list && offset < 0) {
		n = min_t(unsigned int, (unsigned int)(skb_tail_pointer(skb) - from), filter->size);
		memcpy(filter->buf, from, n);
		total = n;
		for (frag = skb_shinfo(skb)->frag_list; frag; frag = frag->next) {
			if (total + frag->len > filter->size)
				break;
			memcpy(filter->buf + total, frag->data, frag->len);
			total += frag->len;
		}
	} else {
		total = min_t(unsigned int, (unsigned int)(skb_tail_pointer(skb) - from), filter->size);
		memcpy(filter->buf, from, total);
	}
	filter->len = (s32)total;
	filter->link_len = skb->dev ? skb->dev->hard_header_len : 14;
}

static int capture_matches(const struct if_parsed *p, u32 flags, u32 addr, u16 port)
{
	int src = (flags & IF_DUMP_SRC) != 0;

	if (!(flags & IF_DUMP_TX)) {
		if (!src)
			return p->daddr == addr && p->dport == port;
		return p->sport == port && (!addr || addr == p->saddr);
	}
	if (!src)
		return p->dport == port && (!addr || addr == p->daddr);
	return p->saddr == addr && p->sport == port;
}

void if_capture_check(struct sk_buff *skb, const struct if_parsed *p, int tx, int crypto,
		      int offset)
{
	u32 f = packet_dump.flags;

	if ((f & (IF_DUMP_ARMED | IF_DUMP_CAPTURED)) != IF_DUMP_ARMED || !packet_dump.buf)
		return;
	if (!!(f & IF_DUMP_TX) != !!tx || !!(f & IF_DUMP_CRYPTO) != !!crypto)
		return;
	if (!capture_matches(p, f, packet_dump.addr, packet_dump.port))
		return;
	if_dump_pakcet(skb, offset, &packet_dump);
	packet_dump.flags |= IF_DUMP_CAPTURED;
}

/* ---- shows ---- */

static int if_relay_show_stat(struct seq_file *m, void *v)
{
	struct if_walk w = IF_WALK_INIT;
	unsigned long rx = 0, tx = 0, drop = 0, drop_ssrc = 0, mc_gen = 0, sec, usec, flags;
	struct if_head *h;

	(void)v;
	local_irq_save(flags);
	sec = relay_head.cpu_sec;
	usec = relay_head.cpu_usec;
	while ((h = if_head_walk(&w))) {
		rx += h->rx;
		tx += h->tx;
		drop += h->drop;
		drop_ssrc += h->drop_ssrc;
		mc_gen += h->mc_gen;
	}
	local_irq_restore(flags);
	seq_printf(m, RELAY_STAT_VERSION_FMT, if_version);
	seq_printf(m, RELAY_STAT_CPU_FMT, sec, usec);
	seq_printf(m, RELAY_STAT_TOTAL_FMT, rx, tx, drop, drop_ssrc, mc_gen);
	return 0;
}

static const char *dev_name_of(u32 code)
{
	if (code == IF_DEV_ETH0)
		return "net";
	if (code == IF_DEV_ETH1)
		return "dsp";
	return "lo";
}

static void show_endpoint(struct seq_file *m, const char *tag, u32 a, u16 port, const u8 *hw)
{
	seq_printf(m, "\t     %s %d.%d.%d.%d:%d %02x:%02x:%02x:%02x:%02x:%02x\n\r", tag,
		   (int)(a >> 24), (int)((a >> 16) & 255), (int)((a >> 8) & 255), (int)(a & 255),
		   port, hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
}

static int if_relay_show_ports(struct seq_file *m, void *v)
{
	struct if_walk w = IF_WALK_INIT;
	unsigned long flags;
	struct if_head *h;
	struct if_node *n;
	int i;

	(void)v;
	local_irq_save(flags);
	seq_puts(m, RELAY_PORTS_TITLE);
	while ((h = if_head_walk(&w))) {
		seq_printf(m, RELAY_PORTS_LINE_FMT, (unsigned int)h->port, (unsigned long)h->rx,
			   (unsigned long)h->tx, (unsigned long)h->drop,
			   (unsigned long)h->drop_ssrc, (unsigned long)h->drop_cr,
			   (unsigned long)h->mc_gen);
		if (h->type & IF_HEAD_FIXED_SSRC)
			seq_printf(m, "      f_ssrc: %08x\n\r", h->ssrc);
		else if (h->type & IF_HEAD_LEARN_SSRC)
			seq_printf(m, "      nf_ssrc: %08x, s_cnt=%lu, r_cnt=%lu\n\r", h->ssrc,
				   (unsigned long)h->learn_n, (unsigned long)h->learn_cnt);
		i = 0;
		list_for_each_entry(n, &h->nodes, list)
		{
			seq_printf(m, "\t[%02d] %10lu     out_dev: %s\n\r", i++,
				   (unsigned long)n->tx, dev_name_of(n->mode & IF_NODE_DEV_MASK));
			show_endpoint(m, "src", n->src_addr, n->src_port, n->src_hw);
			show_endpoint(m, "dst", n->dst_addr, n->dst_port, n->dst_hw);
		}
	}
	local_irq_restore(flags);
	return 0;
}

static int if_relay_show_dump(struct seq_file *m, void *v)
{
	const struct if_packet_dump *d = &packet_dump;
	unsigned long flags;
	s32 i;

	(void)v;
	local_irq_save(flags);
	if ((d->flags & (IF_DUMP_ARMED | IF_DUMP_CAPTURED)) == (IF_DUMP_ARMED | IF_DUMP_CAPTURED)) {
		seq_printf(m, RELAY_DUMP_HEAD_FMT, (int)(d->addr >> 24),
			   (int)((d->addr >> 16) & 255), (int)((d->addr >> 8) & 255),
			   (int)(d->addr & 255), d->port, (d->flags & IF_DUMP_SRC) ? "src" : "dest",
			   (d->flags & IF_DUMP_TX) ? "tx" : "rx",
			   (d->flags & IF_DUMP_CRYPTO) ? "crypto" : "no", (int)d->link_len, d->sec,
			   d->usec);
		seq_puts(m, RELAY_DUMP_PACKET);
		for (i = 0; i < d->len && (u32)i < d->size; i++)
			seq_printf(m, "%02x", d->buf[i]);
	} else {
		seq_puts(m, RELAY_DUMP_EMPTY);
	}
	local_irq_restore(flags);
	return 0;
}

static int show_crypt(struct seq_file *m, void *v)
{
	(void)v;
	return crypto_show(m);
}

static int show_srtp(struct seq_file *m, void *v)
{
	(void)v;
	return srtp_show(m);
}

/* ---- arming ---- */

int if_proc_write_dump(struct file *file, const char __user *buffer, unsigned long count,
		       void *data)
{
	char text[DUMP_TEXT_MAX + 1];
	unsigned long flags;
	const char *s;
	u32 set, addr = 0;
	u16 port;

	(void)file;
	(void)data;
	if (count > DUMP_TEXT_MAX)
		return -EINVAL;
	if (copy_from_user(text, buffer, count))
		return -EFAULT;
	text[count] = 0;

	if (strstr(text, "stop")) {
		local_irq_save(flags);
		packet_dump.flags &= ~(IF_DUMP_ARMED | IF_DUMP_CAPTURED);
		local_irq_restore(flags);
		return (int)count;
	}
	if (packet_dump.flags & IF_DUMP_ARMED)
		return -EBUSY;
	s = strstr(text, "port=");
	if (!s)
		return -ESRCH;
	port = (u16)simple_strtoul(s + 5, NULL, 10);
	set = 0;
	s = strstr(text, "dir=");
	if (s && !strncmp(s + 4, "tx", 2))
		set |= IF_DUMP_TX;
	s = strstr(text, "ip=");
	if (s)
		addr = (u32)simple_strtoul(s + 3, NULL, 16);
	if (strstr(text, "crypto"))
		set |= IF_DUMP_CRYPTO;
	if (strstr(text, "src"))
		set |= IF_DUMP_SRC;

	packet_dump.addr = addr;
	packet_dump.port = port;
	local_irq_save(flags);
	packet_dump.flags = (packet_dump.flags & ~(IF_DUMP_SRC | IF_DUMP_TX | IF_DUMP_CRYPTO)) |
			    set | IF_DUMP_ARMED;
	local_irq_restore(flags);
	return (int)count;
}

/* ---- files ---- */

static int open_with(struct file *file, int (*show)(struct seq_file *, void *), size_t size)
{
	char *buf = kmalloc(size, GFP_KERNEL);
	struct seq_file *m;
	int rc;

	if (!buf)
		return -ENOMEM;
	rc = single_open(file, show, NULL);
	if (rc) {
		kfree(buf);
		return rc;
	}
	m = file->private_data;
	m->buf = buf;
	m->size = size;
	return 0;
}

int if_proc_open_stat(struct inode *inode, struct file *file)
{
	(void)inode;
	return open_with(file, if_relay_show_stat, 4096);
}

int if_proc_open_ports(struct inode *inode, struct file *file)
{
	(void)inode;
	return open_with(file, if_relay_show_ports, 24576);
}

int if_proc_open_dump(struct inode *inode, struct file *file)
{
	(void)inode;
	return open_with(file, if_relay_show_dump, 8192);
}

int if_proc_open_crypt(struct inode *inode, struct file *file)
{
	(void)inode;
	return open_with(file, show_crypt, 8192);
}

int if_proc_open_srtp(struct inode *inode, struct file *file)
{
	(void)inode;
	return open_with(file, show_srtp, 16384);
}

static struct file_operations fops_stat = {
    .open = if_proc_open_stat,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};
static struct file_operations fops_ports = {
    .open = if_proc_open_ports,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};
static struct file_operations fops_dump = {
    .open = if_proc_open_dump,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};
static struct file_operations fops_crypt = {
    .open = if_proc_open_crypt,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};
static struct file_operations fops_srtp = {
    .open = if_proc_open_srtp,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};

static const struct {
	const char *name;
	mode_t mode;
	struct file_operations *fops;
	write_proc_t *write;
} files[] = {
    {FASTVO_PROC_STAT, S_IFREG | 0444, &fops_stat, NULL},
    {FASTVO_PROC_PORTS, S_IFREG | 0444, &fops_ports, NULL},
    {FASTVO_PROC_DUMP, S_IFREG | 0600, &fops_dump, if_proc_write_dump},
    {FASTVO_PROC_CRYPT, S_IFREG | 0400, &fops_crypt, NULL},
    {FASTVO_PROC_SRTP, S_IFREG | 0400, &fops_srtp, NULL},
};

static struct proc_dir_entry *create_seq_entry(const char *name, mode_t mode,
					       struct file_operations *f)
{
	struct proc_dir_entry *e = create_proc_entry(name, mode, NULL);

	if (e)
		e->proc_fops = f;
	return e;
}

static void remove_seq_entry(const char *name, struct proc_dir_entry *parent)
{
	remove_proc_entry(name, parent);
}

int if_create_file(void)
{
	struct proc_dir_entry *e;
	unsigned int i;

	packet_dump.flags = 0;
	packet_dump.port = 0;
	packet_dump.len = 0;
	packet_dump.size = 0;
	/* Without its buffer the capture never takes a packet ("empty"). */
	packet_dump.buf = kmalloc(IF_DUMP_BUF_SIZE, GFP_KERNEL);
	packet_dump.size = packet_dump.buf ? IF_DUMP_BUF_SIZE : 0;
	for (i = 0; i < ARRAY_SIZE(files); i++) {
		e = create_seq_entry(files[i].name, files[i].mode, files[i].fops);
		if (!e)
			goto fail;
		e->write_proc = files[i].write;
	}
	return 0;

fail:
	while (i--)
		remove_seq_entry(files[i].name, NULL);
	kfree(packet_dump.buf);
	packet_dump.buf = NULL;
	packet_dump.size = 0;
	return -ENOMEM;
}

void if_remove_file(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(files); i++)
		remove_seq_entry(files[i].name, NULL);
	kfree(packet_dump.buf);
	packet_dump.buf = NULL;
	packet_dump.size = 0;
	packet_dump.flags = 0;
}
