#pragma once
// The two download commands: thin handlers over the plain functions below.

#include "config/settings.hpp"
#include "bridge/command_table.hpp"
#include "bridge/json.hpp"
#include "download/engine.hpp"
#include "state/artifact_state.hpp"
#include "state/ccx_download_state.hpp"
#include "state/download_progress.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace qs::download {

// Binds "start_installer_download" and "get_download_progress". Every call
// shares one registry of running transfers, so a second start of an artifact
// joins the first.
void register_commands(bridge::CommandTable& table);
void register_commands(bridge::CommandTable& table, Tuning tuning);

// A local file that replaces the download: the variable's value when it is
// set, valid UTF-8 and names something that exists.
std::optional<std::filesystem::path> local_override(const char* variable);

// Starts the installer package and/or the extension package, each telling
// its own state in `artifacts`. Throws the CommandError of the first start
// that fails; an extension asked for and never started by then becomes
// Failed with that text, so that nothing waits for it.
void start_installer_download(DownloadEngine& engine, const config::Settings& settings, bool include_installer,
                              bool include_ccx, const std::shared_ptr<state::DownloadProgress>& progress,
                              const state::ArtifactStates& artifacts);

// The DownloadProgressEvent of the shared progress, speed 0.
bridge::Json get_download_progress(const state::DownloadProgress& progress);

}  // namespace qs::download
