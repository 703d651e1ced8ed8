// crash_child MODE ENDPOINT CRASH_DIR
// Starts crash reporting, then by MODE: "segv" raises SIGSEGV, "abort"
// calls abort, "overflow" overflows the stack, "terminate" lets an
// exception escape; "send" only starts and flushes what earlier runs left
// (exit 0 when everything was attempted, 3 when the flush timed out).
// A crash hands its report to "deliver ENDPOINT CRASH_DIR REPORT SIGNAL",
// this program's delivery run, unless QS_NO_DELIVERY is set.

#include "crash/client.hpp"
#include "crash/crash_handler.hpp"
#include "platform/folders.hpp"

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
        std::fputs("usage: crash_child segv|abort|overflow|terminate|send ENDPOINT CRASH_DIR\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    qs::crash::Options options;
    options.endpoint = argv[2];
    options.release = "qs-mini-installer@1.0.3";
    options.environment = qs::crash::environment_from_env();
    options.crash_dir = argv[3];
    if (std::getenv("QS_NO_DELIVERY") == nullptr)
        options.delivery_command = {qs::own_executable().string(), "deliver", argv[2], argv[3]};
    auto reporter = qs::crash::start(options);

    if (mode == "segv") std::raise(SIGSEGV);
    if (mode == "abort") std::abort();
    if (mode == "overflow") return recurse(static_cast<unsigned long>(argc) << 40);
    if (mode == "terminate") throw std::runtime_error("boom from crash_child");
    if (mode == "send") return qs::crash::flush(*reporter, std::chrono::seconds(10)) ? 0 : 3;
    return 2;
}
