#pragma once
// One unattended installation at a time: two would share the working
// folder's packages and the system's files. The lock is an flock on a file
// in the working folder, held for the whole run and let go by the system
// when the process ends, however it ends.

#include "platform/files.hpp"

#include <filesystem>
#include <optional>

namespace qs::unattended {

inline constexpr std::string_view kLockFileName = "unattended.lock";

class InstallationLock {
public:
    // The lock on `file` (made when missing, never through a link), or
    // nullopt while another process holds it. Throws std::system_error when
    // the file cannot be opened or locked.
    static std::optional<InstallationLock> try_take(const std::filesystem::path& file);

private:
    explicit InstallationLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

}  // namespace qs::unattended
