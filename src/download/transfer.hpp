#pragma once
// The background part of an artifact download: the HTTPS transfer into the
// partial file (resumed when an interrupted one is found), its check, and
// the publishing rename; or the simulated transfer for "mock://" URLs.

#include "bridge/events.hpp"
#include "download/artifact.hpp"
#include "download/retry.hpp"
#include "platform/http_client.hpp"
#include "state/download_progress.hpp"
#include "state/verified_package.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qs::download {

// The fixed values of the engine, as parameters so tests can run fast.
struct Tuning {
    std::chrono::seconds connect_timeout{30};
    std::chrono::milliseconds checksum_timeout{15000};
    std::chrono::seconds stall_window{60};  // less than 1 byte/s over this aborts
    std::chrono::milliseconds progress_interval{250};
    std::chrono::milliseconds simulated_step_pause{150};
    std::size_t piece_size = 64 * 1024;  // write and hash unit
    std::size_t pieces_in_flight = 32;   // between writer and hasher
    std::size_t receive_buffer = 256 * 1024;
    // Failures that may pass (a dropped connection, a stall, 408, 429,
    // 5xx) of the package and its checksum are tried again within these.
    RetryPolicy retry;
};

// The request options of a checksum file: short, with no stall window.
http::Options checksum_request_options(const Tuning& tuning, const std::string& extra_ca_file);

struct TransferContext {
    EventEmitter& events;
    std::shared_ptr<DownloadProgress> progress;  // may be null
    std::string extra_ca_file;
    Tuning tuning;
};

inline constexpr const char* kSimulatedScheme = "mock://";

// Fetches, checks and publishes the artifact, resuming after failures that
// may pass; returns the package it published. Throws CommandError. After
// ChecksumUnavailable the complete .part and its record stay for the next
// start; after any other failure the caller removes them.
VerifiedPackage run_transfer(const ArtifactSpec& spec, const TransferContext& context);

// 40 paced progress steps, then the 13-byte file.
VerifiedPackage run_simulated_transfer(const ArtifactSpec& spec, const TransferContext& context);

// Tells the page that the artifact waits before trying again.
void announce_retry(const TransferContext& context, const ArtifactSpec& spec, const RetryWait& wait);

}  // namespace qs::download
