// The parts of the console that need no running task: the feeder's check,
// the tick clock, the stored secrets and the command lookup.
#include "maint/cli.h"
#include "maint/maint.h"
#include "maint/secret.h"

#include "gateway/board.h"
#include "platform/testing/board_root.h"
#include "sys/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Runs the feeder over a sequence of (tick, enabled) checks; returns which
// checks kicked.
std::string feed(const std::vector<std::pair<uint32_t, uint8_t>>& checks)
{
    FeederState st;
    std::string kicks;
    uint32_t before = g_dwWdtKickCnt.load();
    for (auto [tick, en] : checks) {
        int k = Feeder_Check(&st, tick, en);
        kicks += k ? 'K' : '.';
    }
    EXPECT_EQ(g_dwWdtKickCnt.load() - before, static_cast<uint32_t>(std::count(kicks.begin(), kicks.end(), 'K')));
    return kicks;
}

std::vector<std::pair<uint32_t, uint8_t>> still(int n, uint32_t tick = 0, uint8_t en = 1)
{
    return std::vector<std::pair<uint32_t, uint8_t>>(static_cast<size_t>(n), {tick, en});
}

TEST(Feeder, StoppedTickGetsFortyNineKicksThenNone)
{
    std::string k = feed(still(60));
    EXPECT_EQ(k, std::string(49, 'K') + std::string(11, '.'));
}

TEST(Feeder, MovingTickIsNeverKickedAndRestartsTheCount)
{
    auto c = still(10);
    c.push_back({1, 1}); // the tick moved once
    auto rest = still(55, 1);
    c.insert(c.end(), rest.begin(), rest.end());
    std::string k = feed(c);
    EXPECT_EQ(k.substr(0, 10), std::string(10, 'K'));
    EXPECT_EQ(k[10], '.');
    EXPECT_EQ(k.substr(11), std::string(49, 'K') + std::string(6, '.'));
    std::vector<std::pair<uint32_t, uint8_t>> moving;
    for (uint32_t t = 1; t <= 20; t++)
        moving.push_back({t, 1});
    EXPECT_EQ(feed(moving), std::string(20, '.'));
}

TEST(Feeder, DisabledWatchdogCountsStallsWithoutKicking)
{
    auto c = still(20, 0, 0);
    auto on = still(40, 0, 1);
    c.insert(c.end(), on.begin(), on.end());
    std::string k = feed(c);
    EXPECT_EQ(k, std::string(20, '.') + std::string(29, 'K') + std::string(11, '.'));
}

TEST(TickClock, ExpiryHandlesWrapAndEndlessWait)
{
    int32_t now = SYS_GetTick10ms();
    EXPECT_EQ(CLI_TickExpired(now, -1), 0);
    EXPECT_EQ(CLI_TickExpired(now, 1000), 0);
    EXPECT_EQ(CLI_TickExpired(now - 1000, 10), 1);
    // An end that wraps below zero compares as signed: already passed.
    if (now > 0) {
        EXPECT_EQ(CLI_TickExpired(INT32_MAX - 5, 10), 1);
    }
}

class Secrets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigParamInit();
        for (int i = 0; i < SECRET_COUNT; i++)
            ConfigSetParam(Secret_Key(static_cast<MaintSecret>(i)), "");
    }
    TempBoardRoot root_;
};

TEST_F(Secrets, DefaultsMatchOverTheirLengthOnly)
{
    struct Case {
        MaintSecret which;
        const char* word;
        int want;
    } cases[] = {
        {SECRET_MAINT, "zorfu", 1},        {SECRET_MAINT, "zorfuxyz", 1}, {SECRET_MAINT, "zorf", 0},
        {SECRET_MAINT, "zorfa", 0},        {SECRET_MAINT, "", 0},         {SECRET_FACTORY1, "vemba", 1},
        {SECRET_FACTORY2, "hox.", 1},      {SECRET_FACTORY2, "hox", 0},   {SECRET_TCP1, "kvomtra", 1},
        {SECRET_TCP2, "wintrofaskel", 1},  {SECRET_TCP2, "wintrofaske", 0}, {SECRET_SVC1, "gulpa", 1},
        {SECRET_SVC2, "dankwiprel!", 1},   {SECRET_SVC1, "dankwiprel", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Secret_Matches(c.which, c.word), c.want) << Secret_Key(c.which) << " " << c.word;
}

TEST_F(Secrets, ASetKeyReplacesTheDefaultAndHoldsNoClearText)
{
    char stored[100];
    ASSERT_EQ(Secret_Encode("quartz", "s1", stored, sizeof stored), 0);
    EXPECT_EQ(std::string(stored).find("quartz"), std::string::npos);
    ASSERT_EQ(ConfigSetParam("MAINTPASSWORD", stored), 0);
    EXPECT_EQ(Secret_Matches(SECRET_MAINT, "quartz"), 1);
    EXPECT_EQ(Secret_Matches(SECRET_MAINT, "zorfu"), 0);
    // A broken value matches nothing rather than falling open.
    ConfigSetParam("MAINTPASSWORD", "6:s1:abc");
    EXPECT_EQ(Secret_Matches(SECRET_MAINT, "quartz"), 0);
    ConfigSetParam("MAINTPASSWORD", "");
    EXPECT_EQ(Secret_Matches(SECRET_MAINT, "zorfu"), 1);
    EXPECT_EQ(Secret_Encode("", "s", stored, sizeof stored), -1);
    EXPECT_EQ(Secret_Encode("quartz", "s", stored, 10), -1);
}

// A table of the real command names, each handler recording its words.
std::vector<std::vector<std::string>> g_runs;
void record(CliLine* line)
{
    std::vector<std::string> w;
    for (int i = 0; i < line->argc; i++)
        w.push_back(line->argv[i]);
    g_runs.push_back(w);
}

struct TableCtx {
    CliContext* ctx = new CliContext();
    ~TableCtx()
    {
        std::free(ctx->ring);
        delete ctx;
    }
};

TEST(CommandLookup, PrefixesAndDotsFollowTheTable)
{
    TableCtx t;
    ASSERT_EQ(CLI_Init(t.ctx, "p> ", 2, __start_cmd_maint, __stop_cmd_maint), 0);
    ASSERT_EQ(__stop_cmd_maint - __start_cmd_maint, 13);
    struct Case {
        const char* word;
        const char* want; // nullptr: none
    } cases[] = {
        {"ver", "ver"},     {"ver.vsp", "ver"}, {"r", "reset"},   {"t", nullptr},   {"tr", "tr"},
        {"trace", nullptr}, {"ex", "exit"},     {"h", nullptr},   {"he", "help"},   {"s", nullptr},
        {"sy", "sys"},      {"history", "history"}, {"versions", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        const MaintCmd* m = CLI_FindCommand(t.ctx, c.word);
        if (!c.want) {
            EXPECT_EQ(m, nullptr) << c.word;
        } else {
            EXPECT_TRUE(m && std::strcmp(m->name, c.want) == 0) << c.word;
        }
    }
    EXPECT_EQ(CLI_Init(nullptr, "p", 1, nullptr, nullptr), -1);
    EXPECT_EQ(CLI_Init(t.ctx, "p", 0, nullptr, nullptr), -1);
}

const MaintCmd kTable[] = {
    {"alpha", record, "", "", nullptr},
    {"beta", record, "", "", nullptr},
};

void set_line(CliLine* line, const std::string& text)
{
    std::memset(line, 0, sizeof *line);
    std::strncpy(line->input, text.c_str(), CLI_LINE_MAX);
    CLI_SplitLine(line);
}

TEST(Interpreter, SemicolonListsQuotesAndResults)
{
    TableCtx t;
    ASSERT_EQ(CLI_Init(t.ctx, "p> ", 2, kTable, kTable + 2), 0);
    auto* line = new CliLine();
    struct Case {
        std::string text;
        int want;
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {"alpha 1;beta 2", 2, {{"alpha", "1"}, {"beta", "2"}}},
        {"alpha 'a;b' c", 1, {{"alpha", "'a;b'", "c"}}},
        {"alpha a\\;b", 1, {{"alpha", "a\\;b"}}},
        {";alpha", -1, {}},              // a leading ';' is part of the word
        {"alpha;;beta", -1, {{"alpha"}}}, // ";beta" is one word
        {"alpha; ;beta", 0, {{"alpha"}, {"beta"}}}, // empty segment: -1, then +1
        {"alpha;gamma", -1, {{"alpha"}}},
        {"gamma;alpha", 0, {{"alpha"}}},
        {"", -1, {}},
    };
    for (const Case& c : cases) {
        g_runs.clear();
        set_line(line, c.text);
        EXPECT_EQ(CLI_Execute(t.ctx, line), c.want) << c.text;
        EXPECT_EQ(g_runs, c.runs) << c.text;
    }
    // Twenty words run; a 21st is cut off.
    std::string twenty = "alpha";
    for (int i = 1; i < 20; i++)
        twenty += " w" + std::to_string(i);
    g_runs.clear();
    set_line(line, twenty + "   ");
    std::strcpy(line->whole, (twenty + "   ").c_str());
    line->length = static_cast<uint32_t>(std::strlen(line->whole));
    EXPECT_EQ(CLI_Execute(t.ctx, line), 1);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].size(), 20u);
    g_runs.clear();
    std::strcpy(line->whole, (twenty + " w20 w21").c_str());
    line->length = static_cast<uint32_t>(std::strlen(line->whole));
    EXPECT_EQ(CLI_Execute(t.ctx, line), 1);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0].size(), 20u);
    EXPECT_EQ(g_runs[0][19], "w19");
    // 1600 characters are too long.
    std::string longer(CLI_LINE_MAX, 'x');
    std::memcpy(line->whole, longer.c_str(), longer.size() + 1);
    line->length = CLI_LINE_MAX;
    g_runs.clear();
    EXPECT_EQ(CLI_Execute(t.ctx, line), -1);
    EXPECT_TRUE(g_runs.empty());
    delete line;
}

TEST(Interpreter, SplitLineKeepsTwentyWordsAndTheWholeText)
{
    auto* line = new CliLine();
    std::string text;
    for (int i = 0; i < 25; i++)
        text += "w" + std::to_string(i) + "\t ";
    set_line(line, text);
    EXPECT_EQ(line->argc, 20);
    EXPECT_STREQ(line->argv[19], "w19");
    EXPECT_STREQ(line->argv[0], "w0");
    EXPECT_EQ(std::string(line->whole), text);
    EXPECT_EQ(line->length, text.size());
    set_line(line, " \r\n ");
    EXPECT_EQ(line->argc, 0);
    EXPECT_STREQ(line->argv[0], "");
    delete line;
}

TEST(SetActive, OnlyTheMaintenanceTaskNameCounts)
{
    EXPECT_EQ(MAINT_SetActive("Other", 1), 0);
    EXPECT_EQ(MAINT_IsActive(), 0);
    EXPECT_EQ(MAINT_SetActive("Maint_Task", 7), 1);
    EXPECT_EQ(MAINT_IsActive(), 1);
    EXPECT_EQ(MAINT_SetActive("Maint_Task", 0), 1);
    EXPECT_EQ(MAINT_IsActive(), 0);
}

} // namespace
