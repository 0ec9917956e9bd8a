// Shared pieces of the web and upgrade tests: a private board root, the
// console captured from output channel 0, and a slot driven over a socket
// pair.
#pragma once

#include "platform/testing/board_root.h"
#include "sys/cons.h"
#include "sys/config.h"
#include "web/http.h"

#include <cstring>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Output channel 0 on line 0, made under the test's root (it goes with
// the root); a channel 0 that is still there is kept.
inline void web_console_init(int size = 64 * 1024)
{
    CONS_OutCreate(0, 0, size, 0);
}

inline std::string web_console()
{
    std::string out;
    uint8_t buf[CONS_MSG_MAX + 1];
    for (;;) {
        int n = CONS_OutRead(0, buf);
        if (n <= 0)
            break;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

// Substitution table of the tests.
inline int web_test_subst(HttpSubstParam* p)
{
    static const struct {
        const char* name;
        const char* value;
    } vars[] = {
        {"NAME", "value"}, {"NEST", "<$$NAME$$>"}, {"EMPTY", ""}, {"SELF", "$$SELF$$"},
        {"BIG", "0123456789012345678901234567890123456789012345678901234567890123456789"},
    };
    for (const auto& v : vars) {
        if (strcmp(p->pchName, v.name) == 0) {
            strcpy(p->szValue, v.value);
            return 0;
        }
    }
    return -1;
}

// A private board root; each test starts with the console drained and the
// configuration cleared.
class WebBaseTest : public ::testing::Test {
protected:
    explicit WebBaseTest(int console_size = 64 * 1024) : console_size_(console_size) {}
    void SetUp() override
    {
        web_console_init(console_size_);
        web_console();
        ConfigParamInit();
        ConfigClearAll();
    }

    TempBoardRoot root;

private:
    int console_size_;
};

class WebTest : public WebBaseTest {
protected:
    void SetUp() override
    {
        WebBaseTest::SetUp();
        // Logged in from the loopback address the slots are served over,
        // with the session the test slots present.
        g_bHttpAuthOn = 1;
        g_dwHttpAuthPeer = kLoopback;
        strcpy(g_szHttpAuthSession, kSession);
        g_pfnSubst = web_test_subst;
    }
    void TearDown() override
    {
        g_pfnSubst = DefaultWebSubstCallback;
        g_bHttpAuthOn = 0;
        g_dwHttpAuthPeer = 0;
        g_szHttpAuthSession[0] = 0;
    }

    static constexpr uint32_t kLoopback = 0x7f000001;
    static constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

    // A connected TCP pair over loopback: [0] the board's end.
    static void tcp_pair(int sv[2])
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(l, 1), 0);
        ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
        sv[1] = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(sv[1], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sv[0] = accept(l, nullptr, nullptr);
        ASSERT_GE(sv[0], 0);
        close(l);
    }

    // A fresh slot receiving on the board's end of a new TCP pair.
    static void receiving_slot(HttpSocket* s, int sv[2])
    {
        tcp_pair(sv);
        *s = HttpSocket{};
        s->iSocket = sv[0];
        s->hssState = HTTPSOCKETSTATE_RECEIVING;
        strcpy(s->szSession, kSession);
    }

    // Drives a slot on one end of a socket pair through the sender until
    // it closes; returns what the other end received.
    std::string serve(void (*start)(HttpSocket*, const char*), const char* name)
    {
        int sv[2] = {-1, -1};
        HttpSocket s;
        receiving_slot(&s, sv);
        start(&s, name);
        std::string got;
        for (int turn = 0; turn < 1000 && s.hssState != HTTPSOCKETSTATE_NOTINUSE; ++turn) {
            if (s.bRawDataSend)
                _HttpSendRawDataChunk(&s);
            else
                _HttpSendFileChunk(&s);
            drain(sv[1], got);
        }
        EXPECT_EQ(s.hssState, HTTPSOCKETSTATE_NOTINUSE);
        drain(sv[1], got);
        close(sv[1]);
        return got;
    }

    static void drain(int fd, std::string& got)
    {
        char buf[8192];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            got.append(buf, static_cast<size_t>(n));
        }
    }
};

// Splits a response into its header (without the blank line) and body.
inline bool split_response(const std::string& r, std::string* head, std::string* body)
{
    size_t e = r.find("\r\n\r\n");
    if (e == std::string::npos)
        return false;
    *head = r.substr(0, e + 2);
    *body = r.substr(e + 4);
    return true;
}

inline std::string http_header(int length, const char* type)
{
    return "HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\n"
           "Expires: \"Mon, 06 Jan 1990 00:00:01 GMT\"\r\nContent-length: " +
           std::to_string(length) + "\r\nContent-type: " + type + "\r\n";
}
