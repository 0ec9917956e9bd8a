// Confined commands: bubblewrap builds the sandbox, setpriv inside it drops
// to the unprivileged identity. Only the board's own work keeps one
// capability, the file-permission override (as an ambient capability, so
// the shell and its programs hold it), and sees only the host's programs.
#include "platform/confine.h"

#include "platform/board.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kSandboxes[] = {"/usr/bin/bwrap", "/bin/bwrap"};
const char* const kSetprivs[] = {"/usr/bin/setpriv", "/bin/setpriv"};

std::string first_executable(const char* const* paths, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (::access(paths[i], X_OK) == 0)
            return paths[i];
    return {};
}

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The host's tree, read-only, one top-level entry at a time. /run, /tmp,
// /proc and /dev are made afresh; binding "/" whole would also take every
// mount below /run, and one that goes away meanwhile (a network namespace
// another process deletes) fails the sandbox's set-up.
bool system_entry(const std::string& n)
{
    return n == "usr" || n == "bin" || n == "sbin" || n == "lib" || n == "lib32" || n == "lib64" ||
           n == "libx32";
}

void host_tree(std::vector<std::string>& a, bool system_only)
{
    DIR* d = ::opendir("/");
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "run" && n != "tmp" && n != "proc" && n != "dev" &&
            (!system_only || system_entry(n)))
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string path = "/" + n;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t len = ::readlink(path.c_str(), target, sizeof target - 1);
            if (len <= 0)
                continue;
            a.insert(a.end(), {"--symlink", std::string(target, static_cast<size_t>(len)), path});
        } else if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            a.insert(a.end(), {"--ro-bind-try", path, path});
        }
    }
}

// The board root's own entries at "/", but for names the host's programs
// and the sandbox's /dev and /proc take; links are left out (the console's
// link leads to this machine's terminals).
void board_tree(std::vector<std::string>& a, const std::string& root)
{
    DIR* d = ::opendir(root.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "proc" && n != "dev" && n != "sys" && !system_entry(n))
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    bool tmp = false;
    for (const std::string& n : names) {
        const std::string path = root + "/" + n;
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        a.insert(a.end(), {"--bind", path, "/" + n});
        tmp = tmp || n == "tmp";
    }
    // A board without its own /tmp gets an empty one, gone with the sandbox.
    if (!tmp)
        a.insert(a.end(), {"--tmpfs", "/tmp"});
}

std::vector<std::string> sandbox_args(const std::string& bwrap, const std::string& setpriv, const std::string& root,
                                      const ConfineSpec& spec)
{
    const std::string uid = "--reuid=" + std::to_string(spec.uid);
    const std::string gid = "--regid=" + std::to_string(spec.gid);
    const bool privileged = ::geteuid() == 0;
    // Order matters: the board root is bound after the empty /tmp and /run
    // are made (it may lie under one of them), and they are made read-only
    // last.
    std::vector<std::string> a = {bwrap,
            privileged ? "--unshare-pid" : "--unshare-user",
            "--unshare-pid",
            "--unshare-ipc",
            "--unshare-uts",
            "--unshare-cgroup-try",
            "--die-with-parent",
            "--new-session"};
    if (spec.board_files) {
        // Nothing of the host but its programs: the sandbox's own "/" is an
        // empty tree that vanishes with it.
        host_tree(a, true);
        a.insert(a.end(), {"--dev", "/dev", "--proc", "/proc"});
        if (spec.board_view) {
            board_tree(a, root);
            a.insert(a.end(), {"--chdir", "/"});
        } else {
            a.insert(a.end(), {"--bind", root, root, "--chdir", root});
        }
        // A write beside the board's entries fails instead of vanishing.
        a.insert(a.end(), {"--remount-ro", "/"});
    } else {
        host_tree(a, false);
        a.insert(a.end(), {"--tmpfs", "/tmp", "--tmpfs", "/run", "--dev", "/dev", "--proc", "/proc", "--bind",
                           root, root, "--remount-ro", "/tmp", "--remount-ro", "/run", "--remount-ro", "/",
                           "--chdir", root});
    }
    if (!privileged) {
        // Already unprivileged: the caller's own identity, no capability.
        a.insert(a.end(), {"--cap-drop", "ALL", "--", "/bin/sh", "-c", spec.shell_text});
        return a;
    }
    // setpriv needs CAP_SETUID and CAP_SETGID to drop to the identity, and
    // loses them with it; the board's own work keeps the override.
    const std::string keep = !spec.board_files  ? ""
                             : spec.board_owner ? "dac_override,+fowner"
                                                : "dac_override";
    a.insert(a.end(), {"--cap-drop", "ALL", "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID"});
    if (spec.board_files)
        a.insert(a.end(), {"--cap-add", "CAP_DAC_OVERRIDE"});
    if (spec.board_files && spec.board_owner)
        a.insert(a.end(), {"--cap-add", "CAP_FOWNER"});
    a.insert(a.end(), {"--", setpriv, uid, gid, "--clear-groups",
                       keep.empty() ? "--inh-caps=-all" : "--inh-caps=-all,+" + keep,
                       keep.empty() ? "--ambient-caps=-all" : "--ambient-caps=-all,+" + keep, "--", "/bin/sh",
                       "-c", spec.shell_text});
    return a;
}

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void exec_child(int null_fd, int out_fd, char* const* argv, char* const* envp,
                             const rlimit* nproc, const rlimit* as)
{
    // Root (bubblewrap) is not held by the process count; the identity it
    // drops to is, from its first fork on. (A caller that is not root keeps
    // its own identity, whose other processes would count as well.)
    if ((nproc && setrlimit(RLIMIT_NPROC, nproc) != 0) || setrlimit(RLIMIT_AS, as) != 0)
        _exit(127);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int s = 1; s < NSIG; s++)
        signal(s, SIG_DFL);
    setpgid(0, 0);
    if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0)
        _exit(127);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execve(argv[0], argv, envp);
    _exit(127);
}

} // namespace

std::string plat_confine_sandbox()
{
    return first_executable(kSandboxes, sizeof kSandboxes / sizeof kSandboxes[0]);
}

int plat_confine_run(const ConfineSpec& spec, ConfineResult* out)
{
    if (!out || spec.shell_text.empty() || spec.uid == 0 || spec.gid == 0 || spec.timeout_ms <= 0 ||
        spec.max_processes <= 0 || spec.max_memory == 0 ||
        ((spec.board_view || spec.board_owner) && !spec.board_files))
        return kConfineBadSpec;
    char real[PATH_MAX];
    const std::string& want = spec.root.empty() ? plat_root() : spec.root;
    if (!::realpath(want.c_str(), real) || std::strcmp(real, "/") == 0)
        return kConfineBadSpec;
    const std::string bwrap = plat_confine_sandbox();
    const std::string setpriv = first_executable(kSetprivs, sizeof kSetprivs / sizeof kSetprivs[0]);
    if (bwrap.empty() || setpriv.empty())
        return kConfineNoSandbox;

    std::vector<std::string> args = sandbox_args(bwrap, setpriv, real, spec);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env_path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::string env_home = std::string("HOME=") + (spec.board_view ? "/" : real);
    std::string env_lang = "LANG=C";
    char* envp[] = {env_path.data(), env_home.data(), env_lang.data(), nullptr};

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return kConfineSpawn;
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return kConfineSpawn;
    }
    if (::geteuid() == 0)
        plat_confine_allow_ping(spec.gid);
    const rlimit nproc{static_cast<rlim_t>(spec.max_processes), static_cast<rlim_t>(spec.max_processes)};
    const rlimit as{static_cast<rlim_t>(spec.max_memory), static_cast<rlim_t>(spec.max_memory)};
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(null_fd, fds[1], argv.data(), envp, ::geteuid() == 0 ? &nproc : nullptr, &as);
    ::close(null_fd);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return kConfineSpawn;
    }

    ConfineResult r;
    const int64_t deadline = now_ms() + spec.timeout_ms;
    char buf[4096];
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size_t room = spec.max_output > r.output.size() ? spec.max_output - r.output.size() : 0;
        size_t keep = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
        r.output.append(buf, keep);
        if (keep < static_cast<size_t>(got))
            r.truncated = true;
    }
    ::close(fds[0]);
    if (r.timed_out) {
        // The sandbox's first process dies with bwrap, and the whole pid
        // namespace with it.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exit_status = 128 + WTERMSIG(status);
    *out = std::move(r);
    return 0;
}

bool plat_confine_allow_ping(gid_t gid)
{
    // The thread's own namespace: a board thread may have entered one that
    // the rest of the process has not.
    // Only in a namespace made by "ip netns" (as the run and the tests make
    // the board's), never in this machine's own.
    struct stat mine {
    }, host{};
    if (::stat("/proc/thread-self/ns/net", &mine) != 0)
        return false;
    if (::stat("/proc/1/ns/net", &host) == 0 && mine.st_ino == host.st_ino && mine.st_dev == host.st_dev)
        return false;
    bool named = false;
    if (DIR* d = ::opendir("/run/netns")) {
        while (dirent* e = ::readdir(d)) {
            struct stat st {
            };
            std::string p = std::string("/run/netns/") + e->d_name;
            if (e->d_name[0] != '.' && ::stat(p.c_str(), &st) == 0 && st.st_ino == mine.st_ino &&
                st.st_dev == mine.st_dev)
                named = true;
        }
        ::closedir(d);
    }
    if (!named)
        return false;
    const char* path = "/proc/sys/net/ipv4/ping_group_range";
    unsigned long lo = 1, hi = 0;
    if (FILE* f = std::fopen(path, "r")) {
        if (std::fscanf(f, "%lu %lu", &lo, &hi) != 2) {
            lo = 1;
            hi = 0;
        }
        std::fclose(f);
    }
    if (lo <= gid && gid <= hi)
        return true;
    if (lo > hi) {
        lo = gid;
        hi = gid;
    } else {
        lo = std::min<unsigned long>(lo, gid);
        hi = std::max<unsigned long>(hi, gid);
    }
    FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    bool ok = std::fprintf(f, "%lu %lu\n", lo, hi) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}
