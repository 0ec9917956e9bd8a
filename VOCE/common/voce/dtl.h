// DTL: the generic transport layer between the library and a DSP device.
//
// A fixed enumeration of the devices the board may carry, a table of
// transport interfaces (here one: the DSPE raw-Ethernet transport, RETH)
// and a device list mapping each device id to its interface, address block
// and, once opened, the interface's handle. DTL neither queues nor
// retries: each call goes straight to the interface's operation.
#pragma once

#include <cstdint>

// The DSP message record passed between the gateway, the request engine,
// DTL and RETH (host order).
struct DTL_Msg {
    uint16_t usFlags;       // bit 0: host layout, may be several commands; bit 1: valid
    uint16_t usLength;      // bytes to transmit; on receive the fifo's size
    uint16_t usChannel;     // DSP channel, 0xFFFF supervisor
    uint16_t usSpare;
    uint32_t uFifoLength;   // bytes of commands in pFifo
    uint8_t* pFifo;
};

constexpr uint16_t DTL_FLAG_HOST_LAYOUT = 0x0001;
constexpr uint16_t DTL_FLAG_VALID = 0x0002;

// DTL result codes.
constexpr int32_t DTL_ERR_NO_DEVICE = -66001;
constexpr int32_t DTL_ERR_NO_MEMORY = -66003;
constexpr int32_t DTL_ERR_NULL = -66005;
constexpr int32_t DTL_ERR_ITF_FAILED = -66008;
constexpr int32_t DTL_ERR_ALREADY_INIT = -66009;
constexpr int32_t DTL_ERR_ALREADY_OPEN = -66011;
constexpr int32_t DTL_ERR_NOT_OPEN = -66012;
constexpr int32_t DTL_ERR_NOT_INIT = -66014;
constexpr int32_t DTL_ERR_BAD_ITF_TYPE = -66016;
constexpr int32_t DTL_ERR_NO_CONFIG = -66017;

constexpr uint16_t DTL_ITF_DSPE = 0;
constexpr uint16_t DTL_ITF_PCI = 1;

constexpr int DTL_IFNAME_LEN = 16;

// Address block of a DSPE device: one record for DTL's buffer and for the
// copy that DTL_QueryInterface hands out.
struct DTL_DspeAddr {
    uint8_t aucDevMac[6];
    uint8_t aucHostMac[6];
    uint32_t uTargetFlag;
    uint16_t usMaxChannels;
    char acIfName[DTL_IFNAME_LEN + 1];
};

struct DTL_PciAddr {
    char acName[DTL_IFNAME_LEN + 1];
    uint16_t usMaxChannels;
};

// Room for either address block (the device manager's 28-byte buffer).
union DTL_AddrBlock {
    DTL_DspeAddr stDspe;
    DTL_PciAddr stPci;
};

// One entry of the built-in device enumeration.
struct DTL_DevEnum {
    DTL_DevEnum* pNext;
    uint16_t usItfType;
    uint32_t uDevId;
    uint32_t uSpare;
    uint32_t uBootWord;         // 0: the device needs no boot
    uint8_t ucDevType;
    uint32_t uUseDefChannels;   // 1: DTL_GetMaxChannels gives the count
    uint16_t usMaxChannels;
    uint8_t aucDevMac[6];
    uint8_t aucHostMac[6];
    const char* pcHostIf;
    uint32_t uTargetFlag;
};

constexpr int DTL_ENUM_COUNT = 10;

// One enumerated device as DTL keeps it.
struct DTL_Device {
    uint32_t uDevId;
    uint32_t uItfType;
    uint32_t uItfIndex;         // position in the interface table, 0xFFFFFFFF none
    uint32_t uBootWord;
    uint32_t uSpare[2];
    uint32_t uOpen;             // guarded by DTL's device lock
    uint16_t usMaxChannels;
    uint8_t ucDevType;
    DTL_AddrBlock* pAddr;
    void* pHandle;              // the interface's handle while open
};

typedef void (*DTL_ReadCb)(uint32_t uDevId, DTL_Msg* pMsg);

// The operations an interface's init function fills in.
struct DTL_ItfOps {
    int32_t (*pfnOpen)(uint32_t uDevId, void* pAddr, void** ppHandle, uint32_t uBootWord);
    int32_t (*pfnClose)(void* pHandle);
    int32_t (*pfnReset)(void* pHandle);
    int32_t (*pfnWrite)(void* pHandle, DTL_Msg* pMsg);
    int32_t (*pfnShutdown)(void);
};

// What DTL_QueryInterface fills in; pAddr is the caller's buffer.
struct DTL_ItfInfo {
    uint32_t uItfType;
    uint32_t uBootWord;
    void* pAddr;
    uint8_t ucDevType;
    uint16_t usMaxChannels;
};

int32_t DTL_Init(DTL_ReadCb pfnRead);
int32_t DTL_Open(uint32_t uDevId);
int32_t DTL_Close(uint32_t uDevId);
int32_t DTL_Reset(uint32_t uDevId);
// Writes one message to an open device; the message stays the caller's.
// Safe from any thread.
int32_t DTL_Write(uint32_t uDevId, DTL_Msg* pMsg);
int32_t DTL_QueryInterface(uint32_t uDevId, DTL_ItfInfo* pInfo);
int32_t DTL_Shutdown(void);
uint16_t DTL_GetMaxChannels(uint8_t ucDevType);
void DTL_DumpMsg(const DTL_Msg* pMsg);

DTL_DevEnum* USR_QueryDeviceEnumerate(void);
int GetHostMac(const char* pcIfName, uint8_t* pucMac);

// Host MAC that stays in the enumeration when the interface's cannot be read.
constexpr uint8_t DTL_DEFAULT_HOST_MAC[6] = {0x00, 0x00, 0x0A, 0x01, 0xB7, 0xDA};
