#pragma once
// When to try a failed request again: exponential back-off with jitter,
// bounded by a number of tries and a length of time. Both bounds count from
// the last try that brought something new, so a line that drops now and then
// but keeps delivering is followed to the end, and a dead one is given up
// within the bounds.

#include <chrono>
#include <optional>
#include <random>
#include <string_view>

namespace qs::platform {

struct RetryPolicy {
    unsigned max_tries = 6;  // tries in a row without progress, the first included
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{30000};
    std::chrono::milliseconds window{120000};  // longest time without progress
    // A name that does not resolve is more likely wrong or gone than a line
    // that comes back: until a try has made progress, such a failure ends
    // the tries once this many were made, the first included. After
    // progress it counts as any other (a network that went away fails every
    // lookup until it is back).
    unsigned unresolved_tries = 2;
};

// A Retry-After value (delta-seconds or an HTTP date) as a wait from `now`;
// nullopt when it reads as neither. A wait past what the clock holds is
// clamped, never wrapped, so it still fits no window.
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

class Retrier {
public:
    using Clock = std::chrono::steady_clock;
    explicit Retrier(const RetryPolicy& policy);

    // After a try failed for a passing reason: how long to wait before the
    // next, or nullopt when the bounds are reached. `progressed`: the try
    // brought new bytes. `asked`: the server's Retry-After, used instead of
    // the back-off when it fits in the window; one that does not ends the
    // tries. `unresolved`: the try failed because a name did not resolve.
    std::optional<std::chrono::milliseconds> next_wait(bool progressed,
                                                       std::optional<std::chrono::milliseconds> asked = std::nullopt,
                                                       bool unresolved = false);
    // Tries made since the last progress (1 after the first failure).
    unsigned failures() const { return failures_; }

private:
    RetryPolicy policy_;
    Clock::time_point since_;
    unsigned failures_ = 0;
    bool ever_progressed_ = false;
    std::minstd_rand random_;
};

}  // namespace qs::platform
