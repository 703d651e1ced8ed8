#pragma once
// Crash capture: fatal signals and std::terminate leave a report file in the
// crash folder, sent by the next start. The handlers only write what was
// prepared here, with plain system calls, then let the process die as it
// would have without them.

#include <filesystem>
#include <string>

namespace qs::crash {

struct CrashCaptureSettings {
    std::filesystem::path dir;
    std::string event_id;  // chosen ahead: the crash is sent later under this id
    std::string release;
    std::string environment;
};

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
