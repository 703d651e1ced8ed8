// crash_child MODE ENDPOINT CRASH_DIR
// Starts crash reporting and leaves a few breadcrumbs (one quoting the home
// folder and host name), then by MODE: "segv" raises SIGSEGV, "fault" writes
// through a null pointer five calls deep (in crash_in_nested_call), "abort"
// calls abort, "overflow" overflows the stack, "terminate" lets an exception
// escape; "error" sends one error report quoting the home folder and host
// name, twice, and exits; "send" only starts and flushes what earlier runs
// left (exit 0 when everything was attempted, 3 when the flush timed out).
// A crash hands its report to "deliver ENDPOINT CRASH_DIR REPORT SIGNAL",
// this program's delivery run, unless QS_NO_DELIVERY is set.

#include "crash/client.hpp"
#include "crash/crash_handler.hpp"
#include "platform/folders.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Deep enough to overflow any stack; the depth comes from outside so the
// compiler cannot turn the recursion into a loop or drop it.
int recurse(unsigned long depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return recurse(depth - 1) + frame[0];
}

// Read through a volatile pointer so the compiler cannot see the null.
int* volatile null_target = nullptr;

// Each level does work after its call, so none becomes a jump and every
// level keeps its frame on the stack. The undefined-behaviour sanitizer
// would stop the null store before it faults: this fault is the point.
__attribute__((noinline, no_sanitize("undefined"))) int crash_in_nested_call(int value) {
    *null_target = value;
    return value + 1;
}
__attribute__((noinline)) int third_level(int value) { return crash_in_nested_call(value + 1) * 3; }
__attribute__((noinline)) int second_level(int value) { return third_level(value + 1) * 5; }
__attribute__((noinline)) int first_level(int value) { return second_level(value + 1) * 7; }

std::string personal_text() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const auto home = qs::platform::home_folder();
    // In a URL: a bare host name in running text is left as it is.
    return "opened " + (home ? home->string() : std::string("/nohome")) + "/Library/notes.txt on smb://" + host +
           "/Shared";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "deliver") {
        qs::crash::Options options;
        options.endpoint = argv[2];
        options.release = "qs-mini-installer@1.0.3";
        options.crash_dir = argv[3];
        qs::crash::deliver_crash_report(options, argv[4], std::chrono::seconds(5));
        qs::crash::end_by_signal(std::stoi(argv[5]));
    }
    if (argc != 4) {
        std::fputs("usage: crash_child segv|fault|abort|overflow|terminate|error|send ENDPOINT CRASH_DIR\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    qs::crash::Options options;
    options.endpoint = argv[2];
    options.release = "qs-mini-installer@1.0.3";
    options.environment = qs::crash::environment_from_env();
    options.crash_dir = argv[3];
    if (std::getenv("QS_NO_DELIVERY") == nullptr)
        options.delivery_command = {qs::platform::own_executable().string(), "deliver", argv[2], argv[3]};
    auto reporter = qs::crash::start(options);
    reporter->add_breadcrumb("page", "welcome");
    reporter->add_breadcrumb("command", "start_installer_download");
    reporter->add_breadcrumb("file", personal_text());

    if (mode == "segv") std::raise(SIGSEGV);
    if (mode == "fault") return first_level(static_cast<int>(mode.size()));
    if (mode == "error") {
        for (int i = 0; i < 2; ++i)
            reporter->capture_message(qs::crash::Level::Error, "could not write: " + personal_text(), {{"detail", personal_text()}});
        return qs::crash::flush(*reporter, std::chrono::seconds(10)) ? 0 : 3;
    }
    if (mode == "abort") std::abort();
    if (mode == "overflow") return recurse(static_cast<unsigned long>(argc) << 40);
    if (mode == "terminate") throw std::runtime_error("boom from crash_child");
    if (mode == "send") return qs::crash::flush(*reporter, std::chrono::seconds(10)) ? 0 : 3;
    return 2;
}
