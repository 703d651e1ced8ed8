#pragma once
// One downloadable package: where it comes from, where it goes, and the
// events that report it on its way. Fixed per artifact; the engine never
// changes it.

#include "bridge/events.hpp"
#include "bridge/json.hpp"
#include "download/retry.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::download {

struct ArtifactSpec {
    std::string label;  // "installer", "CCX": diagnostics and crash reports
    std::string url;
    std::string checksum_url;
    std::filesystem::path destination;
    std::string progress_event;
    std::string complete_event;
    std::string error_event;
    std::optional<std::string> verifying_event;
    // Sent while a failure that may pass waits for the next try.
    std::optional<std::string> retrying_event;
    // What a real package can weigh (verify.hpp holds the artifact to
    // them): never more than `max_size`, never fewer than `min_size` bytes.
    std::uint64_t min_size = 1024;
    std::uint64_t max_size = 1ull << 30;
};

// The DownloadProgressEvent payload, members in this order.
bridge::Json progress_payload(std::uint64_t total, std::uint64_t downloaded, std::uint64_t speed_bps);

// Sends a progress event; a failed emission is ignored.
void emit_progress(bridge::EventEmitter& events, std::string_view name, std::uint64_t total, std::uint64_t downloaded,
                   std::uint64_t speed_bps);

// Tells the page that the artifact waits before trying again (when it has
// a retrying event).
void emit_retrying(bridge::EventEmitter& events, const ArtifactSpec& spec, const RetryWait& wait);

// Bytes per second since the start, rounded down; 0 when no time has passed.
std::uint64_t average_speed(std::uint64_t bytes, double elapsed_seconds);

}  // namespace qs::download
