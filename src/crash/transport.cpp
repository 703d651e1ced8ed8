/*
 * Delivers envelopes over HTTP from one background thread, so that queueing one does not wait for
 * the network. enqueue() hands an envelope to run(), which takes one at a time, passes it to
 * send() and acts on the outcome: acceptance deletes the report file, a rate limit starts a period
 * of silence. mutex_ guards the queue, stopping_ and in_flight_, while abort_ is atomic because
 * curl's callback reads it in mid-transfer without the lock. Destruction flushes for a bounded
 * time, then stops and joins the thread.
 */
#include "crash/transport.hpp"

#include "config/identity.hpp"
#include "platform/curl_setup.hpp"
#include "platform/proxy.hpp"
#include "platform/time.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <memory>

namespace qs::crash {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Without a callback curl would print the body to standard output; returning less than the full
// size would end the transfer as a write error.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct ResponseHeaders {
    std::string rate_limits;
    std::string retry_after;
};

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// curl passes one header line per call, without a terminating zero, hence the explicit length. A
// line without a colon, such as the blank one that ends the headers, is passed over; a repeated
// header keeps its last value.
std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* target) {
    const std::string_view line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto* headers = static_cast<ResponseHeaders*>(target);
        if (name == "x-sentry-rate-limits") headers->rate_limits = trimmed(line.substr(colon + 1));
        if (name == "retry-after") headers->retry_after = trimmed(line.substr(colon + 1));
    }
    return size * count;
}

// The whole text must be a number: "60" gives 60, while "-5", "60s" and a Retry-After written as a
// date give nullopt.
std::optional<long long> seconds_in(std::string_view text) {
    if (text.empty() || text.front() == '-') return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow from_chars still consumes all the digits, so "99999999999999999999" gets past
    // this check to the range check below.
    if (end != text.data() + text.size()) return std::nullopt;
    // More seconds than fit still ask for silence: the longest there is.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<long long>::max();
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

// A non-zero result makes curl end the transfer, which spares the destructor's join from waiting
// out the request timeout.
int abort_when_stopping(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

// Returns the longest pause among the quotas that cover errors. The example below gives 60, since
// 2700 concerns transactions only. Retry-After counts when no quota applies, and the fallback when
// that is no number either.
std::chrono::seconds rate_limit_pause(const std::string& rate_limits, const std::string& retry_after,
                                      std::chrono::seconds fallback) {
    // "60:error;default:organization, 2700:transaction:key": retry_after,
    // categories (empty means all), scope, ...
    std::optional<long long> longest;
    std::string_view rest = rate_limits;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string quota = trimmed(rest.substr(0, comma));
        // Advanced before the "continue" below, so an unreadable quota is skipped and not read
        // again.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto first = quota.find(':');
        const auto wait = seconds_in(std::string_view(quota).substr(0, first));
        if (!wait) continue;
        // In "60:error;default:organization" the colons are at 2 and 16, so 13 characters from
        // index 3 give "error;default". Without a second colon the length wraps to a huge value
        // and substr stops at the end of the text.
        const std::string categories =
            first == std::string::npos ? std::string() : quota.substr(first + 1, quota.find(':', first + 1) - first - 1);
        bool applies = categories.empty();
        std::string_view list = categories;
        while (!applies && !list.empty()) {
            const auto semi = list.find(';');
            const std::string_view category = list.substr(0, semi);
            applies = category == "error" || category == "default";
            list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        }
        if (applies) longest = std::max(longest.value_or(0), *wait);
    }
    // A quota of 0 seconds is an answer as well: Retry-After is then not consulted.
    if (!longest) longest = seconds_in(retry_after);
    return longest ? std::chrono::seconds(*longest) : fallback;
}

Transport::Transport(TransportSettings settings) : settings_(std::move(settings)) {
    platform::init_curl_once();
    // Started in the body, when the members exist and curl has been set up, because run() uses
    // both at once.
    thread_ = std::thread([this] { run(); });
}

Transport::~Transport() {
    // Must come before stopping_ is set, since the worker then leaves without sending what is
    // still queued.
    flush(settings_.shutdown_flush);
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep. Report files of the envelopes cleared here stay on disk.
        stopping_ = true;
        queue_.clear();
    }
    // Raised only after the flush, as it cuts short the very request the flush may be waiting for.
    abort_ = true;
    work_.notify_all();
    thread_.join();
}

void Transport::enqueue(Envelope envelope) {
    {
        std::lock_guard lock(mutex_);
        // A full queue drops the new envelope and keeps the older ones. The one being sent has
        // left the queue and does not count.
        if (stopping_ || queue_.size() >= settings_.max_queued) return;
        queue_.push_back(std::move(envelope));
    }
    work_.notify_one();
}

// True means that nothing is queued or under way, not that the service accepted it; false means
// the bound passed first.
bool Transport::flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return queue_.empty() && !in_flight_; });
}

void Transport::run() {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        Envelope envelope = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop; otherwise flush() could find the queue empty and
        // return before the last envelope is sent.
        in_flight_ = true;
        lock.unlock();
        // While the service asked for silence nothing goes out, and nothing
        // is retried in a loop: a report file stays for a later start.
        const auto now = std::chrono::steady_clock::now();
        Outcome outcome = Outcome::Refused;
        // Without a curl handle, or during silence, the envelope counts as refused, so the queue
        // still drains and flush() can finish.
        if (curl && now >= silent_until_) {
            std::chrono::seconds pause{0};
            outcome = send(curl.get(), envelope, pause);
            // A pause past the clock's range is silence to its end.
            if (outcome == Outcome::RateLimited) silent_until_ = platform::saturating_add(now, pause);
        }
        // After any other outcome the file remains; a failed removal is ignored.
        if (outcome == Outcome::Accepted && !envelope.delete_when_accepted.empty()) {
            std::error_code ignored;
            std::filesystem::remove(envelope.delete_when_accepted, ignored);
        }
        lock.lock();
        in_flight_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    in_flight_ = false;
    idle_.notify_all();
}

Transport::Outcome Transport::send(void* handle, const Envelope& envelope, std::chrono::seconds& pause) {
    CURL* curl = static_cast<CURL*>(handle);
    const std::string user_agent =
        std::string(config::identity::package_name) + "/" + std::string(config::identity::version);
    // Clears the options of the previous request but keeps its open connections for reuse.
    curl_easy_reset(curl);
    curl_slist* list = nullptr;
    for (const std::string& h : {std::string("Content-Type: application/x-sentry-envelope"),
                                 "X-Sentry-Auth: " + settings_.auth_header,
                                 std::string("Expect:")}) {  // no 100-continue round trip
        // On failure curl returns null and leaves the old list allocated, so it is kept in its own
        // variable and freed here.
        curl_slist* grown = curl_slist_append(list, h.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            return Outcome::Refused;
        }
        list = grown;
    }
    // curl stores only the pointer, so the list has to live until the transfer is over.
    const std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The body is not copied either and must outlive the transfer. The size is given because the
    // body may hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    // Keeps curl from using signals for its timeouts, which does not work reliably with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(settings_.request_timeout).count()));
    // Progress calls are off by default; without this abort_when_stopping would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);
    ResponseHeaders headers_seen;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers_seen);
    platform::apply_trust(curl, settings_.extra_ca_file);
    (void)platform::proxy::apply(curl, settings_.url);
    // Covers network errors, timeouts and the abort at shutdown. An HTTP error status still
    // arrives as CURLE_OK and is judged below.
    if (curl_easy_perform(curl) != CURLE_OK) return Outcome::Refused;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 429) {
        pause = rate_limit_pause(headers_seen.rate_limits, headers_seen.retry_after);
        return Outcome::RateLimited;
    }
    return status >= 200 && status < 300 ? Outcome::Accepted : Outcome::Refused;
}

}  // namespace qs::crash
