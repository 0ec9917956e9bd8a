/*
 * The packet toolkit shared by forwarding, mirroring, the transforms and
 * the proxy: outgoing buffers with their link header, IP and UDP header
 * rewrites for a relay node, Internet checksums, length changes, the
 * multicast hardware address of a group, the flat payload of a
 * reassembled packet and UDP fragmentation.  Everything here runs in the
 * caller's context and never sleeps.
 */
#ifndef KMOD_PACKET_H
#define KMOD_PACKET_H

#include <linux/types.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>

struct if_head;
struct if_node;
struct if_gen;

/* A flat payload buffer (one per user). */
struct frg_buf {
	u16 size; /* bytes allocated */
	u16 used; /* bytes filled by the last collection */
	u8 *data;
};

extern struct frg_buf _frg_buf;

struct sk_buff *if_alloc_skb(struct net_device *dev, int len, u8 *dst_hw, u8 *src_hw);
void if_dealloc_skb(struct sk_buff *skb);

int if_rebuild_header23(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
			u16 frag);
int if_rebuild_header_uc_loop(struct sk_buff *skb, const struct if_node *node);
int if_rebuild_mc_to_loop(struct sk_buff *skb);
int if_touch_header23(struct net_device *dev, struct sk_buff *skb, const struct if_gen *gen);
int if_rebuild_ip(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
		  u16 frag);
int if_rebuild_udp(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
		   const u8 *payload, int len);
int if_copy_ip(struct sk_buff *to, const struct sk_buff *from);

int if_update_rxlen(struct sk_buff *skb, int delta);
int if_update_txlen(struct sk_buff *skb, int delta);

int if_get_mcaddr(u8 *out, const u8 *addr, int order);

u16 xxx_checkIp(const void *hdr, int words);
u16 xxx_tcpCheck(const u8 *pseudo, const u8 *data, int len);
u16 xxx_checksum(const u8 *data, int len, u32 src, u32 dst, u8 proto);
u16 xxx_checksumdata(const struct sk_buff *skb, int hlen, const u8 *payload, int plen);
u16 xxx_checksumskb(const u8 *pseudo, const struct sk_buff *skb);

struct frg_buf *frg_get_buf(struct frg_buf *b, const struct sk_buff *skb, int proto);
void frg_free_buf(struct frg_buf *b);
/* 8 when the device adds a link-layer tag (private ioctl 0x89F0), else 0. */
int if_tag_room(struct net_device *dev);
int if_udp_fragpacket(struct net_device *dev, struct sk_buff *skb, const struct if_node *node,
		      struct if_head *head);

#endif
