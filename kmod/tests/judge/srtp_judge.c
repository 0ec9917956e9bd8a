/*
 * srtp_judge: libsrtp behind a pipe, as the independent judge of the
 * module's SRTP. It runs in its own process because libsrtp's exported
 * names (srtp_init, srtp_protect, ...) are the module's names too.
 *
 *   srtp_judge <master key hex> <master salt hex>
 *
 * One outbound and one inbound session (AES-CM-128, HMAC-SHA1-80,
 * window 128, any SSRC). Requests on stdin, one per line:
 *   P <hex>      protect an RTP packet       -> "OK <hex>" | "ERR <status>"
 *   U <hex>      unprotect an SRTP packet    -> "OK <hex>" | "ERR <status>"
 *   PC/UC <hex>  the same for RTCP
 *   B <n> <len>  time n protects and n unprotects of len-byte RTP packets
 *                -> "OK <ns per protect> <ns per unprotect>"
 *   V            libsrtp's version and the crypto library it runs its ciphers on
 *                -> "OK <version> <library>"
 */
#include <srtp2/srtp.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_PKT 4096

static int unhex(const char *s, uint8_t *out, int max)
{
	int n = 0;
	while (s[0] && s[1] && s[0] != '\n') {
		unsigned v;
		if (n >= max || sscanf(s, "%2x", &v) != 1)
			return -1;
		out[n++] = (uint8_t)v;
		s += 2;
	}
	return n;
}

static void put_hex(const char *tag, const uint8_t *p, int n)
{
	printf("%s ", tag);
	for (int i = 0; i < n; i++)
		printf("%02x", p[i]);
	printf("\n");
}

static srtp_t make_session(const uint8_t *key, int inbound)
{
	srtp_policy_t pol;
	srtp_t s = NULL;
	memset(&pol, 0, sizeof pol);
	srtp_crypto_policy_set_rtp_default(&pol.rtp);
	srtp_crypto_policy_set_rtcp_default(&pol.rtcp);
	pol.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
	pol.key = (unsigned char *)key;
	pol.window_size = 128;
	pol.next = NULL;
	if (srtp_create(&s, &pol) != srtp_err_status_ok)
		return NULL;
	return s;
}

/* The library libsrtp runs its ciphers on, as this process has it loaded. */
static const char *crypto_backend(void)
{
	static char line[512];
	const char *found = "built-in";
	FILE *f = fopen("/proc/self/maps", "r");

	if (!f)
		return "unknown";
	while (fgets(line, sizeof line, f)) {
		if (strstr(line, "libnss3"))
			found = "NSS";
		else if (strstr(line, "libcrypto") && strcmp(found, "NSS") != 0)
			found = "OpenSSL";
	}
	fclose(f);
	return found;
}

static double now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static void bench(const uint8_t *key, long n, int len)
{
	srtp_t tx = make_session(key, 0), rx = make_session(key, 1);
	uint8_t pkt[MAX_PKT], work[MAX_PKT];
	double tp = 0, tu = 0;
	if (!tx || !rx || len < 12 || len > MAX_PKT - 64 || n <= 0) {
		printf("ERR bench\n");
		goto out;
	}
	memset(pkt, 0x5a, sizeof pkt);
	pkt[0] = 0x80;
	pkt[1] = 0;
	pkt[8] = 0xde, pkt[9] = 0xca, pkt[10] = 0xfb, pkt[11] = 0xad;
	for (long i = 0; i < n; i++) {
		int l = len;
		pkt[2] = (uint8_t)(i >> 8), pkt[3] = (uint8_t)i;
		memcpy(work, pkt, (size_t)len);
		double t0 = now_ns();
		srtp_protect(tx, work, &l);
		double t1 = now_ns();
		srtp_unprotect(rx, work, &l);
		double t2 = now_ns();
		tp += t1 - t0;
		tu += t2 - t1;
	}
	printf("OK %.1f %.1f\n", tp / (double)n, tu / (double)n);
out:
	if (tx)
		srtp_dealloc(tx);
	if (rx)
		srtp_dealloc(rx);
}

int main(int argc, char **argv)
{
	uint8_t key[30];
	static char line[2 * MAX_PKT + 64];
	uint8_t pkt[MAX_PKT + SRTP_MAX_TRAILER_LEN];

	if (argc != 3 || unhex(argv[1], key, 16) != 16 || unhex(argv[2], key + 16, 14) != 14) {
		fprintf(stderr, "usage: srtp_judge <key hex (16 bytes)> <salt hex (14 bytes)>\n");
		return 2;
	}
	if (srtp_init() != srtp_err_status_ok)
		return 1;
	srtp_t tx = make_session(key, 0), rx = make_session(key, 1);
	if (!tx || !rx)
		return 1;
	setvbuf(stdout, NULL, _IOLBF, 0);
	while (fgets(line, sizeof line, stdin)) {
		char op[4] = {0};
		int off = 0;
		if (sscanf(line, "%3s %n", op, &off) != 1)
			continue;
		if (strcmp(op, "V") == 0) {
			printf("OK %s %s\n", srtp_get_version_string(), crypto_backend());
			continue;
		}
		if (strcmp(op, "B") == 0) {
			long n = 0;
			int len = 0;
			if (sscanf(line + off, "%ld %d", &n, &len) == 2)
				bench(key, n, len);
			else
				printf("ERR usage\n");
			continue;
		}
		int len = unhex(line + off, pkt, MAX_PKT);
		if (len < 0) {
			printf("ERR hex\n");
			continue;
		}
		srtp_err_status_t st;
		if (strcmp(op, "P") == 0)
			st = srtp_protect(tx, pkt, &len);
		else if (strcmp(op, "U") == 0)
			st = srtp_unprotect(rx, pkt, &len);
		else if (strcmp(op, "PC") == 0)
			st = srtp_protect_rtcp(tx, pkt, &len);
		else if (strcmp(op, "UC") == 0)
			st = srtp_unprotect_rtcp(rx, pkt, &len);
		else {
			printf("ERR op\n");
			continue;
		}
		if (st != srtp_err_status_ok)
			printf("ERR %d\n", (int)st);
		else
			put_hex("OK", pkt, len);
	}
	srtp_dealloc(tx);
	srtp_dealloc(rx);
	srtp_shutdown();
	return 0;
}
