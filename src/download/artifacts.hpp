#pragma once
// The two packages the installer downloads.

#include "download/artifact.hpp"

#include <filesystem>
#include <string>

namespace qs::download {

// `storage_base_url` is https://host[:port] without a trailing slash.
ArtifactSpec installer_artifact(const std::string& storage_base_url, const std::filesystem::path& working_folder);
ArtifactSpec ccx_artifact(const std::string& storage_base_url, const std::filesystem::path& working_folder);

}  // namespace qs::download
