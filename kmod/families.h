/*
 * Entry points of the module's other families as the relay core calls
 * them: RFC 2833, ipdump, ipblock, the proxy, the process trace, the
 * netfilter hooks and /proc files, and the relay transmit.
 *
 * The ioctl entry points of the RFC 2833, ipdump and ipblock commands run
 * in process context with interrupts enabled: they copy their record in,
 * mask interrupts around the table work, unmask, and copy the result out.
 */
#ifndef KMOD_FAMILIES_H
#define KMOD_FAMILIES_H

#include <linux/types.h>
#include <linux/fs.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>

struct if_head;
struct if_node;

/* RFC 2833 (commands 18 to 20). */
void rfc2833_init(void);
int rfc2833_rcv_set(struct if_head *head, void *rec);
int rfc2833_send_set(struct if_head *head, void *rec);
int rfc2833_ioctl(unsigned int cmd, unsigned long arg);

/* ipdump (commands 40, 41) and ipblock (45 to 48). */
int ipdump_create(void);
void ipdump_destroy(void);
int ipdump_ioctl(unsigned int cmd, unsigned long arg);
int ipblock_create(void);
void ipblock_destroy(void);
int ipblock_ioctl(unsigned int cmd, unsigned long arg);

/* The proxy (commands 50 to 99) with its thread and timer. */
int proxy_open(void);
void proxy_close(void);
int proxy_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);

/* Process trace (command 17). */
int if_proc_trace(unsigned long arg);

/* Hooks, relay /proc files and capture buffer, relay transmit. */
unsigned int if_prerouting_fn(unsigned int hooknum, struct sk_buff **pskb,
			      const struct net_device *in, const struct net_device *out,
			      int (*okfn)(struct sk_buff *));
unsigned int if_postrouting_fn(unsigned int hooknum, struct sk_buff **pskb,
			       const struct net_device *in, const struct net_device *out,
			       int (*okfn)(struct sk_buff *));
int if_create_file(void);
void if_remove_file(void);
int if_fwd_xmit(struct net_device *dev, struct sk_buff *skb, int trace, struct if_head *head);

#endif
