// Stand-ins for what other work builds: the network set-up dialog's
// helpers and the call code's TDM law. Each is weak, so the real
// definition takes over when it lands; the functions answer "not available".
#include "maint/cli.h"
#include "maint/debugcmd.h"
#include "maint/maint.h"

#include "sys/cons.h"

void mnt_NotAvailable(CliLine* line)
{
    CONS_Printf("\r\n%s : not available\r\n", line->argc > 0 ? line->argv[0] : "");
}

// ---- the call code's TDM law (0 A-law, 1 mu-law) ----
__attribute__((weak)) uint8_t g_oTdmLaw = 1;
