#include "platform/task_runner.hpp"

#include "platform/diagnostics.hpp"

#include <exception>
#include <thread>

namespace qs::platform {

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread([this, task = std::move(task)]() mutable {
        try {
            task();
        } catch (const std::exception& e) {
            report(e.what());
        } catch (...) {
            report("unknown exception");
        }
        // Captured state goes before the runner counts the task as done, so
        // nothing outlives wait_idle().
        task = nullptr;
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }).detach();
}

void TaskRunner::report(const std::string& what) const {
    diag("a background task failed unexpectedly: " + what);
    if (on_fault_) {
        try {
            on_fault_(what);
        } catch (...) {
            // Reporting is best effort; the task is over either way.
        }
    }
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskRunner::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace qs::platform
