// Command-line editor: one line of operator input from a console input
// channel, echoed to a console output channel.
//
// Without a context (or while the network set-up dialog runs) the simple
// input serves: echo, backspace and a small ring of earlier lines. With a
// context the full editor serves the command prompt: cursor movement,
// insert/overwrite, deletion and escape sequences.
#pragma once

#include <cstdint>

constexpr int CLI_MAX_WORDS = 20;
constexpr int CLI_LINE_MAX = 1600;
constexpr int CLI_HIST_MAX = 30;

struct MaintCmd;

struct CliLine {
    int32_t argc;
    char* argv[CLI_MAX_WORDS];
    char input[CLI_LINE_MAX + 1];
    char whole[CLI_LINE_MAX + 1];
    uint32_t length;
};

struct CliContext {
    char prompt[64];
    int32_t ringCap, ringUsed, ringCur;
    CliLine* ring;
    int32_t outCh, inCh;
    int32_t timeout; // 10 ms ticks, -1 none
    uint32_t lower, masked;
    uint32_t held;
    uint8_t heldKey;
    // Keys read ahead by CLI_CheckInterrupt and given back: the start of a
    // line being typed, read again before the channel.
    uint8_t ahead[2 * CLI_LINE_MAX];
    int32_t aheadLen, aheadPos;
    // command history
    int32_t histReady, histHigh, histNext, histBrowse, histCount;
    char hist[CLI_HIST_MAX][CLI_LINE_MAX];
    const MaintCmd* first;
    const MaintCmd* end;
};

// Set by the network set-up dialog while it runs (9 = confirmation step).
extern int32_t g_iNetDialogStep;
// The dialog's key handler: 1 keeps and echoes the key.
int mnt_NetDialogKey(uint8_t key);

int32_t SYS_GetTick10ms(void);
int CLI_TickExpired(int32_t start, int32_t timeout);

int CLI_Init(CliContext* ctx, const char* prompt, int32_t rings, const MaintCmd* first, const MaintCmd* end);
int CLI_ReadLine(int32_t out, int32_t in, int masked, int lower, CliLine* line, int32_t timeout, CliContext* ctx);
int CLI_SplitLine(CliLine* line);
int CLI_EditLine(CliContext* ctx, char* text);
int CLI_EditLineEntry(CliContext* ctx, char* text);

void CLI_Putc(int32_t ch, uint8_t c);
void CLI_Write(int32_t ch, const char* text, int32_t len);
void CLI_EraseChar(int32_t ch);
void CLI_NewLine(int32_t ch);
int CLI_PollKey(CliContext* ctx);
uint8_t CLI_TakeKey(CliContext* ctx);
