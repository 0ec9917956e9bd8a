// Console channels, IPC keys and console print.
//
// Every thread prints through CONS_Printf; the text goes into console
// output channel 0, a System V message queue, and one pump task
// (CONS_OutPump) moves queued text to the terminal line the channel is
// attached to (sys/line.h). Keys travel the other way: CONS_InPump reads a
// line and queues each byte on the input channel attached to it, where
// CONS_Getc finds it. A print never waits: text that does not fit the
// queue is cut to end in "~\n\r", or dropped below 3 free bytes.
//
// Channel ids are 0..9 for output and for input. Channels are made by the
// maintenance console at start-up; until then writes take nothing and
// reads find nothing.
#pragma once

#include <cstdint>

constexpr int CONS_CHANNELS = 10;
// Largest text of one output message (the pump's and CONS_Printf's buffer).
constexpr int CONS_MSG_MAX = 2048;
// Largest text of one input message.
constexpr int CONS_IN_MSG_MAX = 1024;

// ---- IPC keys ----

// 0x33550000 | (counter & 0xFFFF); the counter starts at 1.
int32_t IPC_NewKey(void);
// A new message type number, from 1 up.
uint32_t IPC_NewMsgType(void);
// Makes a System V message queue (mode 0600) with a capacity of size
// bytes, keyed from the board root (IPC_PRIVATE on the board itself).
// Callers still take an IPC_NewKey per queue as its name inside the
// process. The queue is removed when the process exits, reboots or is
// stopped. Returns the queue id, or -1.
int IPC_NewQueue(uint32_t size);
// Removes the console queues of this board root that this process does not
// hold: what an earlier run that was killed left. Called once at start.
void IPC_RemoveStale(void);

// ---- output channels ----

void CONS_OutInit(void);
// 0, or -1 for a bad id, a line outside 0..6 or a channel in use.
int CONS_OutCreate(int32_t id, int32_t line, uint32_t size, uint8_t blocking);
void CONS_OutDelete(int32_t id);
int32_t CONS_OutGetLine(int32_t id);
// Previous line, or -1 for a bad id, a free channel or a line outside 0..6.
int32_t CONS_OutSetLine(int32_t id, int32_t line);
void CONS_OutRedirectAll(int32_t line);
void CONS_OutRestoreAll(void);
// mode 0 ORs the flags in, mode 1 ANDs them; other modes change nothing.
void CONS_OutSetFlags(int32_t id, uint8_t readable, uint8_t enabled, uint8_t blocking, int32_t mode);
void CONS_OutMuteLine(int32_t line, int32_t except);
void CONS_OutUnmuteLine(int32_t line, int32_t except);
// Bytes queued (0 when nothing was). Never waits. A text longer than
// CONS_MSG_MAX is cut like one that does not fit.
int32_t CONS_OutWrite(int32_t id, const uint8_t* text, int32_t len);
// 1 queued, 0 not queued, -1 bad id or free channel.
int CONS_OutPutc(int32_t id, uint8_t c);
// Takes one message without waiting into dst (room for CONS_MSG_MAX
// bytes). Bytes taken (0 none or not readable), -1 bad id or free channel.
int32_t CONS_OutRead(int32_t id, uint8_t* dst);
// Moves up to 7 messages per channel to their lines; 1 when any moved.
int CONS_OutPump(void);

// ---- input channels ----

void CONS_InInit(void);
int CONS_InLineBusy(int32_t id, int32_t line);
// 0, or -1 for a bad id, a line outside 0..6, a busy line or a channel in use.
int CONS_InCreate(int32_t id, int32_t line, uint32_t size, uint8_t blocking);
void CONS_InDelete(int32_t id);
int32_t CONS_InGetLine(int32_t id);
// Previous line; -1 when another enabled channel is on line; -2 for a bad
// id, a free channel or a line outside 0..6.
int32_t CONS_InSetLine(int32_t id, int32_t line);
void CONS_InSetFlags(int32_t id, uint8_t readable, uint8_t enabled, uint8_t blocking, int32_t mode);
int CONS_InTakeExclusive(int32_t id);
int CONS_InReleaseExclusive(int32_t id);
int CONS_InIsExclusive(int32_t id);
// 1 a byte was queued, 0 nothing (also a bad id), -2 free channel.
int CONS_InPumpOne(int32_t id);
void CONS_InPump(void);
// The pump's pause: waits up to timeout_ms (below 0: without a bound) for
// console output to be queued or a channel to change (CONS_Wake), for
// input on a line of an input channel in use, or for one of fds to become
// readable. Lines without a descriptor, and a byte waiting for room in its
// input channel, keep the pause within 5 ms, as before waiting was possible.
void CONS_PumpWait(const int* fds, int nfds, int32_t timeout_ms);
// Wakes a pump in CONS_PumpWait (called for every output queued and every
// channel created, moved or flagged).
void CONS_Wake(void);
// 0 a byte was taken, -1 none (or not readable, bad id), -2 free channel.
int CONS_InGetc(int32_t id, uint8_t* c);
// CONS_InGetc that, when no byte is there, waits up to timeout_ms (below 0:
// without a limit) for the pump to queue one or the channel's flags to
// change, and looks once more.
int CONS_InGetcWait(int32_t id, uint8_t* c, int32_t timeout_ms);
void CONS_InFlush(int32_t id);

// ---- console shorthands (channel 0) ----

void CONS_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void CONS_Write(const uint8_t* text, int32_t len);
void CONS_Putc(uint8_t c);
// 0 when a key was taken.
int CONS_Getc(uint8_t* c);
void CONS_FlushInput(void);
