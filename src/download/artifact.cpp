/*
 * Turns byte counts and retry waits into the JSON that download events carry, and works out the
 * average speed. Nothing is kept between calls, and get_download_progress uses the same payload
 * builder, so a polled answer has the shape of an emitted one.
 */
#include "download/artifact.hpp"

#include "state/download_progress.hpp"

#include <cmath>
#include <limits>

namespace qs::download {

bridge::Json progress_payload(std::uint64_t total, std::uint64_t downloaded, std::uint64_t speed_bps) {
    return bridge::Json{{"total_bytes", total},
                        {"downloaded_bytes", downloaded},
                        {"percent", state::DownloadProgress::percent_of(downloaded, total)},
                        {"speed_bps", speed_bps}};
}

void emit_progress(bridge::EventEmitter& events, std::string_view name, std::uint64_t total, std::uint64_t downloaded,
                   std::uint64_t speed_bps) {
    (void)events.emit(name, progress_payload(total, downloaded, speed_bps));
}

void emit_retrying(bridge::EventEmitter& events, const ArtifactSpec& spec, const RetryWait& wait) {
    if (!spec.retrying_event) return;
    (void)events.emit(*spec.retrying_event, bridge::Json{{"attempt", wait.attempt},
                                                         {"delay_ms", wait.delay.count()},
                                                         {"reason", wait.reason},
                                                         {"cause", cause_name(wait.cause)},
                                                         {"host", wait.host}});
}

std::uint64_t average_speed(std::uint64_t bytes, double elapsed_seconds) {
    // Written as a negation so that a NaN time gives 0 too, as zero and negative times do.
    if (!(elapsed_seconds > 0.0)) return 0;
    const double speed = std::floor(static_cast<double>(bytes) / elapsed_seconds);
    // The largest 64-bit value has no exact double and rounds up to 2^64, so a speed equal to the
    // limit is already out of range.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    // Casting an out-of-range double to an integer is undefined, hence the clamp first. 1000 bytes
    // in 3.0 seconds give 333.
    return speed >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(speed);
}

}  // namespace qs::download
