#pragma once
// The application's identity, fixed at build time.

#include <string_view>

namespace qs::config::identity {
inline constexpr std::string_view product_name = "Quorel Studio Installer";
inline constexpr std::string_view bundle_identifier = "com.quorel.studio.mini-installer";
inline constexpr std::string_view version = "1.0.3";
inline constexpr std::string_view package_name = "qs-mini-installer";
inline constexpr std::string_view executable_name = "quorel-studio-installer";
// Crash reports are grouped by this release name.
inline constexpr std::string_view release = "qs-mini-installer@1.0.3";
}  // namespace qs::config::identity
