// The DSP pass-through command table and its senders.
#include "gateway/passthru.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/dspevent.h"
#include "gateway/regist.h"
#include "gateway/dspchan.h"
#include "gateway/systone.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <mutex>

static_assert(std::endian::native == std::endian::little, "ausFifo words are little-endian");

PASSTHRU_CMD g_stPassThruCmds[kPassThruCmds];
PASSTHRU_CMD g_stRedirectCmds[3];
PASSTHRU_CMD g_stGainCmd;
PASSTHRU_CMD g_stEcGainCmd;

// 10 (i - 34), limited to -140..60.
const int16_t g_asRxGainTable[kGainSteps] = {
    -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140,
    -140, -140, -140, -140, -140, -140, -140, -140, -140, -130, -120, -110,
    -100, -90,  -80,  -70,  -60,  -50,  -40,  -30,  -20,  -10,  0,    10,
    20,   30,   40,   50,   60,   60,   60,   60,   60,   60,   60,
};
const int16_t g_asTxGainTable[kGainSteps] = {
    -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140, -140,
    -140, -140, -140, -140, -140, -140, -140, -140, -140, -130, -120, -110,
    -100, -90,  -80,  -70,  -60,  -50,  -40,  -30,  -20,  -10,  0,    10,
    20,   30,   40,   50,   60,   60,   60,   60,   60,   60,   60,
};

int16_t g_wRxGainWord[32];
int16_t g_wTxGainWord[32];
int32_t g_aiPortCurGain[32];
uint16_t g_wToneCtrl_Fifo4[32];
uint16_t g_wVoice_Pt_Fifo5[32], g_wVoice_Ssrc_Fifo9[32], g_wVoice_Ssrc_Fifo10[32];
uint16_t g_wPacket_Tx_Fifo4[32], g_wPacket_Rx_Fifo5[32], g_wPacket_Opt_Fifo8[32];
int32_t g_iIpServiceMode = -1;

namespace {

VOCE_Status voce_send(uint32_t id, uint8_t level, DTL_Msg* msg)
{
    return VOCE_PassThru(id, level, msg, nullptr, nullptr, nullptr);
}

} // namespace

PassThruSendFn g_pfnPassThruSend = voce_send;

namespace {

constexpr uint8_t kLevelConn = 0;
constexpr uint8_t kLevelDevice = 1;

// Guards every record and per-port word while it is patched and copied.
std::mutex s_cmdLock;

struct Row {
    int num;                    // -1 - type for a redirect record
    uint8_t cls, type;
    uint16_t fcode;
    uint8_t length;             // bytes of the command, header included
    std::initializer_list<uint16_t> words;  // from word 3
};

// The parameter words of the table, from word 3. Records not listed hold
// no command and are sent by nobody.
const Row kRows[] = {
    {0, 0xC2, 0x74, 0x0E00, 10, {0x0000, 0x0001}},
    {1, 0xC2, 0x74, 0x0E00, 10, {0x0000, 0x0000}},
    {2, 0xC2, 0x74, 0x0E01, 10, {0x0000, 0x0001}},
    {3, 0xC2, 0x74, 0x0E01, 10, {0x0000, 0x0000}},
    {6, 0x02, 0x00, 0x8000, 22, {0x0000, 0x0001, 0x0080, 0, 0, 0, 0x3412, 0x7856}},
    {7, 0x02, 0x00, 0x8000, 10, {0x0000, 0x0000}},
    {8, 0x02, 0x00, 0x8001, 18, {0x0000, 0x1473, 0x0000, 0x0004, 0x0000, 0x0001}},
    {11, 0x02, 0x00, 0x8092, 10, {0x0000, 0x0000}},
    {12, 0x02, 0x00, 0x8092, 10, {0x0000, 0x0101}},
    {21, 0x06, 0x00, 0x0111, 16, {0x0000, 0x0000, 0x0001, 0x145E, 0x3213}},
    {23, 0x06, 0x00, 0x0111, 16, {0x0000, 0x0000, 0x0001, 0x145E, 0x0E13}},
    {31, 0x06, 0x00, 0x0701, 14, {0x0000, 0x0001, 0x0000, 0x0000}},
    {33, 0x06, 0x00, 0x0706, 34, {0x0000, 0x0901, 0x0001, 0x0002, 0x0000, 0xFFFF, 0x0000,
                                  0x1770, 0x0000, 0x9C40, 0x0001, 0x0005, 0x0001, 0x0000}},
    {34, 0x06, 0x00, 0x0424, 12, {0x0000, 0x01FF, 0x0001}},
    {35, 0x02, 0x00, 0x8006, 10, {0x0000, 0x9487}},
    {36, 0x02, 0x00, 0x8006, 10, {0x0000, 0x0000}},
    {39, 0x02, 0x00, 0x8200, 18, {0x0000, 0x8812, 0x0000, 0x0070, 0x0070, 0x28A0}},
    {40, 0x02, 0x00, 0x8201, 84, {0x0000, 0x0800, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0,               // 16-23 key
                                  0, 0, 0, 0, 0, 0, 0,                  // 24-30 salt
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {41, 0x06, 0x00, 0x0013, 10, {0x0000, 0x0004}},
    {42, 0x02, 0x00, 0x8008, 10, {0x0000, 0x0000}},
    {43, 0xC2, 0x74, 0x0803, 10, {0x0000, 0x0001}},
    {44, 0xC2, 0x74, 0x0803, 10, {0x0000, 0x0000}},
    {45, 0xC2, 0x74, 0x0802, 10, {0x0000, 0x0001}},
    {46, 0xC2, 0x74, 0x0802, 10, {0x0000, 0x0000}},
    {47, 0xC2, 0x74, 0x1010, 10, {0x0000, 0x0001}},
    {48, 0xC2, 0x74, 0x1011, 10, {0x0000, 0x0001}},
    {49, 0xC2, 0x74, 0x1012, 10, {0x0000, 0x0001}},
    {53, 0x02, 0x00, 0x8002, 10, {0x0000, 0x0030}},
    {54, 0x02, 0x00, 0x8002, 10, {0x0000, 0x0031}},
    {55, 0x02, 0x00, 0x805B, 10, {0x0000, 0x0017}},
    {56, 0x02, 0x00, 0x805B, 10, {0x0000, 0x0001}},
    {58, 0xC2, 0x74, 0x00FB, 10, {0x0000, 0x0001}},
    {59, 0xC2, 0x74, 0x00FB, 10, {0x0000, 0x0000}},
    {60, 0x02, 0x00, 0x8012, 10, {0x0000, 0x0000}},
    {61, 0x06, 0x00, 0x9332, 28, {0x0000, 0x01FF, 0x011F, 0x0004, 0x001C, 0x0014, 0x001C,
                                  0x0008, 0x001C, 0x0018, 0x001C}},
    {65, 0x02, 0x00, 0x8085, 10, {0x0000, 0x0070}},
    {66, 0x06, 0x00, 0x0702, 14, {0x0000, 0x0000, 0x0000, 0x0000}},
    {67, 0x06, 0x00, 0x0703, 16, {0x0000, 0x0009, 0x0000, 0x0000, 0x0000}},
    {68, 0x06, 0x00, 0x0701, 14, {0x0000, 0x0001, 0x0000, 0x0000}},
    {70, 0x02, 0x00, 0x808B, 10, {0x0000, 0x0064}},
    {72, 0x02, 0x00, 0x8003, 14, {0x0000, 0x0300, 0x0100, 0x0000}},
    {73, 0x02, 0x00, 0x8034, 20, {0x0000, 0x0012, 0x0050, 0x0050, 0x0140, 0x003C, 0x0006}},
    {74, 0x02, 0x00, 0x8021, 22, {0x0000, 0x0028, 0x0028, 0x000A, 0x0000, 0x0012, 0x0028,
                                  0x000A}},
    {75, 0x06, 0x01, 0x0025, 8, {0x0000}},
    {76, 0x02, 0x00, 0x8090, 20, {0x0000, 0x0014, 0x00C8, 0x0028, 0x2710, 0x0000, 0x01F4}},
    {77, 0x02, 0x00, 0x805B, 10, {0x0000, 0x0017}},
    {78, 0x02, 0x00, 0x805B, 10, {0x0000, 0x0016}},
    {79, 0x02, 0x00, 0x803C, 8, {0x0000}},
    {80, 0x02, 0x00, 0x8039, 56, {0x0000, 0x8000, 0x0801, 0x3530, 0x3031, 0x3930, 0x3035,
                                  0x0302, 0x3031, 0x0030, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0}},
    {81, 0x02, 0x00, 0x803A, 18, {0x0000, 0x0801, 0x00B6, 0x0100, 0x002C, 0xB400}},
    {82, 0x02, 0x00, 0x80E3, 10, {0x0000, 0x900F}},
    {83, 0x02, 0x00, 0x80E3, 10, {0x0000, 0x0000}},
    {84, 0x02, 0x00, 0x80E3, 10, {0x0000, 0x840F}},
    {85, 0x02, 0x00, 0x8006, 10, {0x0000, 0xD447}},
    {86, 0x02, 0x00, 0x8090, 20, {0x0000, 0x003C, 0x003C, 0x003C, 0x2710, 0x0000, 0x01F4}},
    {87, 0x02, 0x00, 0x8090, 20, {0x0000, 0x0028, 0x0028, 0x0028, 0x2710, 0x0000, 0x01F4}},
    {89, 0x02, 0x01, 0x80E4, 8, {0x0000}},
    {90, 0x02, 0x00, 0x80E4, 38, {0x0000, 0x0000, 0x002C, 0x4000, 0x002D, 0x7FFF, 0x002E,
                                  0x7FFF, 0x002F, 0x07FB, 0x0030, 0x7FFF, 0x0035, 0x4FD1,
                                  0x0037, 0x4000}},
    {91, 0x02, 0x00, 0x8003, 14, {0x0000, 0x2300, 0x00FF, 0x0000}},
    {92, 0x02, 0x00, 0x8026, 10, {0x0000, 0x000A}},
    {-1, 0xC2, 0x78, 0x0004, 52, {0x0000, 0x0004}},     // frame header filled below
    {-2, 0xC2, 0x78, 0x0001, 24, {0x0000, 0x0004}},
};

bool s_tableOk = true;

void fill(PASSTHRU_CMD& r, const Row& row)
{
    r.usFlags = 0x000B;
    r.uFifoLength = (row.length + 3u) & ~3u;
    r.usMsgLength = static_cast<uint16_t>(r.uFifoLength);
    r.usChannel = (row.cls == 5 || row.cls == 6 || row.num < 0) ? 0xFFFF : 0;
    r.ausFifo[0] = row.length;
    r.ausFifo[1] = static_cast<uint16_t>(row.type | row.cls << 8);
    r.ausFifo[2] = row.fcode;
    int k = 3;
    for (uint16_t w : row.words)
        r.ausFifo[k++] = w;
    // The words given must be the command's whole parameter list (a
    // redirect record's frame template follows its two words).
    if (row.num >= 0 && k * 2 != (row.length + 1) / 2 * 2)
        s_tableOk = false;
}

// Frame header templates of the two redirect records, bytes in wire order
// from word 5 on: the MACs and addresses stay 0 until the debug words set them.
void frame_templates()
{
    auto* b0 = reinterpret_cast<uint8_t*>(g_stRedirectCmds[0].ausFifo);
    b0[22] = 0x08, b0[23] = 0x00;                   // word 11: IPv4
    uint8_t* ip = b0 + 24;                          // words 12..21
    ip[0] = 0x45;
    ip[6] = 0x40;                                   // don't fragment
    ip[8] = 128;
    ip[9] = 17;
    uint8_t* udp = b0 + 44;                         // words 22..25
    udp[0] = 33000 >> 8, udp[1] = 33000 & 0xFF;
    udp[2] = 8002 >> 8, udp[3] = 8002 & 0xFF;
    auto* b1 = reinterpret_cast<uint8_t*>(g_stRedirectCmds[1].ausFifo);
    b1[22] = 0x88, b1[23] = 0x9B;
}

void build_tables()
{
    for (const Row& row : kRows) {
        if (row.num >= 0)
            fill(g_stPassThruCmds[row.num], row);
        else
            fill(g_stRedirectCmds[-1 - row.num], row);
    }
    frame_templates();
    // Records sent by nobody still carry their header fields.
    g_stPassThruCmds[57].usChannel = 0xFFFF;
    for (int n = 0; n < kPassThruCmds; ++n)
        if (g_stPassThruCmds[n].usFlags == 0)
            g_stPassThruCmds[n].usFlags = 0x000B;
    g_stRedirectCmds[2].usFlags = 0x000B;
    PASSTHRU_CMD& c91 = g_stPassThruCmds[91];
    c91.uFifoLength = 14, c91.usMsgLength = 16;
    PASSTHRU_CMD& c92 = g_stPassThruCmds[92];
    c92.uFifoLength = 10, c92.usMsgLength = 12;
    PASSTHRU_CMD& c93 = g_stPassThruCmds[93];
    c93.usFlags = 0x0014, c93.uFifoLength = 18, c93.usMsgLength = 16;

    fill(g_stGainCmd, {0, 0x02, 0x00, 0x8005, 12, {0x0000, static_cast<uint16_t>(-140), 0}});
    g_stGainCmd.usChannel = 0xFFFF;
    fill(g_stEcGainCmd, {0, 0x02, 0x00, 0x8008, 10, {0x0000, 0x0000}});

    for (int p = 0; p < 32; ++p) {
        g_wRxGainWord[p] = -50;
        g_wToneCtrl_Fifo4[p] = 0x001F;
        g_wVoice_Pt_Fifo5[p] = 0x0080;
        g_wVoice_Ssrc_Fifo9[p] = 0x3412;
        g_wVoice_Ssrc_Fifo10[p] = 0x7856;
        g_wPacket_Tx_Fifo4[p] = 0x1473;
        g_wPacket_Opt_Fifo8[p] = 1;
    }
}

[[maybe_unused]] const bool s_built = [] {
    build_tables();
    return true;
}();

int16_t gain_value(const int16_t* table, int index)
{
    return table[std::clamp(index, 0, kGainSteps - 1)];
}

bool nation(uint8_t hi, uint8_t lo)
{
    return g_wNationCode[0] == hi && g_wNationCode[1] == lo;
}

// Sends a copy of the record (taken by the caller under s_cmdLock).
VOCE_Status send(uint32_t id, uint8_t level, const PASSTHRU_CMD& copy)
{
    DTL_Msg m{};
    m.usFlags = copy.usFlags;
    m.usLength = copy.usMsgLength;
    m.usChannel = copy.usChannel;
    m.usSpare = copy.usReserved;
    m.uFifoLength = copy.uFifoLength;
    m.pFifo = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(copy.ausFifo));
    VOCE_Status st = g_pfnPassThruSend(id, level, &m);
    return st == VOCE_ERR_PENDING ? VOCE_OK : st;
}

bool valid_cmd(uint8_t cmd)
{
    if (cmd < kPassThruCmds)
        return true;
    UT_TRACE(UT_MOD_APP, 1, "PassThru : no command %d\r\n", cmd);
    return false;
}

VOCE_Status send_device(uint8_t cmd)
{
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        copy = g_stPassThruCmds[cmd];
    }
    return send(0, kLevelDevice, copy);
}

} // namespace

PASSTHRU_CMD PassThru_Copy(uint8_t cmd)
{
    PASSTHRU_CMD copy{};
    if (cmd < kPassThruCmds) {
        std::lock_guard<std::mutex> g(s_cmdLock);
        copy = g_stPassThruCmds[cmd];
    }
    return copy;
}

void PassThru_Locked(const std::function<void()>& edit)
{
    std::lock_guard<std::mutex> g(s_cmdLock);
    edit();
}

VOCE_Status PassThru_SendCopy(uint32_t id, uint8_t level, const PASSTHRU_CMD& copy)
{
    return send(id, level, copy);
}

void Set_PassThru_Cmd(uint8_t port, uint8_t cmd)
{
    if (port >= 32 || !valid_cmd(cmd))
        return;
    if (g_uiConId[port] < 0) {
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd : g_uiConId[%d] < 0 \r\n", port);
        return;
    }
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        PASSTHRU_CMD& r = g_stPassThruCmds[cmd];
        uint16_t& tone = g_wToneCtrl_Fifo4[port];
        switch (cmd) {
        case 55:
            tone = g_oFaxCall[port] ? 0x1F : 0x17;
            UT_TRACE(UT_MOD_APP, 1, "1. FAX_TONE_DETECT_ENABLE.. g_wToneCtrl_Fifo4[%d] = %x\r\n",
                     port, tone);
            r.ausFifo[4] = tone;
            break;
        case 56:
            tone = g_oFaxCall[port] ? 0x1F : static_cast<uint16_t>(tone & ~0x16);
            UT_TRACE(UT_MOD_APP, 1, "2. FAX_TONE_DETECT_DISABLE.. g_wToneCtrl_Fifo4[%d] = %x\r\n",
                     port, tone);
            r.ausFifo[4] = tone;
            break;
        case 77:
            tone |= 1;
            UT_TRACE(UT_MOD_APP, 1, "TONE_DETECT_ENABLE... g_wToneCtrl_Fifo4[%d] = %x\r\n", port,
                     tone);
            r.ausFifo[4] = tone;
            break;
        case 78:
            tone &= static_cast<uint16_t>(~1);
            UT_TRACE(UT_MOD_APP, 1, "TONE_DETECT_DISABLE... g_wToneCtrl_Fifo4[%d] = %x\r\n", port,
                     tone);
            r.ausFifo[4] = tone;
            break;
        case 6:
            r.ausFifo[5] = g_wVoice_Pt_Fifo5[port];
            r.ausFifo[9] = g_wVoice_Ssrc_Fifo9[port];
            r.ausFifo[10] = g_wVoice_Ssrc_Fifo10[port];
            break;
        case VOIP_VOICE_OPT_ENABLE:
            r.ausFifo[4] = g_wPacket_Tx_Fifo4[port];
            r.ausFifo[5] = g_wPacket_Rx_Fifo5[port];
            r.ausFifo[8] = g_wPacket_Opt_Fifo8[port];
            break;
        default:
            break;
        }
        copy = r;
    }
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd : port:%d, type:%d \r\n", port, cmd);
    VOCE_Status st = send(static_cast<uint32_t>(g_uiConId[port]), kLevelConn, copy);
    if (st != VOCE_OK)
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd : FAIL = %d !!!!!!\r\n", static_cast<int>(st));
}

void Set_PassThru_Cmd_ConID(uint32_t conId, uint8_t cmd)
{
    if (!valid_cmd(cmd))
        return;
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd_ConID : conid:%d, type:%d @@@@@@@\r\n",
             static_cast<int>(conId), cmd);
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        copy = g_stPassThruCmds[cmd];
    }
    VOCE_Status st = send(conId, kLevelConn, copy);
    if (st != VOCE_OK)
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd_ConID : FAIL = %d !!!!!!\r\n",
                 static_cast<int>(st));
}

void Set_PassThru_Cmd_Device(uint8_t cmd)
{
    if (!valid_cmd(cmd))
        return;
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd_Device : type:%d **************\r\n", cmd);
    if (send_device(cmd) != VOCE_OK)
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd_Device Failed\r\n");
    else
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Cmd_Device SUCCESS\r\n");
}

void Set_PassThru_Redirect(uint8_t type)
{
    if (type > 2)
        return;
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Redirect : type:%d **************\r\n", type);
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        copy = g_stRedirectCmds[type];
    }
    send(0, kLevelDevice, copy);
}

void Set_PassThru_TimeSlot_Mode(uint8_t cmd)
{
    if (!valid_cmd(cmd))
        return;
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_TimeSlot_Mode : type:%d **************\r\n", cmd);
    for (int s = 0; s < g_oPortCount; ++s) {
        PASSTHRU_CMD copy;
        {
            std::lock_guard<std::mutex> g(s_cmdLock);
            g_stPassThruCmds[cmd].ausFifo[4] = static_cast<uint16_t>(s);
            copy = g_stPassThruCmds[cmd];
        }
        if (send(0, kLevelDevice, copy) != VOCE_OK)
            UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_TSMode Failed\r\n");
    }
}

void Set_PassThru_Gain(uint8_t port, uint8_t gain)
{
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Gain : port:%d, gain:%d \r\n", port, gain);
    if (gain == 0 || port >= 32)
        return;
    if (gain >= kGainSteps) {
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_Gain : gain index %d out of range\r\n", gain);
        return;
    }
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        int16_t value = g_asRxGainTable[gain];
        if (gain_value(g_asRxGainTable, g_aoPortDtmfGain[port]) != value)
            g_aoPortDtmfGain[port] = gain;
        g_stGainCmd.ausFifo[5] = static_cast<uint16_t>(g_wTxGainWord[port]);
        g_wRxGainWord[port] = value;
        g_stGainCmd.ausFifo[4] = static_cast<uint16_t>(value);
        if (g_aoPortDtmfGain[port] > 16)
            g_aiPortCurGain[port] = 34 - g_aoPortDtmfGain[port];
        if (nation(0x64, 0xFF) && g_oBoardClass == 4) {
            UT_TRACE(UT_MOD_APP, 1, "RX_GAIN: %x\r\n", static_cast<uint16_t>(value));
            if (gain > 3) {
                g_stGainCmd.ausFifo[5] = static_cast<uint16_t>(g_asRxGainTable[31]);
                UT_TRACE(UT_MOD_APP, 1, "TX_GAIN: %x\r\n", g_stGainCmd.ausFifo[5]);
            }
        }
        copy = g_stGainCmd;
    }
    if (!g_oT38Switched[port])
        send(static_cast<uint32_t>(g_uiConId[port]), kLevelConn, copy);
}

void Set_PassThru_TxGain(uint8_t port, uint8_t gain, uint8_t keep)
{
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_TxGain : port:%d, gain:%d \r\n", port, gain);
    if (port >= 32)
        return;
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        g_stGainCmd.ausFifo[4] = static_cast<uint16_t>(g_wRxGainWord[port]);
        if (gain == 0) {
            g_stGainCmd.ausFifo[5] = static_cast<uint16_t>(g_wTxGainWord[port]);
        } else {
            int16_t v = gain_value(g_asTxGainTable, gain);
            g_stGainCmd.ausFifo[5] = static_cast<uint16_t>(v);
            if (keep)
                g_wTxGainWord[port] = v;
        }
        copy = g_stGainCmd;
    }
    if (send(static_cast<uint32_t>(g_uiConId[port]), kLevelConn, copy) != VOCE_OK)
        UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_TxGain Failed\r\n");
}

void Set_PassThru_ECGain(uint8_t port, uint8_t gain)
{
    UT_TRACE(UT_MOD_APP, 1, "Set_PassThru_ECGain : port:%d, gain:%d \r\n", port, gain);
    if (port >= 32)
        return;
    PASSTHRU_CMD copy;
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        g_stEcGainCmd.ausFifo[4] = static_cast<uint16_t>(gain_value(g_asRxGainTable, gain));
        copy = g_stEcGainCmd;
    }
    send(static_cast<uint32_t>(g_uiConId[port]), kLevelConn, copy);
}

int Vsp_SelectIpService(int32_t mode)
{
    static const uint16_t kCode[6] = {1, 2, 5, 0x10, 0x11, 0x12};
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        if (mode == g_iIpServiceMode)
            return 0;
        if (mode < 0 || mode > 5)
            return -1;
        uint16_t code = kCode[mode];
        g_iIpServiceMode = mode;
        uint16_t* w = g_stPassThruCmds[68].ausFifo;
        w[4] = code;
        w[5] = code == 5 ? 1 : 0;
        w[6] = 0;
    }
    Set_PassThru_Cmd_Device(68);
    return 0;
}

int Vsp_SetServiceCmd66(int32_t mode, uint16_t value)
{
    Vsp_SelectIpService(mode);
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        uint16_t* w = g_stPassThruCmds[66].ausFifo;
        w[4] = value;
        w[5] = value == 5 ? 1 : 0;
        w[6] = 0;
    }
    Set_PassThru_Cmd_Device(66);
    return 0;
}

int Vsp_SetServiceCmd67(int32_t mode, uint16_t a, uint16_t b)
{
    Vsp_SelectIpService(mode);
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        uint16_t* w = g_stPassThruCmds[67].ausFifo;
        w[4] = a;
        w[5] = b;
        w[6] = b == 5 ? 1 : 0;
        w[7] = 0;
    }
    Set_PassThru_Cmd_Device(67);
    return 0;
}

namespace {

void rule(std::initializer_list<uint16_t> words)
{
    {
        std::lock_guard<std::mutex> g(s_cmdLock);
        int k = 4;
        for (uint16_t w : words)
            g_stPassThruCmds[33].ausFifo[k++] = w;
    }
    Set_PassThru_Cmd_Device(33);
}

void port_range_rule(uint16_t first, uint16_t last)
{
    rule({0x0901, 1, 2, 0, 0xFFFF, 0, first, 0, last, 1, 5, 1, 0});
}

} // namespace

int Vsp_SetUdpPortRange(int32_t mode, uint16_t first, uint16_t last)
{
    Vsp_SelectIpService(mode);
    port_range_rule(first, last);
    return 0;
}

int Vsp_SetIpHeaderTemplate(int32_t mode, uint32_t addr, uint16_t first, uint16_t last)
{
    Vsp_SelectIpService(mode);
    auto hi = static_cast<uint16_t>(addr >> 16), lo = static_cast<uint16_t>(addr & 0xFFFF);
    rule({0x0301, 1, 0x0010, 0xFFFF, 0xFFFF, hi, lo, hi, lo, 2, 0x0900, 0, 0});
    port_range_rule(first, last);
    return 0;
}

// For tests: the table's rows all hold their whole parameter lists.
bool PassThru_TableConsistent()
{
    return s_tableOk;
}
