// POST requests: URL-encoded forms to the POST callback, multipart forms
// parsed part by part as their bytes arrive, with the content of a file
// field streamed to the upload callback in 1024-byte pieces; every POST
// ends in a redirect or a page chosen by the callback.
#include "web/http.h"

#include "sys/cons.h"
#include "web/webapp.h"
#include "web/webfatal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>

namespace
{

constexpr const char* kDisposition = "Content-Disposition: form-data; name=";

// One asterisk per character; nothing at all for a secret's value.
std::string masked(const char* name, const char* value)
{
    if (WebIsSecretName(name))
        return "";
    return std::string(strlen(value), '*');
}

// First case-insensitive occurrence of pat in buf[0, len).
const uint8_t* find_nocase(const uint8_t* buf, int len, const char* pat)
{
    int n = (int)strlen(pat);
    for (int i = 0; i + n <= len; ++i)
        if (strncasecmp(reinterpret_cast<const char*>(buf + i), pat, n) == 0)
            return buf + i;
    return nullptr;
}

const uint8_t* find_bytes(const uint8_t* buf, int len, const char* pat)
{
    int n = (int)strlen(pat);
    for (int i = 0; i + n <= len; ++i)
        if (memcmp(buf + i, pat, n) == 0)
            return buf + i;
    return nullptr;
}

// The text between the double quotes after p, within [p, end).
bool quoted(const uint8_t* p, const uint8_t* end, std::string* out)
{
    const uint8_t* q = p;
    while (q < end && *q != '"')
        ++q;
    if (q >= end)
        return false;
    const uint8_t* e = q + 1;
    while (e < end && *e != '"')
        ++e;
    if (e >= end)
        return false;
    out->assign(reinterpret_cast<const char*>(q + 1), e - q - 1);
    return true;
}

void drop_front(HttpSocket* s, int n)
{
    HttpMultipartInfo* m = s->pxMultipartInfo;
    memmove(s->pucData, s->pucData + n, m->iWriteLocation - n);
    m->iWriteLocation -= n;
    memset(s->pucData + m->iWriteLocation, 0, HTTP_MULTIPART_BUFFER - m->iWriteLocation);
}

bool add_pair(HttpPostVars* v, const std::string& name, const std::string& value)
{
    if (v->iCount >= HTTP_POST_VARS)
        return false;
    char* n = strdup(name.c_str());
    char* val = strdup(value.c_str());
    WEB_CHECK(n && val, "pchName!=((void *)0)");
    v->axPairs[v->iCount].pchName = n;
    v->axPairs[v->iCount].pchValue = val;
    ++v->iCount;
    return true;
}

// Hands a piece to the upload callback unless the upload was refused; the
// first piece's answer tells whether it was taken, and a 0 (or less) from
// any later one ends it: the callback has then ended its download, and
// nothing more of this upload, nor an abort, may reach the next one.
int upload_piece(HttpMultipartInfo* m, const uint8_t* data, int len)
{
    if (m->bUploadRefused)
        return 0;
    if (len > 0 && m->dwUploadBytes + (uint64_t)len > m->dwUploadLimit) {
        CONS_Printf("Error! Http upload on socket %d larger than %u bytes refused\r\n", m->iSocket,
                    (unsigned)m->dwUploadLimit);
        if (m->bUploadAccepted) {
            // The download taken for it ends here.
            static const uint8_t kNone = 0;
            g_pfnFileUpload(m->bPrompt, m->iPromptSet, m->pchUploadName, HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT,
                            &kNone, 0);
        }
        m->bUploadAccepted = 0;
        m->bUploadRefused = 1;
        return 0;
    }
    m->dwUploadBytes += (uint32_t)(len > 0 ? len : 0);
    printf("Http upload piece of %d bytes, flags %d, socket %d\r\n", len, m->ucChunkFlags,
           m->iSocket);
    fflush(stdout);
    int rc = g_pfnFileUpload(m->bPrompt, m->iPromptSet, m->pchUploadName, m->ucChunkFlags, data, len);
    if (!(m->ucChunkFlags & HTTP_UPLOAD_LAST)) {
        if (rc > 0) {
            m->bUploadAccepted = 1;
        } else {
            m->bUploadAccepted = 0;
            m->bUploadRefused = 1;
        }
    }
    return rc;
}

void complete(HttpSocket* s)
{
    HttpMultipartInfo* m = s->pxMultipartInfo;
    int sock = s->iSocket;
    if (m->szResultPage[0])
        _HttpPostResult(s, &m->xVars, m->szResultPage);
    else
        _HttpPostResult(s, &m->xVars, nullptr);
    _HttpFreeMultipart(m);
    s->pxMultipartInfo = nullptr;
    CONS_Printf("Multipart POST on socket %d complete!\r\n", sock);
}

// Starts the multipart state from a request whose headers are complete.
void start_multipart(HttpSocket* s, const char* text, const char* headEnd)
{
    CONS_Printf("Http multipart POST received on socket %d\r\n", s->iSocket);
    const char* b = _HttpStrStrNoCase(text, "boundary=");
    if (!b || b > headEnd) {
        CONS_Printf("Error! Http multipart POST header recvd on socket %d does not contain a "
                    "boundary value\r\n",
                    s->iSocket);
        _HttpCloseSocket(s);
        return;
    }
    b += 9;
    int blen = 0;
    while (b[blen] && b[blen] != ' ' && b[blen] != '\t' && b[blen] != '\r' && b[blen] != '\n' &&
           b[blen] != ';')
        ++blen;
    if (blen >= 2 && b[0] == '"' && b[blen - 1] == '"') {
        ++b;
        blen -= 2;
    }
    if (blen == 0 || blen > 77) {
        CONS_Printf("Error! Http multipart POST on socket %d has a boundary of %d characters\r\n", s->iSocket,
                    blen);
        _HttpCloseSocket(s);
        return;
    }
    uint32_t limit = WebUploadLimit();
    const char* cl = _HttpStrStrNoCase(text, "Content-Length:");
    long length = cl ? strtol(cl + 15, nullptr, 10) : 0;
    if ((uint64_t)length > (uint64_t)limit + HTTP_FORM_SLACK) {
        CONS_Printf("Error! Http multipart POST on socket %d of %ld bytes: the largest upload is "
                    "%u bytes\r\n",
                    s->iSocket, length, (unsigned)limit);
        _HttpRedirect(s, "upfail.htm");
        return;
    }
    auto* m = static_cast<HttpMultipartInfo*>(calloc(1, sizeof(HttpMultipartInfo)));
    WEB_CHECK(m != nullptr, "pxMultipartInfo!=((void *)0)");
    m->iSocket = s->iSocket;
    m->dwUploadLimit = limit;
    memcpy(m->szBoundary, "--", 2);
    memcpy(m->szBoundary + 2, b, blen);
    // Keep the bytes from the second CR LF of the header end on.
    int from = (int)(headEnd + 2 - text);
    int held = s->iDataLength - from;
    auto* buf = static_cast<uint8_t*>(calloc(1, HTTP_MULTIPART_BUFFER + 1));
    WEB_CHECK(buf != nullptr, "pucData!=((void *)0)");
    memcpy(buf, s->pucData + from, held);
    free(s->pucData);
    s->pucData = buf;
    s->iBufferSize = HTTP_MULTIPART_BUFFER;
    s->iDataLength = 0;
    m->iWriteLocation = held;
    m->dwBodyBytes = (uint32_t)held;
    if (s->tStart == 0)
        s->tStart = _HttpNow();
    s->pxMultipartInfo = m;
    _HttpMultipartExamine(s);
}

} // namespace

bool _HttpPostNameAccepted(const char* name, bool passed)
{
    if (passed || name[0] == '.')
        return true;
    return strcmp(name, "NEWPASSWORD") == 0 && !WebPasswordIsSet();
}

void _HttpProcessPost(HttpSocket* s)
{
    char* text = reinterpret_cast<char*>(s->pucData);
    text[s->iDataLength] = 0;
    const char* cl = _HttpStrStrNoCase(text, "Content-Length:");
    long length = -1;
    if (cl) {
        char* end = nullptr;
        length = strtol(cl + 15, &end, 10);
    }
    if (length <= 0)
        return;
    const char* headEnd = strstr(text, "\r\n\r\n");
    if (!headEnd) {
        if (_HttpStrStrNoCase(text, "multipart/form-data"))
            CONS_Printf("Http multipart POST on socket %d waiting for additional header info\r\n",
                        s->iSocket);
        return;
    }
    std::string head(text, headEnd - text);
    if (_HttpStrStrNoCase(head.c_str(), "multipart/form-data")) {
        start_multipart(s, text, headEnd);
        return;
    }
    int body = (int)(headEnd + 4 - text);
    if (length <= s->iDataLength - body)
        _HttpProcessPostVars(s, body, (int)length);
}

void _HttpProcessPostVars(HttpSocket* s, int offset, int length)
{
    bool passed = _HttpIsAuthenticated(s);
    char* body = reinterpret_cast<char*>(s->pucData) + offset;
    body[length] = 0;
    HttpPostVars vars{};
    char* p = body;
    for (int piece = 0; piece < HTTP_POST_VARS && *p; ++piece) {
        // A piece runs to the next "&"; one without "=" ends the form.
        char* amp = strchr(p, '&');
        char* next = amp ? amp + 1 : p + strlen(p);
        if (amp)
            *amp = 0;
        char* eq = strchr(p, '=');
        if (!eq)
            break;
        *eq = 0;
        char* value = eq + 1;
        if (_HttpPostNameAccepted(p, passed)) {
            _HttpDecodeString(value);
            vars.axPairs[vars.iCount].pchName = p;
            vars.axPairs[vars.iCount].pchValue = value;
            ++vars.iCount;
        } else {
            CONS_Printf("Http POST var [%s]=[%s] skipped - not authenticated\r\n", p,
                        masked(p, value).c_str());
        }
        p = next;
    }
    _HttpPostResult(s, &vars, nullptr);
}

void _HttpPostResult(HttpSocket* s, HttpPostVars* vars, const char* page)
{
    if (!page && vars->iCount > 0) {
        int rc = g_pfnPost(s, vars);
        uint32_t peer = _HttpPeerAddr(s);
        in_addr a{};
        a.s_addr = htonl(peer);
        switch (rc) {
        case HTTPPOST_LOGIN_OK:
            // A password matched, so one is set: the login is on.
            g_bHttpAuthOn = 1;
            if (_HttpLogIn(s)) {
                CONS_Printf("Http authenticated node %s\r\n", inet_ntoa(a));
            } else {
                CONS_Printf("Http authentication fail! (%s NOT authenticated)\r\n", inet_ntoa(a));
            }
            break;
        case HTTPPOST_LOGIN_FAIL:
            CONS_Printf("Http authentication fail! (%s NOT authenticated)\r\n", inet_ntoa(a));
            _HttpForgetLogin();
            break;
        case HTTPPOST_AUTH_ON:
            CONS_Printf("Http authentication on\r\n");
            g_bHttpAuthOn = 1;
            break;
        case HTTPPOST_AUTH_OFF:
            CONS_Printf("Http authentication off\r\n");
            g_bHttpAuthOn = 0;
            break;
        case HTTPPOST_SEND_PAGE:
            free(s->pucData);
            s->pucData = nullptr;
            s->iDataLength = 0;
            s->iBufferSize = 0;
            s->iFileType = 0;
            s->bSubstitute = 0;
            s->bHeaderSent = 0;
            s->bRawDataSend = 0;
            s->hssState = HTTPSOCKETSTATE_SENDING;
            s->tExpiry = _HttpNow() + HTTP_TIMEOUT_S;
            return;
        default:
            break;
        }
    }
    if (page) {
        strncpy(vars->szRedirect, page, sizeof vars->szRedirect - 1);
        vars->szRedirect[sizeof vars->szRedirect - 1] = 0;
    }
    _HttpRedirect(s, vars->szRedirect[0] ? vars->szRedirect : "/");
}

uint8_t* _HttpFindBoundary(uint8_t* buf, int size, const HttpMultipartInfo* m)
{
    int dlen = (int)strlen(m->szBoundary);
    for (int i = 0; i + 2 + dlen <= size; ++i)
        if (buf[i] == '\r' && buf[i + 1] == '\n' && memcmp(buf + i + 2, m->szBoundary, dlen) == 0)
            return buf + i;
    return nullptr;
}

void _HttpProcessMultipartPost(HttpSocket* s)
{
    HttpMultipartInfo* m = s->pxMultipartInfo;
    int room = HTTP_MULTIPART_BUFFER - m->iWriteLocation;
    ssize_t n = room > 0 ? recv(s->iSocket, s->pucData + m->iWriteLocation, room, 0) : 0;
    if ((n < 0 && errno == ESHUTDOWN) || (n == 0 && room > 0)) {
        CONS_Printf("Socket closed by peer\r\n");
        _HttpCloseSocket(s);
        return;
    }
    if (n > 0) {
        m->dwBodyBytes += (uint32_t)n;
        if ((uint64_t)m->dwBodyBytes > (uint64_t)m->dwUploadLimit + HTTP_FORM_SLACK) {
            CONS_Printf("Error! Http multipart POST on socket %d longer than %u bytes\r\n", s->iSocket,
                        (unsigned)(m->dwUploadLimit + HTTP_FORM_SLACK));
            _HttpCloseSocket(s);
            return;
        }
        s->tExpiry = _HttpMultipartExpiry(s, _HttpNow());
        m->iWriteLocation += (int)n;
    }
    _HttpMultipartExamine(s);
}

void _HttpMultipartExamine(HttpSocket* s)
{
    HttpMultipartInfo* m = s->pxMultipartInfo;
    const int dlen = (int)strlen(m->szBoundary);
    for (;;) {
        uint8_t* buf = s->pucData;
        int held = m->iWriteLocation;
        uint8_t* d = _HttpFindBoundary(buf, held, m);
        if (m->pchUploadName || m->bSkipping) {
            if (d) {
                int before = (int)(d - buf);
                if (m->pchUploadName) {
                    m->ucChunkFlags |= HTTP_UPLOAD_LAST;
                    int rc = upload_piece(m, buf, before);
                    m->pchUploadName = nullptr;
                    CONS_Printf("Multipart file POST on socket %d complete\r\n", s->iSocket);
                    if (rc == 1) {
                        CONS_Printf("File Upload Success\r\n");
                        strcpy(m->szResultPage, "upsuccess.htm");
                    } else {
                        CONS_Printf("File Upload Fail\r\n");
                        strcpy(m->szResultPage, "upfail.htm");
                    }
                    drop_front(s, before);
                    complete(s);
                    return;
                }
                m->bSkipping = 0;
                drop_front(s, before);
                continue;
            }
            if (held < HTTP_MULTIPART_BUFFER)
                return;
            if (m->pchUploadName) {
                upload_piece(m, buf, HTTP_UPLOAD_PIECE);
                m->ucChunkFlags = 0;
            }
            drop_front(s, HTTP_UPLOAD_PIECE);
            return;
        }
        if (!d) {
            if (held >= HTTP_MULTIPART_BUFFER)
                _HttpCloseSocket(s);
            return;
        }
        if (d != buf) {
            drop_front(s, (int)(d - buf));
            continue;
        }
        // The buffer starts with CR LF and a delimiter.
        int after = 2 + dlen;
        if (held < after + 2)
            return;
        if (buf[after] == '-' && buf[after + 1] == '-') {
            complete(s);
            return;
        }
        const uint8_t* hend = find_bytes(buf + after, held - after, "\r\n\r\n");
        const uint8_t* disp =
            hend ? find_nocase(buf + after, (int)(hend - buf - after), kDisposition) : nullptr;
        if (!hend) {
            CONS_Printf("Waiting for multipart header description on socket %d\r\n", s->iSocket);
            if (held >= HTTP_MULTIPART_BUFFER)
                _HttpCloseSocket(s);
            return;
        }
        std::string name;
        if (!disp || !quoted(disp + strlen(kDisposition), hend, &name)) {
            CONS_Printf("Error! Http multipart part without a field name on socket %d\r\n", s->iSocket);
            _HttpCloseSocket(s);
            return;
        }
        const uint8_t* fn = find_nocase(disp, (int)(hend - disp), "filename=");
        const uint8_t* vstart = hend + 4;
        bool passed = _HttpIsAuthenticated(s);
        if (!fn) {
            const uint8_t* vend = find_bytes(vstart, (int)(buf + held - vstart), "\r\n");
            if (!vend) {
                CONS_Printf("Waiting for multipart variable value on socket %d\r\n", s->iSocket);
                if (held >= HTTP_MULTIPART_BUFFER)
                    _HttpCloseSocket(s);
                return;
            }
            std::string value(reinterpret_cast<const char*>(vstart), vend - vstart);
            value = value.c_str(); // a NUL byte ends the value
            if (_HttpPostNameAccepted(name.c_str(), passed)) {
                if (add_pair(&m->xVars, name, value) && name == "VSFPT_UPLOAD") {
                    m->bPrompt = 1;
                    m->iPromptSet = atoi(value.c_str());
                }
            } else {
                CONS_Printf("Http POST var [%s]=[%s] skipped - not authenticated\r\n", name.c_str(),
                            masked(name.c_str(), value.c_str()).c_str());
            }
            drop_front(s, (int)(vend - buf));
            continue;
        }
        std::string file;
        quoted(fn + 9, hend, &file);
        file = file.c_str();
        int hdr = (int)(vstart - buf);
        if (passed && add_pair(&m->xVars, name, file)) {
            m->pchUploadName = m->xVars.axPairs[m->xVars.iCount - 1].pchValue;
            m->ucChunkFlags = HTTP_UPLOAD_FIRST;
        } else {
            CONS_Printf("Http POST file [%s] skipped - not authenticated\r\n", name.c_str());
            m->bSkipping = 1;
        }
        drop_front(s, hdr);
    }
}

uint32_t _HttpMultipartExpiry(const HttpSocket* s, uint32_t now)
{
    uint32_t idle = now + HTTP_TIMEOUT_S;
    uint32_t body = s->pxMultipartInfo ? s->pxMultipartInfo->dwBodyBytes : 0;
    uint32_t due = s->tStart + HTTP_TIMEOUT_S + body / HTTP_MIN_RATE;
    return due < idle ? due : idle;
}

int _HttpMultipartTimeout(HttpSocket* s)
{
    HttpMultipartInfo* m = s->pxMultipartInfo;
    if (strlen(m->szResultPage) < 2)
        return 0;
    _HttpPostResult(s, &m->xVars, m->szResultPage);
    _HttpFreeMultipart(m);
    s->pxMultipartInfo = nullptr;
    return 1;
}

void _HttpFreeMultipart(HttpMultipartInfo* m)
{
    if (!m)
        return;
    if (m->pchUploadName && m->bUploadAccepted) {
        static const uint8_t kNone = 0;
        CONS_Printf("File Upload aborted\r\n");
        printf("Http upload piece of 0 bytes, flags %d, socket %d\r\n",
               HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT, m->iSocket);
        fflush(stdout);
        g_pfnFileUpload(m->bPrompt, m->iPromptSet, m->pchUploadName, HTTP_UPLOAD_LAST | HTTP_UPLOAD_ABORT,
                        &kNone, 0);
    }
    for (int i = 0; i < m->xVars.iCount; ++i) {
        free(m->xVars.axPairs[i].pchName);
        free(m->xVars.axPairs[i].pchValue);
    }
    free(m);
}
