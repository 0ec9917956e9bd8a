// Serial device monitor: a device on the serial console port in place of a
// terminal. On a control message the monitor takes the UART from the
// console, optionally sets the device's cabinet number ("setcn %03d"), and
// watches its frames (LF LF text LF LF CAN); each valid frame whose text
// changed is acknowledged and forwarded to the call server.
#pragma once

#include <cstdint>

constexpr int PSUMON_TEXT_MAX = 100;
constexpr int PSUMON_CTRL_MAX = 24;

constexpr uint8_t PSUMON_ACK = 0x06;
constexpr uint8_t PSUMON_NAK = 0x15;
constexpr uint8_t PSUMON_SUB = 0x1A;
constexpr uint8_t PSUMON_CR = 0x0D;
constexpr uint8_t PSUMON_LF = 0x0A;
constexpr uint8_t PSUMON_CAN = 0x18;

// Byte 0: 0 stop, 1 take the UART and monitor; byte 1: 0 when a cabinet
// number follows in bytes 2 and 3 (high byte first).
struct PsuMonCtrlMsg {
    uint8_t data[PSUMON_CTRL_MAX];
};

// Frame receiver, and the last frame accepted as new (same layout).
struct PsuMonFrame {
    int32_t state; // 0..6, 6 a frame is complete
    int32_t length;
    char text[PSUMON_TEXT_MAX + 1];
};

// The task's state between passes.
struct PsuMonState {
    PsuMonFrame rx;
    PsuMonFrame last;
    int request; // 0 none, 1 set the number, 2 waiting for its answer, 3 monitor
    int mode;    // 0 not monitoring, 3 monitoring
    int number;  // cabinet number being set
    int answerPasses;
    char command[PSUMON_CTRL_MAX];
};

// Queues a control message of 1 to 24 bytes without waiting: the length
// given, or -1 for a length outside 1..24 or a queue that cannot take it.
int PsuMon_SendCtrl(const uint8_t* msg, int length);
// Takes one control message without waiting into buffer (24 bytes):
// its length, 0 when none waits.
int PsuMon_RecvCtrl(uint8_t* buffer);
// PsuMon_RecvCtrl that waits up to timeoutMs (below 0: without a limit) for
// a message when none is there.
int PsuMon_RecvCtrlWait(uint8_t* buffer, int32_t timeoutMs);
void* PsuMon_Task(void* arg);

// One pass of the task with the control message taken at its start
// (ctrlLen 0 when none).
void PsuMon_Init(PsuMonState* st);
void PsuMon_Pass(PsuMonState* st, const uint8_t* ctrl, int ctrlLen);

// UART access on line 0, past the console's suspension.
int PsuMon_GetByte(uint8_t* c);
void PsuMon_SendAck(void);
void PsuMon_SendNak(void);
void PsuMon_SendCommand(const char* text, int pauseUs);
void PsuMon_SetConsole(int on);

// 0 when no byte came, else the receiver's state (6 a frame is complete).
int PsuMon_RecvFrame(PsuMonFrame* rx);
void PsuMon_ResetFrame(PsuMonFrame* rx);
void PsuMon_ClearLast(PsuMonFrame* last);
// The length when valid and changed (text becomes the last frame), 0 when
// valid and unchanged, negative when invalid.
int PsuMon_CheckFrame(PsuMonFrame* last, const char* text, int length);
// The cabinet number after "MC" (0..999) or a negative code.
int PsuMon_GetFrameMc(const char* text, int length);

// Where new frames go; Send_CSLNK_PsuNotice unless a test swaps it.
extern int (*g_pfnPsuMonForward)(int length, const uint8_t* data);
