/*
 * Runs one installer download from start to finish on local objects and reports what its events
 * said. The sink is attached before the engine starts, so early events are caught, and the results
 * are read only once the tasks are idle.
 */
#include "support/headless_download.hpp"

#include "crash/reporter.hpp"
#include "download/artifacts.hpp"
#include "download/engine.hpp"
#include "platform/task_runner.hpp"
#include "support/recording_event_sink.hpp"

#include <optional>

namespace qs::test {

HeadlessDownload download_installer(const std::string& base_url, const std::filesystem::path& folder,
                                    const std::string& ca_file, std::shared_ptr<state::DownloadProgress> progress,
                                    const download::Tuning& tuning) {
    bridge::EventEmitter events;
    RecordingEventSink sink;
    events.attach(sink);
    crash::DisabledReporter crash;
    platform::TaskRunner tasks;
    const auto spec = download::installer_artifact(base_url, folder);
    download::DownloadEngine engine({events, tasks, crash, ca_file, tuning},
                                    std::make_shared<download::TransferRegistry>());
    engine.start_artifact_download(spec, std::nullopt, std::move(progress), std::nullopt);
    // The transfer works on the runner's threads; reading the sink sooner could miss the
    // completion or error event.
    tasks.wait_idle();
    events.detach(sink);
    HeadlessDownload outcome;
    outcome.complete = !sink.named(spec.complete_event).empty();
    // Errors are collected even if a completion event was seen.
    for (const auto& e : sink.named(spec.error_event)) outcome.errors.push_back(e.payload.dump());
    return outcome;
}

}  // namespace qs::test
