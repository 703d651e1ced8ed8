#pragma once
// An HTTP server on 127.0.0.1 with a random port that records every request
// and answers as told. Each test case is data: a fixed Reply, or a handler
// that picks the reply per request. Plain HTTP unless given a TLS identity.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qs::test {

struct ReceivedRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                           // de-chunked

    // The header's value, or "" when absent; `name` in any case.
    std::string header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::vector<std::string> headers = {};  // extra "Name: value" lines
    // Wait this long before answering; destroying the receiver cuts it short.
    std::chrono::milliseconds delay{0};
};

struct TlsIdentity {
    std::filesystem::path ca_file;      // the test CA that signed the certificate
    std::filesystem::path certificate;  // for IP 127.0.0.1 and localhost
    std::filesystem::path private_key;
};

// A fresh test CA and a server certificate signed by it, made under `dir`
// with the openssl command. Throws when that fails.
TlsIdentity make_loopback_tls_identity(const std::filesystem::path& dir);

class HttpReceiver {
public:
    explicit HttpReceiver(Reply reply = {});
    // Serves HTTPS with `tls`.
    HttpReceiver(Reply reply, const TlsIdentity& tls);
    ~HttpReceiver();
    HttpReceiver(const HttpReceiver&) = delete;
    HttpReceiver& operator=(const HttpReceiver&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://..."

    void set_reply(Reply reply);
    void set_handler(std::function<Reply(const ReceivedRequest&)> handler);

    std::vector<ReceivedRequest> requests() const;
    // True once at least `count` requests have arrived; false after `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct TlsContext;
    void listen();
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::shared_ptr<TlsContext> tls_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    Reply reply_;
    std::function<Reply(const ReceivedRequest&)> handler_;
    std::vector<ReceivedRequest> requests_;
    std::set<int> open_connections_;
    std::vector<std::thread> connection_threads_;
    std::thread accept_thread_;
};

}  // namespace qs::test
