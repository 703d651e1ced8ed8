#include "shell/origin.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace qs::shell {

namespace {

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    const std::string head = platform::ascii_lower(text.substr(0, 8));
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
    UriOrigin origin{platform::ascii_lower(uri.substr(0, colon)), platform::ascii_lower(host), std::string(port)};
    // User info is folded into the host so that it can never compare equal
    // to a bare host: quorel://app@evil and quorel://evil@app are both foreign.
    if (!user_info.empty()) origin.host = platform::ascii_lower(user_info) + "@" + origin.host;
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

namespace {

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query parameter name, percent-decoded and in lower case.
std::string parameter_name(std::string_view field) {
    field = field.substr(0, field.find('='));
    std::string name;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() && hex_value(field[i + 1]) >= 0 && hex_value(field[i + 2]) >= 0) {
            name.push_back(static_cast<char>(hex_value(field[i + 1]) * 16 + hex_value(field[i + 2])));
            i += 2;
        } else {
            name.push_back(field[i]);
        }
    }
    return platform::ascii_lower(name);
}

// Some mail programs attach the local file that such a parameter names.
bool carries_attachment(std::string_view mailto) {
    const auto query = mailto.find('?');
    if (query == std::string_view::npos) return false;
    std::string_view rest = mailto.substr(query + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string name = parameter_name(rest.substr(0, amp));
        if (name == "attach" || name == "attachment") return true;
        if (amp == std::string_view::npos) return false;
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace

bool may_open_url(std::string_view url) {
    // The page's rule ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ is a fixed
    // prefix, one word character and at least one more character. A plain
    // scan says the same in linear time, whatever the length.
    // A control character anywhere is refused: a NUL would make the opener
    // see less than what was checked, a line break more.
    for (const char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    std::string_view rest;
    bool mail = false;
    if (url.starts_with("mailto:")) {
        rest = url.substr(7);
        mail = true;
    } else if (url.starts_with("tel:")) {
        rest = url.substr(4);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    if (rest.size() < 2 || !word_char(rest.front())) return false;
    return !(mail && carries_attachment(url));
}

}  // namespace qs::shell
