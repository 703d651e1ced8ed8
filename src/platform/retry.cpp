/*
 * Works out how long to wait before a failed request is tried again. parse_retry_after turns a
 * server's header into a wait, which a caller can pass to Retrier::next_wait in place of the
 * computed back-off. The Retrier keeps the failure count and the start of the current stretch
 * without progress, and checks both against the policy.
 */
#include "platform/retry.hpp"

#include <charconv>
#include <ctime>
#include <string>

namespace qs::platform {

std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                           std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must fill the whole value. "120" gives 120000 ms; the cap of one day also keeps
    // the multiplication from overflowing.
    if (ec == std::errc() && end == value.data() + value.size())
        return std::chrono::milliseconds(seconds > 86400 ? 86400000 : seconds * 1000);
    // IMF-fixdate, the form servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    std::tm tm{};
    const std::string text(value);
    const char* parsed = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (parsed == nullptr || *parsed != '\0') return std::nullopt;
    // timegm reads the fields as UTC, whereas mktime would shift them by the local time zone.
    const auto at = std::chrono::system_clock::from_time_t(::timegm(&tm));
    if (at <= now) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

Retrier::Retrier(const RetryPolicy& policy)
    : policy_(policy), since_(Clock::now()), random_(std::random_device{}()) {}

std::optional<std::chrono::milliseconds> Retrier::next_wait(bool progressed,
                                                            std::optional<std::chrono::milliseconds> asked) {
    const auto now = Clock::now();
    if (progressed) {
        failures_ = 0;
        since_ = now;
    }
    ++failures_;
    if (failures_ >= policy_.max_tries) return std::nullopt;

    std::chrono::milliseconds wait;
    if (asked) {
        wait = *asked;
    } else {
        // Doubling from the first delay up to the cap; the wait is drawn
        // from its upper half so clients that failed together spread out.
        auto step = policy_.first_delay;
        // With the default policy the third failure gives a step of 4000 ms and so a wait between
        // 2000 and 4000 ms.
        for (unsigned i = 1; i < failures_ && step < policy_.max_delay; ++i) step *= 2;
        if (step > policy_.max_delay) step = policy_.max_delay;
        const auto half = step.count() / 2;
        std::uniform_int_distribution<long long> jitter(0, half);
        wait = std::chrono::milliseconds(step.count() - half + jitter(random_));
    }
    // The coming wait counts towards the window, so a long Retry-After ends the retries now rather
    // than after the sleep.
    if (now + wait - since_ > policy_.window) return std::nullopt;
    return wait;
}

}  // namespace qs::platform
