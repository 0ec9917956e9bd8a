// Board root: resolved once, then read without locks.
#include "platform/board.h"

#include <climits>
#include <cstdlib>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

struct Root {
    std::mutex lock;      // guards path while it is being set
    std::string path;     // absolute or relative host directory, no trailing '/'
    bool set = false;
};

Root& root_state()
{
    // Never destroyed: detached threads may use it while the program exits.
    static Root* r = new Root;
    return *r;
}

std::string trim_slash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

const std::string& plat_root()
{
    Root& r = root_state();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.set) {
        const char* env = std::getenv("KEMA_ROOT");
        r.path = trim_slash(env && *env ? env : "./run/board");
        r.set = true;
    }
    return r.path;
}

void plat_set_root(const std::string& root)
{
    Root& r = root_state();
    std::lock_guard<std::mutex> g(r.lock);
    r.path = trim_slash(root);
    r.set = true;
}

std::string plat_path(const char* board_path)
{
    if (!board_path)
        return {};
    if (board_path[0] != '/')
        return board_path;
    return plat_root() + board_path;
}

int32_t plat_ipc_key_base()
{
    // Kept per root: a directory made or removed later must not move the
    // keys of queues that are already open.
    struct Cached {
        std::mutex lock;
        std::string root;
        int32_t base = 0;
        bool valid = false;
    };
    static Cached* c = new Cached;
    const std::string root = plat_root();
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->valid || c->root != root) {
        c->base = plat_ipc_key_base_of(root);
        c->root = root;
        c->valid = true;
    }
    return c->base;
}

int32_t plat_ipc_key_base_of(const std::string& root)
{
    if (root.empty() || root == "/")
        return 0;
    char real[PATH_MAX];
    std::string path;
    if (::realpath(root.c_str(), real)) {
        path = real;
    } else {
        // Not made yet: the same absolute path it will have.
        std::error_code ec;
        path = trim_slash(std::filesystem::absolute(root, ec).lexically_normal().string());
        if (ec || path.empty())
            path = root;
    }
    if (path == "/")
        return 0;
    uint32_t h = 2166136261u;
    for (unsigned char c : path) {
        h ^= c;
        h *= 16777619u;
    }
    // Mix the last bytes into the high half too: without it roots that
    // differ only in their last character ("board1", "board2") shared a
    // base about one time in four, and one board's start-up removal took
    // the other's live queues.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return static_cast<int32_t>((h & 0x7FFF0000u) | 0x01000000u);
}

namespace {

struct GoneHooks {
    std::mutex lock;
    std::vector<PlatRootGoneFn> fns;
};

GoneHooks& gone_hooks()
{
    static GoneHooks* h = new GoneHooks; // never destroyed, as the root
    return *h;
}

} // namespace

void plat_on_root_gone(PlatRootGoneFn fn)
{
    GoneHooks& h = gone_hooks();
    std::lock_guard<std::mutex> g(h.lock);
    for (PlatRootGoneFn f : h.fns)
        if (f == fn)
            return;
    h.fns.push_back(fn);
}

void plat_root_gone(const std::string& root)
{
    std::vector<PlatRootGoneFn> fns;
    {
        GoneHooks& h = gone_hooks();
        std::lock_guard<std::mutex> g(h.lock);
        fns = h.fns;
    }
    const std::string r = trim_slash(root);
    for (PlatRootGoneFn f : fns)
        f(r);
}

int plat_open(const char* board_path, int flags, mode_t mode)
{
    return ::open(plat_path(board_path).c_str(), flags, mode);
}

FILE* plat_fopen(const char* board_path, const char* mode)
{
    return std::fopen(plat_path(board_path).c_str(), mode);
}

int plat_unlink(const char* board_path)
{
    return ::unlink(plat_path(board_path).c_str());
}

int plat_rename(const char* from, const char* to)
{
    return std::rename(plat_path(from).c_str(), plat_path(to).c_str());
}

int plat_stat(const char* board_path, struct stat* st)
{
    return ::stat(plat_path(board_path).c_str(), st);
}

int plat_mkdirs(const char* board_path, mode_t mode)
{
    std::string p = plat_path(board_path);
    for (size_t i = 1; i <= p.size(); i++) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}
