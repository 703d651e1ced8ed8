// What the retry event says a failed try met, against the loopback storage
// server: a line that broke, a server that is busy, nothing that connects,
// and a name that does not resolve, which is tried only twice in all. The
// final failure's report names its kind, step and libcurl code, and the log
// shows it.

#include "download_harness.hpp"

#include "download/http_errors.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs::test {
namespace {

using bridge::Json;
using download::Cause;
using Stage = platform::http::Failure::Stage;

TEST(RetryCause, LibcurlCodesTellWhetherNothingConnectedOrAConnectionBroke) {
    struct Case {
        CURLcode code;
        Stage stage;
        std::optional<Cause> cause;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, Stage::Request, Cause::Unresolved},
        {CURLE_COULDNT_RESOLVE_PROXY, Stage::Request, Cause::Unresolved},
        {CURLE_COULDNT_CONNECT, Stage::Request, Cause::Unreachable},
        {CURLE_SSL_CONNECT_ERROR, Stage::Request, Cause::Unreachable},
        // A time limit before any answer: the connect or handshake limit.
        {CURLE_OPERATION_TIMEDOUT, Stage::Request, Cause::Unreachable},
        {CURLE_OPERATION_TIMEDOUT, Stage::Body, Cause::ConnectionLost},  // a stall
        {CURLE_RECV_ERROR, Stage::Request, Cause::ConnectionLost},
        {CURLE_RECV_ERROR, Stage::Body, Cause::ConnectionLost},
        {CURLE_SEND_ERROR, Stage::Request, Cause::ConnectionLost},
        {CURLE_GOT_NOTHING, Stage::Request, Cause::ConnectionLost},
        {CURLE_PARTIAL_FILE, Stage::Body, Cause::ConnectionLost},
        {CURLE_HTTP2, Stage::Body, Cause::ConnectionLost},
        {CURLE_HTTP2_STREAM, Stage::Body, Cause::ConnectionLost},
        // Not the line's: trying again changes nothing.
        {CURLE_PEER_FAILED_VERIFICATION, Stage::Request, std::nullopt},
        {CURLE_UNSUPPORTED_PROTOCOL, Stage::Request, std::nullopt},
        {CURLE_TOO_MANY_REDIRECTS, Stage::Request, std::nullopt},
        {CURLE_FAILED_INIT, Stage::Setup, std::nullopt},
        {CURLE_OK, Stage::Setup, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.code));
        EXPECT_EQ(download::line_cause(c.code, c.stage), c.cause);
    }
    EXPECT_EQ(download::cause_name(Cause::Unresolved), "unreachable");
    EXPECT_EQ(download::cause_name(Cause::Unreachable), "unreachable");
    EXPECT_EQ(download::cause_name(Cause::ConnectionLost), "connection-lost");
    EXPECT_EQ(download::cause_name(Cause::Busy), "busy");
    // The report's kind: a status outranks the cause (a server that stayed busy is a status).
    struct Kind {
        download::RequestFacts facts;  // status, libcurl code, cause
        const char* kind;
    };
    const Kind kinds[] = {
        {{503, 0, Cause::Busy}, "http-status"},
        {{404, 0, std::nullopt}, "http-status"},
        {{0, CURLE_RECV_ERROR, Cause::ConnectionLost}, "connection-lost"},
        {{0, CURLE_COULDNT_RESOLVE_HOST, Cause::Unresolved}, "unreachable"},
        {{0, CURLE_COULDNT_CONNECT, Cause::Unreachable}, "unreachable"},
        {{0, CURLE_PEER_FAILED_VERIFICATION, std::nullopt}, "request"},
    };
    for (const auto& k : kinds) EXPECT_EQ(download::request_kind(k.facts), k.kind);
}

class DownloadRetryCause : public DownloadHarness {};

// A host name that cannot exist: its first label is longer than the 63
// bytes a DNS label holds, so the system's resolver refuses it without
// asking any server (a plain name under .invalid would still be sent to the
// configured name server).
std::string unresolvable_host() { return std::string(64, 'q') + ".invalid"; }

TEST_F(DownloadRetryCause, EachWaitSaysWhatTheTryMetAndANameThatDoesNotResolveIsTriedTwice) {
    // Nothing here may go through a proxy: the names are for this machine only.
    std::vector<std::unique_ptr<EnvVar>> no_proxy;
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        no_proxy.push_back(std::make_unique<EnvVar>(n, std::nullopt));

    const std::string unresolvable = unresolvable_host();
    const std::string refused = "https://127.0.0.1:" + std::to_string(unused_port());
    struct Case {
        const char* name;
        std::string base_url;  // empty: the storage server
        Json package;          // its answers to the package requests in turn
        const char* cause;
        std::string host;
        unsigned tries;
        // The final failure; empty when the package arrives.
        std::string error;
        crash::Extras extras;
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, 600'000, 3);
    const Case cases[] = {
        {"a connection that drops mid-body", "",
         Json::array({{{"file", payload.string()}, {"reset_after", 200'000}}, {{"file", payload.string()}}}),
         "connection-lost", "127.0.0.1", 2, "", {}},
        {"a busy server", "", Json::array({{{"status", 503}}, {{"file", payload.string()}}}), "busy", "127.0.0.1", 2,
         "", {}},
        {"nothing listens", refused, nullptr, "unreachable", "127.0.0.1", tuning_.retry.max_tries,
         "HTTP error: Failed to connect to 127.0.0.1 port",
         {{"kind", "unreachable"}, {"step", "transfer"}, {"curl_code", std::to_string(CURLE_COULDNT_CONNECT)}}},
        {"a name that does not resolve", "https://" + unresolvable, nullptr, "unreachable", unresolvable,
         tuning_.retry.unresolved_tries, "HTTP error: Could not resolve host: " + unresolvable,
         {{"kind", "unreachable"}, {"step", "transfer"}, {"curl_code", std::to_string(CURLE_COULDNT_RESOLVE_HOST)}}},
    };
    ASSERT_EQ(tuning_.retry.unresolved_tries, 2u);
    ASSERT_GT(tuning_.retry.max_tries, tuning_.retry.unresolved_tries);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        if (!c.package.is_null()) {
            server_.route(kPkgPath, c.package);
            server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        }
        const std::size_t before = server_.requests_for(kPkgPath).size();
        auto spec = download::installer_artifact(c.base_url.empty() ? server_.base_url() : c.base_url, scratch.path());
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        RecordingReporter crash;
        testing::internal::CaptureStdout();
        const bool done = run_download(spec, sink, crash, progress_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);

        // One wait per failed try, each naming what it met and where.
        const auto retrying = sink.named("download-retrying");
        ASSERT_EQ(retrying.size(), c.tries - 1);
        for (std::size_t i = 0; i < retrying.size(); ++i) {
            const Json& p = retrying[i].payload;
            EXPECT_EQ(p["attempt"], i + 2);
            EXPECT_EQ(p["cause"], c.cause) << p.dump();
            EXPECT_EQ(p["host"], c.host);
            EXPECT_FALSE(p["reason"].get<std::string>().empty());
            EXPECT_GE(p["delay_ms"].get<std::int64_t>(), 0);
        }
        if (!c.package.is_null()) {
            EXPECT_EQ(server_.requests_for(kPkgPath).size() - before, c.tries);
        }

        if (c.error.empty()) {
            EXPECT_EQ(sink.named("download-complete").size(), 1u);
            EXPECT_TRUE(crash.messages().empty());
            continue;
        }
        const auto errors = sink.named("download-error");
        ASSERT_EQ(errors.size(), 1u);
        const std::string text = errors[0].payload.get<std::string>();
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        const auto reports = crash.messages();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "installer download failed: " + text);
        EXPECT_EQ(reports[0].extras, c.extras);
        // The terminal shows the end too, not only the start.
        EXPECT_NE(log.find("[MINI-INSTALLER] installer download failed: " + text + "\n"), std::string::npos) << log;
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace qs::test
