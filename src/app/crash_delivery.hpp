#pragma once
// The program's crash-report settings, and the mode in which a crashed run
// sends its report: `PROGRAM --deliver-crash-report REPORT SIGNAL` shows no
// window, sends, and ends by the same signal. Checked first, in every build.

#include "crash/client.hpp"

namespace qs::app {

// A start-up failure ends the process the way an unhandled fault would.
inline constexpr int kFatalStatus = 101;

// Where reports wait, where they go, and how a crash starts their delivery.
crash::Options crash_options();

bool is_crash_delivery(int argc, char** argv);
[[noreturn]] void run_crash_delivery(int argc, char** argv);

}  // namespace qs::app
