#include "crash/transport.hpp"

#include "config/identity.hpp"
#include "platform/curl_setup.hpp"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace qs::crash {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

int abort_when_stopping(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

Transport::Transport(TransportSettings settings) : settings_(std::move(settings)) {
    init_curl_once();
    thread_ = std::thread([this] { run(); });
}

Transport::~Transport() {
    flush(settings_.shutdown_flush);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    abort_ = true;
    work_.notify_all();
    thread_.join();
}

void Transport::enqueue(Envelope envelope) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= settings_.max_queued) return;
        queue_.push_back(std::move(envelope));
    }
    work_.notify_one();
}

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
        in_flight_ = true;
        lock.unlock();
        const bool accepted = curl && send(curl.get(), envelope);
        if (accepted && !envelope.delete_when_accepted.empty()) {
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

bool Transport::send(void* handle, const Envelope& envelope) {
    CURL* curl = static_cast<CURL*>(handle);
    const std::string user_agent = std::string(identity::package_name) + "/" + std::string(identity::version);
    curl_easy_reset(curl);
    curl_slist* list = nullptr;
    for (const std::string& h : {std::string("Content-Type: application/x-sentry-envelope"),
                                 "X-Sentry-Auth: " + settings_.auth_header,
                                 std::string("Expect:")}) {  // no 100-continue round trip
        curl_slist* grown = curl_slist_append(list, h.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            return false;
        }
        list = grown;
    }
    const std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(settings_.request_timeout).count()));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);
    apply_trust(curl, settings_.extra_ca_file);
    if (curl_easy_perform(curl) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

}  // namespace qs::crash
