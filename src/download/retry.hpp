#pragma once
// Runs a request again after failures that may pass (TransientError), with
// the back-off of platform/retry.hpp, telling a listener about every wait.

#include "download/http_errors.hpp"
#include "platform/retry.hpp"
#include "platform/url.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qs::download {

// A wait before the next try: `attempt` is the number of that try.
struct RetryWait {
    unsigned attempt = 0;
    std::chrono::milliseconds delay{0};
    std::string reason;  // the error text of the failed try
    Cause cause = Cause::ConnectionLost;
    std::string host;  // of the URL the failed try asked for
};
using RetryListener = std::function<void(const RetryWait&)>;

// The wait after `failed`, a try of `url`.
inline RetryWait retry_wait(unsigned attempt, std::chrono::milliseconds delay, const TransientError& failed,
                            const std::string& url) {
    return {attempt, delay, failed.text(), failed.cause(), platform::redacted_url(url, platform::UrlShown::host)};
}

// The Retrier's next wait after `failed`.
inline std::optional<std::chrono::milliseconds> next_wait(platform::Retrier& retrier, bool progressed,
                                                          const TransientError& failed) {
    return retrier.next_wait(progressed, failed.retry_after(), failed.cause() == Cause::Unresolved);
}

// Calls `request`, a request of `url`, until it returns, throws something
// other than a TransientError, or the policy's bounds are reached; then the
// last TransientError is rethrown.
template <class Request>
auto with_retries(const platform::RetryPolicy& policy, const std::string& url, const RetryListener& listener,
                  Request&& request) {
    platform::Retrier retrier(policy);
    for (;;) {
        try {
            return request();
        } catch (const TransientError& e) {
            const auto wait = next_wait(retrier, false, e);
            if (!wait) throw;
            if (listener) listener(retry_wait(retrier.failures() + 1, *wait, e, url));
            std::this_thread::sleep_for(*wait);
        }
    }
}

}  // namespace qs::download
