#pragma once
// Where the installer keeps its files: the user's home folder, the working
// folder for downloaded packages, and fixed system paths, which resolve under
// a configurable root on non-macOS builds so tests never touch the real ones.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::platform {

// HOME when set and not empty, else the current user's entry in the user
// database; nullopt when neither gives a folder.
std::optional<std::filesystem::path> home_folder();

// home/Library/Caches/<bundle id>; without a home folder, /tmp/<bundle id>
// (under the system root). Worked out on every call; nothing is created.
std::filesystem::path working_folder();

// The working folder, ready for packages. The shared name in /tmp could be
// made first by another account, so there it is made private (0700) and, if
// already there, used only when it is a real folder of this account that no
// one else can write into. `refusal` says why it cannot be used; empty when
// it can.
struct WorkingFolder {
    std::filesystem::path path;
    std::string refusal;
};
WorkingFolder ready_working_folder();

// The folder that fixed absolute paths such as "/Library/..." hang from: "/"
// on macOS. Elsewhere "/" too, unless a test build names another root in
// QS_SYSTEM_ROOT.
std::filesystem::path system_root();

// The running program's own file (a crashed run starts it again to send its
// report); empty when the system cannot say.
std::filesystem::path own_executable();

// An absolute system path ("/Library/...") under system_root().
std::filesystem::path system_path(std::string_view absolute);

}  // namespace qs::platform
