/*
 * Checks how callers wait for the extension's download and who may change its status. A wait
 * blocks while the status is Pending and ends when it settles or when the time limit runs out. The
 * tests mostly start the wait on another thread, change the state from their own, then read the
 * outcome from the future. Completion is written through the artifact's state, of which
 * CcxDownloadState is a view.
 */
#include "state/ccx_download_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::future<state::CcxWaitOutcome> wait_async(const state::CcxDownloadState& state, Clock::duration limit) {
    // The state is captured by value, so a copy has to share its status with the original for
    // later changes to reach the waiter. std::launch::async forces a separate thread; a deferred
    // call would not start waiting until get().
    return std::async(std::launch::async, [state, limit] { return state.wait_for_download(limit); });
}

const state::VerifiedPackage kPackage{"/tmp/QuorelStudio-VLD.ccx", 17, "0123456789abcdef0123456789abcdef",
                                      state::VerifiedPackage::Origin::Published};

// Settles the download as its writers do: Completed only comes with the
// package that passed its check, which goes to the artifact's state.
void settle(state::CcxDownloadState& state, const state::CcxDownloadStatus& status) {
    // set_status() throws for Completed, so this case has to go through the artifact.
    if (status.kind == state::CcxDownloadStatus::Kind::Completed) state.artifact().set_verified(kPackage);
    else state.set_status(status);
}

TEST(CcxDownloadState, SettledStatusesAnswerAtOnce) {
    struct Case {
        state::CcxDownloadStatus status;
        state::CcxWaitOutcome expected;
    };
    const Case cases[] = {
        {state::CcxDownloadStatus::completed(), state::CcxWaitOutcome::completed()},
        {state::CcxDownloadStatus::failed("HTTP error: refused"), state::CcxWaitOutcome::failed("HTTP error: refused")},
        {state::CcxDownloadStatus::not_started(), state::CcxWaitOutcome::not_started()},
    };
    for (const auto& c : cases) {
        state::CcxDownloadState state;
        settle(state, c.status);
        const auto start = Clock::now();
        EXPECT_EQ(wait_async(state, 10s).get(), c.expected);
        // Far below the 10 s limit: the wait has to read the status first instead of sleeping
        // until the next change.
        EXPECT_LT(Clock::now() - start, 1s);
    }
}

TEST(CcxDownloadState, PendingWaitsForALaterChange) {
    struct Case {
        state::CcxDownloadStatus later;
        state::CcxWaitOutcome expected;
    };
    const Case cases[] = {
        {state::CcxDownloadStatus::completed(), state::CcxWaitOutcome::completed()},
        {state::CcxDownloadStatus::failed("R"), state::CcxWaitOutcome::failed("R")},
        {state::CcxDownloadStatus::not_started(), state::CcxWaitOutcome::not_started()},
    };
    for (const auto& c : cases) {
        state::CcxDownloadState state;  // starts Pending
        const auto start = Clock::now();
        auto result = wait_async(state, 10s);
        std::this_thread::sleep_for(200ms);
        // A poll without waiting: timeout means the waiter is still blocked after 200 ms of
        // Pending.
        EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
        settle(state, c.later);
        EXPECT_EQ(result.get(), c.expected);
        const auto took = Clock::now() - start;
        // The clock starts before the sleep and the status settles after it, so the wait cannot
        // properly end sooner. The upper bound is half the limit, which shows that the change
        // ended the wait and not the deadline.
        EXPECT_GE(took, 200ms);
        EXPECT_LT(took, 5s);
    }
}

TEST(CcxDownloadState, DeadlineEndsTheWaitEvenIfUnrelatedChangesArrive) {
    state::CcxDownloadState state;
    const auto start = Clock::now();
    auto result = wait_async(state, 400ms);
    // Re-setting Pending wakes the waiter but must not extend its deadline.
    for (int i = 0; i < 5; ++i) {
        // Five steps of 50 ms take about 250 ms, so the changes are meant to arrive within the 400
        // ms limit.
        std::this_thread::sleep_for(50ms);
        state.set_status(state::CcxDownloadStatus::pending());
    }
    EXPECT_EQ(result.get(), state::CcxWaitOutcome::timed_out());
    const auto took = Clock::now() - start;
    // None of the wake-ups may end the wait early, as the status they find is still Pending.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
}

TEST(CcxDownloadState, NoLostWakeUpBetweenReadAndWait) {
    // Hammer the window between the waiter's status read and its sleep: a
    // lost notification would leave a waiter running into its deadline.
    for (int round = 0; round < 200; ++round) {
        // A new state for each round, since one that has settled would answer without sleeping.
        state::CcxDownloadState state;
        auto result = wait_async(state, 20s);
        settle(state, state::CcxDownloadStatus::completed());
        // 5 s is well short of the waiter's 20 s, so a missed notification shows up as a future
        // that is not ready.
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "round " << round;
        EXPECT_EQ(result.get(), state::CcxWaitOutcome::completed());
    }
}

TEST(CcxDownloadState, SeveralWaitersAreAllWoken) {
    state::CcxDownloadState state;
    auto a = wait_async(state, 10s);
    auto b = wait_async(state, 10s);
    // Gives both waiters time to block. Waking just one would leave the other to run into its 10 s
    // limit and report a timeout.
    std::this_thread::sleep_for(50ms);
    state.set_status(state::CcxDownloadStatus::failed("gone"));
    EXPECT_EQ(a.get(), state::CcxWaitOutcome::failed("gone"));
    EXPECT_EQ(b.get(), state::CcxWaitOutcome::failed("gone"));
}

TEST(CcxDownloadState, ACallWithoutTheExtensionDoesNotUndoAnotherCallsRequest) {
    state::CcxDownloadState state;
    const auto first_call = state.request_marker();  // installer-only call begins
    state.mark_requested();                           // a second call asks for the extension
    settle(state, state::CcxDownloadStatus::completed());
    // The second call's request came after this marker was taken, so the call changes nothing and
    // the completed status stays.
    state.set_not_started_unless_requested_since(first_call);  // first call finishes
    EXPECT_EQ(state.current_status(), state::CcxDownloadStatus::completed());

    // This marker is taken after that request, so nothing has been requested since and the status
    // does go back to not started.
    const auto third_call = state.request_marker();
    state.set_not_started_unless_requested_since(third_call);
    EXPECT_EQ(state.current_status(), state::CcxDownloadStatus::not_started());
}

// The extension's status holds nothing of its own: it is its artifact's
// state, read and written in the extension's words.
TEST(CcxDownloadState, IsAViewOfTheArtifactsState) {
    using Status = state::ArtifactState::Status;
    struct Case {
        const char* name;
        // Gets both objects, so a case can write through either one and the checks then read from
        // both.
        std::function<void(state::ArtifactState&, state::CcxDownloadState&)> write;
        state::CcxDownloadStatus seen;  // through the view
        Status status;                  // in the artifact's state
        std::string reason;
    };
    const Case cases[] = {
        {"verified package", [](auto& a, auto&) { a.set_verified(kPackage); }, state::CcxDownloadStatus::completed(),
         Status::Verified, ""},
        {"failed transfer", [](auto& a, auto&) { a.set_failed("HTTP error: 404"); },
         state::CcxDownloadStatus::failed("HTTP error: 404"), Status::Failed, "HTTP error: 404"},
        {"failed start", [](auto&, auto& v) { v.set_status(state::CcxDownloadStatus::failed("IO error: x")); },
         state::CcxDownloadStatus::failed("IO error: x"), Status::Failed, "IO error: x"},
        {"not started", [](auto&, auto& v) { v.set_status(state::CcxDownloadStatus::not_started()); },
         state::CcxDownloadStatus::not_started(), Status::NotStarted, ""},
        {"requested again",
         [](auto& a, auto& v) {
             // Verified first, so that the new request has something to undo: the status returns
             // to Pending and the package is gone.
             a.set_verified(kPackage);
             v.mark_requested();
         },
         state::CcxDownloadStatus::pending(), Status::Pending, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state::ArtifactState artifact;
        state::CcxDownloadState view(artifact);
        EXPECT_EQ(view.current_status(), state::CcxDownloadStatus::pending());
        c.write(artifact, view);
        EXPECT_EQ(view.current_status(), c.seen);
        EXPECT_EQ(artifact.status(), c.status);
        EXPECT_EQ(artifact.failure(), c.reason);
        // The package can be had only while the status is Verified; in the other cases it must be
        // absent.
        EXPECT_EQ(artifact.verified_package().has_value(), c.status == Status::Verified);
    }
    // Completed without the package that passed would be a second fact.
    state::CcxDownloadState view;
    EXPECT_THROW(view.set_status(state::CcxDownloadStatus::completed()), std::invalid_argument);
    // The rejected write leaves the status as it was.
    EXPECT_EQ(view.current_status(), state::CcxDownloadStatus::pending());
}

}  // namespace
}  // namespace qs
