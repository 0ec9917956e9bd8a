// What the "rd" tests share: rd_judge.py next to this header, a shell that
// returns the command's output, whether scapy and tshark are there, and
// the console the relay commands print to.
#pragma once

#include "maint/cli.h"
#include "sys/cons.h"
#include "sys/line.h"
#include "sys/tests/fake_line.h"

#include <cstdio>
#include <gtest/gtest.h>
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

// Output channel 0 on a fake line: what the commands print, pumped out.
class RelayConsole
{
public:
    static constexpr int32_t kLine = 6;

    void open()
    {
        LINE_Init();
        CONS_OutInit();
        ASSERT_NE(fake_.attach(kLine), nullptr);
        ASSERT_EQ(CONS_OutCreate(0, kLine, 65536, 1), 0);
    }
    void close()
    {
        CONS_OutDelete(0);
        LINE_Unregister(kLine);
    }
    // What was printed since the last take.
    std::string take()
    {
        while (CONS_OutPump() > 0) {
        }
        CONS_OutPump();
        return fake_.take();
    }
    // Runs a command line's handler and returns what it printed.
    std::string run(void (*handler)(CliLine*), const std::string& text)
    {
        static CliLine l;
        l = CliLine{};
        std::snprintf(l.input, sizeof l.input, "%s", text.c_str());
        CLI_SplitLine(&l);
        handler(&l);
        return take();
    }

private:
    FakeLine fake_;
};
