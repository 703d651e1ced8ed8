/*
 * Gives the download tests their inputs, a way to run downloads, and checks on the result.
 * Payloads are generated from a seed, written to disk and routed on the loopback server. An engine
 * then runs the transfer on the shared task runner and reports through the event emitter to a
 * recording sink. Waiting means watching that sink for an artifact's complete or error event.
 * Sinks must stay attached until the tasks are idle, so teardown waits first and detaches
 * afterwards.
 */
#include "download_harness.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace qs::test {

using bridge::Json;

download::Tuning fast_tuning() {
    // Fields not set below keep Tuning's own defaults.
    download::Tuning t;
    // No test is about the connect limit; a short one only failed handshakes
    // that a loaded machine (the sanitizer builds, fifteen at once) delayed.
    t.connect_timeout = download::Tuning{}.connect_timeout;
    t.checksum_timeout = std::chrono::milliseconds(5000);
    t.stall_window = std::chrono::seconds(1);
    t.simulated_step_pause = std::chrono::milliseconds(2);
    t.retry = {.max_tries = 4,
               .first_delay = std::chrono::milliseconds(10),
               .max_delay = std::chrono::milliseconds(40),
               .window = std::chrono::milliseconds(10000)};
    return t;
}

void write_payload(const std::filesystem::path& file, std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    // Each 64-bit draw fills eight bytes, lowest byte first. The inner bound cuts the last draw
    // short: with size 10, the second round starts at i = 8 and writes only bytes 8 and 9.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const std::filesystem::path& file) {
    // A file that can't be opened yields an empty string, so callers can't tell it from an empty
    // file.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overloads, a missing folder gives an empty list instead of an exception,
    // and a failed step ends the walk with what was found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(std::filesystem::relative(it->path(), folder).string());
    // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> milestones(const std::vector<RecordingEventSink::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        // Progress events with speed 0 are kept. The contains check must come first, because the
        // payload is const and the lookup can't add a missing key.
        if (e.payload.is_object() && e.payload.contains("speed_bps") && e.payload["speed_bps"] != 0) continue;
        out.push_back(e.name + " " + e.payload.dump());
    }
    return out;
}

void expect_sane_progress(const std::vector<RecordingEventSink::Event>& events, const std::string& name) {
    std::optional<Json> previous;
    for (const auto& e : events) {
        if (e.name != name) continue;
        const Json& p = e.payload;
        ASSERT_TRUE(p.is_object());
        if (previous) {
            EXPECT_EQ(p["total_bytes"], (*previous)["total_bytes"]);
            // Equal counts pass: 100, 100, 250 is fine, while 250 followed by 100 fails.
            EXPECT_GE(p["downloaded_bytes"].get<std::uint64_t>(), (*previous)["downloaded_bytes"].get<std::uint64_t>());
        }
        previous = p;
    }
}

bool interrupt_child_when(const StorageServer& server, const std::filesystem::path& folder,
                          const std::function<bool()>& done, const std::vector<std::string>& extra) {
    std::vector<std::string> args{QS_DOWNLOAD_CHILD, server.base_url(), folder.string(), server.ca_file()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    // A bound for a child that never gets there, not a pace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool reached = false;
    // done() runs before the clock is checked, so it is asked at least once, and reached holds its
    // latest answer.
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SIGKILL can't be caught, so the child gets no chance to tidy its files. Waiting for it
    // afterwards reaps it and ensures it has stopped writing before the caller looks at the
    // folder.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return reached;
}

DownloadHarness::DownloadHarness() { events_.attach(sink_); }

DownloadHarness::~DownloadHarness() {
    // Running tasks may still emit to sink_, which is destroyed before core_, so they must end
    // before the sink is detached.
    tasks_.wait_idle();
    events_.detach(sink_);
}

download::ArtifactSpec DownloadHarness::installer(StorageServer::Listener listener) const {
    return download::installer_artifact(server_.base_url(listener), work());
}

download::ArtifactSpec DownloadHarness::ccx() const { return download::ccx_artifact(server_.base_url(), work()); }

download::DownloadEngine DownloadHarness::engine() {
    // Engines made here and in run_download share registry_, so they work against the same set of
    // transfers.
    return download::DownloadEngine({events_, tasks_, crash_, server_.ca_file(), tuning_}, registry_);
}

std::filesystem::path DownloadHarness::serve_installer(std::size_t size, Json directive) {
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, size);
    // Replaces any "file" the caller put in the directive; its other keys are passed on.
    directive["file"] = payload.string();
    server_.route(kPkgPath, Json::array({directive}));
    server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
    return payload;
}

bool DownloadHarness::wait_settled(const download::ArtifactSpec& spec, std::chrono::seconds limit) {
    return settled(sink_, spec, limit);
}

bool DownloadHarness::run_download(const download::ArtifactSpec& spec, RecordingEventSink& sink,
                                   crash::Reporter& crash, std::shared_ptr<state::DownloadProgress> progress,
                                   std::optional<state::CcxDownloadState> ccx) {
    // Detaches the caller's sink on every way out of the function, exceptions included.
    struct Attached {
        bridge::EventEmitter& events;
        RecordingEventSink& sink;
        ~Attached() { events.detach(sink); }
    };
    events_.attach(sink);
    const Attached attached{events_, sink};
    // The engine is a temporary, gone when this statement ends; the waits below need only the sink
    // and tasks_.
    download::DownloadEngine({events_, tasks_, crash, server_.ca_file(), tuning_}, registry_)
        .start_artifact_download(spec, std::nullopt, std::move(progress),
                                 ccx ? std::optional(ccx->artifact()) : std::nullopt);
    const bool done = settled(sink, spec);
    // Runs even after a timeout, so no task is left using the caller's sink or reporter.
    tasks_.wait_idle();
    return done;
}

bool settled(const RecordingEventSink& sink, const download::ArtifactSpec& spec, std::chrono::seconds limit) {
    return sink.wait_until(
        [&](const std::vector<RecordingEventSink::Event>& events) {
            return std::any_of(events.begin(), events.end(), [&](const RecordingEventSink::Event& e) {
                // An error event counts too, so true means the download ended, not that it
                // succeeded.
                return e.name == spec.complete_event || e.name == spec.error_event;
            });
        },
        limit);
}

}  // namespace qs::test
