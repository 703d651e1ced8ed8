#pragma once
// The one retry policy of a download: a request made again after failures
// that may pass (TransientError), with the back-off of platform/retry.hpp,
// every wait announced before it is waited out.

#include "download/http_errors.hpp"
#include "platform/retry.hpp"

#include <chrono>
#include <functional>
#include <string>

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

class Retries {
public:
    // What a try that failed for a reason that may pass left behind.
    enum class Left {
        Nothing,   // the next try waits for the back-off
        Progress,  // it moved the work on: the bounds count afresh
        Done,      // nothing is left to do: no more tries
    };
    using Judge = std::function<Left(const TransientError&)>;
    // Waits out a delay; false when the work was stopped meanwhile.
    using Pause = std::function<bool(std::chrono::milliseconds)>;

    // Tries of `url` (whose host the waits name) within `policy`'s bounds;
    // the bounds go on from one run() to the next.
    Retries(const platform::RetryPolicy& policy, std::string url, RetryListener listener = {});

    // Calls `attempt` until it returns. After each TransientError, `judge`
    // (none: Nothing) tells what the try left, and the wait before the next
    // try goes to the listener, then is waited out by `pause` (none: a
    // sleep). Returns false when the judge or the pause ended the tries.
    // Rethrows the last TransientError when the bounds are reached, and
    // anything else the attempt or the judge throws at once.
    bool run(const std::function<void()>& attempt, const Judge& judge = {}, const Pause& pause = {});

private:
    platform::Retrier retrier_;
    std::string url_;
    RetryListener listener_;
};

}  // namespace qs::download
