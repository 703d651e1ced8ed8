#pragma once
// Child processes: every program the core starts goes through here. Programs
// are started directly from an argument vector, never through a shell, so no
// argument can change what runs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qs::platform {

struct ProcessOutput {
    std::string out;                 // raw bytes of standard output
    std::string err;                 // raw bytes of standard error
    std::optional<int> exit_code;    // when it ended normally
    std::optional<int> signal;       // when a signal ended it
    bool timed_out = false;          // killed after the time limit
    bool success() const { return exit_code && *exit_code == 0; }
};

struct ProcessOptions {
    std::optional<std::chrono::milliseconds> time_limit;  // none: wait as long as it takes
};

// Starts argv[0] directly (searched on PATH when it has no slash), never
// through a shell; standard input empty; both streams captured whole (both
// pipes are polled, so a child filling one never blocks). On the time limit
// the child and its process group are killed and timed_out is set.
// Throws std::system_error when the program cannot be started (not found:
// ENOENT) or its output cannot be collected.
ProcessOutput run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts without waiting and without leaving a zombie; throws
// std::system_error when it cannot be started.
void start_detached(const std::vector<std::string>& argv);
// The same, returning the child's process id (tests watch it being reaped).
pid_t start_detached_pid(const std::vector<std::string>& argv);

}  // namespace qs::platform
