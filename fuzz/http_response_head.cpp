// Response heads as libcurl hands them over, one line at a time: the fields
// the client keeps, and what is read from them (the charset of a checksum
// or version file, the span of a 206, the wait a 429 or 503 asks for).
// Interim responses and redirects start a new head, as in the client.

#include "download/segments.hpp"
#include "platform/http_client.hpp"
#include "platform/retry.hpp"

#include "fuzz_support.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qs {
namespace {

using platform::http::ResponseHead;

// As the client trims values: blanks at the front, line ends too at the back.
bool trimmed(std::string_view value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return value.empty() || (!blank(value.front()) && !blank(value.back()) && value.back() != '\r' && value.back() != '\n');
}

std::vector<std::pair<const char*, const std::string*>> kept_fields(const ResponseHead& head) {
    return {{"Content-Type", &head.content_type},
            {"Content-Range", &head.content_range},
            {"ETag", &head.etag},
            {"Last-Modified", &head.last_modified},
            {"Retry-After", &head.retry_after}};
}

bool same_fields(const ResponseHead& a, const ResponseHead& b) {
    const auto x = kept_fields(a);
    const auto y = kept_fields(b);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (*x[i].second != *y[i].second) return false;
    return true;
}

// What the client makes of one complete head.
void check_head(const ResponseHead& head) {
    for (const auto& [name, value] : kept_fields(head)) QS_FUZZ_CHECK(trimmed(*value));

    // The head the client keeps, written out and read again, is the same.
    ResponseHead again;
    bool location = false;
    for (const auto& [name, value] : kept_fields(head))
        if (!value->empty()) platform::http::read_header_line(std::string(name) + ": " + *value + "\r\n", again, location);
    QS_FUZZ_CHECK(!location && same_fields(head, again));

    const std::string charset = platform::http::content_type_charset(head.content_type);
    QS_FUZZ_CHECK(charset.find(';') == std::string::npos);
    for (char c : charset) QS_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    // Written back unquoted, it reads the same (what was inside quotes may
    // have had blanks or quotes at its ends).
    if (!charset.empty() && trimmed(charset) && charset.front() != '"')
        QS_FUZZ_CHECK(platform::http::content_type_charset("text/plain; charset=" + charset) == charset);

    if (const auto range = download::parse_content_range(head.content_range)) {
        QS_FUZZ_CHECK(range->first <= range->last && range->last < range->total);
    }
    const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 55);
    if (const auto wait = platform::parse_retry_after(head.retry_after, now)) QS_FUZZ_CHECK(wait->count() >= 0);
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    std::string_view text = fuzz::text_of(data, size);
    ResponseHead head;
    bool location = false;
    while (!text.empty()) {
        // libcurl hands over each line with its line end.
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? end : end + 1);
        text.remove_prefix(line.size());
        if (line.starts_with("HTTP/")) {
            head = ResponseHead{};
            location = false;
            continue;
        }
        if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            check_head(head);
            continue;
        }
        const ResponseHead before = head;
        const bool located = location;
        platform::http::read_header_line(line, head, location);
        // A line without a colon is no field.
        if (line.find(':') == std::string_view::npos) QS_FUZZ_CHECK(same_fields(before, head) && located == location);
    }
    check_head(head);
    return 0;
}
