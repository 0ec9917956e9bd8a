/*
 * Network devices.  Hosted, the layer makes the board's eth0, eth1 and lo
 * (khost.h); their transmit appends each frame to a queue that a test can
 * read or write to a pcap file.
 */
#ifndef _LINUX_NETDEVICE_H
#define _LINUX_NETDEVICE_H

#include <linux/types.h>
#include <linux/if.h>
#include <linux/if_ether.h>
#include <linux/list.h>
#include <linux/skbuff.h>
#include <linux/errno.h>
#include <asm/atomic.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_ADDR_LEN 32

#define NETDEV_TX_OK 0
#define NETDEV_TX_BUSY 1

#define NET_XMIT_SUCCESS 0
#define NET_XMIT_DROP 1

struct net_device_stats {
	unsigned long rx_packets;
	unsigned long tx_packets;
	unsigned long rx_bytes;
	unsigned long tx_bytes;
	unsigned long rx_errors;
	unsigned long tx_errors;
	unsigned long rx_dropped;
	unsigned long tx_dropped;
	unsigned long multicast;
	unsigned long collisions;
	unsigned long rx_length_errors;
	unsigned long rx_over_errors;
	unsigned long rx_crc_errors;
	unsigned long rx_frame_errors;
	unsigned long rx_fifo_errors;
	unsigned long rx_missed_errors;
	unsigned long tx_aborted_errors;
	unsigned long tx_carrier_errors;
	unsigned long tx_fifo_errors;
	unsigned long tx_heartbeat_errors;
	unsigned long tx_window_errors;
	unsigned long rx_compressed;
	unsigned long tx_compressed;
};

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
	unsigned int flags;
	unsigned int mtu;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned char addr_len;
	unsigned char dev_addr[MAX_ADDR_LEN];
	unsigned char broadcast[MAX_ADDR_LEN];
	void *priv;
	atomic_t refcnt;
	struct net_device_stats *(*get_stats)(struct net_device *dev);
	int (*hard_start_xmit)(struct sk_buff *skb, struct net_device *dev);
	int (*hard_header)(struct sk_buff *skb, struct net_device *dev, unsigned short type,
			   void *daddr, void *saddr, unsigned len);
	int (*do_ioctl)(struct net_device *dev, struct ifreq *ifr, int cmd);
	struct list_head dev_list; /* the layer's device list */
};

static inline void *netdev_priv(struct net_device *dev)
{
	return dev->priv;
}

struct net_device *dev_get_by_name(const char *name);
struct net_device *__dev_get_by_name(const char *name);

static inline void dev_hold(struct net_device *dev)
{
	atomic_inc(&dev->refcnt);
}

static inline void dev_put(struct net_device *dev)
{
	atomic_dec(&dev->refcnt);
}

int dev_queue_xmit(struct sk_buff *skb);

/* The later kernels' names for the device's own operations, which the
 * module uses so that one source builds on both. */

/* Hands the frame straight to the driver; one it did not take is freed. */
static inline int dev_direct_xmit(struct sk_buff *skb, u16 queue_id)
{
	struct net_device *dev = skb->dev;
	int rc;

	(void)queue_id;
	rc = dev && dev->hard_start_xmit ? dev->hard_start_xmit(skb, dev) : NETDEV_TX_BUSY;
	if (rc != NETDEV_TX_OK)
		kfree_skb(skb);
	return rc;
}

static inline int dev_hard_header(struct sk_buff *skb, struct net_device *dev, unsigned short type,
				  const void *daddr, const void *saddr, unsigned int len)
{
	if (!dev->hard_header)
		return 0;
	return dev->hard_header(skb, dev, type, (void *)daddr, (void *)saddr, len);
}

/* The driver's private request (SIOCDEVPRIVATE and up); -EOPNOTSUPP when
 * it has none. */
static inline int netdev_private_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	return dev->do_ioctl ? dev->do_ioctl(dev, ifr, cmd) : -EOPNOTSUPP;
}
int netif_rx(struct sk_buff *skb);

int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, void *daddr,
	       void *saddr, unsigned len);

#ifdef __cplusplus
}
#endif

#endif
