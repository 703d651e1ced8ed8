/*
 * Turns messages and the crash files of earlier runs into events for the crash-report service.
 * Both kinds take the same path: an event is built on the shared base data, scrubbed, wrapped in
 * an envelope and queued for the transport. Breadcrumbs collect in one ring that message events
 * copy and the crash capture reads through a pointer. A normal start keeps one client for the run,
 * while a delivery run builds a short-lived one just to send a single file.
 */
#include "crash/client.hpp"

#include "crash/breadcrumbs.hpp"
#include "crash/crash_handler.hpp"
#include "crash/crash_report_file.hpp"
#include "crash/envelope.hpp"
#include "crash/event.hpp"
#include "crash/scrubber.hpp"
#include "crash/transport.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

namespace qs::crash {
namespace {
// Reports waiting from earlier runs that one start sends; the rest wait for
// later starts rather than flooding the service after a crash loop.
constexpr std::size_t max_reports_per_start = 10;
}  // namespace

class Client final : public Reporter {
public:
    Client(const Options& options, Endpoint endpoint)
        : endpoint_(std::move(endpoint)),
          base_{options.release, options.environment.empty() ? environment_from_env() : options.environment, read_system_context()},
          scrubber_(Scrubber::for_this_process()),
          max_reports_(options.max_reports_per_run),
          breadcrumbs_(options.max_breadcrumbs),
          transport_(TransportSettings{.url = endpoint_.envelope_url(),
                                       .auth_header = auth_header_value(endpoint_),
                                       .extra_ca_file = options.extra_ca_file}) {
        // Without a crash folder the client still sends messages, but it neither loads old reports
        // nor arms the capture.
        if (options.crash_dir.empty()) return;
        std::error_code ec;
        std::filesystem::create_directories(options.crash_dir, ec);
        for (const CrashReport& report : load_crash_reports(options.crash_dir, max_reports_per_start)) send_crash_report(report);
        // A folder that could not be created leaves the capture off; message reports go on
        // working.
        if (!ec)
            crash_capture_.emplace(CrashCaptureSettings{options.crash_dir, new_event_id(), base_.release,
                                                        base_.environment, options.delivery_command, &breadcrumbs_});
    }

    void send_crash_report(const CrashReport& report) {
        nlohmann::json event = crash_event(base_, report);
        // Breadcrumbs are stored as they were given, so an event has to pass the scrubber before
        // it is put in an envelope.
        scrubber_.event(event);
        // The file's path travels with the envelope so that the file can be deleted once the
        // service accepts it; message reports pass an empty path.
        transport_.enqueue({make_envelope(event, endpoint_), report.file});
    }

    void capture_message(Level level, std::string_view text, const Extras& extras) override {
        // This copy serves only as the key for repeats, so texts that differ just in what the
        // scrubber replaces count as one report. The event is built from the raw text and scrubbed
        // as a whole.
        const std::string scrubbed = scrubber_.text(text);
        {
            // A fault that repeats (a retry loop, many files) is one report.
            std::lock_guard lock(sent_mutex_);
            // Checked before the insert, which also keeps the set from growing past the limit:
            // with 20 allowed, the 21st distinct report is dropped. Extras are not part of the
            // key, so a repeat with other extras is dropped too.
            if (sent_.size() >= max_reports_) return;
            if (!sent_.insert(std::string(level_name(level)) + '\n' + scrubbed).second) return;
        }
        nlohmann::json event = message_event(base_, level, text, extras, breadcrumbs_.snapshot());
        scrubber_.event(event);
        transport_.enqueue({make_envelope(event, endpoint_), {}});
    }

    void add_breadcrumb(std::string_view category, std::string_view message) override {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        breadcrumbs_.add(category, message, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }

    bool flush(std::chrono::milliseconds bound) { return transport_.flush(bound); }

private:
    // Members are built in this order. The transport takes its URL and auth header from endpoint_,
    // and the capture keeps a pointer to breadcrumbs_, so both must stay declared ahead of their
    // users.
    const Endpoint endpoint_;
    const EventBase base_;
    const Scrubber scrubber_;
    const std::size_t max_reports_;
    std::mutex sent_mutex_;
    std::set<std::string> sent_;  // level and scrubbed text of each report sent
    Breadcrumbs breadcrumbs_;
    Transport transport_;
    // Last: handlers come off before the sender stops.
    std::optional<CrashCapture> crash_capture_;
};

std::string environment_from_env() {
    const char* value = std::getenv("SENTRY_ENVIRONMENT");
    return value != nullptr && *value != '\0' ? std::string(value) : std::string("production");
}

std::unique_ptr<Reporter> start(const Options& options) {
    if (options.endpoint.empty()) return std::make_unique<DisabledReporter>();
    return std::make_unique<Client>(options, parse_endpoint(options.endpoint));
}

bool deliver_crash_report(const Options& options, const std::filesystem::path& report,
                          std::chrono::milliseconds bound) {
    // Only our own report files: the path arrives on the command line.
    std::error_code ec;
    // Folders are compared as file system entries, not as text, so another spelling of the crash
    // folder passes while a subfolder does not. A failed lookup counts as a mismatch and the
    // report is refused.
    if (options.endpoint.empty() || report.extension() != report_extension ||
        !std::filesystem::equivalent(report.parent_path(), options.crash_dir, ec) ||
        !std::filesystem::is_regular_file(report, ec))
        return false;
    Options sender = options;
    sender.crash_dir.clear();  // no other reports, no capture: this run only sends
    Client client(sender, parse_endpoint(options.endpoint));
    std::ifstream in(report, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<CrashReport> parsed = parse_crash_report(text.str());
    if (!parsed) return false;
    // The parser sees only the text, so the path is added here. Without it the transport could not
    // tell which file to delete, and the check at the end would report failure.
    parsed->file = report;
    client.send_crash_report(*parsed);
    client.flush(bound);
    // The missing file is the proof of acceptance; the result of flush only tells whether anything
    // was left waiting.
    return !std::filesystem::exists(report, ec);
}

bool flush(Reporter& reporter, std::chrono::milliseconds bound) {
    // A reporter of another kind, such as the disabled one, has no queue here to wait for, so it
    // counts as flushed.
    if (auto* client = dynamic_cast<Client*>(&reporter)) return client->flush(bound);
    return true;
}

}  // namespace qs::crash
