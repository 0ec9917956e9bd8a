// The maintenance console as an operator meets it on the serial console:
// wake, log in, type commands, edit lines, leave. The console tasks run
// once for the whole program, started as the gateway starts them.
#include "maint/maint.h"
#include "maint/tests/console_start.h"

#include "gateway/board.h"
#include "platform/board.h"
#include "platform/reboot.h"

#include "gateway/regist.h"
#include "sys/tests/console_operator.h"
#include "sys/tests/fake_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A file "sys" may write: inside the board root, in a directory open to
// the unprivileged identity the command runs as.
std::string tmpfile_path(const char* tag)
{
    const std::string dir = plat_root() + "/scratch";
    ::chmod(plat_root().c_str(), 0755);
    ::mkdir(dir.c_str(), 0777);
    ::chmod(dir.c_str(), 0777);
    return dir + "/maint_test_" + std::to_string(::getpid()) + "_" + tag;
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int32_t flag(const int32_t& f)
{
    return __atomic_load_n(&f, __ATOMIC_RELAXED);
}

auto has(const std::string& what)
{
    return [what](const std::string& got) { return got.find(what) != std::string::npos; };
}

class Console : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { start_console(); }
    Operator& op() { return Operator::get(); }

    // Wakes the task and waits for the password prompt.
    std::string wake()
    {
        op().drain();
        op().type("\r");
        return op().read_until(has("Enter Password: "));
    }
    void login(const std::string& words = "zorfu")
    {
        ASSERT_NE(wake().find("Enter Password: "), std::string::npos);
        op().type(words + "\r");
        std::string got = op().read_until(has("main> "));
        ASSERT_NE(got.find("main> "), std::string::npos) << got;
    }
    // Types a command line and returns what came back up to the next prompt.
    std::string cmd(const std::string& text)
    {
        op().type(text + "\r");
        return op().read_until(has("main> "));
    }
    void logout()
    {
        op().type("x\r");
        std::string got = op().read_until(has("Maintenance Utility"));
        EXPECT_NE(got.find("Maintenance Utility"), std::string::npos) << got;
        EXPECT_EQ(MAINT_IsActive(), 0);
    }
    void TearDown() override
    {
        if (MAINT_IsActive())
            logout();
        op().drain();
    }
};

TEST_F(Console, WrongPasswordsAskAgainAndAnEmptyLineEndsTheAttempt)
{
    ASSERT_NE(wake().find("Enter Password: "), std::string::npos);
    op().type("zorfa b\r");
    std::string got = op().read_until(has("Enter Password: "));
    EXPECT_NE(got.find("***** *"), std::string::npos) << got; // masked, blanks shown
    EXPECT_EQ(got.find("zorfa"), std::string::npos);
    EXPECT_NE(got.find("\a\a\t Bad input!"), std::string::npos) << got;
    op().type("zorf\r"); // too short
    got = op().read_until(has("Enter Password: "));
    EXPECT_NE(got.find("Bad input!"), std::string::npos);
    op().type("\r");
    op().drain();
    EXPECT_EQ(MAINT_IsActive(), 0);
    EXPECT_EQ(flag(g_bMaintSession), 0);
    // The next key starts a new attempt; a longer word that begins with the
    // password is accepted, upper case too (the login is lower-cased).
    login("ZORFUplus");
    EXPECT_EQ(MAINT_IsActive(), 1);
    EXPECT_EQ(flag(g_bFactorySession), 0);
    logout();
}

TEST_F(Console, FactoryWordsMarkTheSessionOnlyWhenBothMatch)
{
    struct Case {
        const char* words;
        int factory;
    } cases[] = {{"zorfu vemba hox.", 1}, {"zorfu vemba hox", 0}, {"zorfu vembax hox.x", 1}, {"zorfu vemba", 0},
                 {"zorfu vemba hox. more", 0}};
    for (const Case& c : cases) {
        login(c.words);
        EXPECT_EQ(flag(g_bFactorySession), c.factory) << c.words;
        logout();
        EXPECT_EQ(flag(g_bFactorySession), 0);
    }
}

TEST_F(Console, LookupBuiltinsAndUnknownWords)
{
    login();
    struct Case {
        const char* line;
        const char* want;   // in the answer
        const char* absent; // not in the answer
    } cases[] = {
        {"n", "Registration Mode    : ", "Bad input"}, // nr, the only name beginning with n
        {"ver;ts", "*** Thread Information ***", nullptr}, // both run
        {"trace", "Set Trace Option", nullptr},
        {"mr.4 1000", " invalid address range! addr=0x1000", "not available"},
        {"eth", "", "not available"}, // runs the DSP statistics (traced, not printed)
        {"nosuchword", "\a\a\t Bad input!", nullptr},
        {"lcodec", "usage : lcodec wr|rd xop|sop|cop port|ser data", nullptr},
        {"lcodec rd cop 01", "\r\n", "Bad input!"},
        {"help", "Command     Arguments                Description", nullptr},
        {"?", "srtp        [tx|rx|all] [rtp|rtcp] - print srtp configuration", nullptr},
        {"help sys", "sys         shell-command          - run linux command", "ver "},
        {"sys", " usage : sys shell-command", nullptr},
    };
    // Words that print nothing of their own: the whole answer is the echo,
    // the editor's new line, what the word prints, and the prompt (the pty
    // turns each LF into CR LF).
    const struct {
        const char* line;
        const char* whole;
    } silent[] = {
        {"ex", "ex\r\n\r\r\r\n\r\n\rmain> "}, // exit's new line, the session goes on
        {"t", "t\r\n\r\r\n\rmain> "},       // nothing at all
        {"help nosuch", "help nosuch\r\n\r\r\n\rmain> "},
    };
    for (const auto& c : silent)
        EXPECT_EQ(cmd(c.line), c.whole) << c.line;
    for (const Case& c : cases) {
        std::string got = cmd(c.line);
        EXPECT_NE(got.find(c.want), std::string::npos) << c.line << " -> " << got;
        if (c.absent) {
            EXPECT_EQ(got.find(c.absent), std::string::npos) << c.line << " -> " << got;
        }
        EXPECT_EQ(MAINT_IsActive(), 1) << c.line;
    }
    std::string all = cmd("help");
    for (const char* name : {"ver ", "bdissue ", "nr ", "tr ", "log ", "ts ", "clearpw ", "reset ", "history ",
                             "sys ", "help ", "srtp ", "exit "})
        EXPECT_NE(all.find(std::string("\r\n") + name), std::string::npos) << name;
    EXPECT_NE(all.find(std::string(68, '=')), std::string::npos);
    logout();
}

TEST_F(Console, SysRunsTheShellWithQuotesAndEscapesKept)
{
    login();
    std::string f = tmpfile_path("sys");
    cmd("sys echo 'a;b' > " + f);
    EXPECT_EQ(slurp(f), "a;b\n");
    cmd("sys echo one\\;two > " + f);
    EXPECT_EQ(slurp(f), "one;two\n");
    // Outside quotes a ';' splits the list: the second part is no command.
    std::string got = cmd("sys echo x > " + f + "; nosuch");
    EXPECT_EQ(slurp(f), "x\n");
    EXPECT_EQ(g_oWatchdogEnable.load(), 1);
    std::remove(f.c_str());
    logout();
}

TEST_F(Console, TooManyWordsAndTooLongLines)
{
    login();
    std::string f = tmpfile_path("words");
    std::string line = "sys echo";
    for (int i = 3; i <= 21; i++)
        line += " w" + std::to_string(i);
    std::string got = cmd(line + " > " + f); // 23 words
    EXPECT_NE(got.find("** Too many args (max. 20) **"), std::string::npos) << got;
    // 20 words ran: the redirection was cut off, so no file appeared.
    EXPECT_TRUE(slurp(f).empty());
    // A line of 1600 characters is taken by the editor and refused.
    std::string longline = "sys echo " + std::string(1600 - 9, 'y');
    got = cmd(longline);
    EXPECT_NE(got.find("## Command too long!"), std::string::npos);
    // The 1601st key rings the bell and is dropped.
    op().type(std::string(1600, 'z'));
    op().read_until([](const std::string& s) { return s.size() >= 1600; });
    op().type("zz");
    got = op().read_until(has("\a"));
    EXPECT_NE(got.find('\a'), std::string::npos);
    op().type("\x03"); // CTRL-C drops the line
    op().read_until(has("main> "));
    logout();
}

TEST_F(Console, EditorKeysChangeTheLineThatRuns)
{
    login();
    std::string f = tmpfile_path("edit");
    struct Case {
        std::string keys; // typed after "sys echo "
        std::string want; // what echo writes
    } cases[] = {
        {"abd\x1b[Dc", "abcd"},         // cursor left, insert
        {"abXc\x1b[D\x1b[D\x1b[3~", "abc"}, // delete key
        {"abc\x1b[2~", "abc"},          // other '~' keys dropped
        {"ys >@ echo abc\x01" "s", "abc"}, // CTRL-A, insert at the start
        {"abz\x02\x0fy\x05" "c", "abyc"}, // overwrite mode
        {"abcdef\x02\x02\x02\x0b", "abc"}, // CTRL-K
        {"junk\x15" "sys >@ echo ok", "ok"}, // CTRL-U erases everything typed
        {"abcc\x7f", "abc"},            // DEL as backspace
        {"ab\x02\x02\x06\x06" "c", "abc"}, // CTRL-B, CTRL-F
        {"abc\x1b[1;5A", "abc"},        // up with parameters: no history, bell
        {"a\x1bxb", "a\x1b" "b"},       // ESC then x: ESC is typed, x dropped
    };
    for (const Case& c : cases) {
        std::remove(f.c_str());
        // Keys are typed after "sys >file echo " unless they hold the whole
        // line ('@' stands for the file).
        std::string keys = c.keys;
        size_t at = keys.find('@');
        if (at != std::string::npos)
            cmd(keys.replace(at, 1, f));
        else
            cmd("sys >" + f + " echo " + keys);
        EXPECT_EQ(slurp(f), c.want + "\n") << c.keys;
    }
    // CTRL-C drops the line: nothing runs.
    std::remove(f.c_str());
    op().type("sys touch " + f + "\x03");
    op().read_until(has("main> "));
    EXPECT_TRUE(slurp(f).empty());
    EXPECT_NE(access(f.c_str(), F_OK), 0);
    logout();
}

TEST_F(Console, ExitEndsTheSessionAndTheNextKeyAsksAgain)
{
    login();
    EXPECT_EQ(flag(g_bMaintSession), 1);
    op().type("exit\r");
    std::string got = op().read_until(has("Maintenance Utility"));
    EXPECT_NE(got.find("Orvan System"), std::string::npos);
    op().drain();
    EXPECT_EQ(MAINT_IsActive(), 0);
    EXPECT_EQ(flag(g_bMaintSession), 0);
    // A late arrival at the start gates still passes: tokens are left.
    EXPECT_GE(flag(g_iInitGate1Waiters), 0);
    login();
    logout();
}

TEST_F(Console, CtrlCStopsTheRestOfACommandList)
{
    login();
    std::string f = tmpfile_path("intr");
    std::remove(f.c_str());
    op().type("sys sleep 0.5; sys touch " + f + "\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    op().type("abc\x03" "def");
    op().read_until(has("main> "));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(access(f.c_str(), F_OK), 0);
    // Without the CTRL-C the list runs on, and whole lines typed meanwhile
    // are thrown away; the start of a line still being typed is kept.
    op().type("sys sleep 0.3; sys touch " + f + "\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    op().type("junk\rhe");
    op().read_until(has("main> "));
    EXPECT_EQ(access(f.c_str(), F_OK), 0);
    std::string got = cmd("lp sys");
    EXPECT_EQ(got.find("junk"), std::string::npos);
    EXPECT_NE(got.find("run linux command"), std::string::npos) << got;
    std::remove(f.c_str());
    logout();
}

// Keys typed ahead while commands run are dropped in whole lines or run
// whole: a paste of 600 commands behind a slow one never forms a command
// from pieces ("nr view" losing its "n" would run "r", the reset).
TEST_F(Console, PastedCommandsRunWholeOrNotAtAllNeverInPieces)
{
    static std::atomic<int> reboots{0};
    plat_reboot_set_hook([](const char*) {
        reboots++;
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    login();
    std::string paste = "sys sleep 0.3\r";
    for (int i = 0; i < 600; i++)
        paste += i % 2 ? "ver vsp\r" : "nr view\r";
    // Type while reading, as a terminal does, so neither side blocks.
    std::string got;
    size_t sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && sent < paste.size()) {
        pollfd p = {op().fd(), static_cast<short>(POLLIN | POLLOUT), 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        if (p.revents & POLLIN) {
            char buf[4096];
            ssize_t n = ::read(op().fd(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        if (p.revents & POLLOUT) {
            ssize_t n = ::write(op().fd(), paste.data() + sent, std::min<size_t>(64, paste.size() - sent));
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
    }
    EXPECT_EQ(sent, paste.size());
    // Then the console still takes a whole line: typed while a pasted
    // command still runs it is dropped whole, so it is typed again until
    // it is answered.
    bool answered = false;
    for (int i = 0; i < 20 && !answered; i++) {
        got += op().drain();
        op().type("help sys\r");
        std::string more = op().read_until(has("run linux command"));
        got += more;
        answered = more.find("run linux command") != std::string::npos;
    }
    got += op().read_until(has("main> "));
    EXPECT_TRUE(answered) << "a whole line typed after the paste ran";
    EXPECT_EQ(reboots.load(), 0) << "a piece of a line ran reset";
    EXPECT_EQ(got.find("Bad input"), std::string::npos) << "a piece of a line ran";
    EXPECT_EQ(got.find("Too many"), std::string::npos);
    logout();
    plat_reboot_set_hook(nullptr);
}

TEST_F(Console, FeederKicksOnlyWhileTheMainTickStandsStill)
{
    // Long after start-up the tick has stood still for more than 4.9 s: no
    // kicks. A tick that moves restarts the count, and kicks follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint32_t before = g_dwWdtKickCnt.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint32_t stalled = g_dwWdtKickCnt.load() - before;
    if (stalled == 0) {
        g_dwTickCount++;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        uint32_t after = g_dwWdtKickCnt.load() - before;
        EXPECT_GE(after, 3u);
        EXPECT_LE(after, 7u);
    } else {
        // Still inside the first 4.9 s: about one kick per 100 ms.
        EXPECT_LE(stalled, 4u);
    }
}

// Voluntary context switches of this process's threads named comm, or -1.
long thread_switches(const std::string& comm)
{
    long n = -1;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string base = std::string("/proc/self/task/") + e->d_name;
        if (slurp(base + "/comm") != comm + "\n")
            continue;
        std::istringstream st(slurp(base + "/status"));
        for (std::string line; std::getline(st, line);)
            if (long v; std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &v) == 1)
                n = (n < 0 ? 0 : n) + v;
    }
    if (d)
        closedir(d);
    return n;
}

TEST_F(Console, IdlePumpSleepsAndWakesForOutputAndForAChannelMadeReadable)
{
    op().drain();
    long before = thread_switches("LMON_Task");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(thread_switches("LMON_Task") - before, 3) << "no connection, no output: the pump waits";
    // Output held by a muted channel goes out once the channel is made
    // readable again, with nothing else to wake the pump.
    CONS_OutSetFlags(2, 0, 1, 1, 1);
    const char held[] = "held while muted\n\r";
    ASSERT_GT(CONS_OutWrite(2, reinterpret_cast<const uint8_t*>(held), sizeof held - 1), 0);
    EXPECT_EQ(op().drain().find("held while muted"), std::string::npos);
    CONS_OutSetFlags(2, 1, 0, 0, 0);
    auto t0 = Clock::now();
    EXPECT_NE(op().read_until(has("held while muted")).find("held while muted"), std::string::npos);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1000);
}

// The editor on a line of its own (a test line with console channel 5 on
// it, moved by the running monitor), away from the maintenance task.
class Editor : public ::testing::Test
{
protected:
    static constexpr int32_t kLine = 6, kCh = 5;
    void SetUp() override
    {
        start_console();
        ASSERT_NE(fake_.attach(kLine), nullptr);
        ASSERT_EQ(CONS_OutCreate(kCh, kLine, 8192, 1), 0);
        ASSERT_EQ(CONS_InCreate(kCh, kLine, 1024, 1), 0);
        ctx_ = new CliContext();
        ASSERT_EQ(CLI_Init(ctx_, "\n\rdlg> ", 3, nullptr, nullptr), 0);
        line_ = new CliLine();
    }
    void TearDown() override
    {
        g_iNetDialogStep = 0;
        CONS_OutDelete(kCh);
        CONS_InDelete(kCh);
        LINE_Unregister(kLine);
        std::free(ctx_->ring);
        delete ctx_;
        delete line_;
    }
    // Types keys and reads one line; returns the read's result.
    int read(const std::string& keys, bool masked = false, CliContext* ctx = nullptr, int32_t timeout = 300)
    {
        fake_.type(keys);
        return CLI_ReadLine(kCh, kCh, masked, 0, line_, timeout, ctx);
    }
    std::string echo()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fake_.take();
    }
    FakeLine fake_;
    CliContext* ctx_ = nullptr;
    CliLine* line_ = nullptr;
};

TEST_F(Editor, IdleInputTimesOutAndAMissingChannelIsReported)
{
    EXPECT_EQ(CLI_ReadLine(kCh, kCh, 0, 0, nullptr, 10, nullptr), -1);
    EXPECT_EQ(CLI_ReadLine(kCh, 8, 0, 0, line_, 10, nullptr), -4); // no input channel 8
    auto t0 = Clock::now();
    EXPECT_EQ(read("", false, nullptr, 10), -5);
    EXPECT_EQ(read("", false, ctx_, 10), -5);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    // A slow typist never times out: every key restarts the idle clock.
    std::thread slow([this] {
        for (char c : std::string("ab\r")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            fake_.type(std::string(1, c));
        }
    });
    EXPECT_EQ(CLI_ReadLine(kCh, kCh, 0, 0, line_, 10, nullptr), 0);
    slow.join();
    EXPECT_STREQ(line_->whole, "ab");
}

TEST_F(Editor, SimpleInputEchoesMasksAndEndsAtSixteenHundred)
{
    ASSERT_EQ(read("Ab c\b\bd\r", true), 0);
    EXPECT_EQ(echo(), "** *\b \b\b \b*\n\r");
    EXPECT_STREQ(line_->whole, "Abd");
    ASSERT_EQ(read("\t\x7fx\r"), 0); // TAB ignored, DEL kept
    EXPECT_STREQ(line_->whole, "\x7fx");
    echo();
    ASSERT_EQ(read(std::string(1600, 'q') + "rest"), 0);
    EXPECT_EQ(line_->length, 1600u);
    std::string e = echo();
    EXPECT_EQ(e, std::string(1600, 'q')); // no new line echoed
    CONS_InFlush(kCh);
}

TEST_F(Editor, DialogRingRecallsNewestFirstAndEmptiesAfterAFullTurn)
{
    g_iNetDialogStep = 3; // the simple input with a context keeps a ring
    // A recalled line is stored again when it ends, so each walk starts
    // from the same fresh ring.
    auto fresh = [this] {
        std::free(ctx_->ring);
        std::memset(ctx_, 0, sizeof *ctx_);
        CLI_Init(ctx_, "\n\rdlg> ", 3, nullptr, nullptr);
        for (const char* l : {"1.1", "2.2", "2.2", "3.3"}) // the address step takes digits and '.'
            read(std::string(l) + "\r", false, ctx_);
        echo();
    };
    fresh();
    EXPECT_EQ(ctx_->ringUsed, 3); // equal lines in a row stored once
    const std::string up = "\x1b[A", down = "\x1b[B";
    struct Case {
        std::string keys;
        const char* want;
    } cases[] = {
        {up, "3.3"},
        {up + up, "2.2"},
        {up + up + up, "1.1"},
        {up + up + up + up, ""}, // back at the start: emptied
        {up + up + down, "3.3"},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_EQ(read(c.keys + "\r", false, ctx_), 0);
        EXPECT_STREQ(line_->whole, c.want) << c.keys.size() / 3 << " arrows";
    }
    // The confirmation step takes no CR (the dialog's key handler answers
    // there, and drops other keys): no line ends.
    g_iNetDialogStep = 9;
    EXPECT_EQ(read("\r\nyz\r", false, ctx_, 30), -5);
    echo();
}

} // namespace
