// Caller ID generation, tick by tick: the caller information of type 161,
// the default FSK method, the 44FF polarity-reversal method and the
// 45FF/46FF DTMF method, with the DSP's pass-through call replaced by a
// recorder that notes the tick of every command.
#include "gw_fixture.h"

#include "VOCE/common/voce/ut.h"

#include "gateway/callctl.h"
#include "gateway/callerid.h"
#include "gateway/dspevent.h"
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "gateway/passthru.h"
#include "gateway/systone.h"
#include "VOCE/common/voce/dtl.h"

#include <cstring>
#include <string>

namespace {

// Steps the caller ID machines one tick at a time and checks on which tick each command leaves and
// what it contains. A test stores caller information, sets the ring type and gives the ring order,
// then calls the machine's step function while counting g_tick. The recorder, installed in place
// of the send function, copies every command with the current tick and returns g_status. Polarity,
// ringing and machine state are read from the same globals that the machines write, so reset() has
// to clear them between the cases of a table.
struct Cmd {
    int tick;
    uint32_t conId;
    std::vector<uint8_t> bytes;
    // The function code is word 2, low byte first: bytes 0x09, 0x80 read as 0x8009.
    uint16_t fcode() const { return static_cast<uint16_t>(bytes[4] | bytes[5] << 8); }
    // No range check is made, so k must stay below half the byte count. A 20-byte command has
    // words 0 to 9 only.
    uint16_t word(int k) const { return static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8); }
};
// Keeps commands in the order of sending, which lets tests tell two commands of the same tick
// apart by position.
std::vector<Cmd> g_cmds;
int g_tick;

// reset() does not touch this, so a test that changes it has to set it back to VOCE_OK before it
// ends.
VOCE_Status g_status = VOCE_OK;       // what the recorded sends return

VOCE_Status record(uint32_t id, uint8_t, DTL_Msg* m)
{
    // The bytes are copied because the message belongs to the sender and may be gone or reused
    // after the call returns.
    g_cmds.push_back({g_tick, id, std::vector<uint8_t>(m->pFifo, m->pFifo + m->uFifoLength)});
    return g_status;
}

// The DTMF digit of a caller-ID command (by its frequencies), or '?'.
char digit_of(const Cmd& c)
{
    // The pair 941 and 1209 of the star key is left out, so a star that was sent would show up as
    // '?' in the results.
    static const struct {
        uint16_t lo, hi;
        char d;
    } kTbl[] = {{697, 1209, '1'}, {697, 1336, '2'}, {697, 1477, '3'}, {770, 1209, '4'},
                {770, 1336, '5'}, {770, 1477, '6'}, {852, 1209, '7'}, {852, 1336, '8'},
                {852, 1477, '9'}, {941, 1336, '0'}, {941, 1477, '#'}, {697, 1633, 'A'},
                {770, 1633, 'B'}, {852, 1633, 'C'}, {941, 1633, 'D'}};
    // The function code is compared first. Only then are words 12 and 14 read, so a shorter
    // command of another kind is never read past its end.
    for (auto& e : kTbl)
        if (c.fcode() == 0x8009 && c.word(12) == e.lo && c.word(14) == e.hi)
            return e.d;
    return '?';
}

// Swaps the send function for record() and offers the helpers the tests share. Cases in a table
// call reset() themselves, since SetUp runs once per test and not once per case.
class CallerId : public GwTest {
protected:
    void SetUp() override
    {
        GwTest::SetUp();
        if (IsSkipped())
            return;
        // Set only after the skip check, so TearDown can tell from a null pointer that nothing was
        // replaced.
        saved_ = g_pfnPassThruSend;
        g_pfnPassThruSend = record;
        reset();
    }
    void reset()
    {
        g_cmds.clear();
        g_tick = 0;
        std::memset(g_stHandset, 0, sizeof g_stHandset);
        std::memset(RingRelayState, 0, sizeof RingRelayState);
        std::memset(PolarRelayState, 0, sizeof PolarRelayState);
        std::memset(g_abRingPending, 0, sizeof g_abRingPending);
        std::memset(g_abPendingPattern, 0, sizeof g_abPendingPattern);
        std::memset(g_astCallerInfo, 0, sizeof g_astCallerInfo);
        std::memset(g_oToneRingType, 0, sizeof g_oToneRingType);
        std::memset(g_oFskSendReadyTime, 0, sizeof g_oFskSendReadyTime);
        std::memset(g_oCidFixTiming, 0, sizeof g_oCidFixTiming);
        std::memset(g_oCidDelayCount, 0, sizeof g_oCidDelayCount);
        std::memset(g_aoPortDtmfGain, 0, sizeof g_aoPortDtmfGain);
        for (int p = 0; p < 32; ++p) {
            // Cid_Reset puts each machine at its start. The connection number equals the port
            // number, so a recorded command shows directly which port it was for.
            Cid_Reset(static_cast<uint8_t>(p));
            g_uiConId[p] = p;
            g_oCidActive[p] = 0;
        }
        // Issue 5 is the usual case here, where polarity is restored at the end of the sequence.
        // Tests for issue 4 change it after this call.
        g_oBoardIssue = 5;
        Line_DefaultCadences();
    }
    void TearDown() override
    {
        if (saved_)
            g_pfnPassThruSend = saved_;
        // -1 marks a port without a connection, which undoes the numbering made in reset().
        for (auto& id : g_uiConId)
            id = -1;
        // Ring state the machines started stays out of later tests.
        std::memset(g_stHandset, 0, sizeof g_stHandset);
        std::memset(RingRelayState, 0, sizeof RingRelayState);
        std::memset(g_abRingOn, 0, sizeof g_abRingOn);
        g_dwLampMask = 0;
        GwTest::TearDown();
    }

    static void nation(uint16_t code)
    {
        // The high byte goes first: 0x44FF is stored as 0x44, 0xFF.
        g_wNationCode[0] = static_cast<uint8_t>(code >> 8);
        g_wNationCode[1] = static_cast<uint8_t>(code);
    }

    // Type 161 for a port with number, name and date elements.
    void caller_info(uint8_t port, const std::string& number, const std::string& name,
                     std::vector<uint8_t> date = {12, 25, 23, 59})
    {
        // Builds elements of tag, length and bytes. The number is written even when empty, the
        // name only when there is one, so a test can send a message that leaves the stored name
        // alone.
        std::vector<uint8_t> body;
        body.push_back(0x20);
        // The real size is written without a limit, so a number of 40 digits reaches the handler
        // at full length and the handler has to cut it.
        body.push_back(static_cast<uint8_t>(number.size()));
        body.insert(body.end(), number.begin(), number.end());
        if (!name.empty()) {
            body.push_back(0x21);
            body.push_back(static_cast<uint8_t>(name.size()));
            body.insert(body.end(), name.begin(), name.end());
        }
        body.push_back(0x22);
        body.push_back(static_cast<uint8_t>(date.size()));
        body.insert(body.end(), date.begin(), date.end());
        std::vector<uint8_t> m = msg(g_dwCallID[0], 161, body);
        // The handler's data starts at the type byte, six bytes into the message, and has three
        // bytes ahead of the elements. That is why the length is the body plus 3.
        Process_CSLNK_CallerInfo(port, static_cast<uint16_t>(body.size() + 3), m.data() + 6);
    }

    // The ring order as the line code takes it, then `n` ticks of `step`.
    void run(int (*step)(uint8_t), uint8_t port, int n)
    {
        for (int i = 0; i < n; ++i) {
            // Counting comes before the step, so the first call runs at tick 1 and a command
            // recorded as tick 5 came from the fifth call.
            ++g_tick;
            step(port);
        }
    }

    PassThruSendFn saved_ = nullptr;
};

TEST_F(CallerId, CallerInformationIsBoundedAndTerminated)
{
    std::string longNumber(40, '7');
    caller_info(3, longNumber, "ALICE");
    // 32 of the 40 digits are kept. Building a string from the field also proves that it ends
    // there, as the comparison would fail on extra characters.
    EXPECT_EQ(std::string(g_astCallerInfo[3].number), std::string(32, '7'));
    EXPECT_STREQ(g_astCallerInfo[3].name, "ALICE");
    // The length is given explicitly, so this check does not rely on a terminator behind the eight
    // date digits.
    EXPECT_EQ(std::string(g_astCallerInfo[3].dateTime, 8), "12252359");

    // Date values outside two digits are taken modulo 100; a short date
    // element fills the rest with zeros.
    caller_info(3, "1", "", {199, 5});
    // 199 leaves 99, 5 is padded to 05, and the two missing values give 0000.
    EXPECT_EQ(std::string(g_astCallerInfo[3].dateTime, 8), "99050000");
    EXPECT_EQ(g_astCallerInfo[3].name[0], 'A');   // not in the message: kept

    // An element whose length runs past the body is not read.
    uint8_t raw[] = {161, 0, 9, 0x20, 3, '5', '5', '5', 0x21, 30, 'B', 'O', 'B'};
    Process_CSLNK_CallerInfo(4, sizeof raw, raw);
    EXPECT_STREQ(g_astCallerInfo[4].number, "555");
    EXPECT_STREQ(g_astCallerInfo[4].name, "");
}

// Up to index 21 the level is 62. The tested values from 22 to 33 rise by 10 per step, so 24 gives
// 92 + 2 * 10 = 112. From 34 upward the level is fixed at 192.
TEST_F(CallerId, LevelFollowsTheDtmfGainIndex)
{
    struct Case {
        uint8_t gain, level;
    };
    for (Case c : {Case{0, 62}, Case{21, 62}, Case{22, 92}, Case{24, 112}, Case{33, 202},
                   Case{34, 192}, Case{200, 192}}) {
        g_aoPortDtmfGain[2] = c.gain;
        g_cmds.clear();
        CidSetParam_PassThru(0, 2);
        CidSetParam_PassThru(1, 2);
        ASSERT_EQ(g_cmds.size(), 2u);
        EXPECT_EQ(g_cmds[0].word(13), c.level) << int(c.gain);
        EXPECT_EQ(g_cmds[0].word(15), c.level) << int(c.gain);
        // The level shares its word with bit 8. The levels are all below 256, so the OR works like
        // an addition: 62 (0x3E) becomes 0x13E.
        EXPECT_EQ(g_cmds[1].word(5), c.level | 0x100) << int(c.gain);
    }
    EXPECT_EQ(g_cmds[0].bytes.size(), 40u);      // length byte rounded to 4
    EXPECT_EQ(g_cmds[1].bytes.size(), 52u);      // 50 rounded up
}

// Nation code 44FF: the five steps at base + 5, 18, 36, 143 and 153, or
// the fixed times after a release in the middle of a sequence.
TEST_F(CallerId, PolarityReversalSequenceRunsAtItsTickOffsets)
{
    // t holds the expected ticks of reversal, alerting tone, FSK data, return of polarity and ring
    // start. restored tells whether polarity goes back at all.
    struct Case {
        uint16_t base;
        uint8_t fix;
        uint8_t boardClass;
        uint8_t issue;
        int t[5];
        bool restored;
    };
    // A base from the guard time shifts every step by the same amount: 120 + 5 = 125 and 120 + 153
    // = 273. The fixed timing puts the reversal at 300 itself and the other steps at 300 plus
    // their usual offsets, 318 for the tone.
    const Case cases[] = {
        {0, 0, 2, 5, {5, 18, 36, 143, 153}, true},
        {120, 0, 2, 5, {125, 138, 156, 263, 273}, true},
        {0, 1, 2, 5, {300, 318, 336, 443, 453}, true},
        {0, 0, 4, 5, {5, 18, 36, 143, 153}, false},
        {0, 0, 2, 4, {5, 18, 36, 143, 153}, false},  // board issue 4 keeps it too
    };
    nation(0x44FF);
    for (const Case& c : cases) {
        SCOPED_TRACE("base " + std::to_string(c.base) + " fix " + std::to_string(c.fix) +
                     " class " + std::to_string(c.boardClass) + " issue " +
                     std::to_string(c.issue));
        reset();
        nation(0x44FF);
        board(c.boardClass == 4 ? 15 : 12);
        g_oBoardIssue = c.issue;
        const uint8_t p = 2;
        caller_info(p, "0123456789", "BOB");
        g_oCallerIdReceiveBit[p] = 1;
        // The guard time is loaded before the ring order, so it is already in place when the
        // sequence starts.
        g_oFskSendReadyTime[p] = c.base;
        g_oCidFixTiming[p] = c.fix;
        g_oToneRingType[p] = 1;
        // The order only starts the machine. Ringing now would disturb the data, so the line must
        // stay quiet until the last step.
        KEMG_RingControl(p, 1, 1);
        EXPECT_EQ(pxCidInfo.CidState[p], CID_START);
        EXPECT_FALSE(g_stHandset[p].bRinging);    // the machine rings, not the order

        int polarOn = -1, polarOff = -1, ringAt = -1;
        // Runs five ticks past the last step, so an extra command or a late change would also be
        // noticed.
        for (int i = 0; i < c.t[4] + 5; ++i) {
            ++g_tick;
            bool before = PolarRelayState[0] & 0x20;
            Cid_UkPolarity(p);
            bool after = PolarRelayState[0] & 0x20;
            if (!before && after)
                polarOn = g_tick;
            if (before && !after)
                polarOff = g_tick;
            if (ringAt < 0 && g_stHandset[p].bRinging)
                ringAt = g_tick;
        }
        EXPECT_EQ(polarOn, c.t[0]);
        // -1 means no falling edge was seen, which is what boards that keep the reversed polarity
        // must show.
        EXPECT_EQ(polarOff, c.restored ? c.t[3] : -1);
        EXPECT_EQ(ringAt, c.t[4]);
        EXPECT_EQ(g_abRingOn[p], 1);
        EXPECT_EQ(pxCidInfo.CidState[p], CID_DONE);

        // Parameters and message leave on the same tick, parameters first, so positions 1 and 2 of
        // the list are fixed.
        ASSERT_EQ(g_cmds.size(), 3u);
        EXPECT_EQ(g_cmds[0].tick, c.t[1]);             // alerting signal
        EXPECT_EQ(g_cmds[0].fcode(), 0x8009);
        EXPECT_EQ(g_cmds[0].word(12), 2130);
        EXPECT_EQ(g_cmds[0].word(14), 2750);
        EXPECT_EQ(g_cmds[1].tick, c.t[2]);             // FSK parameters
        EXPECT_EQ(g_cmds[1].fcode(), 0x803A);
        EXPECT_EQ(g_cmds[2].tick, c.t[2]);             // FSK message
        EXPECT_EQ(g_cmds[2].fcode(), 0x8039);
        const std::vector<uint8_t>& f = g_cmds[2].bytes;
        EXPECT_EQ(f[8], 1);
        EXPECT_EQ(f[9], 0x80);
        // The payload puts the date first, then number and name, each with type and length,
        // although the caller information arrived with the date last. It is 12 + 12 + 5 = 29 bytes
        // long, so the length byte is 39.
        std::vector<uint8_t> want = {1, 8, '1', '2', '2', '5', '2', '3', '5', '9', 2, 10};
        for (char ch : std::string("0123456789"))
            want.push_back(static_cast<uint8_t>(ch));
        want.insert(want.end(), {7, 3, 'B', 'O', 'B'});
        EXPECT_EQ(f[0], want.size() + 10);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 10, f.begin() + 10 + static_cast<long>(want.size())),
                  want);
        for (const Cmd& m : g_cmds)
            EXPECT_EQ(m.conId, p);
        // Emptying the number after sending keeps the next call from showing the previous caller.
        EXPECT_STREQ(g_astCallerInfo[p].number, "");   // sent: emptied
    }
}

// With nothing to send, the machine skips the reversal and the tone. It waits until tick 5, passes
// through the restore state and rings on tick 6.
TEST_F(CallerId, PolarityMethodWithoutCallerInformationRingsAfterT1)
{
    nation(0x44FF);
    const uint8_t p = 1;
    g_oToneRingType[p] = 1;
    KEMG_RingControl(p, 0, 1);
    run(Cid_UkPolarity, p, 5);
    EXPECT_EQ(pxCidInfo.CidState[p], RESOTRE_PR_STATE);
    EXPECT_EQ(PolarRelayState[0], 0);
    EXPECT_FALSE(g_stHandset[p].bRinging);
    run(Cid_UkPolarity, p, 1);
    EXPECT_TRUE(g_stHandset[p].bRinging);
    EXPECT_TRUE(g_cmds.empty());

    // A ring order that ended before the machine's ring start rings nothing.
    Cid_Reset(2);
    // Type 0 means the ring order is over. The machine still runs through its steps, but checks
    // this before it starts the ringing.
    g_oToneRingType[2] = 0;
    KEMG_RingControl(2, 0, 1);
    run(Cid_UkPolarity, 2, 10);
    EXPECT_FALSE(g_stHandset[2].bRinging);
}

// Digits are 15 ticks apart, the closing digit follows the last one after 16, and the ring comes
// 16 later: 5, 20, 35, 50, 66 and 82 for three digits.
TEST_F(CallerId, DtmfMethodSendsTheNumberThenRings)
{
    struct Case {
        uint16_t nation;
        const char* number;
        std::vector<std::pair<int, char>> want;     // tick, digit
        int ringAt;
    };
    // An empty number gives A, 0, 0, C in a single tick under 46FF and nothing at all under 45FF,
    // with the ring at tick 6 in both. In "1*2" the star sends nothing but still uses its slot at
    // tick 35, so the 2 stays at 50.
    const Case cases[] = {
        {0x45FF, "123", {{5, 'A'}, {20, '1'}, {35, '2'}, {50, '3'}, {66, '#'}}, 82},
        {0x46FF, "9", {{5, 'A'}, {20, '9'}, {36, 'C'}}, 52},
        {0x46FF, "", {{5, 'A'}, {5, '0'}, {5, '0'}, {5, 'C'}}, 6},
        {0x45FF, "", {}, 6},
        {0x45FF, "1*2", {{5, 'A'}, {20, '1'}, {50, '2'}, {66, '#'}}, 82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " nation " + std::to_string(c.nation));
        reset();
        nation(c.nation);
        const uint8_t p = 5;
        if (*c.number)
            caller_info(p, c.number, "");
        g_oToneRingType[p] = 1;
        KEMG_RingControl(p, 2, 1);
        int ringAt = -1;
        // 120 ticks lie well past the latest ring start, 82, so digits sent too late or twice
        // would appear in the list.
        for (int i = 0; i < 120; ++i) {
            ++g_tick;
            Cid_Dtmf(p);
            if (ringAt < 0 && g_stHandset[p].bRinging)
                ringAt = g_tick;
        }
        std::vector<std::pair<int, char>> got;
        for (const Cmd& m : g_cmds) {
            got.push_back({m.tick, digit_of(m)});
            EXPECT_EQ(m.conId, p);
            EXPECT_EQ(m.word(16), 80);
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(ringAt, c.ringAt);
        EXPECT_EQ(pxCidInfo.CidState[p], CID_DONE);
    }
}

// This method is started by the send bit and not by the ring order. The first 70 ticks only count,
// and the 71st sends parameters and message together.
TEST_F(CallerId, DefaultMethodSendsTheMessageInTheFirstPause)
{
    nation(0x82FF);
    const uint8_t p = 3;
    caller_info(p, "5551234", "CAROL");
    g_oCallerIdSendBit[p] = 1;
    run(Cid_Default, p, 70);
    EXPECT_TRUE(g_cmds.empty());
    run(Cid_Default, p, 1);
    ASSERT_EQ(g_cmds.size(), 2u);
    EXPECT_EQ(g_cmds[0].fcode(), 0x803A);             // command 81 as stored
    // The length byte is 18, and the command is padded with zeros to 20 bytes, the next multiple
    // of 4.
    EXPECT_EQ(g_cmds[0].bytes, std::vector<uint8_t>(
                                   {18, 0, 0, 2, 0x3A, 0x80, 0, 0, 0x01, 0x08, 0xB6, 0,
                                    0, 1, 0x2C, 0, 0, 0xB4, 0, 0}));
    const std::vector<uint8_t>& f = g_cmds[1].bytes;
    EXPECT_EQ(g_cmds[1].fcode(), 0x8039);
    EXPECT_EQ(f[8], 0x00);
    EXPECT_EQ(f[9], 0x80);
    std::vector<uint8_t> want = {1, 8, '1', '2', '2', '5', '2', '3', '5', '9', 2, 7, '5', '5',
                                 '5', '1', '2', '3', '4', 7, 5, 'C', 'A', 'R', 'O', 'L'};
    EXPECT_EQ(f[0], want.size() + 10);
    // Rounds the length up to a multiple of 4. The payload has 10 + 9 + 7 = 26 bytes, so 36
    // already fits and no padding is added.
    EXPECT_EQ(f.size(), (want.size() + 10 + 3) / 4 * 4);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 10, f.begin() + 10 + static_cast<long>(want.size())),
              want);
    EXPECT_EQ(g_oCidActive[p], 1);
    // The bit is taken back on sending, so the next pause does not send the same message again.
    EXPECT_EQ(g_oCallerIdSendBit[p], 0);
    // The table's record 80 is left as it was for the next caller.
    PASSTHRU_CMD r = PassThru_Copy(80);
    EXPECT_EQ(r.ausFifo[0], 56);
    EXPECT_EQ(r.ausFifo[5], 0x0801);
}

TEST_F(CallerId, DefaultMethodDropsOrWaits)
{
    nation(0x82FF);
    // Off-hook, or a ring burst running, when the delay runs out: dropped.
    for (int mode = 0; mode < 2; ++mode) {
        const uint8_t p = 4;
        caller_info(p, "1", "");
        g_oCallerIdSendBit[p] = 1;
        g_stHandset[p].oLineState = mode == 0 ? LINE_OFFHOOK : LINE_IDLE;
        RingRelayState[1] = mode == 1 ? 0x01 : 0;
        run(Cid_Default, p, 71);
        EXPECT_TRUE(g_cmds.empty()) << mode;
        EXPECT_EQ(g_oCallerIdSendBit[p], 0) << mode;
        EXPECT_EQ(g_oCidDelayCount[p], 0) << mode;
    }
    // Without a DSP connection the attempt waits, with the send bit kept.
    g_uiConId[6] = -1;
    g_oCallerIdSendBit[6] = 1;
    run(Cid_Default, 6, 200);
    EXPECT_TRUE(g_cmds.empty());
    EXPECT_EQ(g_oCallerIdSendBit[6], 1);
    g_uiConId[6] = 6;
    run(Cid_Default, 6, 71);
    EXPECT_EQ(g_cmds.size(), 2u);
}

TEST_F(CallerId, RingStartBeyondTheLimitIsDeferredWithTheCallerIdPattern)
{
    nation(0x45FF);
    board(15);                                      // 32 ports, limit 12
    // The ringing lines start at port 8, which keeps them clear of port 1 and of its byte in the
    // pending mask.
    for (int q = 0; q < g_oMaxRingPorts; ++q)
        g_stHandset[8 + q].bRinging = 1;
    const uint8_t p = 1;
    g_oToneRingType[p] = 1;
    KEMG_RingControl(p, 2, 1);
    // No number was given, so the machine reaches its ring start at tick 6. With the limit used
    // up, port 1 is noted as bit 1 of byte 0, together with pattern 2 from the order.
    run(Cid_Dtmf, p, 6);
    EXPECT_FALSE(g_stHandset[p].bRinging);
    EXPECT_EQ(g_abRingPending[0], 0x02);
    EXPECT_EQ(g_abPendingPattern[p], 2);
}

} // namespace

namespace {

// Stops the sequence at tick 20, after the reversal at 5 and the tone at 18 but before polarity
// returns at 143. The close therefore has to restore the relay itself, even though the port has no
// connection.
TEST_F(CallerId, CloseDuringTheSequenceRestoresPolarityAndFixesTheNextTiming)
{
    nation(0x44FF);
    const uint8_t p = 6;
    g_uiConId[p] = -1;
    caller_info(p, "1", "");
    g_oCallerIdReceiveBit[p] = 1;
    g_oToneRingType[p] = 1;
    KEMG_RingControl(p, 0, 1);
    run(Cid_UkPolarity, p, 20);
    EXPECT_EQ(pxCidInfo.CidState[p], CAS_STATE);
    EXPECT_EQ(PolarRelayState[1], 0x20);            // line 2 of its chip: bit 2k+1
    KEMG_CloseRtpPort(p, 3, nullptr);
    EXPECT_EQ(PolarRelayState[1], 0);
    // A cut sequence sets this flag, which gives the next one the fixed times starting at 300.
    EXPECT_EQ(g_oCidFixTiming[p], 1);
}

// The machines' traces, in the order they come, for each method and result.
TEST_F(CallerId, EachMethodTracesItsStepsInOrder)
{
    // want lists pieces of the trace in the order they must come. Other output may stand between
    // them.
    struct Case {
        const char* name;
        uint16_t nation;
        const char* number;
        uint8_t receiveBit;
        VOCE_Status status;
        std::vector<std::string> want;
    };
    // Pending and failed sends do not stop the 44FF machine: the failed case still reaches the
    // ring state, so a DSP error costs the caller ID but not the call.
    const Case cases[] = {
        {"44FF", 0x44FF, "0123456789", 1, VOCE_OK,
         {"pcCallerNumber : 0123456789\n", "pcCallerName : BOB\n",
          "set ... PolarRelayState = 20 0 0 0 0 0 0 0\n", "state change to PR_STATE\n", " 0 = CAS_TONE_SEND(g_uiConId[2]) = 2....\n",
          "CidSetParam_PassThru success\n", "state change to CAS_STATE\n",
          " 0 = CidSetParam_PassThru(g_uiConId[2]) = 2....\n", "CidSetParam_PassThru success\n",
          " 0 = OnHookXmit_PassThru(g_uiConId[2]) = 2....\n", "OnHookXmit_PassThru success\n",
          "state change to FSK_STATE\n", "restore .. PolarRelayState = 0 0 0 0 0 0 0 0\n",
          "state change to RESOTRE_PR_STATE\n", "state change to RING_STATE\n"}},
        {"44FF pending", 0x44FF, "1", 1, VOCE_ERR_PENDING,
         {"CidSetParam_PassThru :: VOCE_ERR_PENDING\n", "state change to CAS_STATE\n",
          "CidSetParam_PassThru :: VOCE_ERR_PENDING\n", "OnHookXmit_PassThru :: VOCE_ERR_PENDING\n"}},
        {"44FF failed", 0x44FF, "1", 1, VOCE_ERR_RESP_TIMEOUT,
         {"CidSetParam_PassThru failed Status = -68006\n", "state change to CAS_STATE\n",
          "CidSetParam_PassThru failed Status = -68006\n",
          "OnHookXmit_PassThru failed Status = -68006\n", "state change to RING_STATE\n"}},
        {"44FF without caller information", 0x44FF, "", 0, VOCE_OK,
         {"state change to RESOTRE_PR_STATE\n", "state change to RING_STATE\n"}},
        {"45FF", 0x45FF, "12", 1, VOCE_OK,
         {"state change to FIRSTDIGIT_SEND_STATE\n", "uCidIndex(0) CidSetParam_PassThru(2, 1)\n",
          "uCidIndex(1) CidSetParam_PassThru(2, 2)\n", "state change to CID_SEND_STATE\n",
          "state change to LASTDIGIT_SEND_STATE\n", "state change to RING_START_STATE\n"}},
        {"46FF without a number", 0x46FF, "", 0, VOCE_OK, {"state change to RING_START_STATE\n"}},
        {"default", 0x82FF, "5551234", 1, VOCE_OK, {"VOCE_StartCallerId port(2), caller("}},
    };
    // The level is changed around the loop only, because the machines' step traces are needed
    // here.
    g_VoceDbgLevel[UT_MOD_APP] = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        nation(c.nation);
        board(12);
        const uint8_t p = 2;
        // Emptied before caller_info, since the lines that call prints are the first ones expected
        // for 44FF.
        console();
        if (*c.number)
            caller_info(p, c.number, "BOB");
        g_oCallerIdReceiveBit[p] = c.receiveBit;
        g_oToneRingType[p] = 1;
        g_status = c.status;
        // The default method reads the send bit, so it gets that instead of a ring order, and
        // needs 71 ticks where the others get 200.
        if (c.nation == 0x82FF) {
            g_oCallerIdSendBit[p] = 1;
            run(Cid_Default, p, 71);
        } else {
            KEMG_RingControl(p, 1, 1);
            run(c.nation == 0x44FF ? Cid_UkPolarity : Cid_Dtmf, p, 200);
        }
        g_status = VOCE_OK;
        std::string out = console();
        size_t at = 0;
        for (const std::string& w : c.want) {
            size_t f = out.find(w, at);
            EXPECT_NE(f, std::string::npos) << "\"" << w << "\" not after offset " << at << " in\n"
                                            << out;
            // The search position moves only after a hit, so one missing line is reported once and
            // does not make the following ones fail as well.
            if (f != std::string::npos)
                at = f + w.size();
        }
    }
    g_VoceDbgLevel[UT_MOD_APP] = 6;
}

} // namespace
