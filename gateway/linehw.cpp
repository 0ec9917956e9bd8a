// Line-board hardware (see linehw.h): descriptors, codec start-up and
// country sets, line-interface output frames, GPIO requests and the codec
// maintenance operations.
//
// DESIGN: only the coefficient values of set 1 (KEMA4/KEMA8) and set 8
// (KEMA32) are known here; the other country sets carry the values of the
// default set of their board class (set 3 with its own SOP block) until
// tuned values replace them. The selection by board, index and issue is
// complete, so a tuned table slots in without code changes.
#include "gateway/linehw.h"

#include "gateway/board.h"
#include "platform/device.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int g_iSpiFd = -1;
uint8_t g_oBoardIssue;
uint8_t g_oRingTripCount;

namespace {

constexpr uint8_t kAllChips = 15;

struct BlockInfo {
    const char* label;  // read-back trace; null for the SOP block
    const char* name;   // maintenance name
    uint8_t code;
    uint8_t len;        // frame bytes
};

constexpr BlockInfo kBlocks[10] = {
    {"TH_FT1 : ", "th1", 0x00, 10}, {"TH_FT2 : ", "th2", 0x01, 10},
    {"TH_FT3 : ", "th3", 0x02, 10}, {"IM_FT1 : ", "im1", 0x04, 10},
    {"IM_FT2 : ", "im2", 0x05, 10}, {"FRX_FT : ", "frx", 0x06, 10},
    {"FRR_FT : ", "frr", 0x07, 10}, {"AX_FT  : ", "ax", 0x08, 6},
    {"AR_FT  : ", "ar", 0x09, 6},   {nullptr, "sop", 0x13, 6},
};

using Data = std::array<std::array<uint8_t, 8>, 10>;  // data bytes per block

constexpr Data kSet1 = {{
    {0x08, 0x00, 0x80, 0x00, 0x81, 0x08, 0x88, 0x80},
    {0x05, 0xcb, 0xa8, 0xf0, 0xc8, 0x7a, 0x00, 0x81},
    {0x00, 0x08, 0x73, 0x3f, 0x23, 0x38, 0xf5, 0xa3},
    {0x03, 0xbb, 0x52, 0x6b, 0xb2, 0xad, 0xc0, 0x00},
    {0x01, 0xb0, 0x00, 0x0b, 0xca, 0x72, 0x78, 0x11},
    {0x02, 0x8f, 0xb8, 0xf5, 0x8f, 0xf9, 0xd0, 0x08},
    {0x03, 0x8f, 0xa8, 0xfc, 0x8f, 0xf9, 0x40, 0x08},
    {0x13, 0xb6, 0x7a, 0x52},
    {0xaa, 0x65, 0x95, 0x25},
    {0x00, 0x00, 0x09, 0xfc},
}};

constexpr Data kSet8 = {{
    {0x00, 0x32, 0xc8, 0x81, 0xd0, 0x08, 0x9b, 0x30},
    {0x0b, 0x23, 0xba, 0x20, 0xb8, 0xca, 0xad, 0xa5},
    {0x00, 0x08, 0x28, 0xfd, 0xa6, 0x52, 0x3d, 0x33},
    {0x0b, 0x52, 0xd4, 0x24, 0xb2, 0x3b, 0xb0, 0x00},
    {0x78, 0xf9, 0x00, 0x04, 0x6e, 0x22, 0x80, 0x08},
    {0x02, 0x8f, 0xa8, 0xfa, 0x8f, 0xfb, 0x20, 0x08},
    {0x02, 0x8f, 0xf9, 0xc8, 0x8f, 0xc7, 0xa0, 0x08},
    {0x45, 0xd4, 0x2a, 0x56},
    {0xe6, 0x74, 0xa5, 0xec},
    {0x00, 0x00, 0x09, 0xfc},
}};

constexpr LCODEC_COEF_SET make_set(const Data& d, bool sop3 = false)
{
    LCODEC_COEF_SET s{};
    for (int b = 0; b < 10; ++b) {
        s.block[b][0] = kAllChips;
        s.block[b][1] = kBlocks[b].code;
        for (int i = 0; i + 2 < kBlocks[b].len; ++i)
            s.block[b][i + 2] = d[b][i];
    }
    if (sop3)
        s.block[9][2] = 0x04;
    return s;
}

// Built-in sets 1-12 (index 0 unused).
const LCODEC_COEF_SET kSets[13] = {
    {},
    make_set(kSet1), make_set(kSet1), make_set(kSet1, true), make_set(kSet1),
    make_set(kSet1), make_set(kSet1), make_set(kSet1),
    make_set(kSet8), make_set(kSet8), make_set(kSet8), make_set(kSet8), make_set(kSet8),
};

bool kema32()
{
    return g_oBoardClass == 4;
}

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...)
{
    if (g_VoceDbgLevel[UT_MOD_APP] > 6)
        return;
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    UT_Log(UT_MOD_APP, 6, "%s", buf);
}

void send(const uint8_t* frame, size_t len)
{
    dev_write(g_iSpiFd, frame, len);
}

void send_xop(uint8_t chip)
{
    const uint8_t f[9] = {chip, 0x1e, 0x01, 0x42, 0x00, 0xff, 0xff, 0x00,
                          static_cast<uint8_t>(kema32() ? 0xaa : 0x00)};
    send(f, sizeof f);
}

// Traces bytes as " %02x" (or " %2x " with `wide`) and "\r\n".
void trace_bytes(const uint8_t* b, size_t n, bool wide = false)
{
    std::string line;
    char one[8];
    for (size_t i = 0; i < n; ++i) {
        if (wide)
            std::snprintf(one, sizeof one, " %2x ", b[i]);
        else
            std::snprintf(one, sizeof one, " %02x", b[i]);
        line += one;
    }
    trace("%s\r\n", line.c_str());
}

int model_size()
{
    return g_oFourPortBoard ? 4 : g_oPortCount;
}

void invalid_port(int typed)
{
    trace("%d th Port Invalid for KEMA%d\r\n", typed, model_size());
}

// Maps a typed port to its slot: -1 (after the message) when invalid.
// `all` accepts 99 on boards other than the four-port board.
int port_slot(uint8_t typed, bool all)
{
    if (g_oFourPortBoard) {
        if (typed <= 3)
            return typed + 4;
    } else if (typed < g_oPortCount || (all && typed == 99)) {
        return typed;
    }
    invalid_port(typed);
    return -1;
}

uint8_t chip_of(int slot)
{
    return static_cast<uint8_t>(slot / 4 + 1);
}

uint8_t bits_of(int slot)
{
    return static_cast<uint8_t>((slot % 4) << 6);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void read_sop(int slot)
{
    trace("%d th SOP Data : ", slot);
    Lcodec_ReadBack(0x15, chip_of(slot), bits_of(slot), 8);
}

void read_cop(int slot)
{
    for (int b = 0; b < 9; ++b) {
        trace("%s", kBlocks[b].label);
        Lcodec_ReadBack(kBlocks[b].code, chip_of(slot), bits_of(slot), kBlocks[b].len);
    }
}

} // namespace

LCODEC_COEF_SET g_stLcodecCoef = make_set(kSet1);

size_t Lcodec_BlockLen(int block)
{
    return block >= 0 && block < 10 ? kBlocks[block].len : 0;
}

int Lcodec_SelectSet(uint8_t boardClass, uint16_t index, uint8_t boardIssue)
{
    static constexpr int kSmall[7] = {2, 3, 4, 5, 5, 1, 6};
    static constexpr int kLarge[7] = {9, 3, 10, 11, 11, 8, 12};
    bool large = boardClass == 4;
    if (index > 6)
        return large ? 8 : 1;
    if (!large && index == 6 && boardIssue > 2)
        return 7;
    return large ? kLarge[index] : kSmall[index];
}

void Lcodec_FillCoefBlocks(uint8_t chip, uint8_t channelBits)
{
    for (auto& b : g_stLcodecCoef.block) {
        b[0] = chip;
        b[1] = static_cast<uint8_t>((b[1] & 0x3f) | (channelBits & 0xc0));
    }
}

void Lcodec_WriteBlocks()
{
    for (int b = 0; b < 9; ++b)
        send(g_stLcodecCoef.block[b], kBlocks[b].len);
}

void Lcodec_ReadBack(uint8_t code, uint8_t chip, uint8_t channelBits, int length)
{
    uint8_t buf[100] = {};
    if (length < 0)
        length = 0;
    if (length > static_cast<int>(sizeof buf))
        length = sizeof buf;
    buf[0] = chip;
    buf[1] = static_cast<uint8_t>(code | channelBits | 0x20);
    if (dev_read(g_iSpiFd, buf, static_cast<size_t>(length)) < 0)
        std::memset(buf, 0, sizeof buf);
    trace_bytes(buf, static_cast<size_t>(length));
}

void Spi_Init()
{
    trace("\t1) Dev Spi device file open\r\n");
    g_iSpiFd = dev_open("/dev/devspi", O_RDWR | O_NONBLOCK);
    if (g_iSpiFd < 0) {
        trace(" >>> devspi device init fail\r\n\r\n");
        return;
    }
    trace(" >>> devspi device init\r\n\r\n");
    const uint8_t init[2] = {kAllChips, 0x98};
    send(init, sizeof init);
    send_xop(kAllChips);
    Sleep_ms(10);
    for (uint8_t bits : {0x00, 0x40, 0x80, 0xc0}) {
        Lcodec_FillCoefBlocks(kAllChips, bits);
        Lcodec_WriteBlocks();
    }
    Sleep_ms(10);
    uint8_t chip = g_oFourPortBoard ? 2 : 1;
    trace("%d th TH FT 1 Data read \r\n", g_oFourPortBoard ? 4 : 0);
    for (int b = 0; b < 9; ++b) {
        trace("%s", kBlocks[b].label);
        Lcodec_ReadBack(kBlocks[b].code, chip, 0, kBlocks[b].len);
    }
    Sleep_ms(5);
    for (int p = 0; p < g_oPortCount; ++p) {
        const uint8_t f[8] = {chip_of(p), static_cast<uint8_t>(bits_of(p) | 0x15),
                              static_cast<uint8_t>(p), static_cast<uint8_t>(p),
                              0x00, 0x00, 0x09, 0xfc};
        send(f, sizeof f);
        Sleep_ms(5);
    }
    trace("%d th SOP Data : ", g_oFourPortBoard ? 2 : 1);
    Lcodec_ReadBack(0x15, chip, 0, 8);
    Sleep_ms(5);
}

void Gpio_Init()
{
    trace("GPIO device file open\r\r\n");
    g_iGpioFd = dev_open("/dev/devgpio", O_RDWR | O_NONBLOCK);
    bool open = g_iGpioFd >= 0;
    if (open)
        Gpio_Ioctl(80);
    else
        trace("1) device file open fail !!! \r\n");
    auto read_issue = [](const char* model) {
        int b0 = Gpio_Ioctl(130) & 0xff, b1 = Gpio_Ioctl(131) & 0xff, b2 = Gpio_Ioctl(132) & 0xff;
        g_oBoardIssue = static_cast<uint8_t>(b0 + 2 * b1 + 4 * b2);
        std::printf("%s Board Issue : %d %d %d\r\r\n", model, b0, b1, b2);
        std::printf("%s Board Issue : %d\r\r\n", model, g_oBoardIssue);
    };
    if (kema32()) {
        g_oRingTripCount = 1;
        if (open)
            read_issue("KEMA32");
    } else if (open) {
        read_issue("KEMA8");
        g_oRingTripCount = g_oBoardIssue > 2 ? 4 : 2;
        if (g_oBoardIssue > 4) {
            int type = Gpio_Ioctl(97);
            std::printf("BoardType = %d\n", type);
            if (type == 0) {
                g_oFourPortBoard = 1;
                std::snprintf(g_acBoardModel, sizeof g_acBoardModel, "KEMA4");
                std::snprintf(g_acBoardVersion, sizeof g_acBoardVersion, "KEMA4-4.0Ja");
                g_dwFirstPort = 4;
            }
        }
    }
    Gpio_Ioctl(kema32() ? 81 : 82);
}

void Lcodec_SetCountry(uint16_t index)
{
    bool large = kema32();
    switch (index) {
    case 0: trace("\r\n\r\nLcodec Australia U-Law\r\n\r\n"); break;
    case 1: trace("\r\n\r\nLcodec Australia A-Law\r\n\r\n"); break;
    case 2: trace("\r\n\r\nLcodec New Zealand \r\n\r\n"); break;
    case 3:
    case 4: trace("\r\n\r\nLcodec South Africa \r\n\r\n"); break;
    case 5: trace("\r\n\r\nLcodec korea, us\r\n\r\n"); break;
    case 6: trace("\r\n\r\nLcodec eu\r\n\r\n"); break;
    default:
        if (large)
            trace("\r\n\r\n else Lcodec korea, us\r\n\r\n");
    }
    const LCODEC_COEF_SET& set = kSets[Lcodec_SelectSet(g_oBoardClass, index, g_oBoardIssue)];
    for (int b = 0; b < 9; ++b)
        std::memcpy(g_stLcodecCoef.block[b], set.block[b], sizeof set.block[b]);
    for (uint8_t bits : {0x00, 0x40, 0x80, 0xc0}) {
        Lcodec_FillCoefBlocks(kAllChips, bits);
        Lcodec_WriteBlocks();
    }
}

int Spi_SlicWrite(uint8_t chip, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4)
{
    if (kema32())
        data4 |= 0xaa;
    const uint8_t f[6] = {chip, 0x1b, data1, data2, data3, data4};
    return static_cast<int>(dev_write(g_iSpiFd, f, sizeof f));
}

int Gpio_Ioctl(uint8_t request, unsigned long arg)
{
    return dev_ioctl(g_iGpioFd, request, reinterpret_cast<void*>(arg));
}

int Lcodec_ParseHex(const char* text, uint8_t* out, size_t outSize)
{
    if (!text || !out)
        return -1;
    char buf[256];
    size_t n = 0, given = std::strlen(text);
    for (const char* c = text; *c && n + 1 < sizeof buf; ++c)
        if (*c != ' ' && *c != '\t')
            buf[n++] = *c;
    buf[n] = 0;
    size_t pos = 0, k = 0;
    while (k < outSize) {
        int hi = hex_digit(buf[pos]);
        if (hi < 0)
            return -1;
        out[k] = static_cast<uint8_t>(hi << 4);
        int lo = hex_digit(buf[pos + 1]);
        if (lo < 0)
            return -1;
        out[k++] |= static_cast<uint8_t>(lo);
        pos += 2;
        if (pos >= given)
            return 0;
    }
    return 0;
}

void Lcodec_WriteXOP(uint8_t chip)
{
    if (chip == 0)
        return;
    if (g_oFourPortBoard) {
        if (chip == 3)
            chip = 2;
        else if (chip > 3 && chip != kAllChips) {
            invalid_port(chip);
            return;
        }
    }
    trace("%d th XOP Data write \r\n", chip);
    send_xop(chip);
}

void Lcodec_ReadXOP(uint8_t chip)
{
    uint8_t target = chip;
    if (g_oFourPortBoard) {
        if (chip != 1) {
            trace("%d th Port Invalid for KEMA4\r\n", chip);
            return;
        }
        target = 2;
    } else if (chip < 1 || chip > g_oPortCount / 4) {
        invalid_port(chip);
        return;
    }
    trace("%d th XOP Data : ", chip);
    Lcodec_ReadBack(0x1e, target, 0, 9);
}

void Lcodec_WriteSOP(uint8_t port, const char* text)
{
    int slot = port_slot(port, false);
    if (slot < 0)
        return;
    uint8_t f[6] = {chip_of(slot), static_cast<uint8_t>(bits_of(slot) | 0x13), 0, 0, 0, 0};
    Lcodec_ParseHex(text ? text : "", f + 2, 4);
    trace("\r\n%d th SOP Data write : ", port);
    send(f, sizeof f);
    trace_bytes(f, sizeof f, true);
}

void Lcodec_ReadSOP(uint8_t port)
{
    int slot = port_slot(port, true);
    if (slot < 0)
        return;
    if (slot != 99) {
        read_sop(slot);
        return;
    }
    for (int p = 0; p < g_oPortCount; ++p) {
        trace("\r\nRead LCODEC data : port=%d\r\n", p);
        read_sop(p);
    }
}

void CSLNK_WriteCOPData(uint8_t port, const char* text)
{
    trace("CSLNK_WriteCOPData\r\n");
    int slot = port_slot(port, false);
    if (slot < 0 || !text)
        return;
    int block = -1;
    for (int b = 0; b < 10 && block < 0; ++b)
        if (std::strncmp(text, kBlocks[b].name, std::strlen(kBlocks[b].name)) == 0)
            block = b;
    if (block < 0)
        return;
    size_t skip = block == 9 ? 4 : std::strlen(kBlocks[block].name);
    const char* hex = text + std::min(skip, std::strlen(text));
    Lcodec_ParseHex(hex, g_stLcodecCoef.block[block] + 2, kBlocks[block].len - 2u);
    Lcodec_FillCoefBlocks(chip_of(slot), bits_of(slot));
    send(g_stLcodecCoef.block[block], kBlocks[block].len);
    trace_bytes(g_stLcodecCoef.block[block], kBlocks[block].len);
}

void Lcodec_ReadCOP(uint8_t port)
{
    int slot = port_slot(port, true);
    if (slot < 0)
        return;
    trace("%d th COP Data read \r\n", port);
    if (slot != 99) {
        read_cop(slot);
        return;
    }
    for (int p = 0; p < g_oPortCount; ++p) {
        trace("\r\nRead LCODEC data : port=%d\r\n", p);
        read_cop(p);
        ::usleep(5);
    }
}
