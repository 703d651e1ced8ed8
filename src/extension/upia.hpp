#pragma once
// Adobe's plug-in installer agent: where it lives and one run of it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs::extension {

// The three places the agent can be, in the order they are tried.
std::vector<std::filesystem::path> agent_locations();

// The first location where something exists.
std::optional<std::filesystem::path> locate_agent();

// One component of a path as lstat sees it.
struct PathEntry {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // st_mode: type and permission bits
};

// Whether an account other than the superuser and `self` could change
// `entry`, judged from the entry and `next`, the one inside it on the path
// (none past the end). The rules are writable_by_others'.
bool changeable_by_others(const PathEntry& entry, const std::optional<PathEntry>& next, uid_t self,
                          std::optional<gid_t> admin_group);

// The first component of the agent's path, from the system root down, that
// an account other than the superuser and this user could change:
// - one owned by anyone else;
// - one writable by its group, unless that is the superuser's (gid 0) or the
//   administrators' (the group named "admin", where there is one);
// - one writable by everyone, unless it is a sticky folder owned by the
//   superuser and the next component belongs to the superuser or this user:
//   then, as in /tmp, no one else may rename or remove that component.
// A link's own mode means nothing, only its owner. The path is checked as
// given and again with its links followed. Nullopt when none.
std::optional<std::filesystem::path> writable_by_others(const std::filesystem::path& agent);

struct UpiaOutput {
    std::string stdout_text;  // decoded, invalid sequences replaced
    std::string stderr_text;
    std::optional<int> code;  // absent when a signal ended it
    bool success = false;
};

// Runs the agent directly with `args` and prints its exit code and output
// as diagnostics under `label`. Throws the install-kind error "failed to
// run UPIA: …" when it cannot start or runs past `time_limit` (it is then
// killed).
UpiaOutput run_agent(const std::filesystem::path& agent, const std::vector<std::string>& args,
                     const std::string& label, std::chrono::milliseconds time_limit);

// Lists the installed extensions up to `attempts` times, `pause` apart,
// until the listing shows `name`. Throws "UPIA list failed: …" for a failed
// listing.
bool extension_registered(const std::filesystem::path& agent, const std::string& name, int attempts,
                          std::chrono::milliseconds pause, std::chrono::milliseconds time_limit);

}  // namespace qs::extension
