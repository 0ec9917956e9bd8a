/*
 * Media proxy tables: the media clients with their per-port counters and
 * the hardware-address cache.  Called with local interrupts masked.
 */
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/jiffies.h>

#include "kmod/proxy.h"

struct prx_medhd _proxy_medhd;

static int listed(struct list_head *head, struct list_head *e)
{
	struct list_head *p;

	list_for_each(p, head)
		if (p == e)
			return 1;
	return 0;
}

static struct list_head *nth(struct list_head *head, int n)
{
	struct list_head *p;

	if (n < 0)
		return NULL;
	list_for_each(p, head)
		if (n-- == 0)
			return p;
	return NULL;
}

struct prx_medcli *prx_medcli_add(struct prx_medcli *cli)
{
	if (listed(&_proxy_medhd.clis, &cli->list))
		return NULL;
	list_add_tail(&cli->list, &_proxy_medhd.clis);
	_proxy_medhd.cli_count++;
	return cli;
}

struct prx_medcli *prx_medcli_del(struct prx_medcli *cli)
{
	if (!listed(&_proxy_medhd.clis, &cli->list))
		return NULL;
	list_del(&cli->list);
	_proxy_medhd.cli_count--;
	return cli;
}

struct prx_medcli *prx_medcli_index(int n)
{
	struct list_head *p = nth(&_proxy_medhd.clis, n);

	return p ? list_entry(p, struct prx_medcli, list) : NULL;
}

struct prx_medcli *prx_medcli_target(u32 addr, u16 port)
{
	struct prx_medcli *c;

	list_for_each_entry(c, &_proxy_medhd.clis, list)
		if ((!addr || c->addr == addr) && port >= c->start_port && port <= c->end_port)
			return c;
	return NULL;
}

void prx_medcli_free(struct prx_medcli *cli)
{
	kfree(cli->cnt);
	kfree(cli);
}

void prx_medcli_release(int n)
{
	struct prx_medcli *c = prx_medcli_index(n);

	if (n >= 0 && c) {
		prx_medcli_del(c);
		prx_medcli_free(c);
		return;
	}
	while (!list_empty(&_proxy_medhd.clis)) {
		c = list_entry(_proxy_medhd.clis.next, struct prx_medcli, list);
		prx_medcli_del(c);
		prx_medcli_free(c);
	}
}

struct prx_medhw *prx_medhw_add(struct prx_medhw *hw)
{
	if (listed(&_proxy_medhd.hws, &hw->list))
		return NULL;
	list_add_tail(&hw->list, &_proxy_medhd.hws);
	return hw;
}

struct prx_medhw *prx_medhw_del(struct prx_medhw *hw)
{
	if (!listed(&_proxy_medhd.hws, &hw->list))
		return NULL;
	list_del(&hw->list);
	INIT_LIST_HEAD(&hw->list);
	return hw;
}

struct prx_medhw *prx_medhw_index(int n)
{
	struct list_head *p = nth(&_proxy_medhd.hws, n);

	return p ? list_entry(p, struct prx_medhw, list) : NULL;
}

struct prx_medhw *prx_medhw_target(u32 addr)
{
	struct prx_medhw *h;

	list_for_each_entry(h, &_proxy_medhd.hws, list)
		if (h->addr == addr)
			return h;
	return NULL;
}

void prx_medhw_release(int n)
{
	struct prx_medhw *h = prx_medhw_index(n);

	if (n >= 0 && h) {
		list_del(&h->list);
		kfree(h);
		return;
	}
	while (!list_empty(&_proxy_medhd.hws)) {
		h = list_entry(_proxy_medhd.hws.next, struct prx_medhw, list);
		list_del(&h->list);
		kfree(h);
	}
}

void prx_close_hwaddr(void)
{
	struct prx_medhw *h, *n;

	list_for_each_entry_safe(h, n, &_proxy_medhd.hws, list) {
		if (!h->timeout || (u32)((u32)jiffies - h->start) <= h->timeout)
			continue;
		trc_printf(TRC_TABLE, "k_thrd: prx_medhw_del, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r",
			   (unsigned long)h->addr, h->hw[0], h->hw[1], h->hw[2], h->hw[3], h->hw[4], h->hw[5]);
		list_del(&h->list);
		kfree(h);
	}
}
