/*
 * Socket buffers: a linear subset of the 2.6.11 sk_buff.  A packet that
 * ip_defrag reassembled keeps its later fragments on the shared info's
 * frag_list (data_len counts their bytes).  Overruns of put/push end the
 * program as the kernel's skb_over_panic would.
 */
#ifndef _LINUX_SKBUFF_H
#define _LINUX_SKBUFF_H

#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <asm/atomic.h>

#ifdef __cplusplus
extern "C" {
#endif

struct net_device;
struct iphdr;
struct udphdr;
struct tcphdr;
struct ethhdr;

struct sk_buff {
	struct sk_buff *next;
	struct sk_buff *prev;
	struct net_device *dev;
	union {
		struct tcphdr *th;
		struct udphdr *uh;
		unsigned char *raw;
	} h;
	union {
		struct iphdr *iph;
		unsigned char *raw;
	} nh;
	union {
		struct ethhdr *ethernet;
		unsigned char *raw;
	} mac;
	char cb[48];
	unsigned int len;
	unsigned int data_len;
	unsigned int csum;
	unsigned char cloned;
	unsigned char pkt_type;
	unsigned char ip_summed;
	unsigned short protocol; /* network order */
	unsigned int priority;
	unsigned int truesize;
	atomic_t users;
	unsigned char *head;
	unsigned char *data;
	unsigned char *tail;
	unsigned char *end;
};

struct skb_shared_info {
	atomic_t dataref;
	unsigned int nr_frags;
	struct sk_buff *frag_list;
};

#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3
#define PACKET_OUTGOING 4

#define CHECKSUM_NONE 0
#define CHECKSUM_HW 1
#define CHECKSUM_UNNECESSARY 2

#define SKB_DATA_ALIGN(x) (((x) + 15u) & ~15u)

#define skb_shinfo(skb) ((struct skb_shared_info *)((skb)->end))

struct sk_buff *alloc_skb(unsigned int size, gfp_t priority);
struct sk_buff *dev_alloc_skb(unsigned int length);
void __kfree_skb(struct sk_buff *skb);
void kfree_skb(struct sk_buff *skb);
#define dev_kfree_skb(skb) kfree_skb(skb)
#define dev_kfree_skb_any(skb) kfree_skb(skb)
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority);
int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len);
int __skb_linearize(struct sk_buff *skb, gfp_t gfp);
void skb_over_panic(struct sk_buff *skb, int len, void *here);
void skb_under_panic(struct sk_buff *skb, int len, void *here);

/* Header access in the later kernels' form, which the module uses so that
 * one source builds on both: the pointers behind them are this layer's. */
static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->tail;
}

static inline void skb_set_tail_pointer(struct sk_buff *skb, const int offset)
{
	skb->tail = skb->data + offset;
}

static inline unsigned char *skb_end_pointer(const struct sk_buff *skb)
{
	return skb->end;
}

static inline unsigned char *skb_network_header(const struct sk_buff *skb)
{
	return skb->nh.raw;
}

static inline void skb_reset_network_header(struct sk_buff *skb)
{
	skb->nh.raw = skb->data;
}

static inline void skb_set_network_header(struct sk_buff *skb, const int offset)
{
	skb->nh.raw = skb->data + offset;
}

static inline int skb_mac_header_was_set(const struct sk_buff *skb)
{
	return skb->mac.raw != NULL;
}

static inline unsigned char *skb_mac_header(const struct sk_buff *skb)
{
	return skb->mac.raw;
}

static inline void skb_reset_mac_header(struct sk_buff *skb)
{
	skb->mac.raw = skb->data;
}

/* Makes the buffer linear in place; 0 or -ENOMEM (the buffer unchanged). */
static inline int skb_linearize(struct sk_buff *skb)
{
	return __skb_linearize(skb, GFP_ATOMIC);
}
static inline struct sk_buff *skb_get(struct sk_buff *skb)
{
	atomic_inc(&skb->users);
	return skb;
}

static inline int skb_is_nonlinear(const struct sk_buff *skb)
{
	return skb->data_len != 0;
}

static inline unsigned int skb_headlen(const struct sk_buff *skb)
{
	return skb->len - skb->data_len;
}

static inline unsigned char *skb_put(struct sk_buff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;

	if (skb_is_nonlinear(skb))
		kh_bug(__FILE__, __LINE__, "skb_put on a non-linear buffer");
	skb->tail += len;
	skb->len += len;
	if (skb->tail > skb->end)
		skb_over_panic(skb, (int)len, __builtin_return_address(0));
	return tmp;
}

static inline unsigned char *skb_push(struct sk_buff *skb, unsigned int len)
{
	skb->data -= len;
	skb->len += len;
	if (skb->data < skb->head)
		skb_under_panic(skb, (int)len, __builtin_return_address(0));
	return skb->data;
}

static inline unsigned char *__skb_pull(struct sk_buff *skb, unsigned int len)
{
	skb->len -= len;
	if (skb->len < skb->data_len)
		kh_bug(__FILE__, __LINE__, "skb_pull into paged data");
	return skb->data += len;
}

static inline unsigned char *skb_pull(struct sk_buff *skb, unsigned int len)
{
	return len > skb->len ? NULL : __skb_pull(skb, len);
}

static inline unsigned int skb_headroom(const struct sk_buff *skb)
{
	return (unsigned int)(skb->data - skb->head);
}

static inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}

static inline void skb_reserve(struct sk_buff *skb, unsigned int len)
{
	skb->data += len;
	skb->tail += len;
}

static inline void skb_trim(struct sk_buff *skb, unsigned int len)
{
	if (skb->len > len) {
		if (skb_is_nonlinear(skb))
			kh_bug(__FILE__, __LINE__, "skb_trim on a non-linear buffer");
		skb->len = len;
		skb->tail = skb->data + len;
	}
}

static inline int pskb_may_pull(struct sk_buff *skb, unsigned int len)
{
	return len <= skb_headlen(skb);
}

#ifdef __cplusplus
}
#endif

#endif
