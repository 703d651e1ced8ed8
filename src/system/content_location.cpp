#include "system/content_location.hpp"

#include "bridge/command_error.hpp"
#include "config/names.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qs::system {

namespace {

// The whole record, or nullopt when opening or any read fails. Only a
// regular file that the superuser or this user owns is believed: anything
// else at the name was planted by another account. Never a link, and never
// a FIFO that would block the open.
std::optional<std::string> read_record(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_uid != 0 && info.st_uid != ::getuid())) {
        ::close(fd);
        return std::nullopt;
    }
    auto text = platform::read_to_end(fd);
    ::close(fd);
    return text;
}

}  // namespace

std::optional<std::string> existing_content_location() {
    const auto text = read_record(platform::system_path(config::names::content_location_file));
    if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
    const std::string_view trimmed = platform::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path) {
    std::filesystem::path candidate = path;
    for (;;) {
        struct stat info {};
        if (!candidate.empty() && ::stat(candidate.c_str(), &info) == 0) return candidate;
        std::filesystem::path parent = candidate.parent_path();
        // The root is its own parent; the empty path has none.
        if (candidate.empty() || parent == candidate) return std::nullopt;
        candidate = std::move(parent);
    }
}

std::optional<std::string> browse_directory(bridge::FolderPicker* picker, const std::string& default_path) {
    if (picker == nullptr) return std::nullopt;
    // A fresh default location does not exist yet; the picker cannot start
    // in it, but it can start in the folder it will be created in.
    std::string start = default_path;
    if (auto existing = nearest_existing(default_path)) start = existing->string();
    return picker->pick_folder(std::string(kPickerTitle), start);
}

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

void check_content_location_writable(const std::string& path) {
    const auto existing = nearest_existing(path);
    if (!existing)
        throw bridge::CommandMessage("The path \"" + path +
                                     "\" is not accessible. Please choose a different location.");
    const std::filesystem::path probe = *existing / kProbeFolderName;
    // Clears a probe left by an interrupted earlier test; only an empty one goes.
    ::rmdir(probe.c_str());
    if (::mkdir(probe.c_str(), 0777) == 0) {
        ::rmdir(probe.c_str());
        return;
    }
    const int error = errno;
    if (error == EACCES || error == EPERM)
        throw bridge::CommandMessage(
            "Cannot write to \"" + path +
            "\". On macOS, external drives may require granting Full Disk Access to the installer "
            "in System Settings > Privacy & Security. Alternatively, choose a location on your main "
            "drive.");
    throw bridge::CommandMessage("Cannot write to \"" + path + "\": " + os_error_text(error));
}

}  // namespace qs::system
