// The proxy settings a request is sent by: the usual environment variables
// and the no_proxy exceptions, read for a URL, and the proxy's address as
// messages show it. Input: lines of URL, https_proxy, http_proxy, all_proxy,
// no_proxy and a host name.

#include "platform/proxy.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

#include "fuzz_support.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace qs {
namespace {

constexpr std::string_view kSecret = "pw-7f3a9c";

// The variables, set with putenv on buffers this target owns: setenv keeps
// every value it was ever given, which a long run would pile up.
class Environment {
public:
    // Only the lower-case names are given; the upper-case ones stay unset.
    Environment() {
        for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) ::unsetenv(name);
    }
    void set(std::size_t slot, const char* name, std::string_view value) {
        if (value.empty()) {
            ::unsetenv(name);
            buffers_[slot].clear();
            return;
        }
        std::string text = std::string(name) + "=" + std::string(value);
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        ::putenv(buffer.data());
        buffers_[slot] = std::move(buffer);  // the old one only now goes
    }

private:
    std::array<std::vector<char>, 4> buffers_;
};

Environment& environment() {
    static Environment e;
    return e;
}

bool white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A name an exceptions list can hold as an entry of its own.
bool listable(std::string_view host) {
    return !host.empty() && host.find(',') == std::string_view::npos && !white(host.front()) && !white(host.back()) &&
           host.front() != '.' && host.front() != '[' && host != "*";
}

// Values the environment can hold: up to a NUL.
std::string_view c_string(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const auto f = fuzz::fields(fuzz::text_of(data, size), '\n', 6);
    const std::string url(f[0]);
    const std::string_view https_proxy = c_string(f[1]), http_proxy = c_string(f[2]), all_proxy = c_string(f[3]),
                           no_proxy = c_string(f[4]);
    const std::string host(f[5]);

    Environment& env = environment();
    env.set(0, "https_proxy", https_proxy);
    env.set(1, "http_proxy", http_proxy);
    env.set(2, "all_proxy", all_proxy);
    env.set(3, "no_proxy", no_proxy);

    const std::optional<platform::proxy::Choice> choice = platform::proxy::for_url(url);
    if (choice) {
        QS_FUZZ_CHECK(choice->address == https_proxy || choice->address == http_proxy || choice->address == all_proxy);
        QS_FUZZ_CHECK(choice->redacted == platform::redacted_url(choice->address, platform::UrlShown::origin));
    }
    // "*" as an entry sends everything direct.
    QS_FUZZ_CHECK(platform::proxy::bypassed(host, std::string(no_proxy) + ", * "));

    const std::string exceptions(no_proxy);
    const bool bypassed = platform::proxy::bypassed(host, exceptions);
    if (listable(host)) {
        // A host is its own exception, in any letter case, and so is every
        // name under it; an empty entry changes nothing.
        QS_FUZZ_CHECK(platform::proxy::bypassed(host, exceptions + "," + host));
        QS_FUZZ_CHECK(platform::proxy::bypassed(platform::ascii_lower(host), "." + host));
        QS_FUZZ_CHECK(platform::proxy::bypassed("www." + host, host));
        if (!bypassed) QS_FUZZ_CHECK(!platform::proxy::bypassed(host, exceptions + ","));
    }

    // A proxy's password never shows, whatever the rest of its address is.
    const std::string rest(c_string(host));
    if (rest.find(kSecret) == std::string::npos) {
        const std::string address = "http://user:" + std::string(kSecret) + "@" + rest;
        for (const auto shown : {platform::UrlShown::origin, platform::UrlShown::whole})
            QS_FUZZ_CHECK(platform::redacted_url(address, shown).find(kSecret) == std::string::npos);
        env.set(0, "https_proxy", address);
        env.set(3, "no_proxy", {});
        if (const auto via = platform::proxy::for_url("https://storage.quorel.example/x")) {
            QS_FUZZ_CHECK(via->address == address);
            QS_FUZZ_CHECK(via->redacted.find(kSecret) == std::string::npos);
        }
    }
    return 0;
}
