#pragma once
// What of a URL may be shown (on the page, in the log, in a report): never
// its user name or password. The URL is read by libcurl's own parser, as
// libcurl reads it for a request, so no odd form of it can hide a password
// from the redaction and still reach a server.

#include <string>
#include <string_view>

namespace qs::platform {

enum class UrlShown {
    whole,   // all but the credentials; unchanged when it holds none
    origin,  // "scheme://host[:port]" (a proxy's path means nothing)
    host,    // the host name alone, as libcurl reads it ("[::1]" for an IPv6 address)
};

// Shown in place of text that does not parse as a URL, which could hold a
// secret anywhere.
inline constexpr std::string_view unparseable_url = "<unparseable address>";

// `url` without its user name, password and login options. A missing scheme
// is guessed as libcurl guesses it: "http://" but for a host named like
// "ftp." and a few others.
std::string redacted_url(std::string_view url, UrlShown shown = UrlShown::whole);

}  // namespace qs::platform
