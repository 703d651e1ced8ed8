/*
 * Works out the installer's folders and fixed paths from the environment, the user database and
 * the running system. Nothing is cached, so a changed HOME shows up in the next call to
 * home_folder or working_folder.
 */
#include "platform/folders.hpp"

#include "config/identity.hpp"
#include "config/names.hpp"
#include "build_settings.hpp"

#include <pwd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace qs::platform {
namespace {

std::optional<std::filesystem::path> home_from_user_database() {
    // sysconf may return -1 for no fixed limit; the buffer then starts at 4096 bytes.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. Doubling from 4096 reaches the 1 MiB ceiling after
        // eight rounds, and a further ERANGE ends as nullopt.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
            return std::nullopt;
        // pw_dir points into `buffer`, so the path must copy it before returning.
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::filesystem::path(home);
    return home_from_user_database();
}

std::optional<std::filesystem::path> working_folder() {
    const std::filesystem::path bundle{std::string(config::identity::bundle_identifier)};
    if (auto home = home_folder()) return *home / config::names::caches_folder / bundle;
    return std::nullopt;
}

std::filesystem::path system_root() {
#if !defined(__APPLE__)
    // Outside test builds the condition is a compile-time false and the variable is not consulted.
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
    // With a size of 0 this call only stores the needed length in `size`.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code ec;
    // c_str() ends the path at its first NUL, leaving out unused buffer space; canonical then
    // resolves symbolic links.
    auto resolved = std::filesystem::canonical(buffer.c_str(), ec);
    return ec ? std::filesystem::path() : resolved;
#else
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : resolved;
#endif
}

std::filesystem::path system_path(std::string_view absolute) {
    std::filesystem::path p{std::string(absolute)};
    // The leading slash must go, since joining an absolute path discards the left side: "/tmp/r" /
    // "/Library/X" is just "/Library/X", while "Library/X" gives "/tmp/r/Library/X".
    return system_root() / p.relative_path();
}

}  // namespace qs::platform
