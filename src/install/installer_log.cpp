/*
 * Turns raw process output into clean lines and cuts them to a size fit for a report.
 * split_log_lines does the parsing, collect_log_lines merges the sources in a fixed order, and
 * log_tail joins the end of the result.
 */
#include "install/installer_log.hpp"

#include "platform/text.hpp"

#include <unordered_set>

namespace qs::install {

// "a\r\n b \r\rc" gives "a", "b", "c": CRLF counts as one break, and the empty line is dropped.
std::vector<std::string> split_log_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    auto take = [&](std::size_t end) {
        const std::string_view line = platform::trim_white_space(text.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        take(i);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Text after the last line break still counts as a line.
    if (start < text.size()) take(text.size());
    return lines;
}

std::vector<std::string> collect_log_lines(std::string_view out, std::string_view err, const std::string* log_file) {
    std::vector<std::string> lines = split_log_lines(out);
    for (auto& line : split_log_lines(err)) lines.push_back(std::move(line));
    if (log_file != nullptr) {
        // Seeded with the output lines, so repeats are dropped only among log-file lines.
        std::unordered_set<std::string> seen(lines.begin(), lines.end());
        for (auto& line : split_log_lines(*log_file))
            if (seen.insert(line).second) lines.push_back(std::move(line));
    }
    return lines;
}

// Walks back from the last line, counting one byte per separator. With "ab", "cd", "ef" and limit
// 5 the sizes run 2, then 5, and "ab" no longer fits: "cd\nef".
std::string log_tail(const std::vector<std::string>& lines, std::size_t limit) {
    std::size_t first = lines.size();
    std::size_t size = 0;
    while (first > 0) {
        const std::size_t add = lines[first - 1].size() + (first == lines.size() ? 0 : 1);
        if (size + add > limit) break;
        size += add;
        --first;
    }
    if (first == lines.size() && !lines.empty()) {
        // Even the last line is too long: its end, from a character start.
        const std::string& last = lines.back();
        // Cannot wrap around: this branch is reached only when the last line exceeds the limit.
        std::size_t from = last.size() - limit;
        while (from < last.size() && (static_cast<unsigned char>(last[from]) & 0xC0) == 0x80) ++from;
        return last.substr(from);
    }
    std::string joined;
    joined.reserve(size);
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

}  // namespace qs::install
