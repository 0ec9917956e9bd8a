// Retrying file helpers and the web and prompt packs.
#include "web/mergefile.h"

#include "platform/board.h"
#include "web/bytes.h"
#include "sys/cons.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MERGE_RETRIES = 51;
constexpr int MERGE_PIECE = 16384;
constexpr int PACK_END_DATA = 200;
constexpr size_t PACK_NAME_MAX = 255;
constexpr size_t PACK_PATH_MAX = 255;
constexpr size_t LIST_NAME_MAX = 127;
// Every file the helpers open or create: read and write for the owner,
// read for everyone.
constexpr mode_t FILE_MODE = 0644;

int chmod_board(const char* path)
{
    return plat_chmod(path, FILE_MODE);
}

bool read_exact(int fd, void* buf, int len)
{
    return MergeFileRead(fd, len, buf) == len;
}

// Removes the file of a path if it can be opened, then creates it anew.
int create_fresh(const char* path)
{
    int fd = plat_open(path, O_RDONLY);
    if (fd >= 0) {
        close(fd);
        MergeFileRemove(path);
    }
    return MergeFileOpen(path, O_RDWR | O_CREAT);
}

// Copies len bytes of the pack into the file; a short pack is accepted
// only for the end entry (the bytes that are there are kept).
bool copy_entry(int pack, int out, uint32_t len, bool isEnd, std::vector<uint8_t>& buf)
{
    while (len > 0) {
        int piece = len < (uint32_t)MERGE_PIECE ? (int)len : MERGE_PIECE;
        int n = MergeFileRead(pack, piece, buf.data());
        if (n <= 0)
            return isEnd;
        if (MergeFileWrite(out, n, buf.data()) != n)
            return false;
        len -= (uint32_t)n;
    }
    return true;
}

int extract_pack(const char* pack, bool prompt, int set)
{
    if (!pack)
        return 0;
    int fd = MergeFileOpen(pack, O_RDONLY);
    if (fd < 0) {
        if (prompt)
            MergeFileRemove(pack);
        return 0;
    }
    const char* endName = prompt ? "prompt.ver" : "zHtmlEnd.dat";
    bool ok = true;
    uint8_t hdr[6];
    MergeFileSeek(fd, 0, SEEK_SET);
    if (!read_exact(fd, hdr, 2)) {
        if (prompt)
            DeMergePrint(" VSF Prompt File %s V File Num Read error!\r\n", pack);
        ok = false;
    }
    int count = ok ? (hdr[0] << 8 | hdr[1]) : 0;
    std::vector<uint8_t> buf(MERGE_PIECE);
    while (ok && count > 0) {
        char name[PACK_NAME_MAX + 1];
        if (!read_exact(fd, hdr, 6)) {
            ok = false;
            break;
        }
        int nameLen = (hdr[0] << 8 | hdr[1]) - 4;
        uint32_t size = (uint32_t)hdr[2] << 24 | (uint32_t)hdr[3] << 16 | hdr[4] << 8 | hdr[5];
        if (nameLen <= 0 || nameLen > (int)PACK_NAME_MAX || !read_exact(fd, name, nameLen)) {
            ok = false;
            break;
        }
        name[nameLen] = 0;
        if (strlen(name) != (size_t)nameLen || strchr(name, '/') || !strcmp(name, ".") ||
            !strcmp(name, "..")) {
            ok = false;
            break;
        }
        bool isEnd = strcmp(name, endName) == 0;
        uint32_t dataLen = isEnd ? PACK_END_DATA : size;
        char target[PACK_PATH_MAX + 2];
        int tl = prompt ? snprintf(target, sizeof target, "%s/%d/%s", PROMPT_DIR, set, name)
                        : snprintf(target, sizeof target, "%s/%s", HTTP_DIR, name);
        if (tl < 0 || (size_t)tl > PACK_PATH_MAX) {
            ok = false;
            break;
        }
        int out = create_fresh(target);
        if (out < 0) {
            if (prompt)
                DeMergePrint(" VSF Prompt %s open error from merge file \r\n", target);
            ok = false;
            break;
        }
        bool entryOk = copy_entry(fd, out, dataLen, isEnd, buf);
        if (prompt)
            fsync(out);
        MergeFileClose(out);
        if (!entryOk) {
            MergeFileRemove(target);
            ok = false;
            break;
        }
        if (prompt)
            DeMergePrint(" VSF Prompt %s is extracted from merge file \r\n", target);
        if (isEnd)
            break;
        usleep(2);
        --count;
    }
    MergeFileClose(fd);
    if (prompt) {
        if (ok)
            DeMergePrint(" VSF Prompt File Extract Success!\r\n");
        MergeFileRemove(pack);
    }
    return ok ? 1 : 0;
}

} // namespace

int MergeFileOpen(const char* path, int flags)
{
    if (!path)
        return -1;
    if (flags == (O_RDWR | O_CREAT)) {
        int fd = plat_open(path, O_RDONLY);
        if (fd < 0) {
            chmod_board(path);
            fd = plat_open(path, O_RDONLY);
        }
        if (fd >= 0) {
            close(fd);
            MergeFileRemove(path);
        } else if (errno == ELOOP || errno == EINVAL) {
            // A link, device node or FIFO there is no file to keep: its
            // entry goes, and a regular file is made in its place.
            plat_unlink(path);
        }
    }
    int fd = plat_open(path, flags, FILE_MODE);
    if (fd < 0) {
        chmod_board(path);
        fd = plat_open(path, flags, FILE_MODE);
    }
    if (fd >= 0)
        fchmod(fd, FILE_MODE);
    return fd;
}

int MergeFileRead(int fd, int length, void* buf)
{
    int r = -1;
    for (int i = 0; i < MERGE_RETRIES; ++i) {
        r = (int)read(fd, buf, length);
        if (r >= 0)
            return r;
        DeMergePrint("DeMerge:: MergeFileRead - Read Error \r\n");
        usleep(2);
    }
    return r;
}

int MergeFileWrite(int fd, int length, const void* buf)
{
    if (length == 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(buf);
    int done = 0;
    int r = -1;
    for (int i = 0; i < MERGE_RETRIES && done < length; ++i) {
        r = (int)write(fd, p + done, length - done);
        if (r < 0) {
            usleep(2);
            continue;
        }
        done += r;
    }
    if (done == length)
        return length;
    return r < 0 ? r : -1;
}

long MergeFileSeek(int fd, long offset, int whence)
{
    return (long)lseek(fd, offset, whence);
}

int MergeFileClose(int fd)
{
    return close(fd);
}

int MergeFileRemove(const char* path)
{
    chmod_board(path);
    int r = plat_unlink(path);
    if (r < 0)
        DeMergePrint(" MergeFileRemove error [%d]!\r\n", errno);
    return r;
}

int MergeFileCopy(const char* src, const char* dst, int removeSrc)
{
    if (!src || !dst)
        return 0;
    int in = MergeFileOpen(src, O_RDONLY);
    if (in < 0)
        return 0;
    int out = create_fresh(dst);
    if (out < 0) {
        close(in);
        return 0;
    }
    long left = MergeFileSeek(in, 0, SEEK_END);
    MergeFileSeek(in, 0, SEEK_SET);
    std::vector<uint8_t> buf(MERGE_PIECE);
    int turns = 0;
    while (left > 0) {
        ++turns;
        int piece = left < MERGE_PIECE ? (int)left : MERGE_PIECE;
        int n = MergeFileRead(in, piece, buf.data());
        if (n <= 0) {
            if (turns > 200)
                break;
            usleep(10);
            continue;
        }
        int w = MergeFileWrite(out, n, buf.data());
        if (w > 0)
            left -= w;
        if (w > 0 && turns > 200) {
            usleep(10);
            fsync(out);
            turns = 0;
        }
    }
    close(in);
    close(out);
    if (left > 0)
        return 0;
    if (removeSrc == 1)
        MergeFileRemove(src);
    return 1;
}

void DeMergePrint(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (line[0])
        CONS_Printf("%s", line);
}

uint32_t GetFreeDiskSize(const char* dir)
{
    if (!dir)
        return 0;
    std::string host = plat_path(dir);
    DIR* d = opendir(host.c_str());
    if (!d)
        return 0;
    closedir(d);
    struct statvfs vs;
    if (statvfs(host.c_str(), &vs) != 0)
        return 0;
    return (uint32_t)((uint64_t)vs.f_bfree * vs.f_bsize);
}

int ExtractHtmlPack(const char* packPath)
{
    return extract_pack(packPath, false, 0);
}

int ExtractPromptPack(int set, const char* packPath)
{
    return extract_pack(packPath, true, set);
}

int MakeHtmlMergeFile(const char* srcDir, const char* target, int kind)
{
    if (!srcDir || !target) {
        DeMergePrint(" MakeHtmlMergeFile [D:%lx F:%lx] Pointer error !\r\n",
                     (unsigned long)(uintptr_t)srcDir, (unsigned long)(uintptr_t)target);
        return 0;
    }
    DeMergePrint(" MakeHtmlMergeFile [D:%s F:%s] !\r\n", srcDir, target);
    const char* endName = kind == 1 ? "prompt.ver" : "zHtmlEnd.dat";
    std::string host = plat_path(srcDir);
    DIR* d = opendir(host.c_str());
    if (!d) {
        DeMergePrint(" MakeHtmlMergeFile open dir [%s] error !\r\n", srcDir);
        return 0;
    }
    std::vector<std::string> files;
    bool hasEnd = false;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (strlen(e->d_name) > LIST_NAME_MAX)
            continue;
        DeMergePrint(" MakeHtmlMergeFile Add file [%s] !\r\n", e->d_name);
        files.emplace_back(e->d_name);
        if (files.back() == endName)
            hasEnd = true;
    }
    closedir(d);

    int out = MergeFileOpen(target, O_RDWR | O_CREAT);
    if (out < 0) {
        DeMergePrint(" MakeHtmlMergeFile open Target file [%s] error !\r\n", target);
        return 0;
    }
    bool ok = true;
    uint8_t hdr[6];
    put16(hdr, (uint16_t)files.size());
    if (MergeFileWrite(out, 2, hdr) != 2) {
        DeMergePrint(" MakeHtmlMergeFile write Target file [%s] error - 1 !\r\n", target);
        ok = false;
    }
    for (size_t i = 0; ok && i < files.size(); ++i) {
        const std::string& nm = files[i];
        std::string path = std::string(srcDir) + "/" + nm;
        int in = MergeFileOpen(path.c_str(), O_RDONLY);
        if (in < 0) {
            DeMergePrint(" MakeHtmlMergeFile open file [%s] error !\r\n", path.c_str());
            ok = false;
            break;
        }
        long size = MergeFileSeek(in, 0, SEEK_END);
        MergeFileSeek(in, 0, SEEK_SET);
        int step = 0;
        put16(hdr, (uint16_t)(nm.size() + 4));
        put32(hdr + 2, (uint32_t)size);
        std::vector<uint8_t> data;
        if (MergeFileWrite(out, 2, hdr) != 2)
            step = 1;
        else if (MergeFileWrite(out, 4, hdr + 2) != 4)
            step = 2;
        else if (MergeFileWrite(out, (int)nm.size(), nm.data()) != (int)nm.size())
            step = 3;
        else if (size < 0)
            step = 4;
        else {
            data.resize(size);
            if (size > 0 && (MergeFileRead(in, (int)size, data.data()) != size ||
                             MergeFileWrite(out, (int)size, data.data()) != size))
                step = 5;
        }
        MergeFileClose(in);
        if (step) {
            DeMergePrint(" MakeHtmlMergeFile merge file [%s] error - %d !\r\n", nm.c_str(), step);
            ok = false;
            break;
        }
        DeMergePrint(" MakeHtmlMergeFile merge file [%s], write-%d success !\r\n", nm.c_str(),
                     (int)size);
        usleep(2);
    }
    if (ok && !hasEnd) {
        uint8_t endData[100] = {};
        snprintf(reinterpret_cast<char*>(endData), sizeof endData, "%s %s",
                 kind == 1 ? "GS38Z" : "GS37Q", "____");
        put16(hdr, (uint16_t)(strlen(endName) + 4));
        put32(hdr + 2, 100);
        int step = 0;
        if (MergeFileWrite(out, 2, hdr) != 2)
            step = 6;
        else if (MergeFileWrite(out, 4, hdr + 2) != 4)
            step = 7;
        else if (MergeFileWrite(out, (int)strlen(endName), endName) != (int)strlen(endName))
            step = kind == 1 ? 8 : 9;
        else if (MergeFileWrite(out, 100, endData) != 100)
            step = 10;
        if (step) {
            DeMergePrint(" MakeHtmlMergeFile merge final file error - %d !\r\n", step);
            ok = false;
        }
    }
    MergeFileClose(out);
    if (!ok) {
        MergeFileRemove(target);
        return 0;
    }
    DeMergePrint(" MakeHtmlMergeFile write Target file [%s] success !\r\n", target);
    return 1;
}
