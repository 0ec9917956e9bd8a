// Virtual lines and the values of lines without an operation.
#include "sys/line.h"

#include "sys/tests/fake_line.h"

#include <gtest/gtest.h>

namespace
{

class Lines : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (int l = LINE_VIRTUAL_FIRST; l <= LINE_VIRTUAL_LAST; l++)
            LINE_Unregister(l);
    }
};

TEST_F(Lines, AllocVirtualGivesTheLowestFreeLine)
{
    FakeLine f[5];
    EXPECT_EQ(LINE_AllocVirtual(), 2);
    f[0].attach(2);
    f[1].attach(3);
    EXPECT_EQ(LINE_AllocVirtual(), 4);
    f[2].attach(4);
    f[3].attach(5);
    f[4].attach(6);
    EXPECT_EQ(LINE_AllocVirtual(), -3);
    LINE_Unregister(3);
    EXPECT_EQ(LINE_AllocVirtual(), 3);
}

TEST_F(Lines, RegisterAcceptsOnlyVirtualLines)
{
    FakeLine f;
    FakeLine* p = &f;
    for (int32_t line : {-1, 0, 1, 7, 100})
        EXPECT_EQ(LINE_Register(line, FakeLine::getc, FakeLine::putc, FakeLine::read, FakeLine::write,
                                FakeLine::readable, nullptr, reinterpret_cast<const uint8_t*>(&p), sizeof p),
                  nullptr)
            << line;
}

struct NoLineCase {
    int32_t line;
};

class NoOperation : public ::testing::TestWithParam<NoLineCase>
{
};

TEST_P(NoOperation, ReturnsTheNoDeviceValuesAndDoesNothing)
{
    int32_t l = GetParam().line;
    uint8_t c = 0, buf[4] = {};
    EXPECT_EQ(LINE_Getc(l, &c), -1);
    EXPECT_EQ(LINE_Putc(l, 'x'), -51);
    EXPECT_EQ(LINE_Read(l, buf, 4), 0);
    EXPECT_EQ(LINE_Write(l, buf, 4), 0);
    EXPECT_EQ(LINE_Readable(l), -1);
}

// Line 1 is never opened; 5 is an unregistered virtual line; the rest are
// outside the line numbers.
INSTANTIATE_TEST_SUITE_P(Lines, NoOperation,
                         ::testing::Values(NoLineCase{1}, NoLineCase{5}, NoLineCase{-1}, NoLineCase{7},
                                           NoLineCase{-100000}));

TEST_F(Lines, VirtualLineOperationsReachTheRegisteredRecord)
{
    FakeLine f;
    ASSERT_NE(f.attach(4), nullptr);
    const uint8_t hello[] = {'h', 'e', 'y'};
    EXPECT_EQ(LINE_Write(4, hello, 3), 3);
    EXPECT_EQ(LINE_Putc(4, '!'), 1);
    EXPECT_EQ(f.take(), "hey!");
    uint8_t c;
    EXPECT_EQ(LINE_Readable(4), 0);
    EXPECT_EQ(LINE_Getc(4, &c), 0);
    f.type("ab\rcd");
    EXPECT_EQ(LINE_Readable(4), 1);
    EXPECT_EQ(LINE_GetcEcho(4, &c, 1), 1);
    EXPECT_EQ(c, 'a');
    uint8_t buf[8];
    EXPECT_EQ(LINE_Read(4, buf, 1), 1);
    EXPECT_EQ(LINE_GetcEcho(4, &c, 1), 1);
    EXPECT_EQ(c, '\r');
    EXPECT_EQ(f.take(), "a\r\n");
    EXPECT_EQ(LINE_Drain(4), 0);
    EXPECT_EQ(LINE_Readable(4), 0);
}

int g_closed = -1;

TEST_F(Lines, UnregisterClosesWithTheCopiedContext)
{
    int ctx = 42;
    auto close = [](void* p) { g_closed = *static_cast<int*>(p); };
    ASSERT_NE(LINE_Register(6, nullptr, nullptr, nullptr, nullptr, nullptr, close,
                            reinterpret_cast<const uint8_t*>(&ctx), sizeof ctx),
              nullptr);
    ctx = 7; // the line keeps its own copy
    uint8_t c;
    EXPECT_EQ(LINE_Getc(6, &c), -1) << "no getc operation";
    EXPECT_EQ(LINE_Putc(6, 'x'), -51);
    LINE_Unregister(6);
    EXPECT_EQ(g_closed, 42);
    g_closed = -1;
    LINE_Unregister(6);
    EXPECT_EQ(g_closed, -1) << "a free line is not closed twice";
}

} // namespace
