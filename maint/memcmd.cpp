// PHY register access ("phy"), through the DSP, on LAN 2 (PHY address 1).
#include "maint/memcmd.h"

#include "gateway/dspcmd.h"
#include "sys/cons.h"

#include <cstring>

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
        // phy_write takes the register as a byte; it keeps the value's low 16 bits.
        phy_write(1, static_cast<uint8_t>(mnt_HexToUl(line->argv[2])),
                  static_cast<uint16_t>(mnt_HexToUl(line->argv[3])));
        return;
    }
    CONS_Printf("%s", kUsage);
}
