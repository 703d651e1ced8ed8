#pragma once
// File and folder names that more than one part of the installer, the
// packages it installs or the product itself rely on. A rename here reaches
// every user of the name at once.

#include <string_view>

namespace qs::config::names {

// The downloaded packages, kept in the working folder.
inline constexpr std::string_view installer_file = "QuorelStudioInstaller.pkg";
inline constexpr std::string_view ccx_file = "QuorelStudio-VLD.ccx";

// Environment variables that name a local package to use instead of a download.
inline constexpr const char* local_installer_variable = "QS_LOCAL_INSTALLER_PATH";
inline constexpr const char* local_ccx_variable = "QS_LOCAL_CCX_PATH";

// The working folder: home/<caches_folder>/<bundle identifier>.
inline constexpr std::string_view caches_folder = "Library/Caches";

// The product's support folder, under the home folder for the user's records
// and under the system root for the machine-wide one.
inline constexpr std::string_view support_folder = "Library/Application Support/Quorel/Quorel Studio";

// The content location the package installation records, in the system's
// support folder; written by the installation, read by the product.
inline constexpr std::string_view content_location_file =
    "/Library/Application Support/Quorel/Quorel Studio/samplesPath.txt";
static_assert(content_location_file.substr(1, support_folder.size()) == support_folder);

// The questionnaire answer, in the user's support folder.
inline constexpr std::string_view questionnaire_file = "questionnaire.json";

// Made inside the chosen content location once the installation went through.
inline constexpr std::string_view factory_assets_folder = "Factory Assets";

}  // namespace qs::config::names
