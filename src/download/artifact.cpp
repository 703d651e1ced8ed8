#include "download/artifact.hpp"

#include "bridge/command_error.hpp"
#include "platform/text.hpp"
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

void require_package_size(const ArtifactSpec& spec, std::uint64_t size) {
    if (size > spec.max_size)
        throw bridge::CommandError::download("the server announced " + platform::format_bytes(size) + " for " +
                                             spec.url + ", more than the package can be (" +
                                             platform::format_bytes(spec.max_size) + "); nothing was downloaded");
    require_whole_package(spec, size);
}

void require_whole_package(const ArtifactSpec& spec, std::uint64_t size) {
    if (size >= spec.min_size) return;
    if (size == 0) throw bridge::CommandError::download("the file at " + spec.url + " is empty, not the package");
    throw bridge::CommandError::download("the file at " + spec.url + " holds only " + std::to_string(size) +
                                         " bytes, too few to be the package");
}

void refuse_body_past_bound(const ArtifactSpec& spec, std::optional<std::uint64_t> announced) {
    if (announced)
        throw bridge::CommandError::download(spec.url + " sent more than the " + std::to_string(*announced) +
                                             " bytes it announced; the download was stopped");
    throw bridge::CommandError::download(spec.url + " sent more than " + platform::format_bytes(spec.max_size) +
                                         " without announcing its size, more than the package can be; the "
                                         "download was stopped");
}

std::uint64_t average_speed(std::uint64_t bytes, double elapsed_seconds) {
    if (!(elapsed_seconds > 0.0)) return 0;
    const double speed = std::floor(static_cast<double>(bytes) / elapsed_seconds);
    constexpr double limit = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    return speed >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(speed);
}

}  // namespace qs::download
