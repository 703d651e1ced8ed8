#pragma once
// The Distribution of a flat package: the installer script (XML) that names
// the package's requirements, choices and component packages.

#include "package/package_facts.hpp"

#include <cstddef>
#include <string_view>

namespace qs::package {

// A Distribution is a few kilobytes; anything larger is not one.
inline constexpr std::size_t kMaxDistributionBytes = std::size_t{1} << 20;

// The facts an <installer-gui-script> declares. The XML is read without
// network access, DTDs or entity expansion: a document that declares a
// document type is refused. Throws PackageError for text that is larger than
// kMaxDistributionBytes, not well-formed, not an installer script, or whose
// choices or sizes cannot be read.
PackageFacts parse_distribution(std::string_view xml);

}  // namespace qs::package
