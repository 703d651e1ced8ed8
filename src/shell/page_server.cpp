/*
 * Answers a page request entirely from memory. A URI must first pass the origin check; its path is
 * then cut out, percent-decoded, screened for climbing segments and looked up by exact name in the
 * bundle table, and the matching entry is inflated. A refusal at any step before inflation gives
 * the same 404, so the page cannot tell a bad address from a missing file. The content type comes
 * from the name that was looked up, not from the bytes.
 */
#include "shell/page_server.hpp"

#include "platform/text.hpp"

#include "shell/gzip.hpp"
#include "shell/origin.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qs::shell {

namespace {

// The settings hold hosts, but a full URL is accepted too: only the
// authority (host and port) goes into the policy.
std::string https_source(std::string_view setting) {
    std::string_view s = setting;
    if (const auto scheme_end = s.find("://"); scheme_end != std::string_view::npos) s.remove_prefix(scheme_end + 3);
    s = s.substr(0, s.find_first_of("/?#"));
    return "https://" + std::string(s);
}

struct MimeEntry {
    std::string_view extension;
    std::string_view mime;
};

// Keys are lower case and keep their dot, because the lookup compares them with the lower-cased
// text from the last dot onwards. The array size must grow with the list.
constexpr std::array<MimeEntry, 17> kMimeTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".map", "application/json"},
}};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decoded path is refused when it could climb out of the bundle root or
// smuggle a separator the table lookup would not expect.
bool safe_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    // Whole segments are compared, so "a/.." is refused while "a..b" passes. The last segment ends
    // at the path's size, which moves start one past it and ends the loop.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string content_security_policy(const config::Settings& settings) {
    return "default-src 'self'; connect-src 'self' " + https_source(settings.product_site) + " " +
           https_source(settings.staging_site) + " https://*.cloudfront.net https://*.amazonaws.com " +
           https_source(settings.storage_base_url);
}

std::string_view mime_type_for(std::string_view path) {
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return "application/octet-stream";
    const std::string extension = platform::ascii_lower(path.substr(dot));
    for (const auto& entry : kMimeTypes)
        if (entry.extension == extension) return entry.mime;
    return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" is malformed, while "%41" gives 4 * 16 + 1 =
        // 65, the letter A.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The name is matched case-sensitively, and the pointer is good only while this response's headers
// stay unchanged.
const std::string* PageResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

PageResponse PageServer::serve(std::string_view uri) const {
    if (!is_app_origin(uri)) return not_found();
    // Past "quorel://app"; the origin check guarantees the shape.
    std::string_view raw = uri.substr(kAppScheme.size() + 3 + kAppHost.size());
    // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the file
    // name instead of starting a query.
    raw = raw.substr(0, raw.find_first_of("?#"));
    const auto path = percent_decode(raw);
    // The check runs on the decoded text, so "%2e%2e" is caught as "..".
    if (!path || !safe_path(*path)) return not_found();

    // A view into the decoded path, which must therefore outlive it.
    std::string_view relative = *path;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    // Only the bare root maps to the entry page; a folder path such as "assets/" is looked up as
    // it stands.
    if (relative.empty()) relative = "index.html";

    const BundleFile* file = find(relative);
    if (file == nullptr) return not_found();

    PageResponse response;
    try {
        response.body = gzip_decompress(file->gzip, file->size);
    } catch (const GzipError&) {
        // A damaged entry is a broken build, but the page still gets an
        // answer rather than a truncated file.
        response.status = 500;
        response.reason = "Internal Server Error";
        response.mime = "text/plain";
        response.body = "Damaged page resource\n";
        response.headers = {{"Content-Security-Policy", csp_}};
        return response;
    }
    response.status = 200;
    response.reason = "OK";
    response.mime = std::string(mime_type_for(relative));
    response.headers = {{"Content-Security-Policy", csp_}, {"X-Content-Type-Options", "nosniff"}};
    return response;
}

PageResponse PageServer::not_found() const {
    PageResponse response;
    response.status = 404;
    response.reason = "Not Found";
    response.mime = "text/plain";
    response.body = "Not Found\n";
    response.headers = {{"Content-Security-Policy", csp_}, {"X-Content-Type-Options", "nosniff"}};
    return response;
}

const BundleFile* PageServer::find(std::string_view path) const {
    // The first entry with the name wins. The result points into the caller's table, which the
    // server does not own, so that table must outlive the server.
    for (const auto& file : files_)
        if (file.path == path) return &file;
    return nullptr;
}

}  // namespace qs::shell
