#pragma once
// The Premiere Pro extension's download as the extension sees it: a view of
// the extension package's ArtifactState in the extension's words, shared
// between the call that starts it, the download task and install_ccx, which
// waits for it. It keeps nothing of its own.

#include "state/artifact_state.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace qs::state {

struct CcxDownloadStatus {
    enum class Kind { Pending, Completed, Failed, NotStarted };
    Kind kind = Kind::Pending;
    std::string reason;  // only for Failed

    static CcxDownloadStatus pending() { return {Kind::Pending, {}}; }
    static CcxDownloadStatus completed() { return {Kind::Completed, {}}; }
    static CcxDownloadStatus failed(std::string why) { return {Kind::Failed, std::move(why)}; }
    static CcxDownloadStatus not_started() { return {Kind::NotStarted, {}}; }
    bool operator==(const CcxDownloadStatus&) const = default;
};

// How a wait for the download ended. The caller words it for the user.
struct CcxWaitOutcome {
    enum class Kind { Completed, Failed, NotStarted, TimedOut };
    Kind kind = Kind::Completed;
    std::string reason;  // only for Failed

    static CcxWaitOutcome completed() { return {Kind::Completed, {}}; }
    static CcxWaitOutcome failed(std::string why) { return {Kind::Failed, std::move(why)}; }
    static CcxWaitOutcome not_started() { return {Kind::NotStarted, {}}; }
    static CcxWaitOutcome timed_out() { return {Kind::TimedOut, {}}; }
    bool operator==(const CcxWaitOutcome&) const = default;
};

// A cheap handle, as the state it shows: copies show the same state, so the
// download task can keep one after the command that started it has returned.
class CcxDownloadState {
public:
    // The view of a state of its own, which nothing else shows.
    CcxDownloadState() = default;
    explicit CcxDownloadState(ArtifactState artifact) : artifact_(std::move(artifact)) {}

    // The state this is a view of (a handle to it).
    ArtifactState artifact() const { return artifact_; }

    // Completed is the artifact's Verified: it comes with the package that
    // passed its check, which only the artifact's state is given.
    CcxDownloadStatus current_status() const;
    // Pending, Failed or NotStarted, written to the artifact's state.
    // Throws std::invalid_argument for Completed (see current_status).
    void set_status(const CcxDownloadStatus& status);

    // Returns once the download has settled (completed, failed or not
    // started) or the limit has passed, whichever comes first.
    CcxWaitOutcome wait_for_download(std::chrono::steady_clock::duration limit) const;

    // The artifact state's request marker (see ArtifactState).
    std::uint64_t request_marker() const { return artifact_.request_marker(); }
    void mark_requested() { artifact_.mark_requested(); }
    void set_not_started_unless_requested_since(std::uint64_t marker) {
        artifact_.set_not_started_unless_requested_since(marker);
    }
    void set_failed_unless_ever_requested(std::string reason) {
        artifact_.set_failed_unless_ever_requested(std::move(reason));
    }

private:
    ArtifactState artifact_;
};

}  // namespace qs::state
