// Confined commands: bubblewrap builds the sandbox, setpriv inside it drops
// to the unprivileged identity keeping only CAP_NET_RAW (as an ambient
// capability, so ping works without its file capability, which the
// sandbox's no-new-privileges rule ignores).
#include "platform/confine.h"

#include "platform/board.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
void host_tree(std::vector<std::string>& a)
{
    DIR* d = ::opendir("/");
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "run" && n != "tmp" && n != "proc" && n != "dev")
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
    host_tree(a);
    a.insert(a.end(), {"--tmpfs",
            "/tmp",
            "--tmpfs",
            "/run",
            "--dev",
            "/dev",
            "--proc",
            "/proc",
            "--bind",
            root,
            root,
            "--remount-ro",
            "/tmp",
            "--remount-ro",
            "/run",
            "--remount-ro",
            "/",
            "--chdir",
            root});
    if (!privileged) {
        // Already unprivileged: the caller's own identity, no capability.
        a.insert(a.end(), {"--cap-drop", "ALL", "--", "/bin/sh", "-c", spec.shell_text});
        return a;
    }
    a.insert(a.end(), {"--cap-drop",
            "ALL",
            "--cap-add",
            "CAP_SETUID",
            "--cap-add",
            "CAP_SETGID",
            "--cap-add",
            "CAP_NET_RAW",
            "--",
            setpriv,
            uid,
            gid,
            "--clear-groups",
            "--inh-caps=-all,+net_raw",
            "--ambient-caps=-all,+net_raw",
            "--",
            "/bin/sh",
            "-c",
            spec.shell_text});
    return a;
}

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void exec_child(int null_fd, int out_fd, char* const* argv, char* const* envp)
{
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
    if (!out || spec.shell_text.empty() || spec.uid == 0 || spec.gid == 0 || spec.timeout_ms <= 0)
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
    std::string env_home = std::string("HOME=") + real;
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
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(null_fd, fds[1], argv.data(), envp);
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
