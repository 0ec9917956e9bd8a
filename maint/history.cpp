// Command history (30 entries) and TAB completion of command words.
#include "maint/history.h"

#include "maint/maint.h"
#include "sys/cons.h"

#include <cstring>

namespace
{

constexpr uint8_t BEL = 0x07;
constexpr int kMaxTyped = 1597;
constexpr int kListNames = 98;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

void CLI_HistReset(CliContext* ctx)
{
    ctx->histNext = 0;
    ctx->histHigh = 0;
    ctx->histBrowse = -1;
    ctx->histCount = 0;
    for (auto& h : ctx->hist)
        h[0] = 0;
}

void CLI_HistAdd(CliContext* ctx, const char* text)
{
    char* e = ctx->hist[ctx->histNext];
    std::strncpy(e, text, CLI_LINE_MAX - 1);
    e[CLI_LINE_MAX - 1] = 0;
    if (++ctx->histNext >= CLI_HIST_MAX)
        ctx->histNext = 0;
    if (ctx->histNext > ctx->histHigh)
        ctx->histHigh = ctx->histNext;
    ctx->histCount++;
}

const char* CLI_HistPrev(CliContext* ctx)
{
    if (ctx->histBrowse < 0)
        return nullptr;
    int was = ctx->histBrowse;
    int b = was - 1;
    if (b < 0)
        b = ctx->histHigh;
    if (b == ctx->histNext)
        return nullptr;
    ctx->histBrowse = b;
    return ctx->hist[b];
}

const char* CLI_HistNext(CliContext* ctx)
{
    if (ctx->histBrowse < 0 || ctx->histBrowse == ctx->histNext)
        return nullptr;
    int b = ctx->histBrowse + 1;
    if (b > ctx->histHigh)
        b = 0;
    ctx->histBrowse = b;
    if (b == ctx->histNext)
        return "";
    return ctx->hist[b];
}

void hist_printf(CliContext* ctx, void (*print)(const char* fmt, ...))
{
    int n = ctx->histCount <= CLI_HIST_MAX ? ctx->histCount : 10;
    CONS_Printf("hist_printf!! hist_num(%d)\n", ctx->histCount);
    if (ctx->histCount == 0) {
        print(" no history!\n\r");
        return;
    }
    int end = ctx->histBrowse < 0 ? ctx->histNext : ctx->histBrowse;
    int slot = end - n;
    if (slot < 0)
        slot += CLI_HIST_MAX;
    int num = 1;
    do {
        print("%-2d: %s\n\r", num++, ctx->hist[slot]);
        if (++slot >= CLI_HIST_MAX)
            slot = 0;
    } while (slot != end && num <= CLI_HIST_MAX);
}

int CLI_HistRecall(CliContext* ctx, int n, char* dest)
{
    if (n < 1 || n > CLI_HIST_MAX)
        return 0;
    const char* e = ctx->hist[n - 1];
    size_t len = strnlen(e, CLI_LINE_MAX - 1);
    if (len == 0)
        return 0;
    std::memcpy(dest, e, len);
    dest[len] = 0;
    return static_cast<int>(len);
}

int CLI_SplitArgs(char* text, int n, char** words)
{
    int count = 0;
    char* p = text;
    while (*p && count < n - 1) {
        while (*p && blank(*p))
            p++;
        if (!*p)
            break;
        words[count++] = p;
        while (*p && !blank(*p))
            p++;
        if (*p)
            *p++ = 0;
    }
    words[count] = p + std::strlen(p); // the empty end entry
    return count;
}

int CLI_CommonPrefix(const char* const* list)
{
    if (!list[0])
        return 0;
    int len = static_cast<int>(std::strlen(list[0]));
    for (int i = 1; list[i]; i++) {
        int k = 0;
        while (k < len && list[i][k] && list[i][k] == list[0][k])
            k++;
        len = k;
    }
    return len;
}

int CLI_Complete(CliContext* ctx, int words, char** argv, char last, int size, const char** list)
{
    if (size < 2)
        return -2;
    int cap = size - 2 < kListNames ? size - 2 : kListNames; // room for "..." and the end
    int n = 0;
    bool more = false;
    if (words == 0 || (words == 1 && !blank(last))) {
        size_t plen = 0;
        if (words == 1) {
            const char* dot = std::strchr(argv[0], '.');
            plen = dot ? static_cast<size_t>(dot - argv[0]) : std::strlen(argv[0]);
        }
        for (const MaintCmd* c = ctx->first; c && c < ctx->end; c++) {
            if (words == 1 && (std::strlen(c->name) < plen || std::strncmp(c->name, argv[0], plen) != 0))
                continue;
            if (n >= cap) {
                more = true;
                break;
            }
            list[n++] = c->name;
        }
    } else {
        const MaintCmd* c = CLI_FindCommand(ctx, argv[0]);
        if (c && c->completer) {
            n = c->completer(ctx, words, argv, last, size - 1, list);
            if (n < 0)
                n = 0;
            if (n > size - 1)
                n = size - 1;
        }
    }
    if (more)
        list[n++] = "...";
    list[n] = nullptr;
    return n;
}

int CLI_CompleteKey(CliContext* ctx, char* text, int* cursor, int* shown)
{
    static char work[CLI_LINE_MAX + 1];
    static const char* list[CLI_COMPLETE_MAX];
    char* argv[CLI_MAX_WORDS + 1];
    int len = static_cast<int>(strnlen(text, CLI_LINE_MAX));
    char last = len > 0 ? text[len - 1] : 0;
    std::memcpy(work, text, static_cast<size_t>(len));
    work[len] = 0;
    int words = CLI_SplitArgs(work, CLI_MAX_WORDS, argv);
    int n = CLI_Complete(ctx, words, argv, last, CLI_COMPLETE_MAX, list);
    int32_t out = ctx->outCh;
    if (n <= 0) {
        if (words < 2) {
            CLI_Putc(out, BEL);
            return 1;
        }
        return 0;
    }
    // The word being completed: the last one, or none after a blank.
    int typed = (words == 0 || blank(last)) ? 0 : static_cast<int>(std::strlen(argv[words - 1]));
    char add[CLI_LINE_MAX + 2];
    int addLen = 0;
    if (n == 1) {
        int w = static_cast<int>(std::strlen(list[0]));
        if (w > typed) {
            std::memcpy(add, list[0] + typed, static_cast<size_t>(w - typed));
            addLen = w - typed;
        }
        add[addLen++] = ' ';
    } else {
        int common = CLI_CommonPrefix(list);
        if (common > typed) {
            std::memcpy(add, list[0] + typed, static_cast<size_t>(common - typed));
            addLen = common - typed;
        }
    }
    if (addLen == 0) {
        int col = 78;
        for (int i = 0; i < n; i++) {
            int w = static_cast<int>(std::strlen(list[i]));
            if (col + w + 1 < 78) {
                CLI_Putc(out, ' ');
            } else {
                CLI_Write(out, "\n\r  ", 4);
                col = 1;
            }
            CLI_Write(out, list[i], w);
            col += w + 1;
        }
        CLI_Write(out, "\n\r", 2);
        CLI_Write(out, ctx->prompt, static_cast<int32_t>(std::strlen(ctx->prompt)));
        CLI_Write(out, text, len);
        return 1;
    }
    if (*cursor + addLen > kMaxTyped) {
        CLI_Putc(out, BEL);
        return 1;
    }
    std::memcpy(text + *cursor, add, static_cast<size_t>(addLen));
    text[*cursor + addLen] = 0;
    CLI_Write(out, add, addLen);
    if (add[addLen - 1] != ' ')
        CLI_Putc(out, BEL);
    *cursor += addLen;
    *shown += addLen;
    return 1;
}
