// The Content-Range of a 206, "bytes FIRST-LAST/TOTAL": a span read from it
// lies inside the file, and written back it reads the same.

#include "download/segments.hpp"

#include "fuzz_support.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);
    const auto range = download::parse_content_range(text);
    if (!range) return 0;
    QS_FUZZ_CHECK(range->first <= range->last && range->last < range->total);
    QS_FUZZ_CHECK(text.starts_with("bytes "));
    const std::string written = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                std::to_string(range->total);
    const auto again = download::parse_content_range(written);
    QS_FUZZ_CHECK(again && again->first == range->first && again->last == range->last && again->total == range->total);
    return 0;
}
