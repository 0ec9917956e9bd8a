/*
 * SIP message scanner, bounded text helpers and the method tables.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "kmod/sip.h"

static const char *const req_names[] = {
    "ACK", "BYE", "CANCEL", "INVITE", "INFO", "MESSAGE", "NOTIFY",
    "OPTIONS", "PRACK", "REGISTER", "REFER", "SUBSCRIBE", "UPDATE",
};

static const u32 req_timer[] = {900, 6500, 6500, 3300, 900, 900, 900, 900, 900, 900, 900, 900, 900};
static const u32 req_cause[] = {3, 4, 5, 6, 8, 9, 10, 11, 12, 7, 13, 14, 15};

static const char *const cause_names[] = {
    "unknown", "closed call", "registry", "ack",     "bye",   "cancel",
    "invite",  "register",    "info",     "message", "notify", "options",
    "prack",   "refer",       "subscribe", "update",
};

static char resp_str[16];

int _linestrcmp(const u8 *text, int len, const char *pattern)
{
	int i;

	for (i = 0; pattern[i]; i++) {
		if (i >= len)
			return -1;
		if (text[i] != (u8)pattern[i])
			return i + 1;
	}
	return 0;
}

static int name_match(const u8 *text, int len, u32 code)
{
	return _linestrcmp(text, len, req_names[code - SIP_REQ_FIRST]) == 0;
}

u32 _sip_req_string(const u8 *text, int len)
{
	static const u32 none[] = {0};
	static const u32 a[] = {SIP_ACK, 0}, b[] = {SIP_BYE, 0}, c[] = {SIP_CANCEL, 0};
	static const u32 i[] = {SIP_INVITE, SIP_INFO, 0}, m[] = {SIP_MESSAGE, 0};
	static const u32 n[] = {SIP_NOTIFY, 0}, o[] = {SIP_OPTIONS, 0}, p[] = {SIP_PRACK, 0};
	static const u32 r[] = {SIP_REGISTER, SIP_REFER, 0}, s[] = {SIP_SUBSCRIBE, 0};
	static const u32 u[] = {SIP_UPDATE, 0};
	const u32 *cand;

	if (len <= 0)
		return 0;
	switch (text[0]) {
	case 'A': cand = a; break;
	case 'B': cand = b; break;
	case 'C': cand = c; break;
	case 'I': cand = i; break;
	case 'M': cand = m; break;
	case 'N': cand = n; break;
	case 'O': cand = o; break;
	case 'P': cand = p; break;
	case 'R': cand = r; break;
	case 'S': cand = s; break;
	case 'U': cand = u; break;
	default: cand = none; break;
	}
	for (; *cand; cand++)
		if (name_match(text, len, *cand))
			return *cand;
	return 0;
}

const char *_sip_string_req(u32 code)
{
	if (code >= SIP_REQ_FIRST && code <= SIP_REQ_LAST)
		return req_names[code - SIP_REQ_FIRST];
	snprintf(resp_str, sizeof(resp_str), "resp_%d", (int)code);
	return resp_str;
}

u32 ELFHash(const u8 *text, int len)
{
	u32 h = 0, g;
	int k;

	for (k = 0; k < len; k++) {
		h = (h << 4) + text[k];
		g = h & 0xF0000000u;
		if (g)
			h ^= g >> 24;
		h &= ~g;
	}
	return h;
}

u32 LocalHash(const u8 *text, int len)
{
	u32 h = 0;
	int k;

	for (k = 0; k < len && k < 4; k++)
		h |= (u32)text[k] << (8 * k);
	return h;
}

u32 _lineatoul(const u8 *text, int len, int n)
{
	int pos = 0;
	u32 v = 0;

	for (; n > 1; n--) {
		while (pos < len && text[pos] != ' ')
			pos++;
		if (pos < len)
			pos++;
	}
	if (len - pos <= 2)
		return 0;
	while (pos < len && text[pos] >= '0' && text[pos] <= '9')
		v = v * 10 + (text[pos++] - '0');
	return v;
}

int _memcpy(u8 *to, const u8 *from, int n)
{
	int k;

	for (k = 0; k < n; k++) {
		if (from[k] == ';' || from[k] == '\r')
			break;
		to[k] = from[k];
	}
	return k;
}

const u8 *_memstr(const u8 *text, int len, const char *pattern)
{
	int plen = (int)strlen(pattern), k;

	if (!plen)
		return text;
	for (k = 0; k + plen <= len; k++)
		if (!memcmp(text + k, pattern, plen))
			return text + k;
	return NULL;
}

const u8 *_memstr2(const u8 *text, int len, const char *pattern)
{
	int plen = (int)strlen(pattern);
	const u8 *p = text, *end = text + (len > 0 ? len : 0);

	if (!plen)
		return text;
	while (end - p >= plen) {
		p = memchr(p, (u8)pattern[0], end - p - plen + 1);
		if (!p)
			return NULL;
		if (!memcmp(p, pattern, plen))
			return p;
		p++;
	}
	return NULL;
}

int _memcmp(const u8 *a, const u8 *b, int n)
{
	int k;

	for (k = 0; k < n; k++)
		if (a[k] != b[k])
			return n - k;
	return 0;
}

int _sip_get_chunk(const u8 *text, int n, const u8 **start, int *len)
{
	const u8 *p = text, *crlf;
	int left = *len;

	for (;;) {
		crlf = _memstr(p, left, "\r\n");
		if (!crlf)
			return -1;
		if (n-- == 0) {
			*start = p;
			*len = (int)(crlf - p);
			return *len > 0 ? 0 : -1;
		}
		left -= (int)(crlf + 2 - p);
		p = crlf + 2;
	}
}

/* Start line: method code, or the status of a "SIP/" line, or 0. */
static u32 start_code(const u8 *text, int len)
{
	u32 code;

	code = _sip_req_string(text, len);
	if (!code && !_linestrcmp(text, len, "SIP/"))
		code = _lineatoul(text, len, 2);
	return code;
}

static int skip_blanks(const u8 *text, int len)
{
	int k = 0;

	while (k < len && text[k] == ' ')
		k++;
	return k;
}

int _sip_get_line(const u8 *text, const u8 **start, int *len)
{
	int k;

	if (_sip_get_chunk(text, 0, start, len))
		return -1;
	k = skip_blanks(*start, *len);
	return (int)start_code(*start + k, *len - k);
}

/* Copy up to the first ';' or CR, at most the token's room; zero-terminated. */
static void take_token(struct sip_token *t, const u8 *from, int n)
{
	if (n > SIP_TOKEN_MAX)
		n = SIP_TOKEN_MAX;
	if (n < 0)
		n = 0;
	t->len = (u32)_memcpy((u8 *)t->text, from, n);
	t->text[t->len] = 0;
}

static void read_tag(struct sip_token *t, const u8 *val, int vlen)
{
	const u8 *tag;

	if (vlen <= 4)
		return;
	tag = _memstr(val, vlen, "tag=");
	if (!tag)
		return;
	tag += 4;
	take_token(t, tag, (int)(val + vlen - tag));
}

static void read_cseq(struct sip_cseq *cs, const u8 *val, int vlen)
{
	int k;

	cs->num = _lineatoul(val, vlen, 1);
	k = skip_blanks(val, vlen);
	while (k < vlen && val[k] >= '0' && val[k] <= '9')
		k++;
	if (k < vlen)
		k++;
	cs->method = _sip_req_string(val + k, vlen - k);
}

u32 _sip_scan_code(const struct sip_msg *msg, struct sip_token *cid, struct sip_token *ftag,
		   struct sip_token *ttag, struct sip_cseq *cseq)
{
	const u8 *text = msg->text, *end = msg->text + msg->len, *p, *crlf, *val, *line_end;
	unsigned int seen = 0;
	int k, r, nlen, kind;
	u32 code;

	cid->len = 0;
	ftag->len = 0;
	ttag->len = 0;
	cid->text[0] = ftag->text[0] = ttag->text[0] = 0;
	cseq->method = 0;

	k = skip_blanks(text, msg->len);
	code = start_code(text + k, msg->len - k);
	if (!code)
		return 0;
	crlf = _memstr(text + k, msg->len - k, "\r\n");
	if (!crlf)
		return code;
	p = crlf + 2;
	while (p < end) {
		r = (int)(end - p);
		kind = 0;
		nlen = 0;
		switch (*p) {
		case 'C':
			if (r > 9 && p[1] == 'a' && !_linestrcmp(p, r, "Call-ID: "))
				kind = SIP_HDR_CALLID, nlen = 9;
			else if (r > 6 && p[1] == 'S' && !_linestrcmp(p, r, "CSeq: "))
				kind = SIP_HDR_CSEQ, nlen = 6;
			break;
		case 'F':
		case 'f':
			if (r > 6 && p[1] == 'r' && !_linestrcmp(p, r, "From: "))
				kind = SIP_HDR_FROM, nlen = 6;
			else if (r > 3 && p[1] == ':' && !_linestrcmp(p, r, "f: "))
				kind = SIP_HDR_FROM, nlen = 3;
			break;
		case 'T':
		case 't':
			if (r > 4 && p[1] == 'o' && !_linestrcmp(p, r, "To: "))
				kind = SIP_HDR_TO, nlen = 4;
			else if (r > 3 && p[1] == ':' && !_linestrcmp(p, r, "t: "))
				kind = SIP_HDR_TO, nlen = 3;
			break;
		}
		if (!kind) {
			p++;
			continue;
		}
		val = p + nlen;
		crlf = _memstr(val, (int)(end - val), "\r\n");
		line_end = crlf ? crlf : end;
		switch (kind) {
		case SIP_HDR_CALLID:
			take_token(cid, val, (int)(line_end - val));
			cid->hash = ELFHash((const u8 *)cid->text, (int)cid->len);
			break;
		case SIP_HDR_CSEQ:
			read_cseq(cseq, val, (int)(line_end - val));
			break;
		case SIP_HDR_FROM:
			ftag->len = 0;
			ftag->text[0] = 0;
			read_tag(ftag, val, (int)(line_end - val));
			break;
		case SIP_HDR_TO:
			ttag->len = 0;
			ttag->text[0] = 0;
			read_tag(ttag, val, (int)(line_end - val));
			break;
		}
		seen |= kind;
		if (seen == 0xF)
			break;
		p = crlf ? crlf + 2 : end;
	}
	return code;
}

u32 prx_timer_val(u32 code)
{
	if (code >= SIP_REQ_FIRST && code <= SIP_REQ_LAST)
		return req_timer[code - SIP_REQ_FIRST];
	return 0;
}

u32 prx_cause_val(u32 code)
{
	if (code >= SIP_REQ_FIRST && code <= SIP_REQ_LAST)
		return req_cause[code - SIP_REQ_FIRST];
	return 0;
}

const char *prx_cause_string(u32 cause)
{
	if (cause >= ARRAY_SIZE(cause_names))
		return cause_names[0];
	return cause_names[cause];
}

int prx_inet_addr(const char *text, u32 *out)
{
	unsigned long part[4];
	const char *p = text;
	char *endp;
	int k;

	for (k = 0, p = text; *p; p++)
		k += *p == '.';
	if (k < 3)
		return -1;
	p = text;
	for (k = 0; k < 4; k++) {
		part[k] = simple_strtoul(p, &endp, 10);
		p = strchr(p, '.');
		if (p)
			p++;
		else if (k < 3)
			return -1;
	}
	(void)endp;
	*out = ((u32)part[0] << 24) | ((u32)(part[1] & 0xFF) << 16) | ((u32)(part[2] & 0xFF) << 8) |
	       (u32)(part[3] & 0xFF);
	return 0;
}

int prx_inethw_addr(const char *text, u8 *out)
{
	unsigned long part[6];
	const char *p;
	char *endp;
	int k;

	for (k = 0, p = text; *p; p++)
		k += *p == ':';
	if (k < 5)
		return -1;
	p = text;
	for (k = 0; k < 6; k++) {
		part[k] = simple_strtoul(p, &endp, 16);
		p = strchr(p, ':');
		if (p)
			p++;
		else if (k < 5)
			return -1;
	}
	(void)endp;
	for (k = 0; k < 6; k++)
		out[k] = (u8)part[k];
	return 0;
}
