#pragma once
// Whether a program is running, found by the file it was started from: the
// product's files cannot be replaced well while it runs.

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace qs::system {

// The product's executable inside its bundle, under the system root.
inline constexpr std::string_view kProductExecutable =
    "/Applications/Quorel/Quorel Studio/QuorelStudio.app/Contents/MacOS/Quorel Studio";

// A process of this machine started from `executable`, if one runs and this
// account may see where it was started from; nullopt otherwise. A process
// that has ended but is not yet collected does not count.
std::optional<pid_t> running_from(const std::filesystem::path& executable);

// running_from() for the product's executable.
std::optional<pid_t> running_product();

}  // namespace qs::system
