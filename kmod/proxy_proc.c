/*
 * Proxy text: the report store ("proxy_info") and the trace store
 * ("proxy_trace"), each a chain of 4096-character buffers handed out and
 * freed as they are read, and the report of the proxy tables.
 */
#include <stdarg.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/time.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/proxy.h"

#define TXT_ROOM 4096
#define TXT_FMT_MAX 4094

struct txt_buf {
	struct list_head list;
	u32 unread;
	u32 rpos;
	u32 wpos;
	char text[TXT_ROOM];
};

struct txt_store {
	char fmt[TXT_ROOM];
	u32 unread;
	struct txt_buf *cur;
	struct list_head bufs;
};

u32 _trace_bit;
static struct txt_store *_line_hd_info;
static struct txt_store *_line_hd_trace;

int trc_log(u32 category)
{
	return (category & _trace_bit) != 0;
}

static int store_vprintf(struct txt_store **sp, const char *fmt, va_list ap)
{
	struct txt_store *s;
	struct txt_buf *b;
	int n;

	if (!*sp) {
		s = kmalloc(sizeof(*s), GFP_ATOMIC);
		if (!s)
			return 0;
		s->unread = 0;
		s->cur = NULL;
		INIT_LIST_HEAD(&s->bufs);
		*sp = s;
	}
	s = *sp;
	n = vsnprintf(s->fmt, TXT_FMT_MAX + 1, fmt, ap);
	if (n <= 0)
		return n;
	if (n > TXT_FMT_MAX)
		n = TXT_FMT_MAX;
	b = s->cur;
	if (!b || TXT_ROOM - b->wpos < (u32)n) {
		b = kmalloc(sizeof(*b), GFP_ATOMIC);
		if (!b)
			return 0; /* the line is dropped */
		b->unread = b->rpos = b->wpos = 0;
		list_add_tail(&b->list, &s->bufs);
		s->cur = b;
	}
	memcpy(b->text + b->wpos, s->fmt, n);
	b->wpos += n;
	b->unread += n;
	s->unread += n;
	return n;
}

int info_printf(const char *fmt, ...)
{
	unsigned long flags;
	va_list ap;
	int n;

	local_irq_save(flags);
	va_start(ap, fmt);
	n = store_vprintf(&_line_hd_info, fmt, ap);
	va_end(ap);
	local_irq_restore(flags);
	return n;
}

int trc_printf(u32 category, const char *fmt, ...)
{
	unsigned long flags;
	va_list ap;
	int n;

	if (!trc_log(category))
		return 0;
	local_irq_save(flags);
	va_start(ap, fmt);
	n = store_vprintf(&_line_hd_trace, fmt, ap);
	va_end(ap);
	local_irq_restore(flags);
	return n;
}

int trc_count(void)
{
	return _line_hd_trace && _line_hd_trace->unread ? 1 : 0;
}

static void store_free(struct txt_store **sp)
{
	struct txt_buf *b;

	if (!*sp)
		return;
	while (!list_empty(&(*sp)->bufs)) {
		b = list_entry((*sp)->bufs.next, struct txt_buf, list);
		list_del(&b->list);
		kfree(b);
	}
	kfree(*sp);
	*sp = NULL;
}

/* Text still unread when the proxy stops. */
void prx_text_release(void)
{
	unsigned long flags;

	local_irq_save(flags);
	store_free(&_line_hd_info);
	store_free(&_line_hd_trace);
	local_irq_restore(flags);
}

/* One read hands out text of one buffer at most. */
static ssize_t store_read(struct txt_store **sp, char __user *buf, size_t count, loff_t *ppos)
{
	struct txt_store *s;
	struct txt_buf *b;
	unsigned long flags;
	char *tmp;
	size_t n = 0;

	if (!count)
		return 0;
	tmp = kmalloc(TXT_ROOM, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	local_irq_save(flags);
	s = *sp;
	if (s && list_empty(&s->bufs)) {
		store_free(sp);
	} else if (s) {
		b = list_entry(s->bufs.next, struct txt_buf, list);
		n = b->unread < count ? b->unread : count;
		memcpy(tmp, b->text + b->rpos, n);
		b->rpos += n;
		b->unread -= n;
		s->unread -= n;
		if (!b->unread) {
			if (b == s->cur)
				s->cur = NULL;
			list_del(&b->list);
			kfree(b);
		}
	}
	local_irq_restore(flags);
	if (n && copy_to_user(buf, tmp, n)) {
		kfree(tmp);
		return -EFAULT;
	}
	kfree(tmp);
	*ppos += n;
	return (ssize_t)n;
}

static ssize_t read_prxinfo(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	(void)file;
	return store_read(&_line_hd_info, buf, count, ppos);
}

static ssize_t read_prxtrace(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	(void)file;
	return store_read(&_line_hd_trace, buf, count, ppos);
}

#define IP4(a) (int)((a) >> 24), (int)(((a) >> 16) & 0xFF), (int)(((a) >> 8) & 0xFF), (int)((a) & 0xFF)

static void stat_line(const struct prx_stat *st, u32 code)
{
	u32 i = sip_stat_index(code);

	if (st->sent[i])
		info_printf("        sent %s=%lu\n\r", _sip_string_req(code), (unsigned long)st->sent[i]);
	if (st->retrans[i])
		info_printf("        retrans %s=%lu\n\r", _sip_string_req(code), (unsigned long)st->retrans[i]);
}

void sip_stat_print(const struct prx_stat *st)
{
	u32 code;

	for (code = SIP_REQ_FIRST; code <= SIP_REQ_LAST; code++)
		stat_line(st, code);
	for (code = 100; code <= 699; code++)
		stat_line(st, code);
	if (st->sent[613])
		info_printf("        sent unknown=%lu\n\r", (unsigned long)st->sent[613]);
	if (st->retrans[613])
		info_printf("        retrans unknown=%lu\n\r", (unsigned long)st->retrans[613]);
}

static const char *dir_name(u32 dir)
{
	if (dir == PRX_DIR_RX)
		return "rx";
	if (dir == PRX_DIR_TX)
		return "tx";
	return "txrx";
}

static void report_ip_port(const char *indent, u32 addr, u16 port)
{
	info_printf("%sip=%d.%d.%d.%d, port=%d\n\r", indent, IP4(addr), port);
}

static void report_signal(int detail)
{
	unsigned long tot_svc = 0, tot_ans = 0;
	struct prx_sigsvr *s;
	struct prx_sigcli *c;
	struct prx_sipses *ses;
	struct timeval now;
	int i = 0, j, k;

	do_gettimeofday(&now);
	list_for_each_entry(s, &_proxy_sighd.svrs, list) {
		unsigned long svc = 0, ans = 0;

		info_printf("-------------------------------------------------\n\r");
		info_printf("[%d] signal server info\n\r", i++);
		info_printf("  type=%s, ip=%d.%d.%d.%d, port=%d, seize=%s\n\r",
			    s->proto == PRX_PROTO_UDP ? "sip" : "h323", IP4(s->ep.addr), s->ep.port,
			    (s->flags & 1) ? "FF" : "RR");
		if (!list_empty(&s->clis))
			info_printf("  [clients info]\n\r");
		j = 0;
		list_for_each_entry(c, &s->clis, list) {
			info_printf("    (client %d)\n\r", j++);
			info_printf("     ip=%d.%d.%d.%d, port=%d, dir=%s, order=%d\n\r", IP4(c->ep.addr),
				    c->ep.port, dir_name(c->dir), c->order);
			info_printf("     max_ch=%d, act_ch=%d, serviced=%lu, answered=%lu\n\r",
				    c->cap ? c->cap->max_ch : 0, c->busy, (unsigned long)c->serviced,
				    (unsigned long)c->answered);
			if (detail)
				sip_stat_print(&c->stat);
			svc += c->serviced;
			ans += c->answered;
		}
		if (svc + ans > 0) {
			info_printf("  []sub serviced=%lu, answered=%lu, no answered=%lu\n\r", svc, ans, svc - ans);
			if (detail)
				sip_stat_print(&s->stat);
		}
		tot_svc += svc;
		tot_ans += ans;
		if (!detail)
			continue;
		if (s->ses_count)
			info_printf("  [session info]\n\r");
		for (k = 0; (ses = prx_sipses_index(s, k)) != NULL; k++) {
			info_printf("    (session %d)\n\r", k);
			info_printf("      t_start=%lu, t_current=%lu %lu seconds\n\r", (unsigned long)ses->start.tv_sec,
				    (unsigned long)now.tv_sec, (unsigned long)(now.tv_sec - ses->start.tv_sec));
			if (ses->leg[0].cli)
				report_ip_port("      ", ses->leg[0].cli->ep.addr, ses->leg[0].cli->ep.port);
			if (ses->leg[1].cli)
				report_ip_port("      ", ses->leg[1].cli->ep.addr, ses->leg[1].cli->ep.port);
			info_printf("      ses_id=%lu\n\r", (unsigned long)ses->id);
			info_printf("      cid=%s\n\r", ses->cid.text);
			info_printf("      ftag=%s\n\r", ses->ftag.text);
			if (ses->ttag.len)
				info_printf("      ttag=%s\n\r", ses->ttag.text);
		}
	}
	if (tot_svc || tot_ans)
		info_printf("[]total serviced=%lu, answered=%lu, no answered=%lu\n\r", tot_svc, tot_ans,
			    tot_svc - tot_ans);
}

static void report_media(int detail)
{
	struct prx_medcli *c;
	int j = 0;
	u32 p;

	list_for_each_entry(c, &_proxy_medhd.clis, list) {
		unsigned long rx = 0, tx = 0;

		info_printf("[%d] media client info\n\r", j++);
		info_printf("  ip=%d.%d.%d.%d, start_port=%d, end_port=%d\n\r", IP4(c->addr), c->start_port,
			    c->end_port);
		for (p = c->start_port; c->cnt && p <= c->end_port; p++) {
			const struct prx_medcnt *n = &c->cnt[p - c->start_port];

			if (detail && (n->rx || n->tx))
				info_printf("  port(%d), rx=%lu, tx=%lu\n\r", (int)p, (unsigned long)n->rx,
					    (unsigned long)n->tx);
			rx += n->rx;
			tx += n->tx;
		}
		if (!detail)
			info_printf("  t_rx=%lu, t_tx=%lu\n\r", rx, tx);
	}
}

static ssize_t write_prxinfo(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char text[101];
	size_t n = count < 100 ? count : 100;
	unsigned long flags;
	const char *k;
	int mode = 0;

	(void)file;
	(void)ppos;
	if (copy_from_user(text, ubuf, n))
		return -EFAULT;
	text[n] = 0;
	if ((k = strstr(text, "proxy_signal")) != NULL)
		mode = strstr(k, "detail") ? 2 : 1;
	else if ((k = strstr(text, "proxy_media")) != NULL)
		mode = strstr(k, "detail") ? 4 : 3;
	else if ((k = strstr(text, "trace=")) != NULL)
		_trace_bit = (u32)simple_strtoul(k + 6, NULL, 0);
	if (mode) {
		local_irq_save(flags);
		if (mode <= 2)
			report_signal(mode == 2);
		else
			report_media(mode == 4);
		local_irq_restore(flags);
	}
	return (ssize_t)count;
}

static int prx_open(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	return 0;
}

static struct file_operations fops_info = {
    .read = read_prxinfo,
    .write = write_prxinfo,
    .open = prx_open,
    .release = prx_open,
};

static struct file_operations fops_trace = {
    .read = read_prxtrace,
    .open = prx_open,
    .release = prx_open,
};

int proc_create_file(void)
{
	struct proc_dir_entry *e;

	e = create_proc_entry("driver/proxy_info", S_IFREG | 0644, NULL);
	if (!e)
		return -ENOMEM;
	e->proc_fops = &fops_info;
	e = create_proc_entry("driver/proxy_trace", S_IFREG | 0444, NULL);
	if (!e) {
		remove_proc_entry("driver/proxy_info", NULL);
		return -ENOMEM;
	}
	e->proc_fops = &fops_trace;
	return 0;
}

void proc_remove_file(void)
{
	remove_proc_entry("driver/proxy_info", NULL);
	remove_proc_entry("driver/proxy_trace", NULL);
}
