#pragma once
// Runs every task on a thread of its own. Commands may wait for minutes on a
// child process or a download, so a fixed pool could be exhausted by a few
// waiting calls; a thread per task never delays another call.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace qs::platform {

class TaskRunner {
public:
    // Told about an exception that escaped a task, which then ends quietly
    // instead of ending the process. Callers turn their own errors into
    // replies and events; this is the last line behind them.
    using FaultHandler = std::function<void(const std::string& what)>;

    TaskRunner() = default;
    explicit TaskRunner(FaultHandler on_fault) : on_fault_(std::move(on_fault)) {}
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    // Waits for every task still running.
    ~TaskRunner();

    // Starts the task at once; nobody needs to keep a handle to it.
    void spawn(std::function<void()> task);

    // Blocks until no task runs (tests and orderly shutdown).
    void wait_idle();
    std::size_t running() const;

private:
    void report(const std::string& what) const;

    FaultHandler on_fault_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace qs::platform
