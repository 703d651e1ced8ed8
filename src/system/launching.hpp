#pragma once
// Starting the installed product, or Adobe Premiere Pro, through `open`.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qs::system {

inline constexpr std::string_view kProductBundle = "/Applications/Quorel/Quorel Studio/QuorelStudio.app";
inline constexpr std::string_view kPremiereName = "Adobe Premiere Pro";
inline constexpr std::string_view kApplicationsFolder = "/Applications";

// `open -a` returns once the application is on its way; past this it is
// taken as failed and the bundles are searched instead.
inline constexpr std::chrono::seconds kOpenByNameTimeLimit{60};

// Starts `open` on the product bundle without waiting; nothing when the
// bundle is missing. Throws CommandError (IO) when `open` cannot be started.
void launch_app();

// `open -a "Adobe Premiere Pro"`; when that fails, opens the highest-named
// Premiere Pro bundle in the applications folder, if any. Throws
// CommandError (IO) when `open` cannot be started for a bundle.
void launch_premiere(std::chrono::milliseconds open_by_name_limit = kOpenByNameTimeLimit);

// The bundles to try for Premiere Pro in `applications`, best first:
// entries named "Adobe Premiere Pro..." from the highest name down, each
// the entry itself when it ends in ".app", else NAME.app inside it. Whether
// they exist is not tested.
std::vector<std::filesystem::path> premiere_candidates(const std::filesystem::path& applications);

}  // namespace qs::system
