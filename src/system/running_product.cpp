#include "system/running_product.hpp"

#include "platform/folders.hpp"

#if defined(__APPLE__)
#include <libproc.h>
#endif

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace qs::system {
namespace {

// The path as the system reports a running program's: links resolved.
std::filesystem::path resolved(const std::filesystem::path& executable) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(executable, ec);
    return ec ? executable : path;
}

#if defined(__APPLE__)
std::optional<pid_t> find_running(const std::filesystem::path& wanted) {
    // Asked twice: processes may start between the count and the listing.
    std::vector<pid_t> pids(static_cast<std::size_t>(std::max(proc_listallpids(nullptr, 0), 0)) + 64);
    const int count = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    for (int i = 0; i < count; ++i) {
        char path[PROC_PIDPATHINFO_MAXSIZE];
        // Fails for processes of other accounts and for ones that have ended.
        const int length = proc_pidpath(pids[static_cast<std::size_t>(i)], path, sizeof path);
        if (length > 0 && std::filesystem::path(std::string(path, static_cast<std::size_t>(length))) == wanted)
            return pids[static_cast<std::size_t>(i)];
    }
    return std::nullopt;
}
#else
std::optional<pid_t> find_running(const std::filesystem::path& wanted) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc{} || end != name.data() + name.size()) continue;  // not a process
        // Unreadable for another account's process; gone for an ended one.
        std::error_code link_error;
        std::string exe = std::filesystem::read_symlink(it->path() / "exe", link_error).string();
        if (link_error) continue;
        // Still the product when its file was replaced while it runs.
        constexpr std::string_view replaced = " (deleted)";
        if (exe.ends_with(replaced)) exe.resize(exe.size() - replaced.size());
        if (std::filesystem::path(exe) == wanted) return pid;
    }
    return std::nullopt;
}
#endif

}  // namespace

std::optional<pid_t> running_from(const std::filesystem::path& executable) {
    return find_running(resolved(executable));
}

std::optional<pid_t> running_product() { return running_from(platform::system_path(kProductExecutable)); }

}  // namespace qs::system
