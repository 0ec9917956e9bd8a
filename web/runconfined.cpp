// tar and the confined shell of the image records.
//
// DESIGN: an archive is judged by its headers, read here, before tar sees
// it; tar then runs in the board's sandbox, where it has no privilege to
// make device nodes and no view of this machine's files, so even a member
// the two readers saw differently could not reach the host.
#include "web/runconfined.h"

#include "platform/board.h"
#include "platform/confine.h"
#include "sys/textlines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kBlock = 512;
constexpr uint64_t kMaxMeta = 64 * 1024; // a long name or pax header, bytes
constexpr int kTarTimeMs = 120000;

const char* tar_program()
{
    static const char* const places[] = {"/usr/bin/tar", "/bin/tar"};
    for (const char* p : places)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// A member or link name that stays inside the tree it is extracted to.
bool safe_member(const std::string& m)
{
    if (m.empty() || m[0] == '/' || m.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= m.size()) {
        size_t end = m.find('/', start);
        if (end == std::string::npos)
            end = m.size();
        if (m.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool read_at(int fd, uint64_t at, void* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, (off_t)(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

std::string field(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len])
        len++;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// A numeric header field: octal digits (spaces and NULs around them), or
// base-256 when the first byte has its top bit set. False when malformed.
bool number(const uint8_t* p, size_t n, uint64_t* out)
{
    uint64_t v = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80)
            return false; // negative or too large
        for (size_t i = 1; i < n; i++) {
            if (v >> 56)
                return false;
            v = v << 8 | p[i];
        }
        *out = v;
        return true;
    }
    size_t i = 0;
    while (i < n && p[i] == ' ')
        i++;
    bool digits = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; i++) {
        if (v >> 60)
            return false;
        v = v << 3 | (uint64_t)(p[i] - '0');
        digits = true;
    }
    for (; i < n; i++)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    *out = digits ? v : 0;
    return true;
}

bool checksum_ok(const uint8_t* h)
{
    uint64_t stored;
    if (!number(h + 148, 8, &stored))
        return false;
    uint64_t sum = 0;
    int64_t ssum = 0;
    for (size_t i = 0; i < kBlock; i++) {
        uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
        sum += b;
        ssum += (int8_t)b;
    }
    return stored == sum || (int64_t)stored == ssum;
}

// pax records "LEN key=value\n": path, linkpath and size are kept; sparse
// files are refused.
bool pax(const std::string& data, std::string* path, std::string* link, uint64_t* size, bool* hasSize)
{
    size_t at = 0;
    while (at < data.size()) {
        size_t sp = data.find(' ', at);
        if (sp == std::string::npos)
            return false;
        uint64_t len = 0;
        for (size_t i = at; i < sp; i++) {
            if (data[i] < '0' || data[i] > '9' || len > data.size())
                return false;
            len = len * 10 + (uint64_t)(data[i] - '0');
        }
        if (len <= sp - at + 1 || at + len > data.size() || data[at + len - 1] != '\n')
            return false;
        std::string rec = data.substr(sp + 1, at + len - 1 - (sp + 1));
        size_t eq = rec.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key = rec.substr(0, eq), value = rec.substr(eq + 1);
        if (key == "path")
            *path = value;
        else if (key == "linkpath")
            *link = value;
        else if (key == "size") {
            uint64_t v = 0;
            if (value.empty() || value.size() > 18)
                return false;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return false;
                v = v * 10 + (uint64_t)(c - '0');
            }
            *size = v;
            *hasSize = true;
        } else if (key.compare(0, 10, "GNU.sparse") == 0) {
            return false;
        }
        at += len;
    }
    return true;
}

} // namespace

namespace
{

// The member check; the members' names go to *names when asked.
bool members_safe(int fd, uint64_t start, uint64_t length, std::vector<std::string>* names)
{
    uint64_t pos = 0;
    std::string longName, longLink, paxPath, paxLink;
    uint64_t paxSize = 0;
    bool paxHasSize = false;
    uint8_t h[kBlock];
    for (;;) {
        if (pos == length)
            return true; // no end blocks: tar ends here too
        if (length - pos < kBlock || !read_at(fd, start + pos, h, kBlock))
            return false;
        bool zero = true;
        for (uint8_t b : h)
            zero = zero && b == 0;
        if (zero)
            return true; // tar reads nothing after the end block
        if (!checksum_ok(h))
            return false;
        uint64_t size;
        if (!number(h + 124, 12, &size))
            return false;
        const char type = (char)h[156];
        const bool meta = type == 'x' || type == 'g' || type == 'L' || type == 'K';
        if (paxHasSize && !meta)
            size = paxSize;
        uint64_t blocks = (size + kBlock - 1) / kBlock;
        if (size > length || blocks * kBlock > length - pos - kBlock)
            return false;
        const uint64_t dataAt = start + pos + kBlock;
        pos += kBlock + blocks * kBlock;
        if (meta) {
            if (size > kMaxMeta)
                return false;
            std::string data(size, '\0');
            if (size && !read_at(fd, dataAt, data.data(), size))
                return false;
            if (type == 'L' || type == 'K') {
                std::string s = data.substr(0, data.find('\0'));
                (type == 'L' ? longName : longLink) = s;
            } else {
                std::string p, l;
                uint64_t sz = 0;
                bool hs = false;
                if (!pax(data, &p, &l, &sz, &hs))
                    return false;
                // A global header's names or size would reach every member.
                if (type == 'g' && (!p.empty() || !l.empty() || hs))
                    return false;
                if (type == 'x') {
                    if (!p.empty())
                        paxPath = p;
                    if (!l.empty())
                        paxLink = l;
                    if (hs) {
                        paxSize = sz;
                        paxHasSize = true;
                    }
                }
            }
            continue;
        }
        std::string name;
        if (!paxPath.empty())
            name = paxPath;
        else if (!longName.empty())
            name = longName;
        else {
            name = field(h, 100);
            // The POSIX header's prefix (the GNU header keeps other fields there).
            if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
                std::string prefix = field(h + 345, 155);
                if (!prefix.empty())
                    name = prefix + "/" + name;
            }
        }
        std::string link = !paxLink.empty() ? paxLink : !longLink.empty() ? longLink : field(h + 157, 100);
        longName.clear();
        longLink.clear();
        paxPath.clear();
        paxLink.clear();
        paxHasSize = false;
        if (!safe_member(name) || name.find('\n') != std::string::npos)
            return false;
        if (names)
            names->push_back(name);
        switch (type) {
        case '0':
        case '\0':
            break;
        case '5':
            if (size != 0)
                return false;
            break;
        case '2':
            if (size != 0 || !safe_member(link))
                return false;
            break;
        default: // hard links, devices, FIFOs, contiguous, sparse, volumes...
            return false;
        }
    }
}

} // namespace

bool TarMembersSafe(int fd, uint64_t start, uint64_t length)
{
    return members_safe(fd, start, length, nullptr);
}

bool RunTarExtract(const char* archive, const char* dir)
{
    const char* tar = tar_program();
    if (!tar || !archive || !dir)
        return false;
    int fd = plat_open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    std::vector<std::string> names;
    bool safe = fstat(fd, &st) == 0 && members_safe(fd, 0, (uint64_t)st.st_size, &names);
    close(fd);
    if (!safe)
        return false;
    // tar must see the very members read here: a header the two readers
    // took differently refuses the archive.
    ConfineSpec list;
    list.board_files = true;
    list.timeout_ms = kTarTimeMs;
    list.max_output = 16u << 20;
    list.shell_text = "exec " + std::string(tar) + " --list --quoting-style=literal --file " +
                      quote(plat_path(archive)) + " 2>/dev/null";
    ConfineResult listed;
    if (plat_confine_run(list, &listed) != 0 || listed.timed_out || listed.exit_status != 0 || listed.truncated ||
        text_lines(listed.output) != names)
        return false;
    // Inside the sandbox the board root is bound at its own host path.
    // tar sets the mode and times of the archive's folders, also of those
    // the board already has: the owner's rights (the umask keeps special
    // mode bits out).
    ConfineSpec spec;
    spec.board_files = true;
    spec.board_owner = true;
    spec.timeout_ms = kTarTimeMs;
    spec.shell_text = "umask 022 && exec " + std::string(tar) + " --extract --file " +
                      quote(plat_path(archive)) + " -C " + quote(plat_path(dir)) +
                      " --no-same-owner --no-same-permissions --no-overwrite-dir";
    ConfineResult res;
    if (plat_confine_run(spec, &res) != 0 || res.timed_out)
        return false;
    if (res.exit_status != 0) {
        std::fwrite(res.output.data(), 1, res.output.size(), stdout);
        std::fflush(stdout);
        return false;
    }
    // The members belong to the board, as files it writes itself do, not
    // to the identity tar ran as (which the console's "sys" shares).
    if (::geteuid() == 0) {
        std::string base = dir;
        if (base.empty() || base.back() != '/')
            base += '/';
        for (std::string name : names) {
            while (name.size() > 1 && name.back() == '/')
                name.pop_back();
            plat_lchown((base + name).c_str(), 0, 0);
        }
    }
    return true;
}

bool RunConfinedAvailable()
{
    return !plat_confine_sandbox().empty();
}

int RunConfinedScript(const char* script)
{
    if (!script || script[0] != '/')
        return -1;
    // The script sees the board's own paths: its board path is its path.
    ConfineSpec spec;
    spec.board_files = true;
    spec.board_view = true;
    spec.shell_text = "exec /bin/sh " + quote(script);
    ConfineResult res;
    if (plat_confine_run(spec, &res) != 0)
        return -1;
    std::fwrite(res.output.data(), 1, res.output.size(), stdout);
    std::fflush(stdout);
    return res.timed_out ? -1 : res.exit_status;
}
