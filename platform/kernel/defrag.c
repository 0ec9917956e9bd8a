/*
 * A small IPv4 reassembler standing in for the stack's ip_defrag: the
 * fragments of one datagram (source, destination, id, protocol, user) are
 * kept in offset order until they cover it; the first fragment is then
 * returned with the others, stripped to their payload, on its frag_list.
 * Overlapping, misaligned or oversized fragments are dropped; a datagram
 * not completed within IP_FRAG_TIME is thrown away.
 */
#include <pthread.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/list.h>
#include <net/ip.h>

#include "platform/kernel/khost.h"

/* Gathers IPv4 fragments into per-datagram queues and returns the datagram once its payload has no
   gaps. ip_defrag validates a packet, passes unfragmented ones straight back, and otherwise
   expires, finds, inserts, checks and reassembles under q_lock, which the q_ helpers expect to be
   held. It takes over the buffer it is given: NULL means the fragment was queued or freed, so the
   caller must not touch it again. Expiry has no timer; old queues go when a later fragment
   arrives. */
#define MAX_QUEUES 64
#define MAX_FRAGS 64

/* Lives in the buffer's cb scratch area. Offsets are in bytes, and end is one past the last
   payload byte. */
struct frag_cb {
	int offset; /* payload offset of this fragment */
	int end;
	int ihl;
};

#define FRAG_CB(skb) ((struct frag_cb *)(skb)->cb)

struct ipq {
	struct list_head list;
	u32 saddr, daddr;
	u16 id;
	u8 protocol;
	u32 user;
	int len; /* total payload once the last fragment is seen */
	int last_seen;
	int nfrags;
	unsigned long created;
	struct sk_buff *frags; /* by offset, linked through next */
};

static pthread_mutex_t q_lock = PTHREAD_MUTEX_INITIALIZER;
static LIST_HEAD(queues);
static int nqueues;

/* Each buffer is unlinked before it is freed. After q_reasm has taken the fragments the list is
   empty and only the queue itself goes. */
static void q_free(struct ipq *q)
{
	struct sk_buff *s = q->frags;

	while (s) {
		struct sk_buff *n = s->next;

		s->next = NULL;
		kfree_skb(s);
		s = n;
	}
	list_del(&q->list);
	nqueues--;
	kfree(q);
}

static void q_expire(void)
{
	struct ipq *q, *n;

	/* Age counts from the first fragment; later ones do not extend it. The safe iterator is needed
	   because q_free releases the current entry. */
	list_for_each_entry_safe(
	    q, n, &queues, list) if (time_after(jiffies, q->created + IP_FRAG_TIME)) q_free(q);
}

static struct ipq *q_find(const struct iphdr *iph, u32 user)
{
	struct ipq *q;

	list_for_each_entry(q, &queues, list) if (q->saddr == iph->saddr &&
						  q->daddr == iph->daddr && q->id == iph->id &&
						  q->protocol == iph->protocol &&
						  q->user == user) return q;
	/* The limit stops new datagrams only; fragments of those already queued were matched above. */
	if (nqueues >= MAX_QUEUES)
		return NULL;
	q = kmalloc(sizeof(*q), GFP_ATOMIC);
	if (!q)
		return NULL;
	memset(q, 0, sizeof(*q));
	q->saddr = iph->saddr;
	q->daddr = iph->daddr;
	q->id = iph->id;
	q->protocol = iph->protocol;
	q->user = user;
	q->created = jiffies;
	list_add_tail(&q->list, &queues);
	nqueues++;
	return q;
}

/* Inserts in offset order; 0, or -1 when the fragment overlaps another. */
static int q_insert(struct ipq *q, struct sk_buff *skb)
{
	struct sk_buff **pp = &q->frags;
	struct frag_cb *f = FRAG_CB(skb);

	/* pp is the link to be changed, so inserting at the front and in the middle are the same. With
	   0-1480 and 2960-4000 queued, 1480-2960 stops at the second, touches both neighbours without
	   overlap and goes between. An exact duplicate stops at its twin and is refused. */
	while (*pp && FRAG_CB(*pp)->offset < f->offset)
		pp = &(*pp)->next;
	if (*pp && FRAG_CB(*pp)->offset < f->end)
		return -1;
	if (pp != &q->frags) {
		/* Here pp is the address of the previous buffer's next field, so that buffer can be
		   recovered from it; this would not hold for q->frags. */
		struct sk_buff *prev = container_of(pp, struct sk_buff, next);

		if (FRAG_CB(prev)->end > f->offset)
			return -1;
	}
	skb->next = *pp;
	*pp = skb;
	q->nfrags++;
	return 0;
}

static int q_complete(const struct ipq *q)
{
	const struct sk_buff *s;
	int pos = 0;

	if (!q->last_seen)
		return 0;
	/* Each fragment must start where the one before ended: 0-1480 followed by 2960-4000 fails at
	   the second, as pos is 1480. */
	for (s = q->frags; s; s = s->next) {
		if (FRAG_CB(s)->offset != pos)
			return 0;
		pos = FRAG_CB(s)->end;
	}
	return pos == q->len;
}

static struct sk_buff *q_reasm(struct ipq *q)
{
	struct sk_buff *head = q->frags, *s, **tail;
	struct iphdr *iph;
	unsigned int extra = 0;

	/* Detached first so that q_free below does not free the buffers being returned. */
	q->frags = NULL;
	skb_trim(head, (unsigned int)(FRAG_CB(head)->ihl + FRAG_CB(head)->end));
	tail = &skb_shinfo(head)->frag_list;
	for (s = head->next; s; s = s->next) {
		skb_pull(s, (unsigned int)FRAG_CB(s)->ihl);
		skb_trim(s, (unsigned int)(FRAG_CB(s)->end - FRAG_CB(s)->offset));
		extra += s->len;
	}
	*tail = head->next;
	head->next = NULL;
	/* len covers the whole datagram, while data_len is the part held on frag_list. */
	head->data_len = extra;
	head->len += extra;
	iph = head->nh.iph;
	/* Fits 16 bits because ip_defrag refused any fragment ending beyond 65535 - ihl. The checksum
	   comes after both header changes, since it covers them. */
	iph->tot_len = htons((u16)(FRAG_CB(head)->ihl + q->len));
	iph->frag_off = 0;
	ip_send_check(iph);
	q_free(q);
	return head;
}

struct sk_buff *ip_defrag(struct sk_buff *skb, u32 user)
{
	struct iphdr *iph;
	struct ipq *q;
	struct frag_cb *f;
	unsigned int ihl, tot;
	u16 fo;
	struct sk_buff *out = NULL;

	if (skb_is_nonlinear(skb) || skb->len < sizeof(struct iphdr))
		goto drop;
	skb->nh.raw = skb->data;
	iph = skb->nh.iph;
	ihl = iph->ihl * 4u;
	tot = ntohs(iph->tot_len);
	if (ihl < 20 || tot < ihl || tot > skb->len)
		goto drop;
	/* Cuts off bytes beyond the IP total length, such as link-layer padding, which would otherwise
	   count as payload. */
	skb_trim(skb, tot);
	fo = ntohs(iph->frag_off);
	if (!(fo & (IP_MF | IP_OFFSET)))
		return skb;
	f = FRAG_CB(skb);
	f->ihl = (int)ihl;
	/* The header holds the offset in units of 8 bytes: a field of 185 means byte 1480. */
	f->offset = (fo & IP_OFFSET) << 3;
	f->end = f->offset + (int)(tot - ihl);
	if (f->end > 65535 - (int)ihl || f->end == f->offset)
		goto drop;
	/* Only the last fragment may have a length that is not a multiple of 8, as the next offset
	   could not be expressed otherwise. */
	if ((fo & IP_MF) && ((f->end - f->offset) & 7))
		goto drop;

	pthread_mutex_lock(&q_lock);
	q_expire();
	q = q_find(iph, user);
	if (!q)
		goto drop_locked;
	if (q->nfrags >= MAX_FRAGS)
		goto drop_locked;
	/* No more-fragments bit marks the end of the datagram and fixes its length; a second such
	   fragment must agree with it. */
	if (!(fo & IP_MF)) {
		if (q->last_seen && q->len != f->end)
			goto drop_locked;
		q->last_seen = 1;
		q->len = f->end;
	}
	if (q->last_seen && f->end > q->len)
		goto drop_locked;
	if (q_insert(q, skb))
		goto drop_locked;
	if (q_complete(q))
		out = q_reasm(q);
	pthread_mutex_unlock(&q_lock);
	return out;

drop_locked:
	pthread_mutex_unlock(&q_lock);
drop:
	kfree_skb(skb);
	return NULL;
}

int kh_defrag_queues(void)
{
	int n;

	pthread_mutex_lock(&q_lock);
	n = nqueues;
	pthread_mutex_unlock(&q_lock);
	return n;
}

void kh_defrag_flush(void)
{
	pthread_mutex_lock(&q_lock);
	while (!list_empty(&queues))
		q_free(list_entry(queues.next, struct ipq, list));
	pthread_mutex_unlock(&q_lock);
}

/* Sums big-endian 16-bit words; ihl counts 32-bit words. Two folds are needed because the first
   can carry again: 0x1ffff becomes 0x10000, then 1. */
u16 ip_fast_csum(const void *iph, unsigned int ihl)
{
	const u8 *p = iph;
	u32 sum = 0;
	unsigned int i;

	for (i = 0; i < ihl * 4; i += 2)
		sum += (u32)(p[i] << 8 | p[i + 1]);
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return htons((u16)~sum);
}

void ip_send_check(struct iphdr *iph)
{
	/* The field lies inside the summed bytes, so it has to be zero while the sum is made. */
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}
