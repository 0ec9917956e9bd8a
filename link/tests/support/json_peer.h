// A peer process (tavosim's commands) driven by lines on its standard input
// and reporting one flat JSON object per line on its standard output.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace linktest {

// One JSON line with a few fields picked out (strings, numbers, booleans).
struct Ev {
    std::string line;
    std::string ev() const { return str("ev"); }
    // Text after "key": , or npos.
    size_t at(const char* key) const
    {
        std::string k = std::string("\"") + key + "\": ";
        size_t p = line.find(k);
        return p == std::string::npos ? p : p + k.size();
    }
    std::string str(const char* key) const
    {
        size_t p = at(key);
        if (p == std::string::npos || line[p] != '"')
            return std::string();
        size_t e = line.find('"', p + 1);
        return e == std::string::npos ? std::string() : line.substr(p + 1, e - p - 1);
    }
    double num(const char* key) const
    {
        size_t p = at(key);
        if (p == std::string::npos || !(std::isdigit(static_cast<unsigned char>(line[p])) || line[p] == '-'))
            return -1;
        return std::strtod(line.c_str() + p, nullptr);
    }
    bool flag(const char* key) const
    {
        size_t p = at(key);
        return p != std::string::npos && line.compare(p, 4, "true") == 0;
    }
};

class JsonPeer {
public:
    using Clock = std::chrono::steady_clock;

    // Runs a shell command line with its standard input and output piped.
    explicit JsonPeer(const std::string& command)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~JsonPeer()
    {
        cmd("quit");
        close(in_);
        if (pid_ > 0) {
            for (int i = 0; i < 100; i++) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                    goto done;
                usleep(20000);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    done:
        close(out_);
    }
    JsonPeer(const JsonPeer&) = delete;
    JsonPeer& operator=(const JsonPeer&) = delete;

    void cmd(const std::string& c)
    {
        std::string l = c + "\n";
        if (write(in_, l.data(), l.size()) < 0)
            return;
    }
    // Next line whose "ev" is one of evs within ms; every line goes to log.
    bool next(const std::set<std::string>& evs, int ms, Ev* out)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl;
            while ((nl = buf_.find('\n')) != std::string::npos) {
                Ev e{buf_.substr(0, nl)};
                buf_.erase(0, nl + 1);
                log.push_back(e);
                if (evs.count(e.ev())) {
                    if (out)
                        *out = e;
                    return true;
                }
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char b[4096];
            ssize_t n = read(out_, b, sizeof b);
            if (n <= 0)
                return false;
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    int count(const std::string& ev) const
    {
        int n = 0;
        for (auto& e : log)
            n += e.ev() == ev;
        return n;
    }
    std::vector<Ev> log;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

} // namespace linktest
