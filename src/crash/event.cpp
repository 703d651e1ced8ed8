#include "crash/event.hpp"

#include "config/identity.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace qs::crash {
namespace {

using nlohmann::json;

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
        {"sdk", {{"name", identity::package_name}, {"version", identity::version}}},
    };
}

}  // namespace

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
    if (!breadcrumbs.empty()) {
        json values = json::array();
        for (const Breadcrumb& b : breadcrumbs)
            values.push_back({{"timestamp", b.timestamp}, {"type", "default"}, {"level", "info"}, {"category", b.category}, {"message", b.message}});
        event["breadcrumbs"] = {{"values", std::move(values)}};
    }
    return event;
}

nlohmann::json crash_event(const EventBase& base, const CrashReport& report) {
    EventBase crashed = base;
    if (!report.release.empty()) crashed.release = report.release;
    if (!report.environment.empty()) crashed.environment = report.environment;
    json event = common_fields(crashed, report.event_id,
                               rfc3339_utc(std::chrono::system_clock::time_point{std::chrono::seconds{report.timestamp}}), Level::Fatal);
    event["exception"] = {
        {"values", json::array({{{"type", report.type},
                                 {"value", report.value},
                                 {"mechanism", {{"type", report.mechanism.empty() ? "signalhandler" : report.mechanism}, {"handled", false}}}}})}};
    return event;
}

}  // namespace qs::crash
