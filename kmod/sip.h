/*
 * SIP message scanner: the start line's method or status, the Call-ID,
 * the From and To tags and the CSeq of one message, read in place.  Also
 * the bounded text helpers the proxy uses on message text, the ELF hash
 * of Call-IDs and the method tables (timer values, cause codes).
 *
 * Nothing here allocates or sleeps; every read stays inside the length
 * given, and every token copy inside its record.
 */
#ifndef KMOD_SIP_H
#define KMOD_SIP_H

#include <linux/types.h>

/* Message codes: methods; a response is its status, 0 is not SIP. */
#define SIP_ACK 10000
#define SIP_BYE 10001
#define SIP_CANCEL 10002
#define SIP_INVITE 10003
#define SIP_INFO 10004
#define SIP_MESSAGE 10005
#define SIP_NOTIFY 10006
#define SIP_OPTIONS 10007
#define SIP_PRACK 10008
#define SIP_REGISTER 10009
#define SIP_REFER 10010
#define SIP_SUBSCRIBE 10011
#define SIP_UPDATE 10012
#define SIP_REQ_FIRST SIP_ACK
#define SIP_REQ_LAST SIP_UPDATE

/* Header bits of one scan. */
#define SIP_HDR_CALLID 0x1
#define SIP_HDR_CSEQ 0x2
#define SIP_HDR_FROM 0x4
#define SIP_HDR_TO 0x8

#define SIP_TOKEN_SIZE 512
#define SIP_TOKEN_MAX 495 /* characters a token holds; longer values are cut */

struct sip_msg {
	const u8 *text; /* not zero-terminated */
	u16 len;
};

struct sip_token {
	u32 hash; /* Call-ID only */
	u32 len;  /* 0: header or tag not found */
	char text[SIP_TOKEN_SIZE - 8];
};

struct sip_cseq {
	u32 num;
	u32 method;
};

u32 _sip_scan_code(const struct sip_msg *msg, struct sip_token *cid, struct sip_token *ftag,
		   struct sip_token *ttag, struct sip_cseq *cseq);
u32 _sip_req_string(const u8 *text, int len);
const char *_sip_string_req(u32 code);

u32 ELFHash(const u8 *text, int len);
u32 LocalHash(const u8 *text, int len);
u32 _lineatoul(const u8 *text, int len, int n);
int _linestrcmp(const u8 *text, int len, const char *pattern);
int _memcpy(u8 *to, const u8 *from, int n);
const u8 *_memstr(const u8 *text, int len, const char *pattern);
const u8 *_memstr2(const u8 *text, int len, const char *pattern);
int _memcmp(const u8 *a, const u8 *b, int n);
int _sip_get_chunk(const u8 *text, int n, const u8 **start, int *len);
int _sip_get_line(const u8 *text, const u8 **start, int *len);

u32 prx_timer_val(u32 code);
u32 prx_cause_val(u32 code);
const char *prx_cause_string(u32 cause);
int prx_inet_addr(const char *text, u32 *out);
int prx_inethw_addr(const char *text, u8 *out);

/* Index of a code in a statistics array (responses, methods, other). */
#define SIP_STAT_SLOTS 614
static inline u32 sip_stat_index(u32 code)
{
	if (code >= 100 && code <= 699)
		return code - 100;
	if (code >= SIP_REQ_FIRST && code <= SIP_REQ_LAST)
		return 600 + (code - SIP_REQ_FIRST);
	return 613;
}

#endif
