// A process that downloads the installer package into a folder and waits
// for the outcome; tests kill it mid-transfer to leave an interrupted
// transfer behind, as a closed window does.
//   download_child BASE_URL FOLDER CA_FILE [SEGMENTED_FROM SEGMENT_SIZE]

#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "download/artifacts.hpp"
#include "download/engine.hpp"
#include "platform/task_runner.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: download_child BASE_URL FOLDER CA_FILE [SEGMENTED_FROM SEGMENT_SIZE]\n");
        return 2;
    }
    qs::download::Tuning tuning;
    if (argc == 6) {
        tuning.segmented_from = std::strtoull(argv[4], nullptr, 10);
        tuning.segment_size = std::strtoull(argv[5], nullptr, 10);
    }
    qs::EventEmitter events;
    qs::RecordingEventSink sink;
    events.attach(sink);
    qs::crash::DisabledReporter crash;
    qs::TaskRunner tasks;
    const auto spec = qs::download::installer_artifact(argv[1], argv[2]);
    qs::download::DownloadEngine engine({events, tasks, crash, argv[3], tuning},
                                        std::make_shared<qs::download::TransferRegistry>());
    engine.start_artifact_download(spec, std::nullopt, nullptr, std::nullopt);
    tasks.wait_idle();
    events.detach(sink);
    return sink.named(spec.complete_event).empty() ? 1 : 0;
}
