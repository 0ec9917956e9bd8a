// The maintenance task: password gate, command loop, command table and
// its interpreter, and the "sys" and "help" commands.
#include "maint/maint.h"

#include "maint/gencmd.h"
#include "maint/history.h"
#include "maint/memcmd.h"
#include "maint/netcmd.h"
#include "maint/relaycmd.h"

#include "gateway/board.h"
#include "gateway/dspcmd.h"
#include "sys/cons.h"
#include "sys/threadreg.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "maint/secret.h"
#include "platform/confine.h"

CliContext g_stCliContext;
int32_t g_bMaintSession, g_bMaintActive, g_bFactorySession, g_bHistRecall;

// Handlers of later work (see pending.cpp).

#define MAINT_CMD __attribute__((section("cmd_maint"), used, aligned(8)))

MAINT_CMD const MaintCmd g_astMaintCmds[] = {
    {"ver", mnt_Ver, "[vsp|ker]              - Show S/W version\r\n",
     "\t    vsp : Display vsp Version\r\n\t    ker : Display Linux Kernel Version\r\n", nullptr},
    {"bdissue", mnt_BdIssue, "bdissue  : Show current board issue\r\n", "", nullptr},
    {"nr", mnt_Nr, "view|set               - View/Set Networking Resources\r\n",
     "\t    view : View network resource\r\n\t    set  : Set network resource\r\n", nullptr},
    {"tr", mnt_Trace, "[ace] cmd|off          - Set Trace Options\r\n",
     "\t    cmd : Enable Board Trace\r\n\t    off : Disable Board Trace\r\n", nullptr},
    {"log", mnt_Log, "view|clear [dump last] - System log management tool\r\n",
     "\t    view  : print fault log\r\n\t    clear : clear fault log\r\n\t    dump  : print fault log with "
     "stack dump\r\n\t    last  : print a last fault log\r\n",
     nullptr},
    {"ts", mnt_Ts, "                       - Display Thread Information\r\n", "", nullptr},
    {"clearpw", mnt_ClearPw, "                       - Clear Web Password\r\n", "", nullptr},
    {"reset", mnt_Reset, "                       - Reset Gateway\r\n", "", nullptr},
    {"history", mnt_History, "[!n|reset]             - Commamd history\r\n",
     "\t    !n    : Run n-th command\r\n\t    reset : Clear histories\r\n", nullptr},
    {"sys", mnt_Sys, "shell-command          - run linux command\r\n", "", nullptr},
    {"help", mnt_Help, "(or ?) [cmd-name]      - Display Help on Menu\r\n", "\t    command-name \r\n", nullptr},
    {"srtp", mnt_Srtp, "[tx|rx|all] [rtp|rtcp] - print srtp configuration\r\n", "", nullptr},
    {"exit", mnt_Exit, "(or x)                 - Exit Monitor Mode\r\n", "", nullptr},
};

namespace
{

const char kBadInput[] = "\a\a\t Bad input!\n\r";
const char kPrompt[] = "\n\rmain> ";
constexpr int32_t kIdleTicks = 6000;
constexpr int kSysTimeLimitMs = 60000; // a "sys" command's time limit

int32_t load(const int32_t* p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
void store(int32_t* p, int32_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

// Held by the maintenance task while it acts on a line it has read (the
// login check, a command); MAINT_Stop takes it for good. Never destroyed,
// so a task blocked on it at the program's end waits on a live lock.
std::mutex& task_gate()
{
    static auto* gate = new std::mutex;
    return *gate;
}

struct TaskGate {
    TaskGate() { task_gate().lock(); }
    ~TaskGate() { task_gate().unlock(); }
    TaskGate(const TaskGate&) = delete;
    TaskGate& operator=(const TaskGate&) = delete;
};

std::atomic<bool> g_stopped{false};

void out_text(int32_t ch, const char* s)
{
    CLI_Write(ch, s, static_cast<int32_t>(std::strlen(s)));
}

// The built-in words tried after the table, by their exact word.
struct Builtin {
    const char* word;
    bool prefix; // also any word beginning with word + "."
    void (*handler)(CliLine*);
};
void mnt_Eth(CliLine*)
{
    Vsp_PrintEthStats(0); // DSP device 0
}

const Builtin kBuiltins[] = {
    {"trace", false, mnt_Trace}, {"rp", false, mnt_RelayPorts},  {"rport", false, mnt_RelayPorts},
    {"rc", false, mnt_RelayCrypt},     {"rcrypto", false, mnt_RelayCrypt},
    {"rs", false, mnt_RelayStat},    {"rstat", false, mnt_RelayStat}, {"rd", false, mnt_ProcRelayDump},
    {"rdump", false, mnt_ProcRelayDump},  {"mr", true, mnt_MemRead},
    {"mw", true, mnt_MemWrite},     {"ping", false, mnt_Ping}, {"phy", false, mnt_Phy},  {"eth", false, mnt_Eth},
    {"treset", false, mnt_TestReset}, {"pid", false, mnt_Pid},   {"factory", false, mnt_Factory},
};

bool run_builtin(CliLine* line)
{
    const char* w = line->argv[0];
    for (const Builtin& b : kBuiltins) {
        size_t n = std::strlen(b.word);
        bool hit = std::strcmp(w, b.word) == 0 || (b.prefix && std::strncmp(w, b.word, n) == 0 && w[n] == '.');
        if (!hit)
            continue;
        b.handler(line);
        return true;
    }
    return false;
}

void debug_command(CliLine* line)
{
    char joined[256];
    size_t n = 0;
    for (int i = 0; i < line->argc; i++) {
        for (const char* p = line->argv[i]; *p && n < sizeof joined - 1; p++)
            joined[n++] = *p;
    }
    joined[n] = 0;
    if (Maint_DebugCommand(static_cast<uint8_t>(n & 0xFF), joined) == 0)
        CONS_Printf("%s", kBadInput);
}

} // namespace

int MAINT_SetActive(const char* task, int flag)
{
    if (!task || std::strcmp(task, "Maint_Task") != 0)
        return 0;
    store(&g_bMaintActive, flag ? 1 : 0);
    return 1;
}

int MAINT_IsActive(void)
{
    return load(&g_bMaintActive);
}

int CLI_ParseArgs(CliContext* ctx, char* text, char** words)
{
    int n = 0;
    char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        if (n == CLI_MAX_WORDS) {
            char msg[64];
            int len = std::snprintf(msg, sizeof msg, "** Too many args (max. %d) **\n\r", CLI_MAX_WORDS);
            CLI_Write(ctx ? ctx->outCh : 0, msg, len);
            return n;
        }
        words[n++] = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (*p)
            *p++ = 0;
    }
    if (n < CLI_MAX_WORDS)
        words[n] = const_cast<char*>("");
    return n;
}

const MaintCmd* CLI_FindCommand(CliContext* ctx, const char* name)
{
    if (!ctx || !name || !ctx->first)
        return nullptr;
    const char* dot = std::strchr(name, '.');
    size_t n = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    const MaintCmd* found = nullptr;
    int count = 0;
    for (const MaintCmd* c = ctx->first; c < ctx->end; c++) {
        size_t len = std::strlen(c->name);
        if (len < n || std::strncmp(name, c->name, n) != 0)
            continue;
        if (len == n)
            return c;
        found = c;
        count++;
    }
    return count == 1 ? found : nullptr;
}

// Keys typed while a command ran are thrown away in whole lines: every key
// up to the last line end (CR, LF or CTRL-C) goes; a line still being
// typed is given back to the editor, so its rest, which the pump may not
// have moved yet, joins its start and never forms a command of its own.
int CLI_CheckInterrupt(CliContext* ctx)
{
    uint8_t* buf = ctx->ahead;
    const int32_t cap = static_cast<int32_t>(sizeof ctx->ahead);
    int32_t len = 0;
    bool interrupt = false;
    // What was given back before comes first, in order.
    if (ctx->held) {
        buf[len++] = ctx->heldKey;
        ctx->held = 0;
    }
    if (ctx->aheadPos < ctx->aheadLen) {
        int32_t n = ctx->aheadLen - ctx->aheadPos;
        std::memmove(buf + len, buf + ctx->aheadPos, static_cast<size_t>(n));
        len += n;
    }
    ctx->aheadLen = ctx->aheadPos = 0;
    auto is_end = [](uint8_t c) { return c == '\r' || c == '\n' || c == 0x03; };
    int32_t tail = 0; // start of the unfinished line
    for (int32_t i = 0; i < len; i++) {
        if (is_end(buf[i])) {
            interrupt = interrupt || buf[i] == 0x03;
            tail = i + 1;
        }
    }
    std::memmove(buf, buf + tail, static_cast<size_t>(len - tail));
    len -= tail;
    // A full buffer without a line end is longer than any line the editor
    // takes; the rest stays in the channel, in order.
    uint8_t c;
    while (len < cap && CONS_InGetc(ctx->inCh, &c) == 0) {
        if (is_end(c)) {
            interrupt = interrupt || c == 0x03;
            len = 0;
        } else {
            buf[len++] = c;
        }
    }
    ctx->aheadLen = len;
    ctx->aheadPos = 0;
    return interrupt ? 1 : 0;
}

int CLI_Execute(CliContext* ctx, CliLine* line)
{
    // The words of a run segment stay valid after the return: the loop
    // reads the line record as left here.
    static char work[CLI_LINE_MAX];
    static char seg[CLI_LINE_MAX];
    if (line->length == 0 || line->whole[0] == 0)
        return -1;
    if (line->length >= CLI_LINE_MAX) {
        CLI_Write(ctx->outCh, "## Command too long!\n\r", 22);
        return -1;
    }
    std::memcpy(work, line->whole, line->length + 1);
    int R = 0;
    char* start = work;
    bool quoted = false;
    while (*start) {
        char* p = start;
        char* next = nullptr;
        for (; *p; p++) {
            if (*p == '\'' && (p == work || p[-1] != '\\')) {
                quoted = !quoted;
            } else if (*p == ';' && !quoted && p != start && p[-1] != '\\') {
                *p = 0;
                next = p + 1;
                break;
            }
        }
        std::strcpy(seg, start);
        start = next ? next : p;
        char* words[CLI_MAX_WORDS];
        int n = CLI_ParseArgs(ctx, seg, words);
        if (n == 0) {
            R = -1;
            continue;
        }
        const MaintCmd* cmd = CLI_FindCommand(ctx, words[0]);
        if (!cmd) {
            R = -1;
            continue;
        }
        line->argc = n;
        for (int i = 0; i < CLI_MAX_WORDS; i++)
            line->argv[i] = i < n ? words[i] : line->input + CLI_LINE_MAX;
        cmd->handler(line);
        R = R + 1;
        if (CLI_CheckInterrupt(ctx))
            return R;
    }
    return R;
}

void CLI_PrintHelp(CliContext* ctx, const char* name)
{
    const std::string bar = std::string(68, '=') + "\r\n";
    auto header = [&] {
        CONS_Printf("%s", bar.c_str());
        CONS_Printf("Command     Arguments                Description\r\n");
        CONS_Printf("%s", bar.c_str());
    };
    auto row = [&](const MaintCmd* c) {
        int len = static_cast<int>(std::strlen(c->name));
        out_text(ctx->outCh, c->name);
        int pad = len >= 12 ? 2 : 12 - len;
        CLI_Write(ctx->outCh, "            ", pad);
        out_text(ctx->outCh, c->usage);
    };
    if (!name) {
        header();
        for (const MaintCmd* c = ctx->first; c < ctx->end; c++)
            row(c);
        return;
    }
    for (const MaintCmd* c = ctx->first; c < ctx->end; c++) {
        if (std::strcmp(c->name, name) != 0)
            continue;
        header();
        row(c);
        if (c->help && c->help[0])
            out_text(ctx->outCh, c->help);
        return;
    }
}

void mnt_Help(CliLine* line)
{
    CLI_PrintHelp(&g_stCliContext, line->argc <= 1 ? nullptr : line->argv[1]);
}

void mnt_Sys(CliLine* line)
{
    CONS_Printf("\r\n");
    if (line->argc < 2) {
        CONS_Printf(" usage : sys shell-command\n\r");
        return;
    }
    std::string cmd;
    if (std::strcmp(line->argv[1], "ping") == 0) {
        cmd = std::string("ping -c 3 ") + line->argv[line->argc - 1];
    } else {
        for (int i = 1; i < line->argc; i++) {
            if (i > 1)
                cmd += ' ';
            cmd += line->argv[i];
        }
    }
    CONS_Printf("\n\r");
    Sleep_ms(50);
    Watchdog_Disable();
    // Hosted, the command runs confined to the board (see platform/confine.h);
    // its output goes to the program's standard output, as on the board.
    ConfineSpec spec;
    spec.shell_text = cmd;
    spec.timeout_ms = kSysTimeLimitMs;
    ConfineResult res;
    int rc = plat_confine_run(spec, &res);
    if (rc != 0) {
        CONS_Printf(" sys : can not run the command confined (%d)\n\r", rc);
    } else {
        std::fwrite(res.output.data(), 1, res.output.size(), stdout);
        if (res.timed_out)
            std::fprintf(stdout, "sys: stopped after %d s\n", kSysTimeLimitMs / 1000);
        std::fflush(stdout);
    }
    Watchdog_Enable();
}

void mnt_Exit(CliLine*)
{
    CONS_Printf("\r\n");
}

void mnt_PrintChunked(const char* text, int length)
{
    char piece[161];
    for (int off = 0; off < length; off += 160) {
        int n = length - off < 160 ? length - off : 160;
        std::memcpy(piece, text + off, static_cast<size_t>(n));
        piece[n] = 0;
        CONS_Printf("%s", piece);
        usleep(1);
    }
}

void mnt_PrintExitBanner(void)
{
    CONS_Printf("\n\n\n\r Orvan System, %s Maintenance Utility\n\r", g_acBoardModel);
    CONS_Printf("\t\t\a\a- %s, %s\n\r", __TIME__, __DATE__);
}

void mnt_PrintLoginBanner(void)
{
    CONS_Printf("\r\n###############################################\r\n");
    CONS_Printf("  Quorvex %s Utility Software\r\n", g_acBoardModel);
    CONS_Printf("  %s (%s) \r\n", g_acBoardVersion, g_acReleaseDate);
    CONS_Printf("  Authorised maintenance staff only.\r\n");
    CONS_Printf("###############################################\r\n\r\n");
    CONS_Printf("Enter Password: ");
}

int MAINT_CommandLoop(CliLine* line)
{
    CONS_Printf("\r\n");
    CONS_Printf("%s", kPrompt);
    mnt_NetDialogReset();
    int R = 0;
    for (;;) {
        int rc;
        if (load(&g_bHistRecall)) {
            store(&g_bHistRecall, 0);
            std::memmove(line->input, line->whole, sizeof line->input);
            CLI_SplitLine(line);
            rc = 0;
        } else {
            rc = CLI_ReadLine(0, 0, 0, 0, line, kIdleTicks, &g_stCliContext);
        }
        if (rc == -4)
            return -4;
        if (rc == -5)
            return -5;
        TaskGate acting;
        if (rc == 0 && line->argc > 0) {
            const char* w = line->argv[0];
            if (g_iNetDialogStep != 0) {
                mnt_NetDialogInput(line);
                continue;
            }
            if (std::strcmp(w, "x") == 0 || std::strcmp(w, "exit") == 0) {
                CONS_Printf("\n\r");
                return 3;
            }
            if (std::strcmp(w, "?") == 0 || std::strcmp(w, "h") == 0 || std::strcmp(w, "help") == 0) {
                mnt_Help(line);
                CONS_Printf("%s", kPrompt);
                continue;
            }
            if (w[0] == '!') {
                mnt_History(line);
            } else {
                R = CLI_Execute(&g_stCliContext, line);
                if (R == -1 && std::strlen(line->argv[0]) > 1) {
                    if (std::strcmp(line->argv[0], "lcodec") == 0) {
                        if (line->argc == 1) {
                            CONS_Printf("\r\nWrite/Read lcodec data\n\r");
                            CONS_Printf("usage : lcodec wr|rd xop|sop|cop port|ser data\n\r");
                            CONS_Printf("   ex : lcodec wr cop 01 th1 10 20 30 40 50 60 70 80\n\r");
                            CONS_Printf("        lcodec rd cop 01\n\r");
                        } else {
                            CONS_Printf("\r\n");
                            debug_command(line);
                        }
                    } else if (!run_builtin(line)) {
                        debug_command(line);
                    }
                }
            }
        } else if (rc == 0 && g_iNetDialogStep != 0) {
            mnt_NetDialogInput(line);
        }
        if (!load(&g_bHistRecall) && g_iNetDialogStep == 0)
            CONS_Printf("%s", kPrompt);
    }
}

int MAINT_Stop(int32_t timeout_ms)
{
    if (g_stopped.load())
        return 0;
    // Polled: a try-lock is what every thread checker follows.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!task_gate().try_lock()) {
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        Sleep_ms(1);
    }
    g_stopped = true; // the gate stays taken
    return 0;
}

void* Maint_Task(void*)
{
    static CliLine line;
    thread_register("Maint_Task");
    INIT_WaitGate1();
    CONS_Printf("\n\n\n\r Orvan System, %s Maintenance Utility \n\r     Ver. %s, last updated time & date - %s, %s\n\r",
                g_acBoardModel, "4.0Ja", "14:06:18", "27 OCT 2009");
    INIT_WaitGate2();
    for (;;) {
        uint8_t c;
        // Only a key matters here: sleep until one is queued.
        while (CONS_InGetcWait(0, &c, -1) != 0) {
        }
        store(&g_bMaintSession, 1);
        CONS_InTakeExclusive(0);
        CONS_OutMuteLine(CONS_OutGetLine(0), 0);
        bool session = false;
        for (;;) {
            mnt_PrintLoginBanner();
            int rc = CLI_ReadLine(0, 0, 1, 1, &line, kIdleTicks, nullptr);
            TaskGate acting;
            if (rc == -4)
                break;
            if (rc == -5 || line.argc == 0) {
                CONS_Printf("\n\r");
                break;
            }
            if (!Secret_Matches(SECRET_MAINT, line.argv[0])) {
                CONS_Printf("%s", kBadInput);
                continue;
            }
            if (line.argc == 3 && Secret_Matches(SECRET_FACTORY1, line.argv[1]) &&
                Secret_Matches(SECRET_FACTORY2, line.argv[2]))
                store(&g_bFactorySession, 1);
            session = true;
            break;
        }
        // The password line is not kept.
        std::memset(line.input, 0, sizeof line.input);
        std::memset(line.whole, 0, sizeof line.whole);
        if (session) {
            MAINT_SetActive("Maint_Task", 1);
            MAINT_CommandLoop(&line);
            MAINT_SetActive("Maint_Task", 0);
            store(&g_bFactorySession, 0);
            CONS_FlushInput();
            g_stCliContext.held = 0;
            g_stCliContext.aheadLen = g_stCliContext.aheadPos = 0;
            mnt_NetDialogReset();
            mnt_PrintExitBanner();
        }
        CONS_OutUnmuteLine(CONS_OutGetLine(0), 0);
        CONS_InReleaseExclusive(0);
        store(&g_bMaintSession, 0);
        Sleep_ms(5);
    }
}
