#include "system/launching.hpp"

#include "bridge/command_error.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace qs::system {
namespace {

// By its absolute path: a folder early on the search path is not asked.
std::string open_tool() { return platform::system_path("/usr/bin/open").string(); }

bool status_succeeds(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void open_detached(const std::filesystem::path& target) {
    try {
        platform::start_detached({open_tool(), target.string()});
    } catch (const std::system_error& e) {
        throw bridge::CommandError::io_starting(open_tool(), e.code());
    }
}

// An entry the system cannot read is skipped and the listing goes on; a
// folder whose reads keep failing ends it rather than loop.
std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    constexpr int kFailuresInARow = 8;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return {};
    std::vector<std::string> names;
    for (int failures = 0; failures < kFailuresInARow;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno == 0) break;  // the end
            ++failures;
            continue;
        }
        failures = 0;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

bool open_by_name(std::chrono::milliseconds time_limit) {
    try {
        return platform::run_process({open_tool(), "-a", std::string(kPremiereName)},
                                     platform::ProcessOptions{.time_limit = time_limit})
            .success();
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

void launch_app() {
    const std::filesystem::path bundle = platform::system_path(kProductBundle);
    if (status_succeeds(bundle)) open_detached(bundle);
}

std::vector<std::filesystem::path> premiere_candidates(const std::filesystem::path& applications) {
    std::vector<std::filesystem::path> matching;
    for (const std::string& name : entry_names(applications)) {
        if (platform::is_valid_utf8(name) && name.starts_with(kPremiereName)) matching.push_back(applications / name);
    }
    // Path order compares names byte by byte, so "2025" comes after "2024"
    // and "Adobe Premiere Pro.app" after both (a "." sorts after a blank).
    std::ranges::stable_sort(matching);
    std::vector<std::filesystem::path> candidates;
    for (auto it = matching.rbegin(); it != matching.rend(); ++it) {
        const std::string name = it->filename().string();
        candidates.push_back(name.ends_with(".app") ? *it : *it / (name + ".app"));
    }
    return candidates;
}

void launch_premiere(std::chrono::milliseconds open_by_name_limit) {
    if (open_by_name(open_by_name_limit)) return;
    for (const auto& candidate : premiere_candidates(platform::system_path(kApplicationsFolder))) {
        if (status_succeeds(candidate)) {
            open_detached(candidate);
            return;
        }
    }
}

}  // namespace qs::system
