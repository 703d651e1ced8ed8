#pragma once
// What can be checked as the user before anyone is asked for a password:
// an installation that will fail says so first, with what to do.

#include "install/package_signature.hpp"
#include "package/package_facts.hpp"
#include "system/this_mac.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::install {

enum class PreflightCheck {
    Signature,      // unsigned, another team's, or an untrusted certificate
    Package,        // the package's own description of itself cannot be read
    Space,          // the target volume cannot hold the installed size (and the content's needs)
    ProductRunning, // the product is open: quit it, then try again
    Processor,      // built for another processor, or Rosetta is needed and missing
    SystemVersion,  // the package needs a newer macOS
};

// "signature", "package", "space", "product-running", "processor", "system-version".
std::string_view check_name(PreflightCheck check);

struct PreflightProblem {
    PreflightCheck check;
    std::string text;          // for people: what is wrong and what to do
    bool retry_helps = false;  // the user can fix it and try again (quit the product, free space)

    bool operator==(const PreflightProblem&) const = default;
};

// What the checks look at; the machine's facts come from the system module
// so that tests can stand in for another Mac.
struct PreflightInput {
    std::filesystem::path package;                  // the verified package
    std::optional<std::string> content_location;    // where the sound content goes, if chosen
    std::string team_id;                            // the required signer; empty: not checked
    // False when the superuser's line checks the signature next with nothing
    // asked before it (run as the superuser): pkgutil would answer twice.
    bool signature = true;
};

// pkgutil hashes nothing large for its answer; one that takes longer is stuck.
inline constexpr std::chrono::seconds kPkgutilTimeLimit{60};

// The first problem found, in the order of PreflightCheck; nullopt when the
// installation can go ahead. A check whose facts cannot be had (pkgutil does
// not answer, df fails) passes: the superuser's line and the package
// installer check again.
std::optional<PreflightProblem> run_preflight(const PreflightInput& input);

// The checks on their facts, each nullopt when it passes.

std::optional<PreflightProblem> signature_problem(SignatureVerdict verdict);

// The room one volume must have for what goes on it.
struct VolumeNeed {
    std::optional<std::string> volume;  // its name as the user knows it; nullopt: the startup disk
    std::uint64_t needed = 0;
    std::uint64_t available = 0;

    bool operator==(const VolumeNeed&) const = default;
};
std::optional<PreflightProblem> space_problem(const VolumeNeed& need);

// `bytes` to be written into `folder` (which may not exist yet).
struct SpaceNeed {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
};
// The needs per volume, in the order each volume first comes: needs on one
// volume add up. A volume whose free space cannot be told is left out.
std::vector<VolumeNeed> volume_needs(const std::vector<SpaceNeed>& needs);

std::optional<PreflightProblem> product_running_problem(bool running);

// `host_architectures` as the package names them; none: no requirement.
std::optional<PreflightProblem> processor_problem(const std::vector<std::string>& host_architectures,
                                                  const system::ThisMac& mac);

// `minimum` and `macos_version` empty: nothing to compare.
std::optional<PreflightProblem> system_version_problem(std::string_view minimum, std::string_view macos_version);

}  // namespace qs::install
