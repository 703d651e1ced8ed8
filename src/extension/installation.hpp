#pragma once
// The Premiere Pro extension: wait for its download, install it with the
// agent, and confirm that the agent lists it.

#include "bridge/events.hpp"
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

// Waits for the package's download (`download`), then returns once the
// listing shows the extension; throws the install-kind CommandError
// otherwise. The package is the one the download engine verified, never
// whatever is at its name.
void install_extension(bridge::EventEmitter& events, const state::CcxDownloadState& download, const Tuning& tuning);

}  // namespace qs::extension
