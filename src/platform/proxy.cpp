/*
 * Chooses the proxy for a request from environment variables and sets it on a libcurl handle.
 * for_url splits the URL, lets the exceptions list rule the proxy out first, then takes the
 * variable for the scheme and falls back to the all_proxy pair. The variables are read again on
 * each call, so a change applies to the next request.
 */
#include "platform/proxy.hpp"

#include "platform/text.hpp"
#include "platform/url.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace qs::platform::proxy {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // Set but empty counts as unset, so either goes on to the upper-case name.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The lower-case name first, as libcurl reads it; http_proxy has no
// upper-case form there (it could be set by a CGI request header).
std::optional<std::string> either(const char* lower_name, const char* upper_name) {
    if (auto v = variable(lower_name)) return v;
    return upper_name ? variable(upper_name) : std::nullopt;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

UrlParts split(std::string_view url) {
    UrlParts parts;
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return parts;
    parts.scheme = ascii_lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    // The path goes before the credentials are looked for: in Host:80/x@y the '@' belongs to the
    // path and must not move the start of the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        // The brackets of an IPv6 literal come off here, so its colons are not taken for the start
        // of a port.
        const auto close = rest.find(']');
        parts.host = ascii_lower(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else {
        parts.host = ascii_lower(rest.substr(0, rest.find(':')));
    }
    return parts;
}

}  // namespace

bool bypassed(const std::string& host, const std::string& no_proxy) {
    const std::string name = ascii_lower(host);
    std::string_view list = no_proxy;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view entry = trim_ascii_space(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry == "*") return true;
        while (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
        if (entry.empty()) continue;
        const std::string e = ascii_lower(entry);
        if (name == e) return true;
        if (name.size() > e.size() && name.ends_with(e) && name[name.size() - e.size() - 1] == '.') return true;
    }
    return false;
}

std::optional<Choice> for_url(const std::string& url) {
    const UrlParts parts = split(url);
    if (parts.host.empty()) return std::nullopt;
    if (const auto exceptions = either("no_proxy", "NO_PROXY"); exceptions && bypassed(parts.host, *exceptions))
        return std::nullopt;
    std::optional<std::string> address;
    if (parts.scheme == "https") address = either("https_proxy", "HTTPS_PROXY");
    else if (parts.scheme == "http") address = either("http_proxy", nullptr);
    // Schemes other than http and https have no variable of their own and come straight here.
    if (!address) address = either("all_proxy", "ALL_PROXY");
    if (!address) return std::nullopt;
    return Choice{*address, redacted_url(*address, UrlShown::origin)};
}

std::optional<Choice> apply(CURL* handle, const std::string& url) {
    std::optional<Choice> choice = for_url(url);
    // An empty proxy turns libcurl's own reading of the variables off, so
    // the decision above is the only one.
    curl_easy_setopt(handle, CURLOPT_PROXY, choice ? choice->address.c_str() : "");
    // An empty list replaces libcurl's own reading of no_proxy, which could otherwise bypass the
    // proxy just chosen.
    if (choice) curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    return choice;
}

}  // namespace qs::platform::proxy
