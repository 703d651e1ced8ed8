#pragma once
// What the unattended installer says while it runs: plain lines for a
// person reading a log, or with --json one JSON object per line for a
// program. Standard output carries the steps, the download's progress, the
// installer's log and the result; standard error repeats a failure in
// plain words for a log that keeps only that stream. Safe from any thread.

#include "bridge/events.hpp"
#include "bridge/json.hpp"
#include "unattended/exit_codes.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::unattended {

enum class OutputFormat { Text, Json };

// The steps as the output names them.
namespace step {
inline constexpr std::string_view kConfiguration = "configuration";
inline constexpr std::string_view kContentLocation = "content-location";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kVerification = "verification";
inline constexpr std::string_view kExtensionDownload = "extension-download";
inline constexpr std::string_view kPreflight = "preflight";
inline constexpr std::string_view kExtension = "extension";
inline constexpr std::string_view kInstall = "install";
inline constexpr std::string_view kReceipt = "receipt";
}  // namespace step

enum class StepStatus { Started, Done, Skipped, Failed };
// "started", "done", "skipped", "failed".
std::string_view status_name(StepStatus status);

// How the run ended, for the last line.
struct RunResult {
    ExitCode code = ExitCode::Success;
    std::string message;
    bool dry_run = false;
    std::vector<std::string> components;  // installed, or for a dry run to be installed
    std::optional<std::string> receipt;   // the receipt's path, once written
    std::vector<std::string> warnings;
};

class ProgressOutput {
public:
    ProgressOutput(OutputFormat format, std::FILE* out, std::FILE* err) : format_(format), out_(out), err_(err) {}

    // {"type":"step","step":…,"status":…[,"message":…]}
    void step(std::string_view name, StepStatus status, std::string_view message = {});
    // {"type":"message","step":…,"message":…}: what a step is doing now.
    void message(std::string_view name, std::string_view text);
    // {"type":"progress","step":…,"downloaded_bytes":…,"total_bytes":…,"percent":…};
    // in text, a line per tenth of the way.
    void progress(std::string_view name, std::uint64_t downloaded, std::uint64_t total);
    // {"type":"retrying","step":…,"attempt":…,"delay_ms":…,"reason":…}
    void retrying(std::string_view name, std::uint64_t attempt, std::int64_t delay_ms, std::string_view reason);
    // {"type":"log","step":…,"line":…}: a line of the package installer's log.
    void log_line(std::string_view name, std::string_view line);
    // {"type":"warning","message":…}: something the run goes on without.
    void warning(std::string_view text);
    // {"type":"result","status":"success"|"failure","exit_code":…,"kind":…,
    // "message":…,"dry_run":…,"components":[…],"receipt":…|null,"warnings":[…]}
    void result(const RunResult& result);

    // The text a failure has on standard error.
    void error(std::string_view text);

private:
    void line(const bridge::Json& json, const std::string& text);

    OutputFormat format_;
    std::FILE* out_;
    std::FILE* err_;
    std::mutex mutex_;
    // The last tenth a text progress line was written for, per step.
    std::vector<std::pair<std::string, int>> tenths_;
};

// Turns the core's events into the output: the download's progress and
// retries, the installation's messages and log, the extension's stages. It
// also keeps what the installation said of its end, which the exit status
// is chosen by.
class CoreEvents final : public bridge::EventSink {
public:
    explicit CoreEvents(ProgressOutput& output) : output_(output) {}
    void deliver(std::string_view name, const std::string& payload_json) override;

    // The `kind` of the installation's failure event, once it sent one.
    std::optional<std::string> installation_failure_kind() const;
    // The warning of the installation's completion event, if it had one.
    std::optional<std::string> installation_warning() const;
    // Whether the installer package's checksum was being checked.
    bool verifying() const;

private:
    ProgressOutput& output_;
    mutable std::mutex mutex_;
    std::optional<std::string> failure_kind_;
    std::optional<std::string> warning_;
    bool verifying_ = false;
};

}  // namespace qs::unattended
