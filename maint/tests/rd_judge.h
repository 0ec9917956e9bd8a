// What the "rd" tests share: rd_judge.py next to this header, a shell that
// returns the command's output, and whether scapy and tshark are there.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

inline const std::string kJudge =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/rd_judge.h")) + "/rd_judge.py";

// The command's standard output; its exit status in *status (-1 if it did
// not exit).
inline std::string shell(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool scapy_ok()
{
    int st = -1;
    shell("/usr/bin/python3 -c 'import scapy' 2>/dev/null && command -v tshark >/dev/null", &st);
    return st == 0;
}
