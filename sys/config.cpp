// Configuration store: the image, the two files and their recovery.
//
// DESIGN: the store never trusts either file alone. A commit writes the
// file that is not current and then loads again, so the load decides what
// the commit achieved: a torn or short write leaves that file invalid and
// the load returns to the other one and copies it back. Room for a new
// record is checked before the key's old record goes, so a set that does
// not fit loses nothing. A load that cannot open the files holds no image
// (no commit can then write a near-empty file that would win the next
// load); the next call tries again.
#include "sys/config.h"

#include "platform/board.h"
#include "sys/cons.h"
#include "sys/faultlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kStep = 256;          // the image grows in these steps
constexpr int32_t kRecHdr = 4;          // name length, value length, two zeros
constexpr int32_t kListStart = 4;       // after CRC and generation
const char* const kPath[3] = {nullptr, "/home/config1", "/home/config2"};

struct Store {
    std::recursive_mutex lock;    // guards every field; held across file I/O
    std::vector<uint8_t> image;   // loaded prefix of the current file
                                  // (multiple of 256, <= 8192); valid when held
    bool held = false;            // an image is loaded
    bool dirty = false;           // changed since the last load
    int current = 0;              // 1 or 2; 0 before the first load
    bool clearing = false;        // ConfigClearAll's own reload is running
};

Store& st()
{
    // Never destroyed: threads may still call the store while the program exits.
    static Store* s = new Store;
    return *s;
}

// CRC-16/KERMIT sliced by 8: t[0] is the byte table; t[k][i] is the CRC
// of byte i followed by k zero bytes, so eight bytes take eight lookups
// that do not depend on each other (the same results as byte by byte).
struct CrcTable {
    uint16_t t[8][256];
    constexpr CrcTable() : t()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; k++)
                c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0x8408 : c >> 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++)
                t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};
constexpr CrcTable kCrc;

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

int32_t rec_len(const uint8_t* rec)
{
    return kRecHdr + rec[0] + rec[1];
}

// Offset of the terminating header, or -1 when the walk leaves the image.
int32_t terminator(const std::vector<uint8_t>& img)
{
    int32_t size = static_cast<int32_t>(img.size());
    int32_t off = kListStart;
    while (off + kRecHdr <= size) {
        if (img[static_cast<size_t>(off)] == 0)
            return off;
        off += rec_len(&img[static_cast<size_t>(off)]);
    }
    return -1;
}

bool name_is(const uint8_t* rec, const char* name, size_t n)
{
    return rec[0] == n + 1 && std::memcmp(rec + kRecHdr, name, n) == 0;
}

// Offset of name's record, or -1.
int32_t find(const std::vector<uint8_t>& img, const char* name)
{
    size_t n = std::strlen(name);
    int32_t size = static_cast<int32_t>(img.size());
    for (int32_t off = kListStart; off + kRecHdr <= size;
         off += rec_len(&img[static_cast<size_t>(off)])) {
        const uint8_t* rec = &img[static_cast<size_t>(off)];
        if (rec[0] == 0)
            break;
        if (name_is(rec, name, n))
            return off;
    }
    return -1;
}

// Copies len bytes of text and a NUL when len + 1 is below max.
ConfigStatus copy_text(const uint8_t* text, int32_t len_with_nul, char* buf, uint16_t max)
{
    if (len_with_nul >= max)
        return CONFIG_BUF_SMALL;
    int32_t n = len_with_nul > 0 ? len_with_nul - 1 : 0;
    std::memcpy(buf, text, static_cast<size_t>(n));
    buf[n] = '\0';
    return CONFIG_OK;
}

// Reads up to 8192 bytes; the count read, or -1.
int32_t read_file(int fd, uint8_t* buf)
{
    int32_t got = 0;
    while (got < CONFIG_FILE_SIZE) {
        ssize_t n = ::pread(fd, buf + got, static_cast<size_t>(CONFIG_FILE_SIZE - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

int32_t write_file(int fd, const uint8_t* buf)
{
    for (;;) {
        ssize_t n = ::pwrite(fd, buf, CONFIG_FILE_SIZE, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<int32_t>(n);
    }
}

uint16_t file_crc(const uint8_t* file)
{
    return ConfigCrc16(0, file + 2, CONFIG_FILE_SIZE - 2);
}

void empty_file(uint8_t* file)
{
    std::memset(file, 0xFF, CONFIG_FILE_SIZE);
    put16(file + 2, CONFIG_GEN_FIRST);
    std::memset(file + kListStart, 0, kRecHdr);
    put16(file, file_crc(file));
}

// Takes the current file's records into the image: the prefix up to the
// 256-byte step holding the terminator. A list that does not end inside
// the file is cut before its first record that does not fit.
void take_image(Store& s, const uint8_t* file)
{
    int32_t off = kListStart;
    while (file[off] != 0) {
        int32_t end = off + rec_len(file + off);
        if (end + kRecHdr > CONFIG_FILE_SIZE)
            break;
        off = end;
    }
    int32_t size = (off + kRecHdr + kStep - 1) / kStep * kStep;
    s.image.assign(file, file + size);
    std::memset(&s.image[static_cast<size_t>(off)], 0, kRecHdr);
    std::memset(&s.image[static_cast<size_t>(off + kRecHdr)], 0xFF,
                static_cast<size_t>(size - off - kRecHdr));
}

int create_file(const char* path, int32_t size);
const char kNewFile[] = "new_config\n"; // what create_file writes

// Loads the files into the image (see the DESIGN note). Mutex held.
void load(Store& s)
{
    s.image.clear();
    s.held = false;
    s.dirty = false;

    int fd[3] = {-1, -1, -1};
    for (int i = 1; i <= 2; i++) {
        fd[i] = plat_open(kPath[i], O_RDONLY | O_CLOEXEC);
        if (fd[i] < 0)
            create_file(kPath[i], CONFIG_FILE_SIZE);
    }
    if (fd[1] < 0 || fd[2] < 0) {
        std::printf("!! Unable to open config files\n");
        std::fflush(stdout);
        for (int i = 1; i <= 2; i++)
            if (fd[i] >= 0)
                ::close(fd[i]);
        return;
    }

    static uint8_t file[3][CONFIG_FILE_SIZE];   // mutex held
    bool valid[3] = {false, false, false};
    uint16_t gen[3] = {0, 0, 0};
    int fresh = 0; // files as create_file made them: a new store, not a loss
    for (int i = 1; i <= 2; i++) {
        int32_t got = read_file(fd[i], file[i]);
        if (got == static_cast<int32_t>(sizeof kNewFile - 1) && std::memcmp(file[i], kNewFile, sizeof kNewFile - 1) == 0)
            fresh++;
        bool crc_ok = got == CONFIG_FILE_SIZE && file_crc(file[i]) == get16(file[i]);
        if (!crc_ok)
            CONS_Printf("file %d fail!\n\r", i);
        gen[i] = get16(file[i] + 2);
        valid[i] = crc_ok && gen[i] >= CONFIG_GEN_FIRST && gen[i] <= CONFIG_GEN_LAST;
    }

    if (!valid[1] && !valid[2]) {
        ::close(fd[1]);
        ::close(fd[2]);
        if (!s.clearing) {
            if (fresh < 2)
                fault_log_note("Config: /home/config1 and /home/config2 both failed; every setting "
                           "returned to its default (**ConfigClearAll**)");
            ConfigClearAll();
            return;
        }
        // The files just rewritten empty still fail (a flash that takes no
        // writes): hold an empty image rather than rewrite them again.
        uint8_t blank[CONFIG_FILE_SIZE];
        empty_file(blank);
        take_image(s, blank);
        s.current = 1;
        s.held = true;
        return;
    }

    int cur;
    if (valid[1] && valid[2]) {
        if (gen[1] == CONFIG_GEN_LAST && gen[2] == CONFIG_GEN_FIRST)
            cur = 2;
        else if (gen[1] == CONFIG_GEN_FIRST && gen[2] == CONFIG_GEN_LAST)
            cur = 1;
        else
            cur = gen[2] > gen[1] ? 2 : 1;
    } else {
        cur = valid[1] ? 1 : 2;
    }
    take_image(s, file[cur]);
    s.current = cur;
    s.held = true;

    if (!valid[1] || !valid[2]) {
        int bad = 3 - cur;
        int wfd = plat_open(kPath[bad], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (wfd < 0) {
            CONS_Printf("recovery file open error!\n\r");
        } else {
            CONS_Printf("recovery config%d(fd=%d) from config%d(fd=%d)\n\r", bad, wfd, cur,
                        fd[cur]);
            int32_t w = write_file(wfd, file[cur]);
            CONS_Printf("recovery size=%d<-%d\n\r", w, CONFIG_FILE_SIZE);
            ::close(wfd);
        }
    }
    ::close(fd[1]);
    ::close(fd[2]);
}

// Loads when no image is held. Mutex held.
void ensure(Store& s)
{
    if (!s.held)
        load(s);
}

// 0 ok, 1 failed. A file of the right size is left alone; anything else
// is replaced by a one-line file that the next load repairs.
int create_file(const char* path, int32_t size)
{
    struct stat sb;
    if (plat_stat(path, &sb) == 0) {
        if (S_ISREG(sb.st_mode) && sb.st_size == size)
            return 0;
        CONS_Printf("_ConfigCreateFile: remove file\n\r");
        plat_unlink(path);
    }
    plat_mkdirs("/home", 0755);
    CONS_Printf("_ConfigCreateFile: create=%s\n\r", path);
    int fd = plat_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    ssize_t w = ::write(fd, kNewFile, sizeof kNewFile - 1);
    ::close(fd);
    return w == static_cast<ssize_t>(sizeof kNewFile - 1) ? 0 : 1;
}

// Appends a record. Mutex held, image held.
ConfigStatus add(Store& s, const char* name, const char* value)
{
    size_t sn = std::strlen(name), sv = std::strlen(value);
    if (sn > CONFIG_MAX_TEXT || sv > CONFIG_MAX_TEXT)
        return CONFIG_TOO_LONG;
    int32_t t = terminator(s.image);
    if (t < 0)
        return CONFIG_NO_ROOM;
    int32_t need = t + static_cast<int32_t>(sn + sv) + 10;
    int32_t size = static_cast<int32_t>(s.image.size());
    if (need >= size) {
        int32_t grown = need / kStep * kStep + kStep;
        if (grown > CONFIG_FILE_SIZE)
            return CONFIG_NO_ROOM;
        s.image.resize(static_cast<size_t>(grown), 0xFF);
    }
    uint8_t* p = &s.image[static_cast<size_t>(t)];
    std::memset(p, 0, static_cast<size_t>(need - t));
    p[0] = static_cast<uint8_t>(sn + 1);
    p[1] = static_cast<uint8_t>(sv + 1);
    std::memcpy(p + kRecHdr, name, sn + 1);
    std::memcpy(p + kRecHdr + sn + 1, value, sv + 1);
    s.dirty = true;
    return CONFIG_OK;
}

// Removes the record at off. Mutex held.
void remove_at(Store& s, int32_t off)
{
    int32_t len = rec_len(&s.image[static_cast<size_t>(off)]);
    int32_t size = static_cast<int32_t>(s.image.size());
    std::memmove(&s.image[static_cast<size_t>(off)], &s.image[static_cast<size_t>(off + len)],
                 static_cast<size_t>(size - off - len));
    std::memset(&s.image[static_cast<size_t>(size - len)], 0xFF, static_cast<size_t>(len));
    s.dirty = true;
}

} // namespace

uint16_t ConfigCrc16(uint16_t crc, const uint8_t* buf, int32_t len)
{
    const auto& t = kCrc.t;
    int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const uint8_t* p = buf + i;
        uint16_t c = static_cast<uint16_t>(crc ^ (p[0] | p[1] << 8));
        crc = static_cast<uint16_t>(t[7][c & 0xFF] ^ t[6][c >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                    t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < len; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ buf[i]) & 0xFF]);
    return crc;
}

void ConfigParamInit(void)
{
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    plat_mkdirs("/home", 0755);
    for (int i = 1; i <= 2; i++)
        if (create_file(kPath[i], CONFIG_FILE_SIZE) != 0)
            CONS_Printf("ConfigParamInit: ST1, open(%d) fail!\n\r", i);
    load(s);
    if (!s.held)
        CONS_Printf("!! Init, Unable to open config files");
}

ConfigStatus ConfigGetParam(const char* name, char* buf, uint16_t max)
{
    if (!name || !buf)
        return CONFIG_NOT_FOUND;
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    int32_t off = s.held ? find(s.image, name) : -1;
    if (off < 0)
        return CONFIG_NOT_FOUND;
    const uint8_t* rec = &s.image[static_cast<size_t>(off)];
    return copy_text(rec + kRecHdr + rec[0], rec[1], buf, max);
}

ConfigStatus ConfigSetParam(const char* name, const char* value)
{
    if (!name)
        return CONFIG_NOT_FOUND;
    size_t sn = std::strlen(name);
    size_t sv = value ? std::strlen(value) : 0;
    if (sn > CONFIG_MAX_TEXT || sv > CONFIG_MAX_TEXT)
        return CONFIG_TOO_LONG;
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    if (!s.held)
        return sv ? CONFIG_NO_ROOM : CONFIG_OK;
    int32_t off = find(s.image, name);
    if (off >= 0) {
        const uint8_t* rec = &s.image[static_cast<size_t>(off)];
        if (sv && rec[1] == sv + 1 && std::memcmp(rec + kRecHdr + rec[0], value, sv) == 0)
            return CONFIG_OK;
    }
    if (sv) {
        int32_t t = terminator(s.image);
        int32_t old = off >= 0 ? rec_len(&s.image[static_cast<size_t>(off)]) : 0;
        if (t < 0 || t - old + static_cast<int32_t>(sn + sv) + 10 >= CONFIG_FILE_SIZE)
            return CONFIG_NO_ROOM;
    }
    if (off >= 0)
        remove_at(s, off);
    return sv ? add(s, name, value) : CONFIG_OK;
}

int32_t ConfigCommit(void)
{
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    if (!s.held)
        return -1;
    if (!s.dirty)
        return 0;
    const char* path = kPath[s.current == 1 ? 2 : 1];
    int fd = plat_open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        CONS_Printf("-ConfigCommit: write error2=%d\n\r", -errno);
        return -1;   // the changes stay in memory
    }
    static uint8_t file[CONFIG_FILE_SIZE];   // mutex held
    std::memset(file, 0xFF, sizeof file);
    std::memcpy(file, s.image.data(), s.image.size());
    uint16_t gen = static_cast<uint16_t>(get16(file + 2) + 1);
    if (get16(file + 2) >= CONFIG_GEN_LAST)
        gen = CONFIG_GEN_FIRST;
    put16(file + 2, gen);
    put16(file, file_crc(file));
    int32_t w = write_file(fd, file);
    int err = errno;
    ::close(fd);
    bool ok = w == CONFIG_FILE_SIZE;
    if (!ok)
        CONS_Printf("-ConfigCommit: write error2=%d\n\r", w < 0 ? -err : -EIO);
    load(s);
    return ok ? 0 : -1;
}

ConfigStatus ConfigGetParamName(int32_t n, char* buf, uint16_t max)
{
    if (!buf || n < 1)
        return CONFIG_NOT_FOUND;
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    if (!s.held)
        return CONFIG_NOT_FOUND;
    int32_t size = static_cast<int32_t>(s.image.size());
    int32_t i = 0;
    for (int32_t off = kListStart; off + kRecHdr <= size;
         off += rec_len(&s.image[static_cast<size_t>(off)])) {
        const uint8_t* rec = &s.image[static_cast<size_t>(off)];
        if (rec[0] == 0)
            break;
        if (++i == n)
            return copy_text(rec + kRecHdr, rec[0], buf, max);
    }
    return CONFIG_NOT_FOUND;
}

int32_t ConfigClearAll(void)
{
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    CONS_Printf("**ConfigClearAll**\n");
    uint8_t file[CONFIG_FILE_SIZE];
    empty_file(file);
    plat_mkdirs("/home", 0755);
    for (int i = 1; i <= 2; i++) {
        int fd = plat_open(kPath[i], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        write_file(fd, file);
        ::close(fd);
    }
    bool was = s.clearing;
    s.clearing = true;
    load(s);
    s.clearing = was;
    return 0;
}

ConfigStatus ConfigAddParam(const char* name, const char* value)
{
    if (!name || !value)
        return CONFIG_NOT_FOUND;
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    if (!s.held)
        return CONFIG_NO_ROOM;
    return add(s, name, value);
}

ConfigStatus ConfigDeleteParam(const char* name)
{
    if (!name)
        return CONFIG_NOT_FOUND;
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    int32_t off = s.held ? find(s.image, name) : -1;
    if (off < 0)
        return CONFIG_NOT_FOUND;
    remove_at(s, off);
    return CONFIG_OK;
}

int32_t ConfigGetUsage(uint32_t* total, uint32_t* used)
{
    Store& s = st();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure(s);
    int32_t t = s.held ? terminator(s.image) : -1;
    if (t < 0)
        return 2;
    if (total)
        *total = CONFIG_FILE_SIZE;
    if (used)
        *used = static_cast<uint32_t>(t - kListStart);
    return 0;
}

int32_t configTestFuncWrite(int32_t which, int32_t offset, const uint8_t* buf, int32_t len)
{
    int32_t rc = -100;
    int fd = plat_open(kPath[which == 0 ? 1 : 2], O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        rc = -1;
    } else if (offset == -1) {
        std::vector<uint8_t> ff(CONFIG_FILE_SIZE, 0xFF);
        rc = write_file(fd, ff.data()) == CONFIG_FILE_SIZE ? CONFIG_FILE_SIZE : -3;
    } else if (offset >= 0 && offset < CONFIG_FILE_SIZE && buf && len > 0) {
        struct stat sb;
        if (::fstat(fd, &sb) != 0 || sb.st_size != CONFIG_FILE_SIZE) {
            rc = -4;
        } else {
            int32_t n = len < CONFIG_FILE_SIZE - offset ? len : CONFIG_FILE_SIZE - offset;
            ssize_t w = ::pwrite(fd, buf, static_cast<size_t>(n), offset);
            rc = w == n ? n : -5;
        }
    }
    if (fd >= 0)
        ::close(fd);
    CONS_Printf("configTestFuncWrite, return=%d\n", rc);
    return rc;
}
