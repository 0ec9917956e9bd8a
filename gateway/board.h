// Board identity, watchdog, reboot and small system utilities.
//
// The identity globals are written once at start-up, before any thread
// but the main thread runs, and read without locks afterwards. The
// watchdog requests go to "/dev/devgpio" (g_iGpioFd, opened by Gpio_Init);
// until it is open they fail and are ignored.
#pragma once

#include <atomic>
#include <cstdint>

extern uint8_t g_oBoardClass;       // 2 on KEMA4/KEMA8, 4 on KEMA32
extern uint8_t g_oFourPortBoard;    // 1 on the four-port board
extern uint32_t g_dwFirstPort;      // 4 on the four-port board, else 0
extern uint8_t g_oCpuType;          // 1 VX801, 5 VX805, 0 VX820
extern uint8_t g_oPortCount;        // 8 or 32 port slots
extern uint8_t g_aucSltType[4];     // line interface type of each chip (trace)
extern uint8_t g_oMaxRingPorts;     // 4 or 12
extern char g_acBoardModel[10];
extern char g_acBoardVersion[20];
extern char g_acReleaseDate[20];
extern char g_acImageCode[4];

extern std::atomic<uint8_t> g_oWatchdogEnable;  // the main loop's kicks are on
extern std::atomic<uint32_t> g_dwWdtKickCnt;
extern int g_iGpioFd;

extern char g_acSysTimeText[64];
extern char g_acStartTimeText[32];
extern const char* const g_apcVersionHistory[];

// GPIO requests of the watchdog.
enum : unsigned long {
    GPIO_WDT_KICK_A = 112,
    GPIO_WDT_KICK_B = 113,
    GPIO_WDT_DISABLE = 114,
    GPIO_WDT_ENABLE = 115,
};

int Detect_HwPlatform();
void Init_BoardIdentity();
void Watchdog_Kick(uint8_t force);
void Watchdog_Disable();
void Watchdog_Enable();
[[noreturn]] void reset_gw();
void Sleep_ms(uint32_t ms);
void Set_ProcessPriority();
int Set_SystemTime(const uint8_t* date);
void Make_TimeString(const uint8_t* date);
int Make_UptimeString();
int Show_VersionBanner();
void Voce_SetTrace(uint8_t on);
void Print_DhcpMode();
void Print_CurrentTime();

// The "mr" memory dump: argc words in argv ("mr[.1/2/4]", hex address,
// byte count).
int Cmd_MemoryRead(int argc, const char* const* argv);

// Uptime line pieces from an uptime in seconds and three load averages
// (16 fraction bits); Make_UptimeString traces what this returns.
void Format_Uptime(long uptime, const unsigned long loads[3], char* out, int size);
