// The answer of console words whose work is not built: "not available".
#include "maint/cli.h"
#include "maint/debugcmd.h"
#include "maint/maint.h"

#include "sys/cons.h"

void mnt_NotAvailable(CliLine* line)
{
    CONS_Printf("\r\n%s : not available\r\n", line->argc > 0 ? line->argv[0] : "");
}
