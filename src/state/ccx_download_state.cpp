/*
 * Translates between the artifact's record and the extension's status and wait outcome. Reads map
 * one snapshot through status_of; set_status goes the other way, through the artifact's setters,
 * and refuses Completed. Locking and waiting are left to the artifact state.
 */
#include "state/ccx_download_state.hpp"

#include <stdexcept>

namespace qs::state {
namespace {
CcxDownloadStatus status_of(const ArtifactState::Snapshot& snapshot) {
    switch (snapshot.status) {
        case ArtifactState::Status::Verified: return CcxDownloadStatus::completed();
        case ArtifactState::Status::Failed: return CcxDownloadStatus::failed(snapshot.reason);
        case ArtifactState::Status::NotStarted: return CcxDownloadStatus::not_started();
        case ArtifactState::Status::Pending: break;
    }
    return CcxDownloadStatus::pending();
}
}  // namespace

CcxDownloadStatus CcxDownloadState::current_status() const { return status_of(artifact_.snapshot()); }

void CcxDownloadState::set_status(const CcxDownloadStatus& status) {
    switch (status.kind) {
        case CcxDownloadStatus::Kind::Pending: artifact_.set_pending(); return;
        case CcxDownloadStatus::Kind::Failed: artifact_.set_failed(status.reason); return;
        case CcxDownloadStatus::Kind::NotStarted: artifact_.set_not_started(); return;
        case CcxDownloadStatus::Kind::Completed: break;
    }
    // A CcxDownloadStatus has no field for the package that Verified must carry, so this throws
    // with the state untouched.
    throw std::invalid_argument("the extension download completes only with its verified package");
}

CcxWaitOutcome CcxDownloadState::wait_for_download(std::chrono::steady_clock::duration limit) const {
    // The outcome comes from the snapshot the wait returned, not from a second read, so a later
    // write cannot alter it.
    const ArtifactState::Snapshot settled = artifact_.wait_while_pending(limit);
    const CcxDownloadStatus status = status_of(settled);
    switch (status.kind) {
        case CcxDownloadStatus::Kind::Completed: return CcxWaitOutcome::completed();
        case CcxDownloadStatus::Kind::Failed: return CcxWaitOutcome::failed(status.reason);
        case CcxDownloadStatus::Kind::NotStarted: return CcxWaitOutcome::not_started();
        case CcxDownloadStatus::Kind::Pending: break;
    }
    // Still Pending here means the limit ran out; a limit of zero gives this at once for an
    // unsettled download.
    return CcxWaitOutcome::timed_out();
}

}  // namespace qs::state
