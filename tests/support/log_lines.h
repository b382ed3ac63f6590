/*
 * Splits a log file at its CRLF line ends and tells whether a whole line, or one starting with a
 * prefix, is in it. Both queries read the file afresh, so they see what was written since the last
 * call; an unreadable file has no lines.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavaro::test {

// streaming.log's lines without their "%H:%M:%S " time stamps.
inline std::vector<std::string> log_lines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    const std::string text = read_file(log);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        // The stamp takes 9 characters; a shorter line is kept whole.
        lines.push_back(line.size() > 9 ? line.substr(9) : line);
        start = end + 2;
    }
    return lines;
}

inline bool logged(const std::filesystem::path& log, const std::string& line) {
    const auto lines = log_lines(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool logged_prefix(const std::filesystem::path& log, const std::string& prefix) {
    const auto lines = log_lines(log);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

}  // namespace tavaro::test
