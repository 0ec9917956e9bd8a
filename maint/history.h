// Command history of the full editor and TAB completion of command words.
#pragma once

#include "maint/cli.h"

constexpr int CLI_COMPLETE_MAX = 100;

void CLI_HistReset(CliContext* ctx);
void CLI_HistAdd(CliContext* ctx, const char* text);
// The entry one step older / newer; nullptr when there is none.
const char* CLI_HistPrev(CliContext* ctx);
const char* CLI_HistNext(CliContext* ctx);
void hist_printf(CliContext* ctx, void (*print)(const char* fmt, ...));
// Copies entry n (1..30) into dest (at least CLI_LINE_MAX bytes); its length,
// 0 when n is out of range or the entry is empty.
int CLI_HistRecall(CliContext* ctx, int n, char* dest);

// TAB at the end of the line; moves *cursor and *shown by what it added.
int CLI_CompleteKey(CliContext* ctx, char* text, int* cursor, int* shown);
int CLI_Complete(CliContext* ctx, int words, char** argv, char last, int size, const char** list);
int CLI_SplitArgs(char* text, int n, char** words);
int CLI_CommonPrefix(const char* const* list);

// The history command: history, history reset, !N.
void mnt_History(CliLine* line);
