// The FTP download client: one thread, one control dialogue per attempt,
// every wait in poll() with a limit on the monotonic clock.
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

uint32_t g_dwFtpRetryPause = 60;
uint32_t g_dwFtpTimeoutMs = 30000;

namespace
{

constexpr const char* FTP_PASSWORD_DEFAULT = "tremblok";
constexpr uint32_t FTP_BUFFER = 73728;
constexpr uint32_t FTP_FLUSH = 65536;
constexpr int FTP_RECV = 1024;
constexpr int FTP_RCVBUF = 16000;

struct FtpSession {
    int ctrl = -1;
    int connected = 0;
    std::string rx;    // control bytes not yet taken as replies
    int64_t timer = 0; // ms: last reply, send progress or data
    long expected = 0; // <= 0: unknown
    uint8_t success = 0;
    uint8_t passive = 0;
    sockaddr_in server{};
    uint8_t dataPending = 0;
    int listenSock = -1;
    int dataSock = -1;
    bool dataEnded = false;
    uint8_t recvArea[FTP_RECV];
    uint32_t pending = 0;
    uint32_t written = 0;
    uint32_t total = 0;
    int step = -1;
    uint32_t ownAddr = 0;  // host order
    uint16_t pasvPort = 0; // network order
    int file = -1;
    bool unpacked = false;
};

FtpSession g_ftp;
bool g_result = true;

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool expired(int64_t start)
{
    return now_ms() - start >= (int64_t)g_dwFtpTimeoutMs;
}

std::string key(const char* name)
{
    char buf[128] = "";
    if (ConfigGetParam(name, buf, sizeof buf) != CONFIG_OK)
        return {};
    return buf;
}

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

void mac_text(char* out)
{
    uint8_t m[6];
    GetOwnMacAddr(m);
    std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void print_addr(bool up, int sock, const sockaddr_in& a)
{
    uint32_t h = ntohl(a.sin_addr.s_addr);
    unsigned b[4] = {h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255};
    if (up)
        CONS_Printf("Connected Server [S:%d][%d.%d.%d.%d][%d]\r\n", sock, b[0], b[1], b[2], b[3],
                    ntohs(a.sin_port));
    else
        CONS_Printf("Connected fail ! [S:%d][%d.%d.%d.%d][%d]\r\n", sock, b[0], b[1], b[2], b[3],
                    ntohs(a.sin_port));
}

void nonblock(int s)
{
    int flags = fcntl(s, F_GETFL, 0);
    if (flags >= 0)
        fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

// Waits for a non-blocking connect: true when it is up.
bool wait_connected(int s)
{
    int64_t start = now_ms();
    for (;;) {
        int64_t left = (int64_t)g_dwFtpTimeoutMs - (now_ms() - start);
        if (left <= 0)
            break;
        pollfd p{s, POLLOUT, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0 && Is_Connected(s))
            return true;
        errno = err;
        break;
    }
    CONS_Printf("connected fail [err = %d]\r\n", errno);
    return false;
}

bool connect_nb(int s, const sockaddr_in& to)
{
    nonblock(s);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return true;
    if (errno != EINPROGRESS) {
        CONS_Printf("connected fail [err = %d]\r\n", errno);
        return false;
    }
    return wait_connected(s);
}

// Sends all of text on the control connection; a password is not printed.
bool send_ctrl(const char* text, const char* shown)
{
    CONS_Printf("FTP >> %s \r\n", shown ? shown : text);
    const char* p = text;
    int left = (int)std::strlen(text);
    int64_t start = now_ms();
    while (left > 0) {
        int n = _HttpSafeSend(g_ftp.ctrl, p, left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= n;
            start = now_ms();
            g_ftp.timer = start;
            continue;
        }
        if (!Is_Connected(g_ftp.ctrl)) {
            CONS_Printf("Connection closed [_SendData_NonBlock] \r\n");
            return false;
        }
        if (expired(start)) {
            CONS_Printf("FTP timeout 2 \r\n");
            return false;
        }
        pollfd pf{g_ftp.ctrl, POLLOUT, 0};
        poll(&pf, 1, 10);
    }
    return true;
}

void close_fd(int* fd)
{
    if (*fd >= 0) {
        shutdown(*fd, SHUT_RDWR);
        close(*fd);
    }
    *fd = -1;
}

void FtpCloseSockets()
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
    g_ftp.step = -1;
    g_ftp.written = 0;
    g_ftp.timer = 0;
    g_ftp.rx.clear();
}

bool make_listen()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(g_ftp.ownAddr);
    a.sin_port = htons(FTP_DATA_PORT);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        close(s);
        CONS_Printf("Make Linsten Socket Fail! \r\n");
        return false;
    }
    nonblock(s);
    g_ftp.listenSock = s;
    g_ftp.dataPending = 1;
    CONS_Printf("Make Linsten Socket Complete! \r\n");
    return true;
}

// Removes older images and creates the image file.
bool prepare_file()
{
    char pattern[16];
    DownloadImagePattern(pattern, sizeof pattern);
    RemoveMatchingFiles(pattern);
    std::snprintf(g_szDownloadPath, sizeof g_szDownloadPath, "/home/GS%s____,rom", g_acImageCode);
    struct stat st;
    if (plat_stat(g_szDownloadPath, &st) == 0)
        MergeFileRemove(g_szDownloadPath);
    g_ftp.file = MergeFileOpen(g_szDownloadPath, O_RDWR | O_CREAT);
    g_ftp.timer = now_ms();
    return g_ftp.file >= 0;
}

// The passive data connection, to the control connection's address.
bool connect_passive()
{
    sockaddr_in to = g_ftp.server;
    to.sin_port = g_ftp.pasvPort;
    for (int i = 0; i < 5; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        int rcv = FTP_RCVBUF, on = 1;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (connect_nb(s, to)) {
            g_ftp.dataSock = s;
            return true;
        }
        print_addr(false, s, to);
        close(s);
        if (!expired(g_ftp.timer))
            poll(nullptr, 0, 100);
    }
    return false;
}

bool write_pending()
{
    if (g_ftp.pending == 0 || g_ftp.file < 0)
        return true;
    CONS_Printf("FTP Write 2 [%d] Addr [0x%X]\r\n", g_ftp.file, 0);
    int w = MergeFileWrite(g_ftp.file, (int)g_ftp.pending, g_pDownloadBuf);
    if (w != (int)g_ftp.pending)
        return false;
    g_ftp.written += g_ftp.pending;
    g_ftp.pending = 0;
    return true;
}

// Closes the image file and unpacks it once.
void finish()
{
    if (g_ftp.file >= 0) {
        fsync(g_ftp.file);
        MergeFileClose(g_ftp.file);
        g_ftp.file = -1;
    }
    if (g_ftp.unpacked)
        return;
    g_ftp.unpacked = true;
    int r = DeMergeDownloadedFile();
    if (r == 1) {
        g_ftp.success = 1;
        UpgradeClearKeys();
        CONS_Printf("FTP Receive File Success \r\n");
    } else {
        g_ftp.success = 0;
        CONS_Printf("FTP Rom Image is not Valid \r\n");
    }
}

void fail_file(const char* line)
{
    CONS_Printf("%s", line);
    if (g_ftp.file >= 0) {
        MergeFileClose(g_ftp.file);
        g_ftp.file = -1;
    }
    g_ftp.success = 0;
}

// One receive on the data connection: 1 go on, 0 the connection ended
// or failed.
int data_recv()
{
    ssize_t n = recv(g_ftp.dataSock, g_ftp.recvArea, FTP_RECV, 0);
    if (n == 0)
        return 0;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (expired(g_ftp.timer)) {
                CONS_Printf("FTP timeout 7 [%d]\r\n", errno);
                return 0;
            }
            return 1;
        }
        CONS_Printf("FTP DataSocketProcess Err 2 [%d] \r\n", errno);
        return 0;
    }
    g_ftp.timer = now_ms();
    uint32_t before = g_ftp.total;
    g_ftp.total += (uint32_t)n;
    if (g_ftp.total / 65536 != before / 65536)
        CONS_Printf("FTP Total Receive [%d] \r\n", (int)g_ftp.total);
    uint32_t got = (uint32_t)n, off = 0;
    while (got > 0) {
        uint32_t room = FTP_FLUSH - g_ftp.pending;
        uint32_t take = got < room ? got : room;
        std::memcpy(g_pDownloadBuf + g_ftp.pending, g_ftp.recvArea + off, take);
        g_ftp.pending += take;
        off += take;
        got -= take;
        if (g_ftp.pending == FTP_FLUSH) {
            if (g_ftp.expected > 0 && (long)g_ftp.written >= g_ftp.expected) {
                CONS_Printf("FTP !!Failed - image too large\r\n");
                return 0;
            }
            CONS_Printf("FTP Write 1 [%d] Addr [0x%X]\r\n", g_ftp.file, 0);
            int w = MergeFileWrite(g_ftp.file, (int)g_ftp.pending, g_pDownloadBuf);
            if (w <= 0) {
                CONS_Printf("FTP DataSocketProcess Err 1 \r\n");
                return 0;
            }
            g_ftp.written += (uint32_t)w;
            g_ftp.pending -= (uint32_t)w;
            std::memmove(g_pDownloadBuf, g_pDownloadBuf + w, g_ftp.pending);
            poll(nullptr, 0, 20);
        }
    }
    return 1;
}

bool known_reached()
{
    return g_ftp.expected > 0 && (long)(g_ftp.written + g_ftp.pending) >= g_ftp.expected;
}

void quit()
{
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "QUIT", g_ftp.success ? "TRUE" : "FALSE");
    send_ctrl(cmd, nullptr);
    g_ftp.step = 9;
}

// The data connection has ended (or the "226" reply came and the rest was
// read): checks the size and finishes.
void end_transfer()
{
    if (!write_pending()) {
        fail_file("FTP DataSocketProcess Err 4 \r\n");
    } else if (g_ftp.expected > 0 && (long)g_ftp.written != g_ftp.expected) {
        fail_file("FTP Receive Fail [Err 3] \r\n");
    } else {
        finish();
    }
    quit();
}

// Reads the data connection until it ends or falls silent.
void drain_data()
{
    while (g_ftp.dataSock >= 0 && !g_ftp.dataEnded) {
        pollfd p{g_ftp.dataSock, POLLIN, 0};
        int64_t left = (int64_t)g_dwFtpTimeoutMs - (now_ms() - g_ftp.timer);
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
            CONS_Printf("FTP timeout 3 [%d]\r\n", errno);
            break;
        }
        if (data_recv() == 0)
            g_ftp.dataEnded = true;
    }
}

// Takes one complete reply (the last line of a multi-line one) from the
// received control bytes.
bool next_reply(std::string* reply)
{
    size_t pos = 0;
    for (;;) {
        size_t nl = g_ftp.rx.find('\n', pos);
        if (nl == std::string::npos)
            return false;
        std::string line = g_ftp.rx.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string first = g_ftp.rx.substr(0, 4);
        bool multi = first.size() == 4 && first[3] == '-';
        bool ends = !multi || (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ');
        pos = nl + 1;
        if (ends) {
            *reply = line;
            g_ftp.rx.erase(0, pos);
            return true;
        }
    }
}

bool take_reply(const std::string& reply, bool* ended)
{
    g_ftp.timer = now_ms();
    CONS_Printf("FTP << %s \r\n", reply.c_str());
    char code[8] = "", word[64] = "";
    std::sscanf(reply.c_str(), "%7s %63s", code, word);
    if (code[3] == '-')
        code[3] = 0;
    int step = g_ftp.step;
    if (step < 0 || step > 9)
        return false;
    const FtpStep& row = g_FtpStepTable[step];
    if (std::strcmp(code, row.expected) != 0) {
        if (step == 9) {
            *ended = true;
            return true;
        }
        CONS_Printf("FTP Control Return Value Mismatch %d[%s:%s] \r\n", step, row.expected, code);
        g_ftp.success = 0;
        g_result = false;
        quit();
        return true;
    }
    char cmd[160], mac[13];
    switch (step) {
    case 0:
        mac_text(mac);
        std::snprintf(cmd, sizeof cmd, "%s %s %s\r\n", "USER", "user", mac);
        g_ftp.step = 1;
        return send_ctrl(cmd, nullptr);
    case 1: {
        std::string pw = key(FTP_PASSWORD_KEY);
        if (pw.empty())
            pw = FTP_PASSWORD_DEFAULT;
        std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "PASS", pw.c_str());
        g_ftp.step = 2;
        bool ok = send_ctrl(cmd, "PASS ****");
        explicit_bzero(cmd, sizeof cmd);
        explicit_bzero(pw.data(), pw.size());
        return ok;
    }
    case 2:
        std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "TYPE", "I");
        g_ftp.step = g_ftp.passive ? 4 : 3;
        return send_ctrl(cmd, nullptr);
    case 3: {
        if (!GetOwnIpAddr(&g_ftp.ownAddr) || g_ftp.ownAddr == 0) {
            CONS_Printf("FTP Get IP Address Fail \r\n");
            return false;
        }
        if (!make_listen()) {
            CONS_Printf("FTP Make Listen Socket Fail \r\n");
            return false;
        }
        uint32_t a = g_ftp.ownAddr;
        std::snprintf(cmd, sizeof cmd, "%s %d,%d,%d,%d,%d,%d\r\n", "PORT", (int)(a >> 24),
                      (int)((a >> 16) & 255), (int)((a >> 8) & 255), (int)(a & 255), FTP_DATA_PORT >> 8,
                      FTP_DATA_PORT & 255);
        g_ftp.step = 5;
        return send_ctrl(cmd, nullptr);
    }
    case 4:
        g_ftp.step = 6;
        return send_ctrl("PASV\r\n", nullptr);
    case 5:
        std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "RETR", g_acImageCode);
        g_ftp.step = 7;
        return send_ctrl(cmd, nullptr);
    case 6: {
        uint32_t addr = 0;
        if (!FtpParsePasvReply(reply.c_str(), &addr, &g_ftp.pasvPort))
            return false;
        // The data connection goes to the server of the control connection,
        // whatever address the reply names.
        if (!connect_passive())
            return false;
        mac_text(mac);
        if (_HttpSafeSend(g_ftp.dataSock, mac, 12, MSG_NOSIGNAL) != 12)
            return false;
        nonblock(g_ftp.dataSock);
        if (!prepare_file())
            return false;
        std::snprintf(cmd, sizeof cmd, "%s %s\r\n", "RETR", g_acImageCode);
        g_ftp.step = 7;
        return send_ctrl(cmd, nullptr);
    }
    case 7: {
        char* end = nullptr;
        long size = std::strtol(word, &end, 10);
        g_ftp.expected = (word[0] && end && *end == 0 && size > 0) ? size : 0;
        g_ftp.step = 8;
        return true;
    }
    case 8:
        // The rest of the data may still be on its way.
        if (g_ftp.dataSock >= 0)
            drain_data();
        end_transfer();
        return true;
    case 9:
        CONS_Printf("FTP Control End Msg Receive \r\n");
        *ended = true;
        return true;
    }
    return false;
}

// One turn on the data side while the image is awaited (step 8, or the
// active connection still to be accepted in step 7 and 8).
void data_turn(short revents, bool listenReady)
{
    if (g_ftp.dataPending && listenReady) {
        CONS_Printf("FTP Data Socket Selected \r\n");
        int s = accept4(g_ftp.listenSock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) {
            CONS_Printf("FTP DataSock Accept Fail \r\n");
            return;
        }
        int rcv = FTP_RCVBUF;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        g_ftp.dataSock = s;
        g_ftp.dataPending = 0;
        if (!prepare_file()) {
            fail_file("FTP Receive Fail [Err 1] \r\n");
            quit();
        }
        return;
    }
    if (g_ftp.dataSock < 0 || g_ftp.dataEnded || !(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    if (data_recv() == 0) {
        g_ftp.dataEnded = true;
        if (g_ftp.step == 8 && g_ftp.expected > 0)
            end_transfer();
        return;
    }
    if (g_ftp.step == 8 && known_reached()) {
        end_transfer();
    }
}

int _FtpControlProcess()
{
    g_result = true;
    for (;;) {
        if (g_ftp.success && g_ftp.step == 9)
            return 1; // QUIT TRUE sent: no need to wait for the answer
        pollfd p[2];
        int n = 0;
        p[n++] = {g_ftp.ctrl, POLLIN, 0};
        int dataIdx = -1;
        bool waitData = g_ftp.step == 7 || g_ftp.step == 8;
        if (waitData && g_ftp.dataPending && g_ftp.listenSock >= 0) {
            dataIdx = n;
            p[n++] = {g_ftp.listenSock, POLLIN, 0};
        } else if (waitData && g_ftp.dataSock >= 0 && !g_ftp.dataEnded) {
            dataIdx = n;
            p[n++] = {g_ftp.dataSock, POLLIN, 0};
        }
        int64_t left = (int64_t)g_dwFtpTimeoutMs - (now_ms() - g_ftp.timer);
        int r = left > 0 ? poll(p, (nfds_t)n, (int)(left < 1000 ? left : 1000)) : 0;
        if (r < 0 && errno != EINTR)
            return 0;
        if (r > 0 && dataIdx >= 0 && p[dataIdx].revents) {
            bool isListen = g_ftp.dataPending && p[dataIdx].fd == g_ftp.listenSock;
            data_turn(p[dataIdx].revents, isListen);
            continue;
        }
        if (r > 0 && p[0].revents) {
            char buf[512];
            ssize_t got = recv(g_ftp.ctrl, buf, sizeof buf, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                CONS_Printf("Connection Closed by peer! \r\n");
                if (g_ftp.step == 8 && g_ftp.expected > 0 &&
                    (long)(g_ftp.written + g_ftp.pending) == g_ftp.expected) {
                    write_pending();
                    finish();
                }
                return g_ftp.success ? 1 : 0;
            }
            if (got > 0)
                g_ftp.rx.append(buf, (size_t)got);
            std::string reply;
            bool ended = false;
            while (!ended && next_reply(&reply)) {
                if (!take_reply(reply, &ended) && g_ftp.step != 9) {
                    fail_file("FTP Receive Fail [Err 1] \r\n");
                    g_result = false;
                    quit();
                }
                if (g_ftp.success && g_ftp.step == 9)
                    return 1;
            }
            if (ended)
                return g_result ? 1 : 0;
            continue;
        }
        if (expired(g_ftp.timer)) {
            if (g_ftp.step == 8 && g_ftp.dataPending)
                CONS_Printf("FTP Timeout [err = %d]\r\n", ETIMEDOUT);
            else
                CONS_Printf("FTP timeout 1 \r\n");
            return 0;
        }
    }
}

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
    int on = 1;
    setsockopt(g_ftp.ctrl, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(own);
    local.sin_port = htons(FTP_CONTROL_PORT);
    if (bind(g_ftp.ctrl, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;
    if (!connect_nb(g_ftp.ctrl, g_ftp.server)) {
        print_addr(false, g_ftp.ctrl, g_ftp.server);
        return false;
    }
    print_addr(true, g_ftp.ctrl, g_ftp.server);
    g_ftp.connected = 1;
    g_ftp.step = 0;
    g_ftp.pending = g_ftp.written = g_ftp.total = 0;
    g_ftp.expected = 0;
    g_ftp.dataPending = 0;
    g_ftp.dataEnded = false;
    g_ftp.unpacked = false;
    g_ftp.timer = now_ms();
    _FtpControlProcess();
    return g_ftp.success != 0;
}

} // namespace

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
    FtpCloseSockets();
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
    g_ftp.server.sin_family = AF_INET;
    g_ftp.server.sin_port = htons(FTP_SERVER_PORT);
    g_ftp.server.sin_addr.s_addr = inet_addr(server.c_str());

    if (!DownloadClaim()) {
        CONS_Printf("Downloader is Working\r\n");
        thread_unregister(0);
        return nullptr;
    }
    std::free(g_pDownloadBuf);
    g_pDownloadBuf = static_cast<uint8_t*>(std::malloc(FTP_BUFFER));
    bool ok = false;
    for (int i = 0; g_pDownloadBuf && i < FTP_ATTEMPTS; ++i) {
        ok = attempt();
        FtpCloseSockets();
        if (ok)
            break;
        if (g_bUpgradeAbort)
            break;
        if (i + 1 < FTP_ATTEMPTS)
            SleepSeconds(g_dwFtpRetryPause);
    }
    if (ok)
        CONS_Printf("FTP Upgrade Complete and Reset \r\n");
    UpgradeReboot("RB_AUTOBOOT\r\n");
}

int FtpClientCreate()
{
    pthread_t t;
    if (pthread_create(&t, nullptr, _FtpClientThread, nullptr) != 0)
        return 0;
    pthread_detach(t);
    return 1;
}
