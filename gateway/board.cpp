// Board identity, watchdog, reboot, sleep, priority, clock and the
// version and memory displays.
#include "gateway/board.h"

#include "gateway/dspcmd.h"
#include "gateway/netcfg.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/callerid.h"
#include "gateway/line.h"
#include "gateway/dspchan.h"
#include "gateway/linehw.h"
#include "gateway/nmsstat.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/reboot.h"
#include "sys/cons.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

uint8_t g_oBoardClass;
uint8_t g_oFourPortBoard;
uint32_t g_dwFirstPort;
uint8_t g_oCpuType;
uint8_t g_oPortCount;
uint8_t g_aucSltType[4];
uint8_t g_oMaxRingPorts;
char g_acBoardModel[10];
char g_acBoardVersion[20];
char g_acReleaseDate[20];
char g_acImageCode[4];

std::atomic<uint8_t> g_oWatchdogEnable{1};
std::atomic<uint32_t> g_dwWdtKickCnt{0};
int g_iGpioFd = -1;

char g_acSysTimeText[64];
char g_acStartTimeText[32];

const char* const g_apcVersionHistory[] = {
    "- 3.0Aa, First release of the KEMA line boards, 12 Jan 2007",
    "- 3.0Ab, Ring cadence per nation, 02 Mar 2007",
    "- 3.0Ba, Caller ID for Europe, 20 Apr 2007",
    "- 3.0Bb, Fax T.38 relay, 18 Jun 2007",
    "- 3.1Aa, Remote mode with firewall detection, 03 Sep 2007",
    "- 3.1Ab, Conference rooms, 22 Oct 2007",
    "- 3.1Ba, NMS statistics, 10 Dec 2007",
    "- 3.1Bb, NMS line control and alerts, 28 Jan 2008",
    "- 3.2Aa, IPsec ESP for voice, 14 Mar 2008",
    "- 3.2Ab, SRTP for voice, 05 May 2008",
    "- 3.2Ba, KEMA32 board, 23 Jun 2008",
    "- 3.2Bb, Web settings, 11 Aug 2008",
    "- 3.3Aa, TFTP upgrade with CRC blocks, 29 Sep 2008",
    "- 3.3Ab, FTP download, 17 Nov 2008",
    "- 3.3Ba, Multicast paging, 26 Jan 2009",
    "- 3.3Bb, VLAN and DiffServ, 16 Apr 2009",
    "- 4.0Ia, DSP fault mode, 08 Jul 2009",
    "- 4.0Ja, Crashed Problem  27 Oct 2009",
    nullptr,
};

namespace {

const char* const kWeekday[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void set_text(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src);
}

} // namespace

int Detect_HwPlatform()
{
    int fd = dev_open("/dev/devmisc", O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        UT_TRACE(UT_MOD_APP, 6, "**** There is no device driver(misc) ****\n");
        std::fflush(stdout);
        return -1;
    }
    dev_ioctl(fd, 2, nullptr);
    uint8_t type = 0;
    if (dev_read(fd, &type, 1) != 1)
        type = 0;
    dev_close(fd);
    switch (type) {
    case 11:
        std::puts("CPU Type : VX801 : KEMA4");
        g_oCpuType = 1;
        g_oBoardClass = 2;
        g_dwFirstPort = 4;
        g_oFourPortBoard = 1;
        break;
    case 12:
        std::puts("CPU Type : VX805 : KEMA8");
        g_oCpuType = 5;
        g_oBoardClass = 2;
        g_dwFirstPort = 0;
        break;
    case 15:
        std::puts("CPU Type : VX820 : KEMA32");
        g_oBoardClass = 4;
        g_dwFirstPort = 0;
        break;
    default:
        std::printf("**** Invalid h/w platform, id -> %d ****\n", type);
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

void Init_BoardIdentity()
{
    std::memset(g_acBoardModel, 0, sizeof g_acBoardModel);
    std::memset(g_acBoardVersion, 0, sizeof g_acBoardVersion);
    std::memset(g_acReleaseDate, 0, sizeof g_acReleaseDate);
    std::memset(g_acImageCode, 0, sizeof g_acImageCode);
    if (g_oBoardClass == 2) {
        set_text(g_acBoardModel, sizeof g_acBoardModel, g_oFourPortBoard ? "KEMA4" : "KEMA8");
        set_text(g_acBoardVersion, sizeof g_acBoardVersion,
                 g_oFourPortBoard ? "KEMA4-4.0Ja" : "KEMA8-4.0Ja");
        set_text(g_acImageCode, sizeof g_acImageCode, "37C");
        g_oMaxRingPorts = 4;
        g_oPortCount = 8;
    } else {
        set_text(g_acBoardModel, sizeof g_acBoardModel, "KEMA32");
        set_text(g_acBoardVersion, sizeof g_acBoardVersion, "KEMA32-4.0Ja");
        set_text(g_acImageCode, sizeof g_acImageCode, "38C");
        g_oMaxRingPorts = 12;
        g_oPortCount = 32;
    }
    set_text(g_acReleaseDate, sizeof g_acReleaseDate, "27 OCT 2009");
    g_acSysTimeText[0] = 0;
    std::memset(g_acSpuVersion, 0, sizeof g_acSpuVersion);
    std::memset(g_acSpuVersionLine3, 0, sizeof g_acSpuVersionLine3);
    std::memset(g_acSpuVersionLine4, 0, sizeof g_acSpuVersionLine4);
    g_oFaxEcmEnable = 0;
}

void Watchdog_Kick(uint8_t force)
{
    if (!force && !(g_dwTickCount.load() % 5 == 0 && g_oWatchdogEnable))
        return;
    uint32_t n = ++g_dwWdtKickCnt;
    dev_ioctl(g_iGpioFd, (n & 1) ? GPIO_WDT_KICK_B : GPIO_WDT_KICK_A, nullptr);
}

void Watchdog_Disable()
{
    g_oWatchdogEnable = 0;
    dev_ioctl(g_iGpioFd, GPIO_WDT_DISABLE, nullptr);
    UT_TRACE(UT_MOD_APP, 1, "WATCHDOG_DISABLE >>>>> \r\n");
}

void Watchdog_Enable()
{
    g_oWatchdogEnable = 1;
    dev_ioctl(g_iGpioFd, GPIO_WDT_ENABLE, nullptr);
    UT_TRACE(UT_MOD_APP, 1, "WATCHDOG_ENABLE >>>>> \r\n");
}

void reset_gw()
{
    Watchdog_Kick(1);
    CONS_Printf("reset_gw called[%u] ~~~~\n", g_dwTickCount.load());
    g_oWatchdogEnable = 0;
    for (int i = 0; i < 14; ++i)
        Sleep_ms(100);
    for (;;) {
        UT_TRACE(UT_MOD_APP, 6, "RB_AUTOBOOT\r\n");
        plat_reboot("reset_gw");
    }
}

void Sleep_ms(uint32_t ms)
{
    if (ms == 0)
        return;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::nanosleep(&ts, nullptr);
}

void Set_ProcessPriority()
{
    pid_t pid = ::getpid();
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 20);
    errno = 0;
    int prio = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    std::printf("Changed Priority is %d\n", prio);
}

int Set_SystemTime(const uint8_t* date)
{
    struct tm t = {};
    t.tm_sec = date[6];
    t.tm_min = date[5];
    t.tm_hour = date[4];
    t.tm_mday = date[0];
    t.tm_mon = date[1] - 1;
    t.tm_year = date[2] < 90 ? date[2] + 100 : date[2];
    t.tm_isdst = 0;
    time_t when = ::mktime(&t);
    plat_clock_set(when);
    char text[32];
    ::ctime_r(&when, text);
    set_text(g_acStartTimeText, sizeof g_acStartTimeText, text);
    UT_TRACE(UT_MOD_APP, 6, "Current Time %s", g_acStartTimeText);
    return 0;
}

void Make_TimeString(const uint8_t* date)
{
    if (g_acSysTimeText[0] != 0)
        return;
    char year[8];
    std::snprintf(year, sizeof year, date[2] < 90 ? "20%02d" : "19%02d", date[2]);
    const char* wd = date[3] < 7 ? kWeekday[date[3]] : "???";
    const char* mo = (date[1] >= 1 && date[1] <= 12) ? kMonth[date[1] - 1] : "???";
    std::snprintf(g_acSysTimeText, sizeof g_acSysTimeText, "%02d:%02d:%02d, %d(%s) %s %s",
                  date[4], date[5], date[6], date[0], wd, mo, year);
}

void Format_Uptime(long up, const unsigned long loads[3], char* out, int size)
{
    size_t room = static_cast<size_t>(size), n = 0;
    auto advance = [&](int w) {
        if (w > 0)
            n = std::min(room - 1, n + static_cast<size_t>(w));
    };
    long days = up / 86400;
    if (days)
        advance(std::snprintf(out, room, "\r\n %ld day%s, ", days, days == 1 ? "" : "s"));
    else
        advance(std::snprintf(out, room, "\r\n  0 day, "));
    long hours = up / 3600 % 24, minutes = up / 60 % 60, seconds = up % 60;
    if (hours)
        advance(std::snprintf(out + n, room - n, "%2ld:%02ld.%02ld, ", hours, minutes, seconds));
    else
        advance(std::snprintf(out + n, room - n, "00:%02ld.%02ld min.sec, ", minutes, seconds));
    long v[6];
    for (int i = 0; i < 3; ++i) {
        v[2 * i] = static_cast<long>(loads[i] >> 16);
        v[2 * i + 1] = static_cast<long>(((loads[i] & 0xFFFF) * 100) >> 16);
    }
    advance(std::snprintf(out + n, room - n, "load average: %ld.%02ld, %ld.%02ld, %ld.%02ld\n",
                          v[0], v[1], v[2], v[3], v[4], v[5]));
}

int Make_UptimeString()
{
    struct sysinfo si = {};
    ::sysinfo(&si);
    char text[160];
    Format_Uptime(si.uptime, si.loads, text, sizeof text);
    UT_TRACE(UT_MOD_APP, 6, "%s", text);
    return 0;
}

int Show_VersionBanner()
{
    auto t6 = [](const char* text) { UT_TRACE(UT_MOD_APP, 6, "%s", text); };
    t6("\r\n\r\n         _\\");
    t6("|/_");
    t6("\r\n         (o o)");
    t6("\r\n +----oOO-{_}-OOo-------------------------------+");
    t6("\r\n |                                              |");
    if (g_oBoardClass == 2) {
        const char* cpu;
        if (g_oCpuType == 5)
            cpu = g_oFourPortBoard ? "VX805(KEMA4)" : "VX805(KEMA8)";
        else
            cpu = g_oFourPortBoard ? "VX801(KEMA4)" : "VX805(KEMA8)";
        UT_TRACE(UT_MOD_APP, 6, "\r\n |   CPU Type     : %-15s             |", cpu);
    } else {
        t6("\r\n |   CPU Type     : VX820(KEMA32)              |");
    }
    UT_TRACE(UT_MOD_APP, 6, "\r\n |   Updated Time : %-15s             |", __TIME__);
    UT_TRACE(UT_MOD_APP, 6, "\r\n |   Updated Date : %-15s             |", __DATE__);
    if (g_acStartTimeText[0])
        UT_TRACE(UT_MOD_APP, 6, "\r\n |   Start   Time : %-24s", g_acStartTimeText);
    time_t now = plat_clock_now();
    char nowText[32];
    ::ctime_r(&now, nowText);
    UT_TRACE(UT_MOD_APP, 6, "\r |   Current Time : %-24s", nowText);
    t6("\r |                                              |");
    t6("\r\n +----------------------------------------------+");
    Make_UptimeString();
    if (g_apcVersionHistory[0]) {
        t6("\r\n\r\n ****************************************");
        t6("\r\n *    V e r s io n    H i s t o r y     *");
        t6("\r\n ****************************************");
        for (int i = 0; g_apcVersionHistory[i]; ++i)
            UT_TRACE(UT_MOD_APP, 6, "\n\r  %s", g_apcVersionHistory[i]);
    } else {
        t6("\r\n ******************************");
        t6("\r\n *  No  Version History       *");
        t6("\r\n ******************************");
    }
    t6("\r\n\r\n");
    t6(" CID : ");
    int n = g_oFourPortBoard ? 4 : (g_oBoardClass == 2 ? 8 : 32);
    for (int i = 0; i < n; ++i) {
        if (i == 8 || i == 16 || i == 24)
            t6("\r\n       ");
        const uint8_t* c = g_dwCallID[i];
        UT_TRACE(UT_MOD_APP, 6, "%08x ",
                 static_cast<unsigned>(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]));
    }
    UT_TRACE(UT_MOD_APP, 6, "\r\n Board Issue : %d", g_oBoardIssue);
    UT_TRACE(UT_MOD_APP, 6, "\r\n TAVO POLLING : %d", g_wTAVPPolling);
    UT_TRACE(UT_MOD_APP, 6, "\r\n NationCode   : %x", Gw_NationCode());
    UT_TRACE(UT_MOD_APP, 6, "\r\n T38 info    : %d", g_oT38Enable);
    UT_TRACE(UT_MOD_APP, 6, "\r\n Dualfilter    : %d", g_oDualFilter);
    UT_TRACE(UT_MOD_APP, 6, "\r\n SLT Type  :%x%x%x%x", g_aucSltType[0], g_aucSltType[1],
             g_aucSltType[2], g_aucSltType[3]);
    UT_TRACE(UT_MOD_APP, 6, "\r\n tmOffHookBnc  :%d", tmOffHookBnc);
    UT_TRACE(UT_MOD_APP, 6, "\r\n tmOnHookBnc   :%d", tmOnHookBnc);
    UT_TRACE(UT_MOD_APP, 6, "\r\n tmFlashBnc     :%d", tmFlashBnc);
    UT_TRACE(UT_MOD_APP, 6, "\r\n tmMsgWaitFlash :%d", tmMsgWaitFlash);
    t6("\r\n\r\n");
    return 1;
}

void Voce_SetTrace(uint8_t on)
{
    UT_SetDebugLevel(7, on ? 1 : 6);
}

void Print_DhcpMode()
{
    UT_TRACE(UT_MOD_APP, 6, "Err_InitVal >>> Dhcp mode!!!\r\n");
}

void Print_CurrentTime()
{
    struct timeval tv;
    plat_clock_now_tv(&tv);
    time_t now = tv.tv_sec;
    char text[32];
    ::ctime_r(&now, text);
    UT_TRACE(UT_MOD_APP, 6, "count : %u, usecs : %03d, time : %s", g_dwTickCount.load(),
             static_cast<int>(tv.tv_usec / 1000), text);
}

int Cmd_MemoryRead(int argc, const char* const* argv)
{
    constexpr uint32_t kBase = kPhysWindowBase, kSize = kPhysWindowSize;
    if (argc < 2) {
        UT_TRACE(UT_MOD_APP, 6, "\r\n\r Memory dump, need more input!");
        UT_TRACE(UT_MOD_APP, 6, "\r\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]");
        return 0;
    }
    uint32_t unit = 4;
    if (std::strcmp(argv[0], "mr") != 0) {
        const char* w = argv[0];
        if (std::strncmp(w, "mr.", 3) != 0 || (w[3] != '1' && w[3] != '2' && w[3] != '4') ||
            w[4] != 0) {
            UT_TRACE(UT_MOD_APP, 6, "\r\n\r read align error! valid - 1, 2, or 4");
            return 0;
        }
        unit = static_cast<uint32_t>(w[3] - '0');
    }
    const char* a = argv[1];
    if (a[0] == '0' && (a[1] == 'x' || a[1] == 'X'))
        a += 2;
    size_t alen = std::strlen(a);
    bool hex = alen >= 1 && alen <= 8;
    for (size_t i = 0; hex && i < alen; ++i)
        hex = std::isxdigit(static_cast<unsigned char>(a[i])) != 0;
    if (!hex) {
        UT_TRACE(UT_MOD_APP, 6, "\r\n\r invalid hex-addr input!");
        return 0;
    }
    uint32_t addr = static_cast<uint32_t>(std::strtoul(a, nullptr, 16)) & ~(unit - 1);
    uint32_t count = argc >= 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 256;
    uint32_t units = std::max<uint32_t>(count / unit, 1);
    if (addr < kBase || addr >= kBase + kSize) {
        UT_TRACE(UT_MOD_APP, 6, "\r\n\r invalid address range!");
        return 0;
    }
    // Stay inside the window.
    uint32_t room = (kBase + kSize - addr) / unit;
    units = std::min(units, room);
    if (!g_pPhysWindow) {
        UT_TRACE(UT_MOD_APP, 6, "\r\n\r memory window not mapped!");
        return 0;
    }
    char line[128];
    int n = std::snprintf(line, sizeof line, "         ");
    for (int i = 0; i < 16; ++i)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", i);
    UT_TRACE(UT_MOD_APP, 6, "\r\n\r %s", line);
    UT_TRACE(UT_MOD_APP, 6, "\r\n\r    %s", "      ------------------------------------------------");
    const volatile uint8_t* win = static_cast<const volatile uint8_t*>(g_pPhysWindow);
    uint32_t total = units * unit;
    for (uint32_t row = 0; row < total; row += 16) {
        uint8_t bytes[16];
        uint32_t inRow = std::min<uint32_t>(16, total - row);
        for (uint32_t u = 0; u < inRow; u += unit) {
            uint32_t off = addr - kBase + row + u;
            // A 2- or 4-byte unit shows its most significant byte first.
            for (uint32_t k = 0; k < unit && u + k < inRow; ++k)
                bytes[u + k] = win[off + (unit - 1 - k)];
        }
        n = std::snprintf(line, sizeof line, "%08X ", addr + row);
        for (uint32_t i = 0; i < inRow; ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", bytes[i]);
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " ");
        for (uint32_t i = 0; i < inRow; ++i)
            line[n++] = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
        line[n] = 0;
        UT_TRACE(UT_MOD_APP, 6, "\r\n\r %s", line);
    }
    return 1;
}
