#pragma once
// Runs a request again after failures that may pass (TransientError), with
// the back-off of platform/retry.hpp, telling a listener about every wait.

#include "download/http_errors.hpp"
#include "platform/retry.hpp"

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
};
using RetryListener = std::function<void(const RetryWait&)>;

// Calls `request` until it returns, throws something other than a
// TransientError, or the policy's bounds are reached; then the last
// TransientError is rethrown.
template <class Request>
auto with_retries(const platform::RetryPolicy& policy, const RetryListener& listener, Request&& request) {
    platform::Retrier retrier(policy);
    for (;;) {
        try {
            return request();
        } catch (const TransientError& e) {
            const auto wait = retrier.next_wait(false, e.retry_after());
            if (!wait) throw;
            if (listener) listener({retrier.failures() + 1, *wait, e.text()});
            std::this_thread::sleep_for(*wait);
        }
    }
}

}  // namespace qs::download
