// Terminal lines.
//
// Lines are numbered byte channels to an operator: 0 the serial console
// "/dev/ttyS0", 1 a reserved local line nothing opens, 2..6 virtual lines
// whose bytes are carried by the operations their owner registers (one per
// remote TCP session). Console channels and the maintenance console reach
// lines only by number, so output moves between the serial console and a
// TCP session without the printing code noticing. Local reads never wait.
#pragma once

#include <cstdint>

constexpr int32_t LINE_SERIAL = 0;
constexpr int32_t LINE_LOCAL2 = 1;
constexpr int32_t LINE_VIRTUAL_FIRST = 2;
constexpr int32_t LINE_VIRTUAL_LAST = 6;

typedef int32_t (*LineGetcFn)(uint8_t* out, void* ctx);
typedef int32_t (*LinePutcFn)(uint8_t c, void* ctx);
typedef int32_t (*LineReadFn)(uint8_t* buf, int32_t n, void* ctx);
typedef int32_t (*LineWriteFn)(const uint8_t* buf, int32_t n, void* ctx);
typedef int32_t (*LineReadableFn)(void* ctx);
typedef void (*LineCloseFn)(void* ctx);

// Operations of a virtual line; ctx is a private copy of the context
// bytes given at registration.
struct LineOps {
    LineGetcFn getc; // 1 a byte read, 0 none waiting, < 0 error
    LinePutcFn putc;
    LineReadFn read;         // bytes read
    LineWriteFn write;       // bytes written
    LineReadableFn readable; // 1 input waiting, 0 none
    LineCloseFn close;
    void* ctx;
};

// Opens the serial console; falls back to standard input. Always 0.
int32_t LINE_Init(void);
// Line 0 or 1: on = 0 suspends, anything else resumes.
void LINE_Enable(int32_t line, int32_t on);
// 1 when line is 2..6.
int LINE_VirtualSlot(int32_t line);
// Lowest free virtual line, or -3 when all five are taken.
int32_t LINE_AllocVirtual(void);
LineOps* LINE_Register(int32_t line, LineGetcFn getc, LinePutcFn putc, LineReadFn read, LineWriteFn write,
                       LineReadableFn readable, LineCloseFn close, const uint8_t* ctx, int32_t ctxlen);
void LINE_Unregister(int32_t line);

int32_t LINE_Getc(int32_t line, uint8_t* c);
int32_t LINE_Putc(int32_t line, uint8_t c);
int32_t LINE_Read(int32_t line, uint8_t* buf, int32_t n);
int32_t LINE_Write(int32_t line, const uint8_t* buf, int32_t n);
int32_t LINE_Readable(int32_t line);
// A descriptor that becomes readable when the line has input, for a pump
// that waits instead of polling; LINE_POLL_READY when a byte is already
// held, LINE_POLL_NONE when the line has no such descriptor (a line of
// callbacks, standard input) or is suspended.
constexpr int32_t LINE_POLL_NONE = -1;
constexpr int32_t LINE_POLL_READY = -2;
int32_t LINE_PollFd(int32_t line);
// Line 0 whether suspended or not (the serial device monitor).
int32_t LINE_RawGetc(uint8_t* c);
int32_t LINE_RawPutc(uint8_t c);
int32_t LINE_GetcEcho(int32_t line, uint8_t* c, int32_t crlf);
int32_t LINE_Drain(int32_t line);

// Operations of a TCP virtual line; ctx points to the socket descriptor.
int32_t TcpLine_Getc(uint8_t* out, void* ctx);
int32_t TcpLine_Putc(uint8_t c, void* ctx);
int32_t TcpLine_Read(uint8_t* buf, int32_t n, void* ctx);
int32_t TcpLine_Write(const uint8_t* buf, int32_t n, void* ctx);
int32_t TcpLine_Readable(void* ctx);
void TcpLine_Close(void* ctx);
