// libFuzzer target for the merged image unpacker.
//
// Byte 0 of the input: bit 0 set makes the harness write the header's
// length and CRC-32 for the rest, so the records behind it are reached;
// bits 1-2 pick the board issue. The rest is the image, written to a file
// in a private board root and unpacked there. AddressSanitizer reports
// any access out of bounds; the checks below abort on a result outside
// 1, 0 and -2 or an image left behind.
#include "platform/board.h"
#include "platform/confine.h"
#include "sys/threadreg.h"
#include "web/demerge.h"
#include "web/mergefile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// ---- what the unpacker takes from the rest of the board ----
void CONS_Printf(const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
}
char g_acImageCode[4] = "37C";
uint8_t g_oBoardIssue = 1;

// Scripts are not run here: the record's handling up to the run is.
int plat_confine_run(const ConfineSpec&, ConfineResult* out)
{
    out->exit_status = 0;
    return 0;
}
std::string plat_confine_sandbox()
{
    return "/usr/bin/bwrap";
}

namespace
{
constexpr uint32_t kFlash = 1u << 20;
constexpr uint32_t kSector = 65536;
std::vector<uint8_t> g_flash(kFlash, 0xFF);
} // namespace

int bootenv_set(const char*, const char*)
{
    return 0;
}
int64_t bootenv_flash_sector_size(uint32_t a)
{
    return a < kFlash ? kSector : -2;
}
int64_t bootenv_env_addr()
{
    return 0x40000;
}
int64_t bootenv_flash_read(uint32_t a, uint32_t n, void* buf)
{
    if (a >= kFlash)
        return -2;
    uint32_t k = n < kFlash - a ? n : kFlash - a;
    std::memcpy(buf, g_flash.data() + a, k);
    return k;
}
int64_t bootenv_flash_write(uint32_t a, uint32_t n, const void* buf)
{
    if (a >= kFlash)
        return -1;
    uint32_t k = n < kFlash - a ? n : kFlash - a;
    std::memcpy(g_flash.data() + a, buf, k);
    return k;
}

namespace
{

std::string g_root;

void fresh_root()
{
    namespace fs = std::filesystem;
    for (const char* d : {"home", "etc", "dev", "execute.tar"})
        fs::remove_all(g_root + "/" + d);
    fs::create_directories(g_root + "/home/http");
    fs::create_directories(g_root + "/etc");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/kema-demerge-fuzz-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_root = tmpl;
    plat_set_root(g_root);
    atexit([] { std::filesystem::remove_all(g_root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> img(data + 1, data + size);
    if ((data[0] & 1) && img.size() >= 32) {
        uint32_t len = (uint32_t)(img.size() - 32);
        uint32_t crc = (uint32_t)crc32(0L, img.data() + 32, len);
        for (int i = 0; i < 4; ++i) {
            img[24 + i] = (uint8_t)(len >> (24 - 8 * i));
            img[28 + i] = (uint8_t)(crc >> (24 - 8 * i));
        }
    }
    g_oBoardIssue = (uint8_t)(1 + ((data[0] >> 1) & 3) * 2);
    fresh_root();
    DeMergeResetSlotCache();
    std::string path = g_root + "/home/fuzz.rom";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (!img.empty())
        fwrite(img.data(), 1, img.size(), f);
    fclose(f);
    int r = DeMergeFile(HTTP_DIR, "/home/fuzz.rom", 1);
    if (r != 0 && r != 1 && r != -2)
        abort();
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        abort(); // the image is removed after every outcome
    return 0;
}
