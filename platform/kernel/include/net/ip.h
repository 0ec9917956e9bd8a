/*
 * IPv4 helpers of the stack: fragment bits, the header checksum and
 * ip_defrag.  Hosted, ip_defrag is a small reassembler that keeps a
 * datagram's fragments until it is whole and then hands back the first
 * fragment with the others on its frag_list.
 */
#ifndef _NET_IP_H
#define _NET_IP_H

#include <linux/types.h>
#include <linux/ip.h>
#include <linux/skbuff.h>
#include <asm/param.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IP_CE 0x8000
#define IP_DF 0x4000
#define IP_MF 0x2000
#define IP_OFFSET 0x1FFF

#define IP_FRAG_TIME (30 * HZ)

enum ip_defrag_users {
	IP_DEFRAG_LOCAL_DELIVER,
	IP_DEFRAG_CALL_RA_CHAIN,
	IP_DEFRAG_CONNTRACK_IN,
	IP_DEFRAG_CONNTRACK_OUT,
	IP_DEFRAG_NAT_OUT,
	IP_DEFRAG_VS_IN,
	IP_DEFRAG_VS_OUT,
	IP_DEFRAG_VS_FWD,
};

/* Takes the fragment; returns the whole datagram, or NULL while incomplete. */
struct sk_buff *ip_defrag(struct sk_buff *skb, u32 user);

u16 ip_fast_csum(const void *iph, unsigned int ihl);
void ip_send_check(struct iphdr *iph);

#ifdef __cplusplus
}
#endif

#endif
