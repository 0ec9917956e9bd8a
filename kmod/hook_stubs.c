/*
 * Weak stand-ins for the packet-path entry points of the families not
 * built yet (ipblock, ipdump, RFC 2833).  Each answers "not
 * mine": no drop, no mirror, not taken, no event.
 */
#include <linux/kernel.h>
#include <linux/skbuff.h>

#include "kmod/hooks.h"

__weak int ipblock_proc_rx(struct sk_buff *skb, struct if_parsed *p)
{
	(void)skb;
	(void)p;
	return 0;
}

__weak void ipdump_rx_bcr(struct sk_buff *skb, struct if_parsed *p)
{
	(void)skb;
	(void)p;
}

__weak void ipdump_rx_acr(struct sk_buff *skb, struct if_parsed *p)
{
	(void)skb;
	(void)p;
}

__weak void ipdump_tx_bcr(struct sk_buff *skb, struct if_parsed *p)
{
	(void)skb;
	(void)p;
}

__weak void ipdump_tx_acr(struct sk_buff *skb, struct if_parsed *p)
{
	(void)skb;
	(void)p;
}

__weak int rfc2833_in_process(struct if_head *head, u8 *rtp, int len)
{
	(void)head;
	(void)rtp;
	(void)len;
	return 0;
}

__weak int rfc2833_out_process(struct if_head *head, struct sk_buff *skb)
{
	(void)head;
	(void)skb;
	return 0;
}

__weak int rfc2833_rcv_accepts(const struct if_head *head, u32 saddr, u16 sport)
{
	(void)head;
	(void)saddr;
	(void)sport;
	return 0;
}
