/*
 * Turns dotted versions into lists of numbers and orders them by comparing those lists.
 */
#include "package/version.hpp"

#include "platform/text.hpp"

#include <charconv>
#include <system_error>

namespace qs::package {

std::vector<std::uint64_t> version_parts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    while (true) {
        const std::size_t dot = version.find('.');
        const std::string_view part = platform::trim_white_space(version.substr(0, dot));
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // A part counts only if it is a number to its end: "13beta" gives 0, not 13. An empty
        // version gives {0}.
        parts.push_back(error == std::errc{} && end == part.data() + part.size() ? number : 0);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
    return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto left = version_parts(a);
    const auto right = version_parts(b);
    if (left == right) return 0;
    // Vectors compare element by element and a prefix is smaller, so {11} comes before {11, 0, 1}.
    return left < right ? -1 : 1;
}

}  // namespace qs::package
