// Read-only TFTP client, one file per handle, polling a non-blocking UDP
// socket every 10 ms. Reads plain DATA blocks or the CRC form, whose
// blocks carry a CRC-32 of their payload after the block number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

constexpr uint32_t TFTP_TAG = 0x67899876;
// File names shorter than this (the upgrade order carries up to 127).
constexpr size_t TFTP_NAME_MAX = 128;

enum : uint32_t {
    TFTPSTATE_OPEN = 1,
    TFTPSTATE_REQUESTED = 2,
    TFTPSTATE_RECEIVING = 3,
    TFTPSTATE_DONE = 4,
    TFTPSTATE_FAILED = 5,
};

enum : uint32_t {
    TFTPERR_BADSTATE = 100,
    TFTPERR_SEND = 101,
    TFTPERR_REQUESTS = 102,
    TFTPERR_TIMEOUT = 103,
};

struct TftpHandle {
    uint32_t dwTag;
    uint32_t dwState;
    uint32_t dwError;
    int iSocket;
    uint32_t dwRequestLength;
    uint8_t aucRequest[TFTP_NAME_MAX + 8];
    uint32_t dwRequestsSent;
    uint16_t wExpectedBlock;
    sockaddr_in saPeer;
};

uint32_t TftpCrc32(const uint8_t* data, int length);
TftpHandle* TftpOpen(uint32_t serverIp, const char* pcFilename);
int TftpRead(TftpHandle* h, uint8_t* buf, int iMaxLength);
int TftpReadWithCRC(TftpHandle* h, uint8_t* buf, int iMaxLength);
void TftpUpgradeOK(TftpHandle* h);
void TftpAbort(TftpHandle* h, uint16_t code);
void TftpClose(TftpHandle* h);
uint32_t TftpStatus(TftpHandle* h);
