// Start-up sequence, main loop, boot-environment open, link bring-up and
// the periodic router watch.
#include "gateway/startup.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/regist.h"
#include "gateway/dspchan.h"
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "link/pt.h"
#include "maint/maint.h"
#include "platform/device.h"
#include "platform/reboot.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/faultlog.h"
#include "sys/rawpkt.h"
#include "sys/threadreg.h"
#include "VOCE/common/voce/ut.h"
#include "web/download.h"
#include "web/http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdio_ext.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <pthread.h>
#include <sys/socket.h>
#include <future>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

std::atomic<uint8_t> g_oExitFlag{0};
int g_iPhysMemFd = -1;
void* g_pPhysWindow;
int g_atAppMainMsgQIDs[7] = {-1, -1, -1, -1, -1, -1, -1};
int g_siMCSocket = -1;
uint8_t g_oRouterMac[7];
uint32_t g_dwRouterWatchCount;

namespace {

int64_t mono_ns()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleep_until(int64_t deadline)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void dotted(uint32_t netOrder, char* out, size_t size)
{
    struct in_addr a;
    a.s_addr = netOrder;
    std::snprintf(out, size, "%s", inet_ntoa(a));
}

// Router 255.255.255.0 network .1 when a link queue cannot be opened.
void address_fallback()
{
    uint32_t host = ntohl(g_dwLocalIpAddr);
    g_dwRouterIpAddr = htonl((host & 0xFFFFFF00u) | 1u);
    g_dwNetMaskAddr = htonl(0xFFFFFF00u);
    char text[20];
    dotted(g_dwNetMaskAddr, text, sizeof text);
    ConfigSetParam("IF0IPNETMASK", text);
    bootenv_set("netmask", text);
    dotted(g_dwRouterIpAddr, text, sizeof text);
    ConfigSetParam("IF0IPGATEWAY", text);
    bootenv_set("gatewayip", text);
    ConfigCommit();
}

// ARP for the router on eth0 into a 6-byte buffer; 0 on success.
int resolve_router(uint8_t* mac)
{
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = g_dwRouterIpAddr;
    return arp_resolve(0, &target, mac, ARP_WAIT, 100);
}

} // namespace

void BootEnv_Open()
{
    std::puts("env device file open\r\r");
    g_iBootEnvFd = dev_open("/dev/bootenv", O_RDWR | O_NONBLOCK);
    if (g_iBootEnvFd < 0) {
        UT_TRACE(UT_MOD_APP, 6, "open fail! err=%d\r\r\n\r", g_iBootEnvFd);
        return;
    }
    UT_TRACE(UT_MOD_APP, 6, "BOOT ENV open SUCCESS!\r\n");
    g_iPhysMemFd = dev_open("/dev/mem", O_RDWR | O_NONBLOCK);
    if (g_iPhysMemFd >= 0) {
        void* p = dev_mmap(g_iPhysMemFd, kPhysWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                           kPhysWindowBase);
        g_pPhysWindow = p == MAP_FAILED ? nullptr : p;
    }
}

int Gw_ProtocolInit()
{
    UT_TRACE(UT_MOD_APP, 1, "g_dwLocalIpAddr : %x\r\n", g_dwLocalIpAddr);
    UT_TRACE(UT_MOD_APP, 1, "g_dwRouterIpAddr : %x\r\n", g_dwRouterIpAddr);
    UT_TRACE(UT_MOD_APP, 1, "g_oMacAddress : %2x:%2x:%2x:%2x:%2x:%2x\r\n", g_oMacAddress[0],
             g_oMacAddress[1], g_oMacAddress[2], g_oMacAddress[3], g_oMacAddress[4],
             g_oMacAddress[5]);
    if (ptDEZProtInitialize(g_oRemoteMode ? 1 : 0) != 0) {
        UT_TRACE(UT_MOD_APP, 6, "ptDEZProtInitialize Fail\r\n");
        CONS_Printf(g_oRemoteMode ? " call reset_gw 11 !!!\n" : " call reset_gw 12 !!!\n");
        reset_gw();
    }
    // The link takes orders only from the call server's address.
    ptSetCallServerAddr(ntohl(g_dwTavpIpAddr.load()));
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] =
        static_cast<int>(ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, 1, 0));
    UT_TRACE(UT_MOD_APP, 1, "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] : %d\r\n",
             g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN]);
    if (g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] < 0 && g_oDhcpMode == 0) {
        address_fallback();
        ConfigSetParam("RESET_VSPD", "protocol init fail");
        ConfigCommit();
        reset_gw();
    }
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] =
        static_cast<int>(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, 2, 0));
    UT_TRACE(UT_MOD_APP, 1, "g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] : %d\r\n",
             g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX]);
    if (g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] < 0) {
        address_fallback();
        CONS_Printf(" call reset_gw 14 !!!\n");
        reset_gw();
    }
    std::memset(g_acCslnkRxBuf, 0, sizeof g_acCslnkRxBuf);
    ptPktSetTos(static_cast<uint8_t>(g_ucRtpDSCPParam * 4));
    if (ptFwdEnabled())
        ptFwdStart(0, ntohl(g_dwTavpIpAddr.load()), CSLNK_PORT);
    g_siMCSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    UT_TRACE(UT_MOD_APP, 6, "g_siMCSocket : %d\r\n", g_siMCSocket);
    Watchdog_Disable();
    uint8_t mac[6];
    if (resolve_router(mac) == 0)
        std::memcpy(g_oRouterMac, mac, 6);
    UT_TRACE(UT_MOD_APP, 6, "Router Mac=%02x %02x %02x %02x %02x %02x \r\n", g_oRouterMac[0],
             g_oRouterMac[1], g_oRouterMac[2], g_oRouterMac[3], g_oRouterMac[4],
             g_oRouterMac[5]);
    Watchdog_Enable();
    return 0;
}

void Timer_1_HISR(union sigval)
{
    g_dwRouterWatchCount += 10;
    if (g_dwRouterWatchCount <= 119999)
        return;
    g_dwRouterWatchCount = 0;
    // Restore the watchdog state found: a download may have disabled it.
    bool wasEnabled = g_oWatchdogEnable.load() != 0;
    if (wasEnabled)
        Watchdog_Disable();
    uint8_t mac[6];
    if (resolve_router(mac) == 0) {
        if (std::memcmp(mac, g_oRouterMac, 6) != 0) {
            std::memcpy(g_oRouterMac, mac, 6);
            UT_TRACE(UT_MOD_APP, 6, "Router Mac Changed=%02x %02x %02x %02x %02x %02x \r\n",
                     g_oRouterMac[0], g_oRouterMac[1], g_oRouterMac[2], g_oRouterMac[3],
                     g_oRouterMac[4], g_oRouterMac[5]);
        } else {
            UT_TRACE(UT_MOD_APP, 6, "Router Mac=%02x %02x %02x %02x %02x %02x \r\n",
                     g_oRouterMac[0], g_oRouterMac[1], g_oRouterMac[2], g_oRouterMac[3],
                     g_oRouterMac[4], g_oRouterMac[5]);
        }
    }
    if (wasEnabled)
        Watchdog_Enable();
}

namespace
{

// The 100 ms timer's expiries go to one thread of ours as a signal, rather
// than to a new thread per expiry (what SIGEV_THREAD does): same handler,
// same period, no thread made ten times a second.
pid_t timer_thread()
{
    static pid_t tid = [] {
        std::promise<pid_t> made;
        std::future<pid_t> got = made.get_future();
        std::thread([&made] {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, SIGRTMIN + 3);
            pthread_sigmask(SIG_BLOCK, &one, nullptr);
            thread_register("Timer_1_HISR");
            made.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
            for (;;) {
                siginfo_t si;
                if (sigwaitinfo(&one, &si) == SIGRTMIN + 3)
                    Timer_1_HISR(si.si_value);
            }
        }).detach();
        return got.get();
    }();
    return tid;
}

} // namespace

void KEMG_SetTimer()
{
    Watchdog_Disable();
    UT_TRACE(UT_MOD_APP, 6, "\r\n");
    struct sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = SIGRTMIN + 3;
    ev._sigev_un._tid = timer_thread();
    timer_t id;
    int rc = ::timer_create(CLOCK_MONOTONIC, &ev, &id);
    if (rc != 0) {
        UT_TRACE(UT_MOD_APP, 6, "[DEBUG] File:%s,Func:%s(),Line:%d Status:%d, %d\r\n", __FILE__,
                 "KEMG_SetTimer", __LINE__, rc, errno);
    } else {
        UT_TRACE(UT_MOD_APP, 6, "[DEBUG] Timer_1_HISR: %d\r\n",
                 static_cast<int>(reinterpret_cast<intptr_t>(id)));
        struct itimerspec it = {};
        it.it_value.tv_sec = 2;
        it.it_interval.tv_nsec = 100'000'000;
        rc = ::timer_settime(id, 0, &it, nullptr);
        if (rc != 0)
            UT_TRACE(UT_MOD_APP, 6, "[DEBUG] File:%s,Func:%s(),Line:%d Status:%d, %d \r\n",
                     __FILE__, "KEMG_SetTimer", __LINE__, rc, errno);
    }
    Watchdog_Enable();
}

bool Gw_MainLoopTurn(int64_t* deadline)
{
    if (!g_oDownloading) {
        Gw_MainTick();
        if (__fpending(stdout))  // most ticks print nothing
            std::fflush(stdout);
        // Absolute deadlines: 100 ticks a second whatever a tick costs;
        // after a long stall start again from now instead of catching up.
        *deadline += kMainTickNs;
        int64_t now = mono_ns();
        if (now - *deadline > 10 * kMainTickNs)
            *deadline = now;
        sleep_until(*deadline);
        return !g_oExitFlag;
    }
    // Download wait: no tick while a download is claimed; a download that
    // failed or was refused gives the claim back and the tick resumes.
    do {
        Sleep_ms(100);
        std::fflush(stdout);
    } while (g_oDownloading && !g_oExitFlag);
    *deadline = mono_ns();
    return true;
}

void Gw_WatchStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        thread_register("sigstop");
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            return;
        std::printf("*** gwapp: stopping on signal %d ***\r\n", sig);
        std::fflush(stdout);
        g_oExitFlag = 1;
        // The main loop ends within a tick; the wait covers a stuck one.
        timespec limit{3, 0};
        if (sigtimedwait(&set, nullptr, &limit) < 0 && errno != EAGAIN && errno != EINTR)
            return;
        plat_exit(0);
    }).detach();
}

void Gw_Stop(int status)
{
    ptProtTerminate();
    plat_exit(status);
}

int Gw_Main()
{
    thread_register("main");
    IPC_RemoveStale(); // what a killed run on this root left
    std::puts("*** Start Main *** \r");
    Set_ProcessPriority();
    fault_log_trim(20);
    if (Detect_HwPlatform() == -1)
        return 0;
    Init_BoardIdentity();
    Gpio_Init();
    SYS_StartUartThread();
    Watchdog_Kick(1);
    BootEnv_Open();
    if (CSLNK_SetParam() == -1)
        Print_DhcpMode();
    Spi_Init();
    KEMG_LineInit();
    Gw_ProtocolInit();
    VAINIT();
    HttpWebserverStart();
    Watchdog_Kick(1);
    KEMG_SetTimer();
    int64_t deadline = mono_ns();
    while (Gw_MainLoopTurn(&deadline)) {
    }
    return 0;
}
