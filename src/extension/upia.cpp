/*
 * Finds the agent, checks who could change it, and runs it. The path from locate_agent goes to
 * writable_by_others, which walks it twice, once with a link in the last place left as it is and
 * once fully resolved. run_agent starts the process and turns its output into text, and
 * extension_registered builds on it to search the listing. A launch failure or a timeout throws,
 * while an unsuccessful exit comes back in the result for the caller to judge.
 */
#include "extension/upia.hpp"

#include "bridge/command_error.hpp"
#include "platform/text.hpp"
#include "platform/diagnostics.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace qs::extension {

std::vector<std::filesystem::path> agent_locations() {
    return {
        platform::system_path("/Library/Application Support/Adobe/Adobe Desktop Common/RemoteComponents/UPI/"
                              "UnifiedPluginInstallerAgent/UnifiedPluginInstallerAgent.app/Contents/MacOS/"
                              "UnifiedPluginInstallerAgent"),
        platform::system_path("/Library/Application Support/Adobe/Adobe Desktop Common/UPI/UnifiedPluginInstallerAgent/"
                              "UnifiedPluginInstallerAgent"),
        platform::system_path("/Library/Application Support/Adobe/Adobe Desktop Common/UPI/"
                              "UnifiedPluginInstallerAgent.app/Contents/MacOS/UnifiedPluginInstallerAgent"),
    };
}

std::optional<std::filesystem::path> locate_agent() {
    for (const auto& location : agent_locations()) {
        std::error_code ec;
        // With an error code passed, a location that cannot be looked at counts as absent and the
        // next one is tried.
        if (std::filesystem::exists(location, ec)) return location;
    }
    return std::nullopt;
}

namespace {

// Walks `path` from `top` (a prefix of it) down, every component looked at
// without following it. A link's own mode means nothing; its folder does.
std::optional<std::filesystem::path> first_unsafe_part(const std::filesystem::path& top,
                                                       const std::filesystem::path& path) {
    const uid_t self = ::getuid();
    // The first component of path below top: with top "/" and path "/Library/Adobe" it is
    // "Library".
    auto rest = std::mismatch(top.begin(), top.end(), path.begin(), path.end()).second;
    std::filesystem::path part = top;
    for (;;) {
        struct stat info {};
        // A part that cannot be examined is reported like one that others can change.
        if (::lstat(part.c_str(), &info) != 0) return part;
        // Mode 0755 passes here; 0775 and 0757 do not.
        const bool writable = !S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (writable || (info.st_uid != 0 && info.st_uid != self)) return part;
        // Tested after the checks, so that both top and the last component are examined.
        if (rest == path.end()) return std::nullopt;
        part /= *rest++;
    }
}

}  // namespace

std::optional<std::filesystem::path> writable_by_others(const std::filesystem::path& agent) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(platform::system_root(), ec);
    if (ec) return platform::system_root();
    // Only the parent is resolved. The last name is kept as given, so a link there is itself
    // examined by the walk.
    const std::filesystem::path given = std::filesystem::weakly_canonical(agent.parent_path(), ec) / agent.filename();
    if (ec) return agent;
    // Below the system root only: "/" itself on a Mac, a test's root here.
    const auto walk_from = [&root](const std::filesystem::path& path) {
        // Compares whole components: root "/a/b" covers "/a/b/c" but not "/a/bc". A path outside
        // root is walked from its own root.
        const bool under_root = std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
        return first_unsafe_part(under_root ? root : path.root_path(), path);
    };
    // The path as found (where a link could be swapped), then where its links lead.
    if (auto unsafe = walk_from(given)) return unsafe;
    // Unlike the weak form above, this needs the agent to exist; on failure the agent itself is
    // reported.
    const std::filesystem::path real = std::filesystem::canonical(agent, ec);
    if (ec) return agent;
    return walk_from(real);
}

UpiaOutput run_agent(const std::filesystem::path& agent, const std::vector<std::string>& args,
                     const std::string& label, std::chrono::milliseconds time_limit) {
    std::vector<std::string> argv{agent.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOutput result;
    try {
        result = platform::run_process(argv, platform::ProcessOptions{time_limit});
    } catch (const std::system_error& e) {
        throw bridge::CommandError::install("failed to run UPIA: " + e.code().message());
    }
    if (result.timed_out) {
        // Whole seconds, rounded down: a limit of 1500 ms is reported as 1.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
        throw bridge::CommandError::install("failed to run UPIA: it did not finish within " + std::to_string(seconds) +
                                            " seconds and was stopped");
    }
    UpiaOutput output{
        .stdout_text = platform::decode_utf8_lossy(result.out),
        .stderr_text = platform::decode_utf8_lossy(result.err),
        .code = result.exit_code,
        .success = result.success(),
    };
    // An exit code of 0 prints as Some(0), an absent one as None.
    platform::diag("UPIA " + label + " exit code: " +
                   (output.code ? "Some(" + std::to_string(*output.code) + ")" : std::string("None")));
    platform::diag("UPIA " + label + " stdout: " + std::string(platform::trim_white_space(output.stdout_text)));
    const std::string_view err = platform::trim_white_space(output.stderr_text);
    if (!err.empty()) platform::diag("UPIA " + label + " stderr: " + std::string(err));
    return output;
}

// With three attempts it pauses at most twice, since no pause follows the last; with zero it
// returns false without running the agent.
bool extension_registered(const std::filesystem::path& agent, const std::string& name, int attempts,
                          std::chrono::milliseconds pause, std::chrono::milliseconds time_limit) {
    std::string last_stdout;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const UpiaOutput listing = run_agent(agent, {"--list", "all"}, "list", time_limit);
        if (!listing.success)
            throw bridge::CommandError::install("UPIA list failed: " + listing.stderr_text + "\n" +
                                                listing.stdout_text);
        // A plain, case-sensitive substring search: the name counts wherever it stands in the
        // listing.
        if (listing.stdout_text.find(name) != std::string::npos) return true;
        last_stdout = listing.stdout_text;
        if (attempt < attempts && pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    platform::diag("UPIA list did not contain '" + name + "' after " + std::to_string(attempts) +
                   " attempt(s). Last stdout: " + std::string(platform::trim_white_space(last_stdout)));
    return false;
}

}  // namespace qs::extension
