// The times of a crash file in the event built from it: a file holds
// whatever was written, and a time past the clock's range is clamped to its
// edge, never wrapped centuries away.

#include "crash/crash_report_file.hpp"
#include "crash/event.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace qs::crash {
namespace {

TEST(CrashEvent, TimesPastTheClockAreClampedAndOrdinaryOnesKept) {
    struct Case {
        const char* timestamp;  // seconds, as the file says
        const char* millis;     // a breadcrumb's
        const char* event_time;
        const char* breadcrumb_time;
    };
    const Case cases[] = {
        {"1700000000", "1700000000123", "2023-11-14T22:13:20.000Z", "2023-11-14T22:13:20.123Z"},
        {"0", "-1", "1970-01-01T00:00:00.000Z", "1969-12-31T23:59:59.999Z"},
        // The last whole second the clock holds, then past it: 2262, 9999, the largest count.
        {"9223372036", "9223372036854", "2262-04-11T23:47:16.000Z", "2262-04-11T23:47:16.854Z"},
        {"9223372037", "9223372036855", "2262-04-11T23:47:16.854Z", "2262-04-11T23:47:16.854Z"},
        {"253402300799", "253402300799999", "2262-04-11T23:47:16.854Z", "2262-04-11T23:47:16.854Z"},
        {"9223372036854775807", "9223372036854775807", "2262-04-11T23:47:16.854Z", "2262-04-11T23:47:16.854Z"},
        // And before it.
        {"-9223372037", "-9223372036855", "1677-09-21T00:12:43.146Z", "1677-09-21T00:12:43.146Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        const auto report = parse_crash_report(report_head("0123456789abcdef0123456789abcdef", "qs-mini-installer@1.0.3",
                                                           "production") +
                                               "type=SIGSEGV\nvalue=Segmentation fault\ntimestamp=" + c.timestamp +
                                               "\nbreadcrumb=" + c.millis + " page welcome\nend\n");
        ASSERT_TRUE(report);
        const nlohmann::json event = crash_event(EventBase{"now", "production", {}}, *report);
        EXPECT_EQ(event.at("timestamp").get<std::string>(), c.event_time);
        EXPECT_EQ(event.at("breadcrumbs").at("values").at(0).at("timestamp").get<std::string>(), c.breadcrumb_time);
    }
}

}  // namespace
}  // namespace qs::crash
