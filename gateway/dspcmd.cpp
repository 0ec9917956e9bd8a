// Synchronous DSP commands, the DSP response hook DTL_CB, PHY access,
// Ethernet statistics and the DSP fault mode.
#include "gateway/dspcmd.h"

#include "gateway/board.h"
#include "gateway/hooks.h"
#include "gateway/nmsline.h"
#include "gateway/linehw.h"
#include "gateway/passthru.h"
#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/veng.h"
#include "VOCE/common/voce/voce_types.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <unistd.h>

UT_AVLTree* g_pDspCmdTree;
std::atomic<uint8_t> g_oDspCmdSeq{0};
char g_acSpuVersion[32];
char g_acSpuVersionLine3[32];
char g_acSpuVersionLine4[32];
DspWriteFn g_pfnDspWrite = DTL_Write;

namespace {

constexpr uint16_t kFcVersion = 0x0025;
constexpr int kTextMax = 64;                // callers' text buffers
constexpr int kStatWords = 50;              // callers' statistics buffers
constexpr uint32_t kSlowReplyMs = 200;

// Covers a delivery's look-up, copy and post, and a sender's removal, so
// no reply is copied into the frame of a sender that has returned.
std::mutex s_waitLock;

int32_t key_of(uint8_t seq, uint16_t fcode)
{
    return static_cast<int32_t>(static_cast<uint32_t>(seq) << 16 | fcode);
}

uint16_t word_at(const uint8_t* p)
{
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// The reply into out, by the function code sent.
void read_reply(const DSP_CMD_WAIT& w, void* out)
{
    const uint8_t* r = w.pReply;
    int len = r[0];
    switch (w.wFcode) {
    case 0x0021:
    case 0x0022:
    case 0x0025: {
        if (!out)
            return;
        int n = std::clamp(len - 8, 0, kTextMax - 1);
        std::memcpy(out, r + 8, static_cast<size_t>(n));
        static_cast<char*>(out)[n] = 0;
        return;
    }
    case 0x0010:
    case 0x9310:
    case 0x9312:
    case 0x0410:
    case 0x9331: {
        if (!out)
            return;
        int k = w.wFcode == 0x0410 ? 0 : w.wFcode == 0x9331 ? 4 : 1;
        uint16_t v;
        int32_t res = -1;
        if (GetFifoWord(r, k, &v) == 0)
            res = k == 1 ? static_cast<int16_t>(v) : v;
        std::memcpy(out, &res, sizeof res);
        return;
    }
    case 0x0000: {
        if (!out || len < 8)
            return;
        uint8_t t = w.ucType;
        if (t == 0 || (t >= 5 && t <= 15) || t == 37) {
            int n = std::min((len - 8) / 4, kStatWords);
            std::memcpy(out, r + 8, static_cast<size_t>(4 * n));
        } else if (t == 16) {
            int n = std::min((len - 8) / 2, 2 * kStatWords);
            auto* o = static_cast<uint8_t*>(out);
            std::memcpy(o, r + 8, static_cast<size_t>(2 * n));
            for (int k = 5; k <= 7 && k < n; ++k)
                std::swap(o[2 * k], o[2 * k + 1]);
        }
        return;
    }
    default:
        return;
    }
}

void version_lines(const DTL_Msg* m)
{
    char lines[4][32] = {};
    int line = 0, col = 0;
    for (uint32_t i = 0; i < m->uFifoLength && line < 4; ++i) {
        char c = static_cast<char>(m->pFifo[i]);
        if (c == '\r') {
            ++line;
            col = 0;
            continue;
        }
        if (col < 31)
            lines[line][col++] = c;
    }
    std::memcpy(g_acSpuVersion, lines[1], 32);
    std::memcpy(g_acSpuVersionLine3, lines[2], 32);
    std::memcpy(g_acSpuVersionLine4, lines[3], 32);
}

// Copies the command into its waiting sender's buffer when one waits for
// this class and function code. Called with s_waitLock held.
bool deliver(int32_t key, const uint8_t* c, uint8_t cls, uint16_t fcode, uint32_t avail)
{
    auto* w = static_cast<DSP_CMD_WAIT*>(UT_SearchAVLTree(g_pDspCmdTree, key));
    if (!w || w->ucClass != cls || w->wFcode != fcode)
        return false;
    uint32_t n = std::min<uint32_t>({c[0], avail, static_cast<uint32_t>(kDspCmdArea)});
    std::memcpy(w->pReply, c, n);
    UT_SemPost(w->pSem);
    return true;
}

} // namespace

uint32_t GetMsec()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

uint32_t DiffMsec(uint32_t a, uint32_t b, uint32_t wrap)
{
    return a <= b ? b - a : wrap - a + b;
}

int GetFifoWord(const uint8_t* reply, int k, uint16_t* out)
{
    if (!reply || k < 0 || 9 + 2 * k > reply[0])
        return -1;
    *out = word_at(reply + 8 + 2 * k);
    return 0;
}

int SemWaitMs(UT_Sem* sem, int32_t ms)
{
    if (!sem)
        return -1;
    return UT_SemWait(sem, ms == -2 ? UT_WAIT_FOREVER : ms);
}

int GetToken(const char* text, char sep, int k, char* out, int outSize)
{
    if (!text || !out || outSize <= 0)
        return 0;
    const char* p = text;
    for (int i = 0; i <= k; ++i) {
        p = std::strchr(p, sep);
        if (!p)
            return 0;
        ++p;
    }
    int n = 0;
    while (p[n] && p[n] != sep)
        ++n;
    int copy = std::min(n, outSize - 1);
    std::memcpy(out, p, static_cast<size_t>(copy));
    out[copy] = 0;
    return n;
}

int32_t DTL_SendCmdWait(uint32_t dev, uint8_t cls, uint8_t type, uint16_t channel, uint16_t fcode,
                        const uint16_t* data, uint16_t n, void* out)
{
    // The length byte holds at most 8 + 2 x 123.
    if (n > 123 || (n && !data))
        return -1;
    uint8_t seq = g_oDspCmdSeq.fetch_add(1);
    alignas(4) uint8_t cmd[kDspCmdArea] = {};
    cmd[0] = static_cast<uint8_t>(8 + 2 * n);
    cmd[1] = seq;
    cmd[2] = type;
    cmd[3] = cls;
    std::memcpy(cmd + 4, &fcode, 2);
    if (n)
        std::memcpy(cmd + 8, data, 2u * n);
    DTL_Msg msg{};
    msg.usFlags = 0x000B;
    msg.usLength = static_cast<uint16_t>(8 + 2 * n + (n % 2 ? 2 : 0));
    msg.usChannel = channel;
    msg.uFifoLength = msg.usLength;
    msg.pFifo = cmd;

    if (!g_pDspCmdTree)
        return -4;
    auto* w = new (std::nothrow) DSP_CMD_WAIT{};
    UT_Sem* sem = w ? UT_SemInit(0) : nullptr;
    if (!sem) {
        delete w;
        UT_TRACE(UT_MOD_APP, 1,
                 "\r\n\r#### WARNING : There is no available dynamic memory ####\r\n\r");
        return -1;
    }
    *w = DSP_CMD_WAIT{sem, seq, type, cls, fcode, cmd};
    int32_t key = key_of(seq, fcode);
    int added;
    {
        std::lock_guard<std::mutex> g(s_waitLock);
        added = UT_AddToAVLTree(g_pDspCmdTree, key, w);
    }
    if (added != 0) {
        UT_SemDestroy(sem);
        delete w;
        return -4;
    }
    int32_t rc;
    if (g_pfnDspWrite(dev, &msg) != 0) {
        rc = -3;
    } else {
        uint32_t t0 = GetMsec();
        rc = SemWaitMs(sem, kDspCmdTimeoutMs);
        if (rc != 0) {
            UT_TRACE(UT_MOD_APP, 1,
                     "\r\n\r#### WARNING : DSP does not respond to command(0x%04x, idx=%02x) for "
                     "%d ms !!! ####\r\n\r",
                     fcode, seq, kDspCmdTimeoutMs);
            rc = -1;
        } else {
            uint32_t dt = DiffMsec(t0, GetMsec(), 1000);
            if (dt > kSlowReplyMs)
                UT_TRACE(UT_MOD_APP, 1,
                         "\r\n\r#### WARNING : DSP responded to command(0x%04x) with long term %d "
                         "ms !!! ####\r\n\r",
                         fcode, static_cast<int>(dt));
        }
    }
    {
        std::lock_guard<std::mutex> g(s_waitLock);
        UT_RemFromAVLTree(g_pDspCmdTree, key);
    }
    // No delivery can reach the buffer any more.
    if (rc == 0)
        read_reply(*w, out);
    UT_SemDestroy(sem);
    delete w;
    return rc;
}

void DTL_CB(uint32_t, DTL_Msg* m)
{
    if (!m || !m->pFifo || m->uFifoLength < 8)
        return;
    const uint8_t* first = m->pFifo;
    if (VSP_GetFcode(first) == kFcVersion)
        version_lines(m);
    if (VENG_CmdType(m, first) == VSP_TYPE_ALERT) {
        uint16_t alert = m->uFifoLength >= 10 ? word_at(first + 8) : 0;
        UT_TRACE(UT_MOD_APP, 1, "*** DTL_CB : ALERT Indication(type=0x%04x)\r\n", alert);
        Queue_NMS_Alert(3, 0xFF, alert);
    }
    if (!g_pDspCmdTree)
        return;
    for (uint32_t off = 0; m->uFifoLength - off >= 8;) {
        const uint8_t* c = m->pFifo + off;
        uint8_t len = VENG_CmdLength(m, c);
        if (len == 0)
            break;
        uint32_t avail = m->uFifoLength - off;
        uint8_t type = VENG_CmdType(m, c), cls = VENG_CmdClass(m, c);
        uint16_t fcode = VSP_GetFcode(c);
        uint16_t word0 = len >= 10 && avail >= 10 ? word_at(c + 8) : 0;
        int32_t key = key_of(VENG_CmdIndex(m, c), fcode);
        std::lock_guard<std::mutex> g(s_waitLock);
        if (UT_SearchAVLTree(g_pDspCmdTree, key)) {
            switch (type) {
            case 3:
                break;
            case VSP_TYPE_ALERT:
                UT_TRACE(UT_MOD_APP, 1, "*** DTL_CB : ALERT Indication(type=0x%04x)\r\n\r", word0);
                Send_NMS_Alert(0xFF, 3, word0);
                break;
            case 2:
            case 4:
            case 0x79:
                // DESIGN: a failed configuration reports channel 0xFF, as
                // the device-level alert above does.
                if (type == 2 && word0 != 0)
                    Queue_NMS_Alert(5, 0xFF, word0);
                if (!deliver(key, c, cls, fcode, avail))
                    UT_ErrorLog(UT_MOD_APP, "DTL_CB : response about unknown or async %s(%04x)\r\n",
                                type == 2 ? "config request" : "query", fcode);
                break;
            default:
                if (cls == 1 || cls == 5) {
                    if (!deliver(key, c, cls, fcode, avail))
                        UT_ErrorLog(UT_MOD_APP,
                                    "DTL_CB : statistics about unknown or async (type=%04x)\r\n\r",
                                    type);
                } else {
                    UT_ErrorLog(UT_MOD_APP, "DTL_CB : unknown msg\r\n");
                }
                break;
            }
        }
        off += VSP_RoundLen(len);
        if (off >= m->uFifoLength)
            break;
    }
}

int32_t Vsp_QuerySpuVersion(char* text)
{
    return DTL_SendCmdWait(0, 6, 1, 0xFFFF, 0x0022, nullptr, 0, text);
}

uint32_t Vsp_CheckSpuVersion(char* copy)
{
    char text[kTextMax] = {};
    if (Vsp_QuerySpuVersion(text) != 0)
        return 0;
    for (int k = 0; k < 3; ++k) {
        char field[8];
        if (GetToken(text, '_', k, field, sizeof field) == 0 || std::atoi(field) == 0)
            return 0;
    }
    if (copy)
        std::memcpy(copy, text, sizeof text);
    return static_cast<uint32_t>(std::strlen(text));
}

uint16_t Vsp_PhyRead(uint8_t phy, uint8_t reg)
{
    int32_t out = 255;
    const uint16_t d[4] = {0, static_cast<uint16_t>(phy & 31), static_cast<uint16_t>(reg & 31), 0};
    DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x9331, d, 4, &out);
    return static_cast<uint16_t>(out);
}

int32_t Vsp_PhyWrite(uint8_t phy, uint8_t reg, uint16_t value)
{
    const uint16_t d[5] = {0, static_cast<uint16_t>(phy & 31), static_cast<uint16_t>(reg & 31),
                           value, 0};
    return DTL_SendCmdWait(0, 6, 0, 0xFFFF, 0x0040, d, 5, nullptr);
}

namespace {
uint8_t phy_of(uint32_t port)
{
    return port == 0 ? 2 : 1;
}
} // namespace

uint16_t phy_read(uint32_t port, uint8_t reg)
{
    return Vsp_PhyRead(phy_of(port), reg);
}

int32_t phy_write(uint32_t port, uint8_t reg, uint16_t value)
{
    return Vsp_PhyWrite(phy_of(port), reg, value);
}

// DESIGN: the two polling loops stop after 3 s, so a PHY that never
// clears its reset bit or never shows a status cannot hang the caller.
int32_t phy_autoneg(uint32_t port, uint32_t* fullDuplex, uint32_t* speed100)
{
    constexpr int kPolls = 300;
    if (!fullDuplex || !speed100)
        return -1;
    uint8_t phy = phy_of(port);
    uint16_t status = Vsp_PhyRead(phy, 1);
    if (!(status & 0x0004)) {
        uint16_t ctl = Vsp_PhyRead(phy, 0);
        ctl = static_cast<uint16_t>((ctl & ~0x4C80) | 0x1000);
        Vsp_PhyWrite(phy, 0, ctl);
        return 0;
    }
    uint16_t ctl = Vsp_PhyRead(phy, 0);
    Vsp_PhyWrite(phy, 0, static_cast<uint16_t>(ctl | 0x8000));
    for (int i = 0; i < kPolls && ((ctl = Vsp_PhyRead(phy, 0)) & 0x8000); ++i)
        usleep(10000);
    Vsp_PhyWrite(phy, 0, static_cast<uint16_t>((ctl & ~0x4C80) | 0x1000));
    if (!(status & 0x0008))
        return -2;
    uint16_t adv = 1;
    if ((status & 0x2000) && *speed100) {
        adv |= 0x80;
        if ((status & 0x4000) && *fullDuplex)
            adv |= 0x100;
    }
    if (status & 0x0800) {
        adv |= 0x20;
        if ((status & 0x1000) && *fullDuplex)
            adv |= 0x40;
    }
    Vsp_PhyWrite(phy, 4, adv);
    ctl = Vsp_PhyRead(phy, 0);
    Vsp_PhyWrite(phy, 0, static_cast<uint16_t>(ctl | 0x0200));
    sleep(2);
    status = Vsp_PhyRead(phy, 1);
    for (int i = 0; i < kPolls && status == 0; ++i) {
        usleep(10000);
        status = Vsp_PhyRead(phy, 1);
    }
    uint16_t partner = Vsp_PhyRead(phy, 5);
    if (partner & 0x2000)
        return -3;
    bool wanted100 = *speed100 != 0;
    ctl = Vsp_PhyRead(phy, 0);
    if ((status & 0x2000) && wanted100 && (partner & 0x4080) == 0x4080) {
        ctl |= 0x2000;
        *speed100 = 1;
    } else {
        ctl &= static_cast<uint16_t>(~0x2000);
        *speed100 = 0;
    }
    if ((partner & 0x4000) && *fullDuplex && wanted100 &&
        (((status & 0x4000) && (partner & 0x0100)) || ((status & 0x1000) && (partner & 0x0040)))) {
        ctl |= 0x0100;
        *fullDuplex = 1;
    } else {
        ctl &= static_cast<uint16_t>(~0x0100);
        *fullDuplex = 0;
    }
    Vsp_PhyWrite(phy, 0, ctl);
    return 0;
}

int32_t Vsp_GetEthStats(uint8_t mode, uint32_t* words)
{
    Vsp_SelectIpService(mode);
    return DTL_SendCmdWait(0, 5, 0, 0xFFFF, 0x0000, nullptr, 0, words);
}

int32_t Vsp_PrintEthStats(uint8_t mode)
{
    uint32_t w[kStatWords] = {};
    if (Vsp_GetEthStats(mode, w) != 0) {
        UT_TRACE(UT_MOD_APP, 1, "invalid statistics!\n\r");
        return 0;
    }
    static const char* const kLabel[8] = {
        "Emitted Frames",           "Received Frames",       "Unknown Packet Type",
        "Received Broadcast Packets", "Unknown Broadcast",   "Emitted VLAN frames",
        "Received VLAN frames",     "Received VLAN frames with E-RIF",
    };
    UT_TRACE(UT_MOD_APP, 1, "--- ethernet statistics ---\n\r");
    for (int i = 1; i <= 8; ++i)
        UT_TRACE(UT_MOD_APP, 1, "%10u : %s\n\r", w[i], kLabel[i - 1]);
    return 0;
}

void DspFaultMode()
{
    Watchdog_Disable();
    for (unsigned step = 0;; ++step) {
        bool a = step % 2 == 0;
        if (a)
            UT_TRACE(UT_MOD_APP, 1,
                     " #### WARNNING, DSP IS IN DOWN STATE!!! CHECK BOARD!!! ####\r\n\r");
        uint8_t d4 = g_oBoardClass == 2 ? 0 : 0xAA;
        if (g_oBoardClass == 2) {
            Spi_SlicWrite(1, a ? 0xFF : 0x0F, 0xFF, 0, d4);
            Spi_SlicWrite(2, a ? 0x0F : 0xFF, 0xFF, 0, d4);
        } else {
            for (uint8_t chip = 1; chip <= 8; ++chip)
                Spi_SlicWrite(chip, a ? 0xFF : 0x0F, 0xFF, 0, d4);
        }
        usleep(500000);
    }
}
