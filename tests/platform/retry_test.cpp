// A server's Retry-After as a wait, and what the Retrier makes of it: a wait
// longer than any clock holds ends the tries, never turns into "try now".

#include "platform/retry.hpp"
#include "platform/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qs::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(RetryAfter, AWaitPastTheClockGivesUpAndOrdinaryWaitsAreKept) {
    const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    const platform::RetryPolicy policy{.max_tries = 6, .first_delay = 10ms, .max_delay = 40ms, .window = 600s};
    constexpr auto centuries = std::chrono::duration_cast<milliseconds>(24h * 365 * 200);
    struct Case {
        const char* value;
        std::optional<milliseconds> wait;  // nullopt: not read as a wait
        bool at_least;                     // `wait` is a lower bound
        bool tried_again;
    };
    const Case cases[] = {
        {"120", 120s, false, true},
        {" 7\t", 7s, false, true},
        {"Sun, 06 Nov 1994 08:50:37 GMT", 60s, false, true},
        {"Sun, 06 Nov 1994 08:40:00 GMT", 0ms, false, true},
        {"soon", std::nullopt, false, true},  // unread: the back-off's own wait
        {"", std::nullopt, false, true},
        {"601", 601s, false, false},  // past the window
        {"9223372036854775807", milliseconds::max(), false, false},   // 2^63-1 s
        {"9223372036854775808", milliseconds::max(), false, false},   // 2^63 s
        {"18446744073709551616", milliseconds::max(), false, false},  // 2^64 s
        {"Fri, 11 Apr 2262 23:47:16 GMT", centuries, true, false},    // the clock's last whole second
        {"Sat, 12 Apr 2262 00:00:00 GMT", centuries, true, false},
        {"Fri, 31 Dec 9999 23:59:59 GMT", centuries, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto wait = platform::parse_retry_after(c.value, now);
        if (c.at_least) {
            ASSERT_TRUE(wait);
            EXPECT_GE(*wait, *c.wait);
        } else {
            EXPECT_EQ(wait, c.wait);
        }
        EXPECT_EQ(platform::Retrier(policy).next_wait(false, wait).has_value(), c.tried_again);
    }
}

TEST(RetryBounds, ANameThatDoesNotResolveIsTriedBrieflyUntilATryMadeProgress) {
    const platform::RetryPolicy policy{
        .max_tries = 6, .first_delay = 10ms, .max_delay = 40ms, .window = 600s, .unresolved_tries = 2};
    {
        platform::Retrier never_reached(policy);
        EXPECT_TRUE(never_reached.next_wait(false, std::nullopt, true));  // after the first try
        EXPECT_FALSE(never_reached.next_wait(false, std::nullopt, true));  // the second was the last
    }
    {
        // Any other failure first still counts among the tries in all.
        platform::Retrier lost_then_unresolved(policy);
        EXPECT_TRUE(lost_then_unresolved.next_wait(false));
        EXPECT_FALSE(lost_then_unresolved.next_wait(false, std::nullopt, true));
    }
    {
        // Once bytes came, a lookup that fails is the network going away for
        // a while: the full bounds hold.
        platform::Retrier progressed(policy);
        EXPECT_TRUE(progressed.next_wait(true));
        for (unsigned i = 2; i < policy.max_tries; ++i)
            EXPECT_TRUE(progressed.next_wait(false, std::nullopt, true)) << "try " << i;
        EXPECT_FALSE(progressed.next_wait(false, std::nullopt, true));
    }
}

TEST(RetryClock, ConversionsClampAtTheEdgesOfTheClockInsteadOfWrapping) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    using Steady = std::chrono::steady_clock;
    // Seconds in nanoseconds: exact up to 2262, the edge past it.
    EXPECT_EQ(platform::saturating_cast<nanoseconds>(seconds(9223372036)), nanoseconds(9223372036000000000));
    EXPECT_EQ(platform::saturating_cast<nanoseconds>(seconds(9223372037)), nanoseconds::max());
    EXPECT_EQ(platform::saturating_cast<nanoseconds>(seconds(-9223372037)), nanoseconds::min());
    EXPECT_EQ(platform::saturating_cast<milliseconds>(seconds(INT64_MAX)), milliseconds::max());
    // To a coarser unit toward zero, as duration_cast; a narrower count clamps.
    EXPECT_EQ(platform::saturating_cast<seconds>(milliseconds(-1500)), seconds(-1));
    EXPECT_EQ(platform::saturating_cast<std::chrono::duration<std::int32_t>>(milliseconds(INT64_MAX)).count(),
              INT32_MAX);

    const Steady::time_point start{1h};
    EXPECT_EQ(platform::saturating_add(start, 2s), Steady::time_point{1h + 2s});
    EXPECT_EQ(platform::saturating_add(start, seconds(9300000000)), Steady::time_point::max());
    EXPECT_EQ(platform::saturating_add(Steady::time_point{-1h}, seconds(-9300000000)), Steady::time_point::min());
    EXPECT_EQ(platform::saturating_add(Steady::time_point::max(), -1h), Steady::time_point::max() - 1h);
}

}  // namespace
}  // namespace qs::test
