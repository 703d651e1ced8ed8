#pragma once
// Sends envelopes from one background thread so that reporting never waits
// on the network. Certificate verification is always on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace qs::crash {

struct TransportSettings {
    std::string url;             // the envelope URL
    std::string auth_header;     // value of X-Sentry-Auth
    std::string extra_ca_file;   // trusted besides the system store; empty: none
    std::chrono::seconds request_timeout{10};
    std::chrono::milliseconds shutdown_flush{2000};
    std::size_t max_queued = 100;
};

struct Envelope {
    std::string body;
    // Deleted once the service has accepted the envelope (2xx), so a crash
    // report survives a service that is down or unreachable.
    std::filesystem::path delete_when_accepted;
};

// How long the service asked us to stay silent, from a 429 answer's
// X-Sentry-Rate-Limits (quotas for error events or all categories) or else
// Retry-After (seconds); `fallback` when neither says.
std::chrono::seconds rate_limit_pause(const std::string& rate_limits, const std::string& retry_after,
                                      std::chrono::seconds fallback = std::chrono::seconds(60));

class Transport {
public:
    explicit Transport(TransportSettings settings);
    // Flushes for at most shutdown_flush, then abandons what is left.
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Never blocks on the network; drops the envelope when the queue is full.
    void enqueue(Envelope envelope);

    // Waits until nothing is queued or in flight, at most `bound`.
    // True when everything queued was attempted.
    bool flush(std::chrono::milliseconds bound);

private:
    enum class Outcome { Accepted, Refused, RateLimited };
    void run();
    Outcome send(void* curl, const Envelope& envelope, std::chrono::seconds& pause);

    const TransportSettings settings_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<Envelope> queue_;
    bool in_flight_ = false;
    bool stopping_ = false;
    // Until then nothing is sent: what is dequeued is dropped, and report
    // files stay for a later start. Only the sender thread uses it.
    std::chrono::steady_clock::time_point silent_until_{};
    std::atomic<bool> abort_{false};  // read by the transfer's progress callback
    std::thread thread_;              // last: starts once everything above exists
};

}  // namespace qs::crash
