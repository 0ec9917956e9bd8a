#include "maint/cli.h"
#include "maint/history.h"

#include "sys/cons.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <time.h>

namespace
{

constexpr uint8_t BS = 0x08, BEL = 0x07, ESC = 0x1B;

void sleep_1ms()
{
    struct timespec ts = {0, 1000000L};
    nanosleep(&ts, nullptr);
}

void clear_line(CliLine* line)
{
    line->argc = 0;
    for (auto& w : line->argv)
        w = line->input + CLI_LINE_MAX; // an empty text
    line->input[0] = 0;
    line->input[CLI_LINE_MAX] = 0;
    line->whole[0] = 0;
    line->length = 0;
}

bool is_sep(char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

void put_n(int32_t ch, uint8_t c, int n)
{
    for (int i = 0; i < n; i++)
        CLI_Putc(ch, c);
}

// ---- simple input ----

struct SimpleState {
    int taken = 0;
    unsigned esc = 0; // 1 ESC, 2 '[', 4 last up, 8 last down
    int h = 0;
    int s = -1;
};

int prompt_len(const CliContext* ctx)
{
    return static_cast<int>(std::strlen(ctx->prompt));
}

// Replaces the shown text (taken characters) by text on the terminal.
void show_text(int32_t out, const CliContext* ctx, int shown, const char* text)
{
    int n = static_cast<int>(std::strlen(text));
    if (shown >= 80 - prompt_len(ctx)) {
        CLI_NewLine(out);
        CLI_Write(out, ctx->prompt, prompt_len(ctx));
        CLI_Write(out, text, n);
        return;
    }
    put_n(out, BS, shown > CLI_LINE_MAX ? CLI_LINE_MAX : shown);
    CLI_Write(out, text, n);
    if (shown > n) {
        put_n(out, ' ', shown - n);
        put_n(out, BS, shown - n);
    }
}

void erase_text(int32_t out, const CliContext* ctx, int shown)
{
    if (shown >= 80 - prompt_len(ctx)) {
        CLI_NewLine(out);
        CLI_Write(out, ctx->prompt, prompt_len(ctx));
        return;
    }
    int n = shown > CLI_LINE_MAX ? CLI_LINE_MAX : shown;
    put_n(out, BS, n);
    put_n(out, ' ', n);
    put_n(out, BS, n);
}

void ring_store(CliContext* ctx, const CliLine* line)
{
    if (!ctx->ring || ctx->ringCap < 1)
        return;
    if (ctx->ringUsed == 0) {
        ctx->ring[0] = *line;
        ctx->ringCur = 0;
        ctx->ringUsed = 1;
        return;
    }
    if (std::strcmp(ctx->ring[ctx->ringCur].whole, line->whole) == 0)
        return;
    int slot = (ctx->ringCur + 1) % ctx->ringCap;
    ctx->ring[slot] = *line;
    ctx->ringCur = slot;
    if (ctx->ringUsed < ctx->ringCap)
        ctx->ringUsed++;
}

void ring_recall(int32_t out, CliContext* ctx, CliLine* line, SimpleState* st, bool up)
{
    int step = 0;
    if (up) {
        if (st->esc & 8) {
            step = -1;
            st->h -= 1;
            st->esc &= ~8u;
        }
        st->esc |= 4;
    } else {
        if (st->esc & 4) {
            step = 1;
            st->h += 1;
            st->esc &= ~4u;
        }
        st->esc |= 8;
    }
    int k = st->h + step;
    int u = ctx->ringUsed;
    if (u > 0) {
        int idx = ((ctx->ringCur + k) % u + u) % u;
        line->input[st->taken] = 0;
        const CliLine& e = ctx->ring[idx];
        if (std::strcmp(e.whole, line->input) != 0) {
            if (st->s == -1)
                st->s = ctx->ringCur;
            if (k != 0 && idx == st->s) {
                erase_text(out, ctx, st->taken);
                clear_line(line);
                st->taken = 0;
                st->h = 0;
                return;
            }
            show_text(out, ctx, st->taken, e.whole);
            std::strcpy(line->input, e.whole);
            st->taken = static_cast<int>(std::strlen(e.whole));
        }
    }
    st->h = up ? st->h + step - 1 : st->h + step + 1;
}

int end_simple(int32_t out, CliLine* line, CliContext* ctx, int taken, bool echo)
{
    if (echo && g_iNetDialogStep == 0)
        CLI_NewLine(out);
    line->input[taken] = 0;
    CLI_SplitLine(line);
    if (line->argc > 0 && ctx)
        ring_store(ctx, line);
    return 0;
}

int simple_input(int32_t out, int32_t in, int masked, int lower, CliLine* line, int32_t timeout, CliContext* ctx)
{
    SimpleState st;
    int32_t idle = SYS_GetTick10ms();
    for (;;) {
        uint8_t c;
        int r = CONS_InGetc(in, &c);
        if (r != 0) {
            if (r == -2)
                return -4;
            if (CLI_TickExpired(idle, timeout))
                return -5;
            sleep_1ms();
            continue;
        }
        idle = SYS_GetTick10ms();
        if (c == 0x09)
            continue;
        if ((c == 'C' || c == 'D') && (st.esc & 3))
            continue;
        if (ctx && c == ESC) {
            st.esc |= 1;
            continue;
        }
        if (ctx && c == '[') {
            st.esc |= 2;
            continue;
        }
        if (ctx && (st.esc & 3) == 3 && (c == 'A' || c == 'B')) {
            ring_recall(out, ctx, line, &st, c == 'A');
            continue;
        }
        st.esc = 0;
        st.h = 0;
        st.s = -1;
        if (c == '\r' || c == '\n') {
            if (g_iNetDialogStep == 9)
                continue;
            return end_simple(out, line, ctx, st.taken, true);
        }
        if (c == BS) {
            if (st.taken > 0) {
                CLI_EraseChar(out);
                st.taken--;
            }
            continue;
        }
        if (masked && c != ' ') {
            CLI_Putc(out, '*');
        } else if (g_iNetDialogStep == 0) {
            CLI_Putc(out, c);
        } else {
            if (mnt_NetDialogKey(c) != 1)
                continue;
            CLI_Putc(out, c);
        }
        if (lower)
            c = static_cast<uint8_t>(std::tolower(c));
        line->input[st.taken++] = static_cast<char>(c);
        if (st.taken >= CLI_LINE_MAX)
            return end_simple(out, line, ctx, st.taken, false);
    }
}

// ---- full editor ----

struct Edit {
    CliContext* ctx;
    char* text;
    int cur = 0, len = 0;
    bool insert = true;
    int32_t out() const { return ctx->outCh; }
};

void type_char(Edit& e, char c)
{
    bool grow = e.insert || e.cur == e.len;
    if (grow) {
        if (e.len >= CLI_LINE_MAX) {
            CLI_Putc(e.out(), BEL);
            return;
        }
        e.len++;
    }
    if (e.insert) {
        std::memmove(e.text + e.cur + 1, e.text + e.cur, static_cast<size_t>(e.len - 1 - e.cur));
        e.text[e.cur] = c;
        CLI_Write(e.out(), e.text + e.cur, e.len - e.cur);
        e.cur++;
        put_n(e.out(), BS, e.len - e.cur);
    } else {
        e.text[e.cur] = c;
        CLI_Putc(e.out(), static_cast<uint8_t>(c));
        e.cur++;
    }
}

void delete_at_cursor(Edit& e)
{
    if (e.cur >= e.len)
        return;
    std::memmove(e.text + e.cur, e.text + e.cur + 1, static_cast<size_t>(e.len - e.cur - 1));
    e.len--;
    CLI_Write(e.out(), e.text + e.cur, e.len - e.cur);
    CLI_Putc(e.out(), ' ');
    put_n(e.out(), BS, e.len - e.cur + 1);
}

void key(Edit& e, uint8_t c, int* result)
{
    switch (c) {
    case 0x01:
        put_n(e.out(), BS, e.cur);
        e.cur = 0;
        break;
    case 0x02:
        if (e.cur > 0) {
            CLI_Putc(e.out(), BS);
            e.cur--;
        }
        break;
    case 0x03:
        e.len = 0;
        e.text[0] = 0;
        *result = -1;
        break;
    case 0x04:
        delete_at_cursor(e);
        break;
    case 0x05:
        CLI_Write(e.out(), e.text + e.cur, e.len - e.cur);
        e.cur = e.len;
        break;
    case 0x06:
        if (e.cur < e.len) {
            CLI_Putc(e.out(), static_cast<uint8_t>(e.text[e.cur]));
            e.cur++;
        }
        break;
    case BS:
    case 0x7F:
    case 0xFF:
        if (e.cur > 0) {
            e.cur--;
            CLI_Putc(e.out(), BS);
            delete_at_cursor(e);
        }
        break;
    case 0x09:
        if (e.cur == e.len) {
            e.text[e.len] = 0;
            CLI_CompleteKey(e.ctx, e.text, &e.cur, &e.len);
        } else {
            CLI_Putc(e.out(), BEL);
        }
        break;
    case 0x0B:
        if (e.cur < e.len) {
            put_n(e.out(), ' ', e.len - e.cur);
            put_n(e.out(), BS, e.len - e.cur);
            e.len = e.cur;
        }
        break;
    case 0x0E:
    case 0x10: {
        const char* h = c == 0x10 ? CLI_HistPrev(e.ctx) : CLI_HistNext(e.ctx);
        if (!h) {
            CLI_Putc(e.out(), BEL);
            break;
        }
        put_n(e.out(), BS, e.cur);
        put_n(e.out(), ' ', e.len);
        put_n(e.out(), BS, e.len);
        int n = static_cast<int>(strnlen(h, CLI_LINE_MAX - 1));
        std::memcpy(e.text, h, static_cast<size_t>(n));
        e.text[n] = 0;
        CLI_Write(e.out(), e.text, n);
        e.cur = e.len = n;
        break;
    }
    case 0x0F:
        e.insert = !e.insert;
        break;
    case 0x15:
    case 0x18:
        put_n(e.out(), BS, e.cur);
        put_n(e.out(), ' ', e.len);
        put_n(e.out(), BS, e.len);
        e.cur = e.len = 0;
        break;
    default:
        type_char(e, static_cast<char>(c));
        break;
    }
}

int edit_loop(CliContext* ctx, char* text)
{
    Edit e;
    e.ctx = ctx;
    e.text = text;
    int escState = 0;
    uint8_t seq[8];
    int seqLen = 0;
    int32_t idle = SYS_GetTick10ms();
    for (;;) {
        if (!CLI_PollKey(ctx)) {
            if (CLI_TickExpired(idle, ctx->timeout))
                return -5;
            sleep_1ms();
            continue;
        }
        uint8_t c = CLI_TakeKey(ctx);
        idle = SYS_GetTick10ms();
        if (c == '\r' || c == '\n') {
            CLI_NewLine(ctx->outCh);
            text[e.len] = 0;
            if (e.len > 0 && text[0] != '!')
                CLI_HistAdd(ctx, text);
            ctx->histBrowse = ctx->histNext;
            return e.len;
        }
        if (escState == 1) {
            escState = 0;
            if (c == '[' || c == 'O') {
                escState = 2;
                seq[seqLen++] = c;
            } else {
                type_char(e, static_cast<char>(ESC));
            }
            continue;
        }
        if (escState >= 2) {
            uint8_t act = 0;
            switch (c) {
            case 'A': act = 0x10; break;
            case 'B': act = 0x0E; break;
            case 'C': act = 0x06; break;
            case 'D': act = 0x02; break;
            case 'F': act = 0x05; break;
            case 'H': act = 0x01; break;
            case '~':
                if (seqLen == 3 && seq[2] == '3')
                    act = 0x04;
                escState = 0;
                break;
            default:
                // A sequence that outgrows its buffer is dropped.
                if (seqLen < static_cast<int>(sizeof seq))
                    seq[seqLen++] = c;
                else
                    escState = 0;
                if (escState)
                    escState++;
                continue;
            }
            escState = 0;
            if (act) {
                int r = 0;
                key(e, act, &r);
            }
            continue;
        }
        if (c == ESC) {
            escState = 1;
            seq[0] = ESC;
            seqLen = 1;
            continue;
        }
        int r = 0;
        key(e, c, &r);
        if (r < 0)
            return r;
    }
}

} // namespace

int32_t SYS_GetTick10ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t t = static_cast<uint32_t>(tv.tv_sec) * 100u + static_cast<uint32_t>(tv.tv_usec / 10000);
    return static_cast<int32_t>(t);
}

int CLI_TickExpired(int32_t start, int32_t timeout)
{
    if (timeout == -1)
        return 0;
    int32_t end = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(timeout));
    int32_t now = SYS_GetTick10ms();
    if (end >= 0 && now < 0)
        return static_cast<uint32_t>(end) < static_cast<uint32_t>(now);
    return end < now;
}

int CLI_Init(CliContext* ctx, const char* prompt, int32_t rings, const MaintCmd* first, const MaintCmd* end)
{
    if (!ctx || rings < 1)
        return -1;
    auto* ring = static_cast<CliLine*>(std::calloc(static_cast<size_t>(rings), sizeof(CliLine)));
    if (!ring)
        return -2;
    std::strncpy(ctx->prompt, prompt ? prompt : "", sizeof ctx->prompt - 1);
    ctx->prompt[sizeof ctx->prompt - 1] = 0;
    ctx->ring = ring;
    ctx->ringCap = rings;
    ctx->ringUsed = 0;
    ctx->ringCur = 0;
    ctx->outCh = -1;
    ctx->inCh = -2;
    ctx->held = 0;
    ctx->aheadLen = ctx->aheadPos = 0;
    ctx->histReady = 0;
    ctx->histHigh = 0;
    ctx->histNext = 0;
    ctx->histBrowse = -1;
    ctx->histCount = 0;
    ctx->first = first;
    ctx->end = end;
    return 0;
}

int CLI_SplitLine(CliLine* line)
{
    std::memcpy(line->whole, line->input, sizeof line->whole);
    line->whole[CLI_LINE_MAX] = 0;
    line->length = static_cast<uint32_t>(std::strlen(line->whole));
    for (auto& w : line->argv)
        w = line->input + CLI_LINE_MAX;
    line->input[CLI_LINE_MAX] = 0;
    int n = 0;
    char* p = line->input;
    while (*p && n < CLI_MAX_WORDS) {
        while (*p && is_sep(*p))
            p++;
        if (!*p)
            break;
        line->argv[n++] = p;
        while (*p && !is_sep(*p))
            p++;
        if (*p)
            *p++ = 0;
    }
    if (n == CLI_MAX_WORDS)
        *p = 0; // the rest after the 20th word is dropped
    line->argc = n;
    return n;
}

int CLI_ReadLine(int32_t out, int32_t in, int masked, int lower, CliLine* line, int32_t timeout, CliContext* ctx)
{
    if (!line)
        return -1;
    clear_line(line);
    if (ctx && g_iNetDialogStep == 0) {
        ctx->outCh = out;
        ctx->inCh = in;
        ctx->timeout = timeout;
        ctx->lower = lower ? 1 : 0;
        ctx->masked = masked ? 1 : 0;
        int n = CLI_EditLine(ctx, line->input);
        if (n < 0)
            return n;
        line->input[n] = 0;
        if (n > 0)
            CLI_SplitLine(line);
        return 0;
    }
    return simple_input(out, in, masked, lower, line, timeout, ctx);
}

int CLI_EditLine(CliContext* ctx, char* text)
{
    if (!ctx->histReady) {
        CLI_HistReset(ctx);
        ctx->histReady = 1;
    }
    int n = edit_loop(ctx, text);
    if (n > 0 && ctx->lower) {
        for (int i = 0; i < n; i++)
            text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return n;
}

int CLI_EditLineEntry(CliContext* ctx, char* text)
{
    return CLI_EditLine(ctx, text);
}

void CLI_Putc(int32_t ch, uint8_t c)
{
    if (ch >= 0)
        CONS_OutPutc(ch, c);
}

void CLI_Write(int32_t ch, const char* text, int32_t len)
{
    if (ch >= 0 && len > 0)
        CONS_OutWrite(ch, reinterpret_cast<const uint8_t*>(text), len);
}

void CLI_EraseChar(int32_t ch)
{
    CLI_Putc(ch, BS);
    CLI_Putc(ch, ' ');
    CLI_Putc(ch, BS);
}

void CLI_NewLine(int32_t ch)
{
    CLI_Putc(ch, '\n');
    CLI_Putc(ch, '\r');
}

int CLI_PollKey(CliContext* ctx)
{
    if (ctx->held)
        return 1;
    if (ctx->aheadPos < ctx->aheadLen) {
        ctx->heldKey = ctx->ahead[ctx->aheadPos++];
        ctx->held = 1;
        if (ctx->aheadPos == ctx->aheadLen)
            ctx->aheadPos = ctx->aheadLen = 0;
        return 1;
    }
    uint8_t c;
    if (CONS_InGetc(ctx->inCh, &c) == 0) {
        ctx->heldKey = c;
        ctx->held = 1;
        return 1;
    }
    return 0;
}

uint8_t CLI_TakeKey(CliContext* ctx)
{
    ctx->held = 0;
    return ctx->heldKey;
}
