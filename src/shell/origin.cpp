#include "shell/origin.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

namespace qs {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    const std::string head = lower(text.substr(0, 8));
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return head.starts_with(p); });
}

}  // namespace

std::optional<UriOrigin> origin_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || !valid_scheme(uri.substr(0, colon))) return std::nullopt;
    if (uri.substr(colon + 1, 2) != "//") return std::nullopt;
    std::string_view authority = uri.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view user_info;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        user_info = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    const auto bracket = authority.rfind(']');
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    UriOrigin origin{lower(uri.substr(0, colon)), lower(host), std::string(port)};
    // User info is folded into the host so that it can never compare equal
    // to a bare host: quorel://app@evil and quorel://evil@app are both foreign.
    if (!user_info.empty()) origin.host = lower(user_info) + "@" + origin.host;
    return origin;
}

bool is_app_origin(std::string_view uri) {
    const auto origin = origin_of(uri);
    return origin && origin->scheme == kAppScheme && origin->host == kAppHost && origin->port.empty();
}

NavigationDecision decide_navigation(std::string_view uri) {
    return is_app_origin(uri) ? NavigationDecision::Allow : NavigationDecision::Refuse;
}

NavigationDecision decide_new_window(std::string_view uri, bool link_clicked) {
    if (link_clicked && starts_with_any(uri, {"http://", "https://", "mailto:", "tel:"}) && may_open_url(uri))
        return NavigationDecision::OpenExternally;
    return NavigationDecision::Refuse;
}

bool may_open_url(std::string_view url) {
    // ECMAScript \w is [A-Za-z0-9_], as in the page's own pattern.
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    // '.' does not match line breaks, so an address with one is refused as
    // a whole rather than matched up to the break.
    if (url.find_first_of("\r\n") != std::string_view::npos) return false;
    return std::regex_search(url.begin(), url.end(), pattern);
}

}  // namespace qs
