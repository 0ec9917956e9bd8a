/*
 * Relay control commands 0 to 14 and 21 to 24: set the port ranges, add
 * and remove heads, group heads, nodes and generations, read and change a
 * head's type, report learned sources, switch profiling, read counters.
 *
 * Each command copies its record in before masking interrupts, runs on
 * the kernel copy with interrupts masked (allocating only atomically),
 * and copies its answer out after unmasking.  A record that cannot be
 * read or written fails the command with -EFAULT.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/fastvo.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/families.h"
#include "kmod/relay.h"

/* Hardware-address fields of a record hold at most 7 bytes. */
static u8 hw_copy(u8 *to, const struct if_ioc_hwaddr *hw)
{
	return (u8)if_copy_macaddr(to, hw->addr, min_t(int, hw->len, IF_HWADDR_ROOM));
}

static struct if_head *head_new(void)
{
	struct if_head *h = kmalloc(sizeof(*h), GFP_ATOMIC);

	if (!h)
		return NULL;
	memset(h, 0, sizeof(*h));
	INIT_LIST_HEAD(&h->nodes);
	INIT_LIST_HEAD(&h->gens);
	INIT_LIST_HEAD(&h->descs);
	return h;
}

/* Frees a head that was never inserted, with its lists. */
static void head_drop(struct if_head *h)
{
	if_relay_release(h, -1);
	kfree(h);
}

static void nodes_reset(struct if_head *h)
{
	struct if_node *n, *tmp;

	list_for_each_entry_safe(n, tmp, &h->nodes, list)
	{
		list_del(&n->list);
		kfree(n);
		h->nnodes--;
	}
	rfc2833_rcv_set(h, NULL);
	rfc2833_send_set(h, NULL);
}

static int cmd_add_head(void *rec)
{
	struct if_ioc_head *r = rec;
	struct if_head *h;
	struct if_desc *d;

	if (r->fd < 0)
		return -20;
	if (!r->addr || !r->port)
		return -21;
	if (if_head_fd(r->fd))
		return -22;
	if (if_head_target(r->addr, r->port))
		return -23;
	h = head_new();
	if (!h)
		return -24;
	d = if_relay_alloc_desc(r->fd);
	if (!d) {
		kfree(h);
		return -24;
	}
	if_relay_add_desc(h, d);
	h->type = if_update_type(0, r->type, 1);
	h->addr = r->addr;
	h->port = r->port;
	h->hw_len = hw_copy(h->hw, &r->hw);
	if (r->type & IF_TYPE_FIXED_SSRC) {
		h->ssrc = r->ssrc;
	} else if (r->type & IF_TYPE_LEARN_SSRC) {
		h->learn_cnt = 0;
		h->learn_n = r->ssrc ? r->ssrc : 1;
	}
	if (if_head_targettdm(h->addr, h->port))
		h->type |= IF_HEAD_TDM;
	if (!if_head_add(h)) {
		head_drop(h);
		return -24;
	}
	return 0;
}

static int cmd_del_head(void *rec)
{
	struct if_ioc_fd *r = rec;
	struct if_head *h = if_head_fd(r->fd);

	if (!h)
		return -30;
	if (!list_empty(&h->nodes))
		return -31;
	if_relay_release(h, -1);
	if_head_unlink(h);
	kfree(h);
	return 0;
}

static struct if_gen *gen_new(const struct if_ioc_group *r)
{
	struct if_gen *g = kmalloc(sizeof(*g), GFP_ATOMIC);

	if (!g)
		return NULL;
	memset(g, 0, sizeof(*g));
	INIT_LIST_HEAD(&g->list);
	g->addr = r->gen_addr;
	g->port = r->gen_port;
	g->hw_len = hw_copy(g->hw, &r->gen_hw);
	return g;
}

static int cmd_add_group(void *rec)
{
	struct if_ioc_group *r = rec;
	struct if_head *h;
	struct if_desc *d;
	struct if_gen *g;

	if (r->fd < 0)
		return -40;
	if (!if_is_multicast(r->addr) || !r->port)
		return -41;
	h = if_head_fd(r->fd);
	if (h) {
		if (!(h->type & IF_HEAD_GROUP) || h->addr != r->addr || h->port != r->port)
			return -42;
	} else {
		h = if_head_target(r->addr, r->port);
	}

	if (h) {
		if (!if_relay_desc(h, r->fd)) {
			d = if_relay_alloc_desc(r->fd);
			if (!d)
				return -24;
			if_relay_add_desc(h, d);
		}
		h->type = if_update_type(h->type | IF_HEAD_GROUP, r->type, 1);
		if (r->type & IF_TYPE_GEN) {
			if (!list_empty(&h->gens))
				return -43;
			g = gen_new(r);
			if (!g)
				return -44;
			if_relay_add_gen(h, g);
		}
		return 0;
	}

	h = head_new();
	if (!h)
		return -44;
	d = if_relay_alloc_desc(r->fd);
	if (!d) {
		kfree(h);
		return -24;
	}
	if_relay_add_desc(h, d);
	h->type = if_update_type(IF_HEAD_GROUP, r->type, 1);
	h->addr = r->addr;
	h->port = r->port;
	h->hw_len = hw_copy(h->hw, &r->hw);
	if (r->type & IF_TYPE_GEN) {
		g = gen_new(r);
		if (!g) {
			head_drop(h);
			return -24;
		}
		if_relay_add_gen(h, g);
	}
	if (!if_head_add(h)) {
		head_drop(h);
		return -24;
	}
	return 0;
}

static int cmd_del_group(void *rec)
{
	struct if_ioc_delgroup *r = rec;
	struct if_head *h = if_head_fd(r->fd);
	struct if_desc *d;
	struct if_gen *g;

	if (!h)
		return -50;
	d = if_relay_desc(h, r->fd);
	if (if_relay_del_desc(h, d))
		kfree(d);
	if (r->type & IF_TYPE_GEN) {
		g = if_relay_gen(h, r->gen_addr, r->gen_port);
		if (if_relay_del_gen(h, g))
			kfree(g);
	}
	if (list_empty(&h->descs))
		if_relay_release(h, -1); /* the emptied head stays listed for reuse */
	return 0;
}

static int cmd_add_node(void *rec)
{
	struct if_ioc_node *r = rec;
	struct if_head *h = if_head_fd(r->fd);
	struct if_node *n;

	if (!h)
		return -60;
	if (if_node_address(h, r->dst_addr, r->dst_port, 1))
		return -61;
	n = kmalloc(sizeof(*n), GFP_ATOMIC);
	if (!n)
		return -62;
	memset(n, 0, sizeof(*n));
	INIT_LIST_HEAD(&n->list);
	n->mode = if_update_dev(if_update_mode(0, r->mode, 1), r->dev, 1);
	n->src_addr = r->src_addr;
	n->src_port = r->src_port;
	n->src_hw_len = hw_copy(n->src_hw, &r->src_hw);
	n->dst_addr = r->dst_addr;
	n->dst_port = r->dst_port;
	n->dst_hw_len = hw_copy(n->dst_hw, &r->dst_hw);
	n->tos = r->tos;
	n->ttl = r->ttl;
	n->extra = r->extra;
	h->nnodes++;
	if_relay_add(h, n);
	return 0;
}

static int cmd_del_node(void *rec)
{
	struct if_ioc_delnode *r = rec;
	struct if_head *h = if_head_fd(r->fd);
	struct if_node *n;

	if (!h)
		return -70;
	n = if_node_address(h, r->dst_addr, r->dst_port, 1);
	if (!n)
		return -71;
	if_relay_del(h, n);
	kfree(n);
	h->nnodes--;
	if (list_empty(&h->nodes)) {
		rfc2833_rcv_set(h, NULL);
		rfc2833_send_set(h, NULL);
	}
	return 0;
}

static int cmd_get_head(void *rec)
{
	struct if_ioc_gethead *r = rec;
	struct if_head *h = NULL;
	struct if_desc *d;

	if (r->fd >= 0)
		h = if_head_fd(r->fd);
	if (!h)
		h = if_head_target(r->addr, r->port);
	if (!h)
		return -80;
	memset(r, 0, sizeof(*r));
	d = if_relay_descindex(h, 0);
	r->fd = d ? d->fd : -1; /* a group head emptied by command 4 has none */
	r->addr = h->addr;
	r->port = h->port;
	r->type = if_update_type(0, h->type, 0);
	return 0;
}

static int cmd_set_type(void *rec)
{
	struct if_ioc_settype *r = rec;
	struct if_head *h = if_head_fd(r->fd);
	u32 old;

	if (!h)
		return -90;
	old = h->type;
	h->type = if_update_type(h->type & ~IF_HEAD_GROUP, r->type, 1);
	if (h->type & IF_HEAD_LEARN_SSRC) {
		h->learn_n = h->ssrc ? h->ssrc : 1;
		h->learn_cnt = 0;
	}
	if ((h->type & IF_HEAD_LEARN_SRC) && !(old & IF_HEAD_LEARN_SRC)) {
		h->src_addr = 0;
		h->src_port = 0;
		h->learned &= ~(IF_NAT_LEARNED | IF_NAT_REPORTED);
	}
	return 0;
}

static int cmd_nat_count(void *rec)
{
	*(u32 *)rec = (u32)if_get_nat_count();
	return 0;
}

static int cmd_find_head(void *rec)
{
	struct if_ioc_target *r = rec;

	return if_head_target(r->addr, r->port) ? 0 : -30;
}

static int cmd_reset_nodes(void *rec)
{
	struct if_ioc_target *r = rec;
	struct if_walk w = IF_WALK_INIT;
	struct if_head *h;

	if (!r->addr || !r->port) {
		while ((h = if_head_walk(&w)))
			nodes_reset(h);
		return 0;
	}
	h = if_head_target(r->addr, r->port);
	if (!h)
		return -110;
	nodes_reset(h);
	return 0;
}

static int cmd_prof_on(void *rec)
{
	(void)rec;
	relay_head.flags |= IF_ROOT_PROFILE;
	return 0;
}

static int cmd_prof_off(void *rec)
{
	(void)rec;
	relay_head.flags &= ~IF_ROOT_PROFILE;
	return 0;
}

static int cmd_set_ssrc(void *rec)
{
	struct if_ioc_ssrc *r = rec;
	struct if_head *h = if_head_fd(r->fd);

	if (!h)
		return -250;
	h->ssrc = r->ssrc;
	return 0;
}

static int cmd_get_nat(void *rec)
{
	struct if_ioc_nat *r = rec;
	struct if_head *h = if_head_fd(r->fd);
	s32 fd = r->fd;

	if (!h)
		return -260;
	memset(r, 0, sizeof(*r));
	r->fd = fd;
	r->addr = h->addr;
	r->port = h->port;
	if ((h->type & IF_HEAD_LEARN_SRC) && (h->learned & IF_NAT_LEARNED)) {
		r->src_addr = h->src_addr;
		r->src_port = h->src_port;
	}
	return 0;
}

static void counters(const struct if_head *h, struct if_ioc_counters *c)
{
	c->rx = h->rx;
	c->tx = h->tx;
	c->drop = h->drop;
	c->drop_ssrc = h->drop_ssrc;
	c->mc_gen = h->mc_gen;
}

static int cmd_stat_port(void *rec)
{
	struct if_ioc_statport *r = rec;
	struct if_walk w = IF_WALK_INIT;
	struct if_head *h;

	while ((h = if_head_walk(&w)))
		if (h->port == r->port)
			break;
	if (!h)
		return -270;
	counters(h, &r->cnt);
	return 0;
}

static int cmd_stat_target(void *rec)
{
	struct if_ioc_stattarget *r = rec;
	struct if_head *h = if_head_target(r->addr, r->port);

	if (!h)
		return -270;
	counters(h, &r->cnt);
	return 0;
}

void if_ranges_free(void)
{
	s32 i, n = relay_head.nranges;
	struct if_range *ranges = relay_head.ranges;

	relay_head.nranges = 0;
	relay_head.ranges = NULL;
	for (i = 0; i < n && ranges; i++)
		kfree(ranges[i].slot);
	kfree(ranges);
}

/*
 * Command 0.  The count is bounded and everything is allocated before the
 * tables are touched; the range array is published and its count stored
 * last.  An allocation failure leaves no ranges and gives -ENOMEM.
 */
static int cmd_set_ranges(unsigned long arg)
{
	struct if_ioc_ranges __user *u = (struct if_ioc_ranges __user *)arg;
	struct if_ioc_range *in = NULL;
	struct if_range *ranges = NULL;
	unsigned long flags;
	u32 n, i;
	int rc;

	if (get_user(n, &u->count))
		return -EFAULT;
	if (n == 0 || n > IF_IOC_RANGES_MAX)
		return -10;
	in = kmalloc(n * sizeof(*in), GFP_KERNEL);
	ranges = kcalloc(n, sizeof(*ranges), GFP_KERNEL);
	if (!in || !ranges) {
		rc = -ENOMEM;
		goto out;
	}
	if (copy_from_user(in, u->range, n * sizeof(*in))) {
		rc = -EFAULT;
		goto out;
	}
	for (i = 0; i < n; i++) {
		u32 slots = (in[i].first <= in[i].last ? (u32)(in[i].last - in[i].first)
						       : (u32)(in[i].first - in[i].last)) +
			    1;

		ranges[i].addr = in[i].addr;
		ranges[i].first = in[i].first;
		ranges[i].last = in[i].last;
		ranges[i].slot = kcalloc(slots, sizeof(struct if_head *), GFP_KERNEL);
		if (!ranges[i].slot) {
			rc = -ENOMEM;
			goto out;
		}
	}

	local_irq_save(flags);
	if (relay_head.nranges > 0) {
		local_irq_restore(flags);
		rc = -10;
		goto out;
	}
	relay_head.ranges = ranges;
	barrier();
	relay_head.nranges = (s32)n;
	local_irq_restore(flags);
	ranges = NULL;
	rc = 0;
out:
	if (ranges) {
		for (i = 0; i < n; i++)
			kfree(ranges[i].slot);
		kfree(ranges);
	}
	kfree(in);
	return rc;
}

/*
 * Command 10.  Records are gathered with interrupts masked, copied out
 * unmasked, and only then are their heads marked reported; a head whose
 * learned source changed meanwhile stays unreported.
 */
#define NAT_CHUNK 8

static int cmd_nat_info(unsigned long arg)
{
	struct if_ioc_natinfo __user *u = (struct if_ioc_natinfo __user *)arg;
	struct if_ioc_nat chunk[NAT_CHUNK];
	unsigned long flags;
	u32 max, done = 0, n, k, i;

	if (get_user(max, &u->count))
		return -EFAULT;
	while (done < max) {
		struct if_walk w = IF_WALK_INIT;
		struct if_head *h;

		k = min_t(u32, NAT_CHUNK, max - done);
		n = 0;
		local_irq_save(flags);
		while (n < k && (h = if_head_walk(&w)))
			if (if_nat_pending(h))
				if_fill_nat(h, &chunk[n++]);
		local_irq_restore(flags);
		if (!n)
			break;
		if (copy_to_user(&u->rec[done], chunk, n * sizeof(chunk[0])))
			return -EFAULT;
		local_irq_save(flags);
		for (i = 0; i < n; i++) {
			h = if_nat_find(&chunk[i]);
			if (h)
				if_nat_mark_reported(h);
		}
		local_irq_restore(flags);
		done += n;
		if (n < k)
			break;
	}
	return put_user(done, &u->count) ? -EFAULT : 0;
}

#define REC_IN 1
#define REC_OUT 2

static const struct relay_cmd {
	u8 size;
	u8 dir;
	int (*run)(void *rec);
} relay_cmds[] = {
    [IF_IOC_ADD_HEAD] = {sizeof(struct if_ioc_head), REC_IN, cmd_add_head},
    [IF_IOC_DEL_HEAD] = {sizeof(struct if_ioc_fd), REC_IN, cmd_del_head},
    [IF_IOC_ADD_GROUP] = {sizeof(struct if_ioc_group), REC_IN, cmd_add_group},
    [IF_IOC_DEL_GROUP] = {sizeof(struct if_ioc_delgroup), REC_IN, cmd_del_group},
    [IF_IOC_ADD_NODE] = {sizeof(struct if_ioc_node), REC_IN, cmd_add_node},
    [IF_IOC_DEL_NODE] = {sizeof(struct if_ioc_delnode), REC_IN, cmd_del_node},
    [IF_IOC_GET_HEAD] = {sizeof(struct if_ioc_gethead), REC_IN | REC_OUT, cmd_get_head},
    [IF_IOC_SET_TYPE] = {sizeof(struct if_ioc_settype), REC_IN, cmd_set_type},
    [IF_IOC_NAT_COUNT] = {sizeof(u32), REC_OUT, cmd_nat_count},
    [IF_IOC_FIND_HEAD] = {sizeof(struct if_ioc_target), REC_IN, cmd_find_head},
    [IF_IOC_RESET_NODES] = {sizeof(struct if_ioc_target), REC_IN, cmd_reset_nodes},
    [IF_IOC_PROF_ON] = {0, 0, cmd_prof_on},
    [IF_IOC_PROF_OFF] = {0, 0, cmd_prof_off},
    [IF_IOC_SET_SSRC] = {sizeof(struct if_ioc_ssrc), REC_IN, cmd_set_ssrc},
    [IF_IOC_GET_NAT] = {sizeof(struct if_ioc_nat), REC_IN | REC_OUT, cmd_get_nat},
    [IF_IOC_STAT_PORT] = {sizeof(struct if_ioc_statport), REC_IN | REC_OUT, cmd_stat_port},
    [IF_IOC_STAT_TARGET] = {sizeof(struct if_ioc_stattarget), REC_IN | REC_OUT, cmd_stat_target},
};

int if_relay_ioctl(unsigned int cmd, unsigned long arg)
{
	const struct relay_cmd *c;
	unsigned long flags;
	u64 rec[8]; /* the largest fixed record is 52 bytes */
	int rc;

	if (cmd == IF_IOC_SET_RANGES)
		return cmd_set_ranges(arg);
	if (cmd == IF_IOC_NAT_INFO)
		return cmd_nat_info(arg);
	if (cmd >= ARRAY_SIZE(relay_cmds) || !relay_cmds[cmd].run)
		return -1;
	c = &relay_cmds[cmd];
	memset(rec, 0, sizeof(rec));
	if ((c->dir & REC_IN) && copy_from_user(rec, (const void __user *)arg, c->size))
		return -EFAULT;
	local_irq_save(flags);
	rc = c->run(rec);
	local_irq_restore(flags);
	if (rc >= 0 && (c->dir & REC_OUT) && copy_to_user((void __user *)arg, rec, c->size))
		return -EFAULT;
	return rc;
}
