#include "crash/client.hpp"
#include "crash/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qs::crash {
namespace {

struct ValidCase {
    const char* text;
    const char* dsn;
    const char* envelope_url;
};

TEST(CrashEndpoint, AcceptsTheEndpointFormsAndBuildsTheEnvelopeUrl) {
    const ValidCase cases[] = {
        {"https://abc123@reports.example/42", "https://abc123@reports.example/42", "https://reports.example/api/42/envelope/"},
        {"https://abc123@reports.example:8443/7", "https://abc123@reports.example:8443/7", "https://reports.example:8443/api/7/envelope/"},
        {"https://abc123@reports.example/relay/v1/42", "https://abc123@reports.example/relay/v1/42",
         "https://reports.example/relay/v1/api/42/envelope/"},
        {"HTTPS://abc123@reports.example/42", "https://abc123@reports.example/42", "https://reports.example/api/42/envelope/"},
        {"https://abc123@[2001:db8::1]:9000/5", "https://abc123@[2001:db8::1]:9000/5", "https://[2001:db8::1]:9000/api/5/envelope/"},
        // Plain http only where the tests' receivers listen.
        {"http://k@127.0.0.1:5000/1", "http://k@127.0.0.1:5000/1", "http://127.0.0.1:5000/api/1/envelope/"},
        {"http://k@127.8.9.10/1", "http://k@127.8.9.10/1", "http://127.8.9.10/api/1/envelope/"},
        {"http://k@localhost:80/1", "http://k@localhost:80/1", "http://localhost:80/api/1/envelope/"},
        {"http://k@[::1]:8080/1", "http://k@[::1]:8080/1", "http://[::1]:8080/api/1/envelope/"},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Endpoint e = parse_endpoint(c.text);
        EXPECT_EQ(e.dsn(), c.dsn);
        EXPECT_EQ(e.envelope_url(), c.envelope_url);
    }
    const Endpoint e = parse_endpoint("https://abc123@reports.example:8443/relay/42");
    EXPECT_EQ(e.public_key, "abc123");
    EXPECT_EQ(e.host, "reports.example");
    EXPECT_EQ(e.port, "8443");
    EXPECT_EQ(e.path, "/relay");
    EXPECT_EQ(e.project_id, "42");
}

struct InvalidCase {
    const char* text;
    const char* names;  // part of the error text
};

TEST(CrashEndpoint, RejectsMalformedEndpointsNamingTheFault) {
    const InvalidCase cases[] = {
        {"https://reports.example/42", "missing public key"},
        {"https://@reports.example/42", "missing public key"},
        {"https://key:secret@reports.example/42", "secret"},
        {"https://key@/42", "missing host"},
        {"https://key@:443/42", "missing host"},
        {"https://key@reports.example:0/42", "bad port"},
        {"https://key@reports.example:65536/42", "bad port"},
        {"https://key@reports.example:/42", "bad port"},
        {"https://key@reports.example:44x/42", "bad port"},
        {"https://key@reports.example", "missing project id"},
        {"https://key@reports.example/", "missing project id"},
        {"https://key@reports.example/42/", "missing project id"},
        {"https://key@reports.example/abc", "project id must be a number"},
        {"https://key@reports.example/4a2", "project id must be a number"},
        {"https://key@reports.example//42", "bad path"},
        {"https://key@reports.example/42?x=1", "query"},
        {"https://key@reports.example/42#top", "fragment"},
        {"reports.example/42", "missing scheme"},
        {"ftp://key@reports.example/42", "unsupported scheme"},
        {"http://key@reports.example/42", "loopback"},
        {"http://key@128.0.0.1/42", "loopback"},
        {"http://key@[2001:db8::1]/42", "loopback"},
        {"http://key@127.0.0.1.evil.example/42", "loopback"},
        {"https://key@reports.example/42\r\nX-Injected: 1", "control"},
        {"https://ke y@reports.example/42", "spaces"},
        {"https://k/ey@reports.example/42", "missing public key"},
        {"https://key@reports_example/42", "host"},
        {"https://key@[::1/42", "IPv6"},
    };
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_endpoint(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidEndpoint& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST(CrashEndpoint, ErrorTextNeverRepeatsASecret) {
    try {
        parse_endpoint("https://key:hunter2@reports.example/42");
        FAIL() << "accepted";
    } catch (const InvalidEndpoint& e) {
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
    }
}

TEST(CrashStart, InvalidEndpointStopsStartAndEmptyEndpointDisablesReporting) {
    Options options;
    options.endpoint = "https://key@reports.example/not-a-number";
    EXPECT_THROW(start(options), InvalidEndpoint);

    options.endpoint.clear();
    auto reporter = start(options);
    ASSERT_NE(dynamic_cast<DisabledReporter*>(reporter.get()), nullptr);
    reporter->capture_message(Level::Error, "nowhere to go");
    EXPECT_TRUE(flush(*reporter, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace qs::crash
