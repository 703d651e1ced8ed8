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
    // What a real package can weigh. A body is never written past the size
    // it announced, nor one without a length past `max_size`; an announced
    // size above it is refused before any byte is written, and a file of
    // fewer than `min_size` bytes is no package.
    std::uint64_t min_size = 1024;
    std::uint64_t max_size = 1ull << 30;
};

// Throws a download-kind CommandError when a body announced as `size` bytes
// cannot be the package: fewer than `min_size` or more
// than `max_size` bytes.
void require_package_size(const ArtifactSpec& spec, std::uint64_t size);
// Throws a download-kind CommandError when `size` received bytes are fewer
// than `min_size`.
void require_whole_package(const ArtifactSpec& spec, std::uint64_t size);
// Throws the download-kind CommandError of a body that goes past its bound:
// `announced` bytes, or without a length `max_size`.
[[noreturn]] void refuse_body_past_bound(const ArtifactSpec& spec, std::optional<std::uint64_t> announced);

// The DownloadProgressEvent payload, members in this order.
bridge::Json progress_payload(std::uint64_t total, std::uint64_t downloaded, std::uint64_t speed_bps);

// Sends a progress event; a failed emission is ignored.
void emit_progress(bridge::EventEmitter& events, std::string_view name, std::uint64_t total, std::uint64_t downloaded,
                   std::uint64_t speed_bps);

// Bytes per second since the start, rounded down; 0 when no time has passed.
std::uint64_t average_speed(std::uint64_t bytes, double elapsed_seconds);

}  // namespace qs::download
