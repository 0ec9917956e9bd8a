/*
 * Signalling proxy tables: servers, their clients, the capability records
 * shared by clients of one address and port, SIP sessions with their line
 * records, and session timers.  Called with local interrupts masked.
 */
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/jiffies.h>
#include <linux/time.h>

#include "kmod/proxy.h"

struct prx_sighd _proxy_sighd;
LIST_HEAD(_proxy_sigcap);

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

/* ---- servers ---- */

struct prx_sigsvr *prx_sigsvr_alloc(void)
{
	struct prx_sigsvr *s = kmalloc(sizeof(*s), GFP_ATOMIC);
	int i;

	if (!s)
		return NULL;
	memset(s, 0, sizeof(*s));
	INIT_LIST_HEAD(&s->clis);
	INIT_LIST_HEAD(&s->tmrs);
	for (i = 0; i < PRX_BUCKETS; i++)
		INIT_LIST_HEAD(&s->ses[i]);
	return s;
}

struct prx_sigsvr *prx_sigsvr_add(struct prx_sigsvr *svr)
{
	if (listed(&_proxy_sighd.svrs, &svr->list))
		return NULL;
	list_add_tail(&svr->list, &_proxy_sighd.svrs);
	_proxy_sighd.count++;
	return svr;
}

struct prx_sigsvr *prx_sigsvr_del(struct prx_sigsvr *svr)
{
	if (!listed(&_proxy_sighd.svrs, &svr->list))
		return NULL;
	list_del(&svr->list);
	_proxy_sighd.count--;
	return svr;
}

struct prx_sigsvr *prx_sigsvr_index(int n)
{
	struct list_head *p = nth(&_proxy_sighd.svrs, n);

	return p ? list_entry(p, struct prx_sigsvr, list) : NULL;
}

struct prx_sigsvr *prx_sigsvr_target(u8 proto, u32 addr, u16 port)
{
	struct prx_sigsvr *s;

	list_for_each_entry(s, &_proxy_sighd.svrs, list)
		if (s->proto == proto && s->ep.addr == addr && s->ep.port == port)
			return s;
	return NULL;
}

static void svr_free(struct prx_sigsvr *s)
{
	prx_sigsvr_del(s);
	prx_sigcli_release(s, -1);
	prx_sipses_release(s);
	kfree(s);
}

void prx_sigsvr_release(int n)
{
	struct prx_sigsvr *s = prx_sigsvr_index(n);

	if (n >= 0 && s) {
		svr_free(s);
		return;
	}
	while (!list_empty(&_proxy_sighd.svrs))
		svr_free(list_entry(_proxy_sighd.svrs.next, struct prx_sigsvr, list));
}

/* ---- clients ---- */

struct prx_sigcli *prx_sigcli_add(struct prx_sigsvr *svr, struct prx_sigcli *cli)
{
	if (listed(&svr->clis, &cli->list))
		return NULL;
	list_add_tail(&cli->list, &svr->clis);
	svr->cli_count++;
	return cli;
}

struct prx_sigcli *prx_sigcli_del(struct prx_sigsvr *svr, struct prx_sigcli *cli)
{
	if (!listed(&svr->clis, &cli->list))
		return NULL;
	list_del(&cli->list);
	svr->cli_count--;
	return cli;
}

struct prx_sigcli *prx_sigcli_index(struct prx_sigsvr *svr, int n)
{
	struct list_head *p = nth(&svr->clis, n);

	return p ? list_entry(p, struct prx_sigcli, list) : NULL;
}

struct prx_sigcli *prx_sigcli_target(struct prx_sigsvr *svr, u32 addr, u16 port)
{
	struct prx_sigcli *c;

	list_for_each_entry(c, &svr->clis, list)
		if (c->ep.addr == addr && c->ep.port == port)
			return c;
	return NULL;
}

void prx_sigcli_release(struct prx_sigsvr *svr, int n)
{
	struct prx_sigcli *c = prx_sigcli_index(svr, n);

	if (n >= 0 && c) {
		prx_sigcli_del(svr, c);
		kfree(c);
		return;
	}
	while (!list_empty(&svr->clis)) {
		c = list_entry(svr->clis.next, struct prx_sigcli, list);
		prx_sigcli_del(svr, c);
		kfree(c);
	}
}

/* Stable insertion by order as an unsigned number (no order, -1, last). */
void prx_sigcli_sort(struct prx_sigsvr *svr)
{
	struct list_head sorted, *p;
	struct prx_sigcli *c, *s;

	if (svr->cli_count < 2)
		return;
	INIT_LIST_HEAD(&sorted);
	while (!list_empty(&svr->clis)) {
		c = list_entry(svr->clis.next, struct prx_sigcli, list);
		list_del(&c->list);
		/* behind the last element not greater than c */
		for (p = sorted.prev; p != &sorted; p = p->prev) {
			s = list_entry(p, struct prx_sigcli, list);
			if ((u32)s->order <= (u32)c->order)
				break;
		}
		list_add(&c->list, p);
	}
	while (!list_empty(&sorted)) {
		p = sorted.next;
		list_del(p);
		list_add_tail(p, &svr->clis);
	}
}

static int cli_weight(const struct prx_sigcli *c)
{
	const struct prx_clicap *cap = c->cap;

	/* no limit set: weighed as full */
	if (!cap || !cap->max_ch)
		return 10000;
	return (int)((u32)cap->act_ch * 10000 / cap->max_ch);
}

static void trace_cli(const char *kind, const struct prx_sigcli *c)
{
	trc_printf(TRC_DETAIL, "   ->: %scli[%08lx, weight=%d(%d/%d)]\n\r", kind, (unsigned long)c->ep.addr, cli_weight(c), c->cap ? c->cap->act_ch : 0,
		   c->cap ? c->cap->max_ch : 0);
}

struct prx_sigcli *prx_sigcli_poll(struct prx_sigsvr *svr)
{
	struct prx_sigcli *c, *best = NULL;
	int w, least = 10000;

	list_for_each_entry(c, &svr->clis, list) {
		if (!(c->dir & PRX_DIR_RX))
			continue;
		if ((svr->flags & 1) && c->cap && c->cap->act_ch < c->cap->max_ch) {
			best = c;
			break;
		}
		w = cli_weight(c);
		trace_cli("", c);
		if (w <= least)
			best = c;
		if (w < least)
			least = w;
		if (!w)
			break;
	}
	if (!best) {
		if (list_empty(&svr->clis))
			return NULL;
		best = list_entry(svr->clis.next, struct prx_sigcli, list);
		trace_cli("null ", best);
	}
	trace_cli("final ", best);
	return best;
}

static void cli_drop_one(struct prx_sigcli *c)
{
	if (c->busy)
		c->busy--;
	if (c->cap && c->cap->act_ch)
		c->cap->act_ch--;
}

static void ses_unlink_free(struct prx_sigsvr *svr, struct prx_sipses *ses)
{
	if (ses->tmr) {
		prx_siptmr_del(svr, ses->tmr);
		kfree(ses->tmr);
		ses->tmr = NULL;
	}
	prx_sipses_del(svr, ses);
	prx_sipses_free(ses);
}

/*
 * A client about to be freed: its leg-1 sessions go (with their counts),
 * second legs that name it are cleared.
 */
void prx_sigcli_forget(struct prx_sigsvr *svr, struct prx_sigcli *cli)
{
	struct prx_sipses *ses, *n;
	int b;

	for (b = 0; b < PRX_BUCKETS; b++) {
		list_for_each_entry_safe(ses, n, &svr->ses[b], list) {
			if (ses->leg[1].cli == cli) {
				cli_drop_one(cli);
				ses->leg[1].cli = NULL;
			}
			if (ses->leg[0].cli != cli)
				continue;
			if (!(ses->flags & PRX_SES_NOCOUNT))
				cli_drop_one(cli);
			if (ses->leg[1].cli)
				cli_drop_one(ses->leg[1].cli);
			ses_unlink_free(svr, ses);
		}
	}
}

/* ---- capability records ---- */

struct prx_clicap *prx_clicap_add(struct prx_clicap *cap)
{
	if (listed(&_proxy_sigcap, &cap->list))
		return NULL;
	list_add_tail(&cap->list, &_proxy_sigcap);
	return cap;
}

struct prx_clicap *prx_clicap_del(struct prx_clicap *cap)
{
	if (!listed(&_proxy_sigcap, &cap->list))
		return NULL;
	list_del(&cap->list);
	return cap;
}

struct prx_clicap *prx_clicap_index(int n)
{
	struct list_head *p = nth(&_proxy_sigcap, n);

	return p ? list_entry(p, struct prx_clicap, list) : NULL;
}

struct prx_clicap *prx_clicap_target(u32 addr, u16 port)
{
	struct prx_clicap *c;

	list_for_each_entry(c, &_proxy_sigcap, list)
		if (c->ep.addr == addr && c->ep.port == port)
			return c;
	return NULL;
}

void prx_clicap_release(int n)
{
	struct prx_clicap *c = prx_clicap_index(n);

	if (n >= 0 && c) {
		list_del(&c->list);
		kfree(c);
		return;
	}
	while (!list_empty(&_proxy_sigcap)) {
		c = list_entry(_proxy_sigcap.next, struct prx_clicap, list);
		list_del(&c->list);
		kfree(c);
	}
}

/* ---- line records ---- */

static struct list_head *line_list(struct prx_leg *leg, int dir)
{
	return dir == PRX_TO_CLI ? &leg->to_cli : &leg->from_cli;
}

struct prx_sipreq *prx_sipreq_add(struct prx_leg *leg, int dir, struct prx_sipreq *line)
{
	struct list_head *h = line_list(leg, dir);

	if (listed(h, &line->list))
		return NULL;
	list_add_tail(&line->list, h);
	return line;
}

struct prx_sipreq *prx_sipreq_del(struct prx_leg *leg, int dir, struct prx_sipreq *line)
{
	if (!listed(line_list(leg, dir), &line->list))
		return NULL;
	list_del(&line->list);
	return line;
}

struct prx_sipreq *prx_sipreq_index(struct prx_leg *leg, int dir, int n)
{
	struct list_head *p = nth(line_list(leg, dir), n);

	return p ? list_entry(p, struct prx_sipreq, list) : NULL;
}

static void free_lines(struct list_head *h)
{
	struct prx_sipreq *r;

	while (!list_empty(h)) {
		r = list_entry(h->next, struct prx_sipreq, list);
		list_del(&r->list);
		kfree(r);
	}
}

void prx_sipreq_release(struct prx_leg *leg, int dir, int n)
{
	struct prx_sipreq *r = prx_sipreq_index(leg, dir, n);

	if (n >= 0 && r) {
		list_del(&r->list);
		kfree(r);
		return;
	}
	free_lines(line_list(leg, dir));
}

struct prx_sipreq *prx_sipreq_alloc(u32 code, const struct sip_cseq *cseq)
{
	struct prx_sipreq *r = kmalloc(sizeof(*r), GFP_ATOMIC);

	if (!r)
		return NULL;
	memset(r, 0, sizeof(*r));
	INIT_LIST_HEAD(&r->list);
	r->code = code;
	r->count = 1;
	if (cseq) {
		r->cseq_num = cseq->num;
		r->cseq_method = cseq->method;
	}
	return r;
}

struct prx_sipreq *prx_sipreq_get(struct prx_leg *leg, int dir, u32 code, const struct sip_cseq *cseq)
{
	struct prx_sipreq *r;

	list_for_each_entry(r, line_list(leg, dir), list)
		if (r->code == code &&
		    (!cseq || (r->cseq_num == cseq->num && r->cseq_method == cseq->method)))
			return r;
	return NULL;
}

struct prx_sipreq *prx_sipreq_getmethod(struct prx_leg *leg, int dir, u32 code, u32 method)
{
	struct prx_sipreq *r;

	list_for_each_entry(r, line_list(leg, dir), list)
		if (r->code == code && r->cseq_method == method)
			return r;
	return NULL;
}

int prx_sipreq_count(struct prx_leg *leg, int dir, u32 code)
{
	struct prx_sipreq *r;
	int n = 0;

	list_for_each_entry(r, line_list(leg, dir), list)
		n += r->code == code;
	return n;
}

/* ---- timers ---- */

struct prx_siptmr *prx_siptmr_add(struct prx_sigsvr *svr, struct prx_siptmr *tmr)
{
	if (!listed(&svr->tmrs, &tmr->list))
		list_add_tail(&tmr->list, &svr->tmrs);
	return tmr;
}

struct prx_siptmr *prx_siptmr_del(struct prx_sigsvr *svr, struct prx_siptmr *tmr)
{
	if (!listed(&svr->tmrs, &tmr->list))
		return NULL;
	list_del(&tmr->list);
	INIT_LIST_HEAD(&tmr->list);
	return tmr;
}

struct prx_siptmr *prx_siptmr_index(struct prx_sigsvr *svr, int n)
{
	struct list_head *p = nth(&svr->tmrs, n);

	return p ? list_entry(p, struct prx_siptmr, list) : NULL;
}

struct prx_siptmr *prx_siptmr_search(struct prx_sigsvr *svr, struct prx_siptmr *tmr)
{
	return listed(&svr->tmrs, &tmr->list) ? tmr : NULL;
}

void prx_siptmr_release(struct prx_sigsvr *svr, int n)
{
	struct prx_siptmr *t = prx_siptmr_index(svr, n);

	if (n >= 0 && t) {
		list_del(&t->list);
		if (t->ses && t->ses->tmr == t)
			t->ses->tmr = NULL;
		kfree(t);
		return;
	}
	while (!list_empty(&svr->tmrs)) {
		t = list_entry(svr->tmrs.next, struct prx_siptmr, list);
		list_del(&t->list);
		if (t->ses && t->ses->tmr == t)
			t->ses->tmr = NULL;
		kfree(t);
	}
}

struct prx_siptmr *prx_siptmr_alloc(struct prx_sipses *ses)
{
	struct prx_siptmr *t = kmalloc(sizeof(*t), GFP_ATOMIC);

	if (!t)
		return NULL;
	memset(t, 0, sizeof(*t));
	INIT_LIST_HEAD(&t->list);
	t->ses = ses;
	return t;
}

/* ---- sessions ---- */

/* A token as a session holds it: at most 259 characters (longer values are cut). */
static u32 ses_len(const struct sip_token *t)
{
	return t->len < PRX_SES_TEXT - 1 ? t->len : PRX_SES_TEXT - 1;
}

static u32 ses_cid_hash(const struct sip_token *cid)
{
	if (cid->len <= PRX_SES_TEXT - 1)
		return cid->hash;
	return ELFHash((const u8 *)cid->text, PRX_SES_TEXT - 1);
}

static void tok_store(struct prx_sestok *d, const struct sip_token *s, u32 hash)
{
	d->hash = hash;
	d->len = ses_len(s);
	memcpy(d->text, s->text, d->len);
	d->text[d->len] = 0;
}

struct prx_sipses *prx_sipses_add(struct prx_sigsvr *svr, struct prx_sipses *ses)
{
	struct list_head *b = &svr->ses[ses->cid.hash & (PRX_BUCKETS - 1)];

	if (listed(b, &ses->list))
		return ses;
	list_add_tail(&ses->list, b);
	svr->ses_count++;
	return ses;
}

struct prx_sipses *prx_sipses_del(struct prx_sigsvr *svr, struct prx_sipses *ses)
{
	if (!prx_sipses_search(svr, ses))
		return NULL;
	list_del(&ses->list);
	INIT_LIST_HEAD(&ses->list);
	svr->ses_count--;
	return ses;
}

struct prx_sipses *prx_sipses_index(struct prx_sigsvr *svr, int n)
{
	struct prx_sipses *s;
	int b;

	if (n < 0)
		return NULL;
	for (b = 0; b < PRX_BUCKETS; b++)
		list_for_each_entry(s, &svr->ses[b], list)
			if (n-- == 0)
				return s;
	return NULL;
}

struct prx_sipses *prx_sipses_search(struct prx_sigsvr *svr, struct prx_sipses *ses)
{
	return listed(&svr->ses[ses->cid.hash & (PRX_BUCKETS - 1)], &ses->list) ? ses : NULL;
}

void prx_sipses_release(struct prx_sigsvr *svr)
{
	struct prx_sipses *s;
	int b;

	prx_siptmr_release(svr, -1);
	for (b = 0; b < PRX_BUCKETS; b++) {
		while (!list_empty(&svr->ses[b])) {
			s = list_entry(svr->ses[b].next, struct prx_sipses, list);
			prx_sipses_del(svr, s);
			prx_sipses_free(s);
		}
	}
}

struct prx_sipses *prx_sipses_alloc(const struct sip_token *cid, const struct sip_token *ftag,
				    const struct sip_token *ttag)
{
	struct prx_sipses *s = kmalloc(sizeof(*s), GFP_ATOMIC);
	int i;

	if (!s)
		return NULL;
	memset(s, 0, sizeof(*s));
	INIT_LIST_HEAD(&s->list);
	for (i = 0; i < 2; i++) {
		INIT_LIST_HEAD(&s->leg[i].from_cli);
		INIT_LIST_HEAD(&s->leg[i].to_cli);
	}
	do_gettimeofday(&s->start);
	s->id = _ses_id++;
	tok_store(&s->cid, cid, ses_cid_hash(cid));
	tok_store(&s->ftag, ftag, ftag->hash);
	tok_store(&s->ttag, ttag, ttag->hash);
	if (s->cid.len)
		s->flags |= PRX_SES_CID;
	if (s->ftag.len)
		s->flags |= PRX_SES_FTAG;
	if (s->ttag.len)
		s->flags |= PRX_SES_TTAG;
	return s;
}

void prx_sipses_free(struct prx_sipses *ses)
{
	free_lines(&ses->leg[0].to_cli);
	free_lines(&ses->leg[0].from_cli);
	free_lines(&ses->leg[1].to_cli);
	free_lines(&ses->leg[1].from_cli);
	kfree(ses);
}

void prx_sipses_update(struct prx_sipses *ses, const struct sip_token *ttag)
{
	tok_store(&ses->ttag, ttag, ttag->hash);
	if (ses->ttag.len)
		ses->flags |= PRX_SES_TTAG;
}

static int tok_eq(const struct prx_sestok *s, const struct sip_token *t)
{
	u32 n = ses_len(t);

	return s->len == n && !memcmp(s->text, t->text, n);
}

struct prx_sipses *prx_sipses_cid(struct prx_sigsvr *svr, const struct sip_token *cid,
				  const struct sip_token *ftag, const struct sip_token *ttag)
{
	struct prx_sipses *s;
	u32 mask = 0, hash = ses_cid_hash(cid);

	if (cid->len)
		mask |= PRX_SES_CID;
	if (ftag && ftag->len)
		mask |= PRX_SES_FTAG;
	if (ttag && ttag->len)
		mask |= PRX_SES_TTAG;
	list_for_each_entry(s, &svr->ses[hash & (PRX_BUCKETS - 1)], list) {
		if ((s->flags & mask) != mask)
			continue;
		if ((mask & PRX_SES_CID) && (s->cid.hash != hash || !tok_eq(&s->cid, cid)))
			continue;
		if ((mask & PRX_SES_FTAG) && !tok_eq(&s->ftag, ftag))
			continue;
		if ((mask & PRX_SES_TTAG) && !tok_eq(&s->ttag, ttag))
			continue;
		return s;
	}
	return NULL;
}

static void trace_leg_cli(const struct prx_sigcli *c)
{
	trc_printf(TRC_TABLE, "   ->: %08lx, services=%lu, busy=%d\n\r", (unsigned long)c->ep.addr,
		   (unsigned long)c->serviced, c->busy);
}

void prx_close_sipses(struct prx_sigsvr *svr)
{
	struct prx_siptmr *t, *n;
	struct prx_sipses *s;

	list_for_each_entry_safe(t, n, &svr->tmrs, list) {
		if (!t->timeout || (u32)((u32)jiffies - t->start) <= t->timeout)
			continue;
		trc_printf(TRC_TABLE, "k_thrd: releasing %s session...\n\r", prx_cause_string(t->cause));
		s = t->ses;
		if (s && prx_sipses_search(svr, s)) {
			prx_sipses_del(svr, s);
			trc_printf(TRC_IDENT, "   ->: cid=%s[]\n\r", s->cid.len ? s->cid.text : "null");
			trc_printf(TRC_DETAIL, "   ->: ftag=%s[]\n\r", s->ftag.len ? s->ftag.text : "null");
			trc_printf(TRC_DETAIL, "   ->: ttag=%s[]\n\r", s->ttag.len ? s->ttag.text : "null");
			if (!trc_log(TRC_IDENT | TRC_DETAIL | 0x08))
				trc_printf(TRC_TABLE, "   ->: session id=%lu\n\r", (unsigned long)s->id);
			if (!(s->flags & PRX_SES_NOCOUNT) && s->leg[0].cli) {
				cli_drop_one(s->leg[0].cli);
				trace_leg_cli(s->leg[0].cli);
			}
			if (s->leg[1].cli) {
				cli_drop_one(s->leg[1].cli);
				trace_leg_cli(s->leg[1].cli);
			}
			prx_sipses_free(s);
		}
		list_del(&t->list);
		kfree(t);
	}
}
