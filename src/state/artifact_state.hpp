#pragma once
// Where one downloaded artifact stands, and once it passed its check, the
// package that passed: the one record of it. The download engine writes its
// outcomes; the start command writes what it asked for. The installations
// read the verified package from here instead of looking at a file name
// again, and the extension's installation waits here (through its view,
// ccx_download_state.hpp). The progress of the installer package is the
// shared DownloadProgress beside it.

#include "state/verified_package.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qs::state {

class ArtifactState {
public:
    enum class Status {
        Pending,     // asked for, or not settled yet: every state starts here
        Verified,    // the package passed its check
        Failed,      // with the reason
        NotStarted,  // the start settled it without asking for it
    };

    // Everything at one moment: the package only when Verified, the reason
    // only when Failed.
    struct Snapshot {
        Status status = Status::Pending;
        std::optional<VerifiedPackage> package;
        std::string reason;
    };

    ArtifactState();

    // A start took the artifact on: any package verified before no longer counts.
    void set_pending();
    void set_verified(VerifiedPackage package);
    void set_failed(std::string reason);
    void set_not_started();

    // A start that did not ask for the artifact must not undo a download
    // another start asked for meanwhile. `request_marker` is taken when the
    // start begins; NotStarted is written only if no download of the
    // artifact has been requested since.
    std::uint64_t request_marker() const;
    void mark_requested();  // sets Pending and counts the request
    void set_not_started_unless_requested_since(std::uint64_t marker);
    // A start that asked for the artifact but failed before starting it:
    // Failed with `reason` while the status is still the first Pending (no
    // download ever requested), so a waiter does not sit out its limit. A
    // download another start requested, running or settled, is left alone.
    void set_failed_unless_ever_requested(std::string reason);

    Snapshot snapshot() const;
    Status status() const { return snapshot().status; }
    std::optional<VerifiedPackage> verified_package() const { return snapshot().package; }
    std::string failure() const { return snapshot().reason; }

    // Returns once the status is no longer Pending, or with the Pending
    // snapshot once `limit` has passed, whichever comes first.
    Snapshot wait_while_pending(std::chrono::steady_clock::duration limit) const;

private:
    struct Shared;
    // Every write: `record` replaces the state's own when `applies` (if
    // given) holds of the state as it stands, counting a request when
    // `request` is set; the waiters are woken once the lock is let go.
    void write(Snapshot record, const std::function<bool(const Shared&)>& applies = {}, bool request = false);

    std::shared_ptr<Shared> shared_;  // copies are handles to one state
};

// The two artifacts the installer downloads.
struct ArtifactStates {
    ArtifactState installer;
    ArtifactState ccx;
};

}  // namespace qs::state
