/*
 * Socket buffers: allocation from the counted allocator, release by use
 * count with the fragment list, copies.
 */
#include <string.h>

#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>

#include "platform/kernel/khost.h"

struct sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	struct sk_buff *skb;
	unsigned char *data;

	size = SKB_DATA_ALIGN(size);
	skb = kmalloc(sizeof(*skb), priority);
	if (!skb)
		return NULL;
	data = kmalloc(size + sizeof(struct skb_shared_info), priority);
	if (!data) {
		kfree(skb);
		return NULL;
	}
	memset(skb, 0, sizeof(*skb));
	skb->truesize = size + sizeof(struct sk_buff);
	atomic_set(&skb->users, 1);
	skb->head = data;
	skb->data = data;
	skb->tail = data;
	skb->end = data + size;
	memset(skb_shinfo(skb), 0, sizeof(struct skb_shared_info));
	atomic_set(&skb_shinfo(skb)->dataref, 1);
	return skb;
}

struct sk_buff *dev_alloc_skb(unsigned int length)
{
	struct sk_buff *skb = alloc_skb(length + 16, GFP_ATOMIC);

	if (skb)
		skb_reserve(skb, 16);
	return skb;
}

void __kfree_skb(struct sk_buff *skb)
{
	struct sk_buff *frag = skb_shinfo(skb)->frag_list;

	while (frag) {
		struct sk_buff *next = frag->next;

		kfree_skb(frag);
		frag = next;
	}
	kfree(skb->head);
	kfree(skb);
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb)
		return;
	if (atomic_read(&skb->users) != 1 && !atomic_dec_and_test(&skb->users))
		return;
	__kfree_skb(skb);
}

int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len)
{
	unsigned int headlen = skb_headlen(skb);
	struct sk_buff *frag;
	unsigned char *out = to;
	int pos;

	if (offset < 0 || len < 0 || (unsigned int)offset + (unsigned int)len > skb->len)
		return -EFAULT;
	if ((unsigned int)offset < headlen) {
		int n = (int)min_t(unsigned int, headlen - (unsigned int)offset, (unsigned int)len);

		memcpy(out, skb->data + offset, (size_t)n);
		out += n;
		len -= n;
		offset += n;
	}
	pos = (int)headlen;
	for (frag = skb_shinfo(skb)->frag_list; frag && len > 0; frag = frag->next) {
		int end = pos + (int)frag->len;

		if (offset < end) {
			int from = offset - pos;
			int n = min_t(int, end - offset, len);

			memcpy(out, frag->data + from, (size_t)n);
			out += n;
			len -= n;
			offset += n;
		}
		pos = end;
	}
	return len ? -EFAULT : 0;
}

struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority)
{
	unsigned int headroom = skb_headroom(skb);
	struct sk_buff *n = alloc_skb(headroom + skb->len, priority);

	if (!n)
		return NULL;
	skb_reserve(n, headroom);
	skb_put(n, skb->len);
	memcpy(n->head, skb->head, headroom);
	if (skb_copy_bits(skb, 0, n->data, (int)skb->len))
		BUG();
	n->dev = skb->dev;
	n->protocol = skb->protocol;
	n->pkt_type = skb->pkt_type;
	n->priority = skb->priority;
	n->ip_summed = skb->ip_summed;
	memcpy(n->cb, skb->cb, sizeof(n->cb));
	if (skb->nh.raw)
		n->nh.raw = n->data + (skb->nh.raw - skb->data);
	if (skb->h.raw)
		n->h.raw = n->data + (skb->h.raw - skb->data);
	if (skb->mac.raw)
		n->mac.raw = n->data + (skb->mac.raw - skb->data);
	return n;
}

int __skb_linearize(struct sk_buff *skb, gfp_t gfp)
{
	unsigned int headroom = skb_headroom(skb);
	unsigned int size = SKB_DATA_ALIGN(headroom + skb->len);
	unsigned char *data;
	struct sk_buff *frag;
	long nh = skb->nh.raw ? skb->nh.raw - skb->data : 0;
	long h = skb->h.raw ? skb->h.raw - skb->data : 0;
	long mac = skb->mac.raw ? skb->mac.raw - skb->data : 0;

	if (!skb_is_nonlinear(skb))
		return 0;
	data = kmalloc(size + sizeof(struct skb_shared_info), gfp);
	if (!data)
		return -ENOMEM;
	memcpy(data, skb->head, headroom);
	if (skb_copy_bits(skb, 0, data + headroom, (int)skb->len))
		BUG();
	frag = skb_shinfo(skb)->frag_list;
	while (frag) {
		struct sk_buff *next = frag->next;

		kfree_skb(frag);
		frag = next;
	}
	kfree(skb->head);
	skb->head = data;
	skb->data = data + headroom;
	skb->tail = skb->data + skb->len;
	skb->end = data + size;
	skb->data_len = 0;
	memset(skb_shinfo(skb), 0, sizeof(struct skb_shared_info));
	atomic_set(&skb_shinfo(skb)->dataref, 1);
	if (skb->nh.raw)
		skb->nh.raw = skb->data + nh;
	if (skb->h.raw)
		skb->h.raw = skb->data + h;
	if (skb->mac.raw)
		skb->mac.raw = skb->data + mac;
	return 0;
}

void skb_over_panic(struct sk_buff *skb, int len, void *here)
{
	char text[128];

	(void)here;
	snprintf(text, sizeof(text), "skb_over_panic: len %d put %d end %ld", skb->len, len,
		 (long)(skb->end - skb->head));
	kh_bug(__FILE__, __LINE__, text);
}

void skb_under_panic(struct sk_buff *skb, int len, void *here)
{
	char text[128];

	(void)here;
	snprintf(text, sizeof(text), "skb_under_panic: len %d push %d headroom %ld", skb->len, len,
		 (long)(skb->data - skb->head));
	kh_bug(__FILE__, __LINE__, text);
}
