// Failures that may pass, against the loopback storage server: the transfer
// tries again by itself, resumes where the line broke, tells the page while it
// waits, and gives up within its bounds with the error it would have reported.

#include "download_harness.hpp"

#include "download/checksum.hpp"
#include "platform/retry.hpp"

#include <gtest/gtest.h>

namespace qs::test {

using bridge::Json;

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kSize = 600'000;

class DownloadRetry : public DownloadHarness {};

TEST_F(DownloadRetry, PassingFailuresAreTriedAgainUntilThePackageIsInPlace) {
    struct Case {
        const char* name;
        Json package;   // directives of the package requests in turn; each gets the file
        Json checksum;  // directives of the checksum requests; null: the matching one
        std::size_t package_requests;
        bool resumes;  // the tries after the first ask for the rest with Range and If-Range
    };
    const Case cases[] = {
        {"connection dropped twice", Json::array({{{"reset_after", 150'000}}, {{"reset_after", 150'000}}, {}}),
         nullptr, 3, true},
        // At least three tries; the last may lose bytes to its reset too.
        {"every connection drops after 250 kB", Json::array({{{"reset_after", 250'000}}}), nullptr, 0, true},
        {"clean close before the end", Json::array({{{"close_after", 100'000}}, {}}), nullptr, 2, true},
        {"stall", Json::array({{{"stall_after", 100'000}, {"stall_seconds", 5}}, {}}), nullptr, 2, true},
        {"503 then the file", Json::array({{{"status", 503}}, {}}), nullptr, 2, false},
        {"429 with Retry-After", Json::array({{{"status", 429}, {"headers", {{"Retry-After", "0"}}}}, {}}), nullptr, 2,
         false},
        {"408", Json::array({{{"status", 408}}, {}}), nullptr, 2, false},
        {"checksum busy, then there", Json::array({Json::object()}),
         Json::array({{{"status", 502}}, {{"reset_after", 0}}, Json::object()}), 1, false},
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, kSize, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        Json package = c.package;
        for (auto& d : package)
            if (!d.contains("status")) d["file"] = payload.string();
        server_.route(kPkgPath, package);
        Json checksum = c.checksum.is_null() ? Json::array({Json::object()}) : c.checksum;
        for (auto& d : checksum)
            if (!d.contains("status")) d["md5_of"] = payload.string();
        server_.route(kPkgMd5Path, checksum);
        const std::size_t before = server_.requests_for(kPkgPath).size();

        auto spec = installer();
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, progress_));

        ASSERT_FALSE(sink.named("download-complete").empty()) << milestones(sink.events()).back();
        EXPECT_TRUE(read_file(spec.destination) == read_file(payload));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
        EXPECT_TRUE(crash.messages().empty());

        // One retrying event per failed try, counting the tries up.
        const auto requests = server_.requests_for(kPkgPath);
        if (c.package_requests > 0) {
            ASSERT_EQ(requests.size() - before, c.package_requests);
        } else {
            ASSERT_GE(requests.size() - before, 3u);
        }
        const auto retrying = sink.named("download-retrying");
        const std::size_t failed = requests.size() - before - 1 + (c.checksum.is_null() ? 0 : c.checksum.size() - 1);
        ASSERT_EQ(retrying.size(), failed);
        for (const auto& e : retrying) {
            EXPECT_GE(e.payload["attempt"].get<unsigned>(), 2u);
            EXPECT_LE(e.payload["delay_ms"].get<std::int64_t>(), tuning_.retry.max_delay.count());
            EXPECT_FALSE(e.payload["reason"].get<std::string>().empty());
        }
        expect_sane_progress(sink.events(), "download-progress");

        for (std::size_t i = before + 1; i < requests.size(); ++i) {
            const Json& headers = requests[i]["headers"];
            if (c.resumes) {
                EXPECT_TRUE(headers.value("range", "").starts_with("bytes=")) << headers.dump();
                EXPECT_NE(headers.value("range", ""), "bytes=0-");
                EXPECT_FALSE(headers.value("if-range", "").empty());
            } else {
                EXPECT_FALSE(headers.contains("range"));
            }
        }
    }
}

TEST_F(DownloadRetry, TriesRunOutWithTheErrorOfTheLastOneAndOthersAreNeverRetried) {
    struct Case {
        const char* name;
        Json directive;
        std::string error;  // "{url}" for the package URL
        std::size_t requests;
    };
    const unsigned tries = tuning_.retry.max_tries;
    const Case cases[] = {
        {"always 503", {{"status", 503}}, "Download error: HTTP 503 Service Unavailable from {url}", tries},
        {"404", {{"status", 404}}, "Download error: HTTP 404 Not Found from {url}", 1},
        {"403", {{"status", 403}}, "Download error: HTTP 403 Forbidden from {url}", 1},
        // A wait beyond the time the bounds leave is not waited for.
        {"Retry-After beyond the window", {{"status", 429}, {"headers", {{"Retry-After", "3600"}}}},
         "Download error: HTTP 429 Too Many Requests from {url}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        server_.route(kPkgPath, Json::array({c.directive}));
        const std::size_t before = server_.requests_for(kPkgPath).size();
        auto spec = installer();
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, progress_));

        std::string expected = c.error;
        expected.replace(expected.find("{url}"), 5, spec.url);
        const auto errors = sink.named("download-error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].payload, expected);
        EXPECT_EQ(sink.named("download-retrying").size(), c.requests - 1);
        EXPECT_EQ(server_.requests_for(kPkgPath).size() - before, c.requests);
        ASSERT_EQ(crash.messages().size(), 1u);
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
    }
}

TEST(RetryBounds, BackOffDoublesWithJitterAndProgressStartsTheCountAgain) {
    const platform::RetryPolicy policy{.max_tries = 4, .first_delay = 100ms, .max_delay = 300ms, .window = 60s};
    platform::Retrier retrier(policy);
    const auto first = retrier.next_wait(false);
    const auto second = retrier.next_wait(false);
    const auto third = retrier.next_wait(false);
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(*first >= 50ms && *first <= 100ms) << first->count();
    EXPECT_TRUE(*second >= 100ms && *second <= 200ms) << second->count();
    EXPECT_TRUE(*third >= 150ms && *third <= 300ms) << third->count();  // capped
    EXPECT_FALSE(retrier.next_wait(false));                               // the fourth try failed too
    // A try that got further counts as a first failure again.
    const auto after_progress = retrier.next_wait(true);
    ASSERT_TRUE(after_progress);
    EXPECT_LE(*after_progress, 100ms);
    // The server's wait replaces the back-off while it fits in the window.
    EXPECT_EQ(retrier.next_wait(false, 2s), 2s);
    EXPECT_FALSE(platform::Retrier(policy).next_wait(false, 61s));

    const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(platform::parse_retry_after("120", now), 120s);
    EXPECT_EQ(platform::parse_retry_after("Sun, 06 Nov 1994 08:50:37 GMT", now), 60s);
    EXPECT_EQ(platform::parse_retry_after("Sun, 06 Nov 1994 08:40:00 GMT", now), 0ms);
    EXPECT_EQ(platform::parse_retry_after("soon", now), std::nullopt);
    EXPECT_EQ(platform::parse_retry_after("", now), std::nullopt);
}

}  // namespace
}  // namespace qs::test
