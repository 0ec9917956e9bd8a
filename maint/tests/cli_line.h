// A console line split as the command loop hands it to a word's handler.
#pragma once

#include "maint/cli.h"

#include <cstdio>
#include <string>

// The line lives on after the call, as the loop's own does (a handler may
// leave text in it); the next call reuses it.
inline CliLine* cli_line(const std::string& text)
{
    static CliLine l;
    l = CliLine{};
    std::snprintf(l.input, sizeof l.input, "%s", text.c_str());
    CLI_SplitLine(&l);
    return &l;
}
