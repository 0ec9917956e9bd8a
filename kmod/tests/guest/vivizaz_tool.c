/*
 * The control device from inside the guest, for the smoke run:
 *   vivizaz_tool ciphers        version commands; one known block of
 *                               AES-128, DES and 3DES (command 100), HMAC
 *                               with MD5, SHA-1, SHA-256 and AES counter
 *                               mode (command 104)
 *   vivizaz_tool relay E0 E1 L0 DP [hold]
 *                               the relay of the fastvod namespace test
 *                               (MACs of eth0, eth1, lan0, dspp); with ESP
 *                               set in the environment also a 3DES SA each
 *                               way, with SRTP an SRTP session each way;
 *                               holds the device open for hold seconds
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kmod/fastvo_ioctl.h"

static int cipher(int fd, unsigned alg, const unsigned char *key, unsigned keylen,
		  const unsigned char *in, unsigned n, const char *want)
{
	static struct crypto_run_req r;
	char hex[40] = "";
	int rc;

	memset(&r, 0, sizeof(r));
	r.op = 0x11;
	r.alg = alg;
	memcpy(r.key, key, keylen);
	r.keylen = keylen;
	memcpy(r.in, in, n);
	r.len = n;
	r.ivlen = n;
	rc = ioctl(fd, CRYPTO_IOC_RUN, &r);
	for (unsigned i = 0; i < n; i++)
		sprintf(hex + 2 * i, "%02x", r.out[i]);
	printf("cipher %#x: rc %d %s\n", alg, rc, hex);
	return rc != 0 || strcmp(hex, want) != 0;
}

static void hex_of(char *out, const unsigned char *b, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		sprintf(out + 2 * i, "%02x", b[i]);
}

/* Command 104: a keyed hash alone (hash and key given, no cipher). */
static int hmac(int fd, unsigned alg, unsigned keylen, unsigned dlen, const char *want)
{
	static struct crypto_run2_req r;
	char hex[80] = "";
	int rc;

	memset(&r, 0, sizeof(r));
	r.op = 0x60;
	r.alg = alg;
	memset(r.hkey, 0x0b, keylen);
	r.hkeylen = keylen;
	memcpy(r.hdata, "Hi There", 8);
	r.hdatalen = 8;
	rc = ioctl(fd, CRYPTO_IOC_RUN2, &r);
	hex_of(hex, r.digest, dlen);
	printf("hmac %#x: rc %d %s\n", alg, rc, hex);
	return rc != 0 || strcmp(hex, want) != 0;
}

/* Command 104: AES-128 counter mode over two blocks, the counter carrying. */
static int ctr(int fd)
{
	static const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
					      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
	static const unsigned char pt[32] = {
	    0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a,
	    0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
	static struct crypto_run2_req r;
	char hex[80] = "";
	int rc;

	memset(&r, 0, sizeof(r));
	r.op = 0x11;
	r.alg = 0x100008;
	memcpy(r.key, key, 16);
	r.keylen = 16;
	memcpy(r.in, pt, 32);
	r.len = 32;
	for (int i = 0; i < 16; i++)
		r.ctr[i] = (unsigned char)(0xf0 + i);
	r.ctrlen = 16;
	rc = ioctl(fd, CRYPTO_IOC_RUN2, &r);
	hex_of(hex, r.out, 32);
	printf("ctr: rc %d %s\n", rc, hex);
	return rc != 0 ||
	       strcmp(hex, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff") != 0;
}

static int ciphers(int fd)
{
	unsigned char k[24], p[16], dk[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
	unsigned char dp[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
	char v[64] = "";
	unsigned len = 0;
	int bad = 0;

	bad |= ioctl(fd, IF_IOC_VERSION_LEN, &len) != 0 || len != 24;
	bad |= ioctl(fd, IF_IOC_VERSION, v) != 0 || strcmp(v, "2.0Ao, n-th ssrc filter") != 0;
	printf("version %u \"%s\"\n", len, v);
	for (int i = 0; i < 16; i++)
		k[i] = (unsigned char)i, p[i] = (unsigned char)(0x11 * i);
	/* one block with a zero IV: the block cipher's known answers */
	bad |= cipher(fd, 0x100002, k, 16, p, 16, "69c4e0d86a7b0430d8cdb78070b4c55a");
	bad |= cipher(fd, 0x8002, dk, 8, dp, 8, "85e813540f0ab405");
	for (int i = 0; i < 3; i++)
		memcpy(k + 8 * i, dk, 8);
	bad |= cipher(fd, 0x10002, k, 24, dp, 8, "85e813540f0ab405");
	/* RFC 2202 and RFC 4231, test case 1 */
	bad |= hmac(fd, 0x800, 20, 20, "b617318655057264e28bc0b6fb378c8ef146be00");
	bad |= hmac(fd, 0x400, 16, 16, "9294727a3638bb1c13f48ef8158bfc9d");
	bad |= hmac(fd, 0x1000, 20, 32, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
	bad |= ctr(fd);
	return bad;
}

static struct if_ioc_hwaddr mac(const char *s)
{
	struct if_ioc_hwaddr h;
	unsigned b[6];

	memset(&h, 0, sizeof(h));
	if (sscanf(s, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
		h.len = 6;
		for (int i = 0; i < 6; i++)
			h.addr[i] = (unsigned char)b[i];
	}
	return h;
}

static unsigned ip4(const char *s)
{
	struct in_addr a;

	inet_pton(AF_INET, s, &a);
	return ntohl(a.s_addr);
}

static int relay(int fd, char **mac_arg)
{
	unsigned own = ip4("10.20.0.2"), peer = ip4("10.20.0.1"), dsp = ip4("10.40.0.1");
	struct if_ioc_range r[2] = {{0, IF_RELAY_LOCAL_ADDR, 50000, 50031}, {0, own, 8002, 8033}};
	unsigned char ranges[4 + sizeof(r)];
	struct if_ioc_head h;
	struct if_ioc_node a, b;
	unsigned n = 2;
	int rc;

	memcpy(ranges, &n, 4);
	memcpy(ranges + 4, r, sizeof(r));
	rc = ioctl(fd, IF_IOC_SET_RANGES, ranges);
	memset(&h, 0, sizeof(h));
	h.fd = 7, h.addr = own, h.port = 8002, h.hw = mac(mac_arg[0]);
	rc |= ioctl(fd, IF_IOC_ADD_HEAD, &h);
	h.fd = 8, h.addr = IF_RELAY_LOCAL_ADDR, h.port = 50000, h.hw = mac(mac_arg[1]);
	if (getenv("SRTP"))
		h.type = IF_TYPE_SRTP; /* what leaves this head for the peer is protected */
	rc |= ioctl(fd, IF_IOC_ADD_HEAD, &h);
	memset(&a, 0, sizeof(a));
	a.fd = 7, a.src_addr = IF_RELAY_LOCAL_ADDR, a.src_port = 50000, a.src_hw = mac(mac_arg[1]);
	a.dst_addr = dsp, a.dst_port = 5004, a.dst_hw = mac(mac_arg[3]), a.dev = IF_DEV_DSP;
	rc |= ioctl(fd, IF_IOC_ADD_NODE, &a);
	memset(&b, 0, sizeof(b));
	b.fd = 8, b.src_addr = own, b.src_port = 8002, b.src_hw = mac(mac_arg[0]);
	b.dst_addr = peer, b.dst_port = 4000, b.dst_hw = mac(mac_arg[2]), b.ttl = 64, b.dev = IF_DEV_NET;
	rc |= ioctl(fd, IF_IOC_ADD_NODE, &b);
	if (getenv("ESP")) {
		static const unsigned char key[24] = "0123456789abcdefghijklmn";
		struct esp_sa_req e;

		memset(&e, 0, sizeof(e));
		e.addr = own, e.port = 8002, e.spi = 0x1234u << 16 | 8002, e.alg = 0x10002;
		memcpy(e.key, key, 24);
		e.keylen = 24, e.ivlen = 8;
		rc |= ioctl(fd, CRYPTO_IOC_ESP, &e);
		e.flags = ESP_REQ_TX, e.addr = peer, e.port = 4000, e.spi = 0x5555;
		rc |= ioctl(fd, CRYPTO_IOC_ESP, &e);
	}
	if (getenv("SRTP")) {
		/* AES-CM-128 with HMAC-SHA1-80, the judge's profile */
		static const unsigned char key[16] = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0,
						      0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39};
		static const unsigned char salt[14] = {0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe,
						       0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};
		struct srtp_session_req q;

		memset(&q, 0, sizeof(q));
		q.addr = own, q.port = 8002;
		q.policy = 1u | 1u << 1 | 1u << 3 | 16u << 9 | 14u << 18 | 10u << 27;
		q.policy2 = 0x6e << 5;
		memcpy(q.key, key, 16);
		memcpy(q.salt, salt, 14);
		q.window = 128;
		rc |= ioctl(fd, SRTP_IOC_SESSION, &q);
		q.flags = SRTP_REQ_TX, q.addr = peer, q.port = 4000;
		rc |= ioctl(fd, SRTP_IOC_SESSION, &q);
	}
	printf("relay set: %d\n", rc);
	return rc != 0;
}

int main(int argc, char **argv)
{
	int fd, rc;

	if (argc < 2)
		return 2;
	fd = open("/dev/vivizaz", O_RDWR);
	if (fd < 0) {
		perror("/dev/vivizaz");
		return 1;
	}
	if (!strcmp(argv[1], "ciphers")) {
		rc = ciphers(fd);
	} else if (!strcmp(argv[1], "relay") && argc >= 6) {
		rc = relay(fd, argv + 2);
		if (!rc && argc > 6)
			sleep((unsigned)atoi(argv[6])); /* the relay lives while the device is open */
	} else {
		rc = 2;
	}
	close(fd);
	return rc;
}
