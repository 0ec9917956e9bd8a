// libFuzzer target for the configuration loader.
//
// The input is split into the two stored files ("/home/config1" and
// "/home/config2", each cut or padded to any length the input gives); the
// store loads them, and every record it then lists must read back within
// its bounds. AddressSanitizer reports any read or write out of bounds.
#include "sys/config.h"

#include "platform/board.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Stand-ins for what the store prints and notes.
void CONS_Printf(const char*, ...) {}
int32_t fault_log_note(const char*)
{
    return 0;
}

namespace
{

void put(const char* path, const uint8_t* data, size_t n)
{
    int fd = plat_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    if (n && ::write(fd, data, n) != static_cast<ssize_t>(n))
        std::abort();
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        char dir[] = "/tmp/kema-config-fuzz-XXXXXX";
        if (!::mkdtemp(dir))
            std::abort();
        plat_set_root(dir);
        plat_mkdirs("/home", 0755);
        return true;
    }();
    (void)ready;
    // Byte 0: bit 0 seals the first file (8192 bytes, 0xFF padded, a valid
    // CRC) so the record walk is reached; bytes 1-2 choose where it ends.
    if (size < 3)
        return 0;
    const bool seal = data[0] & 1;
    size_t cut = static_cast<size_t>(data[1]) << 8 | data[2];
    const uint8_t* rest = data + 3;
    size_t n = size - 3;
    if (cut > n)
        cut = n;
    if (seal) {
        static uint8_t file[CONFIG_FILE_SIZE];
        std::memset(file, 0xFF, sizeof file);
        std::memcpy(file, rest, cut < sizeof file ? cut : sizeof file);
        uint16_t crc = ConfigCrc16(0, file + 2, CONFIG_FILE_SIZE - 2);
        file[0] = static_cast<uint8_t>(crc);
        file[1] = static_cast<uint8_t>(crc >> 8);
        put("/home/config1", file, sizeof file);
    } else {
        put("/home/config1", rest, cut);
    }
    put("/home/config2", rest + cut, n - cut);
    ConfigParamInit();
    char name[128], value[128];
    for (int32_t i = 1; i < 200; i++) {
        if (ConfigGetParamName(i, name, sizeof name) != CONFIG_OK)
            break;
        if (std::strlen(name) >= sizeof name)
            std::abort();
        if (ConfigGetParam(name, value, sizeof value) == CONFIG_OK && std::strlen(value) >= sizeof value)
            std::abort();
    }
    // A change and a commit over whatever was loaded stay sound as well.
    ConfigSetParam("FUZZKEY", "v");
    ConfigCommit();
    return 0;
}
