// PHY command words and the hexadecimal reader. The register access itself
// goes to the DSP and is covered with the DSP simulator in
// debugsim_test.cpp; here only the words that never reach it.
#include "maint/tests/cli_line.h"
#include "maint/tests/console_start.h"
#include "maint/memcmd.h"
#include "maint/maint.h"

#include "sys/cons.h"
#include "sys/line.h"
#include "sys/tests/fake_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{

TEST(HexToUl, DigitsUntilTheFirstOtherCharacter)
{
    struct Case {
        const char* text;
        uint32_t want;
    } cases[] = {
        {"1f", 0x1F}, {"1F", 0x1F},      {"0x10", 0},  {"abcdefgh", 0xABCDEF}, {"", 0},
        {"zz", 0},    {"123456789", 0x23456789}, // only the low 32 bits remain
        {"FFFFFFFF", 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mnt_HexToUl(c.text), c.want) << c.text;
    EXPECT_EQ(mnt_ToLower('Q'), 'q');
    EXPECT_EQ(mnt_ToLower('['), '[');
    EXPECT_EQ(mnt_ToLower(0xC4), 0xC4);
}

TEST(PhyWords, WrongWordsPrintTheUsage)
{
    // Console channel 0 moves to a private line for the test.
    start_console();
    constexpr int32_t kLine = 6;
    FakeLine fake;
    ASSERT_NE(fake.attach(kLine), nullptr);
    CONS_OutDelete(0);
    ASSERT_EQ(CONS_OutCreate(0, kLine, 16384, 1), 0);
    for (const char* text : {"phy", "phy peek 1", "phy set 1", "phy GET 1"}) {
        CliLine* l = cli_line(text);
        fake.take();
        mnt_Phy(l);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(fake.take(), " usage : phy get|set hex-reg-offset hex-val lan-id(1/2)\n\r") << text;
    }
    CONS_OutDelete(0);
    CONS_OutCreate(0, LINE_SERIAL, 16384, 1);
    LINE_Unregister(kLine);
}

} // namespace
