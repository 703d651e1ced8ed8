#pragma once
// The page's own origin, quorel://app, and the decisions that depend on it:
// which navigations the web view may make, which links leave for the
// default handler, and which addresses the page may ask the shell to open.

#include <optional>
#include <string>
#include <string_view>

namespace qs::shell {

inline constexpr std::string_view kAppScheme = "quorel";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kEntryUrl = "quorel://app/index.html";

struct UriOrigin {
    std::string scheme;  // lower case
    std::string host;    // lower case, without user info or port
    std::string port;    // empty when absent
};

// Null for text that is not an absolute hierarchical URI (scheme://authority).
std::optional<UriOrigin> origin_of(std::string_view uri);

// Scheme and whole host are compared, never a prefix: quorel://app.evil and
// quorel://app@evil are not ours. A port or user info makes it foreign too.
bool is_app_origin(std::string_view uri);

enum class NavigationDecision { Allow, OpenExternally, Refuse };

// A navigation of the web view itself (any frame): only our own origin.
NavigationDecision decide_navigation(std::string_view uri);

// A request for a new window. A clicked link (target "_blank") to http,
// https, mailto or tel goes to the default handler; everything else,
// window.open included, is refused.
NavigationDecision decide_new_window(std::string_view uri, bool link_clicked);

// The page's open_url operation: the page's pattern
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with no control character
// anywhere, and no mailto: address that asks for an attachment.
bool may_open_url(std::string_view url);

}  // namespace qs::shell
