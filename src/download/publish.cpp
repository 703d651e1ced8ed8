/*
 * Ends a download: moves the checked file to its destination and tells the outcome to the state,
 * the log, the crash reporter and the event listeners. place() has to come before completed(),
 * which records whatever path it is given. The state is optional; where there is one, it changes
 * before the event goes out.
 */
#include "download/publish.hpp"

#include "download/part_file.hpp"
#include "platform/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace qs::download {

// The spec, the emitter and the reporter are held by reference and must all outlive the publisher.
Publisher::Publisher(const ArtifactSpec& spec, bridge::EventEmitter& events, crash::Reporter& crash,
                     std::optional<state::ArtifactState> state)
    : spec_(spec), events_(events), crash_(crash), state_(std::move(state)) {}

void Publisher::started() {
    if (state_) state_->set_pending();
}

state::VerifiedPackage Publisher::place(const state::VerifiedPackage& checked) const {
    state::VerifiedPackage placed = checked;
    placed.path = spec_.destination;
    if (checked.path == spec_.destination) return placed;
    // The rename replaces a link or a FIFO itself; a folder would refuse it.
    struct stat st{};
    // lstat() looks at a link itself, so a link to a folder is left to the rename. An ordinary
    // file stays as well, and is still there if the rename fails.
    if (::lstat(spec_.destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) clear_cache_name(spec_.destination);
    // rename() works only within one file system, so the checked file must already be on the
    // destination's.
    if (::rename(checked.path.c_str(), spec_.destination.c_str()) != 0) throw bridge::CommandError::io_errno(errno);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(spec_.destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on a failure is not reported: the file is in place even when its folder cannot be
    // opened or flushed.
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return placed;
}

void Publisher::completed(state::VerifiedPackage package) {
    if (state_) state_->set_verified(std::move(package));
    (void)events_.emit(spec_.complete_event, nullptr);
}

void Publisher::failed(const Failure& failure) {
    const std::string text = failure.error.text();
    platform::diag(spec_.label + " download failed: " + text);
    crash::Extras extras{{"kind", std::string(failure.kind)}, {"step", std::string(failure.step)}};
    const RequestFacts& request = failure.request;
    // Zero is no HTTP status, and for curl it means no error, so a zero is left out of the report.
    if (request.http_status != 0) extras.emplace_back("http_status", std::to_string(request.http_status));
    if (request.curl_code != 0) extras.emplace_back("curl_code", std::to_string(request.curl_code));
    crash_.capture_message(crash::Level::Error, spec_.label + " download failed: " + text, extras);
    crash_.add_breadcrumb("download", spec_.label + " download failed");
    if (state_) state_->set_failed(text);
    (void)events_.emit(spec_.error_event, text);
}

}  // namespace qs::download
