// Command history walk, listing, recall and TAB completion of command words.
#include "maint/history.h"
#include "maint/maint.h"
#include "maint/tests/console_start.h"

#include "sys/cons.h"
#include "sys/tests/fake_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::string g_listed;
__attribute__((format(printf, 1, 2))) void collect(const char* fmt, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_listed += buf;
}

struct Ctx {
    CliContext* c = new CliContext();
    Ctx()
    {
        CLI_Init(c, "\n\rmain> ", 1, __start_cmd_maint, __stop_cmd_maint);
        CLI_HistReset(c);
    }
    ~Ctx()
    {
        std::free(c->ring);
        delete c;
    }
    // As the editor stores an entered line.
    void enter(const std::string& l)
    {
        CLI_HistAdd(c, l.c_str());
        c->histBrowse = c->histNext;
    }
};

std::string str(const char* p)
{
    return p ? std::string(p) : std::string("<none>");
}

TEST(History, WalkOffersNewestToOldestAndDownEndsOnAnEmptyLine)
{
    Ctx x;
    EXPECT_EQ(CLI_HistPrev(x.c), nullptr); // nothing entered yet
    for (const char* l : {"one", "two", "three"})
        x.enter(l);
    std::vector<std::string> got;
    for (int i = 0; i < 4; i++)
        got.push_back(str(CLI_HistPrev(x.c)));
    for (int i = 0; i < 4; i++)
        got.push_back(str(CLI_HistNext(x.c)));
    EXPECT_EQ(got, (std::vector<std::string>{"three", "two", "one", "<none>", "two", "three", "", "<none>"}));

    // Wrapped: 35 lines; the walk offers the 29 newest and stops.
    Ctx w;
    for (int i = 1; i <= 35; i++)
        w.enter("l" + std::to_string(i));
    int steps = 0;
    std::string oldest;
    while (const char* p = CLI_HistPrev(w.c)) {
        oldest = p;
        steps++;
        ASSERT_LT(steps, 40);
    }
    EXPECT_EQ(steps, 29);
    EXPECT_EQ(oldest, "l7");
}

TEST(History, ListingAndRecallByNumber)
{
    Ctx x;
    g_listed.clear();
    hist_printf(x.c, collect);
    EXPECT_EQ(g_listed, " no history!\n\r");

    for (const char* l : {"ver", "sys ls", "history"})
        x.enter(l);
    g_listed.clear();
    hist_printf(x.c, collect);
    EXPECT_EQ(g_listed, "1 : ver\n\r2 : sys ls\n\r3 : history\n\r");

    for (int i = 4; i <= 31; i++)
        x.enter("c" + std::to_string(i));
    g_listed.clear();
    hist_printf(x.c, collect);
    EXPECT_EQ(g_listed.rfind("1 : c22\n\r", 0), 0u) << g_listed;
    EXPECT_NE(g_listed.find("10: c31\n\r"), std::string::npos) << g_listed;
    EXPECT_EQ(g_listed.find("11"), std::string::npos);

    char dest[CLI_LINE_MAX + 1];
    struct Case {
        int n;
        int len;
        const char* text;
    } cases[] = {{1, 3, "c31"}, {2, 6, "sys ls"}, {30, 3, "c30"}, {0, 0, ""}, {31, 0, ""}, {-5, 0, ""}};
    for (const Case& k : cases) {
        dest[0] = 0;
        EXPECT_EQ(CLI_HistRecall(x.c, k.n, dest), k.len) << k.n;
        if (k.len) {
            EXPECT_STREQ(dest, k.text);
        }
    }
    CLI_HistReset(x.c);
    EXPECT_EQ(CLI_HistRecall(x.c, 2, dest), 0); // emptied
    EXPECT_EQ(CLI_HistPrev(x.c), nullptr);

    // A line of the full editor's size is kept whole up to the entry size.
    x.enter(std::string(1700, 'z'));
    EXPECT_EQ(CLI_HistRecall(x.c, 1, dest), CLI_LINE_MAX - 1);
}

TEST(Completion, CandidatesFromTheCommandTable)
{
    Ctx x;
    const char* list[CLI_COMPLETE_MAX];
    EXPECT_EQ(CLI_Complete(x.c, 0, nullptr, 0, 1, list), -2);
    EXPECT_EQ(CLI_Complete(x.c, 0, nullptr, 0, CLI_COMPLETE_MAX, list), 13);
    EXPECT_STREQ(list[0], "ver");
    EXPECT_EQ(list[13], nullptr);
    // A small list stops with the marker.
    EXPECT_EQ(CLI_Complete(x.c, 0, nullptr, 0, 5, list), 4);
    EXPECT_STREQ(list[3], "...");

    struct Case {
        const char* line;
        std::vector<std::string> want;
    } cases[] = {
        {"h", {"history", "help"}},
        {"s", {"sys", "srtp"}},
        {"c", {"clearpw"}},
        {"his.x", {"history"}}, // only the part before '.' counts
        {"q", {}},
        {"ver ", {}},  // command complete, no argument completer
        {"zz x", {}},  // no such command
    };
    for (const Case& k : cases) {
        char work[64];
        std::snprintf(work, sizeof work, "%s", k.line);
        char last = work[std::strlen(work) - 1];
        char* argv[CLI_MAX_WORDS + 1];
        int words = CLI_SplitArgs(work, CLI_MAX_WORDS, argv);
        int n = CLI_Complete(x.c, words, argv, last, CLI_COMPLETE_MAX, list);
        std::vector<std::string> got(list, list + n);
        EXPECT_EQ(got, k.want) << k.line;
    }
}

TEST(Completion, SplitAndCommonPrefix)
{
    char text[] = " a\tbb  c ";
    char* w[3];
    EXPECT_EQ(CLI_SplitArgs(text, 3, w), 2);
    EXPECT_STREQ(w[0], "a");
    EXPECT_STREQ(w[1], "bb");
    EXPECT_STREQ(w[2], "");
    const char* l1[] = {"history", "help", nullptr};
    const char* l2[] = {"abc", nullptr};
    const char* l3[] = {nullptr};
    EXPECT_EQ(CLI_CommonPrefix(l1), 1);
    EXPECT_EQ(CLI_CommonPrefix(l2), 3);
    EXPECT_EQ(CLI_CommonPrefix(l3), 0);
}

// The editor with a context on a private console channel. The console
// tasks are up by now: the console tests, linked first, start them.
class HistEditor : public ::testing::Test
{
protected:
    static constexpr int32_t kLine = 6, kCh = 5; // as the console tests use, one test at a time
    void SetUp() override
    {
        start_console();
        ASSERT_NE(fake_.attach(kLine), nullptr);
        ASSERT_EQ(CONS_OutCreate(kCh, kLine, 8192, 1), 0);
        ASSERT_EQ(CONS_InCreate(kCh, kLine, 1024, 1), 0);
    }
    void TearDown() override
    {
        CONS_OutDelete(kCh);
        CONS_InDelete(kCh);
        LINE_Unregister(kLine);
    }
    std::string line(const std::string& keys)
    {
        fake_.type(keys);
        EXPECT_EQ(CLI_ReadLine(kCh, kCh, 0, 0, &l_, 300, x_.c), 0);
        return l_.whole;
    }
    std::string echo()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fake_.take();
    }
    FakeLine fake_;
    Ctx x_;
    CliLine l_{};
};

TEST_F(HistEditor, ArrowsWalkTheHistoryAndTabCompletes)
{
    for (const char* l : {"one", "two", "!3", "three"})
        line(std::string(l) + "\r");
    EXPECT_EQ(x_.c->histCount, 3); // "!3" is not stored
    const std::string up = "\x1b[A", down = "\x1b[B";
    struct Case {
        std::string keys;
        const char* want;
    } cases[] = {
        {up + "\r", "three"},
        {up + up + up + "\r", "one"},
        {up + up + up + up + "\r", "one"}, // a 4th step rings the bell
        {up + up + down + "\r", "three"},
        {up + down + "x\r", "x"}, // down past the newest: empty line
        {"\x10\x10\r", "two"},    // CTRL-P
        {"\x10\x10\x0e\r", "three"}, // CTRL-N
        {"c\t\r", "clearpw "},
        {"his\tx\r", "history x"},
        {"he\t\r", "help "},
        {"h\t\r", "h"},           // two candidates: listed
        {"ab\x02\t\r", "ab"},      // not at the end: bell
    };
    for (const Case& k : cases) {
        CLI_HistReset(x_.c); // every case walks the same three lines
        for (const char* l : {"one", "two", "three"})
            x_.enter(l);
        EXPECT_EQ(line(k.keys), k.want) << k.keys;
    }
    echo();
    line(up + up + up + up + up + up + up + up + up + up + up + up + up + up + "\r");
    EXPECT_NE(echo().find('\a'), std::string::npos);
    line("h\t\r");
    std::string e = echo();
    EXPECT_NE(e.find(" history help\n\r\n\rmain> h"), std::string::npos) << e;
    line("\t\r");
    e = echo();
    EXPECT_NE(e.find("ver bdissue nr"), std::string::npos) << e;
    line("ver \t\r");
    EXPECT_NE(echo().find('\a'), std::string::npos);
}

// The history command's words on the program's context (no session runs).
TEST(HistoryCommand, RecallResetAndListing)
{
    CliContext* c = &g_stCliContext;
    CLI_HistReset(c);
    CLI_HistAdd(c, "sys echo a");
    c->histBrowse = c->histNext;
    auto run = [](std::vector<const char*> words) {
        static CliLine l;
        l = CliLine{};
        std::string text;
        for (const char* w : words)
            text += std::string(w) + " ";
        std::snprintf(l.input, sizeof l.input, "%s", text.c_str());
        CLI_SplitLine(&l);
        mnt_History(&l);
        return &l;
    };
    CliLine* l = run({"!1"});
    EXPECT_EQ(__atomic_exchange_n(&g_bHistRecall, 0, __ATOMIC_RELAXED), 1);
    EXPECT_STREQ(l->whole, "sys echo a"); // the command loop runs this next
    for (auto words : {std::vector<const char*>{"!2"}, {"!0"}, {"!x"}, {"!1", "more"}, {"history", "more"}}) {
        run(words);
        EXPECT_EQ(__atomic_exchange_n(&g_bHistRecall, 0, __ATOMIC_RELAXED), 0) << words[0];
    }
    EXPECT_EQ(c->histCount, 1);
    run({"history", "reset"});
    EXPECT_EQ(c->histCount, 0);
    EXPECT_EQ(CLI_HistRecall(c, 1, l->whole), 0);
}

} // namespace
