#include "app/crash_delivery.hpp"

#include "build_settings.hpp"
#include "config/identity.hpp"
#include "crash/crash_handler.hpp"
#include "platform/folders.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace qs::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDeliverCrashReport = "--deliver-crash-report";
// How long a crashed run may spend sending its report.
constexpr auto kDeliveryBound = 5000ms;

}  // namespace

crash::Options crash_options() {
    crash::Options options;
    options.endpoint = config::build::crash_endpoint;
    options.release = std::string(config::identity::release);
    options.environment = crash::environment_from_env();
    // Reports of a crash wait here for the next start.
    // Without a private place for them: no crash capture.
    if (const auto working = platform::ready_working_folder(); working.refusal.empty())
        options.crash_dir = working.path / "crash-reports";
    options.max_breadcrumbs = 100;
    // A crash sends its report in the same run: an installer is often run once.
    if (const auto self = platform::own_executable(); !self.empty())
        options.delivery_command = {self.string(), std::string(kDeliverCrashReport)};
    options.extra_ca_file = config::build::test_build ? config::build::extra_ca_file : "";
    return options;
}

bool is_crash_delivery(int argc, char** argv) { return argc == 4 && argv[1] == kDeliverCrashReport; }

void run_crash_delivery(int, char** argv) {
    int signal = 0;
    const std::string_view digits = argv[3];
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), signal);
    try {
        crash::deliver_crash_report(crash_options(), argv[2], kDeliveryBound);
    } catch (const std::exception&) {
        // Nothing more can be done for this report; the next start tries again.
    }
    if (ec != std::errc{} || end != digits.data() + digits.size() || signal <= 0 || signal >= 65) std::_Exit(kFatalStatus);
    crash::end_by_signal(signal);
}

}  // namespace qs::app
