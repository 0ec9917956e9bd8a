// Serial device monitor task, its framing and its control queue.
#include "maint/psumon.h"

#include "sys/wakeword.h"

#include "maint/maint.h"

#include "gateway/boardmsg.h"
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/threadreg.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>

int (*g_pfnPsuMonForward)(int length, const uint8_t* data) = Send_CSLNK_PsuNotice;

namespace
{

struct QueueMsg {
    long mtype;
    uint8_t data[PSUMON_CTRL_MAX];
};

void sleep_us(long us)
{
    timespec ts = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Checks the length and the blanks and finds the "MC" that counts: 0 with
// its offset, or a negative code.
int find_mc(const char* text, int length, int* mcAt)
{
    if (length < 0 || length > PSUMON_TEXT_MAX || static_cast<int>(strnlen(text, length)) != length)
        return -1;
    int wordBegin = -1, wordEnd = -1;
    const char* b1 = static_cast<const char*>(std::memchr(text, ' ', length));
    if (b1) {
        int p1 = static_cast<int>(b1 - text);
        const char* b2 = static_cast<const char*>(std::memchr(b1 + 1, ' ', length - p1 - 1));
        if (!b2)
            return -2;
        int p2 = static_cast<int>(b2 - text);
        if (p2 - p1 - 1 > 20)
            return -3;
        wordBegin = p1 + 1;
        wordEnd = p2;
    }
    for (int i = 0; i + 1 < length; i++) {
        if (text[i] != 'M' || text[i + 1] != 'C')
            continue;
        if (i >= wordBegin && i < wordEnd)
            continue;
        *mcAt = i;
        return 0;
    }
    return -4;
}

// The number written after "MC", read as an integer (saturating).
long read_number(const char* s, const char* end)
{
    while (s < end && (*s == ' ' || (*s >= '\t' && *s <= '\r')))
        s++;
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-'))
        neg = *s++ == '-';
    long v = 0;
    while (s < end && *s >= '0' && *s <= '9') {
        if (v < 100000)
            v = v * 10 + (*s - '0');
        s++;
    }
    return neg ? -v : v;
}

int frame_mc(const char* text, int length)
{
    int at = 0;
    int r = find_mc(text, length, &at);
    if (r < 0)
        return r;
    long n = read_number(text + at + 2, text + length);
    if (n < 0 || n > 999)
        return -5;
    return static_cast<int>(n);
}

void monitor_step(PsuMonState* st)
{
    if (PsuMon_RecvFrame(&st->rx) == 6) {
        int r = PsuMon_CheckFrame(&st->last, st->rx.text, st->rx.length);
        if (r < 0) {
            CONS_Printf(" psu_mon> decoding-error:%d\n\r", r);
        } else if (r > 0) {
            CONS_Printf(" psu_mon> rcv_msg:%s[eol]\n\r", st->rx.text);
            PsuMon_SendAck();
            g_pfnPsuMonForward(st->rx.length, reinterpret_cast<const uint8_t*>(st->rx.text));
        }
        PsuMon_ResetFrame(&st->rx);
    }
    sleep_us(1000);
}

} // namespace

namespace
{
WakeWord g_ctrlSent; // moved by every control message sent
}

int PsuMon_SendCtrl(const uint8_t* msg, int length)
{
    if (!msg || length < 1 || length > PSUMON_CTRL_MAX)
        return -1;
    QueueMsg m;
    m.mtype = static_cast<long>(g_iPsuMonCtrlType);
    std::memcpy(m.data, msg, static_cast<size_t>(length));
    if (msgsnd(g_iPsuMonCtrlQid, &m, static_cast<size_t>(length), IPC_NOWAIT) != 0)
        return -1;
    g_ctrlSent.wake();
    return length;
}

int PsuMon_RecvCtrlWait(uint8_t* buffer, int32_t timeoutMs)
{
    uint32_t seen = g_ctrlSent.seen();
    int n = PsuMon_RecvCtrl(buffer);
    if (n > 0)
        return n;
    g_ctrlSent.wait(seen, timeoutMs);
    return PsuMon_RecvCtrl(buffer);
}

int PsuMon_RecvCtrl(uint8_t* buffer)
{
    QueueMsg m;
    ssize_t n = msgrcv(g_iPsuMonCtrlQid, &m, sizeof m.data, static_cast<long>(g_iPsuMonCtrlType),
                       IPC_NOWAIT | MSG_NOERROR);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, m.data, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int PsuMon_GetByte(uint8_t* c)
{
    return LINE_RawGetc(c) == 1 ? 1 : 0;
}

void PsuMon_SendAck(void)
{
    LINE_RawPutc(PSUMON_ACK);
}

void PsuMon_SendNak(void)
{
    LINE_RawPutc(PSUMON_NAK);
}

void PsuMon_SendCommand(const char* text, int pauseUs)
{
    LINE_RawPutc(PSUMON_SUB);
    for (const char* p = text; *p; p++) {
        LINE_RawPutc(static_cast<uint8_t>(*p));
        sleep_us(pauseUs);
    }
    LINE_RawPutc(PSUMON_CR);
}

void PsuMon_SetConsole(int on)
{
    LINE_Enable(LINE_SERIAL, on);
}

void PsuMon_ResetFrame(PsuMonFrame* rx)
{
    rx->state = 0;
    rx->length = 0;
    rx->text[0] = 0;
}

void PsuMon_ClearLast(PsuMonFrame* last)
{
    last->length = 0;
    last->text[0] = 0;
}

int PsuMon_RecvFrame(PsuMonFrame* rx)
{
    uint8_t c;
    if (PsuMon_GetByte(&c) != 1)
        return 0;
    int next = 0; // reset
    switch (rx->state) {
    case 0:
    case 1:
        next = c == PSUMON_LF ? rx->state + 1 : 0;
        break;
    case 2:
        next = (c == PSUMON_LF || c == PSUMON_CAN) ? 0 : 3;
        break;
    case 3:
        if (c == PSUMON_LF)
            next = 4;
        else if (c == PSUMON_CAN)
            next = 0;
        else {
            next = 3;
            if (rx->length >= PSUMON_TEXT_MAX) {
                CONS_Printf(" psu_mon> msg overflow!\n\r");
                return 3;
            }
        }
        break;
    case 4:
        next = c == PSUMON_LF ? 5 : 0;
        break;
    case 5:
        next = c == PSUMON_CAN ? 6 : 0;
        break;
    default:
        next = 0;
        break;
    }
    if (next == 0) {
        PsuMon_ResetFrame(rx);
        return 0;
    }
    if (next == 3 && c != PSUMON_LF && rx->length < PSUMON_TEXT_MAX) {
        rx->text[rx->length++] = static_cast<char>(c);
        rx->text[rx->length] = 0;
    }
    rx->state = next;
    return next;
}

int PsuMon_CheckFrame(PsuMonFrame* last, const char* text, int length)
{
    int mc = frame_mc(text, length);
    if (mc < 0)
        return mc;
    if (length < 8)
        return -6;
    if (last->length == length && std::memcmp(last->text, text, static_cast<size_t>(length)) == 0)
        return 0;
    std::memcpy(last->text, text, static_cast<size_t>(length));
    last->text[length] = 0;
    last->length = length;
    return length;
}

int PsuMon_GetFrameMc(const char* text, int length)
{
    return frame_mc(text, length);
}

void PsuMon_Init(PsuMonState* st)
{
    std::memset(st, 0, sizeof *st);
    PsuMon_ClearLast(&st->last);
    PsuMon_ResetFrame(&st->rx);
    st->request = 0;
    st->mode = 0;
}

void PsuMon_Pass(PsuMonState* st, const uint8_t* ctrl, int ctrlLen)
{
    if (ctrlLen > 0) {
        CONS_Printf(" psu_mon> ctrl-message: %02x\n\r", ctrl[0]);
        if (ctrl[0] == 0) {
            PsuMon_SetConsole(1);
            st->request = 0;
        } else if (ctrl[0] == 1) {
            PsuMon_SetConsole(0);
            if (ctrlLen == 1) {
                st->request = 3;
            } else if (ctrl[1] == 0 && ctrlLen >= 4) {
                st->number = (ctrl[2] << 8) | ctrl[3];
                std::snprintf(st->command, sizeof st->command, "setcn %03d", st->number);
                st->request = 1;
            }
        }
    }
    if (st->request == 0 && st->mode == 0) {
        sleep_us(5000);
    } else if (st->request == 0 && st->mode == 3) {
        st->mode = 0;
        PsuMon_ResetFrame(&st->rx);
        PsuMon_ClearLast(&st->last);
        CONS_Printf(" psu_mon> stop monitoring...\n\r");
    } else if (st->request == 3 && st->mode == 0) {
        st->mode = 3;
        PsuMon_ResetFrame(&st->rx);
        PsuMon_ClearLast(&st->last);
        PsuMon_SendNak();
        CONS_Printf(" psu_mon> start monitoring...\n\r");
        monitor_step(st);
    } else if (st->request == 1 && st->mode == 0) {
        CONS_Printf(" psu_mon> command: %s\n\r", st->command);
        PsuMon_SendCommand(st->command, 1);
        PsuMon_SendNak();
        st->request = 2;
        st->answerPasses = 0;
        monitor_step(st);
    } else if (st->request == 2 && st->mode == 0) {
        if (PsuMon_RecvFrame(&st->rx) == 6) {
            PsuMon_SendAck();
            if (PsuMon_GetFrameMc(st->rx.text, st->rx.length) == st->number) {
                CONS_Printf(" psu_mon> set of mc(%d) is ok!, start monitoring...\n\r", st->number);
                st->request = 3;
            } else {
                CONS_Printf(" psu_mon> set of mc(%d) is fail!, set again...\n\r", st->number);
                st->request = 1;
            }
            PsuMon_ResetFrame(&st->rx);
        } else {
            if (++st->answerPasses == 1000) {
                CONS_Printf(" psu_mon> set of mc(%d), no response!, set again...\n\r", st->number);
                st->request = 1;
            }
            sleep_us(1000);
        }
    } else {
        monitor_step(st);
    }
}

void* PsuMon_Task(void*)
{
    thread_register("PsuMon_Task");
    PsuMonState st;
    PsuMon_Init(&st);
    uint8_t ctrl[PSUMON_CTRL_MAX];
    for (;;) {
        // Idle, only a control message can start anything: sleep on the
        // queue (the pass's own 5 ms pause follows as before).
        bool idle = st.request == 0 && st.mode == 0;
        int n = idle ? PsuMon_RecvCtrlWait(ctrl, -1) : PsuMon_RecvCtrl(ctrl);
        PsuMon_Pass(&st, ctrl, n);
    }
}
