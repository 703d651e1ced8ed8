/*
 * Parses a URL into a libcurl handle, reads its parts back from there, and returns the placeholder
 * whenever parsing or rebuilding fails, so the raw text is not echoed.
 */
#include "platform/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace qs::platform {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Absent parts and failed reads both give nullopt. libcurl allocates the text, so curl_free must
// release it, even if copying it throws.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return std::nullopt;
    const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
    return std::string(text);
}

}  // namespace

std::string redacted_url(std::string_view text, UrlShown shown) {
    const Url url(curl_url());
    const std::string copy(text);
    // The flags libcurl parses a request's URL and a proxy's address with.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) !=
                    CURLUE_OK)
        return std::string(unparseable_url);
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    const auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host) return std::string(unparseable_url);
    if (shown == UrlShown::host) return *host;
    if (shown == UrlShown::origin) {
        const auto port = part(url.get(), CURLUPART_PORT);
        return *scheme + "://" + *host + (port ? ":" + *port : "");
    }
    const bool credentials = part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD) ||
                             part(url.get(), CURLUPART_OPTIONS);
    // Returned as given, not rebuilt, so a missing scheme stays missing.
    if (!credentials) return copy;
    for (const CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
        if (curl_url_set(url.get(), which, nullptr, 0) != CURLUE_OK) return std::string(unparseable_url);
    return part(url.get(), CURLUPART_URL).value_or(std::string(unparseable_url));
}

}  // namespace qs::platform
