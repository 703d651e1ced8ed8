/*
 * Finds the plugin installer agent, judges whether other accounts could change it, and runs it.
 * The judgement walks every component from the root down to the agent, first by the name it was
 * found under and then by its resolved path, and reports the first part that fails. A part that
 * cannot be looked at counts as failing. Installing and listing share run_agent, which turns
 * launch errors and timeouts into install errors but leaves the exit status to its caller.
 */
#include "extension/upia.hpp"

#include "bridge/command_error.hpp"
#include "platform/text.hpp"
#include "platform/diagnostics.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace qs::extension {

// The order is the preference: locate_agent takes the first of these that exists.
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
        // With the error code, a location that cannot be examined is passed over like an absent
        // one, and the search goes on.
        if (std::filesystem::exists(location, ec)) return location;
    }
    return std::nullopt;
}

// Judges one component from its owner, type and mode bits. `next` is the component inside it, and
// matters only for a sticky folder that everyone can write to.
bool changeable_by_others(const PathEntry& entry, const std::optional<PathEntry>& next, uid_t self,
                          std::optional<gid_t> admin_group) {
    const auto trusted = [self](uid_t uid) { return uid == 0 || uid == self; };
    if (!trusted(entry.owner)) return true;
    // A link's own permission bits do not say who can replace it; that depends on the folder
    // holding it, which the walk judges as a component of its own.
    if (S_ISLNK(entry.mode)) return false;
    // Group write is accepted for group 0 and the admin group only. Without an admin group the
    // last comparison is always true, so just group 0 remains.
    if ((entry.mode & S_IWGRP) != 0 && entry.group != 0 && entry.group != admin_group) return true;
    if ((entry.mode & S_IWOTH) == 0) return false;
    // Others may add entries to a sticky folder but not replace one they do not own.
    const bool sticky_root_folder = S_ISDIR(entry.mode) && (entry.mode & S_ISVTX) != 0 && entry.owner == 0;
    // A root-owned folder with mode 1777 passes when the next component belongs to root or this
    // user. It fails when that belongs to someone else, or when there is no next entry to judge.
    return !(sticky_root_folder && next && trusted(next->owner));
}

namespace {

std::optional<PathEntry> entry_of(const std::filesystem::path& path) {
    // lstat describes a link itself instead of its target, which the link rule in
    // changeable_by_others depends on.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return PathEntry{.owner = info.st_uid, .group = info.st_gid, .mode = info.st_mode};
}

std::optional<gid_t> admin_group() {
    const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; 4096 bytes is then the first try.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int rc = ::getgrnam_r("admin", &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. Doubling stops once the buffer holds 1 MiB, eight
        // steps up from 4096; a further ERANGE then ends as "no group".
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing group is reported as rc 0 with a null result, so both have to be tested.
        if (rc != 0 || found == nullptr) return std::nullopt;
        return found->gr_gid;
    }
}

// Walks `path` from `top` (a prefix of it) down, every component looked at
// without following it, each judged together with the one inside it.
std::optional<std::filesystem::path> first_unsafe_part(const std::filesystem::path& top,
                                                       const std::filesystem::path& path,
                                                       std::optional<gid_t> admin) {
    const uid_t self = ::getuid();
    // Points at the first component after `top`. For "/" and "/Library/Adobe" that is "Library",
    // and the parts judged are "/", "/Library" and "/Library/Adobe". This holds only while `top`
    // is a prefix of `path`.
    auto rest = std::mismatch(top.begin(), top.end(), path.begin(), path.end()).second;
    std::filesystem::path part = top;
    std::optional<PathEntry> entry = entry_of(part);
    for (;;) {
        // An entry that could not be read is returned as the unsafe part, so a failed lookup never
        // lets a path through.
        if (!entry) return part;
        const bool last = rest == path.end();
        // `last` is taken before `rest` advances; past the end there would be no component to
        // append.
        std::filesystem::path next_part = last ? std::filesystem::path() : part / *rest++;
        const std::optional<PathEntry> next = last ? std::nullopt : entry_of(next_part);
        if (changeable_by_others(*entry, next, self, admin)) return part;
        if (last) return std::nullopt;
        part = std::move(next_part);
        // The entry just read as `next` becomes the current one, so each component is looked up
        // once per walk.
        entry = next;
    }
}

}  // namespace

// An empty result means neither walk found a part to object to. Every filesystem error on the way
// returns a path instead, so the caller refuses the agent.
std::optional<std::filesystem::path> writable_by_others(const std::filesystem::path& agent) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(platform::system_root(), ec);
    if (ec) return platform::system_root();
    // Only the parent is resolved. The last name stays as given, so that a link in the agent's
    // place is judged as a link by the first walk.
    const std::filesystem::path given = std::filesystem::weakly_canonical(agent.parent_path(), ec) / agent.filename();
    if (ec) return agent;
    const std::optional<gid_t> admin = admin_group();
    // Below the system root only: "/" itself on a Mac, a test's root here.
    const auto walk_from = [&root, admin](const std::filesystem::path& path) {
        // Compared by whole components, so "/a/bc" is not taken to be under "/a/b". A path outside
        // the system root is walked from its own root, which keeps `top` a prefix.
        const bool under_root = std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
        return first_unsafe_part(under_root ? root : path.root_path(), path, admin);
    };
    // The path as found (where a link could be swapped), then where its links lead.
    if (auto unsafe = walk_from(given)) return unsafe;
    const std::filesystem::path real = std::filesystem::canonical(agent, ec);
    if (ec) return agent;
    return walk_from(real);
}

// A nonzero exit is no exception here: it comes back in `success` and `code`, together with both
// outputs for the caller's message.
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
        // The cast drops fractions of a second: a limit of 1500 ms is reported as 1 second.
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
    platform::diag("UPIA " + label + " exit code: " +
                   (output.code ? "Some(" + std::to_string(*output.code) + ")" : std::string("None")));
    platform::diag("UPIA " + label + " stdout: " + std::string(platform::trim_white_space(output.stdout_text)));
    const std::string_view err = platform::trim_white_space(output.stderr_text);
    if (!err.empty()) platform::diag("UPIA " + label + " stderr: " + std::string(err));
    return output;
}

// Pauses fall only between attempts: three attempts make at most two pauses. With zero attempts
// the agent is not run and the answer is false.
bool extension_registered(const std::filesystem::path& agent, const std::string& name, int attempts,
                          std::chrono::milliseconds pause, std::chrono::milliseconds time_limit) {
    std::string last_stdout;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const UpiaOutput listing = run_agent(agent, {"--list", "all"}, "list", time_limit);
        // A listing that fails throws at once; further attempts are only for listings that succeed
        // without showing the name.
        if (!listing.success)
            throw bridge::CommandError::install("UPIA list failed: " + listing.stderr_text + "\n" +
                                                listing.stdout_text);
        if (listing.stdout_text.find(name) != std::string::npos) return true;
        // Kept past the loop so that the diagnostic below can show what the agent listed last.
        last_stdout = listing.stdout_text;
        if (attempt < attempts && pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    platform::diag("UPIA list did not contain '" + name + "' after " + std::to_string(attempts) +
                   " attempt(s). Last stdout: " + std::string(platform::trim_white_space(last_stdout)));
    return false;
}

}  // namespace qs::extension
