#pragma once
// The installer output lines the page is shown and the crash report carries.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qs::install {

// Lines of `text` (split at CR, LF and CRLF: AppleScript hands back output
// with CR line ends), each trimmed, empty ones dropped.
std::vector<std::string> split_log_lines(std::string_view text);

// The output lines (standard output, then standard error, duplicates kept),
// then each log-file line not already in the collection.
std::vector<std::string> collect_log_lines(std::string_view out, std::string_view err, const std::string* log_file);

// The lines joined with line feeds, cut to the last whole lines that fit in
// `limit` bytes (a single longer last line keeps its end).
std::string log_tail(const std::vector<std::string>& lines, std::size_t limit);

}  // namespace qs::install
