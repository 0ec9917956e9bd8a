// General maintenance commands.
#include "maint/history.h"
#include "maint/maint.h"

#include "sys/cons.h"

#include <cstdlib>
#include <cstring>

void mnt_History(CliLine* line)
{
    if (line->argc < 1)
        return;
    if (line->argc == 1 && line->argv[0][0] == '!') {
        int n = std::atoi(line->argv[0] + 1);
        // The command loop runs the recalled text from the record's whole line.
        if (CLI_HistRecall(&g_stCliContext, n, line->whole) > 0)
            __atomic_store_n(&g_bHistRecall, 1, __ATOMIC_RELAXED);
        return;
    }
    if (line->argc > 1 && std::strcmp(line->argv[1], "reset") == 0) {
        CLI_HistReset(&g_stCliContext);
        return;
    }
    if (line->argc == 1)
        hist_printf(&g_stCliContext, CONS_Printf);
}
