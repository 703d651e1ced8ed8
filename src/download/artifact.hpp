#pragma once
// One downloadable package: where it comes from, where it goes, and the
// events that report it. Fixed per artifact; the engine never changes it.

#include "bridge/events.hpp"
#include "bridge/json.hpp"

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
};

// The DownloadProgressEvent payload, members in this order.
bridge::Json progress_payload(std::uint64_t total, std::uint64_t downloaded, std::uint64_t speed_bps);

// Sends a progress event; a failed emission is ignored.
void emit_progress(bridge::EventEmitter& events, std::string_view name, std::uint64_t total, std::uint64_t downloaded,
                   std::uint64_t speed_bps);

// Bytes per second since the start, rounded down; 0 when no time has passed.
std::uint64_t average_speed(std::uint64_t bytes, double elapsed_seconds);

}  // namespace qs::download
