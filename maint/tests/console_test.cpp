// The maintenance console as an operator meets it on the serial console:
// wake, log in, type commands, edit lines, leave. The console tasks run
// once for the whole program, started as the gateway starts them.
#include "maint/maint.h"

#include "gateway/board.h"

#include "sys/tests/console_operator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

std::string tmpfile_path(const char* tag)
{
    return "/tmp/maint_test_" + std::to_string(::getpid()) + "_" + tag;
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
    static void SetUpTestSuite()
    {
        static bool started = false;
        Operator& op = Operator::get();
        ASSERT_TRUE(op.ok());
        if (!started) {
            started = true;
            ASSERT_EQ(SYS_StartUartThread(), 0);
            std::string got = op.read_until(has("Maintenance Utility"));
            ASSERT_NE(got.find("Orvan System"), std::string::npos) << got;
        }
    }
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
        {"ex", "", "not available"},               // unique prefix of exit: a new line only
        {"t", "", "Bad input"},                    // ambiguous one-letter word: nothing
        {"r", "r : not available", "Bad input"}, // reset, the only name beginning with r
        {"ver;ts", "ts : not available", nullptr}, // both run
        {"trace", "trace : not available", nullptr},
        {"mr.4 1000", "mr.4 : not available", nullptr},
        {"nosuchword", "\a\a\t Bad input!", nullptr},
        {"lcodec", "usage : lcodec wr|rd xop|sop|cop port|ser data", nullptr},
        {"lcodec rd cop 01", "Bad input!", nullptr},
        {"help", "Command     Arguments                Description", nullptr},
        {"?", "srtp        [tx|rx|all] [rtp|rtcp] - print srtp configuration", nullptr},
        {"help sys", "sys         shell-command          - run linux command", "ver "},
        {"help nosuch", "", "Command "},
        {"sys", " usage : sys shell-command", nullptr},
    };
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

} // namespace
