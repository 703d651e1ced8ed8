#pragma once
// The two packages the installer downloads.

#include "download/artifact.hpp"

#include <filesystem>
#include <string>

namespace qs::download {

inline constexpr const char* kInstallerFileName = "QuorelStudioInstaller.pkg";
inline constexpr const char* kCcxFileName = "QuorelStudio-VLD.ccx";
inline constexpr const char* kLocalInstallerVariable = "QS_LOCAL_INSTALLER_PATH";
inline constexpr const char* kLocalCcxVariable = "QS_LOCAL_CCX_PATH";

// `storage_base_url` is https://host[:port] without a trailing slash.
ArtifactSpec installer_artifact(const std::string& storage_base_url, const std::filesystem::path& working_folder);
ArtifactSpec ccx_artifact(const std::string& storage_base_url, const std::filesystem::path& working_folder);

}  // namespace qs::download
