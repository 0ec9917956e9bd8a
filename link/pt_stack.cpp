// Bring-up and teardown of the link transport (see pt.h).
#include "link/pt.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

#include "gateway/hooks.h"
#include "link/pt_state.h"

PtStackState g_ptStack = {0, {}, {0}, {0}, {0}, {0}, {-1}, {-1}};

namespace {
bool g_started;
} // namespace

int32_t ptFwdInitMode(uint32_t flags)
{
    g_ptStack.fwdEnabled = flags & 1;
    return 0;
}

void ptProtStateInit()
{
    ptAuthLockInit();
    g_ptStack.tavoVersion = 0;
    g_ptStack.fwdMappedIPv4 = 0;
    ptFwdStateReset();
    ptGrpStateReset();
}

void ptProtStateTerm() { ptAuthLockTerm(); }

int32_t ptDEZProtInitialize(uint32_t flags)
{
    if (g_started)
        return 0;
    ptFwdInitMode(flags);
    g_ptStack.ownIPv4 = ntohl(g_dwLocalIpAddr);
    std::memcpy(g_ptStack.ownMac, g_oMacAddress, 6);
    ptAuthLoadSettings();
    ptMsgQInit();
    ptTimerInit();
    ptProtStateInit();
    if (ptPktRxStart(nullptr) != 0)
        goto undo;
    if (ptPktTxStart(nullptr) != 0) {
        ptPktRxStop();
        goto undo;
    }
    g_started = true;
    return 0;
undo:
    ptProtStateTerm();
    ptTimerTerm();
    ptMsgQTerm();
    return -1;
}

int32_t ptProtTerminate()
{
    if (!g_started)
        return 0;
    g_started = false;
    // The receive thread fires the timers that point into the transmit
    // side's store: it stops first.
    ptPktRxStop();
    ptPktTxStop();
    ptProtStateTerm();
    ptTimerTerm();
    ptMsgQTerm();
    return 0;
}

int ptLastError() { return errno; }

uint8_t ptHexByte(const char* text)
{
    if (!text)
        return 0;
    auto nib = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<uint8_t>(c - 'A' + 10);
        return 0;
    };
    uint8_t hi = nib(text[0]);
    uint8_t lo = text[0] ? nib(text[1]) : 0;
    return static_cast<uint8_t>(hi << 4 | lo);
}
