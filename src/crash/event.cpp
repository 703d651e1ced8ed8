/*
 * Turns a message or a stored crash report into the JSON event that goes into the crash service's
 * envelope. Both public builders start from the same common fields and then add their own part: a
 * message gets a fresh id and the current time, while a crash keeps the id and time from its
 * report. Optional sections are left out when there is nothing to put in them. The functions share
 * no state, so the calls need no particular order.
 */
#include "crash/event.hpp"

#include "config/identity.hpp"
#include "crash/images.hpp"
#include "platform/time.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace qs::crash {
namespace {

using nlohmann::json;

// A time from a crash file, which may be anything: one past the clock's
// range is its last instant, never a wrapped one centuries back.
template <class Duration>
std::chrono::system_clock::time_point since_epoch(Duration d) {
    return platform::saturating_add(std::chrono::system_clock::time_point{}, d);
}

// The doubled braces matter: a list of name/value pairs becomes a JSON object, whereas a single
// {"arch", x} would become an array of two strings.
json common_fields(const EventBase& base, std::string event_id, std::string timestamp, Level level) {
    return json{
        {"event_id", std::move(event_id)},
        {"timestamp", std::move(timestamp)},
        {"platform", "native"},
        {"level", level_name(level)},
        {"release", base.release},
        {"environment", base.environment},
        {"contexts",
         {{"os", {{"name", base.system.os_name}, {"version", base.system.os_version}, {"kernel_version", base.system.kernel_version}}},
          {"device", {{"arch", base.system.arch}}}}},
        {"sdk", {{"name", config::identity::package_name}, {"version", config::identity::version}}},
    };
}

// Keeps the order it is given, oldest first. Crumb times are in milliseconds, unlike a crash
// report's own timestamp, which is in seconds.
json breadcrumb_values(const std::vector<Breadcrumb>& breadcrumbs) {
    json values = json::array();
    for (const Breadcrumb& b : breadcrumbs)
        values.push_back({{"timestamp", rfc3339_utc(since_epoch(std::chrono::milliseconds{b.millis}))},
                          {"type", "default"},
                          {"level", "info"},
                          {"category", b.category},
                          {"message", b.message}});
    return {{"values", std::move(values)}};
}

std::string hex_address(std::uint64_t address) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters, so nothing is cut.
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "0x%llx", static_cast<unsigned long long>(address));
    return text.data();
}

// The images that hold at least one frame: all the service needs to
// symbolicate, and far smaller than every library of the process.
json debug_images(const std::vector<std::uint64_t>& frames, const std::vector<Image>& images) {
    json list = json::array();
    for (const Image& image : images) {
        // With no frames at all, every image is skipped and the list stays empty.
        if (std::none_of(frames.begin(), frames.end(), [&](std::uint64_t f) { return image.contains(f); })) continue;
        json entry = {{"type", "elf"},
                      {"code_file", image.path},
                      {"image_addr", hex_address(image.start)},
                      {"image_size", image.end - image.start}};
        // An image without a build id is still listed by path and address range, only without the
        // two ids.
        if (const auto build_id = read_build_id(image.path)) {
            entry["code_id"] = *build_id;
            entry["debug_id"] = debug_id_from_build_id(*build_id);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace

// Four 32-bit words of eight hex digits each give 32 lowercase digits without dashes. Each word is
// written lowest digit first, which does not matter for random bits.
std::string new_event_id() {
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device();
        for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) id.push_back(digits[bits & 0xf]);
    }
    return id;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    long fraction = static_cast<long>(millis % 1000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1
    // ms, seconds 0 and fraction -1 become -1 and 999, giving 1969-12-31T23:59:59.999Z.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    std::array<char, 40> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &tm);
    std::array<char, 8> frac{};
    std::snprintf(frac.data(), frac.size(), ".%03ldZ", fraction);
    return std::string(text.data(), n) + frac.data();
}

nlohmann::json message_event(const EventBase& base, Level level, std::string_view text, const Extras& extras,
                             const std::vector<Breadcrumb>& breadcrumbs) {
    json event = common_fields(base, new_event_id(), rfc3339_utc(std::chrono::system_clock::now()), level);
    event["message"] = {{"formatted", std::string(text)}};
    if (!extras.empty()) {
        json extra = json::object();
        for (const auto& [key, value] : extras) extra[key] = value;
        event["extra"] = std::move(extra);
    }
    if (!breadcrumbs.empty()) event["breadcrumbs"] = breadcrumb_values(breadcrumbs);
    return event;
}

nlohmann::json crash_event(const EventBase& base, const CrashReport& report) {
    // The report may be sent by a later, updated installer, so the release and environment
    // recorded at the crash win over the current ones. The system details still come from the
    // running process.
    EventBase crashed = base;
    if (!report.release.empty()) crashed.release = report.release;
    if (!report.environment.empty()) crashed.environment = report.environment;
    // The id comes from the report, so sending the same file again repeats the same event id.
    json event = common_fields(crashed, report.event_id,
                               rfc3339_utc(since_epoch(std::chrono::seconds{report.timestamp})), Level::Fatal);
    json exception = {{"type", report.type},
                      {"value", report.value},
                      {"mechanism", {{"type", report.mechanism.empty() ? "signalhandler" : report.mechanism}, {"handled", false}}}};
    if (!report.frames.empty()) {
        // The protocol lists frames outermost first; the first one written is
        // where the fault happened.
        json frames = json::array();
        for (auto it = report.frames.rbegin(); it != report.frames.rend(); ++it) frames.push_back({{"instruction_addr", hex_address(*it)}});
        exception["stacktrace"] = {{"frames", std::move(frames)}};
        // Needs the frames in the report, since images are chosen by the addresses they contain;
        // without a match the event carries no debug_meta.
        json images = debug_images(report.frames, images_from_lines(report.image_lines));
        if (!images.empty()) event["debug_meta"] = {{"images", std::move(images)}};
    }
    event["exception"] = {{"values", json::array({std::move(exception)})}};
    if (!report.breadcrumbs.empty()) event["breadcrumbs"] = breadcrumb_values(report.breadcrumbs);
    return event;
}

}  // namespace qs::crash
