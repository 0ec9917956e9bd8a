// Fault log and symbol map reader.
#include "sys/faultlog.h"

#include "platform/board.h"
#include "platform/clock.h"
#include "sys/textlines.h"

#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kLog[] = "/fault_log.txt";
const char kWork[] = "/_fault_log.txt";
const char kMaintLog[] = "/maint_log.txt";
const char kMaintWork[] = "/_maint_log.txt";
constexpr int32_t kMaintKeep = 100;
const char kMap[] = "/etc/_app.map";
const char kMarker[] = "=== Fault Time : ";
const char kPc[] = "PC is at ";
const char kDumpStart[] = "SP-dump Start:";
const char kDumpEnd[] = "SP-dump End:";

bool starts(const char* line, const char* prefix)
{
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

bool starts_cr(const char* line, const char* prefix)
{
    return starts(line[0] == '\r' ? line + 1 : line, prefix);
}

bool is_marker(const char* line)
{
    return starts(line, kMarker);
}

// One line at a time, of any length; the file position before the line is
// kept so a reader can put a marker line back.
struct Lines {
    FILE* f;
    char* buf = nullptr;
    size_t cap = 0;
    long start = 0;   // offset of the last line read
    ssize_t len = 0;

    explicit Lines(FILE* file) : f(file) {}
    ~Lines() { std::free(buf); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    bool next()
    {
        start = std::ftell(f);
        len = ::getline(&buf, &cap, f);
        return len >= 0;
    }
    void put_back() { std::fseek(f, start, SEEK_SET); }
};

struct File {
    FILE* f;
    explicit File(const char* path, const char* mode = "r") : f(plat_fopen(path, mode)) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

int32_t fault_log_count(FILE* f)
{
    Lines l(f);
    int32_t n = 0;
    while (l.next())
        if (is_marker(l.buf))
            n++;
    return n;
}

int32_t fault_log_max_entry(FILE* f)
{
    Lines l(f);
    int32_t reports = 0;
    long cur = 0, best = 0;
    while (l.next()) {
        if (is_marker(l.buf)) {
            if (reports > 0 && cur > best)
                best = cur;
            cur = reports == 0 ? l.len : 0;   // the first report counts its marker
            reports++;
        } else if (reports > 0) {
            cur += l.len;
        }
    }
    if (reports == 0)
        return 0;
    if (cur > best)
        best = cur;
    return static_cast<int32_t>(best + 80);
}

// Places the file at the start of the marker line of report n.
int fault_log_seek_entry(FILE* f, int32_t n)
{
    Lines l(f);
    int32_t seen = 0;
    while (l.next()) {
        if (is_marker(l.buf) && seen++ == n) {
            l.put_back();
            return 0;
        }
    }
    return -1;
}

// Where copied lines go: a bounded caller buffer or a growing string.
struct Sink {
    char* buf = nullptr;
    size_t size = 0;
    std::string* text = nullptr;
    size_t used = 0;
    bool full = false;

    bool add(const char* s, size_t n)
    {
        if (text) {
            text->append(s, n);
        } else {
            if (full || n + 1 > size - used) {
                full = true;   // whole lines only
                return false;
            }
            std::memcpy(buf + used, s, n);
            buf[used + n] = '\0';
        }
        used += n;
        return true;
    }
};

int32_t fault_log_copy_entries(FILE* f, int32_t count, Sink* out, int32_t with_dump)
{
    Lines l(f);
    int32_t reports = 0;
    bool in_dump = false;
    while (l.next()) {
        if (is_marker(l.buf)) {
            if (reports == count) {
                l.put_back();
                break;
            }
            reports++;
        }
        if (reports == 0)
            continue;
        if (!with_dump) {
            if (!in_dump && starts_cr(l.buf, kDumpStart))
                in_dump = true;
            if (in_dump) {
                if (starts_cr(l.buf, kDumpEnd))
                    in_dump = false;
                continue;
            }
        }
        if (!out->add(l.buf, static_cast<size_t>(l.len)))
            break;
    }
    return static_cast<int32_t>(out->used);
}

// Copies the 8 characters after the last "PC is at " of the report at the
// file position. 8 when found, else 0.
int32_t fault_log_get_pc(FILE* f, char* buf)
{
    Lines l(f);
    int32_t reports = 0;
    bool found = false;
    while (l.next()) {
        if (is_marker(l.buf) && reports++ > 0)
            break;
        if (starts(l.buf, kPc)) {
            const char* p = l.buf + std::strlen(kPc);
            size_t n = 0;
            while (n < 8 && p[n] && p[n] != '\n' && p[n] != '\r')
                n++;
            std::memcpy(buf, p, n);
            buf[n] = '\0';
            found = true;
        }
    }
    return found ? 8 : 0;
}

// The address of the map's closing "_end" line, or 0. Reads the tail of
// the file, widening it until it holds the last line longer than 2
// characters.
uint32_t app_map_end_addr(FILE* f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    long size = std::ftell(f);
    for (long window = 1024;; window *= 2) {
        long from = size > window ? size - window : 0;
        std::string tail(static_cast<size_t>(size - from), '\0');
        std::fseek(f, from, SEEK_SET);
        tail.resize(std::fread(&tail[0], 1, tail.size(), f));
        std::vector<std::string> lines = text_lines(tail);
        size_t first = from > 0 ? 1 : 0;   // a cut first line is not looked at
        for (size_t i = lines.size(); i > first; i--) {
            std::string& line = lines[i - 1];
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() <= 2)
                continue;
            unsigned int a = 0;
            if (line.size() > 14 && line[9] == 'A' && line.compare(11, 4, "_end") == 0 &&
                std::sscanf(line.c_str(), "%08x", &a) == 1)
                return a;
            return 0;
        }
        if (from == 0)
            return 0;
    }
}

int32_t app_map_find_line(FILE* f, unsigned long addr, char* out, size_t size)
{
    Lines l(f);
    std::string prev;
    unsigned long prev_addr = 0;
    bool have_prev = false;
    while (l.next()) {
        unsigned long a = 0;
        if (std::sscanf(l.buf, "%08lx", &a) != 1)
            continue;
        const std::string* answer = nullptr;
        std::string cur(l.buf, static_cast<size_t>(l.len));
        if (a == addr)
            answer = &cur;
        else if (have_prev && prev_addr < addr && addr < a)
            answer = &prev;
        if (answer) {
            size_t n = answer->find('\n');
            if (n == std::string::npos)
                n = answer->size();
            if (n > size - 1)
                n = size - 1;
            std::memcpy(out, answer->data(), n);
            out[n] = '\0';
            return static_cast<int32_t>(n);
        }
        prev = cur;
        prev_addr = a;
        have_prev = true;
    }
    return 0;
}

} // namespace

int32_t fault_log_access(int32_t n, int32_t count, char* buf, int32_t with_dump, size_t size)
{
    File log(kLog);
    if (!log.f)
        return -1;
    switch (n) {
    case -1:
        return fault_log_count(log.f);
    case -2:
        return fault_log_max_entry(log.f);
    case -3:
        std::fclose(log.f);
        log.f = nullptr;
        return plat_unlink(kLog) == 0 ? 0 : -1;
    case -4: {
        if (count < 0 || !buf || size < 9)
            return -2;
        if (fault_log_seek_entry(log.f, count) != 0)
            return -3;
        return fault_log_get_pc(log.f, buf) == 8 ? 8 : -4;
    }
    default:
        break;
    }
    if (n < 0)
        return -2;
    if (count < 1 || !buf || size == 0)
        return -2;
    if (fault_log_seek_entry(log.f, n) != 0)
        return -3;
    Sink sink;
    sink.buf = buf;
    sink.size = size;
    buf[0] = '\0';
    int32_t got = fault_log_copy_entries(log.f, count, &sink, with_dump);
    return got > 0 ? got : -4;
}

namespace
{

// Keeps the newest keep reports of a log by way of its work file.
int32_t trim_log(const char* path, const char* work_path, int32_t keep)
{
    if (keep < 1)
        return -1;
    File log(path);
    if (!log.f)
        return -2;
    int32_t reports = fault_log_count(log.f);
    if (reports == 0)
        return -2;
    if (reports <= keep)
        return reports;
    File work(work_path, "w");
    if (!work.f)
        return -3;
    std::rewind(log.f);
    if (fault_log_seek_entry(log.f, reports - keep) != 0)
        return -2;
    bool ok = true;
    for (int32_t i = 0; i < keep && ok; i++) {
        std::string text;
        Sink sink;
        sink.text = &text;
        if (fault_log_copy_entries(log.f, 1, &sink, 1) <= 0)
            break;
        ok = std::fwrite(text.data(), 1, text.size(), work.f) == text.size();
    }
    ok = std::fflush(work.f) == 0 && ok;
    std::fclose(work.f);
    work.f = nullptr;
    if (!ok) {
        plat_unlink(work_path);
        return -3;
    }
    return plat_rename(work_path, path) == 0 ? 0 : -3;
}

// Appends a report: the marker line with the board's time, then text.
int32_t note_to(const char* path, const char* text)
{
    if (!text)
        return -1;
    FILE* f = plat_fopen(path, "a");
    if (!f)
        return -1;
    time_t now = plat_clock_now();
    struct tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    size_t n = std::strlen(text);
    std::fprintf(f, "%s%s ===\n%s%s", kMarker, stamp, text, n && text[n - 1] == '\n' ? "" : "\n");
    return std::fclose(f) == 0 ? 0 : -1;
}

} // namespace

int32_t fault_log_trim(int32_t keep)
{
    return trim_log(kLog, kWork, keep);
}

int32_t app_map_lookup(const char* hex, char* out, size_t size)
{
    File map(kMap);
    if (!map.f)
        return -1;
    uint32_t end = app_map_end_addr(map.f);
    if (end == 0)
        return -2;
    unsigned int a = 0;
    if (!hex || !out || size == 0 || std::sscanf(hex, "%08x", &a) != 1)
        return -4;
    if (a > end)
        return -3;
    std::rewind(map.f);
    int32_t n = app_map_find_line(map.f, a, out, size);
    return n > 0 ? n : -4;
}

int32_t fault_log_note(const char* text)
{
    return note_to(kLog, text);
}

int32_t maint_log_note(const char* text)
{
    if (note_to(kMaintLog, text) != 0)
        return -1;
    trim_log(kMaintLog, kMaintWork, kMaintKeep);
    return 0;
}
