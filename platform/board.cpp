// Board root: resolved once, then read without locks.
#include "platform/board.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// DESIGN: a board file is opened in two steps. The path is first opened
// as a bare reference (O_PATH, so a device or FIFO is never really opened
// and nothing blocks), its kind and the real place it resolves to are
// checked, and only then is that same inode opened with the caller's flags
// through /proc/self/fd. A file to be made is made with O_EXCL in a parent
// folder whose real place was checked first, so neither a link placed at
// the path nor a link in a folder above it can redirect the open. An
// image, an upload or a "sys" command can therefore not point a fixed board
// path at a device, a FIFO or a file outside the root.
namespace
{

// Closes fd and gives r, errno as it was before the close.
int close_keeping_errno(int fd, int r)
{
    int err = errno;
    ::close(fd);
    errno = err;
    return r;
}

// A null board path names no file: ENOENT.
bool no_path(const char* board_path)
{
    if (board_path)
        return false;
    errno = ENOENT;
    return true;
}

// Whether the open descriptor resolves inside the board root (relative
// board paths are the caller's own and are not checked).
bool fd_inside_root(int fd)
{
    const std::string& root = plat_root();
    if (root.empty() || root == "/")
        return true; // host paths as they stand (tools)
    char real[PATH_MAX];
    if (!::realpath(root.c_str(), real))
        return false;
    char link[48], at[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, at, sizeof at - 1);
    if (n <= 0)
        return false;
    at[n] = 0;
    size_t len = std::strlen(real);
    if (len == 1)
        return true; // the root is "/"
    return std::strncmp(at, real, len) == 0 && (at[len] == '/' || at[len] == 0);
}

// Reference to the folder that holds a board path, checked to lie inside
// the root; *base gets the last component. -1 with errno set.
int parent_ref(const char* board_path, std::string* base)
{
    std::string host = plat_path(board_path);
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    *base = slash == std::string::npos ? host : host.substr(slash + 1);
    if (base->empty() || *base == "." || *base == "..") {
        errno = EINVAL;
        return -1;
    }
    int d = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return -1;
    if (board_path[0] == '/' && !fd_inside_root(d)) {
        ::close(d);
        errno = EXDEV;
        return -1;
    }
    return d;
}

// A checked reference to an existing regular file, or -1 with errno set.
int file_ref(const char* board_path, bool follow_inside)
{
    std::string host = plat_path(board_path);
    int p = ::open(host.c_str(), O_PATH | O_CLOEXEC | (follow_inside ? 0 : O_NOFOLLOW));
    if (p < 0)
        return -1;
    struct stat st {
    };
    int err = 0;
    if (::fstat(p, &st) != 0)
        err = errno;
    else if (S_ISLNK(st.st_mode))
        err = ELOOP;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (board_path[0] == '/' && !fd_inside_root(p))
        err = EXDEV;
    if (err) {
        ::close(p);
        errno = err;
        return -1;
    }
    return p;
}

int reopen(int ref, int flags)
{
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ref);
    int fd = ::open(link, flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_PATH));
    return close_keeping_errno(ref, fd);
}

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

int plat_open_file(const char* board_path, int flags, mode_t mode, bool follow_inside)
{
    if (!board_path || !board_path[0]) {
        errno = ENOENT;
        return -1;
    }
    // A file that appears between the look and the exclusive create is
    // looked at again.
    for (int turn = 0; turn < 4; turn++) {
        if (!(flags & O_EXCL)) {
            int ref = file_ref(board_path, follow_inside);
            if (ref >= 0)
                return reopen(ref, flags);
            if (errno != ENOENT || !(flags & O_CREAT))
                return -1;
        }
        std::string base;
        int dir = parent_ref(board_path, &base);
        if (dir < 0)
            return -1;
        int fd = ::openat(dir, base.c_str(), (flags | O_CREAT | O_EXCL | O_NOFOLLOW) & ~O_NONBLOCK, mode);
        int err = errno;
        ::close(dir);
        if (fd >= 0 || err != EEXIST || (flags & O_EXCL)) {
            errno = err;
            return fd;
        }
    }
    errno = EAGAIN;
    return -1;
}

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
    return plat_open_file(board_path, flags, mode, false);
}

FILE* plat_fopen(const char* board_path, const char* mode)
{
    if (!mode || !mode[0]) {
        errno = EINVAL;
        return nullptr;
    }
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    if (std::strchr(mode, 'e'))
        flags |= O_CLOEXEC;
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    int fd = plat_open_file(board_path, flags, 0666, false);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

namespace
{

// op(folder descriptor, last part) on a board path whose folder is
// checked to be inside the root.
template <typename Op> int in_parent(const char* board_path, Op op)
{
    if (no_path(board_path))
        return -1;
    std::string base;
    int dir = parent_ref(board_path, &base);
    if (dir < 0)
        return -1;
    return close_keeping_errno(dir, op(dir, base.c_str()));
}

} // namespace

int plat_unlink(const char* board_path)
{
    return in_parent(board_path, [](int dir, const char* base) { return ::unlinkat(dir, base, 0); });
}

int plat_rename(const char* from, const char* to)
{
    if (no_path(from) || no_path(to))
        return -1;
    std::string a, b;
    int da = parent_ref(from, &a);
    if (da < 0)
        return -1;
    int db = parent_ref(to, &b);
    if (db < 0)
        return close_keeping_errno(da, -1);
    int r = ::renameat(da, a.c_str(), db, b.c_str());
    int err = errno;
    ::close(da);
    ::close(db);
    errno = err;
    return r;
}

int plat_stat(const char* board_path, struct stat* st)
{
    if (no_path(board_path))
        return -1;
    int p = ::open(plat_path(board_path).c_str(), O_PATH | O_CLOEXEC);
    if (p < 0)
        return -1;
    int r = -1, err = EXDEV;
    if (board_path[0] != '/' || fd_inside_root(p)) {
        r = ::fstat(p, st);
        err = errno;
    }
    ::close(p);
    errno = err;
    return r;
}

int plat_chmod(const char* board_path, mode_t mode)
{
    if (no_path(board_path))
        return -1;
    int ref = file_ref(board_path, false);
    if (ref < 0)
        return -1;
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ref);
    int r = ::chmod(link, mode & 0777);
    return close_keeping_errno(ref, r);
}

int plat_lchown(const char* board_path, uid_t uid, gid_t gid)
{
    return in_parent(board_path, [&](int dir, const char* base) {
        return ::fchownat(dir, base, uid, gid, AT_SYMLINK_NOFOLLOW);
    });
}

int plat_mkdirs(const char* board_path, mode_t mode)
{
    if (no_path(board_path))
        return -1;
    // The part of the path that is the host's own (the root itself, or a
    // relative path) is made as it stands; below the root, each folder is
    // made and entered without following a link.
    std::string top = board_path[0] == '/' ? plat_root() : std::string(board_path);
    if (top.empty())
        top = "/";
    for (size_t i = 1; i <= top.size(); i++) {
        if (i == top.size() || top[i] == '/') {
            std::string part = top.substr(0, i);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                return -1;
        }
    }
    if (board_path[0] != '/')
        return 0;
    int d = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return -1;
    const char* p = board_path;
    while (*p) {
        while (*p == '/')
            p++;
        const char* end = std::strchr(p, '/');
        std::string comp = end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
        p = end ? end : p + comp.size();
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..") {
            ::close(d);
            errno = EXDEV;
            return -1;
        }
        if (::mkdirat(d, comp.c_str(), mode) != 0 && errno != EEXIST) {
            return close_keeping_errno(d, -1);
        }
        int next = ::openat(d, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        ::close(d);
        if (next < 0) {
            errno = err == ENOTDIR ? ENOTDIR : err;
            return -1;
        }
        d = next;
    }
    ::close(d);
    return 0;
}
