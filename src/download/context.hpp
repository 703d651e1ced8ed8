#pragma once
// What every step of a download is given: the engine's fixed values, where
// its events go and the shared progress counters.

#include "bridge/events.hpp"
#include "platform/retry.hpp"
#include "state/download_progress.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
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

struct TransferContext {
    bridge::EventEmitter& events;
    std::shared_ptr<state::DownloadProgress> progress;  // may be null
    std::string extra_ca_file;
    Tuning tuning;
};

}  // namespace qs::download
