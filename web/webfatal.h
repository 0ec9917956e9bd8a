// Fatal internal errors of the web and download code.
#pragma once

// Prints "Assertion failed: <what>" on standard error and the console and
// ends the program.
[[noreturn]] void web_fatal(const char* what, const char* file, int line);

#define WEB_CHECK(cond, text)                          \
    do {                                               \
        if (!(cond))                                   \
            web_fatal(text, __FILE__, __LINE__);       \
    } while (0)
