// The event and envelope sent for a crash file an earlier run left (or, for
// text that is no crash file, for a message report), scrubbed as the client
// scrubs them. The envelope is three lines: its header, the item header
// with the event's exact length, and the event, which reads back as built.

#include "crash/crash_report_file.hpp"
#include "crash/endpoint.hpp"
#include "crash/envelope.hpp"
#include "crash/event.hpp"
#include "crash/scrubber.hpp"

#include "fuzz_support.hpp"

#include <string>
#include <vector>

namespace qs {
namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ": every instant the clock holds has a
// four-digit year.
bool rfc3339(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const std::string& t = value.get_ref<const std::string&>();
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.' || t[23] != 'Z')
        return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22})
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

void check_envelope(const nlohmann::json& event, const crash::Endpoint& endpoint) {
    const std::string envelope = crash::make_envelope(event, endpoint);
    const std::string payload = crash::dump_json(event);
    QS_FUZZ_CHECK(envelope.ends_with("\n" + payload + "\n"));
    const auto lines = fuzz::fields(envelope, '\n', 3);
    const auto header = nlohmann::json::parse(lines[0]);
    const auto item = nlohmann::json::parse(lines[1]);
    QS_FUZZ_CHECK(header.at("event_id") == event.at("event_id") && header.at("dsn") == endpoint.dsn());
    QS_FUZZ_CHECK(rfc3339(header.at("sent_at")));
    QS_FUZZ_CHECK(item.at("type") == "event" && item.at("length") == payload.size());
    QS_FUZZ_CHECK(lines[2] == payload + "\n");
    // Texts that were not UTF-8 arrive replaced; the rest as built.
    const auto read = nlohmann::json::parse(payload);
    QS_FUZZ_CHECK(read.at("event_id") == event.at("event_id") && read.size() == event.size());
    QS_FUZZ_CHECK(rfc3339(read.at("timestamp")));
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    static const crash::Endpoint endpoint = crash::parse_endpoint("https://0123abcd@errors.quorel.example/42");
    static const crash::Scrubber scrubber({"/Users/alice", "/System/Volumes/Data/Users/alice"}, "MacBook-Pro.local");
    const crash::EventBase base{"qs-mini-installer@1.0.3", "production", {"macOS", "14.5", "Darwin 23.5.0", "arm64"}};
    const std::string_view text = fuzz::text_of(data, size);

    nlohmann::json event;
    if (const auto report = crash::parse_crash_report(text)) {
        event = crash::crash_event(base, *report);
        QS_FUZZ_CHECK(event.at("event_id") == report->event_id && event.at("level") == "fatal");
        QS_FUZZ_CHECK(event.at("release") == (report->release.empty() ? base.release : report->release));
        const nlohmann::json& exception = event.at("exception").at("values").at(0);
        QS_FUZZ_CHECK(exception.at("type") == report->type && exception.at("value") == report->value);
        if (report->frames.empty()) {
            QS_FUZZ_CHECK(!exception.contains("stacktrace") && !event.contains("debug_meta"));
        } else {
            // Outermost first: the last one is where it crashed.
            const nlohmann::json& frames = exception.at("stacktrace").at("frames");
            QS_FUZZ_CHECK(frames.size() == report->frames.size());
            char address[32];
            std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(report->frames.front()));
            QS_FUZZ_CHECK(frames.back().at("instruction_addr") == address);
        }
        if (event.contains("debug_meta"))
            for (const auto& image : event["debug_meta"].at("images"))
                QS_FUZZ_CHECK(image.at("code_file").get<std::string>().starts_with('/'));
        if (!report->breadcrumbs.empty()) {
            const nlohmann::json& values = event.at("breadcrumbs").at("values");
            QS_FUZZ_CHECK(values.size() == report->breadcrumbs.size());
            for (const auto& crumb : values) QS_FUZZ_CHECK(rfc3339(crumb.at("timestamp")));
        }
    } else {
        // A message report: the text and its extras, with breadcrumbs.
        const auto f = fuzz::fields(text, '\n', 3);
        const crash::Extras extras{{std::string(f[1]), std::string(f[2])}, {"log", std::string(text)}};
        const std::vector<crash::Breadcrumb> crumbs{{static_cast<std::int64_t>(size) * 1'000'003, "page", std::string(f[1])}};
        event = crash::message_event(base, crash::Level::Error, f[0], extras, crumbs);
        QS_FUZZ_CHECK(event.at("message").at("formatted") == f[0]);
        QS_FUZZ_CHECK(event.at("event_id").get<std::string>().size() == 32);
    }
    QS_FUZZ_CHECK(rfc3339(event.at("timestamp")));
    // What the client sends: the scrubbed event.
    scrubber.event(event);
    check_envelope(event, endpoint);
    return 0;
}
