#include "system/launching.hpp"

#include "bridge/command_error.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace qs::system {
namespace {

// By its absolute path: a folder early on the search path is not asked.
std::string open_tool() { return system_path("/usr/bin/open").string(); }

bool status_succeeds(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void open_detached(const std::filesystem::path& target) {
    try {
        start_detached({open_tool(), target.string()});
    } catch (const std::system_error& e) {
        throw CommandError::io(e.code());
    }
}

bool open_by_name(std::chrono::milliseconds time_limit) {
    try {
        return run_process({open_tool(), "-a", std::string(kPremiereName)}, ProcessOptions{.time_limit = time_limit})
            .success();
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

void launch_app() {
    const std::filesystem::path bundle = system_path(kProductBundle);
    if (status_succeeds(bundle)) open_detached(bundle);
}

std::vector<std::filesystem::path> premiere_candidates(const std::filesystem::path& applications) {
    std::error_code error;
    std::filesystem::directory_iterator entries(applications, error);
    if (error) return {};
    std::vector<std::filesystem::path> matching;
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = entries->path().filename().string();
        if (is_valid_utf8(name) && name.starts_with(kPremiereName)) matching.push_back(entries->path());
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
    for (const auto& candidate : premiere_candidates(system_path(kApplicationsFolder))) {
        if (status_succeeds(candidate)) {
            open_detached(candidate);
            return;
        }
    }
}

}  // namespace qs::system
