// Retry-After as a 429 or 503 sends it: delta-seconds or an HTTP date, read
// as a wait from now. Input: the value; its first eight bytes also give a
// time, written both ways, which reads back as the wait it was written for.

#include "platform/retry.hpp"

#include "fuzz_support.hpp"

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    using namespace std::chrono;
    // A clock that reads some time between 1970 and 2100.
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, std::min(size, sizeof bits));
    const auto now = system_clock::time_point{} + seconds(static_cast<std::int64_t>(bits % 4'102'444'800));

    const std::string_view text = fuzz::text_of(data, size);
    if (const auto wait = platform::parse_retry_after(text, now)) QS_FUZZ_CHECK(wait->count() >= 0);

    // Delta-seconds, any number of them: a wait that long, or the longest.
    const std::uint64_t delta = bits;
    const auto asked = platform::parse_retry_after(" " + std::to_string(delta) + "\t", now);
    QS_FUZZ_CHECK(asked.has_value());
    if (delta <= static_cast<std::uint64_t>(duration_cast<seconds>(milliseconds::max()).count()))
        QS_FUZZ_CHECK(*asked == seconds(delta));
    else
        QS_FUZZ_CHECK(*asked == milliseconds::max());

    // An IMF-fixdate up to a century ahead: the seconds until then.
    const std::time_t then = static_cast<std::time_t>(duration_cast<seconds>(now.time_since_epoch()).count()) +
                             static_cast<std::time_t>((bits >> 20) % 3'155'760'000);
    std::tm tm{};
    QS_FUZZ_CHECK(::gmtime_r(&then, &tm) != nullptr);
    char date[64];
    QS_FUZZ_CHECK(std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm) > 0);
    const auto until = platform::parse_retry_after(date, now);
    QS_FUZZ_CHECK(until.has_value());
    QS_FUZZ_CHECK(*until == seconds(then) - duration_cast<seconds>(now.time_since_epoch()));
    return 0;
}
