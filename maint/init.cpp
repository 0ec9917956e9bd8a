// Start-up of the console tasks and the watchdog feeder.
#include "maint/lmon.h"
#include "maint/maint.h"
#include "maint/memcmd.h"
#include "maint/thread.h"

#include "gateway/board.h"
#include "gateway/regist.h"
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/threadreg.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include "platform/board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

sem_t g_semInitGate1, g_semInitGate2;
int32_t g_iInitGate1Waiters, g_iInitGate2Waiters;
int g_iPsuMonCtrlQid = -1;
uint32_t g_iPsuMonCtrlType;

void* PsuMon_Task(void* arg);

namespace
{

void start_thread(void* (*body)(void*), size_t stack)
{
    pthread_attr_t a;
    pthread_attr_init(&a);
    if (stack)
        pthread_attr_setstacksize(&a, maint_stack(stack));
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    pthread_create(&t, &a, body, nullptr);
    pthread_attr_destroy(&a);
}

int wait_gate(sem_t* gate, int32_t* waiters)
{
    __atomic_add_fetch(waiters, 1, __ATOMIC_SEQ_CST);
    int r;
    do
        r = sem_wait(gate);
    while (r != 0 && errno == EINTR);
    __atomic_sub_fetch(waiters, 1, __ATOMIC_SEQ_CST);
    return r;
}

void* Init_Task(void*)
{
    thread_register("Init_Task");
    // Allow 32 message queues; a board root without the file keeps its limit.
    if (FILE* f = plat_fopen("/proc/sys/kernel/msgmni", "r+")) {
        std::fputs("32\n", f);
        std::fclose(f);
    }
    sem_init(&g_semInitGate1, 0, 0);
    sem_init(&g_semInitGate2, 0, 0);
    __atomic_store_n(&g_iInitGate1Waiters, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_iInitGate2Waiters, 0, __ATOMIC_SEQ_CST);
    LINE_Init();
    CONS_OutInit();
    CONS_InInit();
    LMON_Init();
    CONS_CreateConsoleChannels();
    MAINT_Init();
    MEM_MapInit();
    sem_post(&g_semInitGate1);
    sem_post(&g_semInitGate1);
    for (int i = 0; i < 4; i++)
        sem_post(&g_semInitGate2);
    Sleep_ms(1000);
    for (;;) {
        int32_t w1 = __atomic_load_n(&g_iInitGate1Waiters, __ATOMIC_SEQ_CST);
        int32_t w2 = __atomic_load_n(&g_iInitGate2Waiters, __ATOMIC_SEQ_CST);
        if (w1 > 0)
            sem_post(&g_semInitGate1);
        if (w2 > 0)
            sem_post(&g_semInitGate2);
        if (w1 <= 0 && w2 <= 0)
            break;
        Sleep_ms(100);
    }
    return nullptr;
}

void* _UartThreadTcpTrace(void*)
{
    thread_register("_UartThreadTcpTrace");
    mnt_NetDialogReset();
    start_thread(Init_Task, 0);
    FeederState st;
    uint32_t cycle = 0;
    for (;;) {
        // Five 20 ms cycles between checks, slept at once: the same check
        // every 100 ms without four idle wake-ups.
        Sleep_ms(100);
        cycle += 5;
        Feeder_Check(&st, g_dwTickCount.load(), g_oWatchdogEnable.load());
    }
}

} // namespace

int Feeder_Check(FeederState* st, uint32_t tick, uint8_t enabled)
{
    if (tick != st->lastTick) {
        st->stalls = 0;
        st->lastTick = tick;
        return 0;
    }
    st->stalls++;
    if (st->stalls <= 49 && enabled) {
        Watchdog_Kick(1);
        return 1;
    }
    return 0;
}

int SYS_StartUartThread(void)
{
    pthread_t t;
    int r = pthread_create(&t, nullptr, _UartThreadTcpTrace, nullptr);
    if (r == 0)
        pthread_detach(t);
    return r;
}

int INIT_WaitGate1(void)
{
    return wait_gate(&g_semInitGate1, &g_iInitGate1Waiters);
}

int INIT_WaitGate2(void)
{
    return wait_gate(&g_semInitGate2, &g_iInitGate2Waiters);
}

void CONS_CreateConsoleChannels(void)
{
    CONS_OutCreate(0, LINE_SERIAL, 16384, 1);
    CONS_InCreate(0, LINE_SERIAL, 1024, 1);
    CONS_OutCreate(1, LINE_SERIAL, 32768, 1);
    CONS_OutCreate(2, LINE_SERIAL, 16384, 1);
    CONS_OutCreate(3, LINE_SERIAL, 32768, 1);
}

int MAINT_Init(void)
{
    IPC_NewKey(); // the queue's name inside the process
    g_iPsuMonCtrlQid = IPC_NewQueue(256);
    g_iPsuMonCtrlType = IPC_NewMsgType();
    start_thread(PsuMon_Task, 8192);
    start_thread(Maint_Task, 32768);
    std::memset(&g_stCliContext, 0, sizeof g_stCliContext);
    CLI_Init(&g_stCliContext, "\n\rmain> ", 10, __start_cmd_maint, __stop_cmd_maint);
    g_bFactorySession = 0;
    g_bMaintSession = 0;
    return 0;
}
