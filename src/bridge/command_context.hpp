#pragma once
// What a command receives besides its arguments: the running application's
// event emission, the shared states, crash reporting, settings and the
// window's folder picker.

#include "config/settings.hpp"
#include "bridge/events.hpp"
#include "bridge/folder_picker.hpp"
#include "crash/reporter.hpp"
#include "platform/task_runner.hpp"
#include "state/artifact_state.hpp"
#include "state/ccx_download_state.hpp"
#include "state/download_progress.hpp"

#include <memory>

namespace qs::bridge {

struct CommandContext {
    EventEmitter& events;
    platform::TaskRunner& tasks;  // for detached work that outlives a command
    crash::Reporter& crash;
    const config::Settings& settings;
    std::shared_ptr<state::DownloadProgress> progress;
    // Null without a window: the picker then answers as if cancelled.
    FolderPicker* folder_picker = nullptr;
    // The download engine's outcomes and the start's requests; read by the installations.
    state::ArtifactStates artifacts{};

    // The extension download as install_ccx waits for it: a view of artifacts.ccx.
    state::CcxDownloadState ccx_download() const { return state::CcxDownloadState(artifacts.ccx); }
};

}  // namespace qs::bridge
