#pragma once
// Building the event documents the service receives: one for a message
// report, one for a crash left on disk by an earlier run.

#include "crash/breadcrumbs.hpp"
#include "crash/crash_report_file.hpp"
#include "crash/reporter.hpp"
#include "crash/system_context.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

// What every event of one run shares.
struct EventBase {
    std::string release;
    std::string environment;
    SystemContext system;
};

// 32 random lower-case hex digits.
std::string new_event_id();

// "2024-05-01T09:30:00.125Z"
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

nlohmann::json message_event(const EventBase& base, Level level, std::string_view text, const Extras& extras,
                             const std::vector<Breadcrumb>& breadcrumbs);

// A crash is reported under the release and environment of the run that
// crashed, which may differ from this run's after an update.
nlohmann::json crash_event(const EventBase& base, const CrashReport& report);

}  // namespace qs::crash
