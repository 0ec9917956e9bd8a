/*
 * Relay tables: port ranges with one head slot per port, the list of
 * group heads (and unicast heads outside every range), and the nodes,
 * generations and descriptors of each head.
 *
 * Callers hold local interrupts masked while they change the tables; the
 * packet path reads them in softirq context on the same processor.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "kmod/relay.h"
#include "kmod/families.h"

struct relay_head relay_head;

static int range_holds(const struct if_range *rg, u16 port)
{
	return rg->slot && rg->first <= port && port <= rg->last;
}

struct if_head *if_head_walk(struct if_walk *w)
{
	struct if_head *h;

	while (!w->l && w->r < relay_head.nranges) {
		struct if_range *rg = &relay_head.ranges[w->r];

		if (rg->slot && rg->first <= rg->last) {
			while (w->s <= (u32)(rg->last - rg->first)) {
				h = rg->slot[w->s++];
				if (h)
					return h;
			}
		}
		w->r++;
		w->s = 0;
	}
	if (!w->l)
		w->l = relay_head.list.next;
	if (w->l == &relay_head.list)
		return NULL;
	h = list_entry(w->l, struct if_head, list);
	w->l = w->l->next;
	return h;
}

u32 if_update_type(u32 word, u32 value, int dir)
{
	static const u32 map[][2] = {
	    {IF_HEAD_LOOP_MC, IF_TYPE_LOOP_MC}, {IF_HEAD_LEARN_SRC, IF_TYPE_LEARN_SRC},
	    {IF_HEAD_RTCP, IF_TYPE_RTCP},	{IF_HEAD_FIXED_SSRC, IF_TYPE_FIXED_SSRC},
	    {IF_HEAD_SRTP, IF_TYPE_SRTP},	{IF_HEAD_LEARN_SSRC, IF_TYPE_LEARN_SSRC},
	};
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(map); i++) {
		u32 from = dir ? map[i][1] : map[i][0];
		u32 to = dir ? map[i][0] : map[i][1];

		if (value & from)
			word |= to;
		else
			word &= ~to;
	}
	return word;
}

u32 if_update_mode(u32 word, u32 value, int dir)
{
	static const u32 map[][2] = {
	    {IF_NODE_MODE_1, IF_MODE_RTCP},	{IF_NODE_MODE_2, IF_MODE_2},
	    {IF_NODE_MODE_4, IF_MODE_4},	{IF_NODE_MODE_8, IF_MODE_8},
	    {IF_NODE_UC_LOOP, IF_MODE_UC_LOOP},
	};
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(map); i++) {
		u32 from = dir ? map[i][1] : map[i][0];
		u32 to = dir ? map[i][0] : map[i][1];

		if (value & from)
			word |= to;
		else
			word &= ~to;
	}
	return word;
}

u32 if_update_dev(u32 word, u32 code, int dir)
{
	if (!dir)
		return word;
	word &= ~IF_NODE_DEV_MASK;
	if (code == IF_DEV_ETH0 || code == IF_DEV_ETH1)
		word |= code;
	return word;
}

int if_copy_macaddr(u8 *to, const u8 *from, int len)
{
	if (len < 0)
		len = 0;
	if (len > IF_HWADDR_MAX)
		len = IF_HWADDR_MAX;
	memcpy(to, from, (size_t)len);
	return len;
}

/* ---- heads ---- */

static int listed(struct list_head *list, struct list_head *entry)
{
	struct list_head *p;

	list_for_each(p, list) if (p == entry) return 1;
	return 0;
}

struct if_head *if_head_add(struct if_head *head)
{
	s32 i;

	if (!head)
		return NULL;
	if (!(head->type & IF_HEAD_GROUP)) {
		for (i = 0; i < relay_head.nranges; i++) {
			struct if_range *rg = &relay_head.ranges[i];

			if (rg->addr == head->addr && range_holds(rg, head->port)) {
				rg->slot[head->port - rg->first] = head;
				return head;
			}
		}
	}
	if (listed(&relay_head.list, &head->list))
		return NULL;
	list_add_tail(&head->list, &relay_head.list);
	return head;
}

struct if_head *if_head_del(struct if_head *head)
{
	s32 i;

	if (!head)
		return NULL;
	if (!(head->type & IF_HEAD_GROUP)) {
		for (i = 0; i < relay_head.nranges; i++) {
			struct if_range *rg = &relay_head.ranges[i];

			if (rg->addr == head->addr && range_holds(rg, head->port)) {
				if (rg->slot[head->port - rg->first] == head) {
					rg->slot[head->port - rg->first] = NULL;
					return head;
				}
				break;
			}
		}
	}
	if (listed(&relay_head.list, &head->list)) {
		list_del(&head->list);
		return head;
	}
	return NULL;
}

/* Takes a head out of every slot and the list, wherever it sits. */
void if_head_unlink(struct if_head *head)
{
	s32 i;
	u32 s;

	if (if_head_del(head))
		return;
	for (i = 0; i < relay_head.nranges; i++) {
		struct if_range *rg = &relay_head.ranges[i];

		if (!rg->slot || rg->first > rg->last)
			continue;
		for (s = 0; s <= (u32)(rg->last - rg->first); s++)
			if (rg->slot[s] == head)
				rg->slot[s] = NULL;
	}
}

struct if_head *if_head_fd(s32 fd)
{
	struct if_walk w = IF_WALK_INIT;
	struct if_head *h;

	while ((h = if_head_walk(&w)))
		if (if_relay_desc(h, fd))
			return h;
	return NULL;
}

struct if_head *if_head_index(int n)
{
	struct if_walk w = IF_WALK_INIT;
	struct if_head *h;

	if (n < 0)
		return NULL;
	while ((h = if_head_walk(&w)))
		if (n-- == 0)
			return h;
	return NULL;
}

struct if_head *if_head_target(u32 addr, u16 port)
{
	struct if_head *h;
	s32 i;

	if (if_is_multicast(addr)) {
		list_for_each_entry(h, &relay_head.list,
				    list) if (h->addr == addr && h->port == port) return h;
		return NULL;
	}
	for (i = 0; i < relay_head.nranges; i++) {
		struct if_range *rg = &relay_head.ranges[i];

		if (rg->addr == addr && range_holds(rg, port))
			return rg->slot[port - rg->first];
	}
	return NULL;
}

int if_head_targettdm(u32 addr, u16 port)
{
	s32 i;

	if (port < IF_TDM_FIRST_PORT || if_is_multicast(addr))
		return 0;
	for (i = 0; i < relay_head.nranges; i++) {
		struct if_range *rg = &relay_head.ranges[i];

		if (rg->first == IF_TDM_FIRST_PORT && rg->addr == addr && range_holds(rg, port))
			return 1;
	}
	return 0;
}

struct if_head *if_head_targetbyport(u16 port)
{
	struct if_head *h;
	s32 i;

	for (i = 0; i < relay_head.nranges; i++) {
		struct if_range *rg = &relay_head.ranges[i];

		if (range_holds(rg, port))
			return rg->slot[port - rg->first];
	}
	list_for_each_entry(h, &relay_head.list, list) if (h->port == port) return h;
	return NULL;
}

/* Frees every slot array that holds no head. */
void if_range_free_slots(void)
{
	s32 i;
	u32 s, n;

	for (i = 0; i < relay_head.nranges; i++) {
		struct if_range *rg = &relay_head.ranges[i];

		if (!rg->slot)
			continue;
		n = rg->first <= rg->last ? (u32)(rg->last - rg->first) + 1
					  : (u32)(rg->first - rg->last) + 1;
		for (s = 0; s < n; s++)
			if (rg->slot[s])
				break;
		if (s == n) {
			kfree(rg->slot);
			rg->slot = NULL;
		}
	}
}

/*
 * Releases every head (-1) and then the empty slot arrays, or one head by
 * index.  DESIGN: a single release keeps the slot arrays, since heads added
 * later for their ranges still need them to be found by address.
 */
void if_head_release(int index)
{
	struct if_head *h;

	if (index < 0) {
		while ((h = if_head_index(0))) {
			if_relay_release(h, -1);
			if_head_unlink(h);
			kfree(h);
		}
		if_range_free_slots();
		return;
	}
	h = if_head_index(index);
	if (h) {
		if_relay_release(h, -1);
		if_head_unlink(h);
		kfree(h);
	}
}

/* ---- the lists of a head ---- */

struct if_desc *if_relay_alloc_desc(s32 fd)
{
	struct if_desc *d = kmalloc(sizeof(*d), GFP_ATOMIC);

	if (d) {
		INIT_LIST_HEAD(&d->list);
		d->fd = fd;
	}
	return d;
}

struct if_desc *if_relay_add_desc(struct if_head *head, struct if_desc *d)
{
	if (!head || !d || listed(&head->descs, &d->list))
		return NULL;
	list_add_tail(&d->list, &head->descs);
	return d;
}

struct if_gen *if_relay_add_gen(struct if_head *head, struct if_gen *g)
{
	if (!head || !g || listed(&head->gens, &g->list))
		return NULL;
	list_add_tail(&g->list, &head->gens);
	return g;
}

struct if_node *if_relay_add(struct if_head *head, struct if_node *node)
{
	if (!head || !node || listed(&head->nodes, &node->list))
		return NULL;
	list_add_tail(&node->list, &head->nodes);
	return node;
}

struct if_desc *if_relay_del_desc(struct if_head *head, struct if_desc *d)
{
	if (!head || !d || !listed(&head->descs, &d->list))
		return NULL;
	list_del(&d->list);
	return d;
}

struct if_gen *if_relay_del_gen(struct if_head *head, struct if_gen *g)
{
	if (!head || !g || !listed(&head->gens, &g->list))
		return NULL;
	list_del(&g->list);
	return g;
}

struct if_node *if_relay_del(struct if_head *head, struct if_node *node)
{
	if (!head || !node || !listed(&head->nodes, &node->list))
		return NULL;
	list_del(&node->list);
	return node;
}

struct if_desc *if_relay_desc(struct if_head *head, s32 fd)
{
	struct if_desc *d;

	list_for_each_entry(d, &head->descs, list) if (d->fd == fd) return d;
	return NULL;
}

struct if_desc *if_relay_descindex(struct if_head *head, int n)
{
	struct if_desc *d;

	list_for_each_entry(d, &head->descs, list) if (n-- == 0) return d;
	return NULL;
}

struct if_gen *if_relay_genindex(struct if_head *head, int n)
{
	struct if_gen *g;

	list_for_each_entry(g, &head->gens, list) if (n-- == 0) return g;
	return NULL;
}

struct if_node *if_node_index(struct if_head *head, int n)
{
	struct if_node *nd;

	list_for_each_entry(nd, &head->nodes, list) if (n-- == 0) return nd;
	return NULL;
}

struct if_gen *if_relay_gen(struct if_head *head, u32 addr, u16 port)
{
	struct if_gen *g;

	list_for_each_entry(g, &head->gens, list) if (g->addr == addr && g->port == port) return g;
	return NULL;
}

struct if_node *if_node_address(struct if_head *head, u32 addr, u16 port, int side)
{
	struct if_node *nd;

	list_for_each_entry(nd, &head->nodes, list)
	{
		if (side ? (nd->dst_addr == addr && nd->dst_port == port)
			 : (nd->src_addr == addr && nd->src_port == port))
			return nd;
	}
	return NULL;
}

struct if_node *if_node_search(struct if_head *head, struct if_node *node)
{
	return listed(&head->nodes, &node->list) ? node : NULL;
}

void if_relay_release(struct if_head *head, int index)
{
	struct if_node *nd, *nn;
	struct if_gen *g, *gn;
	struct if_desc *d, *dn;

	if (index < 0) {
		list_for_each_entry_safe(nd, nn, &head->nodes, list)
		{
			list_del(&nd->list);
			kfree(nd);
		}
		head->nnodes = 0;
		rfc2833_rcv_set(head, NULL);
		rfc2833_send_set(head, NULL);
		list_for_each_entry_safe(g, gn, &head->gens, list)
		{
			list_del(&g->list);
			kfree(g);
		}
		list_for_each_entry_safe(d, dn, &head->descs, list)
		{
			list_del(&d->list);
			kfree(d);
		}
		return;
	}
	nd = if_node_index(head, index);
	if (nd) {
		list_del(&nd->list);
		kfree(nd);
		head->nnodes--;
	}
	g = if_relay_genindex(head, index);
	if (g) {
		list_del(&g->list);
		kfree(g);
	}
	d = if_relay_descindex(head, index);
	if (d) {
		list_del(&d->list);
		kfree(d);
	}
}

/* ---- learned sources ---- */

static int nat_pending(const struct if_head *h)
{
	return (h->type & IF_HEAD_LEARN_SRC) && (h->learned & IF_NAT_LEARNED) &&
	       !(h->learned & IF_NAT_REPORTED);
}

int if_get_nat_count(void)
{
	struct if_walk w = IF_WALK_INIT;
	struct if_head *h;
	int n = 0;

	while ((h = if_head_walk(&w)))
		if (nat_pending(h))
			n++;
	return n;
}

void if_fill_nat(const struct if_head *head, struct if_ioc_nat *rec)
{
	const struct if_desc *d;

	memset(rec, 0, sizeof(*rec));
	rec->fd = -1;
	if (!list_empty(&head->descs)) {
		d = list_entry(head->descs.next, struct if_desc, list);
		rec->fd = d->fd;
	}
	rec->addr = head->addr;
	rec->port = head->port;
	rec->src_addr = head->src_addr;
	rec->src_port = head->src_port;
}

int if_get_nat_info(struct if_ioc_nat *rec)
{
	struct if_walk w = IF_WALK_INIT;
	struct if_head *h;

	while ((h = if_head_walk(&w))) {
		if (nat_pending(h)) {
			if_fill_nat(h, rec);
			h->learned &= ~IF_NAT_LEARNED;
			h->learned |= IF_NAT_REPORTED;
			return 1;
		}
	}
	return 0;
}

/* The pending head a learned-source record was filled from, or NULL. */
struct if_head *if_nat_find(const struct if_ioc_nat *rec)
{
	struct if_walk w = IF_WALK_INIT;
	struct if_ioc_nat cur;
	struct if_head *h;

	while ((h = if_head_walk(&w))) {
		if (!nat_pending(h) || h->addr != rec->addr || h->port != rec->port)
			continue;
		if_fill_nat(h, &cur);
		if (cur.fd == rec->fd && cur.src_addr == rec->src_addr &&
		    cur.src_port == rec->src_port)
			return h;
	}
	return NULL;
}

void if_nat_mark_reported(struct if_head *head)
{
	head->learned &= ~IF_NAT_LEARNED;
	head->learned |= IF_NAT_REPORTED;
}

int if_nat_pending(const struct if_head *head)
{
	return nat_pending(head);
}
