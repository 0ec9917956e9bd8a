// Line-board hardware: the SPI driver "/dev/devspi" (LCODEC codecs and the
// line-interface chips on their I/O pins) and the GPIO driver
// "/dev/devgpio" (board issue, board-type input, ring supply, line-scan
// toggle, service switch, watchdog).
//
// Port slot p is channel p mod 4 of chip p/4 + 1; chip 15 addresses every
// chip. Every frame is one write() call, so frames from the main thread and
// the maintenance thread never interleave; the working coefficient set is
// shared by both without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

// One codec coefficient set: ten complete write frames, each {chip,
// command byte, data}; blocks 1-7 are 10 bytes, 8-10 are 6.
struct LCODEC_COEF_SET {
    uint8_t block[10][10];
};

extern int g_iSpiFd;                 // "/dev/devspi", negative when not open
extern uint8_t g_oBoardIssue;        // 0-7, from GPIO inputs 130-132
extern uint8_t g_oRingTripCount;     // ring-trip count of the hook machine
extern LCODEC_COEF_SET g_stLcodecCoef;  // working copy, set 1 at start-up

// Frame length of block b (0-based).
size_t Lcodec_BlockLen(int block);
// The built-in set that a country index selects (1-12).
int Lcodec_SelectSet(uint8_t boardClass, uint16_t index, uint8_t boardIssue);

void Spi_Init();
void Gpio_Init();
void Lcodec_SetCountry(uint16_t index);
void Lcodec_FillCoefBlocks(uint8_t chip, uint8_t channelBits);
void Lcodec_WriteBlocks();
void Lcodec_ReadBack(uint8_t code, uint8_t chip, uint8_t channelBits, int length);
int Spi_SlicWrite(uint8_t chip, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4);
// GPIO request with an argument (0 but for the PHY request 147's offset).
int Gpio_Ioctl(uint8_t request, unsigned long arg = 0);
// Hexadecimal text (blanks skipped) into at most outSize bytes; 0 or -1.
int Lcodec_ParseHex(const char* text, uint8_t* out, size_t outSize);

// Codec maintenance operations of the "lcodec" debug word.
void Lcodec_WriteXOP(uint8_t chip);
void Lcodec_ReadXOP(uint8_t chip);
void Lcodec_WriteSOP(uint8_t port, const char* text);
void Lcodec_ReadSOP(uint8_t port);
void CSLNK_WriteCOPData(uint8_t port, const char* text);
void Lcodec_ReadCOP(uint8_t port);
