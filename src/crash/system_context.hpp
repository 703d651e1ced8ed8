#pragma once
// What events say about the machine: the operating system and the CPU
// architecture. The one place that knows how each platform names itself.

#include <string>

namespace qs::crash {

struct SystemContext {
    std::string os_name;         // "macOS", "Linux", ...
    std::string os_version;      // product version on macOS, kernel release elsewhere
    std::string kernel_version;  // uname's system, release, version and machine
    std::string arch;            // "arm64", "x86_64", ...
};

SystemContext read_system_context();

}  // namespace qs::crash
