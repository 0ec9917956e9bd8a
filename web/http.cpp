// HTTP server thread, socket slots, login window and shared helpers.
#include "web/http.h"

#include "sys/sock.h"
#include "sys/cons.h"
#include "sys/config.h"
#include "sys/threadreg.h"
#include "web/webfatal.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

volatile uint32_t g_bHttpRunning = 0;
volatile uint32_t g_bHttpStop = 0;
volatile uint8_t g_bHttpAuthOn = 0;
uint32_t g_dwHttpAuthPeer = 0;
uint32_t g_tHttpAuthExpiry = 0;
char g_szHttpAuthSession[33] = "";
uint32_t g_dwHttpRecvBufSize = 0;
HttpPostCallback g_pfnPost = DefaultWebPostCallback;
HttpSubstCallback g_pfnSubst = DefaultWebSubstCallback;
HttpFileUploadCallback g_pfnFileUpload = DefaultWebUploadCallback;

namespace {

HttpSocket g_ahsSockets[HTTP_SLOTS];
pthread_t g_tHttpThread;

constexpr int HTTP_RECV_STEP = 200;
constexpr int HTTP_MAX_BUFFER = 2000;

void set_blocking(int fd, bool blocking)
{
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0)
        return;
    fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

void _HttpAcceptSocket(HttpSocket* listener, HttpSocket* slot, uint32_t now)
{
    int fd = accept(listener->iSocket, nullptr, nullptr);
    if (fd <= 0)
        return;
    CONS_Printf("Http connection on socket %d\r\n", fd);
    set_blocking(fd, false);
    if (g_dwHttpRecvBufSize != 0) {
        int sz = (int)g_dwHttpRecvBufSize;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
    }
    memset(slot, 0, sizeof *slot);
    slot->iSocket = fd;
    slot->hssState = HTTPSOCKETSTATE_RECEIVING;
    slot->tExpiry = now + HTTP_TIMEOUT_S;
    slot->tStart = now;
}

} // namespace

void _HttpReceive(HttpSocket* s)
{
    if (s->pxMultipartInfo) {
        _HttpProcessMultipartPost(s);
        return;
    }
    if (s->iBufferSize + HTTP_RECV_STEP > HTTP_MAX_BUFFER) {
        CONS_Printf("Error! Http max buffer size reached\r\n");
        _HttpCloseSocket(s);
        return;
    }
    auto* grown = static_cast<uint8_t*>(realloc(s->pucData, s->iBufferSize + HTTP_RECV_STEP + 1));
    WEB_CHECK(grown != nullptr, "pucData!=((void *)0)");
    s->pucData = grown;
    s->iBufferSize += HTTP_RECV_STEP + 1;
    ssize_t n = recv(s->iSocket, s->pucData + s->iDataLength, HTTP_RECV_STEP, 0);
    if (n < 0 && errno == ESHUTDOWN) {
        _HttpCloseSocket(s);
        return;
    }
    if (n <= 0) {
        s->pucData[s->iDataLength] = 0;
        return;
    }
    s->iDataLength += (int)n;
    s->pucData[s->iDataLength] = 0;
    _HttpReadSession(s, reinterpret_cast<const char*>(s->pucData));

    const char* text = reinterpret_cast<const char*>(s->pucData);
    const char* tok = nullptr;
    int toklen = _HttpGetToken(text, 1, &tok);
    CONS_Printf("Http read %ld TokLen %d\r\n", (long)n, toklen);
    if (toklen < 0) {
        CONS_Printf("Error! Http unable to decode request\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (strncasecmp(text, "GET ", 4) == 0) {
        int len = _HttpGetToken(text, 2, &tok);
        if (len < 0) {
            CONS_Printf("Error! Http get without a filename\r\n");
            _HttpCloseSocket(s);
            return;
        }
        // The page is chosen once the whole header is in, so that the
        // session cookie, wherever it stands, is seen.
        if (!strstr(text, "\r\n\r\n"))
            return;
        char name[HTTP_MAX_BUFFER];
        if (len > 0 && tok[0] == '/') {
            ++tok;
            --len;
        }
        memcpy(name, tok, len);
        name[len] = 0;
        if (len == 0)
            strcpy(name, "index.htm");
        CONS_Printf("Http GET for file %s on socket %d\r\n", name, s->iSocket);
        _HttpStartSendFile(s, name);
    } else if (strncasecmp(text, "POST ", 5) == 0) {
        _HttpProcessPost(s);
    } else {
        CONS_Printf("Error! Http unknown request %s\r\n", text);
        _HttpCloseSocket(s);
    }
}

namespace {

void _HttpProcessSocket(HttpSocket* s, bool readable, bool writable)
{
    if (writable) {
        WEB_CHECK(s->hssState == HTTPSOCKETSTATE_SENDING,
                  "phsSkt->hssState==HTTPSOCKETSTATE_SENDING");
        if (s->bRawDataSend)
            _HttpSendRawDataChunk(s);
        else
            _HttpSendFileChunk(s);
    } else if (readable) {
        WEB_CHECK(s->hssState == HTTPSOCKETSTATE_RECEIVING,
                  "phsSkt->hssState==HTTPSOCKETSTATE_RECEIVING");
        _HttpReceive(s);
    }
}

void* _HttpThread(void*)
{
    thread_register("_HttpThread");
    CONS_Printf("Http server thread started\r\n");
    memset(g_ahsSockets, 0, sizeof g_ahsSockets);

    int iListenSocket = socket(AF_INET, SOCK_STREAM, 0);
    WEB_CHECK(iListenSocket >= 0, "iListenSocket>=0");
    int one = 1;
    int iRc = setsockopt(iListenSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    WEB_CHECK(iRc >= 0, "iRc>=0");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(HTTP_PORT);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    iRc = bind(iListenSocket, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    WEB_CHECK(iRc >= 0, "iRc>=0");
    int iSockFlags = fcntl(iListenSocket, F_GETFL, 0);
    WEB_CHECK(iSockFlags >= 0, "iSockFlags >= 0");
    iRc = fcntl(iListenSocket, F_SETFL, iSockFlags | O_NONBLOCK);
    WEB_CHECK(iRc >= 0, "iRc >= 0");
    listen(iListenSocket, 3);
    g_ahsSockets[0].iSocket = iListenSocket;
    g_ahsSockets[0].hssState = HTTPSOCKETSTATE_LISTENING;
    CONS_Printf("Http listen socket %d opened\r\n", iListenSocket);

    while (!g_bHttpStop) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int maxfd = -1;
        for (auto& s : g_ahsSockets) {
            if (s.hssState == HTTPSOCKETSTATE_LISTENING || s.hssState == HTTPSOCKETSTATE_RECEIVING)
                FD_SET(s.iSocket, &rd);
            else if (s.hssState == HTTPSOCKETSTATE_SENDING)
                FD_SET(s.iSocket, &wr);
            else
                continue;
            if (s.iSocket > maxfd)
                maxfd = s.iSocket;
        }
        timeval tv{1, 0};
        int ready = select(maxfd + 1, &rd, &wr, nullptr, &tv);
        if (ready > 0) {
            uint32_t now = _HttpNow();
            for (auto& s : g_ahsSockets) {
                if (s.hssState == HTTPSOCKETSTATE_NOTINUSE)
                    continue;
                bool r = FD_ISSET(s.iSocket, &rd);
                bool w = FD_ISSET(s.iSocket, &wr);
                if (r || w) {
                    if (s.hssState == HTTPSOCKETSTATE_LISTENING) {
                        for (auto& f : g_ahsSockets) {
                            if (f.hssState == HTTPSOCKETSTATE_NOTINUSE) {
                                _HttpAcceptSocket(&s, &f, now);
                                break;
                            }
                        }
                    } else {
                        _HttpProcessSocket(&s, r, w);
                    }
                }
                if (s.hssState != HTTPSOCKETSTATE_NOTINUSE &&
                    s.hssState != HTTPSOCKETSTATE_LISTENING && now > s.tExpiry) {
                    int sock = s.iSocket;
                    if (s.pxMultipartInfo && _HttpMultipartTimeout(&s)) {
                        CONS_Printf("Multipart POST on socket %d complete by timeout\r\n", sock);
                    } else {
                        CONS_Printf("Http socket timeout expired\r\n");
                        _HttpCloseSocket(&s);
                    }
                }
                if (now > g_tHttpAuthExpiry && g_bHttpAuthOn && g_dwHttpAuthPeer != 0) {
                    _HttpForgetLogin();
                    CONS_Printf("Authentication period timeout. Peer no longer authenticated.\r\n");
                }
            }
        }
        SYS_MsSleep(20);
    }

    for (auto& s : g_ahsSockets)
        if (s.hssState != HTTPSOCKETSTATE_NOTINUSE)
            _HttpCloseSocket(&s);
    g_bHttpStop = 0;
    g_bHttpRunning = 0;
    thread_unregister(0);
    return nullptr;
}

} // namespace

[[noreturn]] void web_fatal(const char* what, const char* file, int line)
{
    fprintf(stderr, "Assertion failed: %s (%s:%d)\n", what, file, line);
    CONS_Printf("Assertion failed: %s\r\n", what);
    abort();
}

uint32_t _HttpNow()
{
    return (uint32_t)time(nullptr);
}

int HttpWebserverStart()
{
    if (g_bHttpRunning) {
        CONS_Printf("Error: Webserver thread already running\r\n");
        return 1;
    }
    g_bHttpStop = 0;
    g_bHttpRunning = 1;
    WEB_CHECK(g_pfnPost != nullptr, "g_pfnPost!=((void *)0)");
    WEB_CHECK(g_pfnSubst != nullptr, "g_pfnSubst!=((void *)0)");
    WEB_CHECK(g_pfnFileUpload != nullptr, "g_pfnFileUpload!=((void *)0)");
    WebRegisterUploadCallback();
    char pw[199];
    if (ConfigGetParam("$PWVAL", pw, sizeof pw) == CONFIG_OK)
        g_bHttpAuthOn = pw[0] != 0 ? 1 : 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t stack = 128 * 1024;
    if (stack < (size_t)PTHREAD_STACK_MIN)
        stack = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stack);
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &sp);
    if (pthread_create(&g_tHttpThread, &attr, _HttpThread, nullptr) != 0)
        g_bHttpRunning = 0;
    pthread_attr_destroy(&attr);
    return (int)g_bHttpRunning;
}

int HttpWebserverStop()
{
    CONS_Printf("Shutting down web server thread\r\n");
    if (g_bHttpRunning) {
        g_bHttpStop = 1;
        pthread_join(g_tHttpThread, nullptr);
    }
    CONS_Printf("Webserver shutdown complete\r\n");
    return 0;
}

HttpSubstCallback HttpSubstRegister(HttpSubstCallback cb)
{
    WEB_CHECK(cb != nullptr, "pfnSubstCb!=((void *)0)");
    HttpSubstCallback old = g_pfnSubst;
    g_pfnSubst = cb;
    return old;
}

HttpPostCallback HttpPostRegister(HttpPostCallback cb)
{
    WEB_CHECK(cb != nullptr, "pfnPostCb!=((void *)0)");
    HttpPostCallback old = g_pfnPost;
    g_pfnPost = cb;
    return old;
}

HttpFileUploadCallback HttpFileUploadRegister(HttpFileUploadCallback cb)
{
    WEB_CHECK(cb != nullptr, "pfnUploadCb!=((void *)0)");
    HttpFileUploadCallback old = g_pfnFileUpload;
    g_pfnFileUpload = cb;
    return old;
}

uint16_t HttpSetRecvBufSize(uint16_t size)
{
    g_dwHttpRecvBufSize = size;
    return size;
}

int Is_Connected(int sock)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        int err = errno;
        CONS_Printf("Is_Connected [%d] error [%s]\r\n", sock, strerror(err));
        return err == ENOTCONN ? 0 : 1;
    }
    return 1;
}

int _HttpSafeSend(int sock, const void* data, int length, int flags)
{
    if (!Is_Connected(sock))
        return -1;
    return (int)send(sock, data, length, flags);
}

uint32_t _HttpPeerAddr(const HttpSocket* s)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(s->iSocket, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET)
        return 0;
    return ntohl(peer.sin_addr.s_addr);
}

// Without a password nobody passes: the pages ask for one to be set first
// and no write is taken before it. The logged-in peer passes only with
// its session cookie, so another host that takes over its address does
// not.
bool _HttpIsAuthenticated(HttpSocket* s)
{
    if (!g_bHttpAuthOn || g_dwHttpAuthPeer == 0)
        return false;
    if (_HttpPeerAddr(s) != g_dwHttpAuthPeer)
        return false;
    if (strlen(g_szHttpAuthSession) != HTTP_SESSION_HEX || strlen(s->szSession) != HTTP_SESSION_HEX ||
        CRYPTO_memcmp(s->szSession, g_szHttpAuthSession, HTTP_SESSION_HEX) != 0)
        return false;
    g_tHttpAuthExpiry = _HttpNow() + HTTP_AUTH_WINDOW_S;
    return true;
}

bool _HttpLogIn(HttpSocket* s)
{
    unsigned char raw[HTTP_SESSION_HEX / 2];
    _HttpForgetLogin();
    if (RAND_bytes(raw, sizeof raw) != 1)
        return false;
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof raw; ++i) {
        g_szHttpAuthSession[2 * i] = kHex[raw[i] >> 4];
        g_szHttpAuthSession[2 * i + 1] = kHex[raw[i] & 15];
    }
    g_szHttpAuthSession[HTTP_SESSION_HEX] = 0;
    OPENSSL_cleanse(raw, sizeof raw);
    g_dwHttpAuthPeer = _HttpPeerAddr(s);
    g_tHttpAuthExpiry = _HttpNow() + HTTP_AUTH_WINDOW_S;
    memcpy(s->szSession, g_szHttpAuthSession, sizeof s->szSession);
    s->bSetSession = 1;
    return true;
}

void _HttpForgetLogin()
{
    g_dwHttpAuthPeer = 0;
    OPENSSL_cleanse(g_szHttpAuthSession, sizeof g_szHttpAuthSession);
}

// "Cookie:" header lines (before the blank line that ends the header)
// carrying HTTP_SESSION_COOKIE with exactly 32 hex digits.
void _HttpReadSession(HttpSocket* s, const char* text)
{
    const char* end = strstr(text, "\r\n\r\n");
    size_t nameLen = strlen(HTTP_SESSION_COOKIE);
    for (const char* line = strstr(text, "\r\n"); line && (!end || line < end);
         line = strstr(line + 2, "\r\n")) {
        const char* p = line + 2;
        if (strncasecmp(p, "Cookie:", 7) != 0)
            continue;
        p += 7;
        while (*p && *p != '\r') {
            while (*p == ' ' || *p == ';' || *p == '\t')
                ++p;
            const char* v = p;
            while (*p && *p != ';' && *p != '\r')
                ++p;
            if ((size_t)(p - v) == nameLen + 1 + HTTP_SESSION_HEX &&
                strncmp(v, HTTP_SESSION_COOKIE, nameLen) == 0 && v[nameLen] == '=') {
                const char* hex = v + nameLen + 1;
                bool ok = true;
                for (int i = 0; i < HTTP_SESSION_HEX; ++i)
                    ok = ok && isxdigit((unsigned char)hex[i]) && !isupper((unsigned char)hex[i]);
                if (ok) {
                    memcpy(s->szSession, hex, HTTP_SESSION_HEX);
                    s->szSession[HTTP_SESSION_HEX] = 0;
                }
            }
        }
    }
}

void _HttpCloseSocket(HttpSocket* s)
{
    if (s->hssState == HTTPSOCKETSTATE_NOTINUSE) {
        CONS_Printf("Warning : closing a http socket (phsSkt=%lx) that is already closed ! \r\n",
                    (unsigned long)(uintptr_t)s);
        return;
    }
    CONS_Printf("Http socket %d closed (phsSkt=%lx)\r\n", s->iSocket, (unsigned long)(uintptr_t)s);
    set_blocking(s->iSocket, true);
    shutdown(s->iSocket, SHUT_RDWR);
    close(s->iSocket);
    free(s->pucData);
    if (s->iFile > 0)
        close(s->iFile);
    if (s->pxMultipartInfo)
        _HttpFreeMultipart(s->pxMultipartInfo);
    memset(s, 0, sizeof *s);
}

int _HttpGetToken(const char* text, int n, const char** start)
{
    int count = 0;
    const char* p = text;
    while (*p) {
        const char* tok = p;
        while (*p && *p != ' ' && *p != '?')
            ++p;
        if (!*p)
            return -1;
        if (++count == n) {
            if (start)
                *start = tok;
            return (int)(p - tok);
        }
        ++p;
    }
    return -1;
}

const char* _HttpStrStrNoCase(const char* text, const char* pattern)
{
    size_t n = strlen(pattern);
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, pattern, n) == 0)
            return p;
    return n == 0 ? text : nullptr;
}

int _HttpDecodeCharacter(const char* two)
{
    char hex[3] = {two[0], two[1], 0};
    return (int)strtol(hex, nullptr, 16);
}

void _HttpDecodeString(char* text)
{
    char* out = text;
    for (char* p = text; *p; ++p) {
        if (*p == '+') {
            *out++ = ' ';
        } else if (*p == '%') {
            if (!p[1] || !p[2])
                break;
            *out++ = (char)_HttpDecodeCharacter(p + 1);
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}
