/*
 * The host side of the kernel-interface layer: what a test or fastvod uses
 * to drive the module as the board's kernel would (load it, run its hooks
 * in softirq context, open its control device, read its /proc files) and
 * to watch it (live allocations, transmitted frames, the kernel log,
 * violations of the atomic-context rules).  The module's own C never
 * includes this header.
 */
#ifndef PLATFORM_KERNEL_KHOST_H
#define PLATFORM_KERNEL_KHOST_H

#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/fs.h>
#include <linux/time.h>
#include <asm/ptrace.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sk_buff;
struct nf_hook_ops;

/* ---- allocator ---- */
long kh_mem_live(void);	      /* kmalloc blocks not yet freed */
long kh_mem_allocs(void);     /* allocations attempted so far */
void kh_mem_fail_nth(long n); /* the n-th allocation from now fails (1 = next); 0 = off */
int kh_mem_fail_hit(void);    /* the armed failure has happened */

/* ---- contexts and checks ----
 * Violations (sleeping or user copies while masked or in softirq, BUG)
 * print "BUG: ..." to the kernel log; by default they also abort. */
void kh_set_abort_on_bug(int on);
long kh_bug_count(void);
void kh_softirq_enter(void);
void kh_softirq_exit(void);
void kh_might_sleep(const char *what);
void kh_set_capable(int on); /* CAP_NET_ADMIN of the calling thread (default on) */

/* ---- kernel log ---- */
void kh_printk_echo(int on);		      /* also write each line to stderr */
size_t kh_printk_read(char *buf, size_t cap); /* the log so far, NUL-terminated */
void kh_printk_clear(void);

/* ---- user memory ---- */
void kh_user_fault(const void *addr, unsigned long len); /* make a range fault */
void kh_user_fault_clear(void);

/* ---- clock, timers ---- */
void kh_jiffies_advance(unsigned long ticks); /* runs the timers that fall due */
void kh_clock_start(void);		      /* a thread that ticks once per 10 ms */
void kh_clock_stop(void);

/* ---- network devices ---- */
struct kh_frame {
	struct kh_frame *next;
	unsigned int len;
	struct timeval stamp;
	unsigned char data[];
};

/* Make eth0, eth1 and lo (idempotent).  eth0 has 00:1a:4d:00:00:01. */
void kh_net_setup(void);
/* Free every device; refuses (returns -1) while one is still referenced. */
int kh_net_teardown(void);
struct net_device *kh_netdev_create(const char *name, unsigned int mtu, const u8 *mac);
void kh_netdev_remove(const char *name);
int kh_netdev_refs(const char *name);
void kh_netdev_set_tag_room(struct net_device *dev, int on); /* answer SIOCDEVPRIVATE */
void kh_netdev_set_busy(struct net_device *dev, int count);  /* next transmits report busy */
/* Take the oldest transmitted frame of a device (caller frees it with free()). */
struct kh_frame *kh_netdev_pop(struct net_device *dev);
unsigned int kh_netdev_queued(struct net_device *dev);
void kh_netdev_flush(struct net_device *dev);
/* Write every later transmitted frame of every device to a pcap file. */
int kh_pcap_open(const char *path);
void kh_pcap_close(void);
/* A private statistics block of eth0's driver begins its priv. */
struct net_device_stats *kh_netdev_stats(struct net_device *dev);

/* ---- netfilter ---- */
/* Run the hooks of one point in softirq context; NF_DROP frees the buffer. */
unsigned int kh_nf_hook(int pf, unsigned int hooknum, struct sk_buff **pskb, struct net_device *in,
			struct net_device *out);
int kh_nf_hook_count(int pf, unsigned int hooknum);
void kh_nf_fail_register(int nth); /* the nth nf_register_hook from now fails */
/* Build a buffer from a frame or an IP packet (data at the IP header). */
struct sk_buff *kh_skb_from_ip(struct net_device *dev, const void *ip, unsigned int len);
/* Reassembly queues held by ip_defrag. */
int kh_defrag_queues(void);
void kh_defrag_flush(void);

/* ---- character devices ---- */
int kh_chrdev_registered(unsigned int major, const char **name);
struct file *kh_chrdev_open(unsigned int major, unsigned int flags, int *err);
long kh_chrdev_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int kh_chrdev_close(struct file *file);

/* ---- /proc ---- */
int kh_proc_exists(const char *path); /* e.g. "driver/relay_stat" */
mode_t kh_proc_mode(const char *path);
int kh_proc_count(void);
/* Open, read everything (up to cap - 1 bytes, NUL-terminated), release. */
ssize_t kh_proc_read(const char *path, char *buf, size_t cap);
ssize_t kh_proc_write(const char *path, const char *text, size_t len);

/* ---- tasks ---- */
/* The saved user registers task_pt_regs() gives for pid; NULL forgets them. */
void kh_set_user_regs(pid_t pid, const struct pt_regs *regs);

/* ---- SoC registers ---- */
void kh_reg_set(unsigned long addr, u32 value);

#ifdef __cplusplus
}
#endif

#endif
