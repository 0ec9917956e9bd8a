/*
 * IPsec ESP with DES/3DES-CBC on the crypto engine, plain (protocol 50) or
 * UDP-encapsulated with learned peer addresses, the crypto command
 * dispatcher (commands 100 to 199, 200 and up go to the SRTP side) and
 * "/proc/driver/relay_crypt".
 */
#ifndef KMOD_ESP_H
#define KMOD_ESP_H

#include <linux/types.h>
#include <linux/list.h>

#include "kmod/replay.h"

#define ESP_LIST_RX 0x01
#define ESP_LIST_TX 0x10

#define ESP_F_UDPENCAP 0x1
#define ESP_F_NAT 0x2

struct esp_target {
	struct list_head list;
	u32 rx_addr;
	u16 rx_port;
	u32 wan_addr; /* learned outer source */
	u16 wan_port;
	u32 tx_addr;
	u16 tx_port;
	struct esp_seqno seq; /* rx: highest accepted; tx: next to send */
	u32 e_win, e_rp, e_udp, e_spi, e_hcr, e_etc;
	struct rp_window win;
};

struct esp_head {
	struct list_head list;
	struct list_head targets;
	u32 flags;
	u32 spi;
	u32 control;
	u8 key[64];
	u32 keylen;
	u8 authkey[32];
	u32 authkeylen;
	u8 iv[32];
	u32 ivlen;
	u8 pkt_iv[32];
};

struct inode;
struct file;
struct seq_file;
struct sk_buff;
struct net_device;

void esp_init(void);
void esp_release_all(void);
int crypto_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg);
int crypto_show(struct seq_file *m);

struct list_head *esp_list(int list);
void esp_pad_rfc2419(u8 *buf, int n);
struct esp_head *esp_head_add(struct list_head *list, struct esp_head *sa);
void esp_head_del(struct list_head *list, struct esp_head *sa);
struct esp_head *esp_head_target(struct list_head *list, u32 addr, u16 port);
struct esp_head *esp_head_dynamic(struct list_head *list, u32 addr, u16 port);
struct esp_head *esp_head_index(struct list_head *list, int n);
struct esp_head *esp_head_spi(struct list_head *list, u32 spi);
void esp_head_release(struct list_head *list);
struct esp_target *esp_add_target(struct esp_head *sa, struct esp_target *t);
void esp_del_target(struct esp_head *sa, struct esp_target *t);
struct esp_target *esp_index_target(struct esp_head *sa, int n);
struct esp_target *esp_get_target(struct esp_head *sa, u32 addr, u16 port);
struct esp_target *esp_get_static(struct esp_head *sa, u32 addr, u16 port);
struct esp_target *esp_get_dynamic(struct esp_head *sa, u32 addr, u16 port);
void esp_node_release(struct esp_head *sa);

/* Packet transforms on an IPv4 packet in a buffer: ip points at the IP
 * header, len is the packet length, room the bytes free behind it; the
 * new length comes back in *newlen. */
int esp_in_process(u8 *ip, int len, int *newlen);
int udpencap_in_process(u8 *ip, int len, int *newlen);
int ipsec_in_process_ip(int proto, u8 *ip, int len, int *newlen);
int ipsec_out_process_ip(u8 *ip, int len, int room, int *newlen);

int ipsec_in_process(int proto, struct sk_buff *skb);
int ipsec_out_process(struct net_device *dev, struct sk_buff *skb);

#endif
