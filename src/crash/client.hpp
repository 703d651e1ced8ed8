#pragma once
// Our own small client for the crash-report service's public envelope
// protocol: message capture, breadcrumbs, OS/device context, one background
// sender, and crash capture that is sent on the next start.

#include "crash/endpoint.hpp"  // InvalidEndpoint
#include "crash/reporter.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

struct Options {
    std::string endpoint;     // https://PUBLIC_KEY@HOST[:PORT][/PATH]/PROJECT_ID (http only for loopback)
    std::string release;      // "qs-mini-installer@1.0.3"
    std::string environment;  // from SENTRY_ENVIRONMENT, else "production"
    std::filesystem::path crash_dir;  // where crash reports wait for the next start
    std::size_t max_breadcrumbs = 100;  // at most Breadcrumbs::max_capacity
    // Message reports one run sends at most; a repeat of a report already
    // sent (same level and text) is never sent again and costs nothing.
    std::size_t max_reports_per_run = 20;
    std::string extra_ca_file;  // test builds only
    // This program and the arguments that start its delivery run (see
    // deliver_crash_report); empty: crashes wait for the next start.
    std::vector<std::string> delivery_command;
};

// The environment name: SENTRY_ENVIRONMENT when set and not empty, else "production".
std::string environment_from_env();

class Client;

// Validates the endpoint (throws InvalidEndpoint). An empty endpoint gives a
// DisabledReporter. Otherwise starts the sender, installs the crash handlers
// and queues the reports that earlier crashes left in crash_dir (each file
// is deleted once the service has accepted it). An empty crash_dir turns
// crash capture off. An empty environment means environment_from_env().
std::unique_ptr<Reporter> start(const Options& options);

// The delivery run: sends the report a crashed run of this program left at
// `report`, which must be a report file directly inside options.crash_dir,
// waiting at most `bound`; the file is deleted once the service accepted
// it, and kept otherwise for the next start. Arms no crash capture of its own.
// True when the service accepted it.
bool deliver_crash_report(const Options& options, const std::filesystem::path& report,
                          std::chrono::milliseconds bound);

// Sends what is queued, waiting at most `bound`. Safe on any Reporter.
// True when nothing was left waiting.
bool flush(Reporter& reporter, std::chrono::milliseconds bound);

}  // namespace qs::crash
