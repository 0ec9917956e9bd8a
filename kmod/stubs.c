/*
 * Weak stand-ins for the families not built yet.  Each answers "not
 * mine": commands give -ENOSYS, hooks accept, set-up succeeds with
 * nothing to do.  A family's real function replaces its stand-in at link
 * time (the module is linked whole).
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/netfilter.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <asm/system.h>

#include "kmod/families.h"
#include "kmod/esp.h"
#include "kmod/srtp.h"

/* Gives the module link-time defaults for its optional parts, so hook registration, command
   dispatch and proc set-up have something to call. The weak functions are independent of one
   another and share no state. The larger share of the code serves the proc entries: one table
   drives both their creation and their removal, and opening an entry leads through single_open to
   a show function that prints nothing or hands over to the crypto or SRTP report. */
__weak void rfc2833_init(void)
{
}

__weak int rfc2833_rcv_set(struct if_head *head, void *rec)
{
	(void)head;
	/* A real record is refused with -1, while a NULL record succeeds because there is nothing to
	   set. */
	return rec ? -1 : 0;
}

__weak int rfc2833_send_set(struct if_head *head, void *rec)
{
	(void)head;
	return rec ? -1 : 0;
}

__weak int rfc2833_ioctl(unsigned int cmd, unsigned long arg)
{
	(void)cmd;
	(void)arg;
	return -ENOSYS;
}

__weak int ipdump_create(void)
{
	return 0;
}

__weak void ipdump_destroy(void)
{
}

__weak int ipdump_ioctl(unsigned int cmd, unsigned long arg)
{
	(void)cmd;
	(void)arg;
	return -ENOSYS;
}

__weak int ipblock_create(void)
{
	return 0;
}

__weak void ipblock_destroy(void)
{
}

__weak int ipblock_ioctl(unsigned int cmd, unsigned long arg)
{
	(void)cmd;
	(void)arg;
	return -ENOSYS;
}

__weak int if_proc_trace(unsigned long arg)
{
	(void)arg;
	return -ENOSYS;
}

__weak unsigned int if_prerouting_fn(unsigned int hooknum, struct sk_buff **pskb,
				     const struct net_device *in, const struct net_device *out,
				     int (*okfn)(struct sk_buff *))
{
	(void)hooknum;
	(void)pskb;
	(void)in;
	(void)out;
	(void)okfn;
	/* The netfilter verdict must be explicit: zero is NF_DROP, so a stub returning 0 would discard
	   the traffic passing this hook. */
	return NF_ACCEPT;
}

__weak unsigned int if_postrouting_fn(unsigned int hooknum, struct sk_buff **pskb,
				      const struct net_device *in, const struct net_device *out,
				      int (*okfn)(struct sk_buff *))
{
	(void)hooknum;
	(void)pskb;
	(void)in;
	(void)out;
	(void)okfn;
	return NF_ACCEPT;
}

/* The transmit without mirror, capture or protection. */
__weak int if_fwd_xmit(struct net_device *dev, struct sk_buff *skb, int trace, struct if_head *head)
{
	(void)trace;
	(void)head;
	/* Set before either path, since dev_queue_xmit takes the output device from the skb itself. */
	skb->dev = dev;
	if (irqs_disabled()) {
		/* With interrupts off the queueing layer may not be entered, so the driver is called
		   directly. Any result but NETDEV_TX_OK leaves the skb with the caller, hence the free. */
		if (dev->hard_start_xmit(skb, dev) != NETDEV_TX_OK)
			kfree_skb(skb);
		return 0;
	}
	dev_queue_xmit(skb);
	return 0;
}

/* The five relay files, registered with empty reports until built. */
static int show_empty(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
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

static int open_empty(struct inode *inode, struct file *file)
{
	(void)inode;
	return single_open(file, show_empty, NULL);
}

static int open_crypt(struct inode *inode, struct file *file)
{
	(void)inode;
	return single_open(file, show_crypt, NULL);
}

static int open_srtp(struct inode *inode, struct file *file)
{
	(void)inode;
	return single_open(file, show_srtp, NULL);
}

static struct file_operations fops_empty = {
    .open = open_empty,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};
static struct file_operations fops_crypt = {
    .open = open_crypt,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};
static struct file_operations fops_srtp = {
    .open = open_srtp,
    .read = seq_read,
    .llseek = seq_lseek,
    .release = single_release,
};

/* Shared by if_create_file and if_remove_file, so a row added here is both registered and removed. */
static const struct {
	const char *name;
	mode_t mode;
	struct file_operations *fops;
} relay_files[] = {
    {"driver/relay_stat", S_IFREG | 0444, &fops_empty},
    {"driver/relay_ports", S_IFREG | 0444, &fops_empty},
    {"driver/relay_dump", S_IFREG | 0644, &fops_empty},
    {"driver/relay_crypt", S_IFREG | 0444, &fops_crypt},
    {"driver/relay_srtp", S_IFREG | 0444, &fops_srtp},
};

__weak void if_remove_file(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(relay_files); i++)
		remove_proc_entry(relay_files[i].name, NULL);
}

__weak int if_create_file(void)
{
	unsigned int i;
	struct proc_dir_entry *e;

	for (i = 0; i < ARRAY_SIZE(relay_files); i++) {
		e = create_proc_entry(relay_files[i].name, relay_files[i].mode, NULL);
		if (!e) {
			/* Undoes what was registered, newest first: a failure at i = 2 removes entries 1 and 0
			   and skips the one that was not created. */
			while (i--)
				remove_proc_entry(relay_files[i].name, NULL);
			return -ENOMEM;
		}
		e->proc_fops = relay_files[i].fops;
	}
	return 0;
}
