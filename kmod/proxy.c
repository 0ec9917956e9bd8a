/*
 * Proxy core: start and stop with the module, the housekeeping thread
 * that a one-second timer wakes, the scanner's scratch records, and the
 * proxy control commands 50 to 58.
 */
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sched.h>
#include <linux/timer.h>
#include <linux/jiffies.h>
#include <asm/atomic.h>
#include <asm/semaphore.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/families.h"
#include "kmod/fastvo_ioctl.h"
#include "kmod/packet.h"
#include "kmod/proxy.h"

u32 _ses_id;
struct sip_token *_cid, *_ftag, *_ttag;
struct sip_cseq *_cseq;

static struct semaphore event_semaphore;
static struct timer_list _timer;
static int timer_ready;
static atomic_t k_exit = ATOMIC_INIT(2);
static int proxy_up;

#define K_RUN 0
#define K_STOP 1
#define K_ENDED 2

void event_timer(unsigned long data)
{
	(void)data;
	if (atomic_read(&k_exit) != K_RUN)
		return;
	if (!timer_ready) {
		init_timer(&_timer);
		_timer.function = event_timer;
		_timer.data = 0;
		_timer.expires = jiffies + 100;
		timer_ready = 1;
		add_timer(&_timer);
	} else if (mod_timer(&_timer, jiffies + 100)) {
		printk(" ---- mod_timer: error\n");
	}
	up(&event_semaphore);
}

int event_thread(void *arg)
{
	struct prx_sigsvr *s;
	unsigned long flags;

	(void)arg;
	printk(" :: kernel thread, entry\n");
	for (;;) {
		if (signal_pending(current))
			break;
		if (down_interruptible(&event_semaphore)) {
			/* a signal: seen at the top of the loop */
		}
		local_irq_save(flags);
		prx_close_hwaddr();
		list_for_each_entry(s, &_proxy_sighd.svrs, list)
			if (s->proto == PRX_PROTO_UDP)
				prx_close_sipses(s);
		local_irq_restore(flags);
		if (atomic_read(&k_exit) != K_RUN)
			break;
	}
	local_irq_save(flags);
	frg_free_buf(&_frg_buf);
	local_irq_restore(flags);
	printk(" :: kernel thread, exit\n");
	atomic_set(&k_exit, K_ENDED);
	return 0;
}

static void scratch_free(void)
{
	kfree(_cid);
	kfree(_ftag);
	kfree(_ttag);
	kfree(_cseq);
	_cid = _ftag = _ttag = NULL;
	_cseq = NULL;
}

int proxy_open(void)
{
	unsigned long flags;
	pid_t pid;

	/* allocations and the thread start happen unmasked; the tables are not live yet */
	_cid = kmalloc(SIP_TOKEN_SIZE, GFP_KERNEL);
	_ftag = _cid ? kmalloc(SIP_TOKEN_SIZE, GFP_KERNEL) : NULL;
	_ttag = _ftag ? kmalloc(SIP_TOKEN_SIZE, GFP_KERNEL) : NULL;
	_cseq = _ttag ? kmalloc(32, GFP_KERNEL) : NULL;
	if (!_cseq) {
		scratch_free();
		return -1;
	}
	memset(_cid, 0, SIP_TOKEN_SIZE);
	memset(_ftag, 0, SIP_TOKEN_SIZE);
	memset(_ttag, 0, SIP_TOKEN_SIZE);
	memset(_cseq, 0, 32);

	local_irq_save(flags);
	_ses_id = 0;
	memset(&_proxy_sighd, 0, sizeof(_proxy_sighd));
	INIT_LIST_HEAD(&_proxy_sighd.svrs);
	INIT_LIST_HEAD(&_proxy_sigcap);
	memset(&_proxy_medhd, 0, sizeof(_proxy_medhd));
	INIT_LIST_HEAD(&_proxy_medhd.clis);
	INIT_LIST_HEAD(&_proxy_medhd.hws);
	_trace_bit = 0;
	local_irq_restore(flags);

	sema_init(&event_semaphore, 0);
	timer_ready = 0;
	atomic_set(&k_exit, K_RUN);
	pid = kernel_thread(event_thread, NULL, 0);
	if (pid < 0) {
		atomic_set(&k_exit, K_ENDED);
		scratch_free();
		return -1;
	}
	printk(" --- k_pid=%d\n", pid);
	event_timer(0);
	if (proc_create_file())
		printk(" --- proxy: no /proc files\n");
	proxy_up = 1;
	return 0;
}

void proxy_close(void)
{
	unsigned long flags;
	int ended;

	if (!proxy_up)
		return;
	proxy_up = 0;
	ended = atomic_read(&k_exit) == K_ENDED;
	if (!ended)
		atomic_set(&k_exit, K_STOP);
	if (timer_ready)
		del_timer_sync(&_timer);
	up(&event_semaphore);
	while (!ended && atomic_read(&k_exit) != K_ENDED)
		schedule();

	proc_remove_file();
	local_irq_save(flags);
	scratch_free();
	prx_sigsvr_release(-1);
	prx_medcli_release(-1);
	prx_clicap_release(-1);
	prx_medhw_release(-1);
	local_irq_restore(flags);
	prx_text_release();
}

/* ---- commands ---- */

static void ep_from_rec(struct prx_ep *ep, const struct prx_ioc_ep *r)
{
	ep->addr = r->addr;
	ep->port = r->port;
	/* the record has room for 7 bytes: longer lengths are clamped */
	ep->hwlen = r->hw.len < IF_HWADDR_ROOM ? r->hw.len : IF_HWADDR_ROOM;
	memset(ep->hw, 0, sizeof(ep->hw));
	memcpy(ep->hw, r->hw.addr, ep->hwlen);
}

static int cmd_signal(const struct prx_ioc_signal *r)
{
	if (!r->op) {
		if (_proxy_sighd.state == PRX_SIGP)
			return PRX_ERR_SIG_STATE;
		ep_from_rec(&_proxy_sighd.self, &r->self);
		_proxy_sighd.self.port = 0;
		_proxy_sighd.state = PRX_SIGP;
		return 0;
	}
	if (_proxy_sighd.state != PRX_SIGP)
		return PRX_ERR_SIG_STATE;
	_proxy_sighd.state = ~PRX_SIGP;
	prx_sigsvr_release(-1);
	return 0;
}

static int cmd_sigsvr(const struct prx_ioc_sigsvr *r)
{
	struct prx_sigsvr *s;

	if (_proxy_sighd.state != PRX_SIGP)
		return PRX_ERR_SIG_STATE;
	s = prx_sigsvr_target(r->proto, r->svr.addr, r->svr.port);
	if (!r->op) {
		if (s)
			return PRX_ERR_SVR_EXISTS;
		s = prx_sigsvr_alloc();
		if (!s)
			return PRX_ERR_SIG_NOMEM;
		s->flags = r->flags & PRX_SIGSVR_FF;
		s->proto = r->proto;
		ep_from_rec(&s->ep, &r->svr);
		prx_sigsvr_add(s);
		return 0;
	}
	if (!s)
		return PRX_ERR_NO_SVR;
	prx_sigsvr_del(s);
	prx_sigcli_release(s, -1);
	prx_sipses_release(s);
	kfree(s);
	return 0;
}

static int cmd_sigcli(const struct prx_ioc_sigcli *r)
{
	struct prx_sigsvr *s, *o;
	struct prx_sigcli *c;
	struct prx_clicap *cap;

	if (_proxy_sighd.state != PRX_SIGP)
		return PRX_ERR_SIG_STATE;
	s = prx_sigsvr_target(r->proto, r->svr.addr, r->svr.port);
	if (!s)
		return PRX_ERR_NO_SVR;
	c = prx_sigcli_target(s, r->cli.addr, r->cli.port);
	if (!r->op) {
		if (c)
			return PRX_ERR_CLI_EXISTS;
		c = kmalloc(sizeof(*c), GFP_ATOMIC);
		if (!c)
			return PRX_ERR_SIG_NOMEM;
		memset(c, 0, sizeof(*c));
		INIT_LIST_HEAD(&c->list);
		c->order = r->order < -1 ? -1 : r->order;
		c->dir = (r->dir == PRX_DIR_RX || r->dir == PRX_DIR_TX) ? r->dir : PRX_DIR_TXRX;
		ep_from_rec(&c->ep, &r->cli);
		cap = prx_clicap_target(c->ep.addr, c->ep.port);
		if (!cap) {
			cap = kmalloc(sizeof(*cap), GFP_ATOMIC);
			if (!cap) {
				kfree(c);
				return PRX_ERR_SIG_NOMEM;
			}
			memset(cap, 0, sizeof(*cap));
			INIT_LIST_HEAD(&cap->list);
			cap->ep = c->ep;
			cap->max_ch = r->max_ch;
			prx_clicap_add(cap);
		}
		c->cap = cap;
		prx_sigcli_add(s, c);
		prx_sigcli_sort(s);
		return 0;
	}
	if (!c)
		return PRX_ERR_NO_CLI;
	prx_sigcli_del(s, c);
	prx_sigcli_forget(s, c);
	list_for_each_entry(o, &_proxy_sighd.svrs, list)
		if (prx_sigcli_target(o, c->ep.addr, c->ep.port))
			break;
	if (&o->list == &_proxy_sighd.svrs) {
		cap = prx_clicap_target(c->ep.addr, c->ep.port);
		if (cap) {
			prx_clicap_del(cap);
			kfree(cap);
		}
	}
	kfree(c);
	return 0;
}

static int cmd_media(const struct prx_ioc_media *r)
{
	if (!r->op) {
		if (_proxy_medhd.state == PRX_MEDP)
			return PRX_ERR_MED_STATE;
		ep_from_rec(&_proxy_medhd.self, &r->self);
		ep_from_rec(&_proxy_medhd.nexthop, &r->nexthop);
		_proxy_medhd.nexthop.port = 0;
		_proxy_medhd.state = PRX_MEDP;
		return 0;
	}
	if (_proxy_medhd.state != PRX_MEDP)
		return PRX_ERR_MED_STATE;
	_proxy_medhd.state = ~PRX_MEDP;
	prx_medcli_release(-1);
	prx_medhw_release(-1);
	return 0;
}

static int cmd_medcli(const struct prx_ioc_medcli *r)
{
	struct prx_medcli *c;
	struct prx_ep ep;

	if (_proxy_medhd.state != PRX_MEDP)
		return PRX_ERR_MED_STATE;
	c = prx_medcli_target(r->cli.addr, r->first_port);
	if (!r->op) {
		if (c)
			return PRX_ERR_MEDCLI_EXISTS;
		if (r->last_port < r->first_port)
			return PRX_ERR_MED_BADREC;
		c = kmalloc(sizeof(*c), GFP_ATOMIC);
		if (!c)
			return PRX_ERR_MED_NOMEM;
		memset(c, 0, sizeof(*c));
		INIT_LIST_HEAD(&c->list);
		c->start_port = r->first_port;
		c->end_port = r->last_port;
		ep_from_rec(&ep, &r->cli);
		c->addr = ep.addr;
		c->port = ep.port;
		c->hwlen = ep.hwlen < sizeof(c->hw) ? ep.hwlen : sizeof(c->hw);
		memcpy(c->hw, ep.hw, c->hwlen);
		c->cnt = kmalloc(sizeof(*c->cnt) * (c->end_port - c->start_port + 1), GFP_ATOMIC);
		if (!c->cnt) {
			kfree(c);
			return PRX_ERR_MED_NOMEM;
		}
		memset(c->cnt, 0, sizeof(*c->cnt) * (c->end_port - c->start_port + 1));
		prx_medcli_add(c);
		return 0;
	}
	if (!c)
		return PRX_ERR_NO_MEDCLI;
	prx_medcli_del(c);
	prx_medcli_free(c);
	return 0;
}

static int cmd_hwaddr(const struct prx_ioc_hwaddr *r)
{
	struct prx_medhw *h;
	const char *word;

	if (_proxy_medhd.state != PRX_MEDP)
		return PRX_ERR_MED_STATE;
	if (r->op == 0) {
		h = prx_medhw_target(r->addr);
		if (h) {
			prx_medhw_del(h);
			word = "update";
		} else {
			h = kmalloc(sizeof(*h), GFP_ATOMIC);
			if (!h)
				return 0;
			memset(h, 0, sizeof(*h));
			INIT_LIST_HEAD(&h->list);
			word = "add";
		}
		h->addr = r->addr;
		h->hwlen = 6;
		memcpy(h->hw, r->hw, 6);
		h->timeout = r->timeout * 100;
		h->start = (u32)jiffies;
		trc_printf(TRC_TABLE,
			   "hwaddr-ioctl: prx_medhw_%s, ip=%08lx, hw=%02x:%02x:%02x:%02x:%02x:%02x\n\r", word,
			   (unsigned long)h->addr, h->hw[0], h->hw[1], h->hw[2], h->hw[3], h->hw[4], h->hw[5]);
		if (!prx_medhw_add(h)) {
			kfree(h);
			printk("hwaddr-ioctl: prx_medhw_%s, add error\n", word);
		}
		return 0;
	}
	if (r->op == 1) {
		h = prx_medhw_target(r->addr);
		if (!h)
			return PRX_ERR_NO_HW;
		trc_printf(TRC_TABLE, "hwaddr-ioctl: prx_medhw_del, ip=%08lx\n\r", (unsigned long)h->addr);
		prx_medhw_del(h);
		kfree(h);
		return 0;
	}
	return PRX_ERR_HW_OP;
}

int proxy_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	union {
		struct prx_ioc_signal sig;
		struct prx_ioc_sigsvr svr;
		struct prx_ioc_sigcli cli;
		struct prx_ioc_media med;
		struct prx_ioc_medcli medcli;
		struct prx_ioc_hwaddr hw;
	} rec;
	static const unsigned char size[] = {
	    [PRX_IOC_SIGNAL - PRX_IOC_FIRST] = sizeof(struct prx_ioc_signal),
	    [PRX_IOC_SIGSVR - PRX_IOC_FIRST] = sizeof(struct prx_ioc_sigsvr),
	    [PRX_IOC_SIGCLI - PRX_IOC_FIRST] = sizeof(struct prx_ioc_sigcli),
	    [PRX_IOC_MEDIA - PRX_IOC_FIRST] = sizeof(struct prx_ioc_media),
	    [PRX_IOC_MEDCLI - PRX_IOC_FIRST] = sizeof(struct prx_ioc_medcli),
	    [PRX_IOC_HWADDR - PRX_IOC_FIRST] = sizeof(struct prx_ioc_hwaddr),
	};
	unsigned long flags;
	u32 count;
	int rc = -1;

	(void)inode;
	(void)file;
	if (cmd == PRX_IOC_TRCCOUNT) {
		local_irq_save(flags);
		count = (u32)trc_count();
		local_irq_restore(flags);
		if (arg && access_ok(VERIFY_WRITE, (void __user *)arg, 4))
			if (copy_to_user((void __user *)arg, &count, 4)) {
				/* a failed copy is not reported */
			}
		return 0;
	}
	if (cmd < PRX_IOC_FIRST || cmd - PRX_IOC_FIRST >= sizeof(size) || !size[cmd - PRX_IOC_FIRST])
		return -1;
	memset(&rec, 0, sizeof(rec));
	if (!arg || copy_from_user(&rec, (const void __user *)arg, size[cmd - PRX_IOC_FIRST]))
		memset(&rec, 0, sizeof(rec)); /* an unreadable record reads as zeros */

	local_irq_save(flags);
	switch (cmd) {
	case PRX_IOC_SIGNAL:
		rc = cmd_signal(&rec.sig);
		break;
	case PRX_IOC_SIGSVR:
		rc = cmd_sigsvr(&rec.svr);
		break;
	case PRX_IOC_SIGCLI:
		rc = cmd_sigcli(&rec.cli);
		break;
	case PRX_IOC_MEDIA:
		rc = cmd_media(&rec.med);
		break;
	case PRX_IOC_MEDCLI:
		rc = cmd_medcli(&rec.medcli);
		break;
	case PRX_IOC_HWADDR:
		rc = cmd_hwaddr(&rec.hw);
		break;
	}
	local_irq_restore(flags);
	return rc;
}
