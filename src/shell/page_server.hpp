#pragma once
// Serves the embedded page bundle under quorel://app/. Files are inflated
// from memory on request; nothing is read from disk. Every response carries
// the page's Content-Security-Policy.

#include "config/settings.hpp"
#include "shell/page_bundle.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::shell {

// "default-src 'self'; connect-src 'self' https://SITE https://STAGING
// https://*.cloudfront.net https://*.amazonaws.com https://STORAGE"
std::string content_security_policy(const config::Settings& settings);

// By file extension; application/octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

// %XX sequences decoded; null when a sequence is malformed.
std::optional<std::string> percent_decode(std::string_view text);

struct PageResponse {
    int status = 200;
    std::string reason;  // "OK", "Not Found"
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const;
};

class PageServer {
public:
    PageServer(std::span<const BundleFile> files, std::string csp)
        : files_(files), csp_(std::move(csp)) {}

    // `uri` is the whole request URI (quorel://app/assets/index.js?x#y).
    PageResponse serve(std::string_view uri) const;

    const std::string& csp() const { return csp_; }

private:
    PageResponse not_found() const;
    const BundleFile* find(std::string_view path) const;

    std::span<const BundleFile> files_;
    std::string csp_;
};

}  // namespace qs::shell
