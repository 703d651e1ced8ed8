/*
 * Keeps one record and a request count behind a mutex, shared by the copies of a handle. Setters
 * build a complete new record and pass it to write, which swaps it in under the lock, so a reader
 * cannot see one outcome's status with another's package or reason. Readers get a copy, and
 * waiters sleep on the condition variable until a write settles the status or their deadline
 * passes.
 */
#include "state/artifact_state.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace qs::state {

struct ArtifactState::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Snapshot record;
    std::uint64_t requests = 0;
};

ArtifactState::ArtifactState() : shared_(std::make_shared<Shared>()) {}

void ArtifactState::write(Snapshot record, const std::function<bool(const Shared&)>& applies, bool request) {
    {
        std::lock_guard lock(shared_->mutex);
        // Tested under the same lock as the replacement, so no request can slip in between; a
        // refusal changes nothing and wakes nobody.
        if (applies && !applies(*shared_)) return;
        if (request) ++shared_->requests;
        shared_->record = std::move(record);
    }
    shared_->changed.notify_all();
}

void ArtifactState::set_pending() { write({Status::Pending, std::nullopt, {}}); }

void ArtifactState::set_verified(VerifiedPackage package) { write({Status::Verified, std::move(package), {}}); }

void ArtifactState::set_failed(std::string reason) { write({Status::Failed, std::nullopt, std::move(reason)}); }

void ArtifactState::set_not_started() { write({Status::NotStarted, std::nullopt, {}}); }

std::uint64_t ArtifactState::request_marker() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

void ArtifactState::mark_requested() { write({Status::Pending, std::nullopt, {}}, {}, true); }

void ArtifactState::set_not_started_unless_requested_since(std::uint64_t marker) {
    // If the marker was 2 and mark_requested has since made the count 3, the record stays.
    write({Status::NotStarted, std::nullopt, {}}, [marker](const Shared& s) { return s.requests == marker; });
}

void ArtifactState::set_failed_unless_ever_requested(std::string reason) {
    // A zero count alone is not enough: set_verified and the other plain setters leave it at 0.
    write({Status::Failed, std::nullopt, std::move(reason)},
          [](const Shared& s) { return s.requests == 0 && s.record.status == Status::Pending; });
}

ArtifactState::Snapshot ArtifactState::snapshot() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->record;
}

ArtifactState::Snapshot ArtifactState::wait_while_pending(std::chrono::steady_clock::duration limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_until(lock, deadline, [&] { return shared_->record.status != Status::Pending; });
    return shared_->record;
}

}  // namespace qs::state
