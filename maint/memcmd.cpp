// Memory windows ("mr", "mw") and PHY register access ("phy", through the
// DSP, on LAN 2 = PHY address 1).
//
// MEM_MapInit maps, once, the internal-register window and the two memory
// areas that the Ethernet driver reports (request 0x89FB on eth0). The
// windows are written only there, before the maintenance task passes its
// first start gate, and only read afterwards. The memory words touch every
// item with exactly one access of its width and never leave a mapped
// window.
#include "maint/memcmd.h"

#include "gateway/dspcmd.h"
#include "platform/device.h"
#include "sys/cons.h"

#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct MemWindow {
    uint32_t base; // physical base
    int32_t size;  // bytes; the window counts only when above 0
    void* map;     // mapped address, null when not mapped
    int fd;        // its "/dev/mem" descriptor
};

// Written by MEM_MapInit only (see the file comment).
struct {
    MemWindow regs = {0x10000000, 0x200000, nullptr, -1};
    MemWindow area0 = {0, 0, nullptr, -1};
    MemWindow area1 = {0, 0, nullptr, -1};
} g_mem;

constexpr unsigned long kAreaRequest = 0x89F0 + 11;

bool mapped(const MemWindow& w)
{
    return w.map && w.size > 0;
}

// Asks the Ethernet driver for area `sub`; 0 and the answer, -100 without
// a socket, another non-zero value when the request failed.
int area_request(uint8_t sub, uint32_t* base, uint32_t* size)
{
    int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -100;
    unsigned char answer[8] = {};
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
    unsigned char* d = reinterpret_cast<unsigned char*>(&ifr) + IFNAMSIZ;
    // Sub-command, answer address (pointer-wide) and length, high byte first.
    d[0] = sub;
    uintptr_t a = reinterpret_cast<uintptr_t>(answer);
    for (size_t i = 0; i < sizeof a; i++)
        d[1 + i] = static_cast<unsigned char>(a >> (8 * (sizeof a - 1 - i)));
    d[1 + sizeof a + 3] = 8;
    int rc = dev_netif_ioctl(s, kAreaRequest, &ifr);
    close(s);
    if (rc != 0)
        return rc;
    uint32_t b = 0, z = 0;
    for (int i = 3; i >= 0; i--) {
        b = b << 8 | answer[i];
        z = z << 8 | answer[4 + i];
    }
    if (base)
        *base = b;
    if (size)
        *size = z;
    return 0;
}

void map_window(MemWindow* w, int flags, int prot)
{
    w->fd = dev_open("/dev/mem", flags | O_NONBLOCK);
    if (w->fd < 0)
        return;
    void* p = dev_mmap(w->fd, static_cast<size_t>(w->size), prot, MAP_SHARED, static_cast<off_t>(w->base));
    w->map = p == MAP_FAILED ? nullptr : p;
}

// Hexadecimal or decimal number with an optional "0x"; the leading digits
// count, a word without digits is 0.
uint32_t number(const char* t, bool hex)
{
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t += 2;
        hex = true;
    }
    uint32_t v = 0;
    for (; *t; t++) {
        int c = mnt_ToLower(static_cast<unsigned char>(*t));
        uint32_t dgt;
        if (c >= '0' && c <= '9')
            dgt = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            dgt = static_cast<uint32_t>(c - 'a' + 10);
        else
            break;
        v = v * (hex ? 16 : 10) + dgt;
    }
    return v;
}

// The width of "mr"/"mw" (4) or "mr.N"/"mw.N"; 0 when N is not 1, 2 or 4.
int width_of(const char* word)
{
    if (word[2] == 0)
        return 4;
    char c = word[3];
    return c == '1' ? 1 : c == '2' ? 2 : c == '4' ? 4 : 0;
}

uint32_t load(const void* p, int width)
{
    if (width == 1)
        return *static_cast<const volatile uint8_t*>(p);
    if (width == 2)
        return *static_cast<const volatile uint16_t*>(p);
    return *static_cast<const volatile uint32_t*>(p);
}

void store(void* p, int width, uint32_t v)
{
    if (width == 1)
        *static_cast<volatile uint8_t*>(p) = static_cast<uint8_t>(v);
    else if (width == 2)
        *static_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(v);
    else
        *static_cast<volatile uint32_t*>(p) = v;
}

bool inside(const MemWindow& w, uint32_t addr)
{
    return mapped(w) && addr >= w.base && addr - w.base < static_cast<uint32_t>(w.size);
}

void* at(const MemWindow& w, uint32_t addr)
{
    return static_cast<uint8_t*>(w.map) + (addr - w.base);
}

void print_ranges(bool area0)
{
    const MemWindow& r = g_mem.regs;
    CONS_Printf("\n\r  valid hex-addr range");
    CONS_Printf("\n\r  internal registers : 0x%08lx--0x%08lx", static_cast<unsigned long>(r.base),
                static_cast<unsigned long>(r.base + static_cast<uint32_t>(r.size) - 1));
    if (area0 && mapped(g_mem.area0))
        CONS_Printf(
            "\n\r            vsp area : 0x%08lx--0x%08lx", static_cast<unsigned long>(g_mem.area0.base),
            static_cast<unsigned long>(g_mem.area0.base + static_cast<uint32_t>(g_mem.area0.size) - 1));
}

// The dump's reused line text: 80 places, the character column and its end.
struct DumpLine {
    char text[81];
    int col;    // first place of the character column
    int values; // next place of the value part
    int bytes;  // bytes of the line so far
};

void line_start(DumpLine* l, uint32_t addr, int width)
{
    std::memset(l->text, ' ', 80);
    l->text[80] = 0;
    l->col = width == 1 ? 58 : width == 2 ? 50 : 46;
    std::memset(l->text + l->col, '.', 16);
    char a[10];
    std::snprintf(a, sizeof a, "%08X ", addr);
    std::memcpy(l->text, a, 9);
    l->values = 9;
    l->bytes = 0;
}

void line_print(DumpLine* l)
{
    l->text[l->col + l->bytes] = 0;
    CONS_Printf("\n\r %s", l->text);
    usleep(1);
}

enum class Pause { Go, Stop };

// Waits for a key after a run of lines: CTRL-C or about 8 s stop.
Pause pause_for_key()
{
    for (int polls = 0; polls <= 8000; polls++) {
        uint8_t c;
        if (CONS_Getc(&c) == 0) {
            if (c == 0x03)
                return Pause::Stop;
            CONS_Printf("\n\r");
            return Pause::Go;
        }
        usleep(1000);
    }
    return Pause::Stop;
}

} // namespace

int MEM_MapInit(void)
{
    MemWindow& r = g_mem.regs;
    map_window(&r, O_RDWR, PROT_READ | PROT_WRITE);

    long page = sysconf(_SC_PAGESIZE);
    uint32_t mask = ~static_cast<uint32_t>(page > 0 ? page - 1 : 4095);
    uint32_t base = 0, size = 0;
    if (area_request(0, &base, &size) == 0 && base != 0 && static_cast<int32_t>(size) >= 0x100000) {
        g_mem.area0.base = base;
        g_mem.area0.size = static_cast<int32_t>(size & mask);
        map_window(&g_mem.area0, O_RDWR, PROT_READ | PROT_WRITE);
    }
    if (area_request(1, &base, &size) == 0 && base != 0 && static_cast<int32_t>(size) > 0) {
        g_mem.area1.base = base;
        g_mem.area1.size = static_cast<int32_t>(size & mask);
        if (g_mem.area1.size > 0)
            map_window(&g_mem.area1, O_RDONLY, PROT_READ);
    }
    return 0;
}

uint32_t MEM_GetRegBase(void)
{
    return g_mem.regs.base;
}
uint32_t MEM_GetRegSize(void)
{
    return static_cast<uint32_t>(g_mem.regs.size);
}
void* MEM_GetRegMap(void)
{
    return g_mem.regs.map;
}
uint32_t MEM_GetArea0Base(void)
{
    return g_mem.area0.base;
}
uint32_t MEM_GetArea0Size(void)
{
    return static_cast<uint32_t>(g_mem.area0.size);
}
void* MEM_GetArea0Map(void)
{
    return g_mem.area0.map;
}
int MEM_IsArea0Mapped(void)
{
    return mapped(g_mem.area0) ? 1 : 0;
}

void mnt_MemRead(CliLine* line)
{
    if (line->argc < 2) {
        CONS_Printf("\n\r Memory dump, need more input!");
        CONS_Printf("\n\r [usage] mr[.1/2/4] hex-addr [n-byte-range]");
        print_ranges(false);
        return;
    }
    int width = width_of(line->argv[0]);
    if (!width) {
        CONS_Printf("\n\r read align error! valid - 1, 2, or 4");
        return;
    }
    const MemWindow& w = g_mem.regs;
    uint32_t addr = number(line->argv[1], true) & ~static_cast<uint32_t>(width - 1);
    if (!inside(w, addr)) {
        CONS_Printf("\n\r invalid address range! addr=0x%lx", static_cast<unsigned long>(addr));
        return;
    }
    uint32_t count = 16;
    int every = 0;
    if (line->argc > 2) {
        if (std::strcmp(line->argv[2], "-t") == 0) {
            count = 0x10000000;
            every = 32;
        } else {
            count = number(line->argv[2], false);
            if (line->argc > 3 && line->argv[3][0] == '-')
                every = static_cast<int>(number(line->argv[3] + 1, false));
        }
    }
    // A count of 0x80000000 or more is negative: the dump runs to the end.
    int32_t items = static_cast<int32_t>(count) / width;
    if (items == 0)
        items = 1;

    char head[80], dash[80];
    int hn = std::snprintf(head, sizeof head, "%9s", "");
    int dn = hn;
    std::memcpy(dash, head, static_cast<size_t>(hn));
    for (int off = 0; off < 16; off += width) {
        hn += std::snprintf(head + hn, sizeof head - static_cast<size_t>(hn),
                            width == 1   ? "%02X "
                            : width == 2 ? "%02X   "
                                         : "%02X       ",
                            off);
        int d = width == 1 ? 3 : width == 2 ? 5 : 9;
        std::memset(dash + dn, '-', static_cast<size_t>(d));
        dn += d;
    }
    dash[dn] = 0;
    CONS_Printf("\n\r %s", head);
    CONS_Printf("\n\r %s", dash);

    const uint32_t end = w.base + static_cast<uint32_t>(w.size);
    DumpLine l = {};
    int lines = 0;
    for (int32_t done = 0;;) {
        if (l.bytes == 0 || l.bytes == 16)
            line_start(&l, addr, width);
        uint32_t v = load(at(w, addr), width);
        char val[12];
        int vn = std::snprintf(val, sizeof val, width == 1 ? "%02x " : width == 2 ? "%04x " : "%08x ", v);
        std::memcpy(l.text + l.values, val, static_cast<size_t>(vn));
        l.values += vn;
        for (int k = 0; k < width; k++) {
            uint8_t b = static_cast<uint8_t>(v >> (8 * (width - 1 - k)));
            if (b >= 0x20 && b <= 0x7E)
                l.text[l.col + l.bytes + k] = static_cast<char>(b);
        }
        l.bytes += width;
        addr += static_cast<uint32_t>(width);
        if (l.bytes == 16) {
            line_print(&l);
            lines++;
        }
        if (++done == items) {
            if (l.bytes < 16)
                line_print(&l);
            return;
        }
        uint8_t c;
        if (CONS_Getc(&c) == 0 && c == 0x03)
            return;
        if (every >= 1 && l.bytes == 16 && lines == every) {
            lines = 0;
            if (pause_for_key() == Pause::Stop)
                return;
        }
        if (addr >= end || addr < w.base) {
            if (l.bytes < 16)
                line_print(&l);
            return;
        }
    }
}

void mnt_MemWrite(CliLine* line)
{
    if (line->argc < 3) {
        CONS_Printf("\n\r Memory write, need more input!");
        CONS_Printf("\n\r [usage] mw[.1/2/4] hex-addr hex-value");
        print_ranges(true);
        return;
    }
    int width = width_of(line->argv[0]);
    if (!width) {
        CONS_Printf("\n\r write align error! valid - 1, 2, or 4");
        return;
    }
    uint32_t addr = number(line->argv[1], true);
    if (addr % static_cast<uint32_t>(width) != 0) {
        CONS_Printf("\n\r addresse alignment error!");
        return;
    }
    const MemWindow* w = inside(g_mem.regs, addr)    ? &g_mem.regs
                         : inside(g_mem.area0, addr) ? &g_mem.area0
                                                     : nullptr;
    if (!w) {
        CONS_Printf("\n\r invalid address input!");
        return;
    }
    uint32_t value = number(line->argv[2], true);
    uint32_t count = line->argc > 3 ? number(line->argv[3], false) : 1;
    int32_t items = static_cast<int32_t>(count) / width;
    if (items == 0)
        items = 1;
    if (width < 4)
        value &= (1u << (8 * width)) - 1;
    const uint32_t end = w->base + static_cast<uint32_t>(w->size);
    long page = sysconf(_SC_PAGESIZE);
    uint32_t old = 0;
    uint32_t pos = addr;
    for (int32_t left = items; left != 0 && pos >= w->base && pos < end; left--) {
        old = load(at(*w, pos), width);
        store(at(*w, pos), width, value);
        pos += static_cast<uint32_t>(width);
        if (page > 0 && pos < end && (pos - w->base) % static_cast<uint32_t>(page) == 0)
            msync(at(*w, pos), static_cast<size_t>(page), MS_SYNC);
    }
    if (items == 1) {
        char text[80];
        int n = std::snprintf(text, sizeof text, " Addr(0x%08X) : old(", addr);
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                      width == 1   ? "0x%02X) ==> new(0x%02X)"
                      : width == 2 ? "0x%04X) ==> new(0x%04X)"
                                   : "0x%08X) ==> new(0x%08X)",
                      old, value);
        CONS_Printf("\n\r %s", text);
    }
}
int mnt_ToLower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

uint32_t mnt_HexToUl(const char* text)
{
    uint32_t v = 0;
    for (const char* p = text; *p; p++) {
        int c = mnt_ToLower(static_cast<unsigned char>(*p));
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else
            break;
        v = v * 16 + d;
    }
    return v;
}

void mnt_Phy(CliLine* line)
{
    static const char kUsage[] = " usage : phy get|set hex-reg-offset hex-val lan-id(1/2)\n\r";
    if (line->argc < 2) {
        CONS_Printf("%s", kUsage);
        return;
    }
    if (std::strcmp(line->argv[1], "get") == 0) {
        uint32_t reg = line->argc > 2 ? mnt_HexToUl(line->argv[2]) : 0x20;
        CONS_Printf(" mdio read about lan%d\n\r", 2);
        if (reg <= 0x1F) {
            CONS_Printf(" [0x%02x] : 0x%04x\n\r", reg, phy_read(1, static_cast<uint8_t>(reg)));
            return;
        }
        CONS_Printf(" [Registers] : values\n\r");
        for (uint32_t r = 0; r <= 0x1F; r++)
            CONS_Printf(" [0x%02x] : 0x%04x\n\r", r, phy_read(1, static_cast<uint8_t>(r)));
        return;
    }
    if (std::strcmp(line->argv[1], "set") == 0 && line->argc >= 4) {
        // Registers are 5 bits wide: a larger number would reach another
        // register once cut, so it is refused. The value keeps its low 16 bits.
        uint32_t reg = mnt_HexToUl(line->argv[2]);
        if (reg <= 0x1F) {
            phy_write(1, static_cast<uint8_t>(reg), static_cast<uint16_t>(mnt_HexToUl(line->argv[3])));
            return;
        }
    }
    CONS_Printf("%s", kUsage);
}
