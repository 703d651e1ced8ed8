/*
 * Installs the downloaded extension in a fixed order, and the first step that fails throws an
 * install error. The download's outcome comes first, then the verified package's path, the agent's
 * location and a check of who can change it, and only then is the agent run. Its own report of
 * success is not enough: a second run must list the extension before the completion event goes
 * out. Progress events mark the stages for the user.
 */
#include "extension/installation.hpp"

#include "bridge/command_error.hpp"
#include "extension/upia.hpp"
#include "platform/text.hpp"
#include "platform/diagnostics.hpp"
#include "platform/folders.hpp"

#include <system_error>

namespace qs::extension {
namespace {

// Searched for as plain text in the agent's listing, so it must match the listed name exactly,
// letter case included.
constexpr const char* kExtensionName = "Quorel Velamund";

// The result of the emit is dropped: a progress text that cannot be delivered does not stop the
// installation.
void stage(bridge::EventEmitter& events, const char* text) { (void)events.emit("ccx-install-progress", text); }

// Returns when the download completed; otherwise throws the user's text.
void require_downloaded(const state::CcxWaitOutcome& outcome) {
    switch (outcome.kind) {
        case state::CcxWaitOutcome::Kind::Completed: return;
        case state::CcxWaitOutcome::Kind::Failed:
            throw bridge::CommandError::install("Premiere Pro extension download failed: " + outcome.reason);
        case state::CcxWaitOutcome::Kind::NotStarted:
            throw bridge::CommandError::install("Premiere Pro extension download was not started");
        case state::CcxWaitOutcome::Kind::TimedOut:
            throw bridge::CommandError::install("Premiere Pro extension download did not finish in time");
    }
}

}  // namespace

void install_extension(bridge::EventEmitter& events, const state::CcxDownloadState& download, const Tuning& tuning) {
    require_downloaded(download.wait_for_download(tuning.download_wait));

    const std::optional<state::VerifiedPackage> verified = download.artifact().verified_package();
    std::error_code ec;
    // The file may have gone since it was verified. With the error code, a failed lookup ends in
    // the same install error instead of a filesystem exception.
    if (!verified || !std::filesystem::is_regular_file(verified->path, ec) || ec)
        throw bridge::CommandError::install("CCX file not found after download completed");
    const std::filesystem::path& package = verified->path;

    stage(events, "Locating Adobe UPIA...");
    const auto agent = locate_agent();
    if (!agent)
        throw bridge::CommandError::install("Adobe UPIA not found \u2014 ensure Adobe Creative Cloud is installed");
    // Has to come before the first run of the agent, since running it is what the check decides
    // on.
    if (const auto unsafe = writable_by_others(*agent))
        throw bridge::CommandError::install("Adobe UPIA at \"" + agent->string() + "\" is not run: \"" +
                                            unsafe->string() + "\" can be changed by other accounts.");

    stage(events, "Installing to Premiere Pro...");
    const UpiaOutput installed = run_agent(*agent, {"--install", package.string()}, "install", tuning.agent_time_limit);
    // A negative status in either output counts as a failure even when the exit code reports
    // success: "status = -1" matches, "status = 0" does not.
    const auto status_minus = [](const std::string& text) { return text.find("status = -") != std::string::npos; };
    if (!installed.success || status_minus(installed.stdout_text) || status_minus(installed.stderr_text))
        throw bridge::CommandError::install("UPIA installation failed: " + installed.stderr_text + "\n" +
                                            installed.stdout_text);

    stage(events, "Waiting for Adobe plugin registration...");
    // One attempt with no pause: a single listing decides. The time limit applies to each agent
    // run separately, so by default the install and the listing may take 10 minutes each.
    if (!extension_registered(*agent, kExtensionName, 1, std::chrono::milliseconds(0), tuning.agent_time_limit))
        throw bridge::CommandError::install(
            "UPIA finished but Adobe plugin registration did not show the extension.\n" +
            std::string(platform::trim_white_space(installed.stdout_text)));

    stage(events, "Verified Adobe plugin registration.");
    (void)events.emit("ccx-install-complete", nullptr);
    platform::diag("CCX installed via UPIA");
}

}  // namespace qs::extension
