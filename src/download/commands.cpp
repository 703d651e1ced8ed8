/*
 * Binds the two download commands and sets the order in which the packages start: the installer
 * first, then the extension, whose state is also written here when it is left out or a start
 * fails. Inside the engine, local copies and cached checks run on the calling thread, while
 * network transfers go on as tasks and report through events. A command that returns normally
 * therefore does not mean that a package has arrived.
 */
#include "download/commands.hpp"

#include "bridge/command_error.hpp"
#include "config/names.hpp"
#include "download/artifacts.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <cstdlib>
#include <exception>
#include <string_view>

namespace qs::download {

using bridge::Arguments;
using bridge::CommandContext;
using bridge::Json;

std::optional<std::filesystem::path> local_override(const char* variable) {
    const char* value = std::getenv(variable);
    // A variable set to nothing counts as unset.
    if (value == nullptr || value[0] == '\0' || !platform::is_valid_utf8(value)) return std::nullopt;
    std::filesystem::path path(value);
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as missing instead of throwing. A
    // folder passes here, but the engine's copy refuses it.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return path;
}

void start_installer_download(DownloadEngine& engine, const config::Settings& settings, bool include_installer,
                              bool include_ccx, const std::shared_ptr<state::DownloadProgress>& progress,
                              const state::ArtifactStates& artifacts) {
    state::CcxDownloadState ccx(artifacts.ccx);
    // Taken before anything runs: an extension request made by another call
    // from now on must not be undone by this one.
    const std::uint64_t marker = ccx.request_marker();
    if (!include_installer && !include_ccx) {
        ccx.set_not_started_unless_requested_since(marker);
        return;
    }
    const platform::WorkingFolder working = platform::ready_working_folder();
    try {
        // Thrown inside the try so that a refused folder also marks a requested extension as
        // failed.
        if (!working.refusal.empty()) throw bridge::CommandError::download(working.refusal);
        // Only failures on the calling thread surface here, such as a local file that cannot be
        // copied. One during a network transfer comes later, through the error event and the
        // artifact's state.
        if (include_installer) {
            engine.start_artifact_download(installer_artifact(settings.storage_base_url, working.path),
                                           local_override(config::names::local_installer_variable), progress,
                                           artifacts.installer);
        }
    } catch (const bridge::CommandError& e) {
        // The extension's start never comes: left Pending, install_ccx would
        // wait out its whole limit and then report a timeout, not this cause.
        if (include_ccx) ccx.set_failed_unless_ever_requested(e.text());
        throw;
    }
    if (include_ccx) {
        // Recorded before the start, so that another call without the extension, holding an older
        // marker, does not reset the state to not started.
        ccx.mark_requested();
        try {
            // No shared counters are passed: they follow the installer alone, and the extension's
            // bytes would overwrite its figures.
            engine.start_artifact_download(ccx_artifact(settings.storage_base_url, working.path),
                                           local_override(config::names::local_ccx_variable), nullptr,
                                           artifacts.ccx);
        } catch (const bridge::CommandError& e) {
            // Left Pending, install_ccx would wait out its whole limit and
            // then report a timeout instead of this cause.
            ccx.set_status(state::CcxDownloadStatus::failed(e.text()));
            throw;
        } catch (const std::exception& e) {
            ccx.set_status(state::CcxDownloadStatus::failed(std::string("unexpected failure: ") + e.what()));
            throw;
        }
    } else {
        // Uses the marker read at the top, not a fresh one, which would hide a request made while
        // the installer was starting.
        ccx.set_not_started_unless_requested_since(marker);
    }
}

Json get_download_progress(const state::DownloadProgress& progress) {
    // The two loads are independent, so during a transfer the pair may mix values from slightly
    // different moments.
    const std::uint64_t total = progress.total.load(std::memory_order_relaxed);
    const std::uint64_t downloaded = progress.downloaded.load(std::memory_order_relaxed);
    return progress_payload(total, downloaded, 0);
}

void register_commands(bridge::CommandTable& table) { register_commands(table, Tuning{}); }

void register_commands(bridge::CommandTable& table, Tuning tuning) {
    // Held by the handler for as long as it is bound, because each call builds its own engine and
    // joining a running transfer needs a registry that outlasts it.
    auto registry = std::make_shared<TransferRegistry>();
    table.bind("start_installer_download", [registry, tuning](const Arguments& args, CommandContext& context) {
        // Both arguments are read before anything starts, so a call lacking one has no effect.
        const bool include_installer = args.required<bool>("includeInstaller");
        const bool include_ccx = args.required<bool>("includeCcx");
        // May end with this call while a transfer runs on: the spawned task holds its own copy of
        // the services.
        DownloadEngine engine(
            {context.events, context.tasks, context.crash, context.settings.extra_ca_file, tuning}, registry);
        start_installer_download(engine, context.settings, include_installer, include_ccx,
                                 context.progress, context.artifacts);
        return Json(nullptr);
    });
    table.bind("get_download_progress", [](const Arguments&, CommandContext& context) {
        return get_download_progress(*context.progress);
    });
}

}  // namespace qs::download
