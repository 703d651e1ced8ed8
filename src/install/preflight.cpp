/*
 * Looks for reasons an installation would fail and hands back the first one found. run_preflight
 * gathers the facts (pkgutil's answer, the package's own description, free space, the running
 * product, this Mac) and passes them to small functions that judge them without touching the
 * machine. A fact that cannot be had lets its check pass, except that a package whose description
 * cannot be read is itself a problem.
 */
#include "install/preflight.hpp"

#include "package/flat_package.hpp"
#include "package/version.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/content_location.hpp"
#include "system/disk_space.hpp"
#include "system/running_product.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>

namespace qs::install {
namespace {

// pkgutil as the user, on the same file the superuser copies. Nullopt when it
// gives no answer to read: the superuser's check on its copy decides then.
std::optional<SignatureVerdict> signature_verdict(const PreflightInput& input) {
    platform::ProcessOutput answer;
    try {
        answer = platform::run_process({platform::system_path(kPkgutilTool).string(), "--check-signature",
                                        std::filesystem::absolute(input.package).string()},
                                       platform::ProcessOptions{.time_limit = kPkgutilTimeLimit});
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // Tested before the text is read: output cut off before its status line would otherwise be
    // taken for NotSigned, and a slow pkgutil would refuse a signed package.
    if (answer.timed_out) return std::nullopt;
    return read_signature_answer(platform::decode_utf8_lossy(answer.out), answer.exit_code, input.team_id);
}

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // The names come from the package, so each is cut to 40 scalar values before it goes into a
    // message.
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + platform::first_scalar_values(name, 40);
    return text;
}

// Folders with the same device number are on one file system, which is how volume_needs tells that
// two needs share their room.
std::optional<dev_t> device_of(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

}  // namespace

std::string_view check_name(PreflightCheck check) {
    switch (check) {
        case PreflightCheck::Signature: return "signature";
        case PreflightCheck::Package: return "package";
        case PreflightCheck::Space: return "space";
        case PreflightCheck::ProductRunning: return "product-running";
        case PreflightCheck::Processor: return "processor";
        case PreflightCheck::SystemVersion: return "system-version";
    }
    return "package";
}

std::optional<PreflightProblem> signature_problem(SignatureVerdict verdict) {
    if (verdict == SignatureVerdict::Trusted) return std::nullopt;
    // The published package itself: another download brings the same one.
    return PreflightProblem{PreflightCheck::Signature, std::string(signature_refusal(verdict)), false};
}

std::optional<PreflightProblem> space_problem(const VolumeNeed& need) {
    // Exactly enough room passes.
    if (need.available >= need.needed) return std::nullopt;
    const std::string disk = need.volume ? "\u201c" + *need.volume + "\u201d" : "the startup disk";
    return PreflightProblem{PreflightCheck::Space,
                            "Not enough free space on " + disk + ": the installation needs " +
                                platform::format_bytes(need.needed) + " and only " +
                                platform::format_bytes(need.available) +
                                " is free. Free some space on that disk, then try again.",
                            true};
}

// Groups the needs by device, then asks for the free space once per volume. Needs of 3 GB and 4 GB
// in two folders on one device become a single need of 7 GB; checked apart, both would pass with 5
// GB free.
std::vector<VolumeNeed> volume_needs(const std::vector<SpaceNeed>& needs) {
    struct Volume {
        dev_t device;
        std::filesystem::path folder;  // the first need's, as disk_space reads it
        std::filesystem::path existing;
        std::uint64_t bytes;
    };
    // Sums stop at this value instead of wrapping round. With kMost - 10 bytes already counted, a
    // need of 20 is more than the 10 left, so the total becomes kMost; a wrapped total of 9 would
    // pass on nearly any disk.
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    std::vector<Volume> volumes;
    for (const SpaceNeed& need : needs) {
        // An empty need must not bring in a volume, or a full disk that nothing is written to
        // would be looked up and listed.
        if (need.bytes == 0) continue;
        // stat fails on a folder that is not there yet, so the device is taken from the nearest
        // existing one.
        const auto existing = system::nearest_existing(need.folder);
        const auto device = existing ? device_of(*existing) : std::nullopt;
        if (!device) continue;
        const auto same = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.device == *device; });
        if (same == volumes.end())
            volumes.push_back({*device, need.folder, *existing, need.bytes});
        else
            same->bytes = need.bytes > kMost - same->bytes ? kMost : same->bytes + need.bytes;
    }
    std::vector<VolumeNeed> out;
    for (const Volume& volume : volumes) {
        std::optional<system::DiskSpaceInfo> space;
        try {
            space = system::disk_space(volume.folder.string());
        } catch (const std::exception&) {
            // No df to ask: this volume cannot be told.
        }
        // Left out rather than reported with 0 bytes available, which would read as a full disk
        // and stop the installation.
        if (!space) continue;
        out.push_back({platform::volume_name(volume.existing), volume.bytes, space->available_bytes});
    }
    return out;
}

std::optional<PreflightProblem> product_running_problem(bool running) {
    if (!running) return std::nullopt;
    return PreflightProblem{PreflightCheck::ProductRunning,
                            "Quorel Studio is open, and its files cannot be replaced while it runs. Quit Quorel "
                            "Studio, then try again.",
                            true};
}

std::optional<PreflightProblem> processor_problem(const std::vector<std::string>& host_architectures,
                                                  const system::ThisMac& mac) {
    // Passes when either side is unknown, or when the package names this processor; the cases
    // below can therefore assume a real mismatch.
    if (host_architectures.empty() || mac.processor.empty() || has(host_architectures, mac.processor))
        return std::nullopt;
    // retry_helps keeps its default of false for every processor problem.
    const auto problem = [](std::string text) { return PreflightProblem{PreflightCheck::Processor, std::move(text)}; };
    // A package that lists only Intel can still run on Apple silicon through Rosetta, so this
    // pairing fails only when Rosetta is missing.
    if (mac.processor == system::kAppleSilicon && has(host_architectures, system::kIntel)) {
        if (mac.rosetta) return std::nullopt;
        return problem(
            "Installation failed: this version of Quorel Studio needs Rosetta to run on a Mac with Apple silicon, and "
            "Rosetta is not installed. Install it by running \u201csoftwareupdate --install-rosetta\u201d in "
            "Terminal, then run the installer again.");
    }
    // The opposite pairing has no translation to fall back on, so it is refused outright.
    if (mac.processor == system::kIntel && has(host_architectures, system::kAppleSilicon))
        return problem(
            "Installation failed: this version of Quorel Studio is made for Macs with Apple silicon and cannot run on "
            "this Mac's Intel processor.");
    return problem("Installation failed: this version of Quorel Studio is made for other processors (" +
                   joined(host_architectures) + ") and cannot run on this Mac's processor (" + mac.processor + ").");
}

std::optional<PreflightProblem> system_version_problem(std::string_view minimum, std::string_view macos_version) {
    // An equal version passes: with a minimum of 13.0, a Mac on 13.0 goes ahead and one on 12.6 is
    // refused.
    if (minimum.empty() || macos_version.empty() || package::compare_versions(macos_version, minimum) >= 0)
        return std::nullopt;
    return PreflightProblem{
        PreflightCheck::SystemVersion,
        "Installation failed: this version of Quorel Studio needs macOS " + platform::first_scalar_values(minimum, 40) +
            " or later, and this Mac has macOS " + std::string(macos_version) +
            ". Update macOS in System Settings > General > Software Update, then run the installer again."};
}

std::optional<PreflightProblem> run_preflight(const PreflightInput& input) {
    if (input.signature && !input.team_id.empty()) {
        // Both no answer and a Trusted verdict fall through to the next check; only a refusal
        // returns here.
        if (const auto verdict = signature_verdict(input))
            if (auto problem = signature_problem(*verdict)) return problem;
    }

    package::PackageFacts facts;
    // Read before the remaining checks because the installed size, the processors and the minimum
    // system all come from these facts. Only PackageError becomes a problem for the user; another
    // exception leaves run_preflight.
    try {
        facts = package::read_package_facts(input.package);
    } catch (const package::PackageError& e) {
        return PreflightProblem{PreflightCheck::Package, e.what()};
    }

    // The package declares no size for the sound content, so only the
    // installed size is asked of a disk: the target volume's.
    for (const VolumeNeed& need : volume_needs({{platform::system_path("/"), facts.installed_bytes}}))
        if (auto problem = space_problem(need)) return problem;

    if (auto problem = product_running_problem(system::running_product().has_value())) return problem;

    // Read once, so the processor and version checks judge the same snapshot of the machine.
    const system::ThisMac mac = system::this_mac();
    if (auto problem = processor_problem(facts.host_architectures, mac)) return problem;
    // The last check's answer is the whole answer: nullopt here means that nothing above found a
    // problem either.
    return system_version_problem(facts.minimum_os_version, mac.macos_version);
}

}  // namespace qs::install
