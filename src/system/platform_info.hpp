#pragma once
// What the page learns about the platform it runs on. The values are the
// build's: nothing is asked of the system at run time.

#include "bridge/json.hpp"

#include <string>

namespace qs::system {

struct PlatformInfo {
    std::string os;    // lower case: "macos", "linux", "windows"
    std::string arch;  // the build's processor architecture, e.g. "x86_64"
    bool is_macos = false;

    bool operator==(const PlatformInfo&) const = default;
};

PlatformInfo platform_info();

void to_json(bridge::Json& json, const PlatformInfo& info);

}  // namespace qs::system
