// DSP boot, boot MAC and core dump: a device whose boot word is non-zero
// starts in its boot loader. Over Ethernet the loader first takes a MAC
// (mass assign), then the program image is downloaded area by area and
// started; the same loader reads DSP memory back after a crash. Boot-loader
// commands are single commands in boot-loader layout (flags 2, channel 0):
// on the DSPE interface every header and parameter word is stored most
// significant byte first, on PCI in host order; POS has its own layout.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/voce_types.h"

struct DTL_Msg;
struct VENG_Chnl;

// The program image header (32 little-endian u32) and its words used.
constexpr uint32_t VOCE_IMG_HDR_LEN = 128;
constexpr uint32_t VOCE_IMG_ENTRY = 0x0C;
constexpr uint32_t VOCE_IMG_CODE_SIZE = 0x14;
constexpr uint32_t VOCE_IMG_DATA_SIZE = 0x18;
constexpr uint32_t VOCE_IMG_BSS_SIZE = 0x20;
constexpr uint32_t VOCE_IMG_BASE = 0x28;
constexpr uint32_t VOCE_IMG_SEG_OFFSET = 0x38;
// A segment entry: next offset, load address, byte count (big-endian), name.
constexpr uint32_t VOCE_SEG_HDR_LEN = 44;
constexpr uint32_t VOCE_SEG_NAME_LEN = 32;

// Boot-loader command types.
constexpr uint8_t VENG_BL_MEMREAD = 0x04;
constexpr uint8_t VENG_BL_DOWNLOAD = 0x05;
constexpr uint8_t VENG_BL_PROGSTART = 0x06;
constexpr uint8_t VENG_BL_DLSIZE = 0x08;
constexpr uint8_t VENG_BL_MAC_0A = 0x0A;
constexpr uint8_t VENG_BL_MAC_0B = 0x0B;
constexpr uint8_t VENG_BL_CLOCK = 0x0C;
constexpr uint8_t VENG_BL_STEP_0D = 0x0D;
constexpr uint8_t VENG_BL_STEP_0E = 0x0E;
constexpr uint8_t VENG_BL_STEP_0F = 0x0F;
constexpr uint8_t VENG_BL_CHECKSUM = 0x10;
constexpr uint8_t VENG_BL_REPLY = 0x14;
constexpr uint8_t VENG_BL_STEP_15 = 0x15;
constexpr uint8_t VENG_BL_MASS_ASSIGN = 0x1B;

// Largest memory read per command: DSPE, other interfaces.
constexpr uint32_t VENG_DUMP_CHUNK_DSPE = 1400;
constexpr uint32_t VENG_DUMP_CHUNK = 256;

VOCE_Status VOCE_AssignBootMAC(uint32_t uDevId, const VOCE_ReqBlock* pstReqBlk);
VOCE_Status VOCE_BootDevice(uint32_t uDevId, const void* pvImage, uint32_t uImageSize,
                            const VOCE_ReqBlock* pstReqBlk);
// Always blocking. Fills buffer from its start with region bytes from
// uOffset on; *puEnd becomes 1 once the region's end was read.
VOCE_Status VOCE_GetCoreDump(uint32_t uDevId, uint8_t ucMemIndex, uint8_t* pucBuf,
                             uint32_t uBufLen, uint32_t* puBytesRead, uint32_t uOffset,
                             uint32_t* puEnd);

// Request handlers (engine contract; supervisor channel).
VOCE_Status VENG_AssignBootMAC(VENG_Chnl* ch, DTL_Msg* msg);
VOCE_Status VENG_BootDevice(VENG_Chnl* ch, DTL_Msg* msg);
VOCE_Status VENG_SetDeviceForDump(VENG_Chnl* ch, DTL_Msg* msg);
VOCE_Status VENG_ReadDeviceMemory(VENG_Chnl* ch, DTL_Msg* msg);

// Command builders (each returns VENG_SendMsg's result).
VOCE_Status VENG_MassAssign(VENG_Chnl* sup);
VOCE_Status VENG_BRMSetClock(VENG_Chnl* sup);
VOCE_Status VENG_POSPhyIdAssign(VENG_Chnl* sup);
VOCE_Status VENG_POSSetPLL(VENG_Chnl* sup);
VOCE_Status VENG_POSSetSDRAM(VENG_Chnl* sup);
VOCE_Status VENG_POSProgStart(VENG_Chnl* sup, uint32_t addr);
VOCE_Status VENG_POSChksum(VENG_Chnl* sup, uint32_t addr);
VOCE_Status VENG_POSMemFill(VENG_Chnl* sup, uint32_t addr, uint32_t count, uint32_t value);
VOCE_Status VENG_POSDownload(VENG_Chnl* sup, uint32_t addr, const uint8_t* data, uint32_t n);
VOCE_Status VENG_POSMemRead(VENG_Chnl* sup, uint32_t addr, uint32_t count);
