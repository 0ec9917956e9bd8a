// UT trace log: per-module thresholds and the two print calls.
//
// Texts are formatted into a 152-byte buffer; one longer than 150
// characters is dropped whole rather than cut. The thresholds are atomics
// so that trace sites on every thread read them without a lock.
#include "VOCE/common/voce/ut.h"

#include "sys/cons.h"

#include <cstdarg>
#include <cstdio>

std::atomic<uint8_t> g_VoceDbgLevel[UT_MOD_COUNT] = {6, 6, 6, 6, 6, 6};

// Debug-level semaphore: made by UT_Init, destroyed by UT_Close.
std::atomic<UT_Sem*> g_utDbgSem{nullptr};

namespace {

constexpr size_t kLogBuf = 152;

// Formats into buf; false when the text is longer than UT_LOG_MAX.
bool format(char (&buf)[kLogBuf], const char* fmt, va_list ap)
{
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    return n >= 0 && n <= UT_LOG_MAX;
}

} // namespace

void UT_Log(uint8_t module, uint8_t level, const char* fmt, ...)
{
    (void)module;
    (void)level;
    char buf[kLogBuf];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format(buf, fmt, ap);
    va_end(ap);
    if (ok)
        CONS_Printf("%s", buf);
}

void UT_ErrorLog(uint8_t module, const char* fmt, ...)
{
    (void)module;
    char buf[kLogBuf];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format(buf, fmt, ap);
    va_end(ap);
    if (ok)
        fputs(buf, stdout);
}

void UT_SetDebugLevel(uint8_t preset, uint8_t value)
{
    // API, VENG, DTL, UT thresholds of presets 0..6.
    static const uint8_t table[7][4] = {
        {6, 6, 6, 6}, {1, 6, 6, 6}, {1, 3, 6, 6}, {1, 1, 6, 6},
        {1, 1, 1, 6}, {1, 6, 6, 1}, {1, 1, 1, 1},
    };
    UT_Sem* sem = g_utDbgSem.load();
    UT_SemWait(sem, UT_WAIT_FOREVER);
    if (preset < 7) {
        for (int m = 0; m < 4; ++m)
            g_VoceDbgLevel[m] = table[preset][m];
        g_VoceDbgLevel[UT_MOD_USR] = value;
    } else if (preset == 7) {
        if (value == 6) {
            g_VoceDbgLevel[UT_MOD_APP] = 6;
            fputs(" [FALSE]", stdout);
        } else if (value == 1) {
            g_VoceDbgLevel[UT_MOD_APP] = 1;
            fputs(" [TRUE]", stdout);
        }
    }
    UT_SemPost(sem);
}
