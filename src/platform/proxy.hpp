#pragma once
// Which proxy a request goes through: the one seam where the system's proxy
// settings are read. Here (Linux) they are the usual environment variables,
// read the way libcurl reads them; the macOS side is described in
// docs/macos.md. Every libcurl handle of the core takes its proxy from here,
// so the proxy we name in a message is the one the request really used.

#include <curl/curl.h>

#include <optional>
#include <string>

namespace qs::platform::proxy {

struct Choice {
    std::string address;   // as configured, credentials included: for libcurl only
    std::string redacted;  // "scheme://host[:port]" (redacted_url), for messages and logs
};

// The proxy for `url`, or nullopt for a direct connection (none set, or the
// host is one of the exceptions).
std::optional<Choice> for_url(const std::string& url);

// Sets the handle's proxy to for_url(url) (or a direct connection) and
// returns the choice. The address lives in the handle's own copy.
std::optional<Choice> apply(CURL* handle, const std::string& url);

// True when `host` is one of the exceptions of a no_proxy list: "*", a
// name equal to an entry or ending in "." and the entry (a leading dot on
// the entry changes nothing), an address equal to an entry.
bool bypassed(const std::string& host, const std::string& no_proxy);

}  // namespace qs::platform::proxy
