// Engineering debug words (Maint_DebugCommand).
//
// The interpreter hands over the words of a line joined without blanks;
// the handler drops any blank left, keeps at most 99 characters, and
// compares the start of that cleaned text with each word in a fixed order.
// Arguments sit at fixed positions after the word. Every number read at a
// position must be made of digits and lie inside the table it indexes;
// otherwise the word prints its usage and changes nothing. The words that
// copy a port's audio or packets elsewhere (retdm, redir, udtrace) are
// written to the maintenance log with the source of the session that used
// them.
//
// Texts printed through trace() are the gateway's trace texts (module 5,
// level 6: shown while its threshold is 6 or lower); the others always.
#include "maint/debugcmd.h"

#include "maint/lmon.h"
#include "maint/psumon.h"

#include "VOCE/common/voce/ut.h"
#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/dspchan.h"
#include "gateway/dspcmd.h"
#include "gateway/dspevent.h"
#include "gateway/hooks.h"
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "gateway/netcfg.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/startup.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/systone.h"
#include "platform/board.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/faultlog.h"
#include "sys/line.h"
#include "sys/rawpkt.h"
#include "web/download.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

#define trace(...) UT_TRACE(UT_MOD_APP, 6, __VA_ARGS__)

// The cleaned text of one call.
struct Text {
    char t[100]; // blank-free, zero-filled behind the text
    int len;     // characters kept
};

struct Word {
    const char* name;
    int (*run)(const Text& x);
    const char* usage; // argument form printed for a malformed word
};

const Word* g_word; // the word being run (maintenance thread only)

// The gateway's option bytes and words are read by its other threads
// without a lock: each store here is one atomic store.
template <typename T, typename V> void put(T& var, V value)
{
    __atomic_store_n(&var, static_cast<T>(value), __ATOMIC_RELAXED);
}

template <typename T> T get(const T& var)
{
    return __atomic_load_n(&var, __ATOMIC_RELAXED);
}

int usage()
{
    CONS_Printf("usage : %s%s\r\n", g_word->name, g_word->usage);
    return 1;
}

// n decimal digits from position pos; false when one is not a digit.
bool digits(const Text& x, int pos, int n, unsigned* out)
{
    unsigned v = 0;
    for (int i = 0; i < n; i++) {
        char c = x.t[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *out = v;
    return true;
}

// A port slot of n digits at pos, below 32.
bool port_at(const Text& x, int pos, int n, uint8_t* port)
{
    unsigned v;
    if (!digits(x, pos, n, &v) || v >= 32)
        return false;
    *port = static_cast<uint8_t>(v);
    return true;
}

int hexdigit(char c, bool upper)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (upper && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 12 hexadecimal characters at pos; upper-case letters only when asked.
bool mac_at(const Text& x, int pos, bool upper, uint8_t* mac)
{
    for (int i = 0; i < 6; i++) {
        int hi = hexdigit(x.t[pos + 2 * i], upper), lo = hexdigit(x.t[pos + 2 * i + 1], upper);
        if (hi < 0 || lo < 0)
            return false;
        mac[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

void create_channel(uint8_t port)
{
    if (get(g_uiConId[port]) < 0)
        Voce_Create_Channel(port);
}

void send_cmds(uint8_t port, std::initializer_list<uint8_t> cmds)
{
    for (uint8_t c : cmds)
        Set_PassThru_Cmd(port, c);
}

// Word 4 of record cmd, read or changed under the table's lock: the
// senders copy records under it on other threads.
uint16_t word4(int cmd)
{
    uint16_t v = 0;
    PassThru_Locked([&] { v = g_stPassThruCmds[cmd].ausFifo[4]; });
    return v;
}

void set_word4(int cmd, uint16_t value)
{
    PassThru_Locked([&] { g_stPassThruCmds[cmd].ausFifo[4] = value; });
}

// Word 4 of record cmd with the bits of mask replaced by bits.
void change_word4(int cmd, uint16_t mask, uint16_t bits)
{
    PassThru_Locked([&] {
        uint16_t& w = g_stPassThruCmds[cmd].ausFifo[4];
        w = static_cast<uint16_t>((w & ~mask) | bits);
    });
}

void config_set(const char* key, const char* value)
{
    ConfigSetParam(key, value);
    ConfigCommit();
}

// Where the console is used from: "console" or "tcp a.b.c.d:port".
void session_source(char* out, size_t size)
{
    std::snprintf(out, size, "console");
    int32_t line = CONS_OutGetLine(0);
    if (line <= 0)
        return;
    LmonSession* s = LMON_FindSessionByLine(line);
    if (!s || s->socket < 0)
        return;
    sockaddr_in peer = {};
    socklen_t n = sizeof peer;
    if (getpeername(s->socket, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET)
        return;
    char a[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, a, sizeof a);
    std::snprintf(out, size, "tcp %s:%u", a, ntohs(peer.sin_port));
}

// A report of the maintenance log for a word that sends a port's media
// elsewhere: the word as typed (control characters shown as '?') and where
// it came from. Kept apart from the crash reports of the fault log.
void audit(const Text& x)
{
    char src[64];
    session_source(src, sizeof src);
    char word[sizeof x.t];
    for (size_t i = 0; i < sizeof word; i++) {
        unsigned char c = static_cast<unsigned char>(x.t[i]);
        word[i] = c == 0 ? 0 : (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
    }
    char text[sizeof word + 96];
    std::snprintf(text, sizeof text, "maint debug word \"%s\" from %s\n", word, src);
    maint_log_note(text);
}

void print_macs(const uint8_t* dest)
{
    const uint8_t* m = g_oMacAddress;
    trace("Board Mac : %02x %02x %02x %02x %02x %02x \r\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    trace("Dest  Mac : %02x %02x %02x %02x %02x %02x \r\n", dest[0], dest[1], dest[2], dest[3], dest[4],
          dest[5]);
}

// Destination MAC into words 5-7, own MAC into words 8-10, address order.
void write_macs(int record, const uint8_t* dest)
{
    PassThru_Locked([&] {
        uint16_t* w = g_stRedirectCmds[record].ausFifo;
        for (int i = 0; i < 3; i++) {
            w[5 + i] = static_cast<uint16_t>(dest[2 * i] | dest[2 * i + 1] << 8);
            w[8 + i] = static_cast<uint16_t>(g_oMacAddress[2 * i] | g_oMacAddress[2 * i + 1] << 8);
        }
    });
}

// A watchdog change; while a download runs the state found is put back.
void watchdog_change(void (*change)())
{
    uint8_t found = g_oWatchdogEnable;
    change();
    if (g_oDownloading)
        found ? Watchdog_Enable() : Watchdog_Disable();
}

// ---- board, link and network words ----

int w_reboot(const Text&)
{
    char v[31] = {}; // up to 29 characters
    if (ConfigGetParam("REBOOT", v, sizeof v) == CONFIG_OK)
        trace("Reboot : %s\r\n", v);
    else
        trace("Reboot : No\r\n");
    return 1;
}

int w_reguni(const Text&)
{
    Send_CSLNK_Registration(1, g_oResetCause);
    return 1;
}

int w_regmul(const Text&)
{
    Send_CSLNK_Registration(0, g_oResetCause);
    return 1;
}

int w_regrd(const Text& x)
{
    static const struct {
        uint8_t reg;
        const char* label;
    } kRegs[] = {{0, "00"}, {1, "01"}, {2, "02"},  {3, "03"},  {4, "04"}, {5, "05"},
                 {6, "06"}, {7, "07"}, {21, "15"}, {27, "1B"}, {31, "1F"}};
    unsigned r = 0xFFFF;
    if (x.t[5] && !digits(x, 5, 2, &r))
        return usage();
    for (const auto& k : kRegs) {
        if (k.reg == r) {
            trace("Registered MAP %02x: %x\r\n", r, Vsp_PhyRead(1, k.reg));
            return 1;
        }
    }
    for (const auto& k : kRegs) {
        uint16_t v = Vsp_PhyRead(1, k.reg);
        trace("Registered MAP %s : %x\r\n", k.label, v);
    }
    return 1;
}

int w_miprd(const Text&)
{
    char v[33] = {}; // up to 31 characters
    if (ConfigGetParam("TAVPIPADDRESS", v, sizeof v) != CONFIG_OK)
        v[0] = 0;
    trace("TAVPIPADDRESS : %s\r\n", v);
    return 1;
}

int w_netinfo(const Text&)
{
    GetLocalNetInfo();
    return 1;
}

int w_tavpset(const Text&)
{
    ConfigSetParam("TAVPIPADDRESS", kDebugTavpAddress);
    CONS_Printf("config set tavpAddress : %s\r\n", kDebugTavpAddress);
    return 1;
}

int w_diswd(const Text&)
{
    watchdog_change(Watchdog_Disable);
    return 1;
}

int w_enawd(const Text&)
{
    watchdog_change(Watchdog_Enable);
    return 1;
}

int w_mexit(const Text&)
{
    g_oExitFlag = 1;
    watchdog_change(Watchdog_Disable);
    return 1;
}

int w_hver(const Text&)
{
    Show_VersionBanner();
    return 1;
}

int w_rdemac(const Text& x)
{
    unsigned d[4];
    for (int i = 0; i < 4; i++)
        if (!digits(x, 6 + i, 1, &d[i]))
            return usage();
    unsigned off = d[0] << 12 | d[1] << 8 | d[2] << 4 | d[3];
    trace("offset=0x%04x\r\n", off);
    Gpio_Ioctl(147, off);
    return 1;
}

int w_getver(const Text&)
{
    Set_PassThru_Cmd_Device(75);
    return 1;
}

int w_alert(const Text& x)
{
    unsigned n;
    if (!digits(x, 5, 2, &n))
        return usage();
    Generate_Alert(static_cast<uint16_t>(n));
    return 1;
}

int w_nmsst(const Text&)
{
    Show_NmsStat();
    return 1;
}

int cabinet(const Text& x, uint8_t on)
{
    unsigned n;
    if (!digits(x, 5, 3, &n))
        return usage();
    put(g_bCabinetCheck, on);
    uint8_t msg[4] = {on, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    PsuMon_SendCtrl(msg, 4);
    return 1;
}

int w_enamc(const Text& x)
{
    return cabinet(x, 1);
}
int w_dismc(const Text& x)
{
    return cabinet(x, 0);
}

// ---- line words ----

int w_lcodec(const Text& x)
{
    bool wr = std::strncmp(x.t + 6, "wr", 2) == 0;
    bool rd = std::strncmp(x.t + 6, "rd", 2) == 0;
    unsigned port;
    if (!((wr && x.len >= 15) || (rd && x.len >= 13)) || !digits(x, 11, 2, &port)) {
        CONS_Printf("\r\n <-- wrong parameter\n");
        return 1;
    }
    const char* kind = x.t + 8;
    uint8_t p = static_cast<uint8_t>(port);
    if (wr) {
        CONS_Printf("\r\n CslnkBuffer = %s\n", x.t);
        if (!std::strncmp(kind, "xop", 3))
            Lcodec_WriteXOP(p);
        else if (!std::strncmp(kind, "sop", 3))
            Lcodec_WriteSOP(p, x.t + 13);
        else if (!std::strncmp(kind, "cop", 3))
            CSLNK_WriteCOPData(p, x.t + 13);
        return 1;
    }
    if (!std::strncmp(kind, "xop", 3))
        Lcodec_ReadXOP(p);
    else if (!std::strncmp(kind, "sop", 3))
        Lcodec_ReadSOP(p);
    else if (!std::strncmp(kind, "cop", 3))
        Lcodec_ReadCOP(p);
    return 1;
}

int w_rdxop(const Text& x)
{
    unsigned c;
    if (!digits(x, 5, 2, &c) || c >= 8)
        return usage();
    trace("\r\nlineLed : %d\r\n, Polar|Msg : %d\r\n Ring|Power :%d\r\n",
          static_cast<uint8_t>(g_abLineLed[c] << 4 | 15), PolarRelayState[c] | g_aucLampByte[c][1],
          RingRelayState[c] | PulseRelayState[c]);
    return 1;
}

int w_linest(const Text&)
{
    Show_LineState();
    return 1;
}

int w_hstate(const Text& x)
{
    unsigned p;
    if (!digits(x, 6, 2, &p))
        return usage();
    if (p < g_oPortCount)
        Show_Handset(static_cast<uint8_t>(p));
    else
        trace("\r\n Port(%d) error!!!\r\n", p);
    return 1;
}

int w_loopd(const Text& x)
{
    static constexpr uint8_t kPulseBits[4] = {0x02, 0x08, 0x20, 0x80};
    uint8_t p;
    if (!port_at(x, 5, 2, &p))
        return usage();
    put(g_wRingPulseLen, 120);
    __atomic_fetch_or(&g_aucRingPulseReq[p / 4], kPulseBits[p % 4], __ATOMIC_RELAXED);
    return 1;
}

int dtmf_tone(const Text& x, const char* label, uint8_t dir)
{
    uint8_t p;
    unsigned d;
    if (!port_at(x, 5, 1, &p) || !digits(x, 6, 1, &d))
        return usage();
    trace("%s : port=%d, tone=%d\r\n", label, p, d + 1);
    Voce_Start_Tone(p, static_cast<uint8_t>(65 + d), dir);
    return 1;
}

int w_dtmfp(const Text& x)
{
    return dtmf_tone(x, "DTMF_SEND PCM", 0);
}
int w_dtmfi(const Text& x)
{
    return dtmf_tone(x, "DTMF_SEND IP", 1);
}

int w_dialt(const Text& x)
{
    uint8_t p;
    unsigned tone;
    if (!port_at(x, 5, 1, &p) || !digits(x, 6, 2, &tone))
        return usage();
    trace("dialtone : port=%d, tone=%d\r\n", p, tone);
    Voce_Start_Tone(p, static_cast<uint8_t>(tone), 0);
    return 1;
}

int w_none(const Text&)
{
    return 1;
}

// ---- trace words ----

int w_dtmfe(const Text&)
{
    g_bDtmfTrace = 1;
    return 1;
}

int w_dtmfd(const Text&)
{
    g_bDtmfTrace = 0;
    return 1;
}

int w_settr(const Text&)
{
    UT_SetDebugLevel(7, 1);
    config_set("SETCONFIGTRACE", "ON");
    g_bBoardTrace = 1;
    return 1;
}

int w_clrtr(const Text&)
{
    UT_SetDebugLevel(7, 6);
    config_set("SETCONFIGTRACE", "OFF");
    g_bBoardTrace = 0;
    return 1;
}

int w_fifoe(const Text&)
{
    trace("UT_SetDebugLevel >>> Fifo VOCE DEBUG\r\n");
    UT_SetDebugLevel(2, 1);
    return 1;
}

int w_vaiee(const Text&)
{
    trace("UT_SetDebugLevel >>> VOCE DEBUG\r\n");
    UT_SetDebugLevel(6, 1);
    return 1;
}

int w_vaidd(const Text&)
{
    trace("UT_SetDebugLevel >>> VOCE NO DEBUG\r\n");
    UT_SetDebugLevel(0, 6);
    return 1;
}

int w_udtrace(const Text& x)
{
    if (x.t[7] == 0 || x.t[7] == '?') {
        trace("udtrace dest[0:ip, 1:mac] pc_mac[0012a1b2c3d4] [pc_ip[10.20.0.9]] \r\n");
        trace("udena port[00-31,32:all port] \r\n");
        trace("uddis port[00-31,32:all port] \r\n");
        return 1;
    }
    unsigned kind;
    uint8_t mac[6];
    if (!digits(x, 7, 1, &kind) || kind > 1 || !mac_at(x, 8, true, mac))
        return usage();
    uint32_t dest = 0;
    const char* ip = x.t + 20;
    if (kind == 0) {
        struct in_addr a;
        if (std::strlen(ip) > 15 || inet_pton(AF_INET, ip, &a) != 1)
            return usage();
        dest = a.s_addr;
    }
    audit(x);
    put(g_oUdTraceDest, kind);
    print_macs(mac);
    if (kind == 0) {
        char local[INET_ADDRSTRLEN];
        struct in_addr l = {g_dwLocalIpAddr};
        inet_ntop(AF_INET, &l, local, sizeof local);
        trace("Local  IP address : %s\r\n", local);
        trace("Dest   IP address : %s\r\n", ip);
        if ((dest & g_dwNetMaskAddr) != (g_dwLocalIpAddr & g_dwNetMaskAddr)) {
            sockaddr_in router = {};
            router.sin_family = AF_INET;
            router.sin_addr.s_addr = g_dwRouterIpAddr;
            uint8_t rmac[6];
            if (arp_resolve(0, &router, rmac, ARP_WAIT, 100) != 0) {
                trace("get hw address failed\r\n");
            } else {
                std::memcpy(mac, rmac, 6);
                char r[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &router.sin_addr, r, sizeof r);
                trace("Router IP address : %s\r\n", r);
                trace("Router  Mac : %02x %02x %02x %02x %02x %02x \r\n", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
            }
        }
    }
    write_macs(static_cast<int>(kind), mac);
    if (kind == 0) {
        // Addresses and ports hold their bytes in network order.
        PassThru_Locked([&] {
            uint16_t* w = g_stRedirectCmds[0].ausFifo;
            std::memcpy(&w[18], &g_dwLocalIpAddr, 4);
            std::memcpy(&w[20], &dest, 4);
            uint16_t port = htons(8000);
            w[22] = port;
            w[23] = port;
        });
    }
    return 1;
}

int ud_enable(const Text& x, uint8_t on)
{
    unsigned p;
    if (!digits(x, 5, 2, &p))
        return usage();
    const char* what = on ? "ENABLE" : "DISABLE";
    if (p <= 31) {
        put(g_oUdTraceEnable[p], on);
        trace("UD Trace >>> %s : port=%d\r\n", what, p);
    } else {
        for (uint8_t& e : g_oUdTraceEnable)
            put(e, on);
        trace("UD Trace >>> %s : all port\r\n", what);
    }
    return 1;
}

int w_uddis(const Text& x)
{
    return ud_enable(x, 0);
}
int w_udena(const Text& x)
{
    return ud_enable(x, 1);
}

int w_udspu(const Text& x)
{
    unsigned p, flag;
    if (!digits(x, 5, 2, &p))
        return usage();
    if (p > 31)
        return 1; // no port: nothing, whatever follows
    if (!digits(x, 7, 1, &flag))
        return usage();
    uint8_t nib = static_cast<uint8_t>(x.t[7] & 0x0F);
    put(g_oUdTraceSpu[p], (get(g_oUdTraceSpu[p]) & 0xF0) | nib);
    trace("UD Trace SPU >>> port=%d, %s\r\n", p, nib ? "ENABLE" : "DISABLE");
    return 1;
}

// ---- DSP channel words ----

int tx_word(const Text& x, bool disable)
{
    uint8_t p;
    if (!port_at(x, 5, 2, &p))
        return usage();
    trace("%s", disable ? "Tx Disable\r\n" : "Tx Enable\r\n");
    if (disable)
        __atomic_fetch_or(&g_wPacket_Tx_Fifo4[p], uint16_t{0x0008}, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&g_wPacket_Tx_Fifo4[p], static_cast<uint16_t>(~0x0008), __ATOMIC_RELAXED);
    trace("g_stPassThruCmds[VOIP_VOICE_OPT_ENABLE].ausFifo[4] = %04x\r\n", word4(VOIP_VOICE_OPT_ENABLE));
    uint16_t now = get(g_wPacket_Tx_Fifo4[p]);
    trace("g_wPacket_Tx_Fifo4[%d] = %04x\r\n", p, now);
    set_word4(VOIP_VOICE_OPT_ENABLE, now);
    Set_PassThru_Cmd(p, VOIP_VOICE_OPT_ENABLE);
    return 1;
}

int w_txdis(const Text& x)
{
    return tx_word(x, true);
}
int w_txena(const Text& x)
{
    return tx_word(x, false);
}

int w_tdmaa(const Text&)
{
    put(g_oTdmLaw, 0);
    config_set("TDMSIDECODEC", "ALAW");
    return 1;
}

int w_tdmuu(const Text&)
{
    put(g_oTdmLaw, 1);
    config_set("TDMSIDECODEC", "ULAW");
    return 1;
}

int w_retdm(const Text& x)
{
    uint8_t p, mac[6];
    if (!port_at(x, 5, 2, &p) || !mac_at(x, 7, false, mac))
        return usage();
    audit(x);
    create_channel(p);
    print_macs(mac);
    write_macs(1, mac);
    Set_PassThru_Cmd(p, 7);
    Set_PassThru_Redirect(1);
    send_cmds(p, {0, 2, 47, 48, 49, 43, 45, 6});
    trace("UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
    return 1;
}

int w_redir(const Text& x)
{
    unsigned mode;
    uint8_t p, mac[6];
    if (!digits(x, 5, 1, &mode) || !port_at(x, 6, 2, &p) || !mac_at(x, 8, false, mac))
        return usage();
    audit(x);
    create_channel(p);
    print_macs(mac);
    write_macs(1, mac);
    Set_PassThru_Cmd(p, 7);
    Set_PassThru_Redirect(1);
    if (mode == 0 || mode == 2) {
        send_cmds(p, {0, 2});
        trace("UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
    }
    if (mode == 1 || mode == 2) {
        send_cmds(p, {43, 45});
        trace("UD_PACKET_REDIRECT_DSPENCAPS >>> \r\n");
    }
    send_cmds(p, {47, 48, 49, 58, 6});
    return 1;
}

int w_setmac(const Text& x)
{
    uint8_t mac[6];
    if (!mac_at(x, 6, false, mac))
        return usage();
    print_macs(mac);
    write_macs(1, mac);
    return 1;
}

int w_setport(const Text& x)
{
    unsigned n;
    if (!digits(x, 7, 2, &n))
        return usage();
    trace("Set Port : %d\r\n", n);
    return 1;
}

int w_settdm(const Text& x)
{
    uint8_t p;
    if (!port_at(x, 6, 2, &p))
        return usage();
    create_channel(p);
    send_cmds(p, {7, 0, 2, 47, 48, 49, 43, 45, 6});
    trace("UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
    return 1;
}

int w_repkt(const Text& x)
{
    uint8_t p;
    if (!port_at(x, 5, 1, &p))
        return usage();
    create_channel(p);
    send_cmds(p, {7, 43, 45, 6});
    trace("UD_TDM_REDIRECT_DSPENCAPS >>> \r\n");
    return 1;
}

// "r" or "t", a one-digit port and a gain index below 47; 0 for another
// letter, -1 for a malformed number.
int gain_args(const Text& x, uint8_t* p, unsigned* gain)
{
    char rt = x.t[5];
    if (rt != 'r' && rt != 't')
        return 0;
    if (!port_at(x, 6, 1, p) || !digits(x, 7, 2, gain) || *gain >= kGainSteps)
        return -1;
    return rt;
}

int w_sgain(const Text& x)
{
    uint8_t p;
    unsigned g;
    int rt = gain_args(x, &p, &g);
    if (rt < 0)
        return usage();
    if (rt == 'r') {
        trace("Set RxGain : port:%d, gain:%d \r\n", p, g);
        Set_PassThru_Gain(p, static_cast<uint8_t>(g));
    } else if (rt == 't') {
        trace("Set TxGain : port:%d, gain:%d \r\n", p, g);
        Set_PassThru_TxGain(p, static_cast<uint8_t>(g), 1);
    }
    return 1;
}

int w_setgn(const Text& x)
{
    uint8_t p;
    unsigned g;
    int rt = gain_args(x, &p, &g);
    if (rt < 0)
        return usage();
    if (rt == 'r')
        CONS_Printf("g_oSetRxGain[%d] = %d\n", p, g);
    else if (rt == 't')
        CONS_Printf("g_oSetTxGain[%d] = %d\n", p, g);
    return 1;
}

int w_ecgain(const Text& x)
{
    uint8_t p;
    unsigned g;
    if (!port_at(x, 6, 1, &p) || !digits(x, 7, 2, &g) || g >= kGainSteps)
        return usage();
    trace("Echo Canceller Digital Gain : %d\r\n", g);
    Set_PassThru_ECGain(p, static_cast<uint8_t>(g));
    return 1;
}

int w_echog(const Text& x)
{
    uint8_t p;
    unsigned i;
    if (!port_at(x, 5, 1, &p) || !digits(x, 6, 2, &i) || i >= kGainSteps)
        return usage();
    set_word4(42, static_cast<uint16_t>(g_asRxGainTable[i]));
    Set_PassThru_Cmd(p, 42);
    return 1;
}

// A port below the port count at pos: the commands, else the error text.
int port_cmds(const Text& x, int pos, std::initializer_list<uint8_t> cmds, const char* extra)
{
    unsigned p;
    if (!digits(x, pos, 2, &p))
        return usage();
    if (p < g_oPortCount) {
        send_cmds(static_cast<uint8_t>(p), cmds);
    } else {
        trace("port[%d] error!!\n", p);
        if (extra)
            trace("%s", extra);
    }
    return 1;
}

int w_dpass(const Text& x)
{
    unsigned p;
    if (digits(x, 5, 2, &p))
        trace("dtmf pass at port[%d] ...\n", p);
    return port_cmds(x, 5, {54, 78}, nullptr);
}

int w_ddetect(const Text& x)
{
    unsigned p;
    if (digits(x, 7, 2, &p))
        trace("dtmf pass at port[%d] ...\n", p);
    return port_cmds(x, 7, {53, 77}, nullptr);
}

int w_dfectune(const Text& x)
{
    return port_cmds(x, 8, {90}, nullptr);
}
int w_dfecquery(const Text& x)
{
    return port_cmds(x, 9, {89}, "uasge : dfecquery port[00~31]\n");
}

int stat_word(const Text& x, void (*show)(uint8_t, uint8_t), const char* name, bool quietUsage)
{
    if (x.t[5] == 0 || x.t[5] == '?') {
        if (!quietUsage)
            trace("vstat portno flag[0, 1]\r\n");
        return 0;
    }
    unsigned p, flag;
    if (!digits(x, 5, 2, &p) || !digits(x, 7, 1, &flag))
        return usage();
    if (p < g_oPortCount)
        show(static_cast<uint8_t>(p), static_cast<uint8_t>(flag));
    else
        trace("%s port[%d] error\r\n", name, p);
    return 1;
}

int w_vstat(const Text& x)
{
    return stat_word(x, Show_VoiceStat, "vstat", false);
}
int w_tstat(const Text& x)
{
    return stat_word(x, Show_FaxStat, "tstat", true);
}

int w_srtpinfo(const Text& x)
{
    unsigned p;
    if (!digits(x, 8, 2, &p))
        return usage();
    if (p < g_oPortCount) {
        trace("SavedConfSrtp[%d].UseFlag1/2 = %d/%d\n", p, SavedConfSrtp[p][0].UseFlag,
              SavedConfSrtp[p][1].UseFlag);
    } else {
        trace("port[%d] error!!\n", p);
        trace("uasge : srtpinfo port[00~31]\n");
    }
    return 1;
}

// ---- fax words ----

int w_t38(const Text& x)
{
    unsigned n;
    if (!digits(x, 3, 2, &n))
        return usage();
    trace("\r\nfax test : %d\r\n", n);
    return 1;
}

int w_faxcmd(const Text&)
{
    CONS_Printf("\r\nFax Option : faxopt\r\n");
    CONS_Printf("Enable ECM Mode : enaecm\r\n");
    CONS_Printf("Disable ECM Moe : disecm\r\n");
    CONS_Printf("Max. datagram size : faxdg xx(port) yyyy(size)\r\n");
    return 1;
}

int w_faxopt(const Text&)
{
    CONS_Printf("\r\n--------------------- Fax Option ---------------------------------\r\n");
    CONS_Printf("T.38       ECM Mode     Packet to TDM   TDM to Packet   Max. Datagram \r\n");
    CONS_Printf("%s", get(g_oT38Enable) ? "  On        " : "  Off       ");
    if (get(g_oFaxEcmEnable))
        CONS_Printf("  On         Byte Based       Byte Based        %d\r\n", word4(70));
    else
        CONS_Printf("  Off        Frame Based      Frame Based       %d\r\n", word4(70));
    CONS_Printf("\r\n");
    return 1;
}

int w_tcfon(const Text&)
{
    put(g_bFaxTcf, 1);
    CONS_Printf("\r\n TCF On \r\n");
    return 1;
}

int w_tcfoff(const Text&)
{
    put(g_bFaxTcf, 0);
    CONS_Printf("\r\n TCF Off \r\n");
    return 1;
}

int w_enaecm(const Text&)
{
    put(g_oFaxEcmEnable, 1);
    return 1;
}

int w_disecm(const Text&)
{
    put(g_oFaxEcmEnable, 0);
    return 1;
}

int w_faxdg(const Text& x)
{
    unsigned size;
    if (!digits(x, 7, 4, &size))
        return usage();
    CONS_Printf("Fax DataGram: %d\r\n", size);
    set_word4(70, static_cast<uint16_t>(size));
    return 1;
}

int w_faxpopt(const Text& x)
{
    static const uint16_t kWords[4] = {0x7F, 0x70, 0x3E, 0x30};
    unsigned type;
    if (!digits(x, 7, 1, &type))
        return usage();
    if (type >= 1 && type <= 4)
        set_word4(65, kWords[type - 1]);
    else
        CONS_Printf("usage : faxpopt type(1~4) (%d)\n", type);
    CONS_Printf("g_stPassThruCmds[%d].ausFifo[4] = %x\n", 65, word4(65));
    return 1;
}

int w_faxechocan(const Text& x)
{
    char c = x.t[10];
    if (c == '?') {
        char v[16] = {};
        if (ConfigGetParam("FAXECHOCAN", v, sizeof v) == CONFIG_OK && std::strcmp(v, "DISABLED") == 0)
            trace("Current setting : Fax Echo Cancellation > DISABLE \r\n");
        else
            trace("Current setting : Fax Echo Cancellation > ENABLE \r\n");
    } else if (c == '0') {
        ConfigSetParam("FAXECHOCAN", "DISABLED");
        trace("Set Fax Echo Cancellation > DISABLE \r\n");
        put(g_oFaxEchoCan, 0);
        ConfigCommit();
    } else {
        ConfigSetParam("FAXECHOCAN", "ENABLED");
        trace("Set Fax Echo Cancellation > ENABLE \r\n");
        put(g_oFaxEchoCan, 1);
        ConfigCommit();
    }
    return 1;
}

// ---- echo canceller and filter words ----

int w_echocan(const Text& x)
{
    unsigned p;
    if (!digits(x, 7, 2, &p))
        return usage();
    if (p > 31) {
        trace("port=%d error\r\n", p);
        return 1;
    }
    bool off = x.t[9] == '0';
    uint8_t port = static_cast<uint8_t>(p);
    if (get(g_oDualFilter))
        send_cmds(port, {7, static_cast<uint8_t>(off ? 83 : 82), 6});
    else
        Set_PassThru_Cmd(port, off ? 36 : 35);
    return 1;
}

int w_dfdatten(const Text& x)
{
    set_word4(82, x.t[8] == '0' ? 0x900F : 0x920F);
    return 1;
}

int w_dualfilter(const Text& x)
{
    char c = x.t[10];
    if (c == '?') {
        char v[16] = {};
        bool found = ConfigGetParam("DUALFILTER", v, sizeof v) == CONFIG_OK;
        if (found) {
            std::fputs("dualfilter config ok!!!", stdout);
            std::fflush(stdout);
        }
        if (found && std::strcmp(v, "DISABLED") == 0)
            trace("Current setting : Dual filter > DISABLE \r\n");
        else if (found && std::strcmp(v, "DFDATTEN") == 0)
            trace("Current setting : Dual filter > ENABLE : Dynamic Dual Filter \r\n");
        else
            trace("Current setting : Dual filter > ENABLE : Dual Filter \r\n");
    } else if (c == '0') {
        ConfigSetParam("DUALFILTER", "DISABLED");
        trace("Set Dual filter > DISABLE \r\n");
        put(g_oDualFilter, 0);
        ConfigCommit();
    } else if (x.t[11] == '1') {
        ConfigSetParam("DUALFILTER", "DFDATTEN");
        trace("Set Dual filter > ENABLE : Dynamic Dual Filter \r\n");
        put(g_oDualFilter, 1);
        ConfigCommit();
    } else {
        ConfigSetParam("DUALFILTER", "ENABLED");
        trace("Set Dual filter > ENABLE : Dual Filter \r\n");
        put(g_oDualFilter, 1);
        ConfigCommit();
    }
    return 1;
}

int w_echocpara(const Text&)
{
    trace("EchoCancel Parameter : fifo4=0x%04x \r\n", word4(35));
    return 1;
}

int w_echocnlp(const Text& x)
{
    char c = x.t[8];
    if (c == '1') {
        config_set("ECHOCANNLP", "OPT1");
        change_word4(35, 0x00F0, 0x80);
        trace("EchoCancel NLP Option : %d \r\n", 1);
    } else if (c == '2') {
        config_set("ECHOCANNLP", "OPT2");
        change_word4(35, 0x00F0, 0x10);
        trace("EchoCancel NLP Option : %d \r\n", 2);
    } else {
        config_set("ECHOCANNLP", "OPTNOR");
        change_word4(35, 0x00F0, 0);
        trace("EchoCancel NLP Option : %s \r\n", "Normal");
    }
    return 1;
}

int w_echoctail(const Text& x)
{
    unsigned v = 0;
    char c = x.t[9];
    if ((c == '6' || c == '9') && !digits(x, 9, 2, &v))
        return usage();
    if (c == '1' && !digits(x, 9, 3, &v))
        return usage();
    const char* key = "TAIL64";
    uint16_t bits = 0x7;
    if (v == 96) {
        key = "TAIL96";
        bits = 0xB;
    } else if (v == 128) {
        key = "TAIL128";
        bits = 0xF;
    }
    config_set("ECHOCANTAIL", key);
    change_word4(35, 0x000F, bits);
    trace("Echo Tail Len = %d \r\n", v);
    return 1;
}

// The words in their test order.
const Word kWords[] = {
    {"reboot", w_reboot, ""},
    {"t38", w_t38, " nn"},
    {"reguni", w_reguni, ""},
    {"regmul", w_regmul, ""},
    {"regrd", w_regrd, " [register 00~31]"},
    {"lcodec", w_lcodec, " wr|rd xop|sop|cop port data"},
    {"dtmfe", w_dtmfe, ""},
    {"dtmfd", w_dtmfd, ""},
    {"rdxop", w_rdxop, " chip[00~07]"},
    {"diswd", w_diswd, ""},
    {"enawd", w_enawd, ""},
    {"faxcmd", w_faxcmd, ""},
    {"faxopt", w_faxopt, ""},
    {"tcfon", w_tcfon, ""},
    {"tcfoff", w_tcfoff, ""},
    {"enaecm", w_enaecm, ""},
    {"disecm", w_disecm, ""},
    {"faxdg", w_faxdg, " xx(port) yyyy(size)"},
    {"mexit", w_mexit, ""},
    {"txdis", w_txdis, " port[00~31]"},
    {"txena", w_txena, " port[00~31]"},
    {"settr", w_settr, ""},
    {"clrtr", w_clrtr, ""},
    {"fifoe", w_fifoe, ""},
    {"vaiee", w_vaiee, ""},
    {"vaidd", w_vaidd, ""},
    {"tdmaa", w_tdmaa, ""},
    {"tdmuu", w_tdmuu, ""},
    {"miprd", w_miprd, ""},
    {"liprd", w_netinfo, ""},
    {"tavpset", w_tavpset, ""},
    {"riprd", w_netinfo, ""},
    {"niprd", w_netinfo, ""},
    {"retdm", w_retdm, " port[00~31] mac[12 hex digits a-f]"},
    {"redir", w_redir, " mode[0~2] port[00~31] mac[12 hex digits a-f]"},
    {"faxpopt", w_faxpopt, " type(1~4)"},
    {"setmac", w_setmac, " mac[12 hex digits a-f]"},
    {"setport", w_setport, " nn"},
    {"settdm", w_settdm, " port[00~31]"},
    {"repkt", w_repkt, " port[0~9]"},
    {"dtmf0", w_none, ""},
    {"dtmf1", w_none, ""},
    {"dtmfp", w_dtmfp, " port[0~9]digit[0~9]"},
    {"dialt", w_dialt, " port[0~9]tone[00~99]"},
    {"dtmfi", w_dtmfi, " port[0~9]digit[0~9]"},
    {"echog", w_echog, " port[0~9]index[00~46]"},
    {"sgain", w_sgain, " r|t port[0~9]gain[00~46]"},
    {"setgn", w_setgn, " r|t port[0~9]gain[00~46]"},
    {"linest", w_linest, ""},
    {"hstate", w_hstate, " port[00~31]"},
    {"vstat", w_vstat, " portno flag[0, 1]"},
    {"tstat", w_tstat, " portno flag[0, 1]"},
    {"nmsst", w_nmsst, ""},
    {"alert", w_alert, " nn"},
    {"enamc", w_enamc, " cabinet[000~999]"},
    {"dismc", w_dismc, " cabinet[000~999]"},
    {"ecgain", w_ecgain, " port[0~9]gain[00~46]"},
    {"rdemac", w_rdemac, " offset[4 digits]"},
    {"udtrace", w_udtrace, " dest[0:ip, 1:mac] pc_mac[12 hex digits] [pc_ip]"},
    {"uddis", w_uddis, " port[00-31,32:all port]"},
    {"udena", w_udena, " port[00-31,32:all port]"},
    {"udspu", w_udspu, " port[00~31]flag[0~9]"},
    {"hver", w_hver, ""},
    {"dpass", w_dpass, " port[00~31]"},
    {"ddetect", w_ddetect, " port[00~31]"},
    {"getver", w_getver, ""},
    {"loopd", w_loopd, " port[00~31]"},
    {"echocan", w_echocan, " port[00~31] 0|1"},
    {"dfdatten", w_dfdatten, " 0|1"},
    {"faxechocan", w_faxechocan, " ?|0|1"},
    {"dualfilter", w_dualfilter, " ?|0|1 [1]"},
    {"dfectune", w_dfectune, " port[00~31]"},
    {"dfecquery", w_dfecquery, " port[00~31]"},
    {"srtpinfo", w_srtpinfo, " port[00~31]"},
    {"echocpara", w_echocpara, ""},
    {"echocnlp", w_echocnlp, " 1|2"},
    {"echoctail", w_echoctail, " 64|96|128"},
};
static_assert(sizeof kWords / sizeof kWords[0] == 77);

} // namespace

int Maint_DebugCommand(uint8_t length, const char* text)
{
    if (!text)
        return 0;
    Text x = {};
    int n = length > 99 ? 99 : length;
    for (int i = 0; i < n && text[i]; i++)
        if (text[i] != ' ')
            x.t[x.len++] = text[i];
    for (const Word& w : kWords) {
        if (std::strncmp(x.t, w.name, std::strlen(w.name)) == 0) {
            g_word = &w;
            return w.run(x);
        }
    }
    return 0;
}
