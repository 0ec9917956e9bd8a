// Caller ID generation (see callerid.h).
#include "gateway/callerid.h"

#include "gateway/board.h"
#include "gateway/callctl.h"
#include "gateway/dspevent.h"
#include "gateway/line.h"
#include "gateway/linehw.h"
#include "gateway/passthru.h"
#include "gateway/regist.h"
#include "gateway/dspchan.h"
#include "gateway/systone.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"

#include <cstdio>
#include <cstring>

// Turns a port's stored caller information into DSP pass-through commands and steps their sending
// one tick at a time. Process_CSLNK_CallerInfo fills g_astCallerInfo, Cid_BuildFsk packs it into a
// message, and Cid_Default, Cid_UkPolarity and Cid_Dtmf send it when their counters reach set
// values. The last two share pxCidInfo but read its state numbers differently (2 is PR_STATE in
// one, FIRSTDIGIT_SEND_STATE in the other), so a sequence must stay with one machine from start to
// end. Number and name are emptied once used, so old data is not sent again.
CALLER_INFO g_astCallerInfo[32];
CID_INFO pxCidInfo;
uint8_t g_oCallerIdReceiveBit[32];
uint8_t g_oCallerIdSendBit[32];
uint8_t g_oCidDelayCount[32];
uint16_t g_wCidBaseTime[32];
uint16_t g_oFskSendReadyTime[32];
uint8_t g_oCidFixTiming[32];
uint8_t g_oCidRingPattern[32];
uint8_t g_astCidCmd[kCidCmds][kCidCmdBytes];

#define TRACE(lvl, ...) UT_TRACE(UT_MOD_APP, lvl, __VA_ARGS__)

namespace {

constexpr uint8_t kCidPassThru80 = 80;     // FSK message, default method
constexpr uint8_t kCidPassThru81 = 81;     // FSK parameters, default method

// k counts 16-bit words from the start of the command, low byte first: word 12 fills bytes 24 and
// 25.
void put_word(uint8_t* cmd, int k, uint16_t w)
{
    cmd[2 * k] = static_cast<uint8_t>(w);
    cmd[2 * k + 1] = static_cast<uint8_t>(w >> 8);
}

// Clears the whole buffer, so it must run before any put_word; words not set later go out as zero.
// Byte 0 is the length that send_cmd reads back.
void header(uint8_t* cmd, uint8_t length, uint16_t fcode)
{
    std::memset(cmd, 0, kCidCmdBytes);
    cmd[0] = length;
    cmd[2] = 0;             // type
    cmd[3] = 2;             // class
    cmd[4] = static_cast<uint8_t>(fcode);
    cmd[5] = static_cast<uint8_t>(fcode >> 8);
}

// Words 13 and 15 hold the levels of the two frequencies. CidSetParam_PassThru rewrites both
// before a send, so the 62 set here is only a starting value.
void tone_cmd(uint8_t* cmd, uint16_t low, uint16_t high, uint16_t word16)
{
    header(cmd, 40, 0x8009);
    put_word(cmd, 12, low);
    put_word(cmd, 13, 62);
    put_word(cmd, 14, high);
    put_word(cmd, 15, 62);
    put_word(cmd, 16, word16);
}

void build_cmds()
{
    tone_cmd(g_astCidCmd[0], 2130, 2750, 86);
    // Placed from word 3, the 22 words fill bytes 6 to 49, which matches the length of 50 given to
    // header; a longer table needs a larger length. The third entry lands in word 5, which
    // CidSetParam_PassThru rewrites with the port's level.
    static constexpr uint16_t kFsk44[22] = {
        0x0000, 0x0801, 0x0140, 0x0000, 0x00C8, 0x5000, 0x0602, 0x00D4, 0x0001, 0x0064, 0x0A03,
        0x5208, 0xBE0A, 0x0050, 0x00D4, 0x00D4, 0x0A04, 0x6461, 0x0028, 0x00C8, 0x0101, 0x002C};
    header(g_astCidCmd[1], 50, 0x803A);
    for (int k = 0; k < 22; ++k)
        put_word(g_astCidCmd[1], 3 + k, kFsk44[k]);
    // DTMF (ITU-T Q.23): A B C D # 0..9.
    static constexpr uint16_t kDigits[15][2] = {
        {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}, {941, 1477},
        {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209},
        {770, 1336}, {770, 1477}, {852, 1209}, {852, 1336}, {852, 1477}};
    // The row order fixes the command index. Digit 5 is row 10, so it goes to index 12 with 770
    // and 1336 Hz.
    for (int i = 0; i < 15; ++i)
        tone_cmd(g_astCidCmd[2 + i], kDigits[i][0], kDigits[i][1], 80);
}

// The side effect is what counts: the initialiser fills g_astCidCmd during static initialisation,
// with no call needed from start-up code.
const bool g_cmdsBuilt = [] {
    build_cmds();
    return true;
}();

uint16_t nation()
{
    return static_cast<uint16_t>(g_wNationCode[0] << 8 | g_wNationCode[1]);
}

// A line's bits in its chip's relay bytes: ring at 2k, polarity at 2k+1.
uint8_t ring_bit(int p)
{
    return static_cast<uint8_t>(1u << (2 * (p % 4)));
}

uint8_t polar_bit(int p)
{
    return static_cast<uint8_t>(2u << (2 * (p % 4)));
}

VOCE_Status send_cmd(const uint8_t* cmd, uint32_t conId)
{
    DTL_Msg m{};
    m.usFlags = 0x000B;
    // The length is rounded up to a multiple of four, so 50 becomes 52. The buffer must be
    // readable up to the rounded length, which holds for the zero-filled 256-byte buffers used
    // here.
    m.usLength = static_cast<uint16_t>((cmd[0] + 3u) & ~3u);
    m.uFifoLength = m.usLength;
    m.usChannel = 0;
    m.usSpare = 0;
    m.pFifo = const_cast<uint8_t*>(cmd);
    return g_pfnPassThruSend(conId, 0, &m);
}

void trace_result(const char* what, int32_t st)
{
    if (st == VOCE_OK)
        TRACE(1, "%s success\n", what);
    else if (st == VOCE_ERR_PENDING)
        TRACE(1, "%s :: VOCE_ERR_PENDING\n", what);
    else
        TRACE(1, "%s failed Status = %d\n", what, static_cast<int>(st));
}

void copy_field(char* dst, const uint8_t* data, size_t n)
{
    // dst must have kCidFieldMax + 1 bytes. Clearing them all first leaves a terminator whatever n
    // is, and data beyond 32 bytes is cut.
    std::memset(dst, 0, kCidFieldMax + 1);
    std::memcpy(dst, data, n < kCidFieldMax ? n : kCidFieldMax);
}

void polarity_trace(const char* what)
{
    TRACE(1, "%s PolarRelayState = %x %x %x %x %x %x %x %x\n", what, PolarRelayState[0],
          PolarRelayState[1], PolarRelayState[2], PolarRelayState[3], PolarRelayState[4],
          PolarRelayState[5], PolarRelayState[6], PolarRelayState[7]);
}

void empty_fields(int p)
{
    // Clearing the first byte is enough, as readers stop at the terminator.
    g_astCallerInfo[p].number[0] = 0;
    g_astCallerInfo[p].name[0] = 0;
}

// The ring start of the two machines that ring by themselves.
void cid_ring_start(int p)
{
    // The call may have ended or the phone been lifted while caller ID was being sent, so ringing
    // needs a ring type still on and an idle line.
    if (!g_oToneRingType[p] || g_stHandset[p].oLineState != LINE_IDLE)
        return;
    int ringing = 0;
    for (int q = 0; q < g_oPortCount && q < 32; ++q)
        ringing += g_stHandset[q].bRinging != 0;
    // The limit covers all ports together. When it is reached the port is marked pending instead,
    // port 10 being bit 2 of byte 1, and its pattern is stored with it.
    if (ringing < g_oMaxRingPorts) {
        KEMG_RingStart(static_cast<uint8_t>(p), g_oCidRingPattern[p]);
    } else {
        g_abRingPending[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        g_abPendingPattern[p] = g_oCidRingPattern[p];
    }
}

void hex_text(const uint8_t* b, size_t n, char* out, size_t size)
{
    size_t o = 0;
    out[0] = 0;
    // Each byte needs two digits and room for the terminator, hence the 3; text that does not fit
    // is cut at a whole byte.
    for (size_t i = 0; i < n && o + 3 <= size; ++i)
        o += static_cast<size_t>(std::snprintf(out + o, size - o, "%02x", b[i]));
}

} // namespace

uint8_t Cid_Level(uint8_t g)
{
    if (g <= 21)
        return 62;
    // The level climbs by 10 per step here: gain 25 gives 92 + 10 * 3 = 122.
    if (g <= 33)
        return static_cast<uint8_t>(92 + 10 * (g - 22));
    return 192;
}

// Returns the byte count, 0 for a port out of range. The number element is written even when
// empty, with length 0, while an empty name is left out. Number 1234 without a name takes 10 + 2 +
// 4 = 16 bytes; two full fields take 10 + 34 + 34 = 78, which is kCidFskMax.
size_t Cid_BuildFsk(uint8_t port, uint8_t* out)
{
    if (port >= 32)
        return 0;
    const CALLER_INFO& ci = g_astCallerInfo[port];
    size_t n = 0;
    out[n++] = 0x01;
    out[n++] = 8;
    std::memcpy(out + n, ci.dateTime, 8);
    n += 8;
    size_t len = strnlen(ci.number, kCidFieldMax);
    out[n++] = 0x02;
    out[n++] = static_cast<uint8_t>(len);
    std::memcpy(out + n, ci.number, len);
    n += len;
    len = strnlen(ci.name, kCidFieldMax);
    if (len) {
        out[n++] = 0x07;
        out[n++] = static_cast<uint8_t>(len);
        std::memcpy(out + n, ci.name, len);
        n += len;
    }
    return n;
}

// The caller information, g_oCidDelayCount and the 44FF timing settings keep their values, so a
// new sequence that needs others must set them itself.
void Cid_Reset(uint8_t port)
{
    if (port >= 32)
        return;
    pxCidInfo.CidState[port] = CID_IDLE;
    pxCidInfo.CidTicks[port] = 0;
    g_oCidRingPattern[port] = 0;
    g_oCallerIdReceiveBit[port] = 0;
    g_oCallerIdSendBit[port] = 0;
}

void Process_CSLNK_CallerInfo(uint8_t port, uint16_t length, const uint8_t* typeByte)
{
    // A length of 3 is an empty body and changes nothing; testing it here also keeps the
    // subtraction below from wrapping.
    if (port >= 32 || !typeByte || length <= 3)
        return;
    const uint8_t* ie = typeByte + 3;
    size_t total = length - 3u;
    CALLER_INFO& ci = g_astCallerInfo[port];
    // Each element must lie inside the body: a code, a length and its data.
    for (size_t off = 0; off + 2 <= total;) {
        uint8_t code = ie[off], n = ie[off + 1];
        // An overrunning element ends the parsing, but those stored before it stay. Each pass
        // moves off by at least 2, so the loop ends even when n is 0.
        if (off + 2 + n > total)
            break;
        const uint8_t* data = ie + off + 2;
        switch (code) {
        case 0x20:
            copy_field(ci.number, data, n);
            TRACE(1, "pcCallerNumber : %s\n", ci.number);
            break;
        case 0x21:
            copy_field(ci.name, data, n);
            TRACE(1, "pcCallerName : %s\n", ci.name);
            break;
        case 0x22:
            // Month, day, hour, minute: two digits each, kept to 00..99.
            for (size_t k = 0; k < 4; ++k) {
                // Values absent from a short element become 00. Data 12, 5, 9, 30 gives 12050930.
                uint8_t v = k < n ? static_cast<uint8_t>(data[k] % 100) : 0;
                ci.dateTime[2 * k] = static_cast<char>('0' + v / 10);
                ci.dateTime[2 * k + 1] = static_cast<char>('0' + v % 10);
            }
            break;
        default:
            break;
        }
        off += 2u + n;
    }
}

// The command table serves all ports, so the level is written before each send; otherwise the
// command would carry the level of the port that used it last.
int32_t CidSetParam_PassThru(uint8_t index, uint32_t conId)
{
    if (index >= kCidCmds)
        return VOCE_ERR_BAD_PARAM;
    // conId indexes the gain table, so a value past 31 falls back to gain 0, which is level 62.
    uint8_t level = Cid_Level(conId < 32 ? g_aoPortDtmfGain[conId] : 0);
    uint8_t* cmd = g_astCidCmd[index];
    if (index == 1) {
        // The high byte stays 0x01 and the low byte is the level: 62 gives 0x013E.
        put_word(cmd, 5, static_cast<uint16_t>(level | 0x100));
    } else {
        put_word(cmd, 13, level);
        put_word(cmd, 15, level);
    }
    return send_cmd(cmd, conId);
}

int32_t OnHookXmit_PassThru(const uint8_t* command, uint32_t conId)
{
    if (!command)
        return VOCE_ERR_BAD_PARAM;
    return send_cmd(command, conId);
}

// Counts ticks while the send bit is 1 and a connection exists, and acts on the 71st. That is the
// only attempt: if the line is not idle or the ring relay is on at that moment, the count and the
// send bit are cleared and no message goes out.
int Cid_Default(uint8_t port)
{
    int p = port;
    if (p >= 32 || g_oCallerIdSendBit[p] != 1 || g_uiConId[p] < 0)
        return 0;
    if (++g_oCidDelayCount[p] <= 70)
        return 0;
    bool ringOff = !(RingRelayState[p / 4] & ring_bit(p));
    if (g_stHandset[p].oLineState == LINE_IDLE && ringOff) {
        uint8_t msg[kCidFskMax];
        size_t n = Cid_BuildFsk(port, msg);
        // The message is already packed in msg; emptying the fields before the build would send a
        // blank number.
        empty_fields(p);
        if (g_VoceDbgLevel[UT_MOD_APP] <= 1) {
            char hex[2 * kCidFskMax + 1];
            hex_text(msg, n, hex, sizeof hex);
            TRACE(1, "VOCE_StartCallerId port(%d), caller(%s)\n", static_cast<int>(g_uiConId[p]),
                  hex);
        }
        // The FSK parameters go out ahead of the message they apply to.
        Set_PassThru_Cmd(port, kCidPassThru81);
        // Changes a local copy, keeping its first 10 bytes as the header and putting the message
        // after them. With n = 16, word 0 becomes 26 and the padded length 28.
        PASSTHRU_CMD cmd = PassThru_Copy(kCidPassThru80);
        auto* bytes = reinterpret_cast<uint8_t*>(cmd.ausFifo);
        std::memset(bytes + 10, 0, sizeof cmd.ausFifo - 10);
        std::memcpy(bytes + 10, msg, n);
        uint16_t len = static_cast<uint16_t>(n + 10);
        cmd.ausFifo[0] = len;
        cmd.usMsgLength = static_cast<uint16_t>((len + 3u) & ~3u);
        cmd.uFifoLength = cmd.usMsgLength;
        // Set before the send: the DSP's completion event, which clears it
        // on the receive thread, can come before the send returns.
        g_oCidActive[p] = 1;
        PassThru_SendCopy(static_cast<uint32_t>(g_uiConId[p]), 0, cmd);
    }
    g_oCidDelayCount[p] = 0;
    g_oCallerIdSendBit[p] = 0;
    return 0;
}

// The tick counter runs through the whole sequence without a reset between states. Each timed
// state waits for an exact tick, so the counter must be 0 when CID_START is set and the times must
// stay in rising order; a time already passed would leave the state waiting.
int Cid_UkPolarity(uint8_t port)
{
    int p = port;
    if (p >= 32)
        return 0;
    uint8_t& state = pxCidInfo.CidState[p];
    if (state < CID_START || state > RING_STATE)
        return 0;
    uint32_t t = ++pxCidInfo.CidTicks[p];
    uint32_t base = g_wCidBaseTime[p];
    bool fix = g_oCidFixTiming[p] != 0;
    // With base 100 the steps fall at ticks 105, 118, 136, 243 and 253. Both timings leave the
    // message the same 107 ticks between T3 and T4.
    uint32_t T1 = fix ? 300 : base + 5, T2 = fix ? 318 : base + 18, T3 = fix ? 336 : base + 36;
    uint32_t T4 = fix ? 443 : base + 143, T5 = fix ? 453 : base + 153;
    uint32_t conId = static_cast<uint32_t>(g_uiConId[p]);
    switch (state) {
    case CID_START:
        if (t != T1)
            break;
        TRACE(1, "[T:%u] T1(%u) base(%u) port(%d) ReceiveBit(%d) SendBit(%d)\n",
              g_dwTickCount.load(), T1, base, p, g_oCallerIdReceiveBit[p], g_oCallerIdSendBit[p]);
        // With the receive bit at 0 the polarity is not reversed, so there is nothing to restore:
        // tone and message are skipped and the ring starts on the next tick instead of at T5.
        if (g_oCallerIdReceiveBit[p] != 1) {
            state = RESOTRE_PR_STATE;
            TRACE(1, "state change to RESOTRE_PR_STATE\n");
            break;
        }
        PolarRelayState[p / 4] |= polar_bit(p);
        polarity_trace("set ...");
        state = PR_STATE;
        TRACE(1, "state change to PR_STATE\n");
        break;
    case PR_STATE:
        if (t != T2)
            break;
        {
            int32_t st = CidSetParam_PassThru(0, conId);
            TRACE(1, " %d = CAS_TONE_SEND(g_uiConId[%d]) = %d....\n", static_cast<int>(st), p,
                  static_cast<int>(g_uiConId[p]));
            trace_result("CidSetParam_PassThru", st);
        }
        state = CAS_STATE;
        TRACE(1, "state change to CAS_STATE\n");
        break;
    case CAS_STATE:
        if (t != T3)
            break;
        {
            // Same layout as header writes, here with code 0x8039 and the message from byte 10.
            // The total must fit in byte 0, and the largest, 78 + 10 = 88, does.
            uint8_t cmd[kCidCmdBytes] = {};
            size_t n = Cid_BuildFsk(port, cmd + 10);
            cmd[0] = static_cast<uint8_t>(n + 10);
            cmd[3] = 2;
            cmd[4] = 0x39;
            cmd[5] = 0x80;
            cmd[8] = 1;
            cmd[9] = 0x80;
            empty_fields(p);
            int32_t st = CidSetParam_PassThru(1, conId);
            TRACE(1, " %d = CidSetParam_PassThru(g_uiConId[%d]) = %d....\n", static_cast<int>(st),
                  p, static_cast<int>(g_uiConId[p]));
            trace_result("CidSetParam_PassThru", st);
            st = OnHookXmit_PassThru(cmd, conId);
            TRACE(1, " %d = OnHookXmit_PassThru(g_uiConId[%d]) = %d....\n", static_cast<int>(st),
                  p, static_cast<int>(g_uiConId[p]));
            trace_result("OnHookXmit_PassThru", st);
        }
        g_oCidDelayCount[p] = 0;
        // Stops Cid_Default from sending for the same call.
        g_oCallerIdSendBit[p] = 0;
        state = FSK_STATE;
        TRACE(1, "state change to FSK_STATE\n");
        break;
    case FSK_STATE:
        if (t != T4)
            break;
        // With class 4 or issue 4 the polarity bit is still set when this state ends.
        if (g_oBoardClass != 4 && g_oBoardIssue != 4) {
            PolarRelayState[p / 4] &= static_cast<uint8_t>(~polar_bit(p));
            polarity_trace("restore ..");
        }
        state = RESOTRE_PR_STATE;
        TRACE(1, "state change to RESOTRE_PR_STATE\n");
        break;
    case RESOTRE_PR_STATE:
        if (g_oCallerIdReceiveBit[p] && t != T5)
            break;
        cid_ring_start(p);
        g_oCidDelayCount[p] = 0;
        g_oCallerIdSendBit[p] = 0;
        state = RING_STATE;
        TRACE(1, "state change to RING_STATE\n");
        break;
    case RING_STATE:
        // CID_DONE lies outside the range tested at the top, so from the next tick the counter
        // stands still too.
        state = CID_DONE;
        break;
    default:
        break;
    }
    return 0;
}

// Unlike Cid_UkPolarity, this resets the counter at each state change up to the ring, so times are
// relative to the state. Number 12 rings after 5 ticks to the opening digit, 45 for the number, 1
// for the closing digit, 15 of wait and 1 to ring, 67 in all.
int Cid_Dtmf(uint8_t port)
{
    int p = port;
    if (p >= 32)
        return 0;
    uint32_t& t = pxCidInfo.CidTicks[p];
    // Counts in the idle and done states too, so the counter must be zeroed together with setting
    // CID_START; if t is already past 5 the sequence does not begin.
    ++t;
    uint8_t& state = pxCidInfo.CidState[p];
    const char* number = g_astCallerInfo[p].number;
    bool n46 = nation() == 0x46FF;
    switch (state) {
    case CID_START:
        if (t != 5)
            break;
        if (number[0]) {
            CidSetParam_PassThru(2, port);
            state = FIRSTDIGIT_SEND_STATE;
            t = 0;
            TRACE(1, "state change to FIRSTDIGIT_SEND_STATE\n");
        } else {
            // With no number, 46FF still gets A, 0, 0, C in this one tick; other nations go
            // straight to ringing.
            if (n46)
                for (uint8_t i : {2, 7, 7, 4})
                    CidSetParam_PassThru(i, port);
            state = RING_START_STATE;
            t = 0;
            TRACE(1, "state change to RING_START_STATE\n");
        }
        break;
    case FIRSTDIGIT_SEND_STATE:
        if (t % 15 != 0)
            break;
        {
            // The counter gives the position: t = 15 is number[0], t = 30 is number[1]. A
            // character that is not a digit sends nothing but still takes its 15 ticks.
            uint32_t k = t / 15 - 1;
            if (k < kCidFieldMax && number[k]) {
                char c = number[k];
                if (c >= '0' && c <= '9') {
                    int d = c - '0';
                    CidSetParam_PassThru(static_cast<uint8_t>(d + 7), port);
                    TRACE(6, "uCidIndex(%d) CidSetParam_PassThru(%d, %d)\n", static_cast<int>(k),
                          p, d);
                }
                // Leaves the switch while characters remain, so the code below is reached 15 ticks
                // after the last one.
                break;
            }
        }
        state = CID_SEND_STATE;
        t = 0;
        TRACE(1, "state change to CID_SEND_STATE\n");
        break;
    case CID_SEND_STATE:
        // Closes the number with C for 46FF and # otherwise.
        CidSetParam_PassThru(n46 ? 4 : 6, port);
        empty_fields(p);
        state = LASTDIGIT_SEND_STATE;
        t = 0;
        TRACE(1, "state change to LASTDIGIT_SEND_STATE\n");
        break;
    case LASTDIGIT_SEND_STATE:
        if (t % 15 != 0)
            break;
        state = RING_START_STATE;
        t = 0;
        TRACE(1, "state change to RING_START_STATE\n");
        break;
    case RING_START_STATE:
        cid_ring_start(p);
        g_oCidDelayCount[p] = 0;
        g_oCallerIdSendBit[p] = 0;
        state = CID_DONE;
        break;
    default:
        break;
    }
    return 0;
}
