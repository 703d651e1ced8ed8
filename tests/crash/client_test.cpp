/*
 * Drives the crash reporting client against a receiver on loopback. A test starts a reporter with
 * options that point at the receiver, queues breadcrumbs and messages, lets flush wait for the
 * queue, and then reads the requests the receiver recorded. The receiver has to exist before the
 * options, which carry its port, and the requests are complete only after the flush or the
 * reporter's destruction. Other tests take one piece alone: the scrubbing of texts and events, the
 * reading of rate limit headers, and the transport without a reporter.
 */
#include "crash/client.hpp"
#include "crash/crash_report_file.hpp"
#include "crash/scrubber.hpp"
#include "crash/transport.hpp"

#include "support/env_var.hpp"
#include "support/http_receiver.hpp"
#include "support/loopback_proxy.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qs::crash {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct ParsedEnvelope {
    json header;
    json item;
    std::string payload;
    json event;
};

// An envelope is a header line, an item line and the payload. The payload is cut by the item's own
// length, so a length that is too small breaks the JSON and the parse throws. For a header of {}
// and an item of {"length":2}, first is 2 and second is 15: the item is the 12 characters from 3,
// and the payload the 2 from 16.
ParsedEnvelope parse_envelope(const std::string& body) {
    ParsedEnvelope out;
    const std::size_t first = body.find('\n');
    const std::size_t second = body.find('\n', first + 1);
    out.header = json::parse(body.substr(0, first));
    out.item = json::parse(body.substr(first + 1, second - first - 1));
    out.payload = body.substr(second + 1, out.item.at("length").get<std::size_t>());
    out.event = json::parse(out.payload);
    return out;
}

// The endpoint holds the key before the @, a path prefix and the project number last. Tests expect
// the client to turn it into the target /relay/api/42/envelope/ and to send the key in the
// authentication header.
Options loopback_options(const test::HttpReceiver& receiver) {
    Options options;
    options.endpoint = "http://0123abcd@127.0.0.1:" + std::to_string(receiver.port()) + "/relay/42";
    options.release = "qs-mini-installer@1.0.3";
    return options;
}

TEST(CrashEnvironment, ComesFromTheClientVariableElseProduction) {
    {
        test::EnvVar env("SENTRY_ENVIRONMENT", std::nullopt);
        EXPECT_EQ(environment_from_env(), "production");
    }
    {
        // Set but empty counts the same as not set at all.
        test::EnvVar env("SENTRY_ENVIRONMENT", "");
        EXPECT_EQ(environment_from_env(), "production");
    }
    {
        test::EnvVar env("SENTRY_ENVIRONMENT", "staging");
        EXPECT_EQ(environment_from_env(), "staging");
    }
}

TEST(CrashClient, SendsMessageReportsWithTheirOwnExtrasAndTheLatestBreadcrumbs) {
    test::HttpReceiver receiver;
    test::EnvVar env("SENTRY_ENVIRONMENT", "qa-lab");
    Options options = loopback_options(receiver);
    options.environment = environment_from_env();
    auto reporter = start(options);

    // Five more than the 100 breadcrumbs a report carries, so step 0 to step 4 fall out and the
    // list runs from step 5 to step 104. Both reports below hold the same list: capturing a
    // message does not use the breadcrumbs up.
    for (int i = 0; i < 105; ++i) reporter->add_breadcrumb("download", "step " + std::to_string(i));
    reporter->capture_message(Level::Warning, "Checksum mismatch for QuorelStudioInstaller.pkg",
                              {{"expected", "d41d8cd98f00b204e9800998ecf8427e"}, {"attempt", "2"}});
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, and the JSON library's default output
    // throws on such bytes.
    reporter->capture_message(Level::Error, "Installer failed in /Volumes/\xff\xfe");
    ASSERT_TRUE(flush(*reporter, 10s));
    // An assertion that ends the test, because the lines below index the second request and the
    // second id.
    ASSERT_EQ(receiver.requests().size(), 2u);

    const std::regex hex32("[0-9a-f]{32}");
    // The fraction of a second may be missing, but the closing Z may not: times are sent in UTC.
    const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z)");
    std::vector<std::string> ids;
    for (const test::ReceivedRequest& request : receiver.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/relay/api/42/envelope/");
        EXPECT_EQ(request.header("X-Sentry-Auth"), "Sentry sentry_version=7, sentry_key=0123abcd, sentry_client=qs-mini-installer/1.0.3");
        EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");

        const ParsedEnvelope envelope = parse_envelope(request.body);
        const json& event = envelope.event;
        EXPECT_EQ(envelope.header.at("dsn"), options.endpoint);
        EXPECT_EQ(envelope.header.at("event_id"), event.at("event_id"));
        EXPECT_TRUE(std::regex_match(envelope.header.at("sent_at").get<std::string>(), rfc3339));
        EXPECT_EQ(envelope.item.at("type"), "event");
        EXPECT_TRUE(std::regex_match(event.at("event_id").get<std::string>(), hex32));
        EXPECT_TRUE(std::regex_match(event.at("timestamp").get<std::string>(), rfc3339));
        EXPECT_EQ(event.at("platform"), "native");
        EXPECT_EQ(event.at("release"), "qs-mini-installer@1.0.3");
        EXPECT_EQ(event.at("environment"), "qa-lab");
        EXPECT_FALSE(event.at("contexts").at("os").at("name").get<std::string>().empty());
        EXPECT_FALSE(event.at("contexts").at("os").at("kernel_version").get<std::string>().empty());
        EXPECT_FALSE(event.at("contexts").at("device").at("arch").get<std::string>().empty());
        EXPECT_EQ(event.at("sdk").at("name"), "qs-mini-installer");

        const json& crumbs = event.at("breadcrumbs").at("values");
        ASSERT_EQ(crumbs.size(), 100u);
        EXPECT_EQ(crumbs.front().at("message"), "step 5");
        EXPECT_EQ(crumbs.back().at("message"), "step 104");
        EXPECT_EQ(crumbs.back().at("category"), "download");
        ids.push_back(event.at("event_id"));
    }
    EXPECT_NE(ids[0], ids[1]);

    const json first = parse_envelope(receiver.requests()[0].body).event;
    EXPECT_EQ(first.at("level"), "warning");
    EXPECT_EQ(first.at("message").at("formatted"), "Checksum mismatch for QuorelStudioInstaller.pkg");
    EXPECT_EQ(first.at("extra"), (json{{"expected", "d41d8cd98f00b204e9800998ecf8427e"}, {"attempt", "2"}}));

    // The next report carries none of the first one's extras; bytes that
    // are not UTF-8 are replaced rather than losing the report.
    const json second = parse_envelope(receiver.requests()[1].body).event;
    EXPECT_EQ(second.at("level"), "error");
    EXPECT_FALSE(second.contains("extra"));
    // With position 0, rfind tests for a prefix: the text before the bad bytes must survive, and
    // what replaces them is left open.
    EXPECT_EQ(second.at("message").at("formatted").get<std::string>().rfind("Installer failed in /Volumes/", 0), 0u);
}

TEST(CrashClient, ReportsFromManyThreadsAllArriveWhole) {
    test::HttpReceiver receiver;
    Options options = loopback_options(receiver);
    // Four threads with fifteen reports each make 60, so the budget must be at least that. The
    // texts must also all differ, since a repeat at the same level would be sent only once.
    options.max_reports_per_run = 60;
    auto reporter = start(options);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while the threads run.
    // The references stay valid because every thread is joined before the function goes on.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                reporter->add_breadcrumb("thread", std::to_string(t));
                reporter->capture_message(Level::Warning, "thread " + std::to_string(t) + " report " + std::to_string(i),
                                          {{"thread", std::to_string(t)}});
            }
        });
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(flush(*reporter, 20s));
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 60u);
    // A set, so that 60 different texts in 60 requests rule out one report lost while another is
    // sent twice.
    std::set<std::string> messages;
    for (const test::ReceivedRequest& request : requests) {
        const json event = parse_envelope(request.body).event;
        // Cutting "thread 2 report 7" at " report" leaves "thread 2", which must match the number
        // in the report's extras. A mismatch would mean that two threads' captures were mixed.
        const std::string text = event.at("message").at("formatted");
        messages.insert(text);
        // Each report keeps its own thread's extras.
        EXPECT_EQ("thread " + event.at("extra").at("thread").get<std::string>(), text.substr(0, text.find(" report")));
    }
    EXPECT_EQ(messages.size(), 60u);
}

// Repeats must not use up the budget. The four "disk full" errors count as one report, the warning
// is the second and "second fault" the third, which leaves nothing for the last two. If each
// repeat counted, the errors alone would spend all three.
TEST(CrashClient, ARepeatedFailureIsSentOnceAndARunSendsAtMostItsBudget) {
    test::HttpReceiver receiver;
    Options options = loopback_options(receiver);
    options.max_reports_per_run = 3;
    auto reporter = start(options);
    // The extras differ on each turn, so this also shows that they play no part in deciding what
    // is a repeat; level and text do.
    for (int i = 0; i < 4; ++i) reporter->capture_message(Level::Error, "disk full", {{"attempt", std::to_string(i)}});
    reporter->capture_message(Level::Warning, "disk full");  // another level: another report
    for (const char* text : {"second fault", "third fault", "fourth fault"}) reporter->capture_message(Level::Error, text);
    ASSERT_TRUE(flush(*reporter, 10s));
    std::vector<std::string> sent;
    for (const test::ReceivedRequest& request : receiver.requests()) {
        const json event = parse_envelope(request.body).event;
        sent.push_back(event.at("level").get<std::string>() + " " + event.at("message").at("formatted").get<std::string>());
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"error disk full", "warning disk full", "error second fault"}));
}

TEST(CrashScrubber, HomeFolderAndHostNameNeverLeaveInAReport) {
    // The second folder contains the first, so the longer one has to be matched as a whole:
    // replacing only /home/al would turn /private/home/al/Caches into /private~/Caches. The
    // trailing slash given with the first folder must not be swallowed from the text, which keeps
    // it as in ~/Library.
    const Scrubber scrubber({"/home/al/", "/private/home/al"}, "Alices-MBP.local");
    // A match must end where the name ends: a slash, dot, quote or end of text will do, but
    // /home/alice merely begins with /home/al. The host's first label is replaced on its own after
    // an @, yet stays in plain prose.
    const std::pair<const char*, const char*> cases[] = {
        {"cannot write /home/al/Library/x.pkg", "cannot write ~/Library/x.pkg"},
        {"in /home/al.", "in ~."},
        {"'/home/al'", "'~'"},
        {"/private/home/al/Caches", "~/Caches"},
        {"/home/alice/x", "/home/alice/x"},  // another user's folder
        {"on Alices-MBP.local:22", "on <host>:22"},
        {"ssh al@Alices-MBP", "ssh al@<host>"},
        // Names are the system's, in its letter case; a bare label is a host
        // only where a host stands.
        {"alices-mbp.local and ALICES-MBP said no", "alices-mbp.local and ALICES-MBP said no"},
        {"Alices-MBP said no", "Alices-MBP said no"},
        {"Alices-MBP-2 and xAlices-MBP", "Alices-MBP-2 and xAlices-MBP"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrubber.text(in), out) << in;

    // The event is cleaned in place, including the keys of the extras and paths nested in arrays.
    // The release holds the home folder on purpose: it must come out unchanged.
    json event = {{"message", {{"formatted", "lost /home/al/a"}}},
                  {"extra", {{"/home/al/b", "al@Alices-MBP"}}},
                  {"breadcrumbs", {{"values", json::array({{{"message", "at /home/al"}}})}}},
                  {"exception", {{"values", json::array({{{"value", "Alices-MBP.local"}}})}}},
                  {"debug_meta", {{"images", json::array({{{"code_file", "/home/al/app"}}})}}},
                  {"release", "/home/al"}};
    scrubber.event(event);
    EXPECT_EQ(event.dump(), json({{"message", {{"formatted", "lost ~/a"}}},
                                  {"extra", {{"~/b", "al@<host>"}}},
                                  {"breadcrumbs", {{"values", json::array({{{"message", "at ~"}}})}}},
                                  {"exception", {{"values", json::array({{{"value", "<host>"}}})}}},
                                  {"debug_meta", {{"images", json::array({{{"code_file", "~/app"}}})}}},
                                  {"release", "/home/al"}})
                                .dump());
    // Nothing to hide: texts stay as they are.
    EXPECT_EQ(Scrubber({"/", ""}, "localhost").text("/ localhost"), "/ localhost");
}

TEST(CrashClient, VerifiesTheServiceCertificateAndTrustsTheExtraCaFile) {
    test::TempDir dir;
    const test::TlsIdentity tls = test::make_loopback_tls_identity(dir.path());
    test::HttpReceiver receiver(test::Reply{}, tls);
    Options options;
    options.endpoint = "https://0123abcd@127.0.0.1:" + std::to_string(receiver.port()) + "/42";
    {
        // The system store alone does not know the test CA.
        auto reporter = start(options);
        reporter->capture_message(Level::Error, "sent to an unverified service");
        // True although nothing was delivered: flush tells that the queue has been worked off, not
        // that the service took the report.
        EXPECT_TRUE(flush(*reporter, 10s));
    }
    // Read after the reporter is destroyed, so an attempt made while it shuts down would be seen
    // too.
    EXPECT_TRUE(receiver.requests().empty());

    // The one setting that differs from the first run, so the delivery below is due to it. The
    // single request also shows that the failed report is not carried over to the next reporter.
    options.extra_ca_file = tls.ca_file.string();
    {
        auto reporter = start(options);
        reporter->capture_message(Level::Error, "sent to a verified service");
        EXPECT_TRUE(flush(*reporter, 10s));
    }
    ASSERT_EQ(receiver.requests().size(), 1u);
    const std::string body = receiver.requests()[0].body;
    EXPECT_NE(body.find("sent to a verified service"), std::string::npos);
}

TEST(CrashClient, AServiceThatDoesNotAnswerNeverHoldsUpTheCaller) {
    // The delay is longer than every limit below, so no answer can come in time to make a wait
    // look short.
    test::HttpReceiver receiver(test::Reply{.delay = 60s});
    const auto started = std::chrono::steady_clock::now();
    {
        auto reporter = start(loopback_options(receiver));
        const auto before_capture = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) reporter->capture_message(Level::Error, "download failed " + std::to_string(i));
        // Capturing only queues the report; if it waited for the service, the first call alone
        // would go past this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - before_capture, 1s);
        // Makes sure that a request is really hanging. Without it, flush and the destructor could
        // be timed before the connection was even made.
        ASSERT_TRUE(receiver.wait_for_requests(1, 10s));

        const auto before_flush = std::chrono::steady_clock::now();
        EXPECT_FALSE(flush(*reporter, 300ms));
        const auto flushed = std::chrono::steady_clock::now() - before_flush;
        // Flush has to use its whole time while a request is pending, and then return soon after;
        // the looser upper limit leaves room for a slow machine.
        EXPECT_GE(flushed, 300ms);
        EXPECT_LT(flushed, 5s);
    }
    // Destruction gives up on the hanging request after its short flush.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // The four reports queued behind the hanging one are given up together with it.
    EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST(CrashClient, ARefusedConnectionLosesTheMessageButNotTheCaller) {
    std::string endpoint;
    {
        test::HttpReceiver closed;  // its port is free again once it is gone
        endpoint = "http://k@127.0.0.1:" + std::to_string(closed.port()) + "/1";
    }
    Options options;
    options.endpoint = endpoint;
    auto reporter = start(options);
    reporter->capture_message(Level::Error, "nobody listens");
    // A refused connection settles the report at once, so the queue empties and flush succeeds,
    // unlike the unanswered request above, where it runs out of time.
    EXPECT_TRUE(flush(*reporter, 10s));
}

TEST(CrashClient, ReportsGoThroughTheProxyTheVariablesNameWithoutItsCredentials) {
    test::TempDir dir;
    const test::LoopbackProxy proxy(dir.path() / "proxy", "qsuser s3cret");
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
    test::HttpReceiver receiver;
    test::EnvVar plain("http_proxy", proxy.address("qsuser:s3cret"));
    test::EnvVar no_proxy("no_proxy", std::nullopt);
    test::EnvVar upper_no_proxy("NO_PROXY", std::nullopt);
    auto reporter = start(loopback_options(receiver));
    reporter->capture_message(Level::Error, "sent through the proxy");
    ASSERT_TRUE(flush(*reporter, 10s));
    ASSERT_EQ(receiver.requests().size(), 1u);
    // The proxy's own count is needed, since the receiver would also see one request if the client
    // had connected directly.
    EXPECT_EQ(proxy.requests("POST http://127.0.0.1:" + std::to_string(receiver.port()) + "/"), 1u);
    // The proxy's credentials are the proxy's: they never reach the service.
    EXPECT_EQ(receiver.requests()[0].body.find("s3cret"), std::string::npos);
    EXPECT_EQ(receiver.requests()[0].header("proxy-authorization"), "");
}

TEST(CrashClient, RateLimitPauseFollowsTheServiceHeaders) {
    struct Case {
        const char* rate_limits;
        const char* retry_after;
        long long seconds;
    };
    // A quota reads seconds, categories, scope, with commas between quotas and semicolons between
    // categories. In the row with two quotas the first covers only transactions and is passed
    // over; the second names error and gives 2700. A quota that applies wins over Retry-After,
    // which counts only when none does. Seconds that are negative or not a number fall back to 60,
    // and those too large for 64 bits become INT64_MAX.
    const Case cases[] = {
        {"", "", 60},                                   // the service said nothing: a minute
        {"", "120", 120},
        {"", "Wed, 21 Oct 2026 07:28:00 GMT", 60},      // a date is not read: the default
        {"30::organization", "", 30},                   // no categories: all of them
        {"45:error:key", "5", 45},                      // the quota header wins
        {"10:transaction:key, 2700:default;error;security:organization", "", 2700},
        {"10:transaction:key", "7", 7},                 // no quota for our events
        {"x:error", "", 60},
        {"-5:error", "", 60},
        // More than a clock holds still asks for silence, the longest there is.
        {"9300000000:error:organization", "", 9300000000},
        {"99999999999999999999:error", "", INT64_MAX},
        {"", "99999999999999999999", INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rate_limit_pause(c.rate_limits, c.retry_after).count(), c.seconds) << c.rate_limits << " | " << c.retry_after;
}

TEST(CrashClient, ARateLimitedServiceGetsNothingMoreAndCrashReportsWaitForALaterStart) {
    test::TempDir dir;
    // Complete report files, each named by its event id and closed by the end line, as a crashed
    // run would leave them. The reporter finds them through crash_dir when it starts.
    for (const char* id : {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}) {
        std::ofstream(dir.path() / (std::string(id) + ".crash"))
            << report_head(id, "qs-mini-installer@1.0.3", "production")
            << "type=SIGSEGV\nvalue=Segmentation fault\nmechanism=signalhandler\ntimestamp=1\nend\n";
    }
    test::HttpReceiver receiver(test::Reply{.status = 429, .headers = {"Retry-After: 3600"}});
    {
        Options options = loopback_options(receiver);
        options.crash_dir = dir.path();
        auto reporter = start(options);
        for (int i = 0; i < 3; ++i) reporter->capture_message(Level::Error, "many installers, fault " + std::to_string(i));
        // Reports held back by the pause are dropped, not kept in the queue, or this would time
        // out during the hour of silence.
        EXPECT_TRUE(flush(*reporter, 10s));
    }
    // One request told us to wait; nothing else was sent, nothing retried.
    EXPECT_EQ(receiver.requests().size(), 1u);
    // Whichever report made the one request, the service refused it, so neither file may be
    // deleted.
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        kept += entry.path().extension() == ".crash" ? 1 : 0;
    EXPECT_EQ(kept, 2u);
}

TEST(CrashTransport, ASilenceTooLongForTheClockIsKeptToItsEnd) {
    // In a clock that counts nanoseconds in 64 bits, 9300000000 seconds is 9.3e18, just above the
    // largest value of about 9.22e18. Added to the current time unchecked, it would overflow, and
    // the pause could seem to be over already. The first answer is an ordinary pause for
    // comparison.
    const char* answers[] = {
        "Retry-After: 3600",
        "Retry-After: 9300000000",
        "X-Sentry-Rate-Limits: 9300000000:error:organization",
        "Retry-After: 99999999999999999999",
    };
    // Straight to the loopback receiver, whatever proxy the runner names.
    test::EnvVar http_proxy("http_proxy", std::nullopt);
    test::EnvVar all_proxy("all_proxy", std::nullopt);
    test::EnvVar upper_all_proxy("ALL_PROXY", std::nullopt);
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        // Each answer gets its own receiver and transport, so no pause carries over from the turn
        // before.
        test::HttpReceiver receiver(test::Reply{.status = 429, .headers = {answer}});
        {
            TransportSettings settings;
            settings.url = receiver.base_url() + "/api/42/envelope/";
            settings.auth_header = "key";
            Transport transport(settings);
            transport.enqueue(Envelope{"first", {}});
            // The pause is learnt from the first reply, so the second envelope must not be queued
            // until this has finished.
            ASSERT_TRUE(transport.flush(10s));
            transport.enqueue(Envelope{"second", {}});
            ASSERT_TRUE(transport.flush(10s));
        }
        // Counted after the transport is gone, so the second envelope was not sent at shutdown
        // either.
        ASSERT_EQ(receiver.requests().size(), 1u);
        EXPECT_EQ(receiver.requests()[0].body, "first");
    }
}

}  // namespace
}  // namespace qs::crash
