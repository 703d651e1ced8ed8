/*
 * Turns the text files a crashed run left behind back into CrashReport values. load_crash_reports
 * collects the matching files of a folder, sorts them by modification time and passes each text to
 * parse_crash_report, deleting files that give no report. parse_crash_report checks the first
 * line, then sorts "key=value" lines into fields until "end", with small helpers for addresses and
 * breadcrumbs. report_head produces the opening lines of the same format, so writer and reader
 * share one magic line.
 */
#include "crash/crash_report_file.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace qs::crash {
namespace {

// Changing this text makes files of earlier runs unparsable, and load_crash_reports deletes what
// it can't parse.
constexpr std::string_view magic = "qs-crash-report 1";
// A stack, the images of a large process and a full breadcrumb ring fit.
constexpr std::uintmax_t max_file_size = 512 * 1024;

// std::from_chars takes no "0x" prefix for base 16, so it is checked and skipped here. "0x1f"
// gives 31; "0x", "0x1fz" and values over 64 bits give nullopt.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    if (text.size() < 3 || text.substr(0, 2) != "0x") return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// "MILLIS CATEGORY MESSAGE"; the message may be empty.
std::optional<Breadcrumb> parse_breadcrumb(std::string_view text) {
    const std::size_t first = text.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    Breadcrumb crumb;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + first, crumb.millis);
    if (ec != std::errc{} || ptr != text.data() + first) return std::nullopt;
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(' ');
    // Without a second space the count is npos and the whole rest is the category: "5 net" has an
    // empty message. Only the first two spaces separate fields, so a message keeps its own.
    crumb.category = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) crumb.message = std::string(rest.substr(second + 1));
    return crumb;
}

}  // namespace

std::string one_line(std::string_view text, std::size_t limit) {
    // The cut counts bytes and may split a multi-byte character; dump_json later replaces the
    // broken bytes.
    std::string out(text.substr(0, limit));
    // A line break inside a value would start a new line of the report: "a\nend" has to become "a
    // end", or reading would stop there.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

std::string report_head(std::string_view event_id, std::string_view release, std::string_view environment) {
    std::string head(magic);
    head += "\nevent_id=" + one_line(event_id);
    head += "\nrelease=" + one_line(release);
    head += "\nenvironment=" + one_line(environment);
    head += "\n";
    return head;
}

std::optional<CrashReport> parse_crash_report(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line;
    if (!std::getline(in, line) || line != magic) return std::nullopt;
    CrashReport report;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        // Only the first '=' separates, so a value may contain more of them.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "event_id") report.event_id = std::move(value);
        else if (key == "release") report.release = std::move(value);
        else if (key == "environment") report.environment = std::move(value);
        else if (key == "type") report.type = std::move(value);
        else if (key == "value") report.value = std::move(value);
        else if (key == "mechanism") report.mechanism = std::move(value);
        else if (key == "timestamp") {
            // The number must fill the whole value. Unlike a damaged frame, a damaged timestamp
            // rejects the report.
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), report.timestamp);
            if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
        } else if (key == "frame") {
            // A damaged line costs one frame, not the report.
            if (const auto address = parse_hex(value); address && report.frames.size() < 256) report.frames.push_back(*address);
        } else if (key == "image") {
            report.image_lines.push_back(std::move(value));
        } else if (key == "breadcrumb") {
            if (auto crumb = parse_breadcrumb(value)) report.breadcrumbs.push_back(std::move(*crumb));
        }
        // Unknown keys are skipped: a newer writer may add some.
    }
    // The id must have the form new_event_id produces: 32 digits, lower case only.
    const bool hex_id = report.event_id.size() == 32 &&
        std::all_of(report.event_id.begin(), report.event_id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!ended || !hex_id || report.type.empty()) return std::nullopt;
    return report;
}

std::vector<CrashReport> load_crash_reports(const std::filesystem::path& dir, std::size_t limit) {
    struct Found {
        std::filesystem::file_time_type time;
        std::filesystem::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    // A folder that can't be opened yields the end iterator, and so an empty result. An error
    // while advancing ends the scan but keeps the files found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != report_extension) continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        found.push_back({it->last_write_time(ignored), it->path()});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.time < b.time; });

    std::vector<CrashReport> reports;
    for (const Found& f : found) {
        // The limit counts parsed reports, not files looked at; deleted or skipped files don't use
        // it up.
        if (reports.size() == limit) break;
        std::error_code size_ec;
        const std::uintmax_t size = std::filesystem::file_size(f.path, size_ec);
        std::optional<CrashReport> report;
        // A file over the size limit is not read at all; it leaves `report` empty and is removed
        // below.
        if (!size_ec && size <= max_file_size) {
            std::ifstream in(f.path, std::ios::binary);
            if (!in) continue;  // unreadable now; may be readable next time
            std::ostringstream text;
            text << in.rdbuf();
            if (in.bad()) continue;
            report = parse_crash_report(text.str());
        }
        if (!report) {
            // The error_code overload keeps a failed removal from throwing; the file is then met
            // again on the next load.
            std::filesystem::remove(f.path, size_ec);
            continue;
        }
        // A parsed file stays on disk; its path goes along so that the caller can tell which file
        // the report came from.
        report->file = f.path;
        reports.push_back(std::move(*report));
    }
    return reports;
}

}  // namespace qs::crash
