// System tones (types 5 and 6), system parameters (type 7), LED blink
// (type 4) and the DiffServ keys.
//
// The dispatcher has already checked that every element lies inside the
// body; the handlers here also keep every count inside the tone table, so
// a message that claims more records than the table holds fills it up and
// stops.
#include "gateway/systone.h"

#include "gateway/board.h"
#include "gateway/cslnk.h"
#include "gateway/hooks.h"
#include "gateway/regist.h"
#include "gateway/line.h"
#include "maint/psumon.h"
#include "link/pt_tx.h"
#include "sys/config.h"
#include "sys/cons.h"
#include "sys/netif.h"
#include "VOCE/common/voce/country.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

SysToneRec g_stSysToneTbl[kSysToneMax];
uint8_t g_oSysToneCount = 28;
uint8_t g_oSysToneMsgCount;

namespace {

constexpr uint8_t kIeSysCadence = 0x13;
constexpr uint8_t kIeSysFrequency = 0x16;

constexpr int16_t kDefaultLevel = 17;

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Level index of a tone as a power; indexes outside the map are clamped
// to its ends (element 19 can store up to 265).
uint16_t tone_power(int16_t level)
{
    int n = std::clamp<int>(level, 0, kToneLevels - 1);
    return g_awToneLevelMap[n];
}

void count_tone_message()
{
    if (++g_oSysToneMsgCount < 2)
        return;
    g_oSysToneMsgCount = 0;
    g_wTAVPPolling = 0;
    ConfigureCSLNK_RingTone(g_oSysToneCount);
    g_oSysToneReady = 1;
    g_dwWdtResumeTimer = 250;
    Watchdog_Disable();
}

// The six bits of v as "0"/"1" characters, bit 5 first.
void bits6(uint8_t v, char out[7])
{
    for (int i = 0; i < 6; ++i)
        out[i] = (v >> (5 - i)) & 1 ? '1' : '0';
    out[6] = 0;
}

void set_pair(const char* a, const char* b, const char* value)
{
    ConfigSetParam(a, value);
    ConfigSetParam(b, value);
}

void diffserv(uint8_t value)
{
    if (value != 0xFF)
        g_ucRtpDSCPParam = value;
    int rc = set_ip_default_ttl(0, 128);
    if (rc != 0)
        UT_TRACE(UT_MOD_APP, 1, "Error!!! DIFFSERV Setting : err = %d, DSCP = 0x%02x\r\n", rc,
                 (g_ucRtpDSCPParam * 4) & 0xFF);
    ptPktSetTos(static_cast<uint8_t>((g_ucRtpDSCPParam & 0x3F) * 4));
    Set_DiffServ_Param(value);
    UT_TRACE(UT_MOD_APP, 1, "DIFF_SERV_PRETAG >>> DSCP = %02x\r\n", value);
}

void cabinet(const uint8_t* v, int len)
{
    bool check = false, number = false;
    uint16_t cab = 0;
    for (int off = 0; off + 2 <= len;) {
        uint8_t code = v[off], l = v[off + 1];
        const uint8_t* val = v + off + 2;
        if (off + 2 + l > len)
            break;
        if (code == 6 && l >= 1) {
            g_bCabinetCheck = val[0];
            check = true;
            CONS_Printf("Cabinet Check : %d \r\n", g_bCabinetCheck);
        } else if (code == 8 && l >= 2) {
            cab = be16(val);
            number = true;
            CONS_Printf("Cabinet Number : %d \r\n", cab);
        }
        off += 2 + l;
    }
    if (!check)
        return;
    uint8_t m[4] = {g_bCabinetCheck, 0, static_cast<uint8_t>(cab >> 8),
                    static_cast<uint8_t>(cab & 0xFF)};
    PsuMon_SendCtrl(m, number ? 4 : 1);
}

void ring_cadences(const uint8_t* v, int groups)
{
    for (int g = 0; g < groups; ++g) {
        const uint8_t* p = v + 10 * g;
        RingCadence& rc = g_stRingCadenceTbl[g];
        int nonzero = 0;
        rc.oFlag = p[1] ? 1 : 0;
        for (int i = 0; i < 8; ++i) {
            rc.awDuration[i] = static_cast<uint16_t>(p[0] == 100 ? p[2 + i] * 10 : p[2 + i]);
            nonzero += p[2 + i] != 0;
        }
        rc.oPairs = static_cast<uint8_t>(nonzero / 2);
    }
}

void param(uint8_t code, const uint8_t* v, int len)
{
    switch (code) {
    case 0x01:
        if (len == 2 || len == 4) {
            g_abLineTypeBits[0] = v[0];
            g_abLineTypeBits[1] = v[1];
            g_abLineTypeBits[2] = len == 4 ? v[2] : 0;
            g_abLineTypeBits[3] = len == 4 ? v[3] : 0;
        } else {
            std::memset(g_abLineTypeBits, 0, sizeof g_abLineTypeBits);
        }
        break;
    case 0x02:
        tmFlashBnc = static_cast<uint16_t>(len == 1 ? v[0] * 10 : 50);
        break;
    case 0x03:
        tmOffHookBnc = static_cast<uint16_t>(len == 1 ? v[0] * 10 : 10);
        break;
    case 0x04: {
        if (len == 0)
            break;
        int n = len == 1 ? v[0] : 5;
        tmOnHookBnc = static_cast<uint16_t>(n == 0 ? 0 : n <= 4 ? 1 : n <= 12 ? n - 3 : n - 5);
        break;
    }
    case 0x05:
        if (len == 20 || len == 30)
            ring_cadences(v, len / 10);
        break;
    case 0x19:
        UT_TRACE(UT_MOD_APP, 6, "g_sCSLNKToneRingTbl : \r\n");
        for (int i = 1; i <= len / 2 - 1 && i < kSysToneMax; ++i) {
            g_sToneLevelTbl[i] = static_cast<int16_t>(v[i] + 10);
            UT_TRACE(UT_MOD_APP, 6, "%4d ", g_sToneLevelTbl[i]);
        }
        UT_TRACE(UT_MOD_APP, 6, "\r\n");
        break;
    case 0x1b:
        if (len == 1)
            g_oCodecType = v[0];
        break;
    case 0x1d:
        if (len != 7)
            break;
        UT_TRACE(UT_MOD_APP, 1, "d[%d], m[%d], y[%d], w[%d], h[%d], m[%d], s[%d]\r\n", v[0], v[1],
                 v[2], v[3], v[4], v[5], v[6]);
        if (g_oFirstTimeSet) {
            Set_SystemTime(v);
            g_oFirstTimeSet = 0;
        }
        Make_TimeString(v);
        break;
    case 0x28:
        if (len == 2 && v[0] == 1 && v[1] != 0) {
            UT_TRACE(UT_MOD_APP, 1, "ORV_IE_DTMF_SEND : %d\r\n", v[1]);
            for (int t = 65; t <= 80; ++t)
                g_VoceCountryTable[0].astTone[t].astCadence[0].wOnTime =
                    static_cast<uint16_t>(v[1] * 10);
        }
        break;
    case 0x2f:
        if (len != 2)
            break;
        g_oPcmDtmfGain = v[0];
        std::memset(g_aoPortDtmfGain, v[0], sizeof g_aoPortDtmfGain);
        g_oRtpDtmfGain = v[1];
        for (int t = 49; t <= 60; ++t)
            g_sToneLevelTbl[t] = v[0];
        for (int t = 65; t <= 76; ++t)
            g_sToneLevelTbl[t] = v[0];
        UT_TRACE(UT_MOD_APP, 1, "PCM_HDTMF=%d, RTP_HDTMF=%d\r\n", v[0], v[1]);
        break;
    case 0x47:
        if (len != 4)
            break;
        for (int i = 0; i < 2; ++i)
            (v[2 * i] == 4 ? g_oPacketTimeType4Ms : g_oPacketTimeMs) = v[2 * i + 1];
        if (g_oPacketTimeMs == 0)
            g_oPacketTimeMs = 20;
        if (g_oPacketTimeType4Ms == 0)
            g_oPacketTimeType4Ms = 30;
        break;
    case 0x59:
        if (len == 1)
            diffserv(v[0]);
        break;
    case 0x7f:
        cabinet(v, len);
        break;
    default:
        break;
    }
}

} // namespace

// 402 - 10 n up to n = 34, then 62.
const uint16_t g_awToneLevelMap[kToneLevels] = {
    402, 392, 382, 372, 362, 352, 342, 332, 322, 312, 302, 292,
    282, 272, 262, 252, 242, 232, 222, 212, 202, 192, 182, 172,
    162, 152, 142, 132, 122, 112, 102, 92, 82, 72, 62, 62,
    62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62,
};
int16_t g_sToneLevelTbl[kSysToneMax] = {};

uint8_t g_abLineTypeBits[4];
RingCadence g_stRingCadenceTbl[3];
uint8_t g_oCodecType = 0;
uint8_t g_oPacketTimeMs = 20;
uint8_t g_oPacketTimeType4Ms = 30;
uint8_t g_oPcmDtmfGain, g_oRtpDtmfGain;
uint8_t g_aoPortDtmfGain[32];
uint8_t g_bCabinetCheck;
uint8_t g_oFirstTimeSet = 1;

namespace {
// The level table starts at 17 for every tone.
[[maybe_unused]] const bool s_levels = [] {
    std::fill(std::begin(g_sToneLevelTbl), std::end(g_sToneLevelTbl), kDefaultLevel);
    return true;
}();
} // namespace

void SysTone_Clear()
{
    std::memset(g_stSysToneTbl, 0, sizeof g_stSysToneTbl);
    g_oSysToneCount = 28;
}

void Process_CSLNK_Blink(uint8_t arg)
{
    for (int p = 0; p < 32; ++p) {
        if (g_stHandset[p].oLineState != 0) {
            g_oLampBlink = 0;
            return;
        }
    }
    g_oLampBlink = arg ? 1 : 0;
}

void Set_SysCadence_Tbl(int first, const uint8_t* records)
{
    for (int r = first; r < g_oSysToneCount && r < kSysToneMax; ++r, records += 10) {
        SysToneRec& t = g_stSysToneTbl[r];
        uint8_t u = records[0];
        t.oToneId = records[1] == 0xFF ? 0xFF : static_cast<uint8_t>(records[1] - 1);
        t.oSteps = 0;
        for (int k = 0; k < kSysToneSteps; ++k) {
            const uint8_t* s = records + 2 + 2 * k;
            if (s[0] == 0)
                break;
            t.astStep[t.oSteps].wOnTime = static_cast<uint16_t>(u * s[0]);
            t.astStep[t.oSteps].wOffTime = static_cast<uint16_t>(u * s[1]);
            ++t.oSteps;
        }
        if (t.oSteps == 0)
            t.oSteps = 1;
    }
}

void Process_CSLNK_SysCadence(int length, const uint8_t* typeByte)
{
    const uint8_t* body = typeByte + 3;
    int n = length - 3;
    if (n < 3 || body[0] != kIeSysCadence || body[1] < 1 || body[1] + 2 > n)
        return;
    int records = (body[1] - 1) / 10;
    uint8_t f = body[2];
    const uint8_t* recs = body + 3;
    if (f == 1) {
        g_oSysToneCount = static_cast<uint8_t>(std::min(records, kSysToneMax));
        Set_SysCadence_Tbl(0, recs);
        return;
    }
    if (!(f & 0x03))
        return;
    int c = g_oSysToneCount;
    g_oSysToneCount = static_cast<uint8_t>(std::min(c + records, kSysToneMax));
    Set_SysCadence_Tbl(c, recs);
    if (f & 0x80)
        count_tone_message();
}

void Set_SysFrequency_Tbl(const uint8_t* values)
{
    for (int r = 0; r < g_oSysToneCount && r < kSysToneMax; ++r, values += 4) {
        SysToneRec& t = g_stSysToneTbl[r];
        for (int k = 0; k < t.oSteps && k < kSysToneSteps; ++k) {
            t.astStep[k].wFreq1 = be16(values);
            t.astStep[k].wFreq2 = be16(values + 2);
        }
    }
}

void Process_CSLNK_SysFrequency(int length, const uint8_t* typeByte)
{
    const uint8_t* body = typeByte + 3;
    int n = length - 3;
    if (n < 2 || body[0] != kIeSysFrequency || body[1] + 2 > n)
        return;
    g_oSysToneCount = static_cast<uint8_t>(std::min(body[1] / 4, kSysToneMax));
    Set_SysFrequency_Tbl(body + 2);
    count_tone_message();
}

void ConfigureCSLNK_RingTone(int count)
{
    count = std::clamp(count, 0, kSysToneMax);
    UT_TRACE(UT_MOD_APP, 6, "ConfigureCSLNK_RingTone : Cnt=%d\r\n", count);
    UT_TRACE(UT_MOD_APP, 6, "g_sToneLevelTbl : ");
    for (int r = 0; r < count; ++r) {
        const SysToneRec& s = g_stSysToneTbl[r];
        VOCE_ToneDesc& t = g_VoceCountryTable[0].astTone[r];
        uint16_t power = tone_power(g_sToneLevelTbl[r]);
        t.ucCadences = std::min<uint8_t>(s.oSteps, VOCE_CADENCES);
        for (int k = 0; k < t.ucCadences; ++k) {
            const SysToneStep& a = s.astStep[k];
            VOCE_Cadence& b = t.astCadence[k];
            b.wFreq1 = a.wFreq1;
            b.wLevel1 = a.wFreq1 ? power : 0;
            b.wFreq2 = a.wFreq2;
            b.wLevel2 = a.wFreq2 ? power : 0;
            b.wOnTime = a.wOnTime;
            b.wOffTime = a.wOffTime;
        }
        UT_TRACE(UT_MOD_APP, 6, "%d, ", g_sToneLevelTbl[r]);
    }
}

void Process_CSLNK_SysParam(int length, const uint8_t* typeByte)
{
    const uint8_t* body = typeByte + 3;
    size_t n = length > 3 ? static_cast<size_t>(length - 3) : 0;
    size_t off = 0;
    const uint8_t* ie = nullptr;
    while (Cslnk_NextElement(body, n, &off, &ie)) {
        param(ie[0], ie + 2, ie[1]);
    }
}

void Set_DiffServ_Param(uint8_t dscp)
{
    if (dscp == 0xFF) {
        set_pair("IF0DIFFSERV", "DIFFSERV_RTP", "DISABLED");
        ConfigCommit();
        return;
    }
    set_pair("IF0DIFFSERV", "DIFFSERV_RTP", "ENABLED");
    uint8_t v = (dscp & 0xC0) ? dscp & 0x3F : dscp;
    char bits[7];
    bits6(v, bits);
    switch (v) {
    case 0:
        set_pair("IF0PHBCLASS", "PHBCLASS_RTP", "PHB_DE");
        break;
    case 46:
        set_pair("IF0PHBCLASS", "PHBCLASS_RTP", "PHB_EF");
        break;
    case 10: case 12: case 14: case 18: case 20: case 22:
    case 26: case 28: case 30: case 34: case 36: case 38:
        set_pair("IF0PHBCLASS", "PHBCLASS_RTP", "PHB_AF");
        set_pair("IF0PHBAF", "PHBAF_RTP", bits);
        break;
    default:
        set_pair("IF0PHBCLASS", "PHBCLASS_RTP", "PHB_UD");
        set_pair("IF0DSCPUD", "DSCPUD_RTP", bits);
        break;
    }
    ConfigCommit();
}
