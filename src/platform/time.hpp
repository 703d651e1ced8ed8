#pragma once
// Durations and instants read from outside (a server's header, a file an
// earlier run left) can lie far beyond what a clock's duration holds, and
// converted as they are they wrap: a wait of centuries turns into "now".
// These clamp to the nearest representable value instead.

#include <chrono>
#include <type_traits>

namespace qs::platform {

// `d` in To's unit (rounded toward zero, as duration_cast does), or To's
// max or min when it does not fit.
template <class To, class Rep, class Period>
constexpr To saturating_cast(std::chrono::duration<Rep, Period> d) {
    using ToRep = typename To::rep;
    static_assert(std::is_integral_v<Rep> && std::is_signed_v<Rep> && std::is_integral_v<ToRep> &&
                      std::is_signed_v<ToRep>,
                  "signed integral counts only");
    using Ratio = std::ratio_divide<Period, typename To::period>;  // To ticks per tick of d
    static_assert(Ratio::num == 1 || Ratio::den == 1, "one unit a whole multiple of the other");
    using Wide = std::common_type_t<Rep, ToRep>;
    const Wide ticks = d.count();
    if constexpr (Ratio::den == 1) {
        if (ticks > static_cast<Wide>(To::max().count()) / Ratio::num) return To::max();
        if (ticks < static_cast<Wide>(To::min().count()) / Ratio::num) return To::min();
        return To(static_cast<ToRep>(ticks * Ratio::num));
    } else {
        const Wide whole = ticks / Ratio::den;
        if (whole > static_cast<Wide>(To::max().count())) return To::max();
        if (whole < static_cast<Wide>(To::min().count())) return To::min();
        return To(static_cast<ToRep>(whole));
    }
}

// `at + d`, or the clock's latest or earliest instant when that lies beyond.
template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> saturating_add(std::chrono::time_point<Clock, Duration> at,
                                                                  std::chrono::duration<Rep, Period> d) {
    using Point = std::chrono::time_point<Clock, Duration>;
    const Duration step = saturating_cast<Duration>(d);
    const Duration since = at.time_since_epoch();
    if (step > Duration::zero() && since > Duration::max() - step) return Point::max();
    if (step < Duration::zero() && since < Duration::min() - step) return Point::min();
    return at + step;
}

}  // namespace qs::platform
