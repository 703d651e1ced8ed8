// A process that downloads the installer package into a folder and waits
// for the outcome; tests kill it mid-transfer to leave an interrupted
// transfer behind, as a closed window does.
//   download_child BASE_URL FOLDER CA_FILE

#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "download/artifacts.hpp"
#include "download/engine.hpp"
#include "platform/task_runner.hpp"

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_child BASE_URL FOLDER CA_FILE\n");
        return 2;
    }
    qs::EventEmitter events;
    qs::RecordingEventSink sink;
    events.attach(sink);
    qs::crash::DisabledReporter crash;
    qs::TaskRunner tasks;
    const auto spec = qs::download::installer_artifact(argv[1], argv[2]);
    qs::download::DownloadEngine engine({events, tasks, crash, argv[3], {}},
                                        std::make_shared<qs::download::TransferRegistry>());
    engine.start_artifact_download(spec, std::nullopt, nullptr, std::nullopt);
    tasks.wait_idle();
    events.detach(sink);
    return sink.named(spec.complete_event).empty() ? 1 : 0;
}
