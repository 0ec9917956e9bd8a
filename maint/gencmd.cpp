// General maintenance commands.
#include "maint/gencmd.h"

#include "maint/history.h"
#include "maint/maint.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/dspcmd.h"
#include "gateway/linehw.h"
#include "gateway/relay.h"
#include "platform/device.h"
#include "web/http.h"
#include "platform/reboot.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/faultlog.h"
#include "sys/rawpkt.h"
#include "sys/threadreg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

int32_t g_iFaultDepth = 0;


namespace
{

bool is(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// Two characters as decimal digits, as the pid command reads them.
// A one-character word ends in its NUL, which reads as the second digit;
// nothing behind the NUL is read.
int two_digits(const char* s)
{
    char second = s[0] ? s[1] : 0;
    return 10 * (s[0] - '0') + (second - '0');
}

uint8_t wait_key()
{
    uint8_t c = 0;
    while (CONS_Getc(&c) != 0)
        usleep(1000);
    return c;
}

void set_trace_keys(const char* bt, const char* t1)
{
    ConfigSetParam("BTENABLE", bt);
    if (t1)
        ConfigSetParam("T1ENABLE", t1);
    ConfigCommit();
}

// The chain of nested calls of the forced fault.
[[gnu::noinline]] void fault_step(int level);
[[gnu::noinline]] void fault_inner(int level)
{
    int before = __atomic_fetch_add(&g_iFaultDepth, 1, __ATOMIC_RELAXED);
    if (before <= 0) {
        fault_step(level + 1);
        return;
    }
    volatile uint32_t* kernel = reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(0xC0000000u));
    *kernel = 0xDEADBEEF;
}
[[gnu::noinline]] void fault_step(int level)
{
    fault_inner(level);
}

} // namespace

const char* mnt_FindOption(CliLine* line, const char* pattern)
{
    for (int i = 1; i < line->argc; i++) {
        const char* p = std::strstr(line->argv[i], pattern);
        if (p)
            return p;
    }
    return nullptr;
}

void mnt_VerVsp(CliLine*)
{
    CONS_Printf("\r\n  VSP version : %s\r\n\r\n", g_acSpuVersion);
}

void mnt_VerKernel(CliLine*)
{
    struct utsname u;
    if (uname(&u) != 0) {
        CONS_Printf("\r\n  Kernel version : N/A\r\n");
        return;
    }
    char ver[64];
    size_t vl = strnlen(u.version, sizeof ver - 1);
    std::memcpy(ver, u.version, vl);
    ver[vl] = 0;
    const char* rest = ver;
    for (int i = 0; i < 20 && ver[i]; i++) {
        if (ver[i] == ' ') {
            rest = ver + i + 1;
            break;
        }
    }
    CONS_Printf("\r\n  Kernel version : %s, %s\r\n\r\n", u.release, rest);
}

void mnt_Ver(CliLine* line)
{
    if (line->argc <= 1) {
        char name[BOOTENV_FIELD] = "board_version";
        char value[BOOTENV_FIELD];
        if (bootenv_get(name, value, -1) == 0) {
            value[51] = 0; // shown as read into 52 bytes
            CONS_Printf("\r\n BootLdr Ver.  : %s\r\n", value);
        } else {
            CONS_Printf("\r\n BootLdr Ver.  : N/A\r\n");
        }
        CONS_Printf(" Current Ver.  : %s, %s\r\n", "4.0Ja", "27 OCT 2009");
        CONS_Printf(" Board Issue   : %d\r\n", g_oBoardIssue);
        CONS_Printf("\r\n\r\n");
    } else if (is(line->argv[1], "vsp")) {
        mnt_VerVsp(line);
    } else if (is(line->argv[1], "ker")) {
        mnt_VerKernel(line);
    } else {
        CONS_Printf("\r\nShow S/W version Display\n\r");
        CONS_Printf("usage : ver     - Display Gateway Version\n\r");
        CONS_Printf("        ver vsp - Display VSP Version\n\r");
        CONS_Printf("        ver ker - Display Kernel Version\n\r");
    }
}

void mnt_BdIssue(CliLine*)
{
    CONS_Printf(" Board Issue   : %d\r\n", g_oBoardIssue);
}

void mnt_Trace(CliLine* line)
{
    if (line->argc <= 1) {
        CONS_Printf("\r\nSet Trace Option\n\r");
        CONS_Printf("usage : trace cmd   - Enable Board Trace\n\r");
        CONS_Printf("        trace off   - Diable Board Trace\n\r");
        return;
    }
    CONS_Printf("\r\n");
    const char* w = line->argv[1];
    if (is(w, "cmd")) {
        g_bBoardTrace = 1;
        CONS_Printf("     Board Trace Enabled.........\r\n");
        set_trace_keys("YES", nullptr);
    } else if (is(w, "off")) {
        g_bBoardTrace = 0;
        CONS_Printf("     Board Trace Disabled.........\r\n");
        Voce_SetTrace(0);
        set_trace_keys("NO", "NO");
    } else if (is(w, "voce")) {
        g_bBoardTrace = 1;
        CONS_Printf("     Voce Trace Enabled.........\r\n");
        Voce_SetTrace(1);
        set_trace_keys("YES", "YES");
    } else {
        CONS_Printf("\r\n<-- wrong option...\n\r");
    }
}

void mnt_Log(CliLine* line)
{
    if (line->argc <= 1 || is(line->argv[1], "help")) {
        CONS_Printf("\r\nsystem log management tool\n\r");
        CONS_Printf("usage : log view|clear [dump last]\n\r");
        CONS_Printf("        view   - view reset history\n\r");
        CONS_Printf("        clear  - clears reset history\n\r");
        CONS_Printf("        dump   - view reset history with stack dump\n\r");
        CONS_Printf("        last   - view a latest\n\r");
        return;
    }
    if (is(line->argv[1], "clear")) {
        CONS_Printf("\n\r");
        fault_log_access(-3, 0, nullptr, 0, 0);
        CONS_Printf("\n\r");
        return;
    }
    if (!is(line->argv[1], "view"))
        return;
    bool dump = false, last = false;
    for (int i = 2; i < line->argc; i++) {
        dump = dump || is(line->argv[i], "dump");
        last = last || is(line->argv[i], "last");
    }
    int32_t total = fault_log_access(-1, 0, nullptr, 0, 0);
    if (total < 0)
        total = 0;
    CONS_Printf("\r\nTotal Fault Count = %d\n\r", total);
    if (total == 0)
        return;
    int32_t size = fault_log_access(-2, 0, nullptr, 0, 0);
    if (size <= 0)
        return;
    char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!buf)
        return;
    for (int32_t i = last ? total - 1 : 0; i < total; i++) {
        int32_t n = fault_log_access(i, 1, buf, dump ? 1 : 0, static_cast<size_t>(size));
        if (n < 0)
            n = 0;
        if (n >= size)
            n = size - 1;
        buf[n] = 0;
        CONS_Printf("index(%d)\n\r", i + 1);
        CONS_Printf("************************************************************\n\r");
        for (int32_t off = 0; off < n; off += 160) {
            char piece[161];
            int32_t k = n - off < 160 ? n - off : 160;
            std::memcpy(piece, buf + off, static_cast<size_t>(k));
            piece[k] = 0;
            CONS_Printf("%s", piece);
            usleep(1);
        }
    }
    std::free(buf);
}

void mnt_Reset(CliLine*)
{
    CONS_Printf("\r\nthe adjunct gateway is reset\r\n\r\n");
    Watchdog_Enable();
    g_oWatchdogEnable = 0;
    for (int i = 0; i < 14; i++)
        Sleep_ms(100);
    for (;;) {
        CONS_Printf("RB_AUTOBOOT\r\n");
        plat_reboot("maintenance reset");
    }
}

void mnt_Pid(CliLine* line)
{
    if (line->argc <= 2) {
        CONS_Printf("\r\nProcess priority management tool\n\r");
        CONS_Printf("usage : pid set|get pid # priority\n\r");
        CONS_Printf("   Ex)  pid set 34 00\r\n");
        return;
    }
    const char* w = line->argv[1];
    if (is(w, "help")) {
        CONS_Printf("\r\nProcess priority management tool\n\r");
        CONS_Printf("usage : pid set|get pid #\n\r");
        CONS_Printf("   Ex)  pid set 34 00\r\n");
        return;
    }
    int pid = two_digits(line->argv[2]);
    if (is(w, "set")) {
        if (line->argc < 4) {
            CONS_Printf("\r\nProcess priority management tool\n\r");
            CONS_Printf("usage : pid set|get pid # priority\n\r");
            CONS_Printf("   Ex)  pid set 34 00\r\n");
            return;
        }
        const char* p = line->argv[3];
        int prio = p[0] == '-' ? -two_digits(p + 1) : two_digits(p);
        CONS_Printf("\r\npid : %d, priority : %d\r\n", pid, prio);
        setpriority(PRIO_PROCESS, static_cast<id_t>(pid), prio);
        errno = 0;
        CONS_Printf("pid : %d, priority : %d\r\n", pid, getpriority(PRIO_PROCESS, static_cast<id_t>(pid)));
    } else if (is(w, "get")) {
        errno = 0;
        CONS_Printf("\r\npid : %d, priority : %d\r\n", pid, getpriority(PRIO_PROCESS, static_cast<id_t>(pid)));
    }
}

void mnt_TestReset(CliLine*)
{
    CONS_Printf("*** testing memory accessing violation ***\n\r");
    CONS_Printf("      system should be restarted by watch-dog timer!\n\n\r");
    CONS_Printf("      Do you want to continue this job? (y/n) : ");
    uint8_t c = wait_key();
    CONS_Printf("%c\n\r", c);
    if (c != 'y' && c != 'Y') {
        CONS_Printf("Operation is cancelled\n\r");
        return;
    }
    CONS_Printf("After a few time, system will be restarted...\n\r");
    sleep(2);
    fault_step(0);
}

void mnt_Ts(CliLine* line)
{
    CONS_Printf("\r\n");
    if (line->argc <= 1) {
        CONS_Printf("*** Thread Information ***\n\r");
        for (uint32_t n = 0;; n++) {
            char name[256];
            uint32_t sel = static_cast<uint32_t>(-static_cast<int64_t>(n + 1));
            uint32_t len = sizeof name;
            if (thread_query(&sel, name, &len) != 0)
                break;
            name[sizeof name - 1] = 0;
            CONS_Printf("[%02u] pid=%d, entry=%s\n\r", n, static_cast<int>(sel), name);
        }
        return;
    }
    constexpr size_t kText = 12288;
    auto* rec = static_cast<uint8_t*>(std::calloc(1, 12300));
    if (!rec)
        return;
    uint32_t pid = static_cast<uint32_t>(std::atoi(line->argv[1]));
    uint32_t size = kText;
    std::memcpy(rec, &pid, 4);
    std::memcpy(rec + 4, &size, 4);
    if (dev_ioctl(g_iFastvoFd, IF_IOC_TRACE, rec) < 0) {
        CONS_Printf("error=%d\n\r", -errno);
    } else {
        std::memcpy(&size, rec + 4, 4);
        if (size > kText)
            size = kText; // the module never says more than the text holds
        mnt_PrintChunked(reinterpret_cast<const char*>(rec + 8), static_cast<int>(size));
    }
    std::free(rec);
}

void mnt_Ping(CliLine* line)
{
    CONS_Printf("\r\n");
    if (line->argc <= 1) {
        CONS_Printf(" usage : ping |options| ip-address\n\r");
        CONS_Printf("      option(-n) : no proxy arp\n\r");
        CONS_Printf("      option(-cCount) : try count\n\r");
        CONS_Printf("      option(-iInterval-in-second) : wait interval seconds between sending each packet\n\r");
        CONS_Printf("      option(-wWait-in-second) : wait seconds for reply\n\r");
        return;
    }
    int count = 3;
    double interval = 1.0, wait = 0.5;
    int strict = 0;
    const char* addr = nullptr;
    for (int i = 1; i < line->argc && !addr; i++) {
        if (line->argv[i][0] != '-')
            addr = line->argv[i];
    }
    struct sockaddr_in target{};
    target.sin_family = AF_INET;
    if (!addr || inet_aton(addr, &target.sin_addr) == 0) {
        CONS_Printf(" no or invalid ip-address!\n\r");
        return;
    }
    if (mnt_FindOption(line, "-n"))
        strict = 1;
    if (const char* o = mnt_FindOption(line, "-c"))
        count = std::atoi(o + 2);
    if (const char* o = mnt_FindOption(line, "-i"))
        interval = std::atof(o + 2);
    if (const char* o = mnt_FindOption(line, "-w"))
        wait = std::atof(o + 2);
    // Negative, not-a-number or huge values would wrap the unsigned times.
    auto clamp = [](double v) { return std::isfinite(v) && v > 0 ? (v < 3600.0 ? v : 3600.0) : 0.0; };
    uint32_t waitMs = static_cast<uint32_t>(clamp(wait) * 1000);
    uint64_t intervalUs = static_cast<uint64_t>(clamp(interval) * 1000000);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &target.sin_addr, text, sizeof text);
    for (int n = 0; count < 0 || n < count; n++) {
        int32_t r = icmp_ping(0, &target, waitMs, strict);
        if (r < 0)
            CONS_Printf(" ping, failure(%d)\n\r", r);
        else
            CONS_Printf(" ping, reply from %s\n\r", text);
        uint8_t c;
        bool stop = false;
        while (CONS_Getc(&c) == 0) {
            if (c == 0x03) {
                stop = true;
                break;
            }
        }
        if (stop)
            break;
        usleep(static_cast<useconds_t>(intervalUs));
    }
}

void mnt_ClearPw(CliLine*)
{
    CONS_Printf("Are you sure to clear Web Password? (y/n) : ");
    uint8_t c = wait_key();
    CONS_Printf("%c\n\r", c);
    if (c != 'y' && c != 'Y') {
        CONS_Printf("Operation is cancelled\n\r");
        return;
    }
    g_bHttpAuthOn = 0;
    ConfigSetParam("$PWVAL", "");
    ConfigCommit();
    CONS_Printf("Web password cleared successfully\n\r");
}

void mnt_History(CliLine* line)
{
    if (line->argc < 1)
        return;
    if (line->argc == 1 && line->argv[0][0] == '!') {
        int n = std::atoi(line->argv[0] + 1);
        // The command loop runs the recalled text from the record's whole line.
        if (CLI_HistRecall(&g_stCliContext, n, line->whole) > 0)
            __atomic_store_n(&g_bHistRecall, 1, __ATOMIC_RELAXED);
        return;
    }
    if (line->argc > 1 && std::strcmp(line->argv[1], "reset") == 0) {
        CLI_HistReset(&g_stCliContext);
        return;
    }
    if (line->argc == 1)
        hist_printf(&g_stCliContext, CONS_Printf);
}
