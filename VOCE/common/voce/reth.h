// RETH: the DTL interface over the SoC's DSPE raw-Ethernet socket.
//
// One DSPE socket for all devices; RETH_Open registers a device (its MAC,
// its host interface) with the driver; RETH_Write turns one DTL_Msg into
// one sendmsg with one 1508-byte I/O vector per DSP command; the DSP
// receive thread (RETH_RcvThread) takes every exchange the driver
// delivers, rebuilds a DTL_Msg in host layout and hands it to the DTL read
// callback. All DSP responses and events run on that thread.
#pragma once

#include "VOCE/common/voce/dtl.h"

#include <cstddef>
#include <cstdint>

// The DSPE socket address (24 bytes).
struct RETH_SockAddr {
    uint16_t usFamily;      // 27
    uint16_t usProtocol;    // 0x889B, network order
    uint32_t uIfIndex;      // host interface index
    uint8_t aucDstMac[6];   // the DSP device's MAC on send
    uint8_t aucSrcMac[6];   // host MAC on send; the sending device's on receive
    uint16_t usKind;        // 1 DSP message; 2, 3 other kinds (receive)
    uint16_t usChannel;     // DSP channel
};
static_assert(sizeof(RETH_SockAddr) == 24);
static_assert(offsetof(RETH_SockAddr, aucSrcMac) == 14);
static_assert(offsetof(RETH_SockAddr, usKind) == 20);
static_assert(offsetof(RETH_SockAddr, usChannel) == 22);

// Value of the target option (level 269, option 1).
struct RETH_TargetOpt {
    uint8_t aucDevMac[6];
    uint8_t aucPad[2];
    uint32_t uIfIndex;
    uint8_t ucFlag;         // 1 when the device's target flag word is 0
    uint8_t aucPad2[3];
};
static_assert(sizeof(RETH_TargetOpt) == 16);

// Header of one DSP command as the driver carries it; words follow.
struct DSPE_WireCmd {
    uint8_t ucIndex;
    uint8_t ucLength;       // host-layout length (0 for a boot-loader command)
    uint8_t ucClass;
    uint8_t ucType;
    uint16_t usFcode;
    uint16_t usCount;       // 16-bit parameter words that follow
};
static_assert(sizeof(DSPE_WireCmd) == 8);

constexpr size_t RETH_VEC_LEN = 1508;   // every I/O vector, zero-filled after the command
constexpr int RETH_MAX_CMDS = 11;       // commands in one exchange
constexpr uint16_t RETH_KIND_DSP = 1;

// RETH result codes.
constexpr int32_t RETH_ERR_START = -69001;
constexpr int32_t RETH_ERR_CLOSE = -69002;
constexpr int32_t RETH_ERR_STARTED = -69003;
constexpr int32_t RETH_ERR_NOT_STARTED = -69004;
constexpr int32_t RETH_ERR_NULL = -69005;
constexpr int32_t RETH_ERR_ADD_TARGET = -69006;
constexpr int32_t RETH_ERR_MAC = -69007;
constexpr int32_t RETH_ERR_NO_MEMORY = -69008;
constexpr int32_t RETH_ERR_NO_MAC = -69009;

int32_t RETH_Init(DTL_ReadCb pfnRead, DTL_ItfOps* pOps);
// pAddr is the device's DTL_DspeAddr; the handle is its socket address.
int32_t RETH_Open(uint32_t uDevId, void* pAddr, void** ppHandle, uint32_t uBootWord);
int32_t RETH_Close(void* pHandle);
int32_t RETH_Reset(void* pHandle);
// Any thread; one sendmsg per message. -69005 for a null message or fifo,
// a fifo too short for a command header, a command running past the fifo,
// more than 11 commands or a command over 1508 bytes; -66008 when sendmsg
// fails.
int32_t RETH_Write(void* pHandle, DTL_Msg* pMsg);
int32_t RETH_Shutdown(void);
int RETH_GetIfMac(const char* pcIfName, uint8_t* pucMac);

int32_t add_eth_deviceId(const uint8_t* pucMac, uint32_t uDevId);
int32_t eth_deviceId_lookup(const uint8_t* pucMac, uint32_t* puDevId);
void RETH_DumpCmd(const DSPE_WireCmd* pCmd);

