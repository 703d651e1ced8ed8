#pragma once
// The managed configuration: the property list that a configuration profile
// writes for the installer's preference domain, read as the settings it
// sets. On macOS it is at kManagedConfigurationPath; elsewhere that path
// resolves under the system root (platform::system_path).

#include "unattended/options.hpp"
#include "unattended/property_list.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qs::unattended {

inline constexpr std::string_view kManagedConfigurationPath =
    "/Library/Managed Preferences/com.quorel.studio.mini-installer.plist";

struct ManagedConfiguration {
    RunSettings settings;
    std::vector<std::string> ignored_keys;  // keys the installer does not know, in the file's order
};

// The settings of a parsed dictionary. Keys: Components (an array of
// component names, or one comma-separated string), ContentLocation,
// PackagePath, StorageURL, Proxy, Persona (strings). A known key of
// another type or with a bad value throws UsageError naming the key and
// `file`; unknown keys are listed, not refused.
ManagedConfiguration configuration_from(const PropertyDictionary& dictionary, const std::filesystem::path& file);

// The configuration at `file`; empty settings when there is no file.
// Throws UsageError when it cannot be read, is not a property list, or is
// not a regular file of the superuser's that only the superuser can write
// (anyone else could choose the package and the server otherwise).
ManagedConfiguration read_managed_configuration(const std::filesystem::path& file);

}  // namespace qs::unattended
