/*
 * Repeats an attempt until it returns, the judge or the pause ends it, or the bounds run out. Only
 * a TransientError leads to another try, and it passes the judge, the retrier, the listener and
 * the pause in that order.
 */
#include "download/retry.hpp"

#include "platform/url.hpp"

#include <thread>
#include <utility>

namespace qs::download {

Retries::Retries(const platform::RetryPolicy& policy, std::string url, RetryListener listener)
    : retrier_(policy), url_(std::move(url)), listener_(std::move(listener)) {}

bool Retries::run(const std::function<void()>& attempt, const Judge& judge, const Pause& pause) {
    for (;;) {
        try {
            attempt();
            return true;
        } catch (const TransientError& failed) {
            const Left left = judge ? judge(failed) : Left::Nothing;
            // False stands for finished work here and for a stopped pause below, so the caller
            // must tell them apart itself.
            if (left == Left::Done) return false;
            const auto wait = retrier_.next_wait(left == Left::Progress, failed.retry_after(),
                                                 failed.cause() == Cause::Unresolved);
            // The bare throw passes on the caught exception itself, with its own type.
            if (!wait) throw;
            if (listener_)
                listener_({retrier_.failures() + 1, *wait, failed.text(), failed.cause(),
                           platform::redacted_url(url_, platform::UrlShown::host)});
            if (!pause) std::this_thread::sleep_for(*wait);
            else if (!pause(*wait)) return false;
        }
    }
}

}  // namespace qs::download
