// Network configuration and the boot environment.
//
// At start-up CSLNK_SetParam sets the network identity and the operating
// mode from the configuration store and the boot-loader environment
// ("/dev/bootenv" requests 0..5). IPv4 globals hold addresses as inet_addr
// returns them (network byte order in memory); the device records carry
// host order.
//
// Written on the main thread at start-up and by the registration; read
// without a lock by the link's transmit thread (Get_TAVP_Mac), the
// maintenance console and the web server.
#pragma once

#include <atomic>
#include <cstdint>

#include "gateway/hooks.h"

// The network identity (g_dwLocalIpAddr and g_oMacAddress: gateway/hooks.h).
extern uint32_t g_dwRouterIpAddr;
extern uint32_t g_dwNetMaskAddr;
extern uint8_t g_oDhcpMode;                 // 1: IF0DHCP is not "FIXED"
extern uint8_t g_oRemoteMode;               // 1: IPMODE "REMOTE"
extern uint8_t g_oSetDirectSending;         // 1: local mode, SETDIRECTSENDING not "NO"
// g_acTavpIpAddr, g_oTavpMac and g_oDirectSend: gateway/hooks.h.
extern std::atomic<uint32_t> g_dwTavpIpAddr; // g_acTavpIpAddr parsed (network order)
extern char g_acTavpMacText[100];           // call server's MAC, 12 hex digits
extern uint32_t g_dwNaptIpAddr;             // firewall-detect result, host order
extern uint16_t g_wNaptPort;                // host order
extern uint8_t g_oNaptDetected;

// Default IPsec keys (24 characters, no terminating zero). Settings, never
// printed.
extern char g_acIpsecDefaultKey[24];
extern char g_acIpsecSharedKey[24];

extern uint16_t g_wNetworkJitter;
extern uint8_t g_oDualFilter;
extern uint16_t g_wDualFilterWord;          // word 4 of pass-through command 82
extern uint8_t g_oFaxEchoCan;

// The boot-environment device (opened by BootEnv_Open).
extern int g_iBootEnvFd;

// Sets g_acTavpIpAddr and g_dwTavpIpAddr together.
void Set_TavpIpText(const char* text);

int CSLNK_SetParam();
void _InitializeDiffServParam();
void Init_OptionParam();

int GetLocalNetInfo();
void SetLocalNetwork(uint32_t ip, uint32_t mask, uint32_t gateway);
void SetLocalServerIP(uint32_t ip);
void GetLocalServerIP();
void SetLocalMac(const uint8_t* mac);

int get_my_ip_addr(uint32_t* out);
int get_my_netmask_addr(uint32_t* out);
int get_my_gateway_addr(uint32_t* out);
int arp_table_getentry(uint32_t ip, uint8_t* mac);

// Key names of the two default IPsec keys and their built-in defaults.
extern const char* const kIpsecDefaultKeyName;
extern const char* const kIpsecSharedKeyName;
