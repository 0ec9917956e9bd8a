// What the HTTP server sends: typed files from "/home/http" with their
// $$NAME$$ markers replaced and CR filler up to the announced length, the
// fault-log page and prepared pages (the redirect after a POST).
#include "web/http.h"

#include "sys/sock.h"
#include "platform/board.h"
#include "sys/cons.h"
#include "sys/faultlog.h"
#include "web/mergefile.h"
#include "web/webapp.h"
#include "web/webfatal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

char g_szWebTemplate[2049];

namespace {

constexpr int HTTP_CHUNK = 2048;
constexpr int HTTP_EXPANSION = 512;
constexpr int HTTP_HEADER_MAX = 512;
constexpr int HTTP_REDIRECT_MAX = 619;
constexpr size_t HTTP_PATH_MAX = 128;
constexpr int HTTP_SUBST_RESCANS = 64;

struct FileType {
    const char* ext;
    const char* mime;
};
const FileType kTypes[] = {
    {"HTM", "text/html"}, {"GIF", "image/gif"}, {"JPG", "image/jpeg"},
    {"PNG", "image/png"}, {"JS", "application/x-javascript"}, {"CSS", "text/css"},
};

int file_type(const char* name)
{
    const char* dot = strrchr(name, '.');
    if (!dot)
        return -1;
    for (int i = 0; i < (int)(sizeof kTypes / sizeof kTypes[0]); ++i)
        if (strncasecmp(dot + 1, kTypes[i].ext, strlen(kTypes[i].ext)) == 0)
            return i;
    return -1;
}

// A name from a client stays inside the served folder: no ".." segment.
bool name_is_safe(const char* name)
{
    const char* p = name;
    while (*p) {
        const char* seg = p;
        while (*p && *p != '/' && *p != '\\')
            ++p;
        if (p - seg == 2 && seg[0] == '.' && seg[1] == '.')
            return false;
        if (*p)
            ++p;
    }
    return true;
}

int send_header(HttpSocket* s, int length)
{
    char hdr[HTTP_HEADER_MAX];
    // The answer to a login hands out its session cookie, for scripts
    // neither to read nor to send from another site.
    char cookie[128] = "";
    if (s->bSetSession)
        snprintf(cookie, sizeof cookie, "Set-Cookie: %s=%s; Path=/; HttpOnly; SameSite=Strict\r\n",
                 HTTP_SESSION_COOKIE, s->szSession);
    int n = snprintf(hdr, sizeof hdr,
                     "HTTP/1.0 200 OK\r\n"
                     "Cache-control: no-cache\r\n"
                     "Pragma: no-cache\r\n"
                     "Expires: \"Mon, 06 Jan 1990 00:00:01 GMT\"\r\n"
                     "Content-length: %d\r\n"
                     "Content-type: %s\r\n"
                     "%s"
                     "\r\n",
                     length, kTypes[s->iFileType].mime, cookie);
    WEB_CHECK(n > 0 && n < HTTP_HEADER_MAX, "iHeaderLength<512");
    int sent = _HttpSafeSend(s->iSocket, hdr, n, MSG_NOSIGNAL);
    if (sent < n) {
        CONS_Printf("Http failed to send header on %d, %d of %d sent (errno %d)\r\n", s->iSocket,
                    sent, n, errno);
        _HttpCloseSocket(s);
        return -1;
    }
    CONS_Printf("Http header sent on socket %d\r\n", s->iSocket);
    s->bHeaderSent = 1;
    return 0;
}

// A page as it is, read-only and never chmodded; only a regular file is
// a page (a folder of that name is "file not found").
int open_page(const std::string& name)
{
    std::string path = std::string(HTTP_DIR) + "/" + name;
    int fd = plat_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    return fd;
}

int open_log_page()
{
    if (!WebLoadTemplate("log.htm")) {
        printf("_HttpStartSendFile : log html file Read fail \r\n");
        fflush(stdout);
        return 0;
    }
    int count = fault_log_access(-1, 0, nullptr, 0, 0);
    if (count < 1)
        count = 0;
    int fd = WebCreateLogFile();
    if (fd <= 0)
        return fd;
    static const char* const kNone[3] = {"", "", ""};
    std::string page = WebFormatLogTemplate(g_szWebTemplate, count, kNone);
    static const char kTail[] = "</FORM></FONT></BODY></HTML>";
    MergeFileWrite(fd, (int)page.size(), page.data());
    MergeFileWrite(fd, (int)strlen(kTail), kTail);
    return fd;
}

} // namespace

int WebLoadTemplate(const char* name)
{
    memset(g_szWebTemplate, 0, sizeof g_szWebTemplate);
    std::string path = std::string(HTTP_DIR) + "/" + name;
    int fd = plat_open(path.c_str(), O_RDONLY);
    int ok = 0;
    struct stat st;
    if (fd < 0) {
        printf("wad file open error = [%s]\r\n", path.c_str());
    } else if (fstat(fd, &st) != 0 || st.st_size > 2048) {
        printf("wad file size too big error = [%s]\r\n", path.c_str());
    } else if (read(fd, g_szWebTemplate, st.st_size) != st.st_size) {
        memset(g_szWebTemplate, 0, sizeof g_szWebTemplate);
        printf("wad file read size error = [%s]\r\n", path.c_str());
    } else {
        printf("wad file read success = [%s]\r\n", path.c_str());
        ok = 1;
    }
    fflush(stdout);
    if (fd >= 0)
        close(fd);
    return ok;
}

void _HttpStartSendFile(HttpSocket* s, const char* request)
{
    std::string name = request;
    int type = file_type(name.c_str());
    if (type < 0) {
        CONS_Printf("Unknown file type :%s\r\n", name.c_str());
        _HttpCloseSocket(s);
        return;
    }
    if (name == "logout.htm") {
        _HttpForgetLogin();
        name = "index.htm";
    }
    bool passed = _HttpIsAuthenticated(s);
    if (!passed && type == 0)
        name = "password.htm";
    s->iFile = 0;
    if (name == "log.htm" && passed) {
        s->iFile = open_log_page();
    } else if (name_is_safe(name.c_str()) &&
               strlen(HTTP_DIR) + 1 + name.size() < HTTP_PATH_MAX) {
        s->iFile = open_page(name);
    }
    s->iFileType = type;
    s->bSubstitute = (type == 0 || type == 4) ? 1 : 0;
    CONS_Printf("_HttpStartSendFile normal html file \r\n");
    free(s->pucData);
    s->pucData = nullptr;
    s->iDataLength = 0;
    s->iBufferSize = 0;
    s->hssState = HTTPSOCKETSTATE_SENDING;
    s->tExpiry = _HttpNow() + HTTP_TIMEOUT_S;
}

int _HttpLoadFileChunk(HttpSocket* s, int chunk)
{
    char* buf = reinterpret_cast<char*>(s->pucData);
    if (!s->bSubstitute)
        return (int)read(s->iFile, buf, chunk);
    for (;;) {
        int n = (int)read(s->iFile, buf, chunk - HTTP_EXPANSION);
        if (n <= 0)
            return n;
        int used = 0;
        int out = _HttpSubstVariables(buf, n, chunk, &used);
        s->iExpansionLeft -= out - used;
        if (used == 0) {
            // A "$$" that never closes within a chunk (or a lone "$" at
            // the end) passes through as it is.
            out = used = n < 2 ? n : 2;
        }
        if (used < n)
            lseek(s->iFile, -(off_t)(n - used), SEEK_CUR);
        // Markers that all vanished leave nothing; read on.
        if (out > 0)
            return out;
    }
}

int _HttpSubstVariables(char* data, int length, int maxLength, int* used)
{
    if (!g_pfnSubst) {
        *used = length;
        return length;
    }
    int len = length;
    int growth = 0;
    int prot = 0;       // end of the text inserted so far
    int rescans = 0;
    int stop = -1;
    int pos = 0;
    auto find = [&](int from) {
        for (int i = from; i + 1 < len; ++i)
            if (data[i] == '$' && data[i + 1] == '$')
                return i;
        return -1;
    };
    for (;;) {
        int p = find(pos);
        if (p < 0)
            break;
        int q = find(p + 2);
        if (q < 0) {
            CONS_Printf("No matching $$ found (partial=%.*s)\r\n", len - p, data + p);
            if (p >= prot)
                stop = p;
            break;
        }
        std::string nm(data + p + 2, q - p - 2);
        HttpSubstParam prm;
        prm.pchName = nm.data();
        prm.szValue[0] = 0;
        if (g_pfnSubst(&prm) < 0) {
            CONS_Printf("Variable lookup for %s failed\r\n", nm.c_str());
            pos = q + 2;
            continue;
        }
        int vlen = (int)strnlen(prm.szValue, sizeof prm.szValue);
        WEB_CHECK(vlen < (int)sizeof prm.szValue, "strlen(hspParam.szValue)<200");
        int marklen = q + 2 - p;
        int newlen = len - marklen + vlen;
        bool inserted = p < prot;
        if (newlen >= maxLength) {
            CONS_Printf("Exceeded buffer length\r\n");
            if (!inserted) {
                stop = p;
                break;
            }
            pos = q + 2;
            continue;
        }
        if (inserted && ++rescans > HTTP_SUBST_RESCANS) {
            pos = q + 2;
            continue;
        }
        memmove(data + p + vlen, data + q + 2, len - (q + 2));
        memcpy(data + p, prm.szValue, vlen);
        len = newlen;
        growth += vlen - marklen;
        prot = inserted ? prot + vlen - marklen : p + vlen;
        pos = p;
    }
    if (stop < 0) {
        // Only a lone "$" that no marker took is kept for the next chunk.
        stop = len;
        if (stop > prot && stop - 1 >= pos && data[stop - 1] == '$')
            --stop;
    }
    *used = stop - growth;
    return stop;
}

void _HttpSendFileChunk(HttpSocket* s)
{
    if (s->iFile <= 0) {
        CONS_Printf("Error! Http file not found\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (lseek(s->iFile, 0, SEEK_CUR) < 0) {
        CONS_Printf("Error! Http could not access file\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (!s->bHeaderSent) {
        off_t size = lseek(s->iFile, 0, SEEK_END);
        if (size < 0 || size > INT32_MAX - HTTP_EXPANSION || lseek(s->iFile, 0, SEEK_SET) != 0) {
            CONS_Printf("Error! Http could not access file\r\n");
            _HttpCloseSocket(s);
            return;
        }
        CONS_Printf("Http file size is %d\r\n", (int)size);
        s->iExpansionLeft = s->bSubstitute ? HTTP_EXPANSION : 0;
        int announced = (int)size + s->iExpansionLeft;
        s->iBufferSize = announced < HTTP_CHUNK ? announced : HTTP_CHUNK;
        free(s->pucData);
        s->pucData = static_cast<uint8_t*>(malloc(s->iBufferSize > 0 ? s->iBufferSize : 1));
        WEB_CHECK(s->pucData != nullptr, "phsSkt->pucData!=((void *)0)");
        int n = _HttpLoadFileChunk(s, s->iBufferSize);
        s->iDataLength = n > 0 ? n : 0;
        if (send_header(s, announced) < 0)
            return;
    } else {
        if (!s->pucData) {
            CONS_Printf("Http Error! trying to send null data\r\n");
            _HttpCloseSocket(s);
            return;
        }
        if (s->iDataLength == 0) {
            int n = _HttpLoadFileChunk(s, s->iBufferSize);
            if (n > 0) {
                s->iDataLength = n;
            } else if (!s->bSubstitute) {
                _HttpCloseSocket(s);
                return;
            } else if (s->iExpansionLeft > 0) {
                int fill = s->iExpansionLeft < s->iBufferSize ? s->iExpansionLeft : s->iBufferSize;
                memset(s->pucData, '\r', fill);
                s->iDataLength = fill;
                s->iExpansionLeft -= fill;
                CONS_Printf("Sending %d expansion filler bytes\r\n", fill);
            } else {
                _HttpCloseSocket(s);
                return;
            }
        }
        int sent = _HttpSafeSend(s->iSocket, s->pucData, s->iDataLength, MSG_NOSIGNAL);
        if (sent < 0) {
            _HttpCloseSocket(s);
            return;
        }
        CONS_Printf("Http sent %d bytes of file on socket %d\r\n", sent, s->iSocket);
        memmove(s->pucData, s->pucData + sent, s->iDataLength - sent);
        s->iDataLength -= sent;
    }
    SYS_MsSleep(50);
}

void _HttpRedirect(HttpSocket* s, const char* target)
{
    free(s->pucData);
    s->pucData = nullptr;
    s->iDataLength = 0;
    s->iBufferSize = 0;
    s->hssState = HTTPSOCKETSTATE_SENDING;
    s->bRawDataSend = 1;
    s->bHeaderSent = 0;
    s->tExpiry = _HttpNow() + HTTP_TIMEOUT_S;
    s->iFileType = 0;
    CONS_Printf("Http redirection to file %s on socket %d\r\n", target, s->iSocket);
    auto* page = static_cast<char*>(malloc(HTTP_REDIRECT_MAX));
    WEB_CHECK(page != nullptr, "pcPage!=((void *)0)");
    int n = snprintf(page, HTTP_REDIRECT_MAX,
                     "<html><head>\r\n"
                     "<meta http-equiv=\"refresh\" content=\"0; URL=%s\">\r\n"
                     "<title></title></head><body></body></html>\r\n",
                     target);
    if (n >= HTTP_REDIRECT_MAX)
        n = HTTP_REDIRECT_MAX - 1;
    // The target is sent as it is: no marker in it is replaced.
    s->pucData = reinterpret_cast<uint8_t*>(page);
    s->iBufferSize = HTTP_REDIRECT_MAX;
    s->iDataLength = n;
}

void _HttpSendRawDataChunk(HttpSocket* s)
{
    if (!s->bHeaderSent) {
        send_header(s, s->iDataLength);
        return;
    }
    if (!s->pucData || s->iDataLength == 0) {
        _HttpCloseSocket(s);
        return;
    }
    int sent = _HttpSafeSend(s->iSocket, s->pucData, s->iDataLength, MSG_NOSIGNAL);
    if (sent < 0) {
        _HttpCloseSocket(s);
        return;
    }
    CONS_Printf("Http sent %d bytes of raw data on socket %d\r\n", sent, s->iSocket);
    memmove(s->pucData, s->pucData + sent, s->iDataLength - sent);
    s->iDataLength -= sent;
}
