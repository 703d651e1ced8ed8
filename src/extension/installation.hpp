#pragma once
// The Premiere Pro extension: wait for its download, install it with the
// agent, and confirm that the agent lists it.

#include "bridge/events.hpp"
#include "state/artifact_state.hpp"
#include "state/ccx_download_state.hpp"

#include <chrono>
#include <filesystem>

namespace qs::extension {

struct Tuning {
    std::chrono::steady_clock::duration download_wait = std::chrono::seconds(300);
    // Generous: an agent that never ends must not hold up the package
    // installation that follows.
    std::chrono::milliseconds agent_time_limit = std::chrono::minutes(10);
};

// Returns once the listing shows the extension; throws the install-kind
// CommandError otherwise. The package is the one the download engine
// verified (`artifact`), never whatever is at its name.
void install_extension(bridge::EventEmitter& events, const state::CcxDownloadState& download,
                       const state::ArtifactState& artifact, const Tuning& tuning);

}  // namespace qs::extension
