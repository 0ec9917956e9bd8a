// TCP line monitor: remote maintenance on TCP port 5003, the serial
// console's take-back dialog, and the pump that moves text between the
// console channels and the terminal lines.
#pragma once

#include "maint/cli.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>

constexpr int LMON_SESSIONS = 5;
constexpr uint16_t LMON_PORT = 5003;

struct LmonSession {
    int32_t state; // -1 free, 0 taken, 1 sign-in thread started
    pthread_t thread;
    int32_t socket; // -1 for the take-back slot
    int32_t line;
    int32_t outCh, inCh;
    std::atomic<int> stop; // asks the sign-in thread to end at its next pause
};

// Event codes (socket << 16 | code).
enum : uint32_t {
    LMON_EV_REFUSED = 1,
    LMON_EV_IDLE = 2,
    LMON_EV_READ_ERROR = 3,
    LMON_EV_ACCEPTED = 13,
    LMON_EV_TAKEBACK = 14,
};

int LMON_Init(void);
void* LMON_Task(void* arg);
void* TcpLine_Task(void* slot);
int LMON_ReadPassword(int32_t line, int masked, int lower, CliLine* rec);
int LMON_TickExpired(int32_t start, int32_t timeout);
LmonSession* LMON_AllocSession(void);
void LMON_FreeSession(LmonSession* s);
LmonSession* LMON_FindSessionBySocket(int32_t sock);
LmonSession* LMON_FindSessionByLine(int32_t line);
int LMON_StartLineThread(LmonSession* s);
void LMON_StopLineThread(LmonSession* s);
void LMON_CloseSession(LmonSession* s);
void LMON_Accept(int listenFd, int32_t* count);
int32_t LMON_OpenTcpLine(int32_t sock);
void LMON_DeleteLine(int32_t line);
void LMON_TelnetRefuse(int32_t line, int polls);

// The listening socket of the maintenance port (non-blocking), or -1.
int LMON_Listen(uint16_t port);

// Failed remote sign-ins: how long a source (IPv4, network order) must
// wait before its next try, in ms, and the note of a try's result.
int64_t LMON_FailWaitMs(uint32_t addr);
void LMON_FailNote(uint32_t addr, int failed);
