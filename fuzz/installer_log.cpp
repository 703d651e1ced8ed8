// The installer's output and log file, made into the lines the page shows
// and the crash report carries. Input: standard output, standard error and
// the log file, separated by NUL bytes; the last two bytes give the byte
// limit of the tail.

#include "install/installer_log.hpp"
#include "platform/text.hpp"

#include "fuzz_support.hpp"

#include <set>
#include <string>
#include <vector>

namespace qs {
namespace {

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    std::size_t limit = 0;
    if (size >= 2) {
        limit = std::size_t{data[size - 2]} << 8 | data[size - 1];
        size -= 2;
    }
    const auto f = fuzz::fields(fuzz::text_of(data, size), '\0', 3);
    const std::string log_file(f[2]);

    const auto out = install::split_log_lines(f[0]);
    const auto err = install::split_log_lines(f[1]);
    const auto lines = install::collect_log_lines(f[0], f[1], &log_file);
    QS_FUZZ_CHECK(install::collect_log_lines(f[0], f[1], nullptr).size() == out.size() + err.size());
    QS_FUZZ_CHECK(lines.size() >= out.size() + err.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        QS_FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
        QS_FUZZ_CHECK(platform::trim_white_space(line) == line);
        if (i < out.size()) QS_FUZZ_CHECK(line == out[i]);
        else if (i < out.size() + err.size()) QS_FUZZ_CHECK(line == err[i - out.size()]);
        else QS_FUZZ_CHECK(!seen.contains(line));  // a log-file line is added once, if new
        seen.insert(line);
    }
    // Lines joined by any line end split into the same lines.
    for (const std::string_view end : {"\n", "\r\n", "\r"}) QS_FUZZ_CHECK(install::split_log_lines(joined(lines, end)) == lines);

    // The tail: whole last lines that fit, or the end of one long last line.
    const std::string tail = install::log_tail(lines, limit);
    QS_FUZZ_CHECK(tail.size() <= limit);
    const std::string all = joined(lines, "\n");
    QS_FUZZ_CHECK(all.ends_with(tail));
    const std::size_t at = all.size() - tail.size();
    if (!lines.empty() && lines.back().size() <= limit) {
        QS_FUZZ_CHECK(at == 0 || all[at - 1] == '\n');
        if (at > 0) {
            // The line before would not have fitted.
            const std::string_view before = std::string_view(all).substr(0, at - 1);
            const std::size_t start = before.rfind('\n');
            const std::size_t length = start == std::string_view::npos ? before.size() : before.size() - start - 1;
            QS_FUZZ_CHECK(tail.size() + 1 + length > limit);
        }
    } else if (!tail.empty()) {
        QS_FUZZ_CHECK((static_cast<unsigned char>(tail.front()) & 0xC0) != 0x80);
    }
    return 0;
}
