/*
 * Signalling proxy packet path: client messages re-sent to the server
 * from the proxy's address, server messages spread over the clients by
 * session, back-end registrations, and the session timer rules.
 */
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/jiffies.h>
#include <linux/skbuff.h>
#include <linux/in.h>
#include <linux/time.h>
#include <asm/system.h>

#include "kmod/hooks.h"
#include "kmod/packet.h"
#include "kmod/relay.h"
#include "kmod/proxy.h"

#define FWD_TO_SVR 1
#define FWD_TO_CLI 2

static void services_line(const struct prx_sigcli *c)
{
	trc_printf(TRC_TABLE, "   ->: %08lx, services=%lu, busy=%d\n\r", (unsigned long)c->ep.addr,
		   (unsigned long)c->serviced, c->busy);
}

static void count_cli(struct prx_sigcli *c)
{
	c->serviced++;
	c->busy++;
	if (c->cap) {
		c->cap->act_ch++;
		c->cap->total++;
	}
	services_line(c);
}

static void uncount_cli(struct prx_sigcli *c)
{
	if (c->busy)
		c->busy--;
	if (c->cap && c->cap->act_ch)
		c->cap->act_ch--;
	services_line(c);
}

/* "<st-..>" at the start of a message, "[et-..]" at its end. */
static void trace_time(int end)
{
	struct timeval tv;

	if (!trc_log(TRC_DETAIL))
		return;
	do_gettimeofday(&tv);
	if (end)
		trc_printf(TRC_DETAIL, "[et-%lu:%lu]\n\r", (unsigned long)tv.tv_sec, (unsigned long)tv.tv_usec);
	else
		trc_printf(TRC_DETAIL, "<st-%lu:%lu>\n\r", (unsigned long)tv.tv_sec, (unsigned long)tv.tv_usec);
}

static const u8 *eth_source(const struct sk_buff *skb)
{
	return skb_mac_header_was_set(skb) ? skb_mac_header(skb) + 6 : NULL;
}

int proxy_sipcli_reg(struct sk_buff *skb, struct if_parsed *p, u32 code, struct prx_sigsvr *svr,
		     const u8 *msg, int len)
{
	static const u8 zero[6];
	struct prx_sigcli *c;
	struct prx_clicap *cap;
	struct prx_sipses *s;
	const u8 *v, *end = msg + len, *src;
	long max;
	u32 dir = PRX_DIR_TXRX;
	s32 order = -1;
	int i, n;

	if (code != SIP_REGISTER || !_memstr2(msg, len, "REGISTER sip:registry@"))
		return -1;
	max = prx_msg_number(msg, len, "Content-Length: ");
	if (max <= 0)
		return -1;
	max &= 0xFFFF; /* the capability holds 16 bits */
	if (!max)
		return -1;
	v = _memstr2(msg, len, "ACT_Direction: ");
	if (v) {
		v += strlen("ACT_Direction: ");
		if (!_linestrcmp(v, (int)(end - v), "txrx"))
			dir = PRX_DIR_TXRX;
		else if (!_linestrcmp(v, (int)(end - v), "rx"))
			dir = PRX_DIR_RX;
		else
			dir = PRX_DIR_TX;
	}
	v = _memstr2(msg, len, "ACT_Order: ");
	if (v) {
		v += strlen("ACT_Order: ");
		if (v < end && *v >= '0' && *v <= '9') {
			order = 0;
			for (; v < end && *v >= '0' && *v <= '9' && order < 100000000; v++)
				order = order * 10 + (*v - '0');
		}
	}
	trc_printf(TRC_TABLE, " s ->: registering new sip client(%08lx-%d, max-sig=%d, dir=%s, order=%d)\n\r",
		   (unsigned long)p->saddr, p->sport, (int)max,
		   dir == PRX_DIR_TXRX ? "txrx" : dir == PRX_DIR_TX ? "tx" : "rx", order);
	c = prx_sigcli_target(svr, p->saddr, p->sport);
	if (c) {
		trc_printf(TRC_TABLE, " s ->: delete existing sessions(current=%d)...\n\r", c->busy);
		n = 0;
		for (i = 0; (s = prx_sipses_index(svr, i)) != NULL;) {
			if (s->leg[0].cli != c) {
				i++;
				continue;
			}
			prx_sipses_del(svr, s);
			if (s->tmr) {
				trc_printf(TRC_TABLE, " s ->:  delete a timer...\n\r");
				prx_siptmr_del(svr, s->tmr);
				kfree(s->tmr);
				s->tmr = NULL;
			}
			n++;
			trc_printf(TRC_TABLE, " s ->: [%d]\n\r", n);
			trc_printf(TRC_TABLE, " s ->:   cid=%s[]\n\r", s->cid.text);
			trc_printf(TRC_TABLE, " s ->:   ftag=%s[]\n\r", s->ftag.text);
			if (s->ttag.len)
				trc_printf(TRC_TABLE, " s ->:   ttag=%s[]\n\r", s->ttag.text);
			uncount_cli(c);
			if (s->leg[1].cli) {
				trc_printf(TRC_TABLE, " s ->:  decrease slave usage...\n\r");
				uncount_cli(s->leg[1].cli);
			}
			prx_sipses_free(s);
		}
		trc_printf(TRC_TABLE, " s ->: total %d sessions has been deleted\n\r", n);
		c->busy = 0;
		c->dir = dir;
		c->order = order;
		if (c->cap)
			c->cap->max_ch = (u16)max;
	} else {
		c = kmalloc(sizeof(*c), GFP_ATOMIC);
		if (!c) {
			trc_printf(TRC_TABLE, " s ->: no memory for a new sip client\n\r");
			return -1;
		}
		trc_printf(TRC_TABLE, " s ->: add a new client\n\r");
		memset(c, 0, sizeof(*c));
		INIT_LIST_HEAD(&c->list);
		c->dir = dir;
		c->order = order;
		c->ep.addr = p->saddr;
		c->ep.port = p->sport;
		c->ep.hwlen = 6;
		src = eth_source(skb);
		memcpy(c->ep.hw, src ? src : zero, 6);
		cap = prx_clicap_target(c->ep.addr, c->ep.port);
		if (!cap) {
			cap = kmalloc(sizeof(*cap), GFP_ATOMIC);
			if (!cap) {
				kfree(c);
				return -1;
			}
			memset(cap, 0, sizeof(*cap));
			INIT_LIST_HEAD(&cap->list);
			cap->ep = c->ep;
			cap->max_ch = (u16)max;
			prx_clicap_add(cap);
		}
		c->cap = cap;
		prx_sigcli_add(svr, c);
	}
	prx_sigcli_sort(svr);
	return 0;
}

struct prx_sipses *prx_search_session(struct prx_sigsvr *svr, const struct sip_token *cid,
				      const struct sip_token *ftag, const struct sip_token *ttag)
{
	struct prx_sipses *s, *full;

	s = prx_sipses_cid(svr, cid, ftag, NULL);
	if (s) {
		if (!ttag->len)
			return s;
		if (!s->ttag.len) {
			trc_printf(TRC_DETAIL, "   ->: update totag, new\n\r");
			prx_sipses_update(s, ttag);
			return s;
		}
		if (s->ttag.len == (ttag->len < PRX_SES_TEXT - 1 ? ttag->len : PRX_SES_TEXT - 1) &&
		    !memcmp(s->ttag.text, ttag->text, s->ttag.len))
			return s;
		full = prx_sipses_cid(svr, cid, ftag, ttag);
		if (full)
			return full;
		trc_printf(TRC_DETAIL, "   ->: update totag, change\n\r");
		prx_sipses_update(s, ttag);
		return s;
	}
	s = prx_sipses_cid(svr, cid, ttag, NULL);
	if (s && ftag->len && !s->ttag.len) {
		trc_printf(TRC_DETAIL, "   ->: update totag, reverse\n\r");
		prx_sipses_update(s, ftag);
	}
	return s;
}

static void arm(struct prx_sigsvr *svr, struct prx_sipses *ses, u32 v, u32 cause)
{
	struct prx_siptmr *t = ses->tmr;

	if (t) {
		trc_printf(TRC_DETAIL, "   ->: load existing tmr...\n\r");
		prx_siptmr_del(svr, t);
	} else {
		trc_printf(TRC_DETAIL, "   ->: load new tmr...\n\r");
		t = prx_siptmr_alloc(ses);
		if (!t)
			return;
	}
	t->timeout = v;
	t->cause = cause;
	t->start = (u32)jiffies;
	prx_siptmr_add(svr, t);
	ses->tmr = t;
	trc_printf(TRC_DETAIL, "   ->: set tmr(%d sec, %s)...\n\r", (int)(v / 100), prx_cause_string(cause));
}

void prx_sipreq_set(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_leg *leg, int dir, u32 code,
		    const struct sip_cseq *cseq)
{
	int other = dir == PRX_TO_CLI ? PRX_FROM_CLI : PRX_TO_CLI;
	int has_ack;
	u32 m = cseq->method;

	if (code >= SIP_REQ_FIRST && code <= SIP_REQ_LAST) {
		switch (code) {
		case SIP_ACK:
			if (ses->tmr && ses->tmr->cause == 3)
				arm(svr, ses, 300, 3);
			break;
		case SIP_BYE:
		case SIP_CANCEL:
		case SIP_REGISTER:
			arm(svr, ses, prx_timer_val(code), prx_cause_val(code));
			break;
		case SIP_INVITE:
			if (prx_sipreq_count(leg, PRX_TO_CLI, SIP_INVITE) + prx_sipreq_count(leg, PRX_FROM_CLI, SIP_INVITE) <= 1)
				arm(svr, ses, 3300, 6);
			break;
		default:
			if (!prx_sipreq_getmethod(leg, PRX_TO_CLI, SIP_INVITE, SIP_INVITE) &&
			    !prx_sipreq_getmethod(leg, PRX_FROM_CLI, SIP_INVITE, SIP_INVITE))
				arm(svr, ses, 900, prx_cause_val(code));
			break;
		}
		return;
	}
	if (m != SIP_BYE && m != SIP_CANCEL && m != SIP_INVITE && m != SIP_REGISTER)
		return;
	if (!prx_sipreq_get(leg, other, m, cseq))
		return;
	has_ack = prx_sipreq_getmethod(leg, other, SIP_ACK, SIP_ACK) != NULL;
	switch (m) {
	case SIP_BYE:
	case SIP_CANCEL:
		if (code == 200 || code >= 400) {
			if (has_ack)
				arm(svr, ses, 300, m == SIP_BYE ? 4 : 5);
			else
				arm(svr, ses, 900, 3);
		}
		break;
	case SIP_INVITE:
		if (code == 100) {
			arm(svr, ses, 6600, 6);
		} else if (code >= 180 && code <= 183) {
			if (ses->tmr) {
				trc_printf(TRC_DETAIL, "   ->: deleting existing tmr...\n\r");
				prx_siptmr_del(svr, ses->tmr);
				kfree(ses->tmr);
				ses->tmr = NULL;
			}
		} else if (code >= 400 && code <= 499) {
			if (has_ack)
				arm(svr, ses, 300, 5);
			else
				arm(svr, ses, 900, 3);
		} else if (code >= 500 && code <= 699) {
			arm(svr, ses, 300, 6);
		}
		break;
	case SIP_REGISTER:
		if (code == 100)
			arm(svr, ses, 900, 7);
		else if (code == 200 || code >= 400)
			arm(svr, ses, 300, 7);
		break;
	}
}

void prx_fwd_sigudp(struct sk_buff *skb, struct prx_sigsvr *svr, struct prx_sigcli *cli, int dir)
{
	struct if_node n;

	memset(&n, 0, sizeof(n));
	INIT_LIST_HEAD(&n.list);
	n.mode = IF_DEV_ETH0;
	n.src_hw_len = 6;
	n.dst_hw_len = 6;
	memcpy(n.src_hw, _proxy_sighd.self.hw, 6);
	if (dir == FWD_TO_SVR) {
		n.src_addr = _proxy_sighd.self.addr;
		n.src_port = cli->ep.port;
		n.dst_addr = svr->ep.addr;
		n.dst_port = svr->ep.port;
		memcpy(n.dst_hw, svr->ep.hw, 6);
	} else {
		n.src_addr = svr->ep.addr;
		n.src_port = svr->ep.port;
		n.dst_addr = cli->ep.addr;
		n.dst_port = cli->ep.port;
		memcpy(n.dst_hw, cli->ep.hw, 6);
	}
	/* not sent for want of a device: the buffer is still ours (a reassembled one the hook frees) */
	if (if_forward_ip_packet(skb, &n) == -1 && !skb_shinfo(skb)->frag_list)
		kfree_skb(skb);
}

static void trace_ids(void)
{
	trc_printf(TRC_IDENT, "   ->: cid=%s[]\n\r", _cid->text);
	trc_printf(TRC_DETAIL, "   ->: ftag=%s[]\n\r", _ftag->text);
	if (_ttag->len)
		trc_printf(TRC_DETAIL, "   ->: ttag=%s[]\n\r", _ttag->text);
	trc_printf(TRC_TABLE, "   ->: CSeq=%ld, method=%s[]\n\r", (long)_cseq->num, _sip_string_req(_cseq->method));
}

static void trace_no_tag(void)
{
	trc_printf(TRC_TABLE, "   ->: no tag, _cid->len=%d, _ftag->len=%d, _cseq->method=%d\n\r", (int)_cid->len,
		   (int)_ftag->len, (int)_cseq->method);
}

static void session_id_line(const struct prx_sipses *s)
{
	if (!trc_log(TRC_IDENT | TRC_DETAIL | 0x08))
		trc_printf(TRC_TABLE, "   ->: session id=%lu\n\r", (unsigned long)s->id);
}

static int no_ids(void)
{
	return !_cid->len || !_ftag->len || !_cseq->method;
}

/* Records the message on the leg; `cnt` is the statistics block it counts in. */
static void record_line(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_leg *leg, int dir, u32 code,
			struct prx_stat *cnt, struct prx_sigcli *cli)
{
	struct prx_sipreq *r = prx_sipreq_get(leg, dir, code, _cseq);

	if (!r) {
		trc_printf(TRC_DETAIL, "   ->: save line...\n\r");
		r = prx_sipreq_alloc(code, _cseq);
		if (r)
			prx_sipreq_add(leg, dir, r);
		cnt->sent[sip_stat_index(code)]++;
		prx_sipreq_set(svr, ses, leg, dir, code, _cseq);
		if (code == 200 && _cseq->method == SIP_INVITE && cli)
			cli->answered++;
	} else {
		trc_printf(TRC_DETAIL, "   ->: increment req line(%d)...\n\r", (int)r->count);
		r->count++;
		cnt->retrans[sip_stat_index(code)]++;
		prx_sipreq_set(svr, ses, leg, dir, code, _cseq);
	}
}

static void free_taken(struct sk_buff *skb)
{
	if (!skb_shinfo(skb)->frag_list)
		kfree_skb(skb);
}

int proxy_sigin_udp(struct sk_buff *skb, struct if_parsed *p)
{
	struct prx_sigsvr *svr;
	struct prx_sigcli *cli = NULL;
	struct prx_sipses *ses = NULL;
	struct prx_leg *leg = NULL;
	struct sip_msg m;
	struct frg_buf *fb;
	unsigned long flags;
	int rc = 0, dir = 0;
	u32 code;

	if (p->proto != IPPROTO_UDP || !p->th)
		return -100;
	local_irq_save(flags);
	if (!_cid) {
		local_irq_restore(flags);
		return -100;
	}
	if (skb_shinfo(skb)->frag_list) {
		fb = frg_get_buf(&_frg_buf, skb, IPPROTO_UDP);
		if (!fb) {
			local_irq_restore(flags);
			return -100;
		}
		m.text = fb->data;
		m.len = fb->used;
	} else {
		if (!p->payload) {
			local_irq_restore(flags);
			return -100;
		}
		m.text = p->payload;
		/* only what the linear part holds */
		m.len = (u16)min_t(int, p->plen, (int)(skb_tail_pointer(skb) - p->payload));
	}

	svr = prx_sigsvr_target(IPPROTO_UDP, p->daddr, p->dport);
	if (!svr)
		goto by_source;

	trace_time(0);
	trc_printf(TRC_TABLE, "sip_cli: (len=%d), prot=%d, %08lx-%d -> %08lx-%d\n\r", p->plen, p->proto,
		   (unsigned long)p->saddr, p->sport, (unsigned long)p->daddr, p->dport);
	cli = prx_sigcli_target(svr, p->saddr, p->sport);
	code = _sip_scan_code(&m, _cid, _ftag, _ttag, _cseq);
	if (!cli) {
		if (!_cid->len && !_ftag->len && !_cseq->method)
			proxy_sipcli_reg(skb, p, code, svr, m.text, m.len);
		rc = -1;
		goto by_source;
	}
	trc_printf(TRC_TABLE, "   ->: line=%d, name=%s\n\r", (int)code, _sip_string_req(code));
	if (no_ids()) {
		if (!proxy_sipcli_reg(skb, p, code, svr, m.text, m.len)) {
			rc = 0;
			cli = NULL;
			goto by_source;
		}
		trace_no_tag();
		rc = -1;
		cli = NULL;
		goto by_source;
	}
	trace_ids();
	ses = prx_search_session(svr, _cid, _ftag, _ttag);
	if (!ses && _ttag->len) {
		trc_printf(TRC_TABLE, "   ->: no session with to-tag, drop packet\n\r");
		free_taken(skb);
		local_irq_restore(flags);
		return 0;
	}
	if (!ses) {
		trc_printf(TRC_IDENT, "   ->: alloc new session\n\r");
		ses = prx_sipses_alloc(_cid, _ftag, _ttag);
		if (!ses) {
			rc = -1;
			cli = NULL;
			goto by_source;
		}
		trc_printf(TRC_IDENT, "   ->: cif=master\n\r");
		ses->leg[0].cli = cli;
		prx_sipses_add(svr, ses);
		leg = &ses->leg[0];
		if (_cseq->method == SIP_REGISTER)
			ses->flags |= PRX_SES_NOCOUNT;
		else
			count_cli(cli);
	} else {
		if (cli != ses->leg[0].cli && !ses->leg[1].cli) {
			trc_printf(TRC_DETAIL, "   ->: update slave cli\n\r");
			ses->leg[1].cli = cli;
			trc_printf(TRC_DETAIL, "   ->: ms_cli=%08lx, sl_cli=%08lx\n\r",
				   (unsigned long)(ses->leg[0].cli ? ses->leg[0].cli->ep.addr : 0),
				   (unsigned long)cli->ep.addr);
			trc_printf(TRC_DETAIL, "xxx_cli: %08lx-%d -> %08lx-%d\n\r", (unsigned long)p->saddr, p->sport,
				   (unsigned long)p->daddr, p->dport);
		}
		if (cli != ses->leg[0].cli) {
			trc_printf(TRC_IDENT, "   ->: cif=slave\n\r");
			leg = &ses->leg[1];
		} else if (cli == ses->leg[1].cli) {
			if (code < SIP_REQ_FIRST) {
				trc_printf(TRC_IDENT, "   ->: cif=slave, loop\n\r");
				leg = &ses->leg[1];
			} else {
				trc_printf(TRC_IDENT, "   ->: cif=master, loop\n\r");
				leg = &ses->leg[0];
			}
		} else {
			trc_printf(TRC_IDENT, "   ->: cif=master\n\r");
			leg = &ses->leg[0];
		}
	}
	record_line(svr, ses, leg, PRX_FROM_CLI, code, &cli->stat, cli);
	session_id_line(ses);
	rc = 1;
	dir = FWD_TO_SVR;
	goto ending;

by_source:
	if (rc != 0)
		goto media;
	svr = prx_sigsvr_target(IPPROTO_UDP, p->saddr, p->sport);
	if (!svr)
		goto media;
	cli = NULL;
	ses = NULL;
	trace_time(0);
	trc_printf(TRC_TABLE, "sip_svr: (len=%d), prot=%d, %08lx-%d -> %08lx-%d\n\r", p->plen, p->proto,
		   (unsigned long)p->saddr, p->sport, (unsigned long)p->daddr, p->dport);
	code = _sip_scan_code(&m, _cid, _ftag, _ttag, _cseq);
	trc_printf(TRC_TABLE, "   ->: line=%d, name=%s\n\r", (int)code, _sip_string_req(code));
	if (no_ids()) {
		trace_no_tag();
		rc = -4;
		goto ending;
	}
	trace_ids();
	ses = prx_search_session(svr, _cid, _ftag, _ttag);
	if (!ses) {
		int nocount = _cseq->method == SIP_REGISTER;

		if (_ttag->len) {
			rc = -5;
			goto ending;
		}
		cli = prx_sigcli_poll(svr);
		if (!cli) {
			rc = -5;
			goto ending;
		}
		trc_printf(TRC_IDENT, "   ->: alloc new session, ip=%08lx\n\r", (unsigned long)cli->ep.addr);
		ses = prx_sipses_alloc(_cid, _ftag, _ttag);
		if (!ses) {
			rc = -5;
			goto ending;
		}
		if (!nocount)
			count_cli(cli);
		trc_printf(TRC_IDENT, "   ->: cif=master\n\r");
		ses->leg[0].cli = cli;
		if (nocount)
			ses->flags |= PRX_SES_NOCOUNT;
		prx_sipses_add(svr, ses);
		leg = &ses->leg[0];
	} else {
		struct prx_sipreq *l1, *l2 = NULL, *retry;

		l1 = prx_sipreq_get(&ses->leg[0], PRX_FROM_CLI, code, _cseq);
		if (ses->leg[1].cli)
			l2 = prx_sipreq_get(&ses->leg[1], PRX_FROM_CLI, code, _cseq);
		if (l1) {
			if (code == SIP_INVITE && !ses->leg[1].cli) {
				trc_printf(TRC_IDENT, "   ->: get slave about loop invite...\n\r");
				ses->leg[1].cli = prx_sigcli_poll(svr);
				if (!ses->leg[1].cli) {
					rc = -5;
					ses = NULL;
					goto ending;
				}
				if (_cseq->method != SIP_REGISTER)
					count_cli(ses->leg[1].cli);
			}
			if (!ses->leg[1].cli) {
				trc_printf(TRC_IDENT, "   ->: cif=master, default1\n\r");
				leg = &ses->leg[0];
			} else if (l2 && l1->count > l2->count) {
				trc_printf(TRC_IDENT, "   ->: cif=slave, by count\n\r");
				leg = &ses->leg[1];
			} else if (l2 && l1->count < l2->count) {
				trc_printf(TRC_IDENT, "   ->: cif=master, by count\n\r");
				leg = &ses->leg[0];
			} else {
				trc_printf(TRC_IDENT, "   ->: cif=slave\n\r");
				leg = &ses->leg[1];
			}
		} else {
			if (l2)
				trc_printf(TRC_IDENT, "   ->: cif=master\n\r");
			else
				trc_printf(TRC_IDENT, "   ->: cif=master, default2\n\r");
			retry = prx_sipreq_get(&ses->leg[0], PRX_TO_CLI, code, _cseq);
			if (retry)
				trc_printf(TRC_IDENT, "   ->: retry=%d\n\r", (int)retry->count);
			leg = &ses->leg[0];
		}
		cli = leg->cli;
		if (!cli) {
			rc = -5;
			goto ending;
		}
	}
	record_line(svr, ses, leg, PRX_TO_CLI, code, &svr->stat, cli);
	session_id_line(ses);
	trc_printf(TRC_TABLE, "   ->: fwd, %08lx-%d -> %08lx-%d\n\r", (unsigned long)p->saddr, p->sport,
		   (unsigned long)cli->ep.addr, cli->ep.port);
	rc = 2;
	dir = FWD_TO_CLI;

ending:
	if (svr && rc > 0 && cli && ses) {
		if (cli->ep.addr == _proxy_sighd.self.addr) {
			rc = 1;
		} else {
			prx_fwd_sigudp(skb, svr, cli, dir);
			rc = 0;
		}
		trace_time(1);
		local_irq_restore(flags);
		return rc;
	}
media:
	if (!proxy_medcli_reg(skb, p, m.text, m.len) || !prx_open_hwaddr(skb, p, m.text, m.len)) {
		free_taken(skb);
		local_irq_restore(flags);
		return 0;
	}
	local_irq_restore(flags);
	return -100;
}
