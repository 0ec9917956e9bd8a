/*
 * The receive and transmit path of the relay: the parsed-packet record
 * that the hooks hand to the firewall, mirroring, proxy and capture code,
 * the forwarding functions, the single-packet capture, and the entry
 * points of the families that the path calls (RFC 2833, ipdump, ipblock,
 * the proxy).
 *
 * Everything here runs in softirq context (or with interrupts masked)
 * and never sleeps.
 */
#ifndef KMOD_HOOKS_H
#define KMOD_HOOKS_H

#include <linux/types.h>
#include <linux/time.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>

struct if_head;
struct if_node;
struct if_gen;
struct iphdr;

/* One per hook call; zeroed on entry. */
struct if_parsed {
	struct iphdr *iph;
	u8 proto;
	u16 id;
	u16 frag;  /* flags and offset, host order */
	u16 ihl;   /* bytes */
	u32 saddr; /* host order */
	u32 daddr;
	void *th; /* UDP or TCP header, or NULL */
	u16 sport;
	u16 dport;
	u8 *payload; /* UDP payload in the linear part, or NULL */
	u16 plen;    /* packet length - IP header - 8 */
};

/* Nested head loops stop here (a cycle of looping heads ends as a failure). */
#define IF_LOOP_DEPTH 8
#define IF_ERR_LOOP_DEPTH (-104)

/* ---- hooks (hooks.c) ---- */
void prof_gettime(struct timeval *tv);
void prof_uptime(u32 *total_sec, u32 *total_usec, const struct timeval *start,
		 const struct timeval *end);
int if_parse_ip(const struct sk_buff *skb, struct if_parsed *p);
void if_parse_udp(const struct sk_buff *skb, struct if_parsed *p);

/* ---- forwarding (forward.c) ---- */
struct net_device *if_fwd_dev(u32 code);
int if_forward_packet(int mc, struct sk_buff *skb, struct if_node *node, struct if_head *head);
int if_forward_uc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head);
int if_forward_mc_packet(struct sk_buff *skb, struct if_node *node, struct if_head *head);
int if_mcloop_packet(struct sk_buff *skb, struct if_node *node);
int if_generate_mc_packet(struct sk_buff *skb, struct if_gen *gen, struct if_head *head);
int if_forward_ip_packet(struct sk_buff *skb, struct if_node *node);
/* Whether a copy to (daddr, dport) leaving dev for head gets ESP or SRTP. */
int if_fwd_protected(struct net_device *dev, struct if_head *head, u32 daddr, u16 dport);
int if_forward_check_loop(struct sk_buff *skb, struct if_node *node);
struct if_node *if_get_uc_loop(struct if_head *head);
int if_loopback_uc_relayed(struct sk_buff *skb, struct if_node *node);
int if_loopback_uc_no_relayed(struct sk_buff *skb);
int if_loopback_mc_relayed(struct sk_buff *skb);
int if_filter_ssrc(struct if_head *head, const u8 *rtp, int len);
void if_display_skb(const struct sk_buff *skb);
void if_dump_hex(const void *addr, int len);

/* ---- capture (relay_proc.c) ---- */
#define IF_DUMP_ARMED 0x01
#define IF_DUMP_CAPTURED 0x02
#define IF_DUMP_SRC 0x04
#define IF_DUMP_TX 0x08
#define IF_DUMP_CRYPTO 0x10
#define IF_DUMP_BUF_SIZE 3020

struct if_packet_dump {
	u32 flags;
	u32 addr; /* host order, 0 = any where matching allows it */
	u16 port;
	u32 link_len;
	u32 sec, usec;
	s32 len;
	u8 *buf;
	u32 size;
};

extern struct if_packet_dump packet_dump;

void if_dump_pakcet(struct sk_buff *skb, int offset, struct if_packet_dump *filter);
/* Captures the packet when the armed filter of this stage matches it;
 * link offset as for if_dump_pakcet. */
void if_capture_check(struct sk_buff *skb, const struct if_parsed *p, int tx, int crypto,
		      int offset);

struct file;
struct inode;
int if_proc_write_dump(struct file *file, const char __user *buffer, unsigned long count,
		       void *data);
int if_proc_open_stat(struct inode *inode, struct file *file);
int if_proc_open_ports(struct inode *inode, struct file *file);
int if_proc_open_dump(struct inode *inode, struct file *file);
int if_proc_open_crypt(struct inode *inode, struct file *file);
int if_proc_open_srtp(struct inode *inode, struct file *file);

/* ---- the families the path calls ---- */
int ipblock_proc_rx(struct sk_buff *skb, struct if_parsed *p);
void ipdump_rx_bcr(struct sk_buff *skb, struct if_parsed *p);
void ipdump_rx_acr(struct sk_buff *skb, struct if_parsed *p);
void ipdump_tx_bcr(struct sk_buff *skb, struct if_parsed *p);
void ipdump_tx_acr(struct sk_buff *skb, struct if_parsed *p);
int proxy_medin_udp(struct sk_buff *skb, struct if_parsed *p);
int proxy_sigin_udp(struct sk_buff *skb, struct if_parsed *p);
int proxy_medin_loop(struct sk_buff *skb, struct if_node *node);
void proxy_medstat_loop(struct if_node *node);
int rfc2833_in_process(struct if_head *head, u8 *rtp, int len);
int rfc2833_out_process(struct if_head *head, struct sk_buff *skb);
/* Whether the head's receive block takes packets from this source (its
 * source check off, or the source equal to the block's). */
int rfc2833_rcv_accepts(const struct if_head *head, u32 saddr, u16 sport);

#endif
