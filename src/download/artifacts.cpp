/*
 * Builds the two fixed descriptions that the engine downloads by, joining a storage base URL to
 * the remote paths and a working folder to the local file names. Nothing is fetched or written
 * here. The two sets of event names do not overlap, so a listener can tell the packages apart even
 * when both run at once.
 */
#include "download/artifacts.hpp"

#include "config/names.hpp"

namespace qs::download {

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
    };
}

// Without a verifying event, the engine's check of a cached copy goes straight from the progress
// event to fetching the checksum.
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
    };
}

}  // namespace qs::download
