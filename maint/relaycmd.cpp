// Relay diagnostics: views of the fastvo module's /proc/driver files, the
// release of every SRTP session and the one-packet capture with its
// decoder. The files come from the module through the platform layer; the
// commands rely only on the markers and line forms the module documents.
//
// DESIGN: the decoder reads every field through a bounds test against the
// captured length; a header that claims more than was captured (IHL, CSRC
// count, RTCP length, SDES item) ends the decode where the bytes end.
#include "maint/relaycmd.h"

#include "maint/maint.h"

#include "gateway/relay.h"
#include "platform/device.h"
#include "platform/vivizaz.h"
#include "sys/cons.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace
{

const char kNoDriver[] = "driver is not support!\n\r";
const char kDumpPath[] = "/proc/driver/relay_dump";

void print_text(const std::string& t)
{
    mnt_PrintChunked(t.data(), static_cast<int>(t.size()));
}

// Decimal digits at t (at least one); false otherwise.
bool decimal(const char* t, unsigned long* v)
{
    if (!std::isdigit(static_cast<unsigned char>(*t)))
        return false;
    unsigned long n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*t)); t++)
        n = n > ULONG_MAX / 10 ? ULONG_MAX : n * 10 + static_cast<unsigned long>(*t - '0');
    *v = n;
    return true;
}

// Bounded big-endian reader over the captured bytes.
struct Packet {
    const uint8_t* p;
    int n;
    bool has(int off, int len) const { return off >= 0 && len >= 0 && off <= n && len <= n - off; }
    uint32_t be(int off, int len) const
    {
        uint32_t v = 0;
        for (int i = 0; i < len; i++)
            v = v << 8 | p[off + i];
        return v;
    }
};

bool fit(const Packet& pk, int off, int len, int lim)
{
    return pk.has(off, len) && off + len <= lim;
}

void dotted(uint32_t a, char* out, size_t size)
{
    std::snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

bool decode_rtp(const Packet& pk, int at, int remaining)
{
    const int n = pk.n;
    if (!fit(pk, at, 12, n))
        return false;
    uint8_t b0 = pk.p[at], b1 = pk.p[at + 1];
    int cc = b0 & 0x0F;
    CONS_Printf("\n\r [rtp head]\n\r");
    CONS_Printf("   version: %d, ext=%s cc=%d\n\r", b0 >> 6, (b0 & 0x10) ? "yes" : "no", cc);
    CONS_Printf("    payload: %d, marker=%s\n\r", b1 & 0x7F, (b1 & 0x80) ? "yes" : "no");
    CONS_Printf("   sequence: %u\n\r", pk.be(at + 2, 2));
    CONS_Printf("  timestamp: %ul\n\r", pk.be(at + 4, 4));
    CONS_Printf("       ssrc: %08x\n\r", pk.be(at + 8, 4));
    remaining -= 12;
    for (int i = 0; i < cc; i++) {
        if (!fit(pk, at + 12 + 4 * i, 4, n))
            return false;
        CONS_Printf("       csrc: %08x\n\r", pk.be(at + 12 + 4 * i, 4));
        remaining -= 4;
    }
    CONS_Printf("      p_len: %d\n\r", remaining);
    return true;
}

bool report_blocks(const Packet& pk, int at, int from, int plen, int lim)
{
    for (int o = from; plen - o >= 24; o += 24) {
        int b = at + o;
        if (!fit(pk, b, 24, lim))
            return false;
        CONS_Printf("   [report block]\n\r");
        CONS_Printf("             ssrc: %08x\n\r", pk.be(b, 4));
        CONS_Printf("    fraction lost: %d\n\r", static_cast<int>(pk.be(b + 4, 1)));
        CONS_Printf("      cum. number: %d\n\r", static_cast<int>(pk.be(b + 5, 3)));
        CONS_Printf("      seq. cycles: %d\n\r", static_cast<int>(pk.be(b + 8, 2)));
        CONS_Printf("   highest cycles: %d\n\r", static_cast<int>(pk.be(b + 10, 2)));
        CONS_Printf("       int-jitter: %ul\n\r", pk.be(b + 12, 4));
        CONS_Printf("     last SR time: %ul\n\r", pk.be(b + 16, 4));
        CONS_Printf("         SR delay: %ul\n\r", pk.be(b + 20, 4));
    }
    return true;
}

bool decode_sdes(const Packet& pk, int at, int plen, int lim)
{
    CONS_Printf("  source description packet\n\r");
    for (int o = 4; plen - o > 5;) {
        int c = at + o;
        if (!fit(pk, c, 6, lim))
            return false;
        int len = pk.p[c + 5];
        CONS_Printf("             ssrc: %08x\n\r", pk.be(c, 4));
        CONS_Printf("            cname: %d\n\r", pk.p[c + 4]);
        CONS_Printf("              len: %d\n\r", len);
        if (len == 0)
            break;
        // The item text as far as it was captured inside this packet.
        int room = lim - (c + 6);
        int shown = len < room ? len : room;
        const char* text = reinterpret_cast<const char*>(pk.p + c + 6);
        CONS_Printf("             name: %.*s\n\r",
                    static_cast<int>(strnlen(text, static_cast<size_t>(shown))), text);
        if (shown < len)
            return false;
        o += len + 6;
    }
    return true;
}

bool decode_rtcp(const Packet& pk, int at, int remaining)
{
    for (int off = 0; off < remaining;) {
        int p = at + off;
        // The packet's bytes: its own length, cut to what was captured.
        int lim = at + remaining < pk.n ? at + remaining : pk.n;
        if (!fit(pk, p, 4, lim))
            return false;
        CONS_Printf("\n\r [rtcp head]\n\r");
        int plen = (static_cast<int>(pk.be(p + 2, 2)) + 1) * 4;
        if (p + plen < lim)
            lim = p + plen;
        int type = pk.p[p + 1];
        switch (type) {
        case 200:
            CONS_Printf("  [sender report packet]\n\r");
            if (!fit(pk, p + 4, 24, lim))
                return false;
            CONS_Printf("       ssrc: %08x\n\r", pk.be(p + 4, 4));
            CONS_Printf("   NTP time: %08x%08x\n\r", pk.be(p + 8, 4), pk.be(p + 12, 4));
            CONS_Printf("  timestamp: %ul\n\r", pk.be(p + 16, 4));
            CONS_Printf("    packets: %ul\n\r", pk.be(p + 20, 4));
            CONS_Printf("     octets: %ul\n\r", pk.be(p + 24, 4));
            if (!report_blocks(pk, p, 28, plen, lim))
                return false;
            break;
        case 201:
            CONS_Printf("  receiver report packet\n\r");
            if (!fit(pk, p + 4, 4, lim))
                return false;
            CONS_Printf("       ssrc: %08x\n\r", pk.be(p + 4, 4));
            if (!report_blocks(pk, p, 8, plen, lim))
                return false;
            break;
        case 202:
            if (!decode_sdes(pk, p, plen, lim))
                return false;
            break;
        case 203:
            CONS_Printf("  goodbye packet\n\r");
            break;
        case 204:
            CONS_Printf("  application defined packet\n\r");
            break;
        default:
            CONS_Printf("  unknown packet\n\r");
            break;
        }
        CONS_Printf("   rtcp_len: %d\n\r", plen);
        off += plen;
    }
    return true;
}

// The capture's header line: link-layer length, seconds, microseconds.
void capture_line(const std::string& t, int* link, unsigned long* sec, unsigned long* usec)
{
    *link = 0;
    *sec = *usec = 0;
    size_t d = t.find("dev_len=");
    if (d != std::string::npos)
        *link = std::atoi(t.c_str() + d + 8);
    size_t m = t.find("time=");
    if (m != std::string::npos) {
        char* end = nullptr;
        *sec = std::strtoul(t.c_str() + m + 5, &end, 10);
        if (end && *end == 'l')
            end++;
        *usec = std::strtoul(end, nullptr, 10);
    }
}

void print_usage()
{
    static const char* const kUsage[] = {
        "simple packet snapshot\n\r",
        " usage : rd[ump] port=port-num [ip=ip-address] [src|dest] [rx|tx]\n\r",
        "              [crypto] [stop] [decode] [esp|udpencap|rtp|rtcp] [wait=tenths]\n\r",
        "  arguments:\n\r",
        "   port-num: the udp port to capture\n\r",
        "   ip-address: ip address in dotted decimal, default=local\n\r",
        "   src|dest: target in ip/udp layer, source or destination, default=dest\n\r",
        "   rx|tx: machine in tcp/ip machines, rx or tx machine, default=rx\n\r",
        "   crypto: before the crypto engine or after, default=after crypto engine\n\r",
        "   decode: decode rtp/rtcp header information, default=not\n\r",
        "   esp|udpencap|rtp|rtcp: specifies the packet type\n\r",
        "   wait: waiting time in tenths of a second, default=1 (0.1 second)\n\r",
        "   stop: deactivate capture\n\r",
    };
    for (const char* l : kUsage)
        CONS_Printf("%s", l);
}

int hexval(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Shows a taken capture: hex lines, capture time, and the decode.
void show_capture(const std::string& t, size_t hexAt, bool decode, RdType type)
{
    std::vector<uint8_t> bytes;
    for (size_t i = hexAt; i + 1 < t.size(); i += 2) {
        int hi = hexval(t[i]), lo = hexval(t[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    for (size_t off = 0; off < bytes.size(); off += 16) {
        char line[16 * 3 + 1];
        int n = 0;
        for (size_t i = off; i < off + 16 && i < bytes.size(); i++)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", bytes[i]);
        line[n] = 0;
        CONS_Printf("%04x:%s\n\r", static_cast<unsigned>(off), line);
        usleep(1);
    }
    int link;
    unsigned long sec, usec;
    capture_line(t, &link, &sec, &usec);
    time_t s = static_cast<time_t>(sec);
    struct tm tm = {};
    localtime_r(&s, &tm);
    CONS_Printf("capture time: %04d/%02d/%02d, %02d:%02d:%02d-%u.%u \n\r", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(usec / 1000),
                static_cast<unsigned>(usec % 1000));
    if (decode)
        mnt_DecodeCapture(bytes.data(), static_cast<int>(bytes.size()), link, type);
}

} // namespace

int mnt_ReadProcFile(std::string* text, const char* path)
{
    text->clear();
    ssize_t n = vivizaz_proc_read(path, text);
    if (n < 0) {
        text->clear();
        return -errno;
    }
    return static_cast<int>(text->size());
}

int mnt_WriteRelayDump(const char* text)
{
    if (!text)
        return -1;
    ssize_t n = vivizaz_proc_write(kDumpPath, text, std::strlen(text));
    return n < 0 ? -errno : static_cast<int>(n);
}

const char* mnt_FindOption(const CliLine* line, const char* pattern)
{
    for (int i = 1; i < line->argc; i++) {
        const char* hit = std::strstr(line->argv[i], pattern);
        if (hit)
            return hit;
    }
    return nullptr;
}

void mnt_Srtp(CliLine* line)
{
    if (line->argc < 2) {
        CONS_Printf("\n\r [usage] srtp [tx|rx|all] [rtp|rtcp]");
        return;
    }
    const char* w1 = line->argv[1];
    if (std::strcmp(w1, "release") == 0) {
        if (line->argc > 2 && std::strcmp(line->argv[2], "all") == 0) {
            for (uint32_t dir : {0u, 4u}) {
                srtp_delete_req rec = {};
                rec.flags = dir;
                dev_ioctl(g_iFastvoFd, SRTP_IOC_DELETE, &rec);
            }
        }
        return;
    }
    bool all = std::strcmp(w1, "all") == 0;
    bool rx = all || std::strcmp(w1, "rx") == 0;
    bool tx = all || std::strcmp(w1, "tx") == 0;
    if (!rx && !tx)
        return;
    std::string t;
    if (mnt_ReadProcFile(&t, "/proc/driver/relay_srtp") <= 0)
        return;
    const char* want = line->argc > 2 ? line->argv[2] : nullptr;
    for (int pass = 0; pass < 2; pass++) {
        if ((pass == 0 && !rx) || (pass == 1 && !tx))
            continue;
        const std::string mark = pass == 0 ? " [RX INFO(index=" : " [TX INFO(index=";
        const std::string endm = pass == 0 ? " [RX INFO(end)]" : " [TX INFO(end)]";
        size_t stop = t.find(endm);
        size_t limit = stop == std::string::npos ? t.size() : stop;
        for (size_t at = t.find(mark); at != std::string::npos && at < limit;) {
            size_t next = t.find(mark, at + 1);
            size_t end = next == std::string::npos || next > limit ? limit : next;
            std::string sec = t.substr(at, end - at);
            if (!want || sec.find(want) != std::string::npos)
                print_text(sec);
            at = next;
        }
        if (stop != std::string::npos)
            CONS_Printf("%s\n\r", endm.c_str());
    }
}

void mnt_RelayPorts(CliLine* line)
{
    CONS_Printf("\r\n");
    if (line->argc < 2) {
        CONS_Printf("\n\r [usage] rp[ort] port-number|all");
        return;
    }
    std::string t;
    if (mnt_ReadProcFile(&t, "/proc/driver/relay_ports") <= 0) {
        CONS_Printf("%s", kNoDriver);
        return;
    }
    if (std::strcmp(line->argv[1], "all") == 0) {
        print_text(t);
        return;
    }
    unsigned long port = 0;
    if (!decimal(line->argv[1], &port))
        port = 0;
    char key[32];
    std::snprintf(key, sizeof key, "%5lu:", port);
    size_t eol = t.find("\n\r");
    if (eol == std::string::npos) {
        CONS_Printf("un-recognized format!\n\r");
        return;
    }
    // A head's line begins a line of the text.
    size_t at = std::string::npos;
    for (size_t from = eol; (from = t.find("\n\r", from)) != std::string::npos; from += 2) {
        if (t.compare(from + 2, std::strlen(key), key) == 0) {
            at = from + 2;
            break;
        }
    }
    if (at == std::string::npos) {
        CONS_Printf("%lu, not registered relay port!\n\r", port);
        return;
    }
    size_t end = t.find("\n\r", at);
    if (end == std::string::npos)
        end = t.size();
    CONS_Printf("%s\n\r", t.substr(0, eol).c_str());
    CONS_Printf("%s\n\r", t.substr(at, end - at).c_str());
}

void mnt_RelayCrypt(CliLine*)
{
    CONS_Printf("\r\n");
    std::string t;
    if (mnt_ReadProcFile(&t, "/proc/driver/relay_crypt") <= 0) {
        CONS_Printf("%s", kNoDriver);
        return;
    }
    print_text(t);
}

void mnt_RelayStat(CliLine*)
{
    std::string t;
    if (mnt_ReadProcFile(&t, "/proc/driver/relay_stat") <= 0) {
        CONS_Printf("\r\n");
        CONS_Printf("%s", kNoDriver);
        return;
    }
    size_t at = t.find("TOTAL PACKETS:");
    if (at == std::string::npos)
        return;
    unsigned long v[5] = {};
    if (std::sscanf(t.c_str() + at + 15, "%lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
        return;
    CONS_Printf("\r\n");
    CONS_Printf(" STAT:         RX         TX       DROP  DROP_SSRC     MC_GEN\n\r");
    CONS_Printf("       %10lu %10lu %10lu %10lu %10lu\n\r", v[0], v[1], v[2], v[3], v[4]);
}

void mnt_DecodeCapture(const uint8_t* pkt, int n, int L, RdType type)
{
    Packet pk = {pkt, n < 0 ? 0 : n};
    int remaining = pk.n;
    if (!fit(pk, 0, 14, pk.n))
        return;
    CONS_Printf("\n\r [ethernet head]\n\r");
    CONS_Printf("   dest-mac: %02x%02x%02x%02x%02x%02x\n\r", pkt[0], pkt[1], pkt[2], pkt[3], pkt[4], pkt[5]);
    CONS_Printf("    src-mac: %02x%02x%02x%02x%02x%02x\n\r", pkt[6], pkt[7], pkt[8], pkt[9], pkt[10],
                pkt[11]);
    CONS_Printf("       type: %04x\n\r", pk.be(12, 2));
    CONS_Printf("       len : %d\n\r", pk.n);
    remaining -= L;
    if (!fit(pk, L, 20, pk.n))
        return;
    int H = (pkt[L] & 0x0F) * 4;
    char src[16], dst[16];
    dotted(pk.be(L + 12, 4), src, sizeof src);
    dotted(pk.be(L + 16, 4), dst, sizeof dst);
    CONS_Printf("\n\r [ip head]\n\r");
    CONS_Printf("    version: %d\n\r", pkt[L] >> 4);
    CONS_Printf("     hd_len: %d\n\r", H);
    CONS_Printf("        tos: %02x\n\r", pkt[L + 1]);
    CONS_Printf("      t_len: %d\n\r", static_cast<int>(pk.be(L + 2, 2)));
    CONS_Printf("         id: %04x\n\r", pk.be(L + 4, 2));
    CONS_Printf("        ttl: %02x\n\r", pkt[L + 8]);
    CONS_Printf("   protocol: %d\n\r", pkt[L + 9]);
    CONS_Printf("   checksum: %04x\n\r", pk.be(L + 10, 2));
    CONS_Printf("     src-ip: %s\n\r", src);
    CONS_Printf("    dest-ip: %s\n\r", dst);
    remaining -= H;
    int u = L + H;
    if (!fit(pk, u, 8, pk.n))
        return;
    CONS_Printf("\n\r [udp head]\n\r");
    CONS_Printf("   src-port: %d\n\r", static_cast<int>(pk.be(u, 2)));
    CONS_Printf("  dest-port: %d\n\r", static_cast<int>(pk.be(u + 2, 2)));
    CONS_Printf("      t_len: %d\n\r", static_cast<int>(pk.be(u + 4, 2)));
    CONS_Printf("   checksum: %04x\n\r", pk.be(u + 6, 2));
    remaining -= 8;
    if (pkt[L + 9] != 17)
        return;
    int P = u + 8;
    switch (type) {
    case RdType::Esp:
        break;
    case RdType::UdpEncap:
        if (!fit(pk, P, 8, pk.n))
            return;
        CONS_Printf("\n\r [udp-encapsulated]\n\r");
        CONS_Printf("        spi: %08x\n\r", pk.be(P, 4));
        CONS_Printf("   sequence: %08x\n\r", pk.be(P + 4, 4));
        break;
    case RdType::Rtp:
        decode_rtp(pk, P, remaining);
        break;
    case RdType::Rtcp:
        decode_rtcp(pk, P, remaining);
        break;
    }
}

void mnt_ProcRelayDump(CliLine* line)
{
    CONS_Printf("\r\n");
    if (line->argc < 2 || mnt_FindOption(line, "?") || mnt_FindOption(line, "h") ||
        mnt_FindOption(line, "help")) {
        print_usage();
        return;
    }
    if (mnt_FindOption(line, "stop")) {
        mnt_WriteRelayDump("stop");
        CONS_Printf("disable snapshot...\n\r");
        return;
    }
    uint32_t ip;
    if (const char* o = mnt_FindOption(line, "ip=")) {
        struct in_addr a;
        if (inet_pton(AF_INET, o + 3, &a) != 1) {
            CONS_Printf(" invalid ip-address!\n\r");
            return;
        }
        ip = ntohl(a.s_addr);
    } else {
        ip = ntohl(GetLocalIpAddr());
    }
    const char* po = mnt_FindOption(line, "port=");
    unsigned long portv = 0;
    if (!po || !decimal(po + 5, &portv)) {
        CONS_Printf("port number was not specified!\n\r");
        return;
    }
    uint16_t port = static_cast<uint16_t>(portv);
    bool src = mnt_FindOption(line, "src") != nullptr;
    bool tx = mnt_FindOption(line, "tx") != nullptr;
    bool crypto = mnt_FindOption(line, "crypto") != nullptr;
    bool decode = mnt_FindOption(line, "decode") != nullptr;
    RdType type;
    if (mnt_FindOption(line, "esp"))
        type = RdType::Esp;
    else if (mnt_FindOption(line, "udpencap"))
        type = RdType::UdpEncap;
    else if (mnt_FindOption(line, "rtcp"))
        type = RdType::Rtcp;
    else if (mnt_FindOption(line, "rtp"))
        type = RdType::Rtp;
    else
        type = (port & 1) ? RdType::Rtcp : RdType::Rtp;
    long polls = 100;
    if (const char* wo = mnt_FindOption(line, "wait=")) {
        unsigned long secs = 0;
        if (decimal(wo + 5, &secs))
            polls = secs > static_cast<unsigned long>(INT32_MAX / 100) ? INT32_MAX
                                                                       : static_cast<long>(secs) * 100;
    }
    char cmd[96];
    std::snprintf(cmd, sizeof cmd, "ip=%x port=%d %s dir=%s %s", ip, port, src ? "src" : "dest",
                  tx ? "tx" : "rx", crypto ? "crypto" : "no");
    int rc = mnt_WriteRelayDump(cmd);
    if (rc < 0) {
        CONS_Printf("mnt_ProcRelayDump, write, status=%d\n\r", rc);
        return;
    }
    std::string t;
    for (; polls > 0; polls--) {
        usleep(1000);
        int n = mnt_ReadProcFile(&t, kDumpPath);
        if (n < 0) {
            CONS_Printf("mnt_ProcRelayDump, read, status=%d\n\r", n);
            return;
        }
        size_t at = t.find("packet:");
        if (at != std::string::npos && at + 7 < t.size()) {
            show_capture(t, at + 7, decode, type);
            break;
        }
    }
    mnt_WriteRelayDump("stop");
}
