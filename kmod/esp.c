/*
 * IPsec ESP (confidentiality only, DES/3DES-CBC on the crypto engine),
 * plain or UDP-encapsulated with learned peer addresses; the crypto
 * command dispatcher and "/proc/driver/relay_crypt".
 *
 * Security associations live in two lists, receive and transmit, each SA
 * with its address records.  Commands 101 and 103 and the /proc output
 * change or walk them with interrupts masked; the packet path uses them
 * without locks, one packet at a time.  SAs and records are allocated
 * before masking and freed after unmasking when not used.
 *
 * Mended on receive: a replayed or too-old packet is dropped (never
 * accepted by restarting the window); a ciphertext that is not whole
 * blocks, a pad length that leaves no UDP header, or a packet larger than
 * the staging buffer is dropped; a translated peer's address is learned
 * only from a packet that deciphered, passed the replay check and is newer
 * than every one seen.  On transmit a packet without the tail room for
 * header, IV and trailer is refused, and every packet's IV is fresh from
 * the kernel's random source (CBC IVs must be unpredictable: the last
 * cipher block of the packet before, or a pattern made from the SA's
 * address, is known to whoever watches).  AES SAs are refused: the transforms
 * work with 8-byte blocks and an 8-byte IV.
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/list.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/if_ether.h>
#include <linux/random.h>
#include <asm/system.h>
#include <asm/uaccess.h>

#include "kmod/crypto.h"
#include "kmod/crypto_ioctl.h"
#include "kmod/esp.h"
#include "kmod/packet.h"
#include "kmod/srtp.h"

#define ESP_IVLEN 8
#define ESP_BLOCK 8

static LIST_HEAD(esp_head_rx);
static LIST_HEAD(esp_head_tx);

struct list_head *esp_list(int list)
{
	return list == ESP_LIST_TX ? &esp_head_tx : &esp_head_rx;
}

static inline u32 get_be32(const u8 *p)
{
	return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

static inline u16 get_be16(const u8 *p)
{
	return (u16)((p[0] << 8) | p[1]);
}

static inline void put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

static inline void put_be16(u8 *p, u16 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}

/* IPv4 header checksum over hlen bytes, written in place. */
static void ip_checksum(u8 *ip, int hlen)
{
	ip[10] = 0;
	ip[11] = 0;
	put_be16(ip + 10, xxx_checkIp(ip, hlen / 2));
}

/* ---- lists ---------------------------------------------------------- */

void esp_pad_rfc2419(u8 *buf, int n)
{
	int i;

	for (i = 0; i < n; i++)
		buf[i] = (u8)(i + 1);
}

struct esp_head *esp_head_add(struct list_head *list, struct esp_head *sa)
{
	struct esp_head *e;

	list_for_each_entry(e, list, list)
		if (e == sa)
			return NULL;
	list_add_tail(&sa->list, list);
	return sa;
}

void esp_head_del(struct list_head *list, struct esp_head *sa)
{
	struct esp_head *e;

	list_for_each_entry(e, list, list) {
		if (e == sa) {
			list_del(&sa->list);
			return;
		}
	}
}

struct esp_target *esp_add_target(struct esp_head *sa, struct esp_target *t)
{
	struct esp_target *e;

	list_for_each_entry(e, &sa->targets, list)
		if (e == t)
			return NULL;
	list_add_tail(&t->list, &sa->targets);
	return t;
}

void esp_del_target(struct esp_head *sa, struct esp_target *t)
{
	struct esp_target *e;

	list_for_each_entry(e, &sa->targets, list) {
		if (e == t) {
			list_del(&t->list);
			return;
		}
	}
}

struct esp_target *esp_index_target(struct esp_head *sa, int n)
{
	struct esp_target *e;

	list_for_each_entry(e, &sa->targets, list)
		if (n-- == 0)
			return e;
	return NULL;
}

struct esp_target *esp_get_target(struct esp_head *sa, u32 addr, u16 port)
{
	struct esp_target *e;

	list_for_each_entry(e, &sa->targets, list)
		if (e->rx_addr == addr && e->rx_port == port)
			return e;
	return NULL;
}

struct esp_target *esp_get_static(struct esp_head *sa, u32 addr, u16 port)
{
	struct esp_target *e;

	list_for_each_entry(e, &sa->targets, list)
		if (e->wan_addr == addr && e->wan_port == port)
			return e;
	return NULL;
}

struct esp_target *esp_get_dynamic(struct esp_head *sa, u32 addr, u16 port)
{
	struct esp_target *e;

	list_for_each_entry(e, &sa->targets, list)
		if (e->tx_addr == addr && e->tx_port == port)
			return e;
	return NULL;
}

struct esp_head *esp_head_target(struct list_head *list, u32 addr, u16 port)
{
	struct esp_head *e;

	list_for_each_entry(e, list, list)
		if (esp_get_target(e, addr, port))
			return e;
	return NULL;
}

struct esp_head *esp_head_dynamic(struct list_head *list, u32 addr, u16 port)
{
	struct esp_head *e;

	list_for_each_entry(e, list, list)
		if (esp_get_dynamic(e, addr, port))
			return e;
	return NULL;
}

struct esp_head *esp_head_index(struct list_head *list, int n)
{
	struct esp_head *e;

	list_for_each_entry(e, list, list)
		if (n-- == 0)
			return e;
	return NULL;
}

struct esp_head *esp_head_spi(struct list_head *list, u32 spi)
{
	struct esp_head *e;

	list_for_each_entry(e, list, list)
		if (e->spi == spi)
			return e;
	return NULL;
}

void esp_node_release(struct esp_head *sa)
{
	struct esp_target *t, *n;

	list_for_each_entry_safe(t, n, &sa->targets, list) {
		list_del(&t->list);
		kfree(t);
	}
}

void esp_head_release(struct list_head *list)
{
	struct esp_head *e, *n;

	list_for_each_entry_safe(e, n, list, list) {
		list_del(&e->list);
		esp_node_release(e);
		kfree(e);
	}
}

void esp_init(void)
{
	INIT_LIST_HEAD(&esp_head_rx);
	INIT_LIST_HEAD(&esp_head_tx);
}

void esp_release_all(void)
{
	esp_head_release(&esp_head_rx);
	esp_head_release(&esp_head_tx);
}

/* ---- receive ---------------------------------------------------------- */

/* Replay check of a record; 0 and the delta, or -1 when the packet was
 * seen or is older than the window. */
static int seq_check(struct esp_target *t, u32 seq, s32 *delta)
{
	int rc;

	*delta = pid_esp_estimate(&t->seq, seq);
	rc = rp_check(&t->win, *delta);
	if (rc == RP_REPLAY) {
		t->e_rp++;
		return -1;
	}
	if (rc == RP_OLD) {
		t->e_win++;
		return -1;
	}
	return 0;
}

/* Decipher clen bytes at ct with the SA into the staging buffer; the
 * inner UDP datagram's length, or a negative count of what failed:
 * -1 engine, -2 next header, -3 pad length. */
static int decipher(struct esp_head *sa, const u8 *iv, const u8 *ct, u32 clen, int *inner)
{
	struct crypto_regs img;
	struct crypto_job job;
	u8 ivbuf[ESP_IVLEN];
	u8 *pt = crypto_dev.staging;
	u32 pad;

	memset(&img, 0, sizeof(img));
	memset(&job, 0, sizeof(job));
	memcpy(ivbuf, iv, ESP_IVLEN);
	img.control = sa->control & ~(u32)CE_ENCRYPT;
	job.src = (u8 *)ct;
	job.dst = pt;
	job.len = clen;
	job.key = sa->key;
	job.keylen = sa->keylen;
	job.iv = ivbuf;
	job.ivlen = ESP_IVLEN;
	if (crypto_packet_esp(&job, &img))
		return -1;
	if (pt[clen - 1] != 17)
		return -2;
	pad = pt[clen - 2];
	if (pad + 2 + 8 > clen)
		return -3;
	*inner = (int)(clen - pad - 2);
	return 0;
}

/* The inner UDP datagram (in the staging buffer) replaces the IP payload. */
static int deliver(u8 *ip, int hlen, int inner)
{
	memcpy(ip + hlen, crypto_dev.staging, (size_t)inner);
	put_be16(ip + 2, (u16)(hlen + inner));
	ip[9] = 17;
	ip_checksum(ip, hlen);
	ip[hlen + 6] = 0;
	ip[hlen + 7] = 0;
	return hlen + inner;
}

/* IPv4 header length and payload length, or -1 for a header or total
 * length that does not fit in len. */
static int ip_lengths(const u8 *ip, int len, int *hlen, int *plen)
{
	int h, tot;

	if (len < 20)
		return -1;
	h = (ip[0] & 15) * 4;
	tot = get_be16(ip + 2);
	if (h < 20 || tot < h || tot > len)
		return -1;
	*hlen = h;
	*plen = tot - h;
	return 0;
}

int esp_in_process(u8 *ip, int len, int *newlen)
{
	struct esp_head *sa;
	struct esp_target *t;
	int h, p, inner, rc;
	u32 daddr, clen;
	s32 delta;
	u8 *pl;

	if (ip_lengths(ip, len, &h, &p) || p < 4)
		return 1;
	pl = ip + h;
	daddr = get_be32(ip + 16);
	/* wire: a receive SA is found by the SPI's low half as its port. */
	sa = esp_head_target(&esp_head_rx, daddr, get_be16(pl + 2));
	if (!sa)
		return 1;
	t = esp_get_target(sa, daddr, get_be16(pl + 2));
	if (p < 20 || p % 4)
		goto bad_len;
	clen = (u32)(p - 8 - ESP_IVLEN);
	if (clen % ESP_BLOCK || clen > CRYPTO_BUFSZ)
		goto bad_len;
	if (seq_check(t, get_be32(pl + 4), &delta))
		return -3;
	rc = decipher(sa, pl + 8, pl + 8 + ESP_IVLEN, clen, &inner);
	if (rc == -1) {
		t->e_hcr++;
		return -5;
	}
	if (rc == -2) {
		t->e_udp++;
		return -6;
	}
	if (rc)
		goto bad_len;
	if (delta > 0 || t->seq.packets == 0)
		t->seq.seq = get_be32(pl + 4);
	*newlen = deliver(ip, h, inner);
	t->seq.packets++;
	rp_add(&t->win, delta);
	return 0;

bad_len:
	t->e_etc++;
	return -2;
}

int udpencap_in_process(u8 *ip, int len, int *newlen)
{
	struct esp_head *sa;
	struct esp_target *t, *e;
	int h, p, inner, rc, learned = 0;
	u32 daddr, saddr, clen, seq;
	u16 dport, sport;
	s32 delta;
	u8 *pl;

	if (ip_lengths(ip, len, &h, &p) || p < 8)
		return 1;
	pl = ip + h;
	daddr = get_be32(ip + 16);
	saddr = get_be32(ip + 12);
	sport = get_be16(pl);
	dport = get_be16(pl + 2);
	sa = esp_head_target(&esp_head_rx, daddr, dport);
	if (!sa)
		return 1;
	t = esp_get_target(sa, daddr, dport);
	if (p < 24 || p % 4)
		goto bad_len;
	if (get_be32(pl + 8) != sa->spi) {
		t->e_spi++;
		return -4;
	}
	clen = (u32)(p - 16 - ESP_IVLEN);
	if (clen % ESP_BLOCK || clen > CRYPTO_BUFSZ || clen == 0)
		goto bad_len;
	seq = get_be32(pl + 12);
	if (seq_check(t, seq, &delta))
		return -3;
	if (!sa->control)
		return -5;
	rc = decipher(sa, pl + 16, pl + 16 + ESP_IVLEN, clen, &inner);
	if (rc == -1) {
		t->e_hcr++;
		return -7;
	}
	if (rc == -2) {
		t->e_udp++;
		return -8;
	}
	if (rc)
		goto bad_len;
	if (delta > 0 || t->seq.packets == 0)
		t->seq.seq = seq;
	if ((sa->flags & ESP_F_NAT) && delta > 0) {
		list_for_each_entry(e, &sa->targets, list)
			if (e->wan_addr == saddr && e->wan_port == sport)
				learned = 1;
		if (!learned) {
			t->wan_addr = saddr;
			t->wan_port = sport;
			t->tx_addr = saddr;
			t->tx_port = get_be16(crypto_dev.staging);
		}
	}
	*newlen = deliver(ip, h, inner);
	t->seq.packets++;
	rp_add(&t->win, delta);
	return 0;

bad_len:
	t->e_etc++;
	return -2;
}

int ipsec_in_process_ip(int proto, u8 *ip, int len, int *newlen)
{
	if (proto == 50)
		return esp_in_process(ip, len, newlen);
	if (proto == 17)
		return udpencap_in_process(ip, len, newlen);
	return 100;
}

/* ---- transmit --------------------------------------------------------- */

/* Pad the P-byte UDP datagram at pl, encipher it into the staging buffer
 * and write SPI, sequence, IV and ciphertext at out.  Returns the ESP
 * bytes written, -1 for no room, -2 for an engine failure. */
static int encipher(struct esp_head *sa, struct esp_target *t, u8 *pl, int p, int room, int extra, u8 *out)
{
	struct crypto_regs img;
	struct crypto_job job;
	int pad = 2, total;

	while ((p + pad) % ESP_BLOCK)
		pad++;
	total = 8 + ESP_IVLEN + p + pad;
	if (room < total - p + extra || p + pad > CRYPTO_BUFSZ) {
		t->e_etc++; /* too long for the engine: dropped, never sent in clear */
		return -1;
	}
	pl[6] = 0;
	pl[7] = 0;
	esp_pad_rfc2419(pl + p, pad - 2);
	pl[p + pad - 2] = (u8)(pad - 2);
	pl[p + pad - 1] = 17;
	/* CBC wants an IV nobody can foresee: a fresh one for every packet,
	 * never the last cipher block that the wire already showed */
	get_random_bytes(sa->iv, ESP_IVLEN);
	memcpy(sa->pkt_iv, sa->iv, ESP_IVLEN);
	memset(&img, 0, sizeof(img));
	memset(&job, 0, sizeof(job));
	img.control = sa->control | CE_ENCRYPT;
	job.src = pl;
	job.dst = crypto_dev.staging;
	job.len = (u32)(p + pad);
	job.key = sa->key;
	job.keylen = sa->keylen;
	job.iv = sa->iv;
	job.ivlen = ESP_IVLEN;
	if (crypto_packet_esp(&job, &img)) {
		t->e_hcr++;
		return -2;
	}
	put_be32(out, sa->spi);
	put_be32(out + 4, t->seq.seq++);
	memcpy(out + 8, sa->pkt_iv, ESP_IVLEN);
	memcpy(out + 8 + ESP_IVLEN, crypto_dev.staging, (size_t)(p + pad));
	t->seq.packets++;
	return total;
}

static int esp_out_process(u8 *ip, int h, int p, int room, struct esp_head *sa, u32 d, u16 dp, int *newlen)
{
	struct esp_target *t = esp_get_dynamic(sa, d, dp);
	int n;

	if (!t)
		return -1;
	n = encipher(sa, t, ip + h, p, room, 0, ip + h);
	if (n < 0)
		return -1;
	ip[9] = 50;
	put_be16(ip + 2, (u16)(h + n));
	ip_checksum(ip, h);
	*newlen = h + n;
	return 0;
}

static int udpencap_out_process(u8 *ip, int h, int p, int room, struct esp_head *sa, u32 d, u16 dp, u16 sp,
				   int *newlen)
{
	struct esp_target *t = esp_get_dynamic(sa, d, dp);
	u8 *udp = ip + h;
	int n;

	if (!t)
		return -1;
	/* The ESP part lands behind a new UDP header: shift the datagram. */
	if (room < 8)
		return -2;
	memmove(udp + 8, udp, (size_t)p);
	n = encipher(sa, t, udp + 8, p, room - 8, 0, udp + 8);
	if (n < 0) {
		memmove(udp, udp + 8, (size_t)p);
		return -2;
	}
	put_be16(udp, sp);
	put_be16(udp + 2, (sa->flags & ESP_F_NAT) ? t->wan_port : dp);
	put_be16(udp + 4, (u16)(8 + n));
	put_be16(udp + 6, 0);
	if (sa->flags & ESP_F_NAT)
		put_be32(ip + 16, t->wan_addr);
	put_be16(ip + 2, (u16)(h + 8 + n));
	ip_checksum(ip, h);
	*newlen = h + 8 + n;
	return 0;
}

static u32 swap_halves(u32 v)
{
	return (v << 16) | (v >> 16);
}

int ipsec_out_process_ip(u8 *ip, int len, int room, int *newlen)
{
	struct esp_head *sa, *rx;
	int h, p;
	u32 d, s;
	u16 dp, sp;

	if (ip_lengths(ip, len, &h, &p) || ip[9] != 17 || p < 8)
		return -200;
	d = get_be32(ip + 16);
	s = get_be32(ip + 12);
	sp = get_be16(ip + h);
	dp = get_be16(ip + h + 2);
	sa = esp_head_dynamic(&esp_head_tx, d, dp);
	if (!sa)
		return -200;
	if (sa->flags & ESP_F_NAT) {
		rx = esp_head_target(&esp_head_rx, s, sp);
		if (!rx)
			return -201;
		list_for_each_entry(sa, &esp_head_tx, list)
			if (sa->spi == swap_halves(rx->spi) && esp_get_dynamic(sa, d, dp))
				goto found;
		return -201;
	}
found:
	room += len - h - p; /* bytes behind the IP packet count as room */
	if (sa->flags & ESP_F_UDPENCAP)
		return udpencap_out_process(ip, h, p, room, sa, d, dp, sp, newlen);
	return esp_out_process(ip, h, p, room, sa, d, dp, newlen);
}

/* ---- packet entry points ---------------------------------------------- */

int ipsec_in_process(int proto, struct sk_buff *skb)
{
	int n = 0, rc;

	if (proto != 50 && proto != 17)
		return 100;
	/* A reassembled packet is made flat so that it can be deciphered. */
	if (skb_is_nonlinear(skb) && !list_empty(&esp_head_rx) && skb_linearize(skb))
		return -1;
	if (skb_is_nonlinear(skb))
		return 1;
	rc = ipsec_in_process_ip(proto, skb->data, (int)skb->len, &n);
	if (rc == 0)
		skb_trim(skb, (unsigned int)n);
	return rc;
}

int ipsec_out_process(struct net_device *dev, struct sk_buff *skb)
{
	struct net_device *d = skb->dev ? skb->dev : dev;
	int link, n = 0, rc;

	/* The IP header follows the link header: where nh points, else
	 * behind the device's hard header. */
	if (skb_network_header(skb) >= skb->data &&
	    skb_network_header(skb) < skb_tail_pointer(skb))
		link = (int)(skb_network_header(skb) - skb->data);
	else
		link = d ? (int)d->hard_header_len : ETH_HLEN;
	if (skb_is_nonlinear(skb) || link > (int)skb->len)
		return -200;
	rc = ipsec_out_process_ip(skb->data + link, (int)skb->len - link, (int)skb_tailroom(skb), &n);
	if (rc == 0) {
		if (link + n > (int)skb->len)
			skb_put(skb, (unsigned int)(link + n) - skb->len);
		else
			skb_trim(skb, (unsigned int)(link + n));
	}
	return rc;
}

/* ---- commands ---------------------------------------------------------- */

static void fetch(void *rec, unsigned long arg, unsigned long len)
{
	if (copy_from_user(rec, (const void __user *)arg, len))
		memset(rec, 0, len);
}

static int cmd_esp(const struct esp_sa_req *r)
{
	struct list_head *list = r->flags & ESP_REQ_TX ? &esp_head_tx : &esp_head_rx;
	int tx = !!(r->flags & ESP_REQ_TX), rc = 0;
	struct esp_head *sa, *nsa = NULL, *rxsa;
	struct esp_target *t, *nt = NULL, *pair = NULL;
	unsigned long flags;

	if (!r->addr || !r->port)
		return -520;
	if (!r->spi)
		return -521;
	if (r->alg & CRYPTO_ALG_CIPHERS) {
		if (!(r->alg & 0xf) || (r->alg & CRYPTO_ALG_AES))
			return -522;
		if (r->keylen > 64)
			return -523;
		if (r->authkeylen > 32)
			return -524;
		nsa = kzalloc(sizeof(*nsa), GFP_KERNEL);
		nt = kzalloc(sizeof(*nt), GFP_KERNEL);
		if (!nsa || !nt) {
			kfree(nsa);
			kfree(nt);
			return -515;
		}
	}
	local_irq_save(flags);
	if (!(r->alg & CRYPTO_ALG_CIPHERS)) {
		sa = esp_head_spi(list, r->spi);
		if (!sa) {
			rc = -526;
			goto out;
		}
		t = tx ? esp_get_dynamic(sa, r->addr, r->port) : esp_get_target(sa, r->addr, r->port);
		if (!t) {
			rc = -527;
			goto out;
		}
		esp_del_target(sa, t);
		kfree(t);
		if (list_empty(&sa->targets)) {
			esp_head_del(list, sa);
			kfree(sa);
		}
		goto out;
	}
	if (tx && (r->flags & ESP_REQ_NAT)) {
		rxsa = esp_head_spi(&esp_head_rx, r->pair_spi);
		if (!rxsa) {
			rc = -530;
			goto out;
		}
		pair = esp_get_dynamic(rxsa, r->addr, r->port);
		if (!pair) {
			rc = -529;
			goto out;
		}
	}
	sa = esp_head_spi(list, r->spi);
	if (sa && (tx ? esp_get_dynamic(sa, r->addr, r->port) : esp_get_target(sa, r->addr, r->port))) {
		rc = -528;
		goto out;
	}
	if (!sa) {
		sa = nsa;
		nsa = NULL;
		INIT_LIST_HEAD(&sa->targets);
		sa->flags = (r->flags & ESP_REQ_UDPENCAP ? ESP_F_UDPENCAP : 0) | (r->flags & ESP_REQ_NAT ? ESP_F_NAT : 0);
		sa->spi = r->spi;
		memcpy(sa->key, r->key, sizeof(sa->key));
		sa->keylen = r->keylen;
		memcpy(sa->authkey, r->authkey, r->authkeylen);
		sa->authkeylen = r->authkeylen;
		sa->ivlen = ESP_IVLEN;
		get_random_bytes(sa->iv, ESP_IVLEN); /* no address bits on the wire */
		sa->control = crypto_mode(r->alg, r->keylen);
		esp_head_add(list, sa);
	}
	t = nt;
	nt = NULL;
	if (tx) {
		t->tx_addr = r->addr;
		t->tx_port = r->port;
		t->seq.seq = 1;
		if (pair) {
			t->wan_addr = pair->wan_addr;
			t->wan_port = pair->wan_port;
		}
	} else {
		t->rx_addr = r->addr;
		t->rx_port = r->port;
	}
	rp_init(&t->win, 64);
	esp_add_target(sa, t);
out:
	local_irq_restore(flags);
	kfree(nsa);
	kfree(nt);
	return rc;
}

static int cmd_flush(const struct esp_flush_req *r)
{
	struct list_head *list = r->flags & ESP_REQ_TX ? &esp_head_tx : &esp_head_rx;
	struct esp_head *sa;
	unsigned long flags;
	int rc = 0;

	local_irq_save(flags);
	if (!r->spi) {
		esp_head_release(list);
	} else {
		sa = esp_head_spi(list, r->spi);
		if (sa) {
			esp_head_del(list, sa);
			esp_node_release(sa);
			kfree(sa);
		} else {
			rc = -550;
		}
	}
	local_irq_restore(flags);
	return rc;
}

static void clamp_len(u32 *len)
{
	if ((s32)*len < 0)
		*len = 0;
}

static int cmd_run(unsigned int cmd, unsigned long arg)
{
	size_t size = cmd == CRYPTO_IOC_RUN ? sizeof(struct crypto_run_req) : sizeof(struct crypto_run2_req);
	struct crypto_run_req *r1;
	struct crypto_run2_req *r2;
	unsigned long flags;
	void *rec = kmalloc(size, GFP_KERNEL);
	int rc = 0;

	if (!rec)
		return -515;
	fetch(rec, arg, size);
	r1 = rec;
	r2 = rec;
	/* Both records share the fields up to the IV length. */
	clamp_len(&r1->keylen);
	clamp_len(&r1->ivlen);
	if (cmd == CRYPTO_IOC_RUN) {
		clamp_len(&r1->hkeylen);
		clamp_len(&r1->rsvlen);
	} else {
		clamp_len(&r2->hkeylen);
		clamp_len(&r2->hdatalen);
	}
	if (r1->keylen > 64)
		rc = -510;
	else if (r1->len > CRYPTO_DATA_MAX)
		rc = -511;
	else if (r1->ivlen > 32)
		rc = -512;
	else if (cmd == CRYPTO_IOC_RUN ? r1->hkeylen > 64 : r2->hkeylen > 32)
		rc = -513;
	else if (cmd == CRYPTO_IOC_RUN ? r1->rsvlen > 64 : r2->hdatalen > CRYPTO_DATA_MAX)
		rc = -514;
	if (rc)
		goto out;
	local_irq_save(flags);
	rc = cmd == CRYPTO_IOC_RUN ? crypto_data(r1) : crypto_data2(r2);
	local_irq_restore(flags);
	/* Copied back after unmasking: a user copy may sleep.  No error when
	 * the range cannot be written. */
	if (rc == 0 && copy_to_user((void __user *)arg, rec, size))
		rc = 0;
out:
	kfree(rec);
	return rc;
}

int crypto_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd > 199)
		return srtp_ioctl(inode, file, cmd, arg);
	switch (cmd) {
	case CRYPTO_IOC_RUN:
	case CRYPTO_IOC_RUN2:
		return cmd_run(cmd, arg);
	case CRYPTO_IOC_ESP: {
		struct esp_sa_req r;

		fetch(&r, arg, sizeof(r));
		return cmd_esp(&r);
	}
	case CRYPTO_IOC_NOP: {
		u8 rec[8];

		fetch(rec, arg, sizeof(rec));
		return 0;
	}
	case CRYPTO_IOC_ESP_FLUSH: {
		struct esp_flush_req r;

		fetch(&r, arg, sizeof(r));
		return cmd_flush(&r);
	}
	default:
		return -501;
	}
}

/* ---- /proc/driver/relay_crypt ------------------------------------------ */

static void show_sa_line(struct seq_file *m, const struct esp_head *sa)
{
	seq_printf(m, "%08x %s %s %s\n\r", sa->spi,
		   sa->control & CE_3DES ? "TDES" : sa->control & CE_AES ? " AES" : "NONE",
		   sa->flags & ESP_F_UDPENCAP ? "UDPENCAP" : "    ESP", sa->flags & ESP_F_NAT ? "NA(P)T" : " FIXED");
}

static void show_record(struct seq_file *m, const struct esp_target *t)
{
	seq_printf(m, "\t  sequence: %lu\n\r", (unsigned long)t->seq.seq);
	seq_printf(m, "\t  pkd i=%lu\n\r", (unsigned long)t->seq.packets);
	seq_printf(m, "\t  pkd e_win=%lu e_rp=%lu\n\r", (unsigned long)t->e_win, (unsigned long)t->e_rp);
	seq_printf(m, "\t  pkd e_udp=%lu e_spi=%lu\n\r", (unsigned long)t->e_udp, (unsigned long)t->e_spi);
	seq_printf(m, "\t  pkd e_hcr=%lu e_etc=%lu\n\r", (unsigned long)t->e_hcr, (unsigned long)t->e_etc);
	seq_printf(m, "\t  pkd window=%d\n\r", (int)t->win.size);
}

#define QUAD(a) (int)((a) >> 24), (int)(((a) >> 16) & 0xff), (int)(((a) >> 8) & 0xff), (int)((a)&0xff)

int crypto_show(struct seq_file *m)
{
	struct esp_head *sa;
	struct esp_target *t;
	unsigned long flags;
	int i = 0, n;

	local_irq_save(flags);
	list_for_each_entry(sa, &esp_head_rx, list) {
		seq_printf(m, " [RX INFO(index=%d)]\n\r", i++);
		show_sa_line(m, sa);
		list_for_each_entry(t, &sa->targets, list) {
			seq_printf(m, "\trx-port: %u\n\r", (unsigned)t->rx_port);
			show_record(m, t);
		}
	}
	seq_printf(m, " [RX INFO(end)]\n\r");
	i = 0;
	list_for_each_entry(sa, &esp_head_tx, list) {
		seq_printf(m, " [TX INFO(index=%d)]\n\r", i++);
		show_sa_line(m, sa);
		n = 0;
		list_for_each_entry(t, &sa->targets, list) {
			seq_printf(m, "\t(%d)tx-addr: %d.%d.%d.%d:%d\n\r", n, QUAD(t->tx_addr), (int)t->tx_port);
			if ((sa->flags & ESP_F_UDPENCAP) && (sa->flags & ESP_F_NAT))
				seq_printf(m, "\t(%d)wan-addr: %d.%d.%d.%d:%d\n\r", n, QUAD(t->wan_addr),
					   (int)t->wan_port);
			show_record(m, t);
			n++;
		}
	}
	seq_printf(m, " [TX INFO(end)]\n\r");
	local_irq_restore(flags);
	return 0;
}
