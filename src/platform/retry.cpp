#include "platform/retry.hpp"

#include "platform/text.hpp"
#include "platform/time.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>

namespace qs::platform {

std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                           std::chrono::system_clock::time_point now) {
    value = trim_blanks(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t seconds = 0;
        // More digits than any clock holds still ask for the longest wait.
        if (std::from_chars(value.data(), value.data() + value.size(), seconds).ec == std::errc::result_out_of_range)
            return std::chrono::milliseconds::max();
        return saturating_cast<std::chrono::milliseconds>(std::chrono::seconds(seconds));
    }
    // IMF-fixdate, the form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    std::tm tm{};
    const std::string text(value);
    const char* parsed = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (parsed == nullptr || *parsed != '\0') return std::nullopt;
    // A date past the clock's range is its last instant: still a wait
    // beyond any window, never one that wrapped into the past.
    const auto at = saturating_add(std::chrono::system_clock::time_point{}, std::chrono::seconds(::timegm(&tm)));
    if (at <= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

Retrier::Retrier(const RetryPolicy& policy)
    : policy_(policy), since_(Clock::now()), random_(std::random_device{}()) {}

std::optional<std::chrono::milliseconds> Retrier::next_wait(bool progressed,
                                                            std::optional<std::chrono::milliseconds> asked,
                                                            bool unresolved) {
    const auto now = Clock::now();
    if (progressed) {
        failures_ = 0;
        since_ = now;
        ever_progressed_ = true;
    }
    ++failures_;
    if (failures_ >= policy_.max_tries) return std::nullopt;
    // Without progress the count of tries since the last one is all of them.
    if (unresolved && !ever_progressed_ && failures_ >= policy_.unresolved_tries) return std::nullopt;

    std::chrono::milliseconds wait;
    if (asked) {
        wait = *asked;
    } else {
        // Doubling from the first delay up to the cap; the wait is drawn
        // from its upper half so clients that failed together spread out.
        auto step = policy_.first_delay;
        for (unsigned i = 1; i < failures_ && step < policy_.max_delay; ++i) step *= 2;
        if (step > policy_.max_delay) step = policy_.max_delay;
        const auto half = step.count() / 2;
        std::uniform_int_distribution<long long> jitter(0, half);
        wait = std::chrono::milliseconds(step.count() - half + jitter(random_));
    }
    // Compared without adding to the clock, so that no asked wait, however
    // long, can wrap into one that fits.
    if (wait > policy_.window - std::chrono::ceil<std::chrono::milliseconds>(now - since_)) return std::nullopt;
    return wait;
}

}  // namespace qs::platform
