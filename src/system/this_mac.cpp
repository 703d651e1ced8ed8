/*
 * Describes the machine in a ThisMac value, gathered afresh on each call of this_mac(). On Apple
 * systems the processor and version come from sysctl, elsewhere from stand_in(). Rosetta is looked
 * for as a file under the system root in both cases.
 */
#include "system/this_mac.hpp"

#include "build_settings.hpp"
#include "platform/folders.hpp"

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qs::system {
namespace {

#if defined(__APPLE__)
// hw.optional.arm64 is 1 on Apple silicon even in a process Rosetta
// translates, so the answer is the machine's, not the process's.
std::string machine_processor() {
    // An Intel Mac may not know this name at all; the query then fails and the answer is kIntel.
    int arm64 = 0;
    std::size_t size = sizeof arm64;
    if (::sysctlbyname("hw.optional.arm64", &arm64, &size, nullptr, 0) == 0 && arm64 == 1)
        return std::string(kAppleSilicon);
    return std::string(kIntel);
}

std::string machine_macos_version() {
    char version[64] = {};
    std::size_t size = sizeof version;
    // A failed query gives an empty version, so callers must be ready for one.
    if (::sysctlbyname("kern.osproductversion", version, &size, nullptr, 0) != 0) return {};
    return std::string(version);
}
#else
std::string stand_in(const char* variable, std::string_view fallback) {
    // Outside test builds the environment is not consulted; in them an empty variable counts as
    // unset.
    if constexpr (config::build::test_build) {
        if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0') return value;
    }
    return std::string(fallback);
}

std::string machine_processor() { return stand_in("QS_TEST_MAC_PROCESSOR", kAppleSilicon); }
std::string machine_macos_version() { return stand_in("QS_TEST_MACOS_VERSION", "14.0"); }
#endif

}  // namespace

ThisMac this_mac() {
    // Passed so that a failed lookup counts as no Rosetta rather than throwing.
    std::error_code ec;
    return ThisMac{.processor = machine_processor(),
                   .macos_version = machine_macos_version(),
                   .rosetta = std::filesystem::exists(platform::system_path(kRosettaRuntime), ec)};
}

}  // namespace qs::system
