/*
 * The board's network devices: eth0 (towards the network), eth1 (towards
 * the DSP) and lo.  Their private data begins with the driver statistics
 * block; their transmit appends a copy of the frame to a queue that tests
 * read, and optionally to a pcap file.  eth0's private ioctl
 * SIOCDEVPRIVATE answers 0 when the tag room is switched on.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/sockios.h>
#include <linux/time.h>
#include <linux/interrupt.h>

#include "platform/kernel/khost.h"

struct kh_priv {
	struct net_device_stats stats; /* first, as the board's driver has it */
	int tag_room;
	int busy;
	struct kh_frame *head, *tail;
	unsigned int queued;
};

static pthread_mutex_t net_lock = PTHREAD_MUTEX_INITIALIZER;
static LIST_HEAD(devices);
static int next_ifindex = 1;
static FILE *pcap;

static struct net_device *find(const char *name)
{
	struct net_device *dev;

	list_for_each_entry(dev, &devices,
			    dev_list) if (!strncmp(dev->name, name, IFNAMSIZ)) return dev;
	return NULL;
}

struct net_device *__dev_get_by_name(const char *name)
{
	struct net_device *dev;

	pthread_mutex_lock(&net_lock);
	dev = find(name);
	pthread_mutex_unlock(&net_lock);
	return dev;
}

struct net_device *dev_get_by_name(const char *name)
{
	struct net_device *dev;

	pthread_mutex_lock(&net_lock);
	dev = find(name);
	if (dev)
		dev_hold(dev);
	pthread_mutex_unlock(&net_lock);
	return dev;
}

int eth_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, void *daddr,
	       void *saddr, unsigned len)
{
	struct ethhdr *eth = (struct ethhdr *)skb_push(skb, ETH_HLEN);

	(void)len;
	eth->h_proto = htons(type);
	memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	memset(eth->h_dest, 0, ETH_ALEN);
	return -ETH_HLEN;
}

static void pcap_write(const struct kh_frame *f)
{
	u32 rec[4];

	if (!pcap)
		return;
	rec[0] = (u32)f->stamp.tv_sec;
	rec[1] = (u32)f->stamp.tv_usec;
	rec[2] = f->len;
	rec[3] = f->len;
	fwrite(rec, sizeof(rec), 1, pcap);
	fwrite(f->data, 1, f->len, pcap);
	fflush(pcap);
}

static int fake_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct kh_priv *p = netdev_priv(dev);
	struct kh_frame *f;

	pthread_mutex_lock(&net_lock);
	if (p->busy > 0) {
		p->busy--;
		pthread_mutex_unlock(&net_lock);
		return NETDEV_TX_BUSY;
	}
	f = malloc(sizeof(*f) + skb->len);
	if (f) {
		f->next = NULL;
		f->len = skb->len;
		gettimeofday(&f->stamp, NULL);
		if (skb_copy_bits(skb, 0, f->data, (int)skb->len))
			f->len = 0;
		if (p->tail)
			p->tail->next = f;
		else
			p->head = f;
		p->tail = f;
		p->queued++;
		pcap_write(f);
	}
	p->stats.tx_packets++;
	p->stats.tx_bytes += skb->len;
	pthread_mutex_unlock(&net_lock);
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

static int fake_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	struct kh_priv *p = netdev_priv(dev);

	(void)ifr;
	if (cmd == SIOCDEVPRIVATE && __atomic_load_n(&p->tag_room, __ATOMIC_SEQ_CST))
		return 0;
	return -EOPNOTSUPP;
}

static struct net_device_stats *fake_stats(struct net_device *dev)
{
	return &((struct kh_priv *)netdev_priv(dev))->stats;
}

struct net_device *kh_netdev_create(const char *name, unsigned int mtu, const u8 *mac)
{
	struct net_device *dev = calloc(1, sizeof(*dev));
	struct kh_priv *p = calloc(1, sizeof(*p));

	if (!dev || !p)
		abort();
	snprintf(dev->name, sizeof(dev->name), "%s", name);
	dev->mtu = mtu;
	dev->type = 1;
	dev->hard_header_len = ETH_HLEN;
	dev->addr_len = ETH_ALEN;
	if (mac)
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	memset(dev->broadcast, 0xff, ETH_ALEN);
	dev->priv = p;
	dev->flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;
	dev->hard_start_xmit = fake_xmit;
	dev->hard_header = eth_header;
	dev->do_ioctl = fake_ioctl;
	dev->get_stats = fake_stats;
	pthread_mutex_lock(&net_lock);
	dev->ifindex = next_ifindex++;
	list_add_tail(&dev->dev_list, &devices);
	pthread_mutex_unlock(&net_lock);
	return dev;
}

void kh_net_setup(void)
{
	static const u8 eth0_mac[ETH_ALEN] = {0x00, 0x1a, 0x4d, 0x00, 0x00, 0x01};
	static const u8 eth1_mac[ETH_ALEN] = {0x00, 0x1a, 0x4d, 0x00, 0x00, 0x02};
	struct net_device *lo;

	if (!__dev_get_by_name("eth0"))
		kh_netdev_create("eth0", 1500, eth0_mac);
	if (!__dev_get_by_name("eth1"))
		kh_netdev_create("eth1", 1500, eth1_mac);
	if (!__dev_get_by_name("lo")) {
		lo = kh_netdev_create("lo", 16436, NULL);
		lo->flags |= IFF_LOOPBACK;
	}
}

static void free_dev(struct net_device *dev)
{
	struct kh_priv *p = netdev_priv(dev);

	while (p->head) {
		struct kh_frame *f = p->head;

		p->head = f->next;
		free(f);
	}
	free(p);
	free(dev);
}

void kh_netdev_remove(const char *name)
{
	struct net_device *dev;

	pthread_mutex_lock(&net_lock);
	dev = find(name);
	if (dev)
		list_del(&dev->dev_list);
	pthread_mutex_unlock(&net_lock);
	if (dev)
		free_dev(dev);
}

int kh_netdev_refs(const char *name)
{
	struct net_device *dev = __dev_get_by_name(name);

	return dev ? atomic_read(&dev->refcnt) : -1;
}

int kh_net_teardown(void)
{
	struct net_device *dev, *n;

	pthread_mutex_lock(&net_lock);
	list_for_each_entry(dev, &devices, dev_list)
	{
		if (atomic_read(&dev->refcnt)) {
			pthread_mutex_unlock(&net_lock);
			return -1;
		}
	}
	list_for_each_entry_safe(dev, n, &devices, dev_list)
	{
		list_del(&dev->dev_list);
		free_dev(dev);
	}
	pthread_mutex_unlock(&net_lock);
	return 0;
}

void kh_netdev_set_tag_room(struct net_device *dev, int on)
{
	__atomic_store_n(&((struct kh_priv *)netdev_priv(dev))->tag_room, on, __ATOMIC_SEQ_CST);
}

void kh_netdev_set_busy(struct net_device *dev, int count)
{
	pthread_mutex_lock(&net_lock);
	((struct kh_priv *)netdev_priv(dev))->busy = count;
	pthread_mutex_unlock(&net_lock);
}

struct kh_frame *kh_netdev_pop(struct net_device *dev)
{
	struct kh_priv *p = netdev_priv(dev);
	struct kh_frame *f;

	pthread_mutex_lock(&net_lock);
	f = p->head;
	if (f) {
		p->head = f->next;
		if (!p->head)
			p->tail = NULL;
		p->queued--;
		f->next = NULL;
	}
	pthread_mutex_unlock(&net_lock);
	return f;
}

unsigned int kh_netdev_queued(struct net_device *dev)
{
	unsigned int n;

	pthread_mutex_lock(&net_lock);
	n = ((struct kh_priv *)netdev_priv(dev))->queued;
	pthread_mutex_unlock(&net_lock);
	return n;
}

void kh_netdev_flush(struct net_device *dev)
{
	struct kh_frame *f;

	while ((f = kh_netdev_pop(dev)))
		free(f);
}

struct net_device_stats *kh_netdev_stats(struct net_device *dev)
{
	return &((struct kh_priv *)netdev_priv(dev))->stats;
}

int kh_pcap_open(const char *path)
{
	static const u32 hdr[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
	FILE *f = fopen(path, "wb");

	if (!f)
		return -1;
	fwrite(hdr, sizeof(hdr), 1, f);
	pthread_mutex_lock(&net_lock);
	if (pcap)
		fclose(pcap);
	pcap = f;
	pthread_mutex_unlock(&net_lock);
	return 0;
}

void kh_pcap_close(void)
{
	pthread_mutex_lock(&net_lock);
	if (pcap)
		fclose(pcap);
	pcap = NULL;
	pthread_mutex_unlock(&net_lock);
}

int dev_queue_xmit(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	int rc;

	if (!dev) {
		kfree_skb(skb);
		return NET_XMIT_DROP;
	}
	kh_bh_disable();
	rc = dev->hard_start_xmit(skb, dev);
	kh_bh_enable();
	if (rc != NETDEV_TX_OK) {
		/* the queue of the board's stack would retry; here the frame is lost */
		if (dev->get_stats)
			dev->get_stats(dev)->tx_dropped++;
		kfree_skb(skb);
		return NET_XMIT_DROP;
	}
	return NET_XMIT_SUCCESS;
}

int netif_rx(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
