// Stand-ins for what other work builds: the network set-up dialog's
// helpers, the gateway's statistics displays and DSP alert request used by
// the debug words, and the call code's TDM law. Each is weak, so the real
// definition takes over when it lands; the functions answer "not available".
#include "maint/cli.h"
#include "maint/debugcmd.h"
#include "maint/maint.h"

#include "sys/cons.h"

void mnt_NotAvailable(CliLine* line)
{
    CONS_Printf("\r\n%s : not available\r\n", line->argc > 0 ? line->argv[0] : "");
}

// ---- statistics and alerts of the gateway (vstat, tstat, nmsst, alert) ----
__attribute__((weak)) void Show_VoiceStat(uint8_t, uint8_t)
{
    CONS_Printf("\r\nvstat : not available\r\n");
}

__attribute__((weak)) void Show_FaxStat(uint8_t, uint8_t)
{
    CONS_Printf("\r\ntstat : not available\r\n");
}

__attribute__((weak)) void Show_NmsStat()
{
    CONS_Printf("\r\nnmsst : not available\r\n");
}

__attribute__((weak)) void Generate_Alert(uint16_t)
{
    CONS_Printf("\r\nalert : not available\r\n");
}

// ---- the call code's TDM law (0 A-law, 1 mu-law) ----
__attribute__((weak)) uint8_t g_oTdmLaw = 1;
