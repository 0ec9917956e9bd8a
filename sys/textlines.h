// Text cut into its lines: '\n' ends a line and is not kept; a last line
// without one counts, an empty text has no line.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}
