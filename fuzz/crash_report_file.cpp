// The crash file a crashed run leaves, read on the next start: its lines
// parsed, and the file loaded from the crash folder (or deleted when it is
// no report). A parsed report written out in the same format reads the
// same, and so does the head the crash handler writes ahead of a crash.

#include "crash/crash_report_file.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qs {
namespace {

// The format of crash_report_file.hpp, one line per field.
std::string written(const crash::CrashReport& r) {
    std::string out = crash::report_head(r.event_id, r.release, r.environment);
    out += "type=" + r.type + "\nvalue=" + r.value + "\nmechanism=" + r.mechanism +
           "\ntimestamp=" + std::to_string(r.timestamp) + "\n";
    for (const std::uint64_t frame : r.frames) {
        char text[32];
        std::snprintf(text, sizeof text, "frame=0x%llx\n", static_cast<unsigned long long>(frame));
        out += text;
    }
    for (const std::string& image : r.image_lines) out += "image=" + image + "\n";
    for (const crash::Breadcrumb& b : r.breadcrumbs)
        out += "breadcrumb=" + std::to_string(b.millis) + " " + b.category + " " + b.message + "\n";
    return out + "end\n";
}

bool same(const crash::CrashReport& a, const crash::CrashReport& b) {
    const auto same_crumb = [](const crash::Breadcrumb& x, const crash::Breadcrumb& y) {
        return x.millis == y.millis && x.category == y.category && x.message == y.message;
    };
    return a.event_id == b.event_id && a.release == b.release && a.environment == b.environment &&
           a.type == b.type && a.value == b.value && a.mechanism == b.mechanism && a.timestamp == b.timestamp &&
           a.frames == b.frames && a.image_lines == b.image_lines &&
           std::equal(a.breadcrumbs.begin(), a.breadcrumbs.end(), b.breadcrumbs.begin(), b.breadcrumbs.end(), same_crumb);
}

bool line_safe(std::string_view value) { return value.find('\n') == std::string_view::npos; }

const fuzz::TempFolder& folder() {
    static const fuzz::TempFolder f;
    return f;
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);
    const std::optional<crash::CrashReport> report = crash::parse_crash_report(text);
    if (report) {
        QS_FUZZ_CHECK(report->event_id.size() == 32 && !report->type.empty() && report->frames.size() <= 256);
        for (const std::string* value : {&report->event_id, &report->release, &report->environment, &report->type,
                                         &report->value, &report->mechanism})
            QS_FUZZ_CHECK(line_safe(*value));
        // The head is written through one_line(), which keeps a value read
        // from a line as it is only when it holds no control character.
        const bool plain = crash::one_line(report->release) == report->release &&
                           crash::one_line(report->environment) == report->environment;
        if (plain) {
            const auto again = crash::parse_crash_report(written(*report));
            QS_FUZZ_CHECK(again && same(*again, *report));
        }
    }

    // The head the handler writes at start: its values come back one-lined.
    const auto f = fuzz::fields(text, '\n', 2);
    const std::string head = crash::report_head("0123456789abcdef0123456789abcdef", f[0], f[1]);
    const auto started = crash::parse_crash_report(head + "type=SIGSEGV\nend\n");
    QS_FUZZ_CHECK(started && started->release == crash::one_line(f[0]) && started->environment == crash::one_line(f[1]));

    // The crash folder on the next start: a report is loaded, anything else goes.
    const auto file = folder().path() / "fuzz.crash";
    fuzz::write_file(file, text);
    const auto loaded = crash::load_crash_reports(folder().path(), 4);
    if (report && size <= 512 * 1024) {
        QS_FUZZ_CHECK(loaded.size() == 1 && same(loaded[0], *report) && loaded[0].file == file);
    } else {
        QS_FUZZ_CHECK(loaded.empty() && !std::filesystem::exists(file));
    }
    std::filesystem::remove(file);
    return 0;
}
