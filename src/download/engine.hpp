#pragma once
// Brings an artifact into place: a local file's copy, an accepted cached
// copy, or a background transfer, each ending in the publish step, which
// reports by events, by the artifact's state and, when it fails, by a crash
// report.

#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "download/artifact.hpp"
#include "download/context.hpp"
#include "download/publish.hpp"
#include "download/transfer_registry.hpp"
#include "platform/task_runner.hpp"
#include "state/artifact_state.hpp"
#include "state/download_progress.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qs::download {

struct EngineServices {
    bridge::EventEmitter& events;
    platform::TaskRunner& tasks;
    crash::Reporter& crash;
    std::string extra_ca_file;
    Tuning tuning;
};

class DownloadEngine {
public:
    DownloadEngine(EngineServices services, std::shared_ptr<TransferRegistry> registry)
        : services_(std::move(services)), registry_(std::move(registry)) {}

    // Returns once the artifact is in place or its transfer has started (or
    // was already running). Throws an input-output CommandError for a
    // folder, local file or cached copy that cannot be handled; nothing else
    // reports those. The artifact's state, when one is named, is told each
    // outcome and gets the package once it passed its check (a local file:
    // once it was copied and hashed); the extension's view of it follows.
    void start_artifact_download(const ArtifactSpec& spec, const std::optional<std::filesystem::path>& local_file,
                                 std::shared_ptr<state::DownloadProgress> progress,
                                 std::optional<state::ArtifactState> state);

private:
    state::VerifiedPackage copy_local(const ArtifactSpec& spec, const std::filesystem::path& local_file,
                                      const std::shared_ptr<state::DownloadProgress>& progress,
                                      const Publisher& publisher);
    // Accepted: it passed. Dropped: its check failed and it is gone. Kept:
    // its checksum could not be had; the copy stays and the failure has been
    // reported like a transfer's.
    enum class Cached { Accepted, Dropped, Kept };
    // `accepted` gets the package when it passed.
    Cached check_cached(const ArtifactSpec& spec, const std::shared_ptr<state::DownloadProgress>& progress,
                        Publisher& publisher, std::optional<state::VerifiedPackage>& accepted);

    EngineServices services_;
    std::shared_ptr<TransferRegistry> registry_;
};

// The background task: transfer, then exactly one of the complete and error
// events; any exception becomes the error. Releases the ticket once the
// files are settled.
void download_artifact(const EngineServices& services, const ArtifactSpec& spec,
                       const std::shared_ptr<state::DownloadProgress>& progress,
                       std::optional<state::ArtifactState> state, TransferRegistry::Ticket& ticket);

}  // namespace qs::download
