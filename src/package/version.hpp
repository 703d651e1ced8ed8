#pragma once
// Dotted versions ("10.13", "14.0.1") as a package's requirements and this
// Mac's system name them.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qs::package {

// The numbers of a dotted version, trailing zeros dropped ("11.0" and "11"
// are both {11}). A part that is not a number (white space around it
// allowed) counts as 0.
std::vector<std::uint64_t> version_parts(std::string_view version);

// Compared part by part as numbers: "10.15" < "11.0" == "11" < "11.0.1".
// <0, 0 or >0.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace qs::package
