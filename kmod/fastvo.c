/*
 * fastvo: module load and unload, and the control device "/dev/vivizaz"
 * through which gwapp drives the fast path.  The device is a plain
 * command channel; all relay state is global to the module.
 *
 * DESIGN: every table is set up before the netfilter hooks are
 * registered, and the hooks are the first thing removed at unload, so
 * the packet path never sees a table being built or torn down.  Only a
 * caller with CAP_NET_ADMIN may open the device or issue commands.
 */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/capability.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netfilter_ipv4.h>
#include <linux/socket.h>
#include <asm/system.h>
#include <asm/uaccess.h>
#include <asm/io.h>
#include <asm/arch/soc.h>

#include "kmod/fastvo.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/families.h"
#include "kmod/relay.h"
#include "kmod/packet.h"
#include "kmod/crypto.h"
#include "kmod/esp.h"

MODULE_LICENSE("GPL");

const char if_version[] = IF_VERSION;

static struct nf_hook_ops if_prerouting_ops = {
    .hook = if_prerouting_fn,
    .owner = THIS_MODULE,
    .pf = PF_INET,
    .hooknum = NF_IP_PRE_ROUTING,
    .priority = 0,
};

static struct nf_hook_ops if_postrouting_ops = {
    .hook = if_postrouting_fn,
    .owner = THIS_MODULE,
    .pf = PF_INET,
    .hooknum = NF_IP_POST_ROUTING,
    .priority = 0,
};

static struct file_operations fops = {
    .owner = THIS_MODULE,
    .ioctl = if_ioctl,
    .open = if_open,
    .release = if_close,
};

static void hooks_off(void)
{
	nf_unregister_hook(&if_prerouting_ops);
	nf_unregister_hook(&if_postrouting_ops);
}

/* Heads, ranges, files and rule tables; the hooks are already off. */
static void tables_off(void)
{
	unsigned long flags;

	local_irq_save(flags);
	if_head_release(-1);
	if_ranges_free();
	local_irq_restore(flags);
	if_remove_file();
	ipblock_destroy();
	ipdump_destroy();
	frg_free_buf(&_frg_buf);
}

/* Registers (1) or unregisters (0) the tables, files and hooks. */
static int init_or_cleanup(int init)
{
	if (!init) {
		hooks_off();
		tables_off();
		return 0;
	}
	if (ipdump_create())
		goto fail;
	if (ipblock_create())
		goto out_ipdump;
	if (if_create_file())
		goto out_ipblock;
	rfc2833_init();
	if (nf_register_hook(&if_prerouting_ops)) {
		printk(KERN_ERR "%s:registering hook fail!\n", FASTVO_DEV_NAME);
		goto out_files;
	}
	if (nf_register_hook(&if_postrouting_ops)) {
		printk(KERN_ERR "%s:registering hook fail!\n", FASTVO_DEV_NAME);
		goto out_pre;
	}
	return 0;

out_pre:
	nf_unregister_hook(&if_prerouting_ops);
out_files:
	if_remove_file();
out_ipblock:
	ipblock_destroy();
out_ipdump:
	ipdump_destroy();
fail:
	return -1;
}

static void devs_put(void)
{
	int i;

	for (i = 0; i < 3; i++) {
		if (relay_head.dev[i])
			dev_put(relay_head.dev[i]);
		relay_head.dev[i] = NULL;
	}
}

int __init if_init(void)
{
	static const char *const names[3] = {"eth0", "eth1", "lo"};
	char info[128];
	int i;

	if (proxy_open())
		goto fail;
	memset(info, 0, sizeof(info));
	if (crypto_init(1, info))
		goto out_proxy;

	memset(&relay_head, 0, sizeof(relay_head));
	INIT_LIST_HEAD(&relay_head.list);
	for (i = 0; i < 3; i++)
		relay_head.dev[i] = dev_get_by_name(names[i]);
	if (!relay_head.dev[0] || !relay_head.dev[1] || !relay_head.dev[2]) {
		printk(KERN_ERR "%s:can't get eth devices!\n", FASTVO_DEV_NAME);
		goto out_devs;
	}
	relay_head.eth0_addr_len = (u8)if_copy_macaddr(
	    relay_head.eth0_addr, relay_head.dev[0]->dev_addr, relay_head.dev[0]->addr_len);

	if (init_or_cleanup(1))
		goto out_devs;
	if (register_chrdev(FASTVO_MAJOR, FASTVO_DEV_NAME, &fops)) {
		init_or_cleanup(0);
		printk(KERN_ERR "%s:registering fail!\n", FASTVO_DEV_NAME);
		goto out_devs;
	}

	printk(KERN_INFO "%s:installed (crypto info: %s)\n", FASTVO_DEV_NAME, info);
	printk(KERN_INFO "\trevision:%s\n", if_version);
	printk(KERN_INFO "\t======== EMAC_ARCCTRL=%08x\n", readl((void __iomem *)EMAC_ARCCTRL));
	return 0;

out_devs:
	devs_put();
	crypto_init(0, NULL);
out_proxy:
	proxy_close();
fail:
	return -EINVAL;
}

void __exit if_exit(void)
{
	hooks_off();
	unregister_chrdev(FASTVO_MAJOR, FASTVO_DEV_NAME);
	proxy_close();
	crypto_init(0, NULL);
	tables_off();
	devs_put();
	printk(KERN_INFO "%s:unregister...\n", FASTVO_DEV_NAME);
}

int if_open(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	return capable(CAP_NET_ADMIN) ? 0 : -EPERM;
}

/* Releasing any open file drops every head, range and ESP association. */
int if_close(struct inode *inode, struct file *file)
{
	unsigned long flags;

	(void)inode;
	(void)file;
	crypto_close();
	local_irq_save(flags);
	if_head_release(-1);
	if_ranges_free();
	local_irq_restore(flags);
	return 0;
}

static int version(unsigned long arg)
{
	u32 len = sizeof(if_version); /* with its terminating zero */
	char *buf;
	int rc = 0;

	if (!arg)
		return 0;
	if (!access_ok(VERIFY_WRITE, (void __user *)arg, len))
		return -EFAULT;
	buf = kmalloc(len, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	memcpy(buf, if_version, len);
	if (copy_to_user((void __user *)arg, buf, len))
		rc = -EFAULT;
	kfree(buf);
	return rc;
}

int if_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	if (cmd == IF_IOC_VERSION)
		return version(arg);
	if (cmd == IF_IOC_VERSION_LEN) {
		if (!arg)
			return 200;
		return put_user((u32)sizeof(if_version), (u32 __user *)arg) ? -EFAULT : 0;
	}
	if (cmd == IF_IOC_TRACE)
		return if_proc_trace(arg);
	if (cmd >= 100)
		return crypto_ioctl(inode, file, cmd, arg);
	if (cmd >= PRX_IOC_FIRST)
		return proxy_ioctl(inode, file, cmd, arg);
	switch (cmd) {
	case IF_IOC_RFC2833_SET:
	case IF_IOC_RFC2833_RECV:
	case IF_IOC_RFC2833_SEND:
		return rfc2833_ioctl(cmd, arg);
	case IF_IOC_IPDUMP_ADD:
	case IF_IOC_IPDUMP_DEL:
		return ipdump_ioctl(cmd, arg);
	case IF_IOC_IPBLOCK_ORDER:
	case IF_IOC_IPBLOCK_ADD:
	case IF_IOC_IPBLOCK_DEL:
	case IF_IOC_IPBLOCK_GET:
		return ipblock_ioctl(cmd, arg);
	default:
		return if_relay_ioctl(cmd, arg);
	}
}

module_init(if_init);
module_exit(if_exit);
