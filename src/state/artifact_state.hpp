#pragma once
// Where one downloaded artifact stands, and once it passed its check, the
// package that passed. The download engine is the only writer; the
// installation commands read the verified package from here instead of
// looking at a file name again. The progress of the installer package is
// the shared DownloadProgress beside it.

#include "state/verified_package.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qs::state {

class ArtifactState {
public:
    enum class Status { NotStarted, Pending, Verified, Failed };

    ArtifactState() : shared_(std::make_shared<Shared>()) {}

    // A start took the artifact on: any package verified before no longer counts.
    void set_pending() { set(Status::Pending, std::nullopt, {}); }
    void set_verified(VerifiedPackage package) { set(Status::Verified, std::move(package), {}); }
    void set_failed(std::string reason) { set(Status::Failed, std::nullopt, std::move(reason)); }

    Status status() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->status;
    }
    std::optional<VerifiedPackage> verified_package() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->package;
    }
    std::string failure() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->reason;
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        Status status = Status::NotStarted;
        std::optional<VerifiedPackage> package;
        std::string reason;
    };
    void set(Status status, std::optional<VerifiedPackage> package, std::string reason) {
        std::lock_guard lock(shared_->mutex);
        shared_->status = status;
        shared_->package = std::move(package);
        shared_->reason = std::move(reason);
    }

    std::shared_ptr<Shared> shared_;  // copies are handles to one state
};

// The two artifacts the installer downloads.
struct ArtifactStates {
    ArtifactState installer;
    ArtifactState ccx;
};

}  // namespace qs::state
