// The FTP download client: one thread, one control dialogue per attempt.
// Every wait is counted in 10-ms ticks, every transfer is bounded in time
// and size.
#include "web/ftpclient.h"

#include "gateway/board.h"
#include "gateway/hooks.h"
#include "platform/board.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/threadreg.h"
#include "web/demerge.h"
#include "web/download.h"
#include "web/http.h"
#include "web/mergefile.h"
#include "web/webfatal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

const FtpStep g_FtpStepTable[10] = {
    {0, "220", "USER"}, {1, "331", "PASS"}, {2, "230", "TYPE"},  {3, "200", "PORT"}, {4, "200", "PASV"},
    {5, "200", "RETR"}, {6, "227", "RETR"}, {7, "150", nullptr}, {8, "226", "QUIT"}, {9, "220", nullptr},
};

namespace
{

constexpr const char* FTP_PASSWORD_DEFAULT = "tremblok";
constexpr uint32_t FTP_BUFFER = 73728;
constexpr uint32_t FTP_FLUSH = 65536;
constexpr int FTP_RECV = 1024;
constexpr int FTP_RCVBUF = 16000;
constexpr uint32_t FTP_SELECT_TICKS = 100; // a data turn waits up to 1 s
constexpr int FTP_PASV_TRIES = 5;

struct FtpSession {
    int ctrl = -1;
    int connected = 0;
    char buf[512];      // command text
    uint32_t timer = 0; // last reply, send progress or data
    long expected = 0;  // <= 0: unknown
    uint32_t limit = DOWNLOAD_MAX_IMAGE; // the largest image the board holds, asked at "150"
    uint8_t success = 0;
    uint8_t passive = 0;
    sockaddr_in server{};
    uint8_t dataPending = 0;
    int listenSock = -1;
    int dataSock = -1;
    uint8_t recvArea[FTP_RECV];
    uint8_t* buffer = nullptr;
    int recvLen = 0;
    uint32_t pending = 0;
    uint32_t written = 0;
    int step = -1;
    uint32_t ownAddr = 0; // host order
    uint16_t dataPort = FTP_DATA_PORT;
    uint32_t pasvAddr = 0; // network order
    uint16_t pasvPort = 0; // network order
    int file = -1;

    // Beyond the fixed layout: the attempt's bounds and the reply reader.
    uint32_t attemptStart = 0;
    uint32_t total = 0;
    bool unpacked = false;
    bool dataEnded = false;
    bool refused = false;  // the transfer broke a bound: it fails
    bool draining = false; // after "226": data turns do not watch the control connection
    int result = 1;
    char rx[512]; // bytes received on the control connection
    int rxLen = 0, rxAt = 0;
    char line[FTP_LINE_MAX + 1];
    int lineLen = 0;
    bool lineLong = false;
    char multi[4] = ""; // code of a multi-line reply being read
    int replyBytes = 0;
};

FtpSession g_ftp;

std::string key(const char* name)
{
    char buf[128] = "";
    if (ConfigGetParam(name, buf, sizeof buf) != CONFIG_OK)
        return {};
    return buf;
}

uint32_t tick()
{
    uint32_t t;
    GetTick10ms(&t);
    return t;
}

void mac_text(char* out)
{
    uint8_t m[6];
    GetOwnMacAddr(m);
    std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void print_addr(bool up, int sock, uint32_t addr, uint16_t port)
{
    uint32_t h = ntohl(addr);
    unsigned b[4] = {h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255};
    if (up)
        CONS_Printf("Connected Server [S:%d][%d.%d.%d.%d][%d]\r\n", sock, b[0], b[1], b[2], b[3],
                    ntohs(port));
    else
        CONS_Printf("Connected fail ! [S:%d][%d.%d.%d.%d][%d]\r\n", sock, b[0], b[1], b[2], b[3],
                    ntohs(port));
}

// Failures to set up a fresh socket are fatal.
void set_nonblock(int s)
{
    int iSockFlags = fcntl(s, F_GETFL, 0);
    WEB_CHECK(iSockFlags >= 0, "iSockFlags >= 0");
    int iRc = fcntl(s, F_SETFL, iSockFlags | O_NONBLOCK);
    WEB_CHECK(iRc >= 0, "iRc >= 0");
}

void set_reuse(int s)
{
    int on = 1;
    int iState = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    WEB_CHECK(iState >= 0, "iState >= 0");
}

void set_rcvbuf(int s)
{
    int rcv = FTP_RCVBUF;
    int iState = setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    WEB_CHECK(iState >= 0, "iState>=0");
}

void close_fd(int* fd)
{
    if (*fd >= 0) {
        shutdown(*fd, SHUT_RDWR);
        close(*fd);
    }
    *fd = -1;
}

void close_file()
{
    if (g_ftp.file >= 0) {
        fsync(g_ftp.file);
        MergeFileClose(g_ftp.file);
    }
    g_ftp.file = -1;
}

// Waits until fd is ready for events or the ticks pass; the control
// connection ends the wait too when watchCtrl. Returns the revents of fd
// (0 on time-out), -1 when only the control connection became readable.
int wait_fd(int fd, short events, uint32_t ticks, bool watchCtrl)
{
    pollfd p[2];
    nfds_t n = 0;
    p[n++] = {fd, events, 0};
    if (watchCtrl && !g_ftp.draining && g_ftp.ctrl >= 0 && g_ftp.ctrl != fd)
        p[n++] = {g_ftp.ctrl, POLLIN, 0};
    uint64_t ms = ((uint64_t)ticks * g_dwTick10msUs.load() + 999) / 1000;
    int r = poll(p, n, (int)(ms > 60000 ? 60000 : ms));
    if (r <= 0)
        return 0;
    if (p[0].revents)
        return p[0].revents;
    return -1;
}

// Removes older images and creates the image file.
bool prepare_file()
{
    char pattern[16];
    DownloadImagePattern(pattern, sizeof pattern);
    RemoveMatchingFiles(pattern);
    std::snprintf(g_szDownloadPath, sizeof g_szDownloadPath, "%s/GS%sdown.rom", "/home", g_acImageCode);
    struct stat st;
    if (plat_stat(g_szDownloadPath, &st) == 0)
        MergeFileRemove(g_szDownloadPath);
    g_ftp.file = MergeFileOpen(g_szDownloadPath, O_RDWR | O_CREAT);
    g_ftp.timer = tick();
    return g_ftp.file >= 0;
}

bool write_pending(const char* line)
{
    if (g_ftp.pending == 0)
        return true;
    if (line)
        CONS_Printf("%s", line);
    CONS_Printf("FTP Write 2 [%d] Addr [0x%X]\r\n", g_ftp.file, 0);
    if (g_ftp.file < 0)
        return false;
    int w = MergeFileWrite(g_ftp.file, (int)g_ftp.pending, g_ftp.buffer);
    if (w != (int)g_ftp.pending)
        return false;
    g_ftp.written += g_ftp.pending;
    g_ftp.pending = 0;
    return true;
}

// Closes the image file and unpacks it once; true when it was applied.
bool finish()
{
    close_file();
    if (!g_ftp.unpacked) {
        g_ftp.unpacked = true;
        if (DeMergeDownloadedFile() == 1) {
            g_ftp.success = 1;
            UpgradeClearKeys();
            CONS_Printf("FTP Receive File Success \r\n");
        } else {
            g_ftp.success = 0;
        }
    }
    return g_ftp.success != 0;
}

void fail_transfer(const char* line)
{
    if (line)
        CONS_Printf("%s", line);
    if (g_ftp.file >= 0) {
        close_file();
        MergeFileRemove(g_szDownloadPath);
    }
    g_ftp.success = 0;
    g_ftp.result = 0;
}

void quit()
{
    std::snprintf(g_ftp.buf, sizeof g_ftp.buf, "%s %s\r\n", "QUIT", g_ftp.success ? "TRUE" : "FALSE");
    _SendData_NonBlock(g_ftp.ctrl, g_ftp.buf, (int)std::strlen(g_ftp.buf), nullptr);
    g_ftp.step = 9;
}

bool known()
{
    return g_ftp.expected > 0;
}

bool known_reached()
{
    return known() && (long)(g_ftp.written + g_ftp.pending) == g_ftp.expected;
}

// The data turn yielded 0 without a reply: the data connection ended or
// failed.
void data_ended()
{
    g_ftp.dataEnded = true;
    bool wrote = write_pending("FTP Invalid ROM Image Write Operation3 \r\n");
    if (g_ftp.refused || !wrote) {
        fail_transfer(wrote ? nullptr : "FTP DataSocketProcess Err 4 \r\n");
        quit();
        return;
    }
    if (!known()) {
        // The "226" reply tells the end.
        g_ftp.timer = tick();
        return;
    }
    if ((long)g_ftp.written == g_ftp.expected) {
        finish();
    } else {
        fail_transfer("FTP Receive Fail [Err 2] \r\n");
    }
    quit();
}

// The data turn yielded 1: the announced size may be complete.
void data_went_on()
{
    if (!known_reached())
        return;
    if (!write_pending(nullptr)) {
        fail_transfer("FTP DataSocketProcess Err 4 \r\n");
    } else if (!finish()) {
        CONS_Printf("FTP Rom Image is not Valid \r\n");
    }
    quit();
}

// The "226" reply in step 8.
void transfer_complete()
{
    // The rest of the data may still be on its way: read up to the
    // announced size, or to the end of the data connection.
    g_ftp.draining = true;
    while (!g_ftp.dataEnded && !g_ftp.refused && !(known() && known_reached())) {
        if (g_ftp.dataSock < 0 && !g_ftp.dataPending)
            break;
        if (_FTPDataSocketProcess() == 0)
            break;
        if (TimeExpired(g_ftp.attemptStart, DOWNLOAD_TIME_LIMIT)) {
            CONS_Printf("FTP transfer time limit \r\n");
            g_ftp.refused = true;
        }
    }
    g_ftp.draining = false;
    bool wrote = write_pending("FTP Invalid ROM Image Write Operation2 \r\n");
    if (g_ftp.refused || !wrote)
        fail_transfer(wrote ? nullptr : "FTP DataSocketProcess Err 4 \r\n");
    else if ((!known() && g_ftp.file >= 0) || (known() && (long)g_ftp.written == g_ftp.expected))
        finish();
    else
        fail_transfer("FTP Receive Fail [Err 3] \r\n");
    quit();
}

// Step 9 met another code than its own: the dialogue ends.
void end_in_step9()
{
    bool complete = known() ? (long)g_ftp.written == g_ftp.expected : g_ftp.file >= 0;
    if (!g_ftp.unpacked && complete && !g_ftp.refused) {
        bool ok = finish();
        if (!known())
            CONS_Printf(ok ? "FTP Upgrade Complete! [1] \r\n" : "FTP Upgrade Fail! [1] \r\n");
    } else if (!g_ftp.unpacked && known()) {
        fail_transfer("FTP Receive Fail [Err 3] \r\n");
    }
    g_ftp.result = g_ftp.success;
}

// Takes the leading decimal digits of a word; 0 when there are none.
long leading_number(const char* w)
{
    long v = 0;
    for (; *w >= '0' && *w <= '9'; ++w) {
        v = v * 10 + (*w - '0');
        if (v > 0x7FFFFFFFL)
            return 0x7FFFFFFFL;
    }
    return v;
}

// The action of a step whose code matched; false when it failed.
bool step_action(const char* word, bool* ended)
{
    char mac[13];
    char* cmd = g_ftp.buf;
    const size_t size = sizeof g_ftp.buf;
    switch (g_ftp.step) {
    case 0:
        mac_text(mac);
        std::snprintf(cmd, size, "%s %s %s\r\n", "USER", "user", mac);
        g_ftp.step = 1;
        return _SendData_NonBlock(g_ftp.ctrl, cmd, (int)std::strlen(cmd), nullptr) == 1;
    case 1: {
        std::string pw = key(FTP_PASSWORD_KEY);
        if (pw.empty())
            pw = FTP_PASSWORD_DEFAULT;
        std::snprintf(cmd, size, "%s %s\r\n", "PASS", pw.c_str());
        g_ftp.step = 2;
        CONS_Printf("FTP >> %s \r\n", "PASS ****");
        int n = (int)std::strlen(cmd);
        int last = 0, sent = 0;
        uint32_t start = tick();
        // The password is never printed: sent here without the echo.
        while (sent < n) {
            last = _HttpSafeSend(g_ftp.ctrl, cmd + sent, n - sent, MSG_NOSIGNAL);
            if (last > 0) {
                sent += last;
                start = tick();
                continue;
            }
            if (!Is_Connected(g_ftp.ctrl) || TimeExpired(start, FTP_TIMEOUT_TICKS))
                break;
            SleepTicks10ms(1);
        }
        explicit_bzero(cmd, size);
        explicit_bzero(pw.data(), pw.size());
        return sent == n;
    }
    case 2:
        std::snprintf(cmd, size, "%s %s\r\n", "TYPE", "I");
        g_ftp.step = g_ftp.passive ? 4 : 3;
        return _SendData_NonBlock(g_ftp.ctrl, cmd, (int)std::strlen(cmd), nullptr) == 1;
    case 3: {
        if (!GetOwnIpAddr(&g_ftp.ownAddr) || g_ftp.ownAddr == 0) {
            CONS_Printf("FTP Get IP Address Fail \r\n");
            return false;
        }
        if (!_MakeDataListenSocket()) {
            CONS_Printf("FTP Make Listen Socket Fail \r\n");
            return false;
        }
        uint32_t a = g_ftp.ownAddr;
        std::snprintf(cmd, size, "%s %d,%d,%d,%d,%d,%d\r\n", "PORT", (int)(a >> 24), (int)((a >> 16) & 255),
                      (int)((a >> 8) & 255), (int)(a & 255), g_ftp.dataPort >> 8, g_ftp.dataPort & 255);
        g_ftp.step = 5;
        return _SendData_NonBlock(g_ftp.ctrl, cmd, (int)std::strlen(cmd), nullptr) == 1;
    }
    case 4:
        std::snprintf(cmd, size, "%s\r\n", "PASV");
        g_ftp.step = 6;
        return _SendData_NonBlock(g_ftp.ctrl, cmd, (int)std::strlen(cmd), nullptr) == 1;
    case 5:
    case 6:
        if (g_ftp.step == 6) {
            if (!FtpParsePasvReply(g_ftp.line, &g_ftp.pasvAddr, &g_ftp.pasvPort))
                return false;
            g_ftp.dataPending = 1;
        }
        std::snprintf(cmd, size, "%s %s\r\n", "RETR", g_acImageCode);
        g_ftp.step = 7;
        return _SendData_NonBlock(g_ftp.ctrl, cmd, (int)std::strlen(cmd), nullptr) == 1;
    case 7:
        g_ftp.expected = leading_number(word);
        g_ftp.step = 8;
        g_ftp.limit = DownloadMaxImage();
        if (g_ftp.expected > (long)g_ftp.limit) {
            CONS_Printf("FTP !!Failed - image too large\r\n");
            g_ftp.refused = true;
            return false;
        }
        return true;
    case 8:
        transfer_complete();
        return true;
    case 9:
        CONS_Printf("FTP Control End Msg Receive \r\n");
        *ended = true;
        return true;
    }
    return false;
}

// One complete reply (of a multi-line reply its last line) in g_ftp.line.
void take_reply(bool* ended)
{
    g_ftp.timer = tick();
    CONS_Printf("FTP << %s \r\n", g_ftp.line);
    char code[4] = "", word[32] = "";
    const char* p = g_ftp.line;
    int i = 0;
    while (*p && *p != ' ' && *p != '-' && i < 3)
        code[i++] = *p++;
    code[i] = 0;
    while (*p && *p != ' ')
        ++p;
    while (*p == ' ')
        ++p;
    for (i = 0; p[i] && p[i] != ' ' && i < (int)sizeof word - 1; ++i)
        word[i] = p[i];
    word[i] = 0;

    const FtpStep& row = g_FtpStepTable[g_ftp.step];
    if (std::strcmp(code, row.expected) != 0) {
        if (g_ftp.step == 9) {
            end_in_step9();
            *ended = true;
            return;
        }
        CONS_Printf("FTP Control Return Value Mismatch %d[%s:%s] \r\n", g_ftp.step, row.expected, code);
        g_ftp.success = 0;
        g_ftp.result = 0;
        quit();
        return;
    }
    if (!step_action(word, ended) && g_ftp.step != 9) {
        fail_transfer("FTP Receive Fail [Err 1] \r\n");
        quit();
    }
}

enum class Rx { None, Reply, TooLong };

// Takes the next reply from the control bytes received; each byte is
// looked at once. A line longer than FTP_LINE_MAX or a reply of more than
// FTP_REPLY_MAX bytes is refused.
Rx next_reply()
{
    while (g_ftp.rxAt < g_ftp.rxLen) {
        char c = g_ftp.rx[g_ftp.rxAt++];
        if (++g_ftp.replyBytes > FTP_REPLY_MAX)
            return Rx::TooLong;
        if (c != '\n') {
            if (g_ftp.lineLen < FTP_LINE_MAX)
                g_ftp.line[g_ftp.lineLen++] = c;
            else
                g_ftp.lineLong = true;
            continue;
        }
        if (g_ftp.lineLong)
            return Rx::TooLong;
        if (g_ftp.lineLen > 0 && g_ftp.line[g_ftp.lineLen - 1] == '\r')
            --g_ftp.lineLen;
        g_ftp.line[g_ftp.lineLen] = 0;
        const char* l = g_ftp.line;
        int len = g_ftp.lineLen;
        g_ftp.lineLen = 0;
        bool done;
        if (g_ftp.multi[0])
            done = len >= 4 && std::strncmp(l, g_ftp.multi, 3) == 0 && l[3] == ' ';
        else if (len >= 4 && l[3] == '-') {
            std::memcpy(g_ftp.multi, l, 3);
            g_ftp.multi[3] = 0;
            done = false;
        } else
            done = true;
        if (done) {
            g_ftp.multi[0] = 0;
            g_ftp.replyBytes = 0;
            return Rx::Reply;
        }
    }
    return Rx::None;
}

void reset_reader()
{
    g_ftp.rxLen = g_ftp.rxAt = 0;
    g_ftp.lineLen = 0;
    g_ftp.lineLong = false;
    g_ftp.multi[0] = 0;
    g_ftp.replyBytes = 0;
}

// One attempt: connect from the own address and port 6790, then the
// dialogue. True when the image was applied.
bool attempt()
{
    g_ftp.ctrl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_ftp.ctrl < 0) {
        CONS_Printf("Make Control Socket [err = %d]\r\n", errno);
        return false;
    }
    uint32_t own = 0;
    GetOwnIpAddr(&own);
    CONS_Printf("My IP Addr %d.%d.%d.%d \r\n", own >> 24, (own >> 16) & 255, (own >> 8) & 255, own & 255);
    set_reuse(g_ftp.ctrl);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(own);
    local.sin_port = htons(FTP_CONTROL_PORT);
    if (bind(g_ftp.ctrl, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;
    if (!_FTPNonBlockConnect(g_ftp.ctrl, g_ftp.server.sin_addr.s_addr, g_ftp.server.sin_port))
        return false;
    print_addr(true, g_ftp.ctrl, g_ftp.server.sin_addr.s_addr, g_ftp.server.sin_port);
    g_ftp.connected = 1;
    g_ftp.step = 0;
    g_ftp.pending = g_ftp.written = g_ftp.total = 0;
    g_ftp.expected = 0;
    g_ftp.dataPending = 0;
    g_ftp.dataEnded = false;
    g_ftp.unpacked = false;
    g_ftp.refused = false;
    g_ftp.success = 0;
    reset_reader();
    g_ftp.timer = tick();
    _FtpControlProcess();
    return g_ftp.success != 0;
}

} // namespace

int GetOwnMacAddr(uint8_t* mac)
{
    std::memcpy(mac, g_oMacAddress, 6);
    CONS_Printf("mac %2x:%2x:%2x:%2x:%2x:%2x\r\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 1;
}

int GetOwnIpAddr(uint32_t* addr)
{
    *addr = ntohl(g_dwLocalIpAddr);
    CONS_Printf("\r\n\nwIPAddress : %8x\r\n", *addr);
    return 1;
}

void FtpSetServerAddr(const char* addr, int port)
{
    g_ftp.server = sockaddr_in{};
    g_ftp.server.sin_family = AF_INET;
    g_ftp.server.sin_port = htons((uint16_t)port);
    g_ftp.server.sin_addr.s_addr = inet_addr(addr);
}

int _SendData_NonBlock(int sock, const char* text, int length, int* lastResult)
{
    CONS_Printf("FTP >> %s \r\n", text);
    int sent = 0, last = 0;
    uint32_t start = tick();
    while (sent < length) {
        last = _HttpSafeSend(sock, text + sent, length - sent, MSG_NOSIGNAL);
        if (last > 0) {
            CONS_Printf("_HttpSafeSend [%d] >> [%d] \r\n", length - sent, last);
            sent += last;
            start = tick();
            g_ftp.timer = start;
            continue;
        }
        if (!Is_Connected(sock)) {
            CONS_Printf("Connection closed [_SendData_NonBlock] \r\n");
            break;
        }
        if (TimeExpired(start, FTP_TIMEOUT_TICKS)) {
            CONS_Printf("FTP timeout 2 \r\n");
            break;
        }
        SleepTicks10ms(1);
    }
    if (lastResult)
        *lastResult = last;
    return sent == length ? 1 : 0;
}

int _FTPNonBlockConnect(int sock, uint32_t addr, uint16_t port)
{
    set_reuse(sock);
    set_nonblock(sock);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr;
    to.sin_port = port;
    int err = 0;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return 1;
    err = errno;
    if (err == EINPROGRESS) {
        uint32_t start = tick();
        for (;;) {
            int ev = wait_fd(sock, POLLOUT, 1, false);
            if (ev > 0) {
                socklen_t len = sizeof err;
                getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err == 0 && Is_Connected(sock))
                    return 1;
                if (err != 0)
                    break; // refused or unreachable: no use waiting
            }
            CONS_Printf(" FTP connect error [Is_Connected]\r\n");
            if (TimeExpired(start, FTP_TIMEOUT_TICKS)) {
                err = ETIMEDOUT;
                break;
            }
        }
    }
    CONS_Printf("connected fail [err = %d]\r\n", err);
    print_addr(false, sock, addr, port);
    return 0;
}

int _MakeDataListenSocket()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        CONS_Printf("Make Linsten Socket Fail! \r\n");
        return 0;
    }
    set_reuse(s);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(g_ftp.ownAddr);
    a.sin_port = htons(g_ftp.dataPort);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        CONS_Printf("Make Linsten Socket Fail! \r\n");
        return 0;
    }
    set_nonblock(s);
    if (listen(s, 1) != 0) {
        close(s);
        CONS_Printf("Make Linsten Socket Fail! \r\n");
        return 0;
    }
    g_ftp.listenSock = s;
    g_ftp.dataPending = 1;
    CONS_Printf("Make Linsten Socket Complete! \r\n");
    return 1;
}

int _FTPCliDataSocketAccept()
{
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int s = accept4(g_ftp.listenSock, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (s < 0) {
        CONS_Printf("FTP DataSock Accept Fail \r\n");
        return 0;
    }
    // The image comes from the server of the control connection only.
    if (len != sizeof from || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != g_ftp.server.sin_addr.s_addr) {
        uint32_t h = ntohl(from.sin_addr.s_addr);
        CONS_Printf("FTP DataSock from %d.%d.%d.%d refused \r\n", h >> 24, (h >> 16) & 255, (h >> 8) & 255,
                    h & 255);
        close(s);
        return 0;
    }
    set_nonblock(s);
    set_rcvbuf(s);
    g_ftp.dataSock = s;
    g_ftp.timer = tick();
    return 1;
}

int _FTPDataSocketProcess()
{
    if (g_ftp.dataPending && g_ftp.passive) {
        // To the server of the control connection, whatever address the
        // "227" reply named.
        uint32_t addr = g_ftp.server.sin_addr.s_addr;
        for (int i = 0; i < FTP_PASV_TRIES && g_ftp.dataSock < 0; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0)
                break;
            set_rcvbuf(s);
            if (_FTPNonBlockConnect(s, addr, g_ftp.pasvPort))
                g_ftp.dataSock = s;
            else
                close(s);
            if (TimeExpired(g_ftp.attemptStart, DOWNLOAD_TIME_LIMIT))
                break;
        }
        if (g_ftp.dataSock < 0)
            return 0;
        char mac[13];
        mac_text(mac);
        if (_HttpSafeSend(g_ftp.dataSock, mac, 12, MSG_NOSIGNAL) != 12)
            return 0;
        if (!prepare_file())
            return 0;
        g_ftp.dataPending = 0;
        return 1;
    }
    if (g_ftp.dataPending) {
        if (g_ftp.listenSock < 0)
            return 0;
        if (TimeExpired(g_ftp.timer, FTP_TIMEOUT_TICKS)) {
            CONS_Printf("FTP Timeout [err = %d]\r\n", ETIMEDOUT);
            return 0;
        }
        int ev = wait_fd(g_ftp.listenSock, POLLIN, FTP_SELECT_TICKS, true);
        if (ev <= 0)
            return 1;
        CONS_Printf("FTP Data Socket Selected \r\n");
        if (!_FTPCliDataSocketAccept())
            return 1;
        if (!prepare_file())
            return 0;
        g_ftp.dataPending = 0;
        return 1;
    }
    if (g_ftp.dataSock < 0 || g_ftp.dataEnded)
        return 0;

    int ev = wait_fd(g_ftp.dataSock, POLLIN, FTP_SELECT_TICKS, true);
    if (ev == 0 || ev == -1) {
        if (ev == 0 && known_reached() && g_ftp.pending) {
            CONS_Printf("FTP Write 4 [%d] Addr [0x%X]\r\n", g_ftp.file, 0);
            if (write_pending(nullptr) == false)
                CONS_Printf("FTP DataSocketProcess Err 4 \r\n");
        }
        if (TimeExpired(g_ftp.timer, FTP_TIMEOUT_TICKS)) {
            CONS_Printf("FTP timeout 3 [%d]\r\n", errno);
            return 0;
        }
        return 1;
    }
    ssize_t n = recv(g_ftp.dataSock, g_ftp.recvArea, FTP_RECV, 0);
    if (n == 0)
        return 0; // the server closed the data connection
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (TimeExpired(g_ftp.timer, FTP_TIMEOUT_TICKS)) {
                CONS_Printf("FTP timeout 7 [%d]\r\n", errno);
                return 0;
            }
            return 1;
        }
        CONS_Printf("FTP DataSocketProcess Err 2 [%d] \r\n", errno);
        return 0;
    }
    g_ftp.recvLen = (int)n;
    g_ftp.timer = tick();
    // Never more than the announced size, nor than the board can hold.
    uint64_t after = (uint64_t)g_ftp.written + g_ftp.pending + (uint64_t)n;
    if ((known() && after > (uint64_t)g_ftp.expected) || after > g_ftp.limit) {
        CONS_Printf("FTP !!Failed - image too large\r\n");
        g_ftp.refused = true;
        return 0;
    }
    uint32_t before = g_ftp.total;
    g_ftp.total += (uint32_t)n;
    if (g_ftp.total / 65536 != before / 65536)
        CONS_Printf("FTP Total Receive [%d] \r\n", (int)g_ftp.total);
    uint32_t got = (uint32_t)n, off = 0;
    while (got > 0) {
        uint32_t room = FTP_FLUSH - g_ftp.pending;
        uint32_t take = got < room ? got : room;
        std::memcpy(g_ftp.buffer + g_ftp.pending, g_ftp.recvArea + off, take);
        g_ftp.pending += take;
        off += take;
        got -= take;
        if (g_ftp.pending == FTP_FLUSH) {
            CONS_Printf("FTP Write 1 [%d] Addr [0x%X]\r\n", g_ftp.file, 0);
            int w = g_ftp.file >= 0 ? MergeFileWrite(g_ftp.file, (int)g_ftp.pending, g_ftp.buffer) : 0;
            if (w <= 0) {
                CONS_Printf("FTP DataSocketProcess Err 1 \r\n");
                g_ftp.refused = true;
                return 0;
            }
            g_ftp.written += (uint32_t)w;
            g_ftp.pending -= (uint32_t)w;
            std::memmove(g_ftp.buffer, g_ftp.buffer + w, g_ftp.pending);
            SleepTicks10ms(2);
        }
    }
    return 1;
}

int FtpCloseSockets()
{
    g_ftp.pending = 0;
    g_ftp.ownAddr = 0;
    if (g_ftp.dataSock >= 0)
        CONS_Printf("FTP data socket [%d] close \r\n", g_ftp.dataSock);
    close_fd(&g_ftp.dataSock);
    if (g_ftp.file >= 0)
        MergeFileClose(g_ftp.file);
    g_ftp.file = -1;
    if (g_ftp.listenSock >= 0)
        CONS_Printf("FTP datalisten socket [%d] close \r\n", g_ftp.listenSock);
    close_fd(&g_ftp.listenSock);
    if (g_ftp.ctrl >= 0) {
        CONS_Printf("FTP control socket close [%d] \r\n", g_ftp.ctrl);
        // The next attempt binds the same local port to the same server: a
        // failed dialogue leaves nothing worth delivering, so its connection
        // is reset instead of lingering in TIME_WAIT. After a success the
        // QUIT TRUE must still get out: a plain close.
        if (!g_ftp.success) {
            linger lg{1, 0};
            setsockopt(g_ftp.ctrl, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
    }
    close_fd(&g_ftp.ctrl);
    g_ftp.connected = 0;
    g_ftp.recvLen = 0;
    g_ftp.step = -1;
    g_ftp.written = 0;
    g_ftp.timer = 0;
    g_ftp.dataPending = 0;
    return 1;
}

int _FtpControlProcess()
{
    g_ftp.result = 1;
    g_ftp.attemptStart = tick();
    for (;;) {
        if (g_ftp.success && g_ftp.step == 9)
            return 1; // QUIT TRUE sent: no need to wait for the answer
        if (g_ftp.step < 0 || g_ftp.step > 9)
            return 0;
        // A whole attempt, data included, has a time limit.
        if (TimeExpired(g_ftp.attemptStart, DOWNLOAD_TIME_LIMIT)) {
            CONS_Printf("FTP transfer time limit \r\n");
            g_ftp.refused = true;
            fail_transfer(nullptr);
            if (g_ftp.step != 9)
                quit();
            return 0;
        }
        if (g_ftp.rxAt >= g_ftp.rxLen) {
            g_ftp.rxAt = g_ftp.rxLen = 0;
            ssize_t got = recv(g_ftp.ctrl, g_ftp.rx, sizeof g_ftp.rx, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                CONS_Printf("Connection Closed by peer! \r\n");
                if (g_ftp.step == 8 && known() && !g_ftp.refused && known_reached() && write_pending(nullptr))
                    finish();
                return g_ftp.success ? 1 : 0;
            }
            if (got < 0) {
                if (g_ftp.step == 8 && !g_ftp.dataEnded) {
                    int r = _FTPDataSocketProcess();
                    if (r == 0)
                        data_ended();
                    else
                        data_went_on();
                } else if (TimeExpired(g_ftp.timer, FTP_TIMEOUT_TICKS)) {
                    CONS_Printf("FTP timeout 1 \r\n");
                    return 0;
                } else {
                    wait_fd(g_ftp.ctrl, POLLIN, FTP_SELECT_TICKS, false);
                }
                continue;
            }
            g_ftp.rxLen = (int)got;
        }
        bool ended = false;
        for (;;) {
            Rx r = next_reply();
            if (r == Rx::None)
                break;
            if (r == Rx::TooLong) {
                CONS_Printf("FTP reply too long \r\n");
                fail_transfer(nullptr);
                if (g_ftp.step != 9)
                    quit();
                return 0;
            }
            take_reply(&ended);
            if (ended)
                return g_ftp.result;
            if (g_ftp.success && g_ftp.step == 9)
                return 1;
        }
    }
}

int FtpParsePasvReply(const char* reply, uint32_t* addr, uint16_t* port)
{
    const char* open = std::strchr(reply, '(');
    const char* close = open ? std::strchr(open, ')') : nullptr;
    if (!open || !close)
        return 0;
    std::string inner(open + 1, close);
    for (char& c : inner)
        if (c == ',')
            c = ' ';
    unsigned h[6];
    if (std::sscanf(inner.c_str(), "%u %u %u %u %u %u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
        return 0;
    for (unsigned v : h)
        if (v > 255)
            return 0;
    *addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    *port = htons((uint16_t)(h[4] << 8 | h[5]));
    return 1;
}

void* _FtpClientThread(void*)
{
    thread_register("_FtpClientThread");
    CONS_Printf("FTP Clinet Task Start\r\n");
    g_ftp = FtpSession{};
    std::string mode = key("UPGR_MODE"), server;
    if (mode == "PASV") {
        g_ftp.passive = 1;
        server = key("UPGR_SERV");
        if (server.empty())
            server = key("TAVPIPADDRESS");
    } else {
        CONS_Printf("_RomdDownFromTavp start \r\n");
        server = key("TAVPIPADDRESS");
    }
    if (server.empty())
        server = "10.10.10.1";
    FtpSetServerAddr(server.c_str(), FTP_SERVER_PORT);

    if (!DownloadClaim()) {
        CONS_Printf("Downloader is Working\r\n");
        thread_unregister(0);
        UpgradeTaskEnd();
        return nullptr;
    }
    std::free(g_pDownloadBuf);
    g_pDownloadBuf = static_cast<uint8_t*>(std::malloc(FTP_BUFFER));
    g_ftp.buffer = g_pDownloadBuf;
    bool ok = false;
    for (int i = 0; g_pDownloadBuf && i < FTP_ATTEMPTS; ++i) {
        ok = attempt();
        FtpCloseSockets();
        if (ok)
            break;
        if (g_bUpgradeAbort)
            break;
        SleepTicks10ms(FTP_RETRY_TICKS);
    }
    if (ok)
        CONS_Printf("FTP Upgrade Complete and Reset \r\n");
    UpgradeReboot("RB_AUTOBOOT\r\n");
}

int FtpClientCreate()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    int rc = pthread_create(&t, &attr, _FtpClientThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return 0;
    pthread_detach(t);
    CONS_Printf("FTP Client Create!\r\n");
    return 1;
}
