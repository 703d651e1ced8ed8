#pragma once
// The small text file a crashing process leaves in the crash folder, and
// reading it back on the next start. The crash handler writes it with plain
// write calls, so the format is line-based "key=value" text:
//
//   qs-crash-report 1
//   event_id=... release=... environment=...   (written ahead, at start)
//   type=... value=... mechanism=... timestamp=...  (written at the crash)
//   frame=0x...              the crashing thread's stack, innermost first
//   image=...                loaded images (see images.hpp)
//   breadcrumb=MILLIS CATEGORY MESSAGE
//   end
//
// A file without its "end" line was cut short and is not a report.

#include "crash/breadcrumbs.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

inline constexpr std::string_view report_extension = ".crash";
inline constexpr std::string_view report_partial_extension = ".part";
inline constexpr std::size_t report_value_limit = 1024;

struct CrashReport {
    std::string event_id;
    std::string release;
    std::string environment;
    std::string type;       // "SIGSEGV", "std::terminate", ...
    std::string value;      // what happened, in words
    std::string mechanism;  // "signalhandler" or "terminate"
    std::int64_t timestamp = 0;  // seconds since the epoch
    std::vector<std::uint64_t> frames;       // innermost first
    std::vector<std::string> image_lines;    // as the handler wrote them
    std::vector<Breadcrumb> breadcrumbs;     // oldest first
    std::filesystem::path file;
};

// The lines written ahead of any crash, ending in a newline. Values lose
// control characters and are cut at report_value_limit bytes.
std::string report_head(std::string_view event_id, std::string_view release, std::string_view environment);

// Replaces control characters by spaces and cuts at `limit` bytes.
std::string one_line(std::string_view text, std::size_t limit = report_value_limit);

std::optional<CrashReport> parse_crash_report(std::string_view text);

// At most `limit` reports from `dir`, oldest first. Files that are not
// reports (cut short, unreadable format) are deleted, since they can never
// be sent; partial files of a running process are left alone.
std::vector<CrashReport> load_crash_reports(const std::filesystem::path& dir, std::size_t limit);

}  // namespace qs::crash
