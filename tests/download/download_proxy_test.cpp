// Downloads through a real proxy (tinyproxy) on loopback, set the way the
// system sets it here: the proxy variables. TLS is still checked end to end,
// credentials in the proxy's address work and are never shown, a proxy that
// wants credentials is named in the error, exceptions go direct.

#include "download_harness.hpp"

#include "platform/proxy.hpp"
#include "support/loopback_proxy.hpp"

#include <gtest/gtest.h>

namespace qs::test {

using bridge::Json;

namespace {

using namespace std::chrono_literals;
using Listener = StorageServer::Listener;

// Holds the proxy variables unset around each test, so that a proxy configured on the machine
// running the tests cannot take the requests. Both spellings are covered, because a case sets only
// one of them and the other could win.
class DownloadProxy : public DownloadHarness {
protected:
    // Only the variable a case sets counts.
    EnvVar https_{"https_proxy", std::nullopt};
    EnvVar https_upper_{"HTTPS_PROXY", std::nullopt};
    EnvVar all_{"all_proxy", std::nullopt};
    EnvVar all_upper_{"ALL_PROXY", std::nullopt};
    EnvVar no_{"no_proxy", std::nullopt};
    EnvVar no_upper_{"NO_PROXY", std::nullopt};
};

// Every case runs a complete download with one proxy setting, then checks the outcome, the tunnels
// counted by the proxy and that no credentials leaked into events, reports or output.
TEST_F(DownloadProxy, EveryRequestGoesThroughTheProxyTheVariablesName) {
    const LoopbackProxy open(dir_ / "open");
    const LoopbackProxy guarded(dir_ / "guarded", "qsuser s3cret");
    ASSERT_TRUE(open.running() && guarded.running()) << "tinyproxy did not start";
    // Nothing listens on this port, so a request sent there fails. That makes the no_proxy case
    // conclusive: its package can only arrive if the proxy was bypassed.
    const std::string dead = "http://127.0.0.1:" + std::to_string(unused_port());

    struct Case {
        const char* name;
        const char* variable;
        std::string proxy;
        std::optional<std::string> no_proxy;
        Json package;           // directives of the package requests (each gets the file)
        Listener listener;
        std::string error;      // empty: the package arrives; else the whole error text
        const LoopbackProxy* through;   // the proxy that must have carried the requests
    };
    // The address without credentials, which is the form the error texts have to show even when
    // the variable held a user name and password.
    const std::string guarded_plain = guarded.address();
    // In the case with dropped connections the directives are used up one per request: the first
    // breaks off after 100'000 of 400'000 bytes, the second at once, and the third delivers. That
    // stays within the four tries of the fast tuning.
    const Case cases[] = {
        {"plain proxy", "https_proxy", open.address(), std::nullopt, Json::array({Json::object()}), Listener::Good, "",
         &open},
        {"upper-case name, all_proxy", "ALL_PROXY", open.address(), std::nullopt, Json::array({Json::object()}),
         Listener::Good, "", &open},
        {"credentials in the address", "https_proxy", guarded.address("qsuser:s3cret"), std::nullopt,
         Json::array({Json::object()}), Listener::Good, "", &guarded},
        {"no credentials: 407", "https_proxy", guarded.address(), std::nullopt, Json::array({Json::object()}),
         Listener::Good,
         "HTTP error: the proxy " + guarded_plain +
             " refused the connection because it needs a valid user name and password (407 Proxy Authentication "
             "Required)",
         nullptr},
        // tinyproxy answers wrong credentials with 401 rather than 407.
        {"wrong credentials", "https_proxy", guarded.address("qsuser:wr0ng-secret"), std::nullopt,
         Json::array({Json::object()}), Listener::Good,
         "HTTP error: the proxy " + guarded_plain +
             " refused the connection because it needs a valid user name and password (40",
         nullptr},
        {"host in no_proxy goes direct", "https_proxy", dead, "example.org, 127.0.0.1", Json::array({Json::object()}),
         Listener::Good, "", nullptr},
        {"connection dropped twice behind the proxy", "https_proxy", open.address(), std::nullopt,
         Json::array({{{"reset_after", 100'000}}, {{"reset_after", 0}}, Json::object()}), Listener::Good, "", &open},
        {"TLS is still checked through the tunnel", "https_proxy", open.address(), std::nullopt,
         Json::array({Json::object()}), Listener::WrongHost,
         "HTTP error: SSL: no alternative certificate subject name matches target host name '127.0.0.1'", &open},
        {"proxy gone", "https_proxy", dead, std::nullopt, Json::array({Json::object()}), Listener::Good,
         "HTTP error: could not reach the proxy " + dead + ": ", nullptr},
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, 400'000, 11);
    // Capturing starts before the first download and ends after the last, so the search for
    // credentials at the end covers the output of all cases.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json package = c.package;
        // The cases are const, so a copy gets the file. Each directive needs it, since a retry may
        // be answered by any of them.
        for (auto& d : package) d["file"] = payload.string();
        server_.route(kPkgPath, package);
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        // Both variables last for one round of the loop. A case without exceptions passes an empty
        // optional, which keeps no_proxy unset.
        const EnvVar proxy(c.variable, c.proxy);
        const EnvVar no_proxy("no_proxy", c.no_proxy);
        // Several cases use the same proxy and its count keeps growing, so only the difference
        // from here on belongs to this case.
        const std::size_t tunnels_before = c.through ? c.through->requests("CONNECT 127.0.0.1:") : 0;

        TempDir scratch;
        auto spec = installer(c.listener);
        // A new folder for each case, so the file compared below cannot be one that an earlier
        // case left behind.
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        // The sink must be new as well: the wait looks for any complete or error event in it, and
        // one from an earlier case would end the wait too soon.
        RecordingEventSink sink;
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, progress_));

        if (c.error.empty()) {
            // On failure the last milestone is printed, which normally holds the error text.
            ASSERT_FALSE(sink.named("download-complete").empty()) << milestones(sink.events()).back();
            // Compared as a bool so that a mismatch does not print two binary texts of 400'000
            // bytes.
            EXPECT_TRUE(read_file(spec.destination) == read_file(payload));
        } else {
            const auto errors = sink.named("download-error");
            ASSERT_EQ(errors.size(), 1u);
            const std::string text = errors[0].payload.get<std::string>();
            // Only the beginning has to match. The wrong-credentials text stops at "(40" to accept
            // 401 as well as 407, and the text for an unreachable proxy stops before the cause.
            EXPECT_TRUE(text.starts_with(c.error)) << text;
            // No credentials in what the page, the log or a report sees; a
            // refusal by the proxy is not tried again.
            for (const auto& e : sink.events()) EXPECT_EQ(e.payload.dump().find("qsuser"), std::string::npos);
            for (const auto& m : crash.messages()) EXPECT_EQ(m.text.find("qsuser"), std::string::npos);
            // Picks the two cases in which the proxy refuses the credentials. The unreachable
            // proxy is left out, so retries are allowed there.
            if (c.error.find("user name and password") != std::string::npos) {
                EXPECT_TRUE(sink.named("download-retrying").empty());
            }
        }
        // The package and its checksum both took the proxy (one tunnel each
        // at least; retries add theirs).
        if (c.through) {
            // A finished download needs two tunnels, one for the package and one for the checksum.
            // The case with the wrong host name fails in the TLS handshake inside its tunnel, so
            // one is enough.
            EXPECT_GE(c.through->requests("CONNECT 127.0.0.1:") - tunnels_before, c.error.empty() ? 2u : 1u);
        }
    }
    const std::string diagnostics = testing::internal::GetCapturedStdout();
    // The right and the wrong credentials share this user name, so one search finds either.
    EXPECT_EQ(diagnostics.find("qsuser"), std::string::npos);
    EXPECT_EQ(diagnostics.find("s3cret"), std::string::npos);
}

// Needs no network: it sets variables, asks for the proxy of a URL and compares the redacted
// address.
TEST(ProxyChoice, TheVariablesAreReadAsLibcurlReadsThem) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        std::string url;
        std::optional<std::string> proxy;  // redacted
    };
    // An exception matches whole name parts: "ample.com" ends the text "storage.example.com" but
    // not at a dot, so the proxy stays in use. Letter case and the port 8443 in the URL make no
    // difference to a match.
    const Case cases[] = {
        {"nothing set", {}, "https://storage.example/x", std::nullopt},
        {"https_proxy for https", {{"https_proxy", "http://p:3128"}}, "https://storage.example/x", "http://p:3128"},
        {"lower case wins", {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}}, "https://a.example/",
         "http://low:1"},
        {"HTTPS_PROXY alone", {{"HTTPS_PROXY", "http://up:2"}}, "https://a.example/", "http://up:2"},
        {"all_proxy as the fallback", {{"all_proxy", "socks5h://s:1080"}}, "https://a.example/", "socks5h://s:1080"},
        {"http_proxy is for http only", {{"http_proxy", "http://h:8080"}}, "https://a.example/", std::nullopt},
        {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://h:8080"}}, "http://a.example/", std::nullopt},
        {"credentials left out", {{"https_proxy", "http://me:pw@p:3128/"}}, "https://a.example/", "http://p:3128"},
        {"address without a scheme", {{"https_proxy", "p:3128"}}, "https://a.example/", "http://p:3128"},
        {"exception by domain", {{"https_proxy", "http://p:1"}, {"no_proxy", ".example.com"}},
         "https://storage.example.com/x", std::nullopt},
        {"exception is no suffix of a longer name", {{"https_proxy", "http://p:1"}, {"no_proxy", "ample.com"}},
         "https://storage.example.com/x", "http://p:1"},
        {"exception by upper-case name and port in URL", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "HOST.example"}},
         "https://host.example:8443/x", std::nullopt},
        {"star", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://a.example/", std::nullopt},
    };
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "http_proxy",  "HTTP_PROXY",  "no_proxy",  "NO_PROXY"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<EnvVar>> env;
        // All eight names are cleared before the case sets its own; the other way round would wipe
        // what the case needs. The vector keeps the settings in place until the round ends.
        for (const char* n : names) env.push_back(std::make_unique<EnvVar>(n, std::nullopt));
        for (const auto& [n, v] : c.variables) env.push_back(std::make_unique<EnvVar>(n, std::string(v)));
        const auto choice = platform::proxy::for_url(c.url);
        // Both sides are optionals, so "no proxy" is compared as a result of its own and not as an
        // empty address.
        EXPECT_EQ(choice ? std::optional(choice->redacted) : std::nullopt, c.proxy);
    }
}

}  // namespace
}  // namespace qs::test
