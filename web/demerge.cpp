// The merged firmware image: its checks, its records' handling and its
// writer.
#include "web/demerge.h"

#include "gateway/board.h"
#include "gateway/linehw.h"
#include "platform/board.h"
#include "sys/bootenv.h"
#include "sys/cons.h"
#include "web/bytes.h"
#include "web/mergefile.h"
#include "web/runconfined.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

volatile uint8_t g_bUpgradeAbort = 0;

namespace
{

constexpr int PIECE = 16384;
constexpr mode_t FILE_MODE = 0644;
constexpr mode_t PROGRAM_MODE = 0755;
constexpr mode_t NODE_MODE = 0600;
constexpr uint32_t BOOTLDR_ADDR = 0;
constexpr uint32_t KERNEL_ADDR = 0x80000;
constexpr uint32_t NEW_ENV_ADDR = 0x3F2000;
constexpr uint32_t NEW_MAC_ADDR = 0x3F0000;
constexpr uint32_t NEW_BACKUP1 = 0x3F4000;
constexpr uint32_t NEW_BACKUP2 = 0x3F6000;
constexpr uint32_t ENV_PART = 8192;

int g_slotCache = -1;

void chmod_board(const char* path, mode_t mode)
{
    plat_chmod(path, mode);
}

bool exists(const char* path)
{
    struct stat st;
    return plat_stat(path, &st) == 0;
}

// Highest board issue that accepts a revision-0 image, or -1: no limit.
int issue_limit(const char* code)
{
    static const struct {
        const char* code;
        int limit;
    } table[] = {{"37C", 4}, {"38C", 2}, {"37J", 2}, {"37F", 2}, {"37E", 2}, {"37A", 2}, {"37L", 2}};
    for (const auto& e : table)
        if (std::strncmp(code, e.code, 4) == 0)
            return e.limit;
    return -1;
}

// A record name usable as one file name: not empty, no "/", no "..".
bool safe_name(const char* name)
{
    return name[0] && !std::strchr(name, '/') && !std::strstr(name, "..");
}

// The record's name: bytes up to the NUL within its allowed length (16
// when bytes 16-19 carry sizes or device numbers, else 20). False when
// the field has no NUL there.
bool record_name(const uint8_t* field, bool shared, char* out)
{
    size_t max = shared ? 16 : 20;
    const void* nul = std::memchr(field, 0, max);
    if (!nul && shared)
        return false;
    size_t n = nul ? (size_t)(static_cast<const uint8_t*>(nul) - field) : max;
    std::memcpy(out, field, n);
    out[n] = 0;
    return true;
}

// Free bytes of the file system holding dir (64 bits).
uint64_t free_bytes(const char* dir)
{
    struct statvfs vs;
    if (statvfs(plat_path(dir).c_str(), &vs) != 0)
        return 0;
    return (uint64_t)vs.f_bavail * vs.f_frsize;
}

struct Sink {
    int fd;
    const char* target;
    int pieces = 0;
    bool failed = false;
    uint32_t produced = 0;

    bool put(const uint8_t* p, int n)
    {
        int w = MergeFileWrite(fd, n, p);
        if (w != n) {
            DeMergePrint("DeMerge:: ExtractFromMergedFile - [%s] file write error [%d=%d] \r\n", target, n,
                         w);
            failed = true;
            return false;
        }
        produced += (uint32_t)n;
        if (++pieces > 200) {
            fsync(fd);
            pieces = 0;
        }
        usleep(10);
        return true;
    }
};

// Inflates exactly the record's size stored bytes (a gzip stream) until
// want bytes came out.
bool gunzip_record(int in, uint32_t size, uint32_t want, Sink* out)
{
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        DeMergePrint("DeMerge:: ExtractFromMergedFile - [%s] Zip file open error \r\n", out->target);
        return false;
    }
    std::vector<uint8_t> ibuf(PIECE), obuf(PIECE);
    uint32_t left = size;
    bool ended = false;
    while (out->produced < want && !ended && !out->failed) {
        if (zs.avail_in == 0) {
            if (left == 0)
                break;
            int ask = left < (uint32_t)PIECE ? (int)left : PIECE;
            int n = MergeFileRead(in, ask, ibuf.data());
            if (n <= 0)
                break;
            left -= (uint32_t)n;
            zs.next_in = ibuf.data();
            zs.avail_in = (uInt)n;
        }
        uint32_t room = want - out->produced;
        zs.next_out = obuf.data();
        zs.avail_out = room < (uint32_t)PIECE ? room : (uInt)PIECE;
        uInt asked = zs.avail_out;
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        int got = (int)(asked - zs.avail_out);
        if (got > 0)
            out->put(obuf.data(), got);
        else if (rc == Z_BUF_ERROR && zs.avail_in > 0)
            break;
    }
    inflateEnd(&zs);
    return out->produced == want && !out->failed;
}

bool copy_record(int in, uint32_t size, Sink* out)
{
    std::vector<uint8_t> buf(PIECE);
    int turns = 0;
    while (out->produced < size && !out->failed) {
        uint32_t left = size - out->produced;
        int ask = left < (uint32_t)PIECE ? (int)left : PIECE;
        int n = MergeFileRead(in, ask, buf.data());
        if (n <= 0) {
            if (++turns > 300)
                break;
            usleep(10);
            continue;
        }
        out->put(buf.data(), n);
    }
    return out->produced == size && !out->failed;
}

// Writes size bytes of the image to flash from addr, sector by sector.
uint32_t write_flash(int fd, uint32_t addr, uint32_t size, bool boot)
{
    uint32_t done = 0;
    while (done < size) {
        int64_t sector = bootenv_flash_sector_size(addr);
        if (sector <= 0)
            break;
        uint32_t piece = size - done < (uint64_t)sector ? size - done : (uint32_t)sector;
        std::vector<uint8_t> buf;
        try {
            buf.resize(piece);
        } catch (...) {
            break;
        }
        if (MergeFileRead(fd, (int)piece, buf.data()) != (int)piece)
            break;
        if (bootenv_flash_write(addr, piece, buf.data()) != (int64_t)piece)
            break;
        if (boot)
            DeMergePrint("DeMerge:: ARM Boot write [0x%08x] size %ld \r\n", addr, (long)piece);
        else
            DeMergePrint("DeMerge:: Kernel Flash write [0x%08x] size %ld \r\n", addr, (long)piece);
        usleep(50);
        addr += piece;
        done += piece;
    }
    return done;
}

// Moves the boot environment to its new place before a boot loader lands.
bool relocate_env(uint32_t env)
{
    std::vector<uint8_t> buf(2 * ENV_PART);
    int64_t below = bootenv_flash_sector_size(env - 1);
    if (below <= 0 || (uint64_t)below > env)
        return false;
    if (bootenv_flash_read(env - (uint32_t)below, ENV_PART, buf.data()) != ENV_PART) {
        DeMergePrint("DeMerge:: Bootldr Update MAC Write Fail!! \r\n");
        return false;
    }
    DeMergePrint("DeMerge:: Bootldr Update MAC Write success [%d]!! \r\n",
                 (int)bootenv_flash_write(NEW_MAC_ADDR, ENV_PART, buf.data()));
    if (bootenv_flash_read(env, ENV_PART, buf.data()) != ENV_PART) {
        DeMergePrint("DeMerge:: Bootldr Update Config Write Fail!! \r\n");
        return false;
    }
    DeMergePrint("DeMerge:: Bootldr Update Config Write success [%d]!! \r\n",
                 (int)bootenv_flash_write(NEW_ENV_ADDR, ENV_PART, buf.data()));
    int64_t envSector = bootenv_flash_sector_size(env);
    if (envSector <= 0)
        return false;
    uint32_t backup = env + (uint32_t)envSector;
    if (bootenv_flash_read(backup, 2 * ENV_PART, buf.data()) != 2 * ENV_PART) {
        DeMergePrint("DeMerge:: Bootldr Update Config backup Write Fail!! \r\n");
        return false;
    }
    bootenv_flash_write(NEW_BACKUP1, ENV_PART, buf.data());
    DeMergePrint("DeMerge:: Bootldr Update Config backup Write success [%d]!! \r\n",
                 (int)bootenv_flash_write(NEW_BACKUP2, ENV_PART, buf.data() + ENV_PART));
    bootenv_set("bootcmd", "bootvsp i");
    uint8_t ff[16];
    std::memset(ff, 0xFF, sizeof ff);
    DeMergePrint("DeMerge:: Erase old env backup sector [0x%08x:%d]!! \r\n", backup,
                 (int)bootenv_flash_write(backup, sizeof ff, ff));
    return true;
}

// Writes "/etc/autoload" through a temporary file, synced, then renamed.
bool write_autoload(const char* slot)
{
    const char* tmp = "/etc/autoload.new";
    int fd = plat_open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0)
        return false;
    int n = (int)std::strlen(slot);
    bool ok = MergeFileWrite(fd, n, slot) == n && fchmod(fd, FILE_MODE) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && plat_rename(tmp, AUTOLOAD_PATH) == 0)
        return true;
    plat_unlink(tmp);
    return false;
}

// Records a device node of the board: the board's devices are not this
// machine's, so the node's path under the root holds a regular file (0600)
// naming its kind and numbers ("b 8 1"), replacing whatever was there;
// nothing is made with mknod.
void make_node(const char* path, bool block, unsigned major_, unsigned minor_, const char* name)
{
    plat_mkdirs("/dev", 0755); // always there on the board
    plat_unlink(path);
    char text[32];
    int n = std::snprintf(text, sizeof text, "%c %u %u\n", block ? 'b' : 'c', major_, minor_);
    int fd = plat_open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NODE_MODE);
    bool ok = fd >= 0 && MergeFileWrite(fd, n, text) == n;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok && fd >= 0)
        plat_unlink(path);
    if (block)
        DeMergePrint(ok ? "DeMerge:: Make Block Device [%s] success\r\n"
                        : "DeMerge:: Make Block Device [%s] error \r\n",
                     name);
    else
        DeMergePrint(ok ? "DeMerge:: Make Character Device [%s] success\r\n"
                        : "DeMerge:: Make Character Device [%s] error \r\n",
                     name);
}

struct Record {
    uint16_t type;
    uint16_t compressed;
    char version[4];
    uint8_t name[20];
    uint32_t size;
};

struct Unpack {
    const char* dir;
    const char* image;
    int fd;
    long fileSize;
    bool boot = false, kernel = false;
    std::string last; // the previous record's target
};

bool extract(Unpack* u, const Record& r, const char* target)
{
    u->last = target;
    return ExtractFromMergedFile(&u->fd, target, r.size, r.compressed, u->image, r.name) == 1;
}

bool apply_flash(Unpack* u, const Record& r, bool boot)
{
    if (boot) {
        int64_t env = bootenv_env_addr();
        DeMergePrint("DeMerge:: Bootldr Get Env Addr [0x%08x] \r\n", (uint32_t)env);
        if (env < 0)
            return false;
        if ((uint32_t)env != NEW_ENV_ADDR && !relocate_env((uint32_t)env))
            return false;
    }
    uint32_t addr = boot ? BOOTLDR_ADDR : KERNEL_ADDR;
    uint32_t done = write_flash(u->fd, addr, r.size, boot);
    if (done != r.size) {
        DeMergePrint(boot ? "DeMerge:: ARM Boot Update Fail!! [%ld <==> %ld] \r\n"
                          : "DeMerge::Kernel Flash Update Fail!! [%ld <==> %ld] \r\n",
                     (long)done, (long)r.size);
        return false;
    }
    DeMergePrint(boot ? "DeMerge:: ARM Boot Update Success!! \r\n"
                      : "DeMerge:: Kernel Flash Update Success!! \r\n");
    if (boot)
        u->boot = true;
    else
        u->kernel = true;
    return true;
}

bool apply_approm(Unpack* u, const Record& r)
{
    bool slot1InUse = GetCurrentWorkingImageCached() == 1;
    const char* target = slot1InUse ? APP_SLOT2 : APP_SLOT1;
    const char* checkDir = slot1InUse ? HTTP_DIR : "/home";
    uint64_t need = r.compressed == 1 ? be32(r.name + 16) : r.size;
    uint64_t avail = free_bytes(checkDir);
    struct stat st;
    if (plat_stat(target, &st) == 0)
        avail += (uint64_t)st.st_size;
    if (avail <= need) {
        DeMergePrint("DeMerge:: [APPROM] Not enought free size [%ld <==> %ld] \r\n", (long)need, (long)avail);
        return false;
    }
    usleep(10);
    if (exists(target))
        MergeFileRemove(target);
    if (!extract(u, r, target)) {
        DeMergePrint("DeMerge:: Merged File [%s] extract error \r\n", target);
        return false;
    }
    DeMergePrint("DeMerge:: Merged File [%s] extract success \r\n", target);
    chmod_board(target, PROGRAM_MODE);
    if (!write_autoload(target)) {
        DeMergePrint("DeMerge:: Autoload Config file open error! \r\n");
        return false;
    }
    DeMergePrint("DeMerge:: new executable rom is the %s \r\n", target);
    return true;
}

// The file and node names of an /etc or /home record; false (printed) when
// either cannot be one file name.
bool named_record_names(const Record& r, bool home, char* name, char* node)
{
    bool shared = r.compressed == 1 || home;
    if (!record_name(r.name, shared, name) || !safe_name(name)) {
        DeMergePrint("DeMerge:: Merged File [%d] unsafe record name \r\n", r.type);
        return false;
    }
    // The node name: the record name cut at its first ".ko".
    std::strcpy(node, name);
    if (char* ko = std::strstr(node, ".ko"))
        *ko = 0;
    if (home && (r.name[16] != 0 || r.name[18] != 0) && !safe_name(node)) {
        DeMergePrint("DeMerge:: Merged File [%d] unsafe record name \r\n", r.type);
        return false;
    }
    return true;
}

// A web pack's four version bytes fill its file name: any byte but "/"
// keeps that one name in the unpack folder.
bool html_version_ok(const Record& r)
{
    if (std::memchr(r.version, '/', sizeof r.version)) {
        DeMergePrint("DeMerge:: Merged File [%d] unsafe record name \r\n", r.type);
        return false;
    }
    return true;
}

bool apply_named(Unpack* u, const Record& r, bool home)
{
    char name[21], node[21];
    if (!named_record_names(r, home, name, node))
        return false;
    bool wantBlock = home && r.name[16] != 0;
    bool wantChar = home && r.name[18] != 0;
    char target[64];
    std::snprintf(target, sizeof target, home ? "/home/%s" : "/etc/%s", name);
    plat_mkdirs(home ? "/home" : "/etc", 0755);
    if (exists(target))
        MergeFileRemove(target);
    if (!extract(u, r, target))
        return false;
    DeMergePrint("DeMerge:: Merged File [%s] extract success \r\n", target);
    char path[64];
    if (wantBlock) {
        std::snprintf(path, sizeof path, "/dev/%sb", node);
        make_node(path, true, r.name[16], r.name[17], path);
    }
    if (wantChar) {
        std::snprintf(path, sizeof path, "/dev/%sc", node);
        make_node(path, false, r.name[18], r.name[19], path);
    }
    return true;
}

bool apply_html(Unpack* u, const Record& r)
{
    if (!html_version_ok(r))
        return false;
    char target[300];
    std::snprintf(target, sizeof target, "%s/GS37Q%c%c%c%c.rom", u->dir, r.version[0], r.version[1],
                  r.version[2], r.version[3]);
    if (!extract(u, r, target))
        return false;
    if (ExtractHtmlPack(target))
        DeMergePrint("DeMerge:: Merged File [%s] extract success \r\n", target);
    else
        DeMergePrint("DeMerge:: Merged File [%s] extract fail \r\n", target);
    MergeFileRemove(target);
    return true;
}

bool apply_script(Unpack* u, const Record& r)
{
    const char* target = "/home/http/execute.sh";
    if (!RunConfinedAvailable()) {
        DeMergePrint("DeMerge:: Shell Script [%s] refused: no confined shell \r\n", target);
        return false;
    }
    if (!extract(u, r, target)) {
        DeMergePrint("DeMerge:: Shell Script [%s] Write Fail!!!!  \r\n", target);
        return false;
    }
    int status = RunConfinedScript(target);
    MergeFileRemove(target);
    if (status != 0) {
        DeMergePrint("DeMerge:: Shell Script [%s] exit status %d \r\n", target, status);
        DeMergePrint("DeMerge:: Shell Script [%s] Write Fail!!!!  \r\n", target);
        return false;
    }
    DeMergePrint("DeMerge:: Shell Script [%s] Write success  \r\n", target);
    return true;
}

bool apply_tar(Unpack* u, const Record& r)
{
    const char* target = "/execute.tar";
    if (!extract(u, r, target)) {
        DeMergePrint("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", target);
        return false;
    }
    bool ok = RunTarExtract(target, TAR_DIR);
    MergeFileRemove(target);
    if (!ok) {
        DeMergePrint("DeMerge:: TAR [%s] refused or failed \r\n", target);
        return false;
    }
    DeMergePrint("DeMerge:: TAR [%s] Write success  \r\n", target);
    return true;
}

bool apply_record(Unpack* u, const Record& r)
{
    char target[300];
    switch (r.type) {
    case MERGE_TYPE_BOOTLDR:
        return apply_flash(u, r, true);
    case MERGE_TYPE_KERNEL:
        return apply_flash(u, r, false);
    case MERGE_TYPE_BOOTAPP:
        std::snprintf(target, sizeof target, "%s/bootapp.rom", u->dir);
        if (!extract(u, r, target))
            return false;
        DeMergePrint("DeMerge:: Merged File [%s] extract success \r\n", target);
        return true;
    case MERGE_TYPE_VSP:
        DeMergePrint("DeMerge:: Currently doesnot support VSP upgrade \r\n");
        return false;
    case MERGE_TYPE_CSP:
        DeMergePrint("DeMerge:: Currently doesnot support CSP upgrade \r\n");
        return false;
    case MERGE_TYPE_HTML:
        return apply_html(u, r);
    case MERGE_TYPE_APPROM:
        return apply_approm(u, r);
    case MERGE_TYPE_ETC:
        return apply_named(u, r, false);
    case MERGE_TYPE_HOME:
        return apply_named(u, r, true);
    case MERGE_TYPE_SCRIPT:
        return apply_script(u, r);
    case MERGE_TYPE_TAR:
        return apply_tar(u, r);
    case MERGE_TYPE_THIRDPARTY:
        std::snprintf(target, sizeof target, "%s/thirdparty.rom", HTTP_DIR);
        if (!extract(u, r, target)) {
            DeMergePrint("DeMerge:: TAR [%s] Write Fail!!!!  \r\n", target);
            return false;
        }
        DeMergePrint("DeMerge:: TAR [%s] Write success  \r\n", target);
        ProcessThirdPartyRom(target, r.size);
        usleep(10);
        MergeFileRemove(target);
        return true;
    default: {
        // No handler: step over its data to the next record.
        long at = MergeFileSeek(u->fd, 0, SEEK_CUR);
        DeMergePrint("DeMerge:: Merged File [%d] unknown type skipped \r\n", r.type);
        return MergeFileSeek(u->fd, at + (long)r.size, SEEK_SET) == at + (long)r.size;
    }
    }
}

// Reads the record header at the descriptor's position: false (printed)
// on a short read or a bad magic; *at gets the offset of its data.
bool read_record(Unpack* u, Record* r, long* at)
{
    uint8_t h[MERGE_RECORD_HEADER_SIZE];
    if (MergeFileRead(u->fd, sizeof h, h) != (int)sizeof h) {
        DeMergePrint("DeMerge:: Merged File [%s] Header read error \r\n", u->last.c_str());
        return false;
    }
    r->type = be16(h + 4);
    r->compressed = be16(h + 6);
    std::memcpy(r->version, h + 8, 4);
    std::memcpy(r->name, h + 12, 20);
    r->size = be32(h + 32);
    if (std::memcmp(h, "ALYH", 4) != 0) {
        DeMergePrint("DeMerge:: Merged File [%d] MAGIC mismatch error \r\n", r->type);
        return false;
    }
    *at = MergeFileSeek(u->fd, 0, SEEK_CUR);
    if (*at < 0 || (long)r->size > u->fileSize - *at) {
        DeMergePrint("DeMerge:: Merged File [%d] record size %u past the image end \r\n", r->type, r->size);
        return false;
    }
    return true;
}

// Looks at every record before the first is applied: headers, sizes,
// types this board refuses, names that build paths, and the members of a
// plain tar record. A refused image then changes nothing.
bool check_records(Unpack* u, int count)
{
    if (MergeFileSeek(u->fd, MERGE_HEADER_SIZE, SEEK_SET) != MERGE_HEADER_SIZE)
        return false;
    for (int i = 0; i < count; ++i) {
        Record r;
        long at;
        if (!read_record(u, &r, &at))
            return false;
        char name[21], node[21];
        bool ok = true;
        switch (r.type) {
        case MERGE_TYPE_VSP:
            DeMergePrint("DeMerge:: Currently doesnot support VSP upgrade \r\n");
            ok = false;
            break;
        case MERGE_TYPE_CSP:
            DeMergePrint("DeMerge:: Currently doesnot support CSP upgrade \r\n");
            ok = false;
            break;
        case MERGE_TYPE_HTML:
            ok = html_version_ok(r);
            break;
        case MERGE_TYPE_ETC:
        case MERGE_TYPE_HOME:
            ok = named_record_names(r, r.type == MERGE_TYPE_HOME, name, node);
            break;
        case MERGE_TYPE_TAR:
            if (r.compressed != 1 && !TarMembersSafe(u->fd, (uint64_t)at, r.size)) {
                DeMergePrint("DeMerge:: TAR [%s] refused: a member is not a file, folder or inner link \r\n",
                             "/execute.tar");
                ok = false;
            }
            break;
        default:
            break;
        }
        if (!ok || MergeFileSeek(u->fd, at + (long)r.size, SEEK_SET) != at + (long)r.size)
            return false;
    }
    return true;
}

int run_records(Unpack* u, int count)
{
    if (!check_records(u, count))
        return 0;
    if (MergeFileSeek(u->fd, MERGE_HEADER_SIZE, SEEK_SET) != MERGE_HEADER_SIZE)
        return 0;
    for (int i = 0; i < count; ++i) {
        Record r;
        long at;
        if (!read_record(u, &r, &at))
            return 0;
        if (!apply_record(u, r))
            return 0;
        // Every handler leaves the descriptor behind the record's data.
        if (MergeFileSeek(u->fd, at + (long)r.size, SEEK_SET) != at + (long)r.size)
            return 0;
        usleep(10);
    }
    return 1;
}

} // namespace

void DeMergeResetSlotCache()
{
    g_slotCache = -1;
}

uint32_t MergeFileCrc(int fd, long start, long* length)
{
    long end = MergeFileSeek(fd, 0, SEEK_END);
    long count = end - start;
    uLong crc = crc32(0L, Z_NULL, 0);
    if (count < 0 || MergeFileSeek(fd, start, SEEK_SET) != start) {
        if (length)
            *length = -1;
        MergeFileSeek(fd, 0, SEEK_SET);
        return (uint32_t)crc;
    }
    std::vector<uint8_t> buf(PIECE);
    long left = count;
    int pieces = 0, empty = 0;
    while (left > 0) {
        int ask = left < PIECE ? (int)left : PIECE;
        int n = MergeFileRead(fd, ask, buf.data());
        if (n <= 0) {
            fsync(fd);
            if (++empty >= 51) {
                count = -1;
                break;
            }
            continue;
        }
        empty = 0;
        crc = crc32(crc, buf.data(), (uInt)n);
        left -= n;
        usleep(10);
        if (++pieces > 200) {
            fsync(fd);
            pieces = 0;
        }
    }
    if (length)
        *length = count;
    MergeFileSeek(fd, 0, SEEK_SET);
    return (uint32_t)crc;
}

int ExtractFromMergedFile(int* fd, const char* target, uint32_t size, uint16_t compressed,
                          const char* imagePath, const uint8_t* nameField)
{
    if (!target) {
        DeMergePrint("DeMerge:: ExtractFromMergedFile - Invalid file name \r\n");
        return 0;
    }
    int out = MergeFileOpen(target, O_RDWR | O_CREAT);
    if (out < 0) {
        DeMergePrint("DeMerge:: ExtractFromMergedFile - [%s] file open error \r\n", target);
        return 0;
    }
    long start = MergeFileSeek(*fd, 0, SEEK_CUR);
    Sink sink{out, target};
    bool ok;
    uint32_t want = size;
    if (compressed == 1) {
        if (!imagePath || !nameField) {
            MergeFileClose(out);
            MergeFileRemove(target);
            DeMergePrint("DeMerge:: ExtractFromMergedFile - [%s] Zip Info is not included \r\n", target);
            return 0;
        }
        want = be32(nameField + 16);
        ok = gunzip_record(*fd, size, want, &sink);
    } else {
        ok = copy_record(*fd, size, &sink);
    }
    fsync(out);
    if (compressed == 1 && MergeFileSeek(*fd, start + (long)size, SEEK_SET) != start + (long)size) {
        DeMergePrint("DeMerge:: After Unzip, File seek Fail - [%s] \r\n", imagePath);
        ok = false;
    }
    MergeFileClose(out);
    chmod_board(target, FILE_MODE);
    if (ok) {
        DeMergePrint("DeMerge:: ExtractFromMergedFile - [%s] [%d]file extraction success \r\n", target,
                     (int)size);
        return 1;
    }
    DeMergePrint("DeMerge:: ExtractFromMergedFile - [%s] file extraction fail \r\n", target);
    MergeFileRemove(target);
    return 0;
}

int GetCurrentWorkingImage()
{
    char buf[1024] = {};
    int fd = plat_open(AUTOLOAD_PATH, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        int got = 0;
        while (got < 1023) {
            int n = MergeFileRead(fd, 1023 - got, buf + got);
            if (n <= 0)
                break;
            got += n;
        }
        MergeFileClose(fd);
    }
    DeMergePrint("Current Working Image is %s\r\n", buf);
    return std::strcmp(buf, APP_SLOT1) == 0 ? 1 : 2;
}

int GetCurrentWorkingImageCached()
{
    if (g_slotCache < 0)
        g_slotCache = GetCurrentWorkingImage();
    return g_slotCache;
}

void ProcessThirdPartyRom(const char*, uint32_t) {}

int DeMergeFile(const char* unpackDir, const char* imagePath, int remove)
{
    if (!unpackDir || !imagePath) {
        DeMergePrint("DeMerge:: DeMergeFile() Arg error \r\n");
        return 0;
    }
    int fd = MergeFileOpen(imagePath, O_RDONLY);
    if (fd < 0)
        return 0;
    Unpack u{unpackDir, imagePath, fd, 0, false, false, {}};
    int result = 0;
    uint8_t h[MERGE_HEADER_SIZE];
    if (MergeFileRead(fd, sizeof h, h) != (int)sizeof h) {
        DeMergePrint("DeMerge:: Merged File read error \r\n");
    } else {
        int limit = issue_limit(g_acImageCode);
        if (h[10] == 0 && limit >= 0 && g_oBoardIssue > limit) {
            MergeFileClose(fd);
            if (remove)
                MergeFileRemove(imagePath);
            g_bUpgradeAbort = 1;
            CONS_Printf("DeMerge:: mismatch g_oBoardIssue(%d) with Revision(%d)\r\n", g_oBoardIssue, h[10]);
            return -2;
        }
        long counted = 0;
        uint32_t crc = MergeFileCrc(fd, MERGE_HEADER_SIZE, &counted);
        uint32_t storedCrc = be32(h + 28), storedLen = be32(h + 24);
        if (crc != storedCrc || counted < 0 || (uint64_t)counted != storedLen) {
            DeMergePrint("DeMerge:: Merged File CRC error CRC [%08x <> %08x] size [%d <> %d] \r\n", crc,
                         storedCrc, (int)storedLen, (int)counted);
        } else {
            u.fileSize = MERGE_HEADER_SIZE + counted;
            result = run_records(&u, be16(h + 16));
        }
    }
    MergeFileClose(u.fd);
    if (remove)
        MergeFileRemove(imagePath);
    if (u.boot || u.kernel) {
        std::printf("DeMergeFile: update, boot=%d, kernel=%d\n\r", u.boot ? 1 : 0, u.kernel ? 1 : 0);
        std::fflush(stdout);
        bootenv_set("CSP_sdram_base", "16");
        bootenv_set("CSP_sdram_size", "16");
    }
    return result;
}

long MergeAddFile(int fd, const char* path, uint16_t type, uint16_t compressed, const char* version,
                  const uint8_t* name)
{
    if (!path)
        return -1;
    uint8_t h[MERGE_RECORD_HEADER_SIZE] = {};
    std::memcpy(h, "ALYH", 4);
    put16(h + 4, type);
    put16(h + 6, compressed);
    if (version)
        std::memcpy(h + 8, version, 4);
    if (name)
        std::memcpy(h + 12, name, 20);
    if (type == MERGE_TYPE_ETC || type == MERGE_TYPE_HOME) {
        const char* slash = std::strrchr(path, '/');
        if (!slash || std::strlen(slash + 1) > 20)
            return -1;
        size_t n = std::strlen(slash + 1);
        // The name ends within its first 16 bytes when the field is shared.
        bool shared = compressed == 1 || type == MERGE_TYPE_HOME;
        if (n == 0 || (shared && n >= 16))
            return -1;
        std::memset(h + 12, 0, shared ? 16 : 20);
        std::memcpy(h + 12, slash + 1, n);
    }
    int in = MergeFileOpen(path, O_RDONLY);
    if (in < 0)
        return -1;
    long size = MergeFileSeek(in, 0, SEEK_END);
    MergeFileSeek(in, 0, SEEK_SET);
    if (size < 0 || size > 0xFFFFFFFFL) {
        MergeFileClose(in);
        return -1;
    }
    put32(h + 32, (uint32_t)size);
    if (MergeFileWrite(fd, sizeof h, h) != (int)sizeof h) {
        MergeFileClose(in);
        return -1;
    }
    std::vector<uint8_t> buf(PIECE);
    long left = size;
    while (left > 0) {
        int ask = left < PIECE ? (int)left : PIECE;
        if (MergeFileRead(in, ask, buf.data()) != ask || MergeFileWrite(fd, ask, buf.data()) != ask) {
            MergeFileClose(in);
            return -1;
        }
        left -= ask;
        usleep(10);
    }
    MergeFileClose(in);
    return size;
}

int MakeMergeFile(const MergeList* list, int count, const char* tempDir)
{
    if (!list || !list->target[0] || count < 0 || count > MERGE_LIST_MAX)
        return 0;
    int out = MergeFileOpen(list->target, O_RDWR | O_CREAT);
    if (out < 0)
        return 0;
    char tmp[300];
    if (tempDir)
        std::snprintf(tmp, sizeof tmp, "%s/%s", tempDir, "MergeTemp.dat");
    else
        std::snprintf(tmp, sizeof tmp, "%s", "MergeTemp.dat");
    int t = MergeFileOpen(tmp, O_RDWR | O_CREAT);
    int result = 0;
    if (t >= 0) {
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const MergeListFile& f = list->files[i];
            ok = MergeAddFile(t, f.path, f.type, f.compressed, f.hasVersion ? f.version : nullptr,
                              f.hasName ? f.name : nullptr) >= 0;
        }
        long len = 0;
        uint32_t crc = ok ? MergeFileCrc(t, 0, &len) : 0;
        if (ok && len > 0) {
            uint8_t h[MERGE_HEADER_SIZE] = {};
            std::memcpy(h, "OrvanROM", 8);
            h[10] = list->revision;
            put16(h + 16, (uint16_t)count);
            put32(h + 24, (uint32_t)len);
            put32(h + 28, crc);
            ok = MergeFileSeek(out, 0, SEEK_SET) == 0 && MergeFileWrite(out, sizeof h, h) == (int)sizeof h;
            std::vector<uint8_t> buf(PIECE);
            long left = len;
            while (ok && left > 0) {
                int ask = left < PIECE ? (int)left : PIECE;
                ok = MergeFileRead(t, ask, buf.data()) == ask && MergeFileWrite(out, ask, buf.data()) == ask;
                left -= ask;
                usleep(10);
            }
            result = ok && left == 0 ? 1 : 0;
        }
        MergeFileClose(t);
        MergeFileRemove(tmp);
    }
    MergeFileClose(out);
    if (!result)
        MergeFileRemove(list->target);
    return result;
}
