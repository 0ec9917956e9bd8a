// Stand-ins for console commands and helpers that later work builds (the
// general commands, the network set-up dialog, relay diagnostics and the
// debug words). Each answers "not available"; they go away one by one as
// the real handlers arrive.
#include "maint/cli.h"
#include "maint/maint.h"

#include "sys/cons.h"

int Maint_DebugCommand(uint8_t, const char*)
{
    return 0;
}

void mnt_NotAvailable(CliLine* line)
{
    CONS_Printf("\r\n%s : not available\r\n", line->argc > 0 ? line->argv[0] : "");
}
