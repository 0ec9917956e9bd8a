// "/dev/bootenv": the boot loader's environment and the raw flash.
//
// The environment is the text file "<root>/bootenv.txt" ("name=value"
// lines, in variable order), read at every request and rewritten (through
// a work file and a rename) at every set, so tools and tests see it. The
// flash is the file "<root>/flash.bin" of "flash_size" bytes (default
// 16 MiB, made erased to 0xFF on first use) in uniform sectors of
// "flash_sector" bytes (default 64 KiB); the environment sector sits at
// "flash_env_addr" (default 0x40000).
//
// Requests: 6 get {i32 index; name[256]; value[256]} (index -1 by name,
// n >= 0 the n-th variable); 7 set (index -1; an empty value removes the
// variable); 100 sector size {u32 addr; u32 size}; 101 environment address
// (u32); 102/103 flash read/write {u32 addr; u32 len; void* buf}, len
// clipped at the end of the flash. Requests 0..5, the network records,
// are served by platform/bootnet over the same variables.
#include "platform/devices.h"
#include "platform/board.h"
#include "platform/bootnet.h"
#include "platform/device.h"
#include "platform/devmodel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kField = 256;

struct VarReq {
    int32_t index;
    char name[kField];
    char value[kField];
};
static_assert(sizeof(VarReq) == 516, "request layout");

struct FlashReq {
    uint32_t addr;
    uint32_t len;
    void* buf;
};

std::mutex g_lock;   // serialises every request on the two files

using Env = std::vector<std::pair<std::string, std::string>>;

Env load_env()
{
    Env env;
    FILE* f = plat_fopen("/bootenv.txt", "r");
    if (!f)
        return env;
    char line[2 * kField + 4];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0 || eq >= kField || s.size() - eq - 1 >= kField)
            continue;
        env.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    }
    std::fclose(f);
    return env;
}

bool save_env(const Env& env)
{
    FILE* f = plat_fopen("/bootenv.txt.new", "w");
    if (!f)
        return false;
    for (const auto& v : env)
        std::fprintf(f, "%s=%s\n", v.first.c_str(), v.second.c_str());
    bool ok = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && plat_rename("/bootenv.txt.new", "/bootenv.txt") == 0;
}

// A field is a NUL-terminated text of printable characters.
bool field_ok(const char* s, bool is_name)
{
    size_t n = strnlen(s, kField);
    if (n >= kField)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || (is_name && c == '='))
            return false;
    }
    return true;
}

int fail(int e)
{
    errno = e;
    return -1;
}

int var_get(VarReq* r)
{
    Env env = load_env();
    if (r->index >= 0) {
        if (static_cast<size_t>(r->index) >= env.size())
            return fail(ENOENT);
        const auto& v = env[static_cast<size_t>(r->index)];
        std::memset(r->name, 0, kField);
        std::memcpy(r->name, v.first.data(), v.first.size());
        std::memset(r->value, 0, kField);
        std::memcpy(r->value, v.second.data(), v.second.size());
        return 0;
    }
    if (r->index != -1 || !field_ok(r->name, true))
        return fail(EINVAL);
    for (const auto& v : env) {
        if (v.first == r->name) {
            std::memset(r->value, 0, kField);
            std::memcpy(r->value, v.second.data(), v.second.size());
            return 0;
        }
    }
    return fail(ENOENT);
}

bool env_get(const std::string& name, std::string* value)
{
    for (const auto& v : load_env()) {
        if (v.first == name) {
            *value = v.second;
            return true;
        }
    }
    return false;
}

// Sets (or with an empty value removes) one variable and saves the file.
bool env_set(const std::string& name, const std::string& value)
{
    Env env = load_env();
    bool found = false;
    for (size_t i = 0; i < env.size(); i++) {
        if (env[i].first != name)
            continue;
        found = true;
        if (value.empty())
            env.erase(env.begin() + static_cast<long>(i));
        else
            env[i].second = value;
        break;
    }
    if (!found && !value.empty())
        env.emplace_back(name, value);
    return save_env(env);
}

int var_set(const VarReq* r)
{
    if (r->index != -1 || !field_ok(r->name, true) || !r->name[0] || !field_ok(r->value, false))
        return fail(EINVAL);
    return env_set(r->name, r->value) ? 0 : fail(EIO);
}

uint64_t flash_size()
{
    long v = devmodel_get_int("flash_size", 16L << 20);
    return v > 0 ? static_cast<uint64_t>(v) : 0;
}

uint64_t sector_size()
{
    long v = devmodel_get_int("flash_sector", 64L << 10);
    return v > 0 ? static_cast<uint64_t>(v) : 64u << 10;
}

// Opens the flash file, making it erased when it is missing or short.
int flash_fd()
{
    int fd = plat_open("/flash.bin", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    uint64_t size = flash_size();
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < size) {
        std::vector<unsigned char> ff(64 << 10, 0xFF);
        for (uint64_t at = static_cast<uint64_t>(st.st_size); at < size;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(ff.size(), size - at));
            ssize_t w = ::pwrite(fd, ff.data(), n, static_cast<off_t>(at));
            if (w <= 0) {
                ::close(fd);
                return -1;
            }
            at += static_cast<uint64_t>(w);
        }
    }
    return fd;
}

int flash_rw(FlashReq* r, bool write)
{
    uint64_t size = flash_size();
    if (r->addr >= size || (r->len && !r->buf))
        return fail(EINVAL);
    size_t n = static_cast<size_t>(std::min<uint64_t>(r->len, size - r->addr));
    int fd = flash_fd();
    if (fd < 0)
        return fail(EIO);
    size_t done = 0;
    while (done < n) {
        ssize_t k = write ? ::pwrite(fd, static_cast<char*>(r->buf) + done, n - done,
                                     static_cast<off_t>(r->addr + done))
                          : ::pread(fd, static_cast<char*>(r->buf) + done, n - done,
                                    static_cast<off_t>(r->addr + done));
        if (k <= 0)
            break;
        done += static_cast<size_t>(k);
    }
    ::close(fd);
    if (done < n)
        return fail(EIO);
    r->len = static_cast<uint32_t>(done);
    return 0;
}

class BootEnv : public DeviceHandle {
public:
    int ioctl(unsigned long req, void* arg) override
    {
        if (!arg)
            return fail(EFAULT);
        std::lock_guard<std::mutex> g(g_lock);
        if (bootnet_handles(req))
            return bootnet_request(req, arg, env_get, env_set);
        switch (req) {
        case 6:
            return var_get(static_cast<VarReq*>(arg));
        case 7:
            return var_set(static_cast<const VarReq*>(arg));
        case 100: {
            auto* s = static_cast<uint32_t*>(arg);
            if (s[0] >= flash_size())
                return fail(EINVAL);
            s[1] = static_cast<uint32_t>(sector_size());
            return 0;
        }
        case 101:
            *static_cast<uint32_t*>(arg) =
                static_cast<uint32_t>(devmodel_get_int("flash_env_addr", 0x40000));
            return 0;
        case 102:
            return flash_rw(static_cast<FlashReq*>(arg), false);
        case 103:
            return flash_rw(static_cast<FlashReq*>(arg), true);
        default:
            return fail(ENOTTY);
        }
    }
};

DeviceHandle* bootenv_dev_open(int, int*, int*)
{
    return new BootEnv;
}

const DeviceDriver kBootEnv = {bootenv_dev_open};

} // namespace

void bootenv_start()
{
    dev_register("/dev/bootenv", &kBootEnv);
}
