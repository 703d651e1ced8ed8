#pragma once
// Where the Premiere Pro extension download stands, shared between the call
// that starts it, the download task and install_ccx, which waits for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// A cheap handle: copies share the same status and notifier, so the download
// task can keep one after the command that started it has returned.
class CcxDownloadState {
public:
    CcxDownloadState();

    CcxDownloadStatus current_status() const;
    // Replaces the status, then wakes every waiter after the lock is released.
    void set_status(CcxDownloadStatus status);

    // Returns once the download has settled (completed, failed or not
    // started) or the limit has passed, whichever comes first.
    CcxWaitOutcome wait_for_download(std::chrono::steady_clock::duration limit) const;

    // A call that did not ask for the extension must not undo the download
    // another call asked for meanwhile. `request_marker` is taken when the
    // call begins; NotStarted is written only if no extension download has
    // been requested since.
    std::uint64_t request_marker() const;
    void mark_requested();  // sets Pending and counts the request
    void set_not_started_unless_requested_since(std::uint64_t marker);
    // A call that asked for the extension but failed before starting it:
    // Failed with `reason` while the status is still the first Pending (no
    // download ever requested), so a waiter does not sit out its limit. A
    // download another call started, running or settled, is left alone.
    void set_failed_unless_ever_requested(std::string reason);

private:
    struct Status {
        mutable std::mutex mutex;
        CcxDownloadStatus value;
        std::uint64_t requests = 0;
    };
    // Counts changes so that a waiter that registered before a change sees
    // it even if the change lands before the waiter starts to sleep.
    struct Notifier {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t generation = 0;
    };

    void notify_all() const;

    std::shared_ptr<Status> status_;
    std::shared_ptr<Notifier> notifier_;
};

}  // namespace qs::state
