/*
 * Works out where the installer keeps things, asking the environment and the system afresh on each
 * call and holding no state between calls. The home folder decides the rest: with one, packages go
 * to its caches folder; without one, to a shared place under /tmp that has to be checked before
 * use. Fixed paths are all built on system_root(), so the /tmp fallback moves along with a test
 * root. Callers of ready_working_folder() must look at `refusal` before they use `path`.
 */
#include "platform/folders.hpp"

#include "config/identity.hpp"
#include "config/names.hpp"
#include "build_settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qs::platform {
namespace {

std::optional<std::filesystem::path> home_from_user_database() {
#if !defined(__APPLE__)
    if constexpr (config::build::test_build) {
        // Stands for an account whose entry names no home, which a test cannot make.
        if (std::getenv("QS_TEST_NO_HOME_IN_USER_DATABASE") != nullptr) return std::nullopt;
    }
#endif
    // sysconf answers -1 when it has no suggestion, hence the 4096-byte start.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles until it holds at least 1 MiB
        // (from 4096, eight times); an ERANGE at that size falls through to nullopt, so the loop
        // ends.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A user without an entry gives rc 0 and a null `found`, so both are tested.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
            return std::nullopt;
        // pw_dir points into `buffer`; the path copies it before the buffer goes.
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::filesystem::path(home);
    return home_from_user_database();
}

std::filesystem::path working_folder() {
    const std::filesystem::path bundle{std::string(config::identity::bundle_identifier)};
    if (auto home = home_folder()) return *home / config::names::caches_folder / bundle;
    return system_path("/tmp") / bundle;
}

WorkingFolder ready_working_folder() {
    WorkingFolder folder{working_folder(), {}};
    if (home_folder()) return folder;  // the engine makes it, inside the account's own home
    const std::string shown = "\u201c" + folder.path.string() + "\u201d";
    std::error_code ec;
    std::filesystem::create_directories(folder.path.parent_path(), ec);  // only under a test root
    // A single mkdir with 0700 makes the folder private from its first moment. EEXIST is let
    // through because the checks below judge whatever is already there.
    if (::mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST) {
        folder.refusal = shown + " could not be made: " + std::generic_category().message(errno) + ".";
        return folder;
    }
    struct stat found {};
    // lstat rather than stat: a link put under this name shows up as a link and fails the folder
    // test, wherever it leads. Mode 0755 owned by this account passes; 0775 is refused for its
    // group write bit.
    if (::lstat(folder.path.c_str(), &found) != 0) {
        folder.refusal = shown + " could not be checked: " + std::generic_category().message(errno) + ".";
    } else if (!S_ISDIR(found.st_mode) || found.st_uid != ::geteuid() || (found.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        folder.refusal = "This account has no home folder, and " + shown +
                         " belongs to another account or can be changed by others, so the downloaded packages "
                         "cannot be kept there safely. Remove it, then try again.";
    }
    return folder;
}

std::filesystem::path system_root() {
#if !defined(__APPLE__)
    if constexpr (config::build::test_build) {
        if (const char* root = std::getenv("QS_SYSTEM_ROOT"); root != nullptr && root[0] != '\0')
            return std::filesystem::path(root);
    }
#endif
    return std::filesystem::path("/");
}

std::filesystem::path own_executable() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // With no buffer, this call only stores the size needed, terminator included.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code ec;
    auto resolved = std::filesystem::canonical(buffer.c_str(), ec);
    return ec ? std::filesystem::path() : resolved;
#else
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : resolved;
#endif
}

std::filesystem::path system_path(std::string_view absolute) {
    // Joining an absolute path would discard the root, so its leading "/" is dropped first: "/tmp"
    // under the root "/x" gives "/x/tmp".
    std::filesystem::path p{std::string(absolute)};
    return system_root() / p.relative_path();
}

}  // namespace qs::platform
