// Stand-ins for console commands and helpers that later work builds (the
// general commands, the network set-up dialog, relay diagnostics and the
// debug words). Each answers "not available"; they go away one by one as
// the real handlers arrive.
#include "maint/cli.h"
#include "maint/maint.h"

#include "gateway/board.h"
#include "gateway/nmsstat.h"
#include "sys/cons.h"
#include "VOCE/common/voce/ut.h"

#include <cstring>

namespace {

// The debug words' cleaned text: at most 99 characters, blanks dropped.
void clean(uint8_t length, const char* text, char* out)
{
    std::memset(out, 0, 100);
    int n = 0;
    for (int i = 0; i < length && i < 99 && text[i]; ++i)
        if (text[i] != ' ')
            out[n++] = text[i];
}

uint8_t digit(const char* t, int k)
{
    return static_cast<uint8_t>(t[k] - '0');
}

// The statistics words: vstat and tstat (port at 5-6, flag at 7), nmsst.
int stat_word(const char* t)
{
    bool voice = std::strncmp(t, "vstat", 5) == 0;
    if (voice || std::strncmp(t, "tstat", 5) == 0) {
        if (t[5] == 0 || t[5] == '?') {
            if (voice)
                UT_TRACE(UT_MOD_APP, 6, "vstat portno flag[0, 1]\r\n");
            return 0;
        }
        uint8_t port = static_cast<uint8_t>(10 * digit(t, 5) + digit(t, 6));
        uint8_t flag = digit(t, 7);
        if (port < g_oPortCount) {
            if (voice)
                Show_VoiceStat(port, flag);
            else
                Show_FaxStat(port, flag);
        } else {
            UT_TRACE(UT_MOD_APP, 6, voice ? "vstat port[%d] error\r\n" : "tstat port[%d] error\r\n",
                     port);
        }
        return 1;
    }
    if (std::strncmp(t, "nmsst", 5) == 0) {
        Show_NmsStat();
        return 1;
    }
    return -1;
}

} // namespace

int Maint_DebugCommand(uint8_t length, const char* text)
{
    if (!text)
        return 0;
    char t[100];
    clean(length, text, t);
    int rc = stat_word(t);
    return rc < 0 ? 0 : rc;
}

void mnt_NotAvailable(CliLine* line)
{
    CONS_Printf("\r\n%s : not available\r\n", line->argc > 0 ? line->argv[0] : "");
}

void mnt_Srtp(CliLine* l) { mnt_NotAvailable(l); }
