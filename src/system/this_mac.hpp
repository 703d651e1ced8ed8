#pragma once
// What the Mac the installer runs on is: its processor, its macOS version
// and whether Rosetta is there to run Intel code. Elsewhere a stand-in Mac,
// which test builds describe through QS_TEST_MAC_PROCESSOR (default arm64)
// and QS_TEST_MACOS_VERSION (default 14.0).

#include <string>
#include <string_view>

namespace qs::system {

inline constexpr std::string_view kAppleSilicon = "arm64";
inline constexpr std::string_view kIntel = "x86_64";

// Installed by `softwareupdate --install-rosetta`, under the system root.
inline constexpr std::string_view kRosettaRuntime = "/Library/Apple/usr/share/rosetta/rosetta";

struct ThisMac {
    std::string processor;      // kAppleSilicon or kIntel: the machine's, also when we run translated
    std::string macos_version;  // "14.5"
    bool rosetta = false;       // Intel code can run on Apple silicon

    bool operator==(const ThisMac&) const = default;
};

ThisMac this_mac();

}  // namespace qs::system
