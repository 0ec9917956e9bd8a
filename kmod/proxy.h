/*
 * Signalling and media proxy: the heads, the signalling tables (servers,
 * clients, capability records, sessions, line records, timers), the media
 * tables (clients, hardware-address cache) and the trace and report text.
 *
 * Every table operation here runs with local interrupts masked: that is
 * the only exclusion (the module is built for one processor).  Records
 * made there are allocated with GFP_ATOMIC.
 */
#ifndef KMOD_PROXY_H
#define KMOD_PROXY_H

#include <linux/types.h>
#include <linux/list.h>
#include <linux/time.h>

#include "kmod/sip.h"

#define PRX_HWADDR_MAX 32
#define PRX_SIGP 0x53494750u /* 'SIGP' */
#define PRX_MEDP 0x4D454450u /* 'MEDP' */
#define PRX_PROTO_UDP 17
#define PRX_BUCKETS 512
#define PRX_SES_TEXT 260 /* 259 characters and a zero */

/* Trace categories. */
#define TRC_TABLE 0x01
#define TRC_IDENT 0x02
#define TRC_DETAIL 0x04
#define TRC_MEDCNT 0x10
#define TRC_MEDPKT 0x20

/* Client direction. */
#define PRX_DIR_RX 0x01
#define PRX_DIR_TX 0x10
#define PRX_DIR_TXRX 0x11

/* Session presence flags. */
#define PRX_SES_CID 0x1
#define PRX_SES_FTAG 0x2
#define PRX_SES_TTAG 0x4
#define PRX_SES_NOCOUNT 0x8

/* Line list selector: 1 to the client (from the server), else from the client. */
#define PRX_TO_CLI 1
#define PRX_FROM_CLI 0x10

/* Proxy command errors. */
#define PRX_ERR_SIG_STATE (-1000)
#define PRX_ERR_SIG_NOMEM (-1001)
#define PRX_ERR_SVR_EXISTS (-1002)
#define PRX_ERR_NO_SVR (-1003)
#define PRX_ERR_CLI_EXISTS (-1004)
#define PRX_ERR_NO_CLI (-1005)
#define PRX_ERR_MED_STATE (-1020)
#define PRX_ERR_MED_NOMEM (-1021)
#define PRX_ERR_MEDCLI_EXISTS (-1022)
#define PRX_ERR_NO_MEDCLI (-1023)
#define PRX_ERR_MED_BADREC (-1024)
#define PRX_ERR_HW_OP (-1040)
#define PRX_ERR_NO_HW (-1041)

struct prx_ep {
	u32 addr;
	u16 port;
	u8 hwlen;
	u8 hw[PRX_HWADDR_MAX];
};

struct prx_stat {
	u32 sent[SIP_STAT_SLOTS];
	u32 retrans[SIP_STAT_SLOTS];
};

struct prx_sighd {
	u32 state;
	u32 count;
	struct list_head svrs;
	struct prx_ep self;
};

struct prx_clicap {
	struct list_head list;
	struct prx_ep ep;
	u16 max_ch;
	u16 act_ch;
	u32 total;
};

struct prx_sigsvr {
	struct list_head list;
	u32 flags;
	u8 proto;
	struct prx_ep ep;
	u32 cli_count;
	struct list_head clis;
	u32 ses_count;
	struct list_head ses[PRX_BUCKETS];
	struct list_head tmrs;
	struct prx_stat stat;
};

struct prx_sigcli {
	struct list_head list;
	u32 dir;
	s32 order;
	struct prx_clicap *cap;
	u16 busy;
	u32 serviced;
	u32 answered;
	struct prx_ep ep;
	struct prx_stat stat;
};

struct prx_sestok {
	u32 hash;
	u32 len;
	char text[PRX_SES_TEXT];
};

struct prx_leg {
	struct prx_sigcli *cli;
	struct list_head from_cli;
	struct list_head to_cli;
};

struct prx_siptmr;

struct prx_sipses {
	struct list_head list;
	struct timeval start;
	u32 id;
	u32 flags;
	struct prx_sestok cid, ftag, ttag;
	struct prx_leg leg[2];
	struct prx_siptmr *tmr;
};

struct prx_sipreq {
	struct list_head list;
	u32 code;
	u32 count;
	u32 cseq_num;
	u32 cseq_method;
};

struct prx_siptmr {
	struct list_head list;
	u32 timeout;
	u32 start;
	u32 cause;
	struct prx_sipses *ses;
};

struct prx_medhd {
	u32 state;
	struct prx_ep self;
	u32 cli_count;
	struct list_head clis;
	struct prx_ep nexthop;
	struct list_head hws;
};

struct prx_medcnt {
	u32 rx;
	u32 tx;
	u8 unused[16];
};

struct prx_medcli {
	struct list_head list;
	u32 addr;
	u16 port;
	u8 hwlen;
	u8 hw[6];
	u16 start_port;
	u16 end_port;
	struct prx_medcnt *cnt;
};

struct prx_medhw {
	struct list_head list;
	u32 start;
	u32 timeout;
	u32 addr;
	u8 hwlen;
	u8 hw[6];
};

extern struct prx_sighd _proxy_sighd;
extern struct list_head _proxy_sigcap;
extern struct prx_medhd _proxy_medhd;
extern u32 _ses_id;
extern struct sip_token *_cid, *_ftag, *_ttag;
extern struct sip_cseq *_cseq;

/* Core (proxy.c). */
void event_timer(unsigned long data);
int event_thread(void *arg);

/* Signalling tables (proxy_tab.c). */
struct prx_sigsvr *prx_sigsvr_add(struct prx_sigsvr *svr);
struct prx_sigsvr *prx_sigsvr_del(struct prx_sigsvr *svr);
struct prx_sigsvr *prx_sigsvr_index(int n);
struct prx_sigsvr *prx_sigsvr_target(u8 proto, u32 addr, u16 port);
void prx_sigsvr_release(int n);
struct prx_sigsvr *prx_sigsvr_alloc(void);

struct prx_sigcli *prx_sigcli_add(struct prx_sigsvr *svr, struct prx_sigcli *cli);
struct prx_sigcli *prx_sigcli_del(struct prx_sigsvr *svr, struct prx_sigcli *cli);
struct prx_sigcli *prx_sigcli_index(struct prx_sigsvr *svr, int n);
struct prx_sigcli *prx_sigcli_target(struct prx_sigsvr *svr, u32 addr, u16 port);
void prx_sigcli_release(struct prx_sigsvr *svr, int n);
void prx_sigcli_sort(struct prx_sigsvr *svr);
struct prx_sigcli *prx_sigcli_poll(struct prx_sigsvr *svr);
void prx_sigcli_forget(struct prx_sigsvr *svr, struct prx_sigcli *cli);

struct prx_clicap *prx_clicap_add(struct prx_clicap *cap);
struct prx_clicap *prx_clicap_del(struct prx_clicap *cap);
struct prx_clicap *prx_clicap_index(int n);
struct prx_clicap *prx_clicap_target(u32 addr, u16 port);
void prx_clicap_release(int n);

struct prx_sipreq *prx_sipreq_add(struct prx_leg *leg, int dir, struct prx_sipreq *line);
struct prx_sipreq *prx_sipreq_del(struct prx_leg *leg, int dir, struct prx_sipreq *line);
struct prx_sipreq *prx_sipreq_index(struct prx_leg *leg, int dir, int n);
void prx_sipreq_release(struct prx_leg *leg, int dir, int n);
struct prx_sipreq *prx_sipreq_alloc(u32 code, const struct sip_cseq *cseq);
struct prx_sipreq *prx_sipreq_get(struct prx_leg *leg, int dir, u32 code, const struct sip_cseq *cseq);
struct prx_sipreq *prx_sipreq_getmethod(struct prx_leg *leg, int dir, u32 code, u32 method);
int prx_sipreq_count(struct prx_leg *leg, int dir, u32 code);

struct prx_siptmr *prx_siptmr_add(struct prx_sigsvr *svr, struct prx_siptmr *tmr);
struct prx_siptmr *prx_siptmr_del(struct prx_sigsvr *svr, struct prx_siptmr *tmr);
struct prx_siptmr *prx_siptmr_index(struct prx_sigsvr *svr, int n);
struct prx_siptmr *prx_siptmr_search(struct prx_sigsvr *svr, struct prx_siptmr *tmr);
void prx_siptmr_release(struct prx_sigsvr *svr, int n);
struct prx_siptmr *prx_siptmr_alloc(struct prx_sipses *ses);

struct prx_sipses *prx_sipses_add(struct prx_sigsvr *svr, struct prx_sipses *ses);
struct prx_sipses *prx_sipses_del(struct prx_sigsvr *svr, struct prx_sipses *ses);
struct prx_sipses *prx_sipses_index(struct prx_sigsvr *svr, int n);
struct prx_sipses *prx_sipses_search(struct prx_sigsvr *svr, struct prx_sipses *ses);
void prx_sipses_release(struct prx_sigsvr *svr);
struct prx_sipses *prx_sipses_alloc(const struct sip_token *cid, const struct sip_token *ftag,
				    const struct sip_token *ttag);
void prx_sipses_free(struct prx_sipses *ses);
void prx_sipses_update(struct prx_sipses *ses, const struct sip_token *ttag);
struct prx_sipses *prx_sipses_cid(struct prx_sigsvr *svr, const struct sip_token *cid,
				  const struct sip_token *ftag, const struct sip_token *ttag);
void prx_close_sipses(struct prx_sigsvr *svr);

/* Media tables (proxy_med.c). */
struct prx_medcli *prx_medcli_add(struct prx_medcli *cli);
struct prx_medcli *prx_medcli_del(struct prx_medcli *cli);
struct prx_medcli *prx_medcli_index(int n);
struct prx_medcli *prx_medcli_target(u32 addr, u16 port);
void prx_medcli_release(int n);
void prx_medcli_free(struct prx_medcli *cli);
struct prx_medhw *prx_medhw_add(struct prx_medhw *hw);
struct prx_medhw *prx_medhw_del(struct prx_medhw *hw);
struct prx_medhw *prx_medhw_index(int n);
struct prx_medhw *prx_medhw_target(u32 addr);
void prx_medhw_release(int n);
void prx_close_hwaddr(void);

/* Media packet path (proxy_medpath.c); the hook entry points are in kmod/hooks.h. */
struct sk_buff;
struct if_parsed;
long prx_msg_number(const u8 *msg, int len, const char *name);
int proxy_medcli_reg(struct sk_buff *skb, struct if_parsed *p, const u8 *msg, int len);
int prx_open_hwaddr(struct sk_buff *skb, struct if_parsed *p, const u8 *msg, int len);

/* Signalling packet path (proxy_sig.c). */
int proxy_sipcli_reg(struct sk_buff *skb, struct if_parsed *p, u32 code, struct prx_sigsvr *svr,
		     const u8 *msg, int len);
struct prx_sipses *prx_search_session(struct prx_sigsvr *svr, const struct sip_token *cid,
				      const struct sip_token *ftag, const struct sip_token *ttag);
void prx_sipreq_set(struct prx_sigsvr *svr, struct prx_sipses *ses, struct prx_leg *leg, int dir, u32 code,
		    const struct sip_cseq *cseq);
void prx_fwd_sigudp(struct sk_buff *skb, struct prx_sigsvr *svr, struct prx_sigcli *cli, int dir);

/* Trace and report text, /proc files (proxy_proc.c). */
extern u32 _trace_bit;
int proc_create_file(void);
void proc_remove_file(void);
int trc_log(u32 category);
int trc_count(void);
int trc_printf(u32 category, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int info_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sip_stat_print(const struct prx_stat *st);
void prx_text_release(void);

#endif
