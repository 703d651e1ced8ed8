#pragma once
// A flat installer package (.pkg): a xar archive whose "Distribution" member
// declares what the package needs.

#include "package/package_facts.hpp"

#include <cstddef>
#include <filesystem>

namespace qs::package {

// Members looked at before the Distribution; a package has a few dozen.
inline constexpr std::size_t kMaxMembersBeforeDistribution = 4096;

// The facts of the package at `path`, from its Distribution (see
// parse_distribution). Throws PackageError when the file cannot be opened, is
// not a xar archive, has no Distribution among its first
// kMaxMembersBeforeDistribution members, or its Distribution is too large,
// damaged or malformed.
PackageFacts read_package_facts(const std::filesystem::path& path);

}  // namespace qs::package
