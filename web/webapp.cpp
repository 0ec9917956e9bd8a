// The default web application callbacks: substitution, posted forms, the
// fault-log view and the upload callback that takes nothing.
#include "web/webapp.h"

#include "gateway/board.h"
#include "gateway/bootserver.h"
#include "gateway/linehw.h"
#include "gateway/netcfg.h"
#include "platform/board.h"
#include "platform/reboot.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/faultlog.h"
#include "web/download.h"
#include "web/mergefile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kPwIterations = 20000;
constexpr int kPwSaltBytes = 8;
constexpr int kPwHashBytes = 32;
constexpr const char* kLogFile = "/home/http/logview.tmp";
constexpr const char* kLogTail = "</FORM></FONT></BODY></HTML>";

std::string hex(const unsigned char* p, int n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool unhex(const std::string& s, unsigned char* out, int n)
{
    if ((int)s.size() != 2 * n)
        return false;
    for (int i = 0; i < n; ++i) {
        unsigned v = 0;
        if (sscanf(s.c_str() + 2 * i, "%2x", &v) != 1)
            return false;
        out[i] = (unsigned char)v;
    }
    return true;
}

bool pbkdf2(const char* pw, const unsigned char* salt, int iter, unsigned char* out)
{
    return PKCS5_PBKDF2_HMAC(pw, (int)strlen(pw), salt, kPwSaltBytes, iter, EVP_sha256(), kPwHashBytes,
                             out) == 1;
}

uint16_t crc_of(const char* pw)
{
    return ConfigCrc16(0, reinterpret_cast<const uint8_t*>(pw), (int32_t)strlen(pw));
}

// Login slowing per source address.
struct Throttle {
    uint32_t addr;
    uint32_t fails;
    uint32_t until;
};
std::mutex g_throttleLock;
Throttle g_throttle[32];

// A plain string for the console: names only, a secret's name shown but
// its value never.
void print_pair(const char* name, const char* value)
{
    if (WebIsSecretName(name) || strcmp(name, "NEWPASSWORD") == 0 || strcmp(name, ".PASSWORD") == 0)
        CONS_Printf("DefaultWebPostCallback [%s]=>\r\n", name);
    else
        CONS_Printf("DefaultWebPostCallback [%s]=>%s\r\n", name, std::string(strlen(value), '*').c_str());
}

void set_redirect(HttpPostVars* vars, const char* value)
{
    if (!WebIsPlainPageName(value)) {
        CONS_Printf("Http redirect refused: not a plain page name\r\n");
        return;
    }
    snprintf(vars->szRedirect, sizeof vars->szRedirect, "%s", value);
}

[[noreturn]] void web_reset()
{
    ConfigSetParam("UPGRADE", "NO");
    ConfigCommit();
    Watchdog_Enable();
    g_oWatchdogEnable = 0;
    for (int i = 0; i < 14; ++i)
        Sleep_ms(100);
    for (;;) {
        CONS_Printf("RB_AUTOBOOT\r\n");
        plat_reboot("web reset");
    }
}

bool is_boot_address(const char* name)
{
    return strcmp(name, "IF0IPADDRESS") == 0 || strcmp(name, "IF0IPGATEWAY") == 0 ||
           strcmp(name, "IF0IPNETMASK") == 0;
}

const char* posted(const HttpPostVars* vars, const char* name)
{
    for (int i = 0; i < vars->iCount; ++i)
        if (strcmp(vars->axPairs[i].pchName, name) == 0)
            return vars->axPairs[i].pchValue;
    return nullptr;
}

// A password is changed or cleared only by a post that also carries the
// current one; the first password (none set) needs none, and is never empty.
bool may_change_password(HttpSocket* s, const HttpPostVars* vars, const char* value)
{
    if (!WebPasswordIsSet()) {
        if (value[0])
            return true;
        CONS_Printf("Web password not changed: empty\r\n");
        return false;
    }
    const char* current = posted(vars, ".PASSWORD");
    if (!current) {
        CONS_Printf("Web password not changed: the current password is missing\r\n");
        return false;
    }
    uint32_t peer = _HttpPeerAddr(s);
    uint32_t now = _HttpNow();
    if (!WebLoginAllowed(peer, now)) {
        CONS_Printf("password try too soon after a failure\r\n");
        return false;
    }
    if (WebPasswordCheck(current) != 1) {
        WebLoginFailed(peer, now);
        CONS_Printf("password did not match\r\n");
        return false;
    }
    WebLoginSucceeded(peer);
    return true;
}

// IF0* keys that go on to the boot environment; the rest is stored only.
bool store_field(HttpSocket* s, const char* name, const char* value)
{
    static const struct {
        const char* key;
        const char* var;
    } kBoot[] = {
        {"IF0IPADDRESS", "ipaddr"},
        {"IF0IPGATEWAY", "gatewayip"},
        {"IF0IPNETMASK", "netmask"},
    };
    for (const auto& b : kBoot) {
        if (strcmp(name, b.key) != 0)
            continue;
        if (!WebIsDottedIpv4(value)) {
            CONS_Printf("%s refused: not a dotted IPv4 address\r\n", name);
            return false;
        }
        if (ConfigSetParam(name, value) != CONFIG_OK)
            return false;
        CONS_Printf("%s : %s \n", b.var, value);
        bootenv_set(b.var, value);
        return true;
    }
    if (name[0] == '.' && !_HttpIsAuthenticated(s))
        return false;
    if (ConfigSetParam(name, value) != CONFIG_OK)
        return false;
    if (strcmp(name, "IF0DHCP") == 0) {
        if (strcmp(value, "DHCP") == 0) {
            SetLocalNetwork(0, 0, 0);
            SetLocalServerIP(0);
        } else {
            SetLocalServerIP(inet_addr(kBootServerIp));
        }
    }
    return true;
}

// One entry's lines, each followed by "<BR>"; up to two CRs after an LF
// (LF CR line ends) are dropped, and nothing else.
std::string entry_rows(const char* text, int len)
{
    std::string out;
    int i = 0;
    while (i < len) {
        int j = i;
        while (j < len && text[j] != '\n')
            ++j;
        if (j < len) {
            out.append(text + i, j - i + 1);
            out += "<BR>";
            i = j + 1;
            for (int k = 0; k < 2 && i < len && text[i] == '\r'; ++k)
                ++i;
        } else {
            out.append(text + i, j - i);
            out += "<BR>";
            i = j;
        }
    }
    return out;
}

bool write_all(int fd, const std::string& s)
{
    return MergeFileWrite(fd, (int)s.size(), s.data()) == (int)s.size();
}

} // namespace

bool WebPasswordIsSet()
{
    char v[100];
    return ConfigGetParam(WEB_PW_KEY, v, sizeof v) == CONFIG_OK;
}

int WebPasswordSet(const char* pw)
{
    unsigned char salt[kPwSaltBytes], out[kPwHashBytes];
    if (!pw || !*pw || RAND_bytes(salt, sizeof salt) != 1 || !pbkdf2(pw, salt, kPwIterations, out))
        return -1;
    std::string stored =
        std::to_string(kPwIterations) + ":" + hex(salt, sizeof salt) + ":" + hex(out, sizeof out);
    OPENSSL_cleanse(out, sizeof out);
    // Both keys change, or neither: a failure puts the old ones back.
    char oldHash[100] = "", oldVal[100] = "";
    ConfigGetParam(WEB_PW_HASH_KEY, oldHash, sizeof oldHash);
    ConfigGetParam(WEB_PW_KEY, oldVal, sizeof oldVal);
    if (ConfigSetParam(WEB_PW_HASH_KEY, stored.c_str()) != CONFIG_OK)
        return -1;
    if (ConfigSetParam(WEB_PW_KEY, WEB_PW_HASHED) != CONFIG_OK) {
        ConfigSetParam(WEB_PW_HASH_KEY, oldHash);
        ConfigSetParam(WEB_PW_KEY, oldVal);
        return -1;
    }
    return 0;
}

int WebPasswordCheck(const char* pw)
{
    char v[100];
    if (ConfigGetParam(WEB_PW_KEY, v, sizeof v) != CONFIG_OK)
        return -1;
    if (strcmp(v, WEB_PW_HASHED) != 0) {
        // An older password: the CRC-16 of it, read with automatic base
        // (text that is no number counts as 0).
        unsigned long want = strtoul(v, nullptr, 0);
        if (want != crc_of(pw))
            return 0;
        if (WebPasswordSet(pw) == 0)
            ConfigCommit();
        return 1;
    }
    char h[100];
    if (ConfigGetParam(WEB_PW_HASH_KEY, h, sizeof h) != CONFIG_OK)
        return 0;
    std::string st = h;
    size_t a = st.find(':'), b = st.rfind(':');
    if (a == std::string::npos || b == a)
        return 0;
    int iter = atoi(st.substr(0, a).c_str());
    unsigned char salt[kPwSaltBytes], want[kPwHashBytes], got[kPwHashBytes];
    if (iter < 1 || iter > 10000000 || !unhex(st.substr(a + 1, b - a - 1), salt, sizeof salt) ||
        !unhex(st.substr(b + 1), want, sizeof want) || !pbkdf2(pw, salt, iter, got))
        return 0;
    int ok = CRYPTO_memcmp(want, got, sizeof want) == 0;
    OPENSSL_cleanse(got, sizeof got);
    return ok;
}

bool WebLoginAllowed(uint32_t addr, uint32_t now)
{
    std::lock_guard<std::mutex> g(g_throttleLock);
    for (const auto& t : g_throttle)
        if (t.fails && t.addr == addr)
            return now > t.until;   // a whole delay, whatever the fraction of a second
    return true;
}

void WebLoginFailed(uint32_t addr, uint32_t now)
{
    std::lock_guard<std::mutex> g(g_throttleLock);
    Throttle* slot = nullptr;
    for (auto& t : g_throttle)
        if (t.fails && t.addr == addr)
            slot = &t;
    if (!slot) {
        // A free entry, else the one whose delay ends first.
        slot = &g_throttle[0];
        for (auto& t : g_throttle) {
            if (!t.fails) {
                slot = &t;
                break;
            }
            if (t.until < slot->until)
                slot = &t;
        }
        *slot = Throttle{addr, 0, 0};
    }
    if (slot->fails < 31)
        ++slot->fails;
    uint32_t delay = slot->fails >= 7 ? 60 : (1u << (slot->fails - 1));
    if (delay > 60)
        delay = 60;
    slot->until = now + delay;
}

void WebLoginSucceeded(uint32_t addr)
{
    std::lock_guard<std::mutex> g(g_throttleLock);
    for (auto& t : g_throttle)
        if (t.addr == addr)
            t = Throttle{};
}

void WebLoginReset()
{
    std::lock_guard<std::mutex> g(g_throttleLock);
    for (auto& t : g_throttle)
        t = Throttle{};
}

bool WebIsSecretName(const char* name)
{
    static const char* const kParts[] = {"PWVAL",  "PWHASH", "PASSWORD", "PASSWD",
                                         "SECRET", "KEY",    "WORD",     "LINKAUTH"};
    std::string up;
    for (const char* p = name; *p; ++p)
        up += (char)toupper((unsigned char)*p);
    for (const char* part : kParts)
        if (up.find(part) != std::string::npos)
            return true;
    return false;
}

bool WebIsPlainPageName(const char* name)
{
    size_t n = strlen(name);
    if (n == 0 || n > 199 || strstr(name, "..") || name[0] == '.')
        return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (!isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool WebIsDottedIpv4(const char* text)
{
    in_addr a{};
    return text && inet_pton(AF_INET, text, &a) == 1;
}

std::string WebFormatLogTemplate(const char* tmpl, int count, const char* const texts[3])
{
    std::string out;
    int arg = 0;
    for (const char* p = tmpl; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* q = p + 1;
        bool left = false, zero = false;
        while (*q && strchr("-+ #0", *q)) {
            left |= *q == '-';
            zero |= *q == '0';
            ++q;
        }
        int width = 0;
        while (*q >= '0' && *q <= '9') {
            if (width < 100)
                width = width * 10 + (*q - '0');
            ++q;
        }
        char conv = *q;
        bool intConv = conv && strchr("diu", conv);
        std::string value;
        if (arg == 0 && intConv) {
            value = std::to_string(conv == 'u' ? (long long)(unsigned)count : (long long)count);
        } else if (arg >= 1 && arg <= 3 && conv == 's') {
            value = texts[arg - 1];
        } else {
            out.append(p, q - p + (conv ? 1 : 0));
            p = conv ? q + 1 : q;
            continue;
        }
        if (width > 100)
            width = 100;
        std::string pad((size_t)width > value.size() ? width - value.size() : 0,
                        zero && !left && intConv ? '0' : ' ');
        if (left)
            out += value + pad;
        else if (!pad.empty() && pad[0] == '0' && !value.empty() && value[0] == '-')
            out += "-" + pad + value.substr(1);
        else
            out += pad + value;
        ++arg;
        p = q + 1;
    }
    return out;
}

int WebCreateLogFile()
{
    struct stat st;
    if (plat_stat(kLogFile, &st) == 0)
        plat_unlink(kLogFile);
    return plat_open(kLogFile, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int DefaultWebSubstCallback(HttpSubstParam* p)
{
    p->szValue[0] = 0;
    const char* n = p->pchName;
    auto put = [p](const char* v) { snprintf(p->szValue, sizeof p->szValue - 1, "%s", v); };
    if (strcmp(n, ".PASSWORD") == 0) {
        put(WebPasswordIsSet() ? "Y" : "");
    } else if (strncmp(n, "CFGPARAMNAME", 12) == 0 && n[12] >= '0' && n[12] <= '9') {
        char name[100];
        if (ConfigGetParamName(atoi(n + 12), name, sizeof name) == CONFIG_OK)
            put(name);
    } else if (!strcmp(n, "APPSWVERSION") || !strcmp(n, "ROMAVERSION") || !strcmp(n, "ROMBVERSION") ||
               !strcmp(n, "ROMATYPE") || !strcmp(n, "ROMBTYPE") || !strcmp(n, "MAC")) {
        // Recognised, given no value.
    } else if (strcmp(n, "SYSUPTIME") == 0) {
        put(g_acSysTimeText);
    } else if (strcmp(n, "IF0CONNSTATUS") == 0) {
        put("Up");
    } else if (strcmp(n, "SWREVISION") == 0) {
        snprintf(p->szValue, sizeof p->szValue - 1, "%s - %s", "4.0Ja", "27 OCT 2009");
    } else if (strcmp(n, "BOOTVER") == 0) {
        char name[256] = "board_version", value[256] = "";
        if (bootenv_get(name, value, -1) == 0 && value[0])
            put(value);
        else
            put("N/A");
    } else if (strcmp(n, "BDISSUE") == 0) {
        put(std::to_string(g_oBoardIssue).c_str());
    } else if (strcmp(n, "UTILNAME") == 0 || strcmp(n, "GWPORTTYPE") == 0) {
        put(g_acBoardModel);
    } else if (!WebIsSecretName(n)) {
        char v[199];
        if (ConfigGetParam(n, v, sizeof v) == CONFIG_OK)
            put(v);
    }
    return 1;
}

int DefaultWebPostCallback(HttpSocket* s, HttpPostVars* vars)
{
    snprintf(vars->szRedirect, sizeof vars->szRedirect, "%s", "index.htm");
    int result = 0;
    // A form that chooses DHCP leaves the fixed address cleared, whatever
    // address fields it carries and in whatever order.
    const char* mode = posted(vars, "IF0DHCP");
    bool dhcp = mode && strcmp(mode, "DHCP") == 0;
    for (int i = 0; i < vars->iCount; ++i) {
        const char* name = vars->axPairs[i].pchName;
        const char* value = vars->axPairs[i].pchValue;
        print_pair(name, value);
        if (dhcp && is_boot_address(name)) {
            CONS_Printf("%s not taken: DHCP chosen\r\n", name);
        } else if (strcmp(name, "REDIRECT") == 0 || strcmp(name, ".REDIRECT") == 0) {
            set_redirect(vars, value);
        } else if (strcmp(name, "NEWPASSWORD") == 0) {
            if (!may_change_password(s, vars, value)) {
                ConfigCommit();
                return 0;
            }
            if (!value[0]) {
                ConfigSetParam(WEB_PW_KEY, "");
                ConfigSetParam(WEB_PW_HASH_KEY, "");
                ConfigCommit();
                return HTTPPOST_AUTH_OFF;
            }
            if (WebPasswordSet(value) != 0) {
                CONS_Printf("Web password not stored\r\n");
                return 0;
            }
            ConfigCommit();
            return HTTPPOST_AUTH_ON;
        } else if (strcmp(name, ".PASSWORD") == 0) {
            uint32_t peer = _HttpPeerAddr(s);
            uint32_t now = _HttpNow();
            if (!WebLoginAllowed(peer, now)) {
                CONS_Printf("password try too soon after a failure\r\n");
                continue;
            }
            int rc = WebPasswordCheck(value);
            if (rc == 1) {
                WebLoginSucceeded(peer);
                result = HTTPPOST_LOGIN_OK;
            } else if (rc == 0) {
                WebLoginFailed(peer, now);
                CONS_Printf("password did not match\r\n");
            }
        } else if (strcmp(name, "RESET") == 0) {
            web_reset();
        } else if (strcmp(name, "LOGVIEW") == 0) {
            printf("LOGVIEW \r\n");
            fflush(stdout);
            result = WebLogView(s, vars);
            break;
        } else {
            store_field(s, name, value);
        }
    }
    ConfigCommit();
    return result;
}

uint32_t WebUploadLimit()
{
    return DownloadMaxImage();
}

int DefaultWebUploadCallback(int, int, const char*, uint8_t, const uint8_t*, int)
{
    return 0;
}

int WebLogView(HttpSocket* s, HttpPostVars* vars)
{
    int options = 0;
    const char* texts[3] = {"", "", ""};
    for (int i = 1; i < vars->iCount; ++i) {
        const char* n = vars->axPairs[i].pchName;
        if (strcmp(n, "FILEDUMP_OPT") == 0) {
            options |= 4;
            texts[0] = "checked";
        } else if (strcmp(n, "LAST_OPT") == 0) {
            options |= 2;
            texts[1] = "checked";
        } else if (strcmp(n, "STACK_OPT") == 0) {
            options |= 1;
            texts[2] = "checked";
        } else if (strcmp(n, "LOG_CLEAR") == 0) {
            fault_log_access(-3, 0, nullptr, 0, 0);
        }
    }
    int count = fault_log_access(-1, 0, nullptr, 0, 0);
    if (count < 1)
        count = 0;
    if (s->iFile > 0) {
        close(s->iFile);
        s->iFile = 0;
    }
    int fd = WebCreateLogFile();
    printf("merge file open[%d]\r\n", fd);
    fflush(stdout);
    if (fd <= 0)
        return 0;
    if (!WebLoadTemplate("log.htm")) {
        close(fd);
        printf("reset log html file Read fail \r\n");
        fflush(stdout);
        snprintf(vars->szRedirect, sizeof vars->szRedirect, "%s", "log.htm");
        return 0;
    }
    s->iFile = fd;
    write_all(fd, WebFormatLogTemplate(g_szWebTemplate, count, texts));
    std::vector<char> buf(2048);
    Http_Reset_Log(buf.data(), options, fd);
    write_all(fd, kLogTail);
    return HTTPPOST_SEND_PAGE;
}

void Http_Reset_Log(char* buf, int options, int fd)
{
    printf("Http_Reset_Log = [fd=%d, opt=%x]\r\n", fd, options);
    fflush(stdout);
    memset(buf, 0, 2048);
    if (options & 4) {
        int in = plat_open("/fault_log.txt", O_RDONLY | O_CLOEXEC);
        FILE* f = in >= 0 ? fdopen(in, "r") : nullptr;
        if (!f) {
            if (in >= 0)
                close(in);
            write_all(fd, "No S/W fault log<BR>");
            return;
        }
        char line[256];
        while (fgets(line, sizeof line, f))
            write_all(fd, std::string(line) + "<BR>");
        write_all(fd, "<BR>");
        fclose(f);
        return;
    }
    int count = fault_log_access(-1, 0, nullptr, 0, 0);
    int largest = fault_log_access(-2, 0, nullptr, 0, 0);
    if (count < 1 || largest < 1)
        return;
    printf("Http_Reset_Log : size[%d]\r\n", largest);
    fflush(stdout);
    std::vector<char> entry((size_t)largest + 1);
    int first = (options & 2) ? count - 1 : 0;
    for (int n = first; n < count; ++n) {
        int got = fault_log_access(n, 1, entry.data(), options & 1, entry.size());
        if (got < 0)
            continue;
        std::string block = "index(" + std::to_string(n + 1) + ")<BR>" + std::string(60, '*') + "<BR>" +
                            entry_rows(entry.data(), got);
        write_all(fd, block);
    }
}
