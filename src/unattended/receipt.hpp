#pragma once
// The installation receipt: what the last unattended installation put on
// this Mac, in a system folder where a device-management tool reads it to
// decide whether to install again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qs::unattended {

inline constexpr std::string_view kReceiptPath =
    "/Library/Application Support/Quorel/Quorel Studio/InstallReceipt.json";

struct Receipt {
    std::optional<std::string> version;  // the product's published version; none when it could not be had
    std::vector<std::string> components;  // what was installed, as --components names them
    std::string content_location;
    std::chrono::system_clock::time_point time;
    std::string package_md5;  // the installed package's digest, 32 lower-case hex digits
    std::string installer_version;
};

// "2024-05-01T12:34:56Z": whole seconds, UTC.
std::string iso8601_utc(std::chrono::system_clock::time_point time);

// {"version", "components", "content_location", "time", "package_md5",
// "installer_version"} in that order, indented, ending in a line feed;
// "version" is null when unknown.
std::string receipt_json(const Receipt& receipt);

// Writes `text` as `file` atomically: a new file (mode 0644) in the same
// folder, flushed to the disk, renamed over the old one, the folder flushed
// too; missing folders are made (0755). Neither the folder's name nor the
// file's is followed when it is a link. Returns the error of the first step that failed; the old
// receipt then stays as it was.
std::error_code write_receipt(const std::filesystem::path& file, std::string_view text);

}  // namespace qs::unattended
