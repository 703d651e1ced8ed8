#pragma once
// Adobe's plug-in installer agent: where it lives and one run of it.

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

// The first part of the agent's path, from the system root down, that
// another account could change: writable by its group or by everyone, or
// owned by an account other than the superuser and this user. A link is
// followed and its target checked the same way. Nullopt when none.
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
