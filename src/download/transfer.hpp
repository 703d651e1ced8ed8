#pragma once
// The background part of an artifact download: the HTTPS transfer into the
// partial file (resumed when an interrupted one is found), its check, and
// the publishing rename; or the simulated transfer for "mock://" URLs.

#include "bridge/command_error.hpp"
#include "bridge/events.hpp"
#include "download/artifact.hpp"
#include "download/part_file.hpp"
#include "download/retry.hpp"
#include "platform/http_client.hpp"
#include "state/download_progress.hpp"
#include "state/verified_package.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // A file of at least `segmented_from` bytes whose server honours ranges
    // comes over up to `connections` connections, each asking for spans of
    // at least `segment_size`; an idle one takes over half of a slow one's
    // rest when that half is at least `min_split`.
    unsigned connections = 4;
    std::uint64_t segmented_from = 32ull << 20;
    std::uint64_t segment_size = 8ull << 20;
    std::uint64_t min_split = 1ull << 20;
    // The first plain GET of such a file measures its speed over
    // `split_after` of body; below `split_below` bytes per second (a line
    // limited per connection) the rest is split over the connections. A
    // faster line stays on one: more connections only cost copies there.
    std::chrono::milliseconds split_after{150};
    std::uint64_t split_below = 64ull << 20;
    // Failures that may pass (a dropped connection, a stall, 408, 429,
    // 5xx) of the package and its checksum are tried again within these.
    platform::RetryPolicy retry;
};

// The request options of a checksum file: short, with no stall window.
platform::http::Options checksum_request_options(const Tuning& tuning, const std::string& extra_ca_file);

struct TransferContext {
    bridge::EventEmitter& events;
    std::shared_ptr<state::DownloadProgress> progress;  // may be null
    std::string extra_ca_file;
    Tuning tuning;
};

inline constexpr const char* kSimulatedScheme = "mock://";

// Fetches, checks and publishes the artifact, resuming after failures that
// may pass; returns the package it published. Throws CommandError. After
// ChecksumUnavailable the complete .part and its record stay for the next
// start; after any other failure the caller removes them.
state::VerifiedPackage run_transfer(const ArtifactSpec& spec, const TransferContext& context);

// 40 paced progress steps, then the 13-byte file.
state::VerifiedPackage run_simulated_transfer(const ArtifactSpec& spec, const TransferContext& context);

// The strong validator If-Range may carry (an ETag, else Last-Modified);
// empty when there is none (weak ETags do not qualify).
std::string strong_validator(const platform::http::ResponseHead& head);

// The checked package could not be put in its place.
class PublishFailed : public bridge::CommandError {
public:
    explicit PublishFailed(const bridge::CommandError& error) : bridge::CommandError(error) {}
};

// The last steps of a transfer whose `size` bytes are all in the .part, on
// disk: the checksum fetch, `digest` (the transfer's own in-order MD5)
// against it, the rename and the record's removal. Throws CommandError;
// PublishFailed for the rename.
state::VerifiedPackage check_and_publish(const ArtifactSpec& spec, const TransferContext& context,
                                         const PartPaths& paths, std::uint64_t size,
                                         const std::function<std::string()>& digest);

// Tells the page that the artifact waits before trying again.
void announce_retry(const TransferContext& context, const ArtifactSpec& spec, const RetryWait& wait);

}  // namespace qs::download
