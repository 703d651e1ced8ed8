#pragma once
// Where the product's sound library goes: the location an earlier
// installation recorded, the folder picker, and the writability test.

#include "bridge/folder_picker.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::system {

inline constexpr std::string_view kProbeFolderName = ".qs_write_test_dir";
inline constexpr std::string_view kPickerTitle = "Choose content location";

// The recorded location, trimmed; nullopt when the file is missing,
// unreadable, not UTF-8 or blank, or is not a regular file owned by the
// superuser or this user. Whether the folder exists is not tested.
std::optional<std::string> existing_content_location();

// `path` itself when a status query on it succeeds, else its nearest
// ancestor that answers one; nullopt when none does (the empty path, or a
// relative path whose first component is missing). A dangling symbolic link
// counts as missing.
std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path);

// Shows the picker, starting in `default_path` or, when that folder does not
// exist yet, in its nearest existing ancestor. Nullopt when cancelled or
// when there is no picker.
std::optional<std::string> browse_directory(bridge::FolderPicker* picker, const std::string& default_path);

// Creates and removes a probe folder in the nearest existing folder of
// `path`. Throws CommandMessage with the text the page shows.
void check_content_location_writable(const std::string& path);

// "{description} (os error {number})", the form the writability message uses.
std::string os_error_text(int error_number);

}  // namespace qs::system
