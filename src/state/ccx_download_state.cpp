#include "state/ccx_download_state.hpp"

#include <optional>

namespace qs::state {
namespace {
// The outcome of a settled status; nothing while it is pending.
std::optional<CcxWaitOutcome> settled(const CcxDownloadStatus& status) {
    switch (status.kind) {
        case CcxDownloadStatus::Kind::Completed: return CcxWaitOutcome::completed();
        case CcxDownloadStatus::Kind::Failed: return CcxWaitOutcome::failed(status.reason);
        case CcxDownloadStatus::Kind::NotStarted: return CcxWaitOutcome::not_started();
        case CcxDownloadStatus::Kind::Pending: return std::nullopt;
    }
    return std::nullopt;
}
}  // namespace

CcxDownloadState::CcxDownloadState()
    : status_(std::make_shared<Status>()), notifier_(std::make_shared<Notifier>()) {}

CcxDownloadStatus CcxDownloadState::current_status() const {
    std::lock_guard lock(status_->mutex);
    return status_->value;
}

void CcxDownloadState::set_status(CcxDownloadStatus status) {
    {
        std::lock_guard lock(status_->mutex);
        status_->value = std::move(status);
    }
    notify_all();
}

void CcxDownloadState::notify_all() const {
    {
        std::lock_guard lock(notifier_->mutex);
        ++notifier_->generation;
    }
    notifier_->changed.notify_all();
}

std::uint64_t CcxDownloadState::request_marker() const {
    std::lock_guard lock(status_->mutex);
    return status_->requests;
}

void CcxDownloadState::mark_requested() {
    {
        std::lock_guard lock(status_->mutex);
        ++status_->requests;
        status_->value = CcxDownloadStatus::pending();
    }
    notify_all();
}

void CcxDownloadState::set_not_started_unless_requested_since(std::uint64_t marker) {
    {
        std::lock_guard lock(status_->mutex);
        if (status_->requests != marker) return;
        status_->value = CcxDownloadStatus::not_started();
    }
    notify_all();
}

void CcxDownloadState::set_failed_unless_ever_requested(std::string reason) {
    {
        std::lock_guard lock(status_->mutex);
        if (status_->requests != 0 || status_->value.kind != CcxDownloadStatus::Kind::Pending) return;
        status_->value = CcxDownloadStatus::failed(std::move(reason));
    }
    notify_all();
}

CcxWaitOutcome CcxDownloadState::wait_for_download(std::chrono::steady_clock::duration limit) const {
    if (auto outcome = settled(current_status())) return *outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return CcxWaitOutcome::timed_out();
        std::uint64_t registered;
        {
            std::lock_guard lock(notifier_->mutex);
            registered = notifier_->generation;
        }
        if (auto outcome = settled(current_status())) return *outcome;
        std::unique_lock lock(notifier_->mutex);
        const bool woke = notifier_->changed.wait_until(
            lock, deadline, [&] { return notifier_->generation != registered; });
        if (!woke) return CcxWaitOutcome::timed_out();
    }
}

}  // namespace qs::state
