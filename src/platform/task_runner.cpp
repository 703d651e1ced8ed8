#include "platform/task_runner.hpp"

#include <thread>

namespace qs {

TaskRunner::~TaskRunner() { wait_idle(); }

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::thread([this, task = std::move(task)]() mutable {
        // The bridge and the download engine catch their own errors; an
        // escaping exception is a fault and ends the process as one.
        task();
        // Captured state goes before the runner counts the task as done, so
        // nothing outlives wait_idle().
        task = nullptr;
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }).detach();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskRunner::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace qs
