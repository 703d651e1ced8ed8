#pragma once
// Crash capture: fatal signals and std::terminate leave a report file in the
// crash folder, with the crashing thread's stack, the loaded images and the
// breadcrumbs. The handlers only write what was prepared here, with plain
// system calls. Then, when a delivery command was given, the crashed process
// becomes that command (execve) with the report's path and the signal number
// appended, so the report is sent in the run that crashed; otherwise, or
// when that fails, the process dies as it would have without us and the next
// start sends the report.

#include <filesystem>
#include <string>
#include <vector>

namespace qs::crash {

class Breadcrumbs;

struct CrashCaptureSettings {
    std::filesystem::path dir;
    std::string event_id;  // chosen ahead: the crash is sent later under this id
    std::string release;
    std::string environment;
    // Program and leading arguments of the delivery run; empty: none.
    std::vector<std::string> delivery_command;
    // Copied into the report; must outlive the capture. Null: none.
    const Breadcrumbs* breadcrumbs = nullptr;
};

// For the delivery run: ends the process by `signal` as the crashed run
// would have ended (signals unblocked, default action).
[[noreturn]] void end_by_signal(int signal);

// Handlers are process-wide, so one capture can be armed at a time; while
// one is, further ones stay unarmed. Destruction puts back the handlers
// that were there before.
class CrashCapture {
public:
    explicit CrashCapture(const CrashCaptureSettings& settings);
    ~CrashCapture();
    CrashCapture(const CrashCapture&) = delete;
    CrashCapture& operator=(const CrashCapture&) = delete;

    bool armed() const { return armed_; }

private:
    bool armed_ = false;
};

}  // namespace qs::crash
