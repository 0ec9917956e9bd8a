// libFuzzer target for the configuration loader.
//
// Input: byte 0 holds flags (bits 0/1: file 1/2 is absent; bits 2/3: file
// 1/2 is padded with 0xFF to 8192 bytes; bits 4/5: file 1/2 gets a correct
// CRC, so the record walk is reached), byte 1 and 2 the length of file 1
// (big-endian, cut to what is left); the rest is file 1 then file 2. Both
// files are written under a private board root and loaded; every record is
// then listed and read, one key set, committed and loaded again.
// AddressSanitizer reports any access out of bounds; a key that was set
// and committed but cannot be read back aborts.
#include "platform/board.h"
#include "platform/testing/board_root.h"
#include "sys/config.h"
#include "sys/cons.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void drain_console()
{
    static uint8_t buf[CONS_MSG_MAX + 1];
    while (CONS_OutRead(0, buf) > 0) {
    }
}

void place(const TempBoardRoot& root, const char* path, const uint8_t* data, size_t len, bool absent,
           bool pad, bool crc)
{
    if (absent) {
        plat_unlink(path);
        return;
    }
    std::vector<uint8_t> f(data, data + len);
    if (pad && f.size() < CONFIG_FILE_SIZE)
        f.resize(CONFIG_FILE_SIZE, 0xFF);
    if (crc && f.size() >= 2) {
        uint16_t c = ConfigCrc16(0, f.data() + 2, static_cast<int32_t>(f.size() - 2));
        f[0] = static_cast<uint8_t>(c);
        f[1] = static_cast<uint8_t>(c >> 8);
    }
    root.write_file(path, std::string(f.begin(), f.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TempBoardRoot* root = [] {
        TempBoardRoot* r = &process_board_root();
        CONS_OutInit();
        CONS_OutCreate(0, 0, 64 * 1024, 0);
        return r;
    }();
    if (size < 3)
        return 0;
    uint8_t flags = data[0];
    size_t len1 = std::min<size_t>(static_cast<size_t>(data[1]) << 8 | data[2], size - 3);
    const uint8_t* f1 = data + 3;
    const uint8_t* f2 = f1 + len1;
    size_t len2 = size - 3 - len1;
    place(*root, "/home/config1", f1, len1, flags & 1, flags & 4, flags & 16);
    place(*root, "/home/config2", f2, len2, flags & 2, flags & 8, flags & 32);
    plat_unlink("/fault_log.txt");

    ConfigParamInit();
    char name[CONFIG_MAX_TEXT + 1], value[CONFIG_MAX_TEXT + 1];
    for (int32_t n = 1; ConfigGetParamName(n, name, sizeof name) == CONFIG_OK; n++)
        (void)ConfigGetParam(name, value, sizeof value);
    uint32_t total = 0, used = 0;
    (void)ConfigGetUsage(&total, &used);
    if (ConfigSetParam("FUZZKEY", "fuzz value") == CONFIG_OK && ConfigCommit() == 0) {
        ConfigParamInit();
        if (ConfigGetParam("FUZZKEY", value, sizeof value) != CONFIG_OK ||
            std::strcmp(value, "fuzz value") != 0)
            std::abort(); // a committed key was lost
    }
    drain_console();
    return 0;
}
