// libFuzzer target for the HTTP request, POST and multipart parsers, the
// page sender with substitution, and the default web callbacks.
//
// Input: byte 0 chooses the login state (bit 0 a password is set, bit 1
// the peer is logged in); the rest is what a client sends, cut into
// separate receives at each 0xFF byte. Each input is one connection over
// loopback TCP to a slot served as the server thread would, in a private
// board root with a few pages. AddressSanitizer reports any access out of
// bounds; the checks below abort when the slot is left inconsistent.
#include "platform/board.h"
#include "sys/config.h"
#include "sys/threadreg.h"
#include "web/http.h"
#include "web/webapp.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- what the web code takes from the rest of the board ----
void CONS_Printf(const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
}
void SYS_MsSleep(int32_t) {}
int thread_register(const char*)
{
    return 0;
}
int thread_unregister(ThreadRegWord)
{
    return 0;
}
int32_t fault_log_access(int32_t n, int32_t, char*, int32_t, size_t)
{
    return n == -1 ? 0 : -1;
}
int32_t fault_log_note(const char*)
{
    return 0;
}
uint8_t g_oBoardIssue = 3;
char g_acBoardModel[10] = "KEMA8";
char g_acSysTimeText[64] = "12:00:00";
std::atomic<uint8_t> g_oWatchdogEnable{1};
void Watchdog_Enable() {}
void Sleep_ms(uint32_t) {}
[[noreturn]] void plat_reboot(const char*)
{
    abort(); // RESET is kept away from the callback below
}
void SetLocalNetwork(uint32_t, uint32_t, uint32_t) {}
void SetLocalServerIP(uint32_t) {}
int bootenv_get(char*, char* value, int32_t)
{
    value[0] = 0;
    return -2;
}
int bootenv_set(const char*, const char*)
{
    return -2;
}
uint32_t DownloadMaxImage()
{
    return 1u << 20; // a 1 MiB flash
}
void WebRegisterUploadCallback() {}

namespace
{

int g_listener = -1;
std::string g_root;
sockaddr_in g_addr{};
int g_uploadFirsts = 0;

int fuzz_upload(int, int, const char* name, uint8_t flags, const uint8_t* data, int len)
{
    if (!name || !data || len < 0 || len > HTTP_MULTIPART_BUFFER)
        abort();
    volatile uint8_t last = len ? data[len - 1] : 0;
    (void)last;
    if (flags & HTTP_UPLOAD_FIRST)
        ++g_uploadFirsts;
    return (flags & HTTP_UPLOAD_LAST) ? 1 : len + 1;
}

// The default callback, but never the reboot.
int fuzz_post(HttpSocket* s, HttpPostVars* v)
{
    if (v->iCount < 0 || v->iCount > HTTP_POST_VARS)
        abort();
    for (int i = 0; i < v->iCount; ++i)
        if (strcmp(v->axPairs[i].pchName, "RESET") == 0)
            return 0;
    return DefaultWebPostCallback(s, v);
}

void setup()
{
    // The web code's standard-output traces; libFuzzer reports on stderr.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    char tmpl[] = "/tmp/kema-http-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        abort();
    plat_set_root(dir);
    g_root = dir;
    atexit([] { std::filesystem::remove_all(g_root); });
    plat_mkdirs("/home/http", 0755);
    auto put = [](const char* path, const std::string& text) {
        int fd = plat_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) < 0)
                abort();
            close(fd);
        }
    };
    put("/home/http/index.htm", "<p>$$UTILNAME$$ $$CFGPARAMNAME1$$ $$TAVPIPADDRESS$$ $$X</p>");
    put("/home/http/password.htm", "$$.PASSWORD$$ login $$SWREVISION$$$");
    put("/home/http/log.htm", "%d %s %s %s %5d %n");
    put("/home/http/code.js", std::string(1530, 'a') + "$$BDISSUE$$$$NOPE$$");
    put("/home/http/pic.gif", std::string(3000, 'g'));
    ConfigParamInit();
    ConfigSetParam("TAVPIPADDRESS", "10.10.10.2");
    ConfigCommit();
    g_listener = socket(AF_INET, SOCK_STREAM, 0);
    g_addr.sin_family = AF_INET;
    g_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof g_addr;
    if (bind(g_listener, reinterpret_cast<sockaddr*>(&g_addr), sizeof g_addr) != 0 ||
        listen(g_listener, 4) != 0 ||
        getsockname(g_listener, reinterpret_cast<sockaddr*>(&g_addr), &len) != 0)
        abort();
    g_pfnFileUpload = fuzz_upload;
    g_pfnPost = fuzz_post;
}

void drain(int fd)
{
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || read(fd, buf, sizeof buf) <= 0)
            return;
    }
}

// Receives everything the client end has sent so far.
void pump(HttpSocket* s, int board)
{
    for (int turn = 0; turn < 64 && s->hssState == HTTPSOCKETSTATE_RECEIVING; ++turn) {
        pollfd p{board, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return;
        _HttpReceive(s);
        if (s->pxMultipartInfo && s->pxMultipartInfo->iWriteLocation > HTTP_MULTIPART_BUFFER)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 1)
        return 0;
    // The password state is the marker alone: no hashing per input.
    ConfigSetParam(WEB_PW_KEY, (data[0] & 1) ? "4711" : "");
    g_bHttpAuthOn = (data[0] & 1) ? 1 : 0;
    g_dwHttpAuthPeer = (data[0] & 2) ? INADDR_LOOPBACK : 0;
    // The logged-in peer's session; a request presents it with its cookie.
    strcpy(g_szHttpAuthSession, "00112233445566778899aabbccddeeff");
    g_tHttpAuthExpiry = _HttpNow() + HTTP_AUTH_WINDOW_S;
    WebLoginReset();

    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&g_addr), sizeof g_addr) != 0)
        abort();
    int board = accept(g_listener, nullptr, nullptr);
    if (board < 0)
        abort();
    int big = 1 << 20;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    HttpSocket s{};
    s.iSocket = board;
    s.hssState = HTTPSOCKETSTATE_RECEIVING;
    s.tExpiry = _HttpNow() + HTTP_TIMEOUT_S;

    size_t i = 1;
    while (i < size && s.hssState == HTTPSOCKETSTATE_RECEIVING) {
        size_t j = i;
        while (j < size && data[j] != 0xFF)
            ++j;
        if (j > i && send(client, data + i, j - i, MSG_NOSIGNAL) < 0)
            break;
        pump(&s, board);
        i = j + 1;
    }
    for (int turn = 0; turn < 400 && s.hssState == HTTPSOCKETSTATE_SENDING; ++turn) {
        if (s.bRawDataSend)
            _HttpSendRawDataChunk(&s);
        else
            _HttpSendFileChunk(&s);
        drain(client);
    }
    if (s.hssState != HTTPSOCKETSTATE_NOTINUSE)
        _HttpCloseSocket(&s); // as the time-out does (an upload is aborted)
    close(client);
    return 0;
}
