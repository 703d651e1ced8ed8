#pragma once
// Start-up and the running application: crash reporting, the shared states,
// the command table, the window with its page, and the end of the process.

namespace qs::app {

struct LaunchOptions {
    // Test builds only: the window may be driven by WebKitWebDriver.
    bool automation = false;
};

// Test builds accept --automation; other builds read no arguments.
LaunchOptions parse_launch_options(int argc, char** argv);

// Runs the installer until its window closes, then ends the process with
// status 0; a start-up failure ends it with status 101.
[[noreturn]] void run_application(const LaunchOptions& options);

}  // namespace qs::app
