#pragma once
// What the download tests share: the commands' core, a temporary home with a
// working folder, the loopback storage server, recorded events, and an engine
// tuned for short waits.

#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "download/artifacts.hpp"
#include "download/engine.hpp"
#include "platform/task_runner.hpp"
#include "support/storage_server.hpp"
#include "support/core_harness.hpp"
#include "support/env_var.hpp"
#include "support/recording_event_sink.hpp"
#include "support/recording_reporter.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qs::test {

// Short limits so faults show within a second or two.
download::Tuning fast_tuning();

// Writes `size` reproducible pseudo-random bytes.
void write_payload(const std::filesystem::path& file, std::size_t size, std::uint64_t seed = 1);
std::string read_file(const std::filesystem::path& file);
// Every entry below `folder`, as paths relative to it.
std::vector<std::string> entries(const std::filesystem::path& folder);

// The events without the intermediate progress events of a transfer (those
// with a non-zero speed), as "name payload" texts.
std::vector<std::string> milestones(const std::vector<RecordingEventSink::Event>& events);
// Checks the intermediate progress events of `name`: constant total, rising
// count, speed above zero.
void expect_sane_progress(const std::vector<RecordingEventSink::Event>& events, const std::string& name);

// Runs tests/download/download_child.cpp, downloading the installer package
// from `server` into `folder` (`extra`: its optional arguments), until
// `done()` holds, then kills it as a closed window ends the process. False
// when `done()` never held.
bool interrupt_child_when(const StorageServer& server, const std::filesystem::path& folder,
                          const std::function<bool()>& done, const std::vector<std::string>& extra = {});

// Waits for the complete or error event of an artifact.
bool settled(const RecordingEventSink& sink, const download::ArtifactSpec& spec,
             std::chrono::seconds limit = std::chrono::seconds(30));

class DownloadHarness : public ::testing::Test {
protected:
    DownloadHarness();
    ~DownloadHarness() override;

    std::filesystem::path work() const { return dir_ / "work"; }
    download::ArtifactSpec installer(StorageServer::Listener listener = StorageServer::Listener::Good) const;
    download::ArtifactSpec ccx() const;
    download::DownloadEngine engine();
    // Serves `size` bytes as the package, with a checksum that matches.
    std::filesystem::path serve_installer(std::size_t size, bridge::Json directive = bridge::Json::object());
    // Waits for the complete or error event of an artifact.
    bool wait_settled(const download::ArtifactSpec& spec, std::chrono::seconds limit = std::chrono::seconds(30));
    // One download watched on its own: attaches `sink`, starts `spec` with an
    // engine that reports to `crash`, waits until the download settled and
    // every task ended, detaches. False when it did not settle in time.
    bool run_download(const download::ArtifactSpec& spec, RecordingEventSink& sink, crash::Reporter& crash,
                      std::shared_ptr<state::DownloadProgress> progress,
                      std::optional<state::CcxDownloadState> ccx = std::nullopt);

    // The commands' core; the destructor waits for its tasks before anything
    // below goes.
    CoreHarness core_;
    bridge::EventEmitter& events_ = core_.events;
    platform::TaskRunner& tasks_ = core_.tasks;
    RecordingReporter& crash_ = core_.crash;
    std::shared_ptr<state::DownloadProgress> progress_ = core_.context.progress;
    state::CcxDownloadState ccx_ = core_.context.ccx_download();

    TempDir dir_;
    StorageServer server_{dir_ / "server"};
    RecordingEventSink sink_;
    std::shared_ptr<download::TransferRegistry> registry_ = std::make_shared<download::TransferRegistry>();
    download::Tuning tuning_ = fast_tuning();
};

}  // namespace qs::test
