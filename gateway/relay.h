// The gateway's side of the kernel media relay on "/dev/vivizaz": per-port
// relay heads and forwarding nodes, multicast groups, IPsec ESP security
// associations, SRTP sessions, and single cipher requests.
//
// Tables mirror what is installed in the module so that a later call can
// remove exactly that. All of it belongs to the main thread (no locks);
// GetLocalIpAddr is also read from a maintenance thread. Records carry
// numeric addresses and ports (first octet most significant); CSLNK values,
// g_dwLocalIpAddr and g_awDspRtpPort are in wire order, so every wrapper
// converts.
#pragma once

#include "kmod/fastvo_ioctl.h"

#include <cstdint>

extern int g_iFastvoFd;  // "/dev/vivizaz", negative when not open

// One DSP-side relay head of a stream.
struct RELAY_LEG {
    int32_t fd;            // the head's handle (an unbound UDP socket)
    uint32_t sides;        // 1 receive node set, 2 transmit node set (RTP legs)
    uint32_t localAddr;    // DSP-side endpoint, numeric
    uint16_t localPort;
    uint32_t remoteAddr;   // the peer, numeric
    uint16_t remotePort;
    uint8_t tos;
    uint8_t remoteMac[6];
    uint8_t ownMac[6];
};

struct RELAY_HEAD {
    int32_t fd;            // relay-side head's handle
    uint32_t port;         // port slot
};

// Index of a stream within a port: RTP leg 1, RTP leg 2, RTCP leg 1, RTCP leg 2.
constexpr int va_stream(int leg, bool rtcp)
{
    return (rtcp ? 2 : 0) + leg - 1;
}

struct RELAY_PORT {
    RELAY_LEG leg[4];      // DSP-side heads, by va_stream
    RELAY_HEAD relay[4];   // relay-side heads, by va_stream
};

struct REMOTE_SOCK {
    int32_t fd;            // group socket, -1 none; shared by ports on one group
    uint8_t kind;          // 1 receiving leg, 2 sending leg
    uint8_t leg;           // leg - 1
    uint32_t addr;         // group IPv4, wire order
    uint16_t port;         // group UDP port, wire order
};

struct ESP_SA_STATE {
    uint32_t spi;          // 0: none installed
    uint32_t addr;         // numeric
    uint16_t port;         // RTP port, numeric; the SA covers port + 1 too
};

struct SRTP_SAVED {
    uint32_t UseFlag;      // 1 RX session installed, 2 TX session
    uint32_t rxAddr;
    uint16_t rxPort;
    uint32_t rxSsrc;
    uint32_t txAddr;
    uint16_t txPort;
    uint32_t txSsrc;
};

struct SRTP_LEG_PARAMS {
    uint8_t port;          // port slot
    uint32_t addr;         // numeric
    uint16_t udpPort;      // numeric
    uint32_t ssrc;
    uint8_t key[20];       // 16 used
    uint8_t salt[20];      // 14 used
};

extern RELAY_PORT g_astRelayPort[32];
extern REMOTE_SOCK g_astRemoteSock[32];
extern ESP_SA_STATE g_astEspRxSa[32][2];
extern ESP_SA_STATE g_astEspTxSa[32][2];
extern SRTP_SAVED SavedSrtp[32][2];
extern SRTP_SAVED SavedConfSrtp[32][2];

// The relay-side address: outside every network of the board, never sent.
constexpr uint32_t va_relayLocalAddr = IF_RELAY_LOCAL_ADDR;

// DSP-side and relay-side UDP port of a stream (numeric).
uint16_t va_dspPort(int port, int leg, bool rtcp);
uint16_t va_relayPort(int port, int leg, bool rtcp);
void va_fillNullMac(if_ioc_hwaddr* hw);

int va_relayInit(int n);
RELAY_PORT* va_relayResetPort(int port);
int va_relaySetup(uint8_t port, uint32_t addr, uint16_t udpPort, const uint8_t* mac, int leg,
                  int side, int on);
int va_relayAddRemote(RELAY_LEG* leg, const RELAY_HEAD* relay, int rtcp, int shared, int legIdx);
int va_relayAddDsp(RELAY_LEG* leg, const RELAY_HEAD* relay, int rtcp, int shared, int legIdx);
int va_relayDelRemote(RELAY_LEG* leg, const RELAY_HEAD* relay, int rtcp, int shared, int legIdx);
int va_relayDelDsp(RELAY_LEG* leg, const RELAY_HEAD* relay, int rtcp, int shared, int legIdx);

int va_remoteOpen(uint8_t port, uint32_t addr, uint16_t udpPort, const uint8_t* mac, int kind,
                  int legIdx);
int va_remoteClose(uint8_t port);

void va_espSetup(uint8_t port, int legIdx, int dirs, uint32_t addr, uint16_t udpPort, int alg,
                 uint32_t spi, const uint8_t* key, uint32_t ipsecFlags);

int vm_CallSrtpSetup(const SRTP_LEG_PARAMS* p, int leg, int dir, int add);
int vm_ConfSrtpSetup(const SRTP_LEG_PARAMS* p, int leg, int dir, int add);

int va_cryptoRun(const uint8_t* in, uint8_t* out, int len, const uint8_t* key, const uint8_t* iv,
                 int alg, int encrypt);

uint32_t GetLocalIpAddr();

// Without callers: every node of every head; every RX then TX SA.
int va_relayResetNodes();
int va_espFlush();
