#pragma once
// A real HTTP proxy (Debian's tinyproxy) on 127.0.0.1 for the tests of
// requests made through a proxy: plain, or asking for Basic credentials.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace qs::test {

class LoopbackProxy {
public:
    // `credentials`: "user password" for BasicAuth; empty for none.
    explicit LoopbackProxy(const std::filesystem::path& folder, const std::string& credentials = {});
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    bool running() const;
    // "http://[userinfo@]127.0.0.1:PORT"
    std::string address(const std::string& userinfo = {}) const;
    // Requests the proxy was asked to carry whose request line holds `needle`
    // (for example "CONNECT 127.0.0.1:" or "POST http://").
    std::size_t requests(const std::string& needle) const;

private:
    int port_;
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

}  // namespace qs::test
