#include "download/artifacts.hpp"

#include "config/names.hpp"

namespace qs::download {
namespace {
// Well above the real packages, far below a disk: a body that goes on past
// them is not the package.
constexpr std::uint64_t kInstallerMaxSize = 8ull << 30;
constexpr std::uint64_t kCcxMaxSize = 1ull << 30;
// Smaller than any real package: an empty or cut file is not one.
constexpr std::uint64_t kMinPackageSize = 1024;
}  // namespace

ArtifactSpec installer_artifact(const std::string& storage_base_url, const std::filesystem::path& working_folder) {
    return ArtifactSpec{
        .label = "installer",
        .url = storage_base_url + "/Version+Files/QS_LatestVersion_OSX.pkg",
        .checksum_url = storage_base_url + "/Version+Files/QS_PKG_MD5.txt",
        .destination = working_folder / config::names::installer_file,
        .progress_event = "download-progress",
        .complete_event = "download-complete",
        .error_event = "download-error",
        .verifying_event = "download-verifying",
        .retrying_event = "download-retrying",
        .min_size = kMinPackageSize,
        .max_size = kInstallerMaxSize,
    };
}

ArtifactSpec ccx_artifact(const std::string& storage_base_url, const std::filesystem::path& working_folder) {
    return ArtifactSpec{
        .label = "CCX",
        .url = storage_base_url + "/Version+Files/VLD_LatestVersion_CCX.ccx",
        .checksum_url = storage_base_url + "/Version+Files/VLD_CCX_MD5.txt",
        .destination = working_folder / config::names::ccx_file,
        .progress_event = "ccx-download-progress",
        .complete_event = "ccx-download-complete",
        .error_event = "ccx-download-error",
        .verifying_event = std::nullopt,
        .retrying_event = "ccx-download-retrying",
        .min_size = kMinPackageSize,
        .max_size = kCcxMaxSize,
    };
}

}  // namespace qs::download
