// tar and the confined shell of the image records.
#include "web/runconfined.h"

#include "platform/board.h"
#include "platform/confine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* tar_program()
{
    static const char* const places[] = {"/usr/bin/tar", "/bin/tar"};
    for (const char* p : places)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// Runs argv[0] with argv; its standard output into *out when asked.
// Returns the exit status, or -1.
int run(const std::vector<std::string>& args, std::string* out)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? pipefd[1] : null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (out && out->size() < (16u << 20))
            out->append(buf, (size_t)n);
    }
    close(pipefd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool safe_member(const std::string& m)
{
    if (m.empty() || m[0] == '/')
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

} // namespace

bool RunTarExtract(const char* archive, const char* dir)
{
    const char* tar = tar_program();
    if (!tar || !archive || !dir)
        return false;
    std::string file = plat_path(archive), into = plat_path(dir);
    std::string list;
    if (run({tar, "--list", "--file", file}, &list) != 0)
        return false;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        if (!safe_member(list.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    // Links may only point inside the tree: a symbolic link to "/etc" left
    // in the board root would let a later write land outside it. (The
    // listing already shows hard-link targets without a leading "/" or
    // "../", as tar extracts them.)
    std::string verbose;
    if (run({tar, "--list", "--verbose", "--file", file}, &verbose) != 0)
        return false;
    for (start = 0; start < verbose.size();) {
        size_t end = verbose.find('\n', start);
        if (end == std::string::npos)
            end = verbose.size();
        std::string line = verbose.substr(start, end - start);
        start = end + 1;
        const char* arrow = line[0] == 'l' ? " -> " : line[0] == 'h' ? " link to " : nullptr;
        if (!arrow)
            continue;
        size_t at = line.rfind(arrow);
        if (at == std::string::npos || !safe_member(line.substr(at + std::strlen(arrow))))
            return false;
    }
    return run({tar, "--extract", "--file", file, "-C", into, "--no-same-owner", "--no-same-permissions",
                "--no-overwrite-dir"},
               nullptr) == 0;
}

bool RunConfinedAvailable()
{
    return !plat_confine_sandbox().empty();
}

int RunConfinedScript(const char* script)
{
    if (!script)
        return -1;
    // The path is the board's own, quoted for the shell all the same.
    std::string quoted = "'";
    for (char c : plat_path(script)) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    ConfineSpec spec;
    spec.shell_text = "exec /bin/sh " + quoted;
    ConfineResult res;
    if (plat_confine_run(spec, &res) != 0)
        return -1;
    std::fwrite(res.output.data(), 1, res.output.size(), stdout);
    std::fflush(stdout);
    return res.exit_status;
}
