// SIP scanner, text helpers and method tables, over a table of messages
// including truncated and hostile ones (each message sits in an exact-size
// heap buffer, so a read past its end is caught under ASan).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "kmod/sip.h"
}

namespace {

struct Scan {
	u32 code;
	sip_token cid, ftag, ttag;
	sip_cseq cseq;
};

Scan scan(const std::string &m, u32 cseq_before = 77)
{
	std::unique_ptr<u8[]> buf(new u8[m.size() ? m.size() : 1]);
	memcpy(buf.get(), m.data(), m.size());
	sip_msg msg{buf.get(), (u16)m.size()};
	Scan s;
	memset(&s, 0xA5, sizeof s);
	s.cseq.num = cseq_before;
	s.code = _sip_scan_code(&msg, &s.cid, &s.ftag, &s.ttag, &s.cseq);
	return s;
}

std::string tok(const sip_token &t) { return std::string(t.text, t.len); }

struct Case {
	const char *name;
	std::string msg;
	u32 code;
	const char *cid; // nullptr: length 0
	const char *ftag;
	const char *ttag;
	u32 cseq_num, cseq_method;
};

const std::string kHdrs = "Call-ID: a1b2;x\r\nFrom: <sip:alice>;tag=abc;x=1\r\nTo: <sip:bob>\r\n"
			  "CSeq: 314 INVITE\r\n\r\n";

TEST(SipScan, MessagesTable)
{
	const Case cases[] = {
	    {"invite", "INVITE sip:x SIP/2.0\r\n" + kHdrs, SIP_INVITE, "a1b2", "abc", nullptr, 314, SIP_INVITE},
	    {"status", "SIP/2.0 180 Ringing\r\n" + kHdrs, 180, "a1b2", "abc", nullptr, 314, SIP_INVITE},
	    {"leading spaces", "   BYE sip:x SIP/2.0\r\nCSeq: 2 BYE\r\n", SIP_BYE, nullptr, nullptr, nullptr, 2,
	     SIP_BYE},
	    {"hello", "HELLO sip:x SIP/2.0\r\n" + kHdrs, 0, nullptr, nullptr, nullptr, 77, 0},
	    {"INVITEX reads as INVITE", "INVITEX a\r\n", SIP_INVITE, nullptr, nullptr, nullptr, 77, 0},
	    {"INFO after INVITE candidate", "INFO x\r\n", SIP_INFO, nullptr, nullptr, nullptr, 77, 0},
	    {"REFER after REGISTER candidate", "REFER x\r\n", SIP_REFER, nullptr, nullptr, nullptr, 77, 0},
	    {"two spaces before method", "ACK x\r\nCSeq: 314  INVITE\r\n", SIP_ACK, nullptr, nullptr, nullptr,
	     314, 0},
	    {"space before number", "ACK x\r\nCSeq:  314 INVITE\r\n", SIP_ACK, nullptr, nullptr, nullptr, 0,
	     SIP_INVITE},
	    {"compact from/to", "ACK x\r\nf: <sip:alice>;tag=9\r\nt: <sip:bob>\r\n", SIP_ACK, nullptr, "9",
	     nullptr, 77, 0},
	    {"reply-to is a to header", "ACK x\r\nReply-To: <sip:r>;tag=5\r\n", SIP_ACK, nullptr, nullptr, "5",
	     77, 0},
	    {"mytag matches", "ACK x\r\nTo: <sip:b>;mytag=q\r\n", SIP_ACK, nullptr, nullptr, "q", 77, 0},
	    {"compact i: not a call-id", "ACK x\r\ni: abc\r\n", SIP_ACK, nullptr, nullptr, nullptr, 77, 0},
	    {"lower-case call-id not seen", "ACK x\r\ncall-id: abc\r\n", SIP_ACK, nullptr, nullptr, nullptr, 77, 0},
	    {"no crlf after start line", "INVITE sip:x Call-ID: z", SIP_INVITE, nullptr, nullptr, nullptr, 77, 0},
	    {"nothing after start line", "INVITE sip:x\r\n", SIP_INVITE, nullptr, nullptr, nullptr, 77, 0},
	    {"last header without crlf", "ACK x\r\nCall-ID: tail", SIP_ACK, "tail", nullptr, nullptr, 77, 0},
	    {"truncated header name", "ACK x\r\nCall-ID:", SIP_ACK, nullptr, nullptr, nullptr, 77, 0},
	    {"truncated at name + space", "ACK x\r\nCall-ID: ", SIP_ACK, nullptr, nullptr, nullptr, 77, 0},
	    {"truncated tag", "ACK x\r\nFrom: <a>;tag=", SIP_ACK, nullptr, nullptr, nullptr, 77, 0},
	    {"short from value has no tag", "ACK x\r\nFrom: tag=\r\n", SIP_ACK, nullptr, nullptr, nullptr, 77, 0},
	    {"repeated header overwrites", "ACK x\r\nCall-ID: one\r\nCall-ID: two\r\n", SIP_ACK, "two", nullptr,
	     nullptr, 77, 0},
	    {"empty", "", 0, nullptr, nullptr, nullptr, 77, 0},
	    {"only SIP/", "SIP/", 0, nullptr, nullptr, nullptr, 77, 0},
	    {"status without reason", "SIP/2.0 200\r\nCall-ID: c\r\n", 200, "c", nullptr, nullptr, 77, 0},
	    {"binary junk header", std::string("ACK x\r\n\0\xff\r\nCSeq: 9 ACK\r\n", 22), SIP_ACK, nullptr,
	     nullptr, nullptr, 9, SIP_ACK},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Scan s = scan(c.msg);
		EXPECT_EQ(s.code, c.code);
		EXPECT_EQ(tok(s.cid), c.cid ? c.cid : "");
		EXPECT_EQ(tok(s.ftag), c.ftag ? c.ftag : "");
		EXPECT_EQ(tok(s.ttag), c.ttag ? c.ttag : "");
		EXPECT_EQ(s.cseq.num, c.cseq_num);
		EXPECT_EQ(s.cseq.method, c.cseq_method);
		EXPECT_EQ(s.cid.text[s.cid.len], 0);
		EXPECT_EQ(s.ftag.text[s.ftag.len], 0);
		EXPECT_EQ(s.ttag.text[s.ttag.len], 0);
		if (c.cid) {
			EXPECT_EQ(s.cid.hash, ELFHash((const u8 *)c.cid, (int)strlen(c.cid)));
		}
	}
}

TEST(SipScan, StopsOnceAllFourHeadersRead)
{
	Scan s = scan("ACK x\r\n" + kHdrs + "Call-ID: later\r\n");
	EXPECT_EQ(tok(s.cid), "a1b2");
}

TEST(SipScan, OverlongValuesAreCutInsideTheRecords)
{
	std::string big(3000, 'x');
	Scan s = scan("ACK x\r\nCall-ID: " + big + "\r\nFrom: <a>;tag=" + big + "\r\nTo: <b>;tag=" + big);
	for (const sip_token *t : {&s.cid, &s.ftag, &s.ttag}) {
		EXPECT_EQ(t->len, (u32)SIP_TOKEN_MAX);
		EXPECT_EQ(t->text[SIP_TOKEN_MAX], 0);
	}
	static_assert(sizeof(sip_token) == SIP_TOKEN_SIZE);
}

TEST(SipScan, EveryPrefixOfAMessageStaysInBounds)
{
	const std::string m = "INVITE sip:x SIP/2.0\r\n" + kHdrs;
	for (size_t n = 0; n <= m.size(); n++)
		(void)scan(m.substr(0, n));
	Scan full = scan(m);
	EXPECT_EQ(full.code, (u32)SIP_INVITE);
}

TEST(SipText, Helpers)
{
	const u8 *t = (const u8 *)"abc def  42 x";
	EXPECT_EQ(_lineatoul(t, 13, 3), 0u); // empty token
	EXPECT_EQ(_lineatoul(t, 13, 4), 42u);
	EXPECT_EQ(_lineatoul((const u8 *)"12", 2, 1), 0u); // two or fewer left
	EXPECT_EQ(_lineatoul((const u8 *)"123", 3, 1), 123u);

	EXPECT_EQ(_linestrcmp((const u8 *)"SIP/2.0", 7, "SIP/"), 0);
	EXPECT_EQ(_linestrcmp((const u8 *)"SI", 2, "SIP/"), -1);
	EXPECT_NE(_linestrcmp((const u8 *)"SIX/", 4, "SIP/"), 0);
	EXPECT_NE(_linestrcmp((const u8 *)"SIX/", 4, "SIP/"), -1);

	u8 out[8];
	memset(out, '#', sizeof out);
	EXPECT_EQ(_memcpy(out, (const u8 *)"ab;cd", 5), 2);
	EXPECT_EQ(out[2], '#');
	EXPECT_EQ(_memcpy(out, (const u8 *)"ab\rcd", 5), 2);
	EXPECT_EQ(_memcpy(out, (const u8 *)"abcd", 3), 3);
	EXPECT_EQ(out[3], '#');

	const u8 *h = (const u8 *)"xxaxabcab";
	for (auto f : {_memstr, _memstr2}) {
		EXPECT_EQ(f(h, 9, "abc"), h + 4);
		EXPECT_EQ(f(h, 6, "abc"), nullptr); // beyond length
		EXPECT_EQ(f(h, 9, "cab"), h + 6);
		EXPECT_EQ(f(h, 9, ""), h);
		EXPECT_EQ(f(h, 9, "abcabc"), nullptr);
	}

	EXPECT_EQ(_memcmp((const u8 *)"abcd", (const u8 *)"abcd", 4), 0);
	EXPECT_EQ(_memcmp((const u8 *)"abXd", (const u8 *)"abcd", 4), 2);

	EXPECT_EQ(LocalHash((const u8 *)"ab", 2), 0x6261u);
	EXPECT_EQ(LocalHash((const u8 *)"abcdef", 6), 0x64636261u);
	EXPECT_EQ(ELFHash((const u8 *)"", 0), 0u);
	// Long enough that the top nibble folds back.
	u32 h2 = 0;
	for (char ch : std::string("printf_and_a_long_name")) {
		h2 = (h2 << 4) + (u8)ch;
		u32 g = h2 & 0xF0000000u;
		if (g)
			h2 ^= g >> 24;
		h2 &= ~g;
	}
	EXPECT_EQ(ELFHash((const u8 *)"printf_and_a_long_name", 22), h2);
	EXPECT_EQ(ELFHash((const u8 *)"printf", 6), 0x077905a6u);
}

TEST(SipText, Lines)
{
	const std::string m = "  SIP/2.0 486 Busy\r\nVia: x\r\n\r\nbody";
	const u8 *start = nullptr;
	int len = (int)m.size();
	EXPECT_EQ(_sip_get_line((const u8 *)m.data(), &start, &len), 486);
	EXPECT_EQ(len, 18);
	len = (int)m.size();
	EXPECT_EQ(_sip_get_chunk((const u8 *)m.data(), 1, &start, &len), 0);
	EXPECT_EQ(std::string((const char *)start, len), "Via: x");
	len = (int)m.size();
	EXPECT_EQ(_sip_get_chunk((const u8 *)m.data(), 2, &start, &len), -1); // empty chunk
	len = (int)m.size();
	EXPECT_EQ(_sip_get_chunk((const u8 *)m.data(), 3, &start, &len), -1); // "body" has no CRLF
	len = 4;
	EXPECT_EQ(_sip_get_line((const u8 *)"ACK ", &start, &len), -1);
	len = 5;
	EXPECT_EQ(_sip_get_line((const u8 *)"HI\r\nx", &start, &len), 0);
}

TEST(SipTables, MethodsTimersCauses)
{
	struct {
		u32 code;
		const char *name;
		u32 timer, cause;
		const char *cause_name;
	} rows[] = {
	    {SIP_ACK, "ACK", 900, 3, "ack"},           {SIP_BYE, "BYE", 6500, 4, "bye"},
	    {SIP_CANCEL, "CANCEL", 6500, 5, "cancel"}, {SIP_INVITE, "INVITE", 3300, 6, "invite"},
	    {SIP_INFO, "INFO", 900, 8, "info"},        {SIP_MESSAGE, "MESSAGE", 900, 9, "message"},
	    {SIP_NOTIFY, "NOTIFY", 900, 10, "notify"}, {SIP_OPTIONS, "OPTIONS", 900, 11, "options"},
	    {SIP_PRACK, "PRACK", 900, 12, "prack"},    {SIP_REGISTER, "REGISTER", 900, 7, "register"},
	    {SIP_REFER, "REFER", 900, 13, "refer"},    {SIP_SUBSCRIBE, "SUBSCRIBE", 900, 14, "subscribe"},
	    {SIP_UPDATE, "UPDATE", 900, 15, "update"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_STREQ(_sip_string_req(r.code), r.name);
		EXPECT_EQ(_sip_req_string((const u8 *)r.name, (int)strlen(r.name)), r.code);
		EXPECT_EQ(_sip_req_string((const u8 *)r.name, (int)strlen(r.name) - 1), 0u);
		EXPECT_EQ(prx_timer_val(r.code), r.timer);
		EXPECT_EQ(prx_cause_val(r.code), r.cause);
		EXPECT_STREQ(prx_cause_string(r.cause), r.cause_name);
	}
	EXPECT_STREQ(_sip_string_req(200), "resp_200");
	EXPECT_STREQ(_sip_string_req(10013), "resp_10013");
	for (u32 c : {0u, 200u, 9999u, 10013u}) {
		EXPECT_EQ(prx_timer_val(c), 0u);
		EXPECT_EQ(prx_cause_val(c), 0u);
	}
	EXPECT_STREQ(prx_cause_string(1), "closed call");
	EXPECT_STREQ(prx_cause_string(2), "registry");
	EXPECT_STREQ(prx_cause_string(0), "unknown");
	EXPECT_STREQ(prx_cause_string(16), "unknown");
	EXPECT_EQ(_sip_req_string((const u8 *)"INV;TE", 6), 0u);
	EXPECT_EQ(sip_stat_index(100), 0u);
	EXPECT_EQ(sip_stat_index(699), 599u);
	EXPECT_EQ(sip_stat_index(SIP_UPDATE), 612u);
	EXPECT_EQ(sip_stat_index(0), 613u);
}

TEST(SipText, Addresses)
{
	u32 a = 0;
	EXPECT_EQ(prx_inet_addr("10.1.2.3", &a), 0);
	EXPECT_EQ(a, 0x0a010203u);
	EXPECT_EQ(prx_inet_addr("10.1.2", &a), -1);
	EXPECT_EQ(prx_inet_addr("", &a), -1);
	EXPECT_EQ(prx_inet_addr("1.2.3.300", &a), 0);
	EXPECT_EQ(a & 0xFF, 300u & 0xFF);
	u8 hw[6];
	EXPECT_EQ(prx_inethw_addr("0:1:2:3:4:5", hw), 0);
	const u8 want[6] = {0, 1, 2, 3, 4, 5};
	EXPECT_EQ(memcmp(hw, want, 6), 0);
	EXPECT_EQ(prx_inethw_addr("aa:BB:c:d:e:1ff", hw), 0);
	EXPECT_EQ(hw[0], 0xaa);
	EXPECT_EQ(hw[1], 0xbb);
	EXPECT_EQ(hw[5], 0xff);
	EXPECT_EQ(prx_inethw_addr("0:1:2:3", hw), -1);
}

} // namespace
