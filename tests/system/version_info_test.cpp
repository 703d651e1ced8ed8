// get_version_info against the loopback HTTPS storage stand-in: parsing of
// the published text, failed fetches that let the next call try again, and
// one fetch shared by callers that arrive while it runs.

#include "bridge/bridge.hpp"
#include "system/commands.hpp"
#include "system/version_info.hpp"

#include "support/storage_server.hpp"
#include "support.hpp"
#include "support/core_harness.hpp"
#include "support/env_var.hpp"
#include "support/loopback_proxy.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qs::test {

using bridge::Json;

namespace {

using namespace std::chrono_literals;

using test::kVersionPath;

system::Tuning short_limits() {
    system::Tuning tuning;
    // Small enough that a stalled fetch gives up well within the 10 s the stall test allows, while
    // three tries still fit the busy-server case.
    tuning.version_fetch = {.connect = 2s,
                            .stall = 1s,
                            .total = 3000ms,
                            .retry = {.max_tries = 3, .first_delay = 10ms, .max_delay = 40ms, .window = 2000ms}};
    return tuning;
}

struct VersionInfo : ::testing::Test, CoreHarness {
    VersionInfo() {
        settings.version = "1.0.3";
        settings.package_team_id = "QUORELDEMO";
        settings.storage_base_url = server.base_url();
        settings.extra_ca_file = server.ca_file();
        system::register_commands(table, short_limits());
    }

    // The answer of the process-wide binding.
    Json version() { return Json::parse(bridge.invoke_now("get_version_info", Json::object()))["value"]; }
    static Json expected(const std::string& qs_version) {
        return Json{{"qs_version", qs_version}, {"installer_version", "1.0.3"}};
    }
    std::size_t requests() const { return server.requests_for(kVersionPath).size(); }

    // Declared before the server, which is built from its path and so must also be destroyed
    // first.
    TempDir dir;
    StorageServer server{dir.path()};
};

// A name that does not resolve is tried only briefly, as the download does:
// the full tries below would wait for several seconds.
TEST(VersionFetch, ANameThatDoesNotResolveIsTriedOnlyBriefly) {
    config::Settings settings;
    // A 64-byte label is refused by the resolver before any query is sent.
    settings.storage_base_url = "https://" + std::string(64, 'q') + ".invalid";
    system::VersionFetchLimits limits{
        .connect = 2s, .stall = 1s, .total = 3000ms,
        .retry = {.max_tries = 50, .first_delay = 200ms, .max_delay = 200ms, .window = 60s, .unresolved_tries = 2}};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(system::fetch_product_version(settings, limits), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(VersionInfo, PublishedTextIsTrimmedAndLosesEveryLeadingV) {
    struct Case {
        std::string body;
        std::string version;
    };
    // Blanks go first, then each leading v: "  v1.4.2\n" becomes "v1.4.2" and then "1.4.2". The v
    // is dropped without a look at what follows, hence "ersion 2". The bytes E3 80 80 are U+3000,
    // a blank outside ASCII, and EF BF BD is the replacement character U+FFFD.
    const Case cases[] = {
        {"  v1.4.2\n", "1.4.2"},
        {"2.1.0", "2.1.0"},
        {"vv3", "3"},
        {"version 2", "ersion 2"},
        {"\r\n\t v2.0 beta \xE3\x80\x80", "2.0 beta"},
        {"v1.0\xFF", "1.0\xEF\xBF\xBD"},  // undecodable bytes are replaced
        {" \n", ""},
    };
    for (const auto& c : cases) {
        // Served from a file: the body may hold bytes that are not UTF-8.
        write_text(dir / "version.txt", c.body);
        server.route(kVersionPath, Json::array({{{"file", (dir / "version.txt").string()},
                                                 {"headers", {{"Content-Type", "text/plain; charset=utf-8"}}}}}));
        // A fresh cell for each text: the binding's own is filled once.
        bridge::CommandTable fresh;
        system::register_commands(fresh, short_limits());
        EXPECT_EQ(Json::parse(bridge::Bridge(fresh, context).invoke_now("get_version_info", Json::object()))["value"],
                  expected(c.version))
            << c.body;
    }
}

TEST_F(VersionInfo, InstallerVersionComesFromTheSettingsAndSaysWhenNoSignatureIsChecked) {
    settings.version = "2.0";
    settings.storage_base_url = "https://127.0.0.1:" + std::to_string(unused_port());
    EXPECT_EQ(version(), (Json{{"qs_version", ""}, {"installer_version", "2.0"}}));
    settings.package_team_id.clear();
    EXPECT_EQ(version()["installer_version"], "2.0 (package signatures not checked)");
}

TEST_F(VersionInfo, ErrorStatusOrEmptyBodyIsAFailedFetchAndTheNextCallTriesAgain) {
    // The answers are used up in order, one per request. The 404 ends the first call and the blank
    // body, empty once trimmed, ends the second, both without a retry. The third call takes the
    // 503, the 429 and then the text: 1 + 1 + 3 = 5 requests. The 503 carries a version in its
    // body to show that the text of an error answer is not used.
    server.route(kVersionPath,
                 Json::array({{{"status", 404},
                               {"body", "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>"},
                               {"headers", {{"Content-Type", "application/xml"}}}},
                              {{"body", " \n"}},
                              {{"status", 503}, {"body", "v9.9.9"}},
                              {{"status", 429}, {"headers", {{"Retry-After", "0"}}}},
                              {{"body", "v2.3.0\n"}}}));
    EXPECT_EQ(version(), expected(""));
    EXPECT_EQ(version(), expected(""));
    // A busy server is asked again within the same call.
    EXPECT_EQ(version(), expected("2.3.0"));
    EXPECT_EQ(requests(), 5u);
}

TEST_F(VersionInfo, StalledServerRunsIntoTheLimitsAndTheNextCallTriesAgain) {
    struct Case {
        const char* what;
        Json directive;
    };
    const Case cases[] = {
        {"body stops", {{"body", "v4.0.0-long-version-text"}, {"stall_after", 2}, {"stall_seconds", 30}}},
        {"no answer at all", {{"body", "v4.0.0"}, {"hold_head", "never"}}},
    };
    for (const auto& c : cases) {
        server.route(kVersionPath, Json::array({c.directive}));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(version(), expected("")) << c.what;
        // The bound lies between the 3 s total limit and the 30 s stall, so passing it shows that
        // the client gave up and did not wait for the server.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.what;
    }
    // A failed fetch leaves nothing behind, so the same binding can still be filled here.
    server.route(kVersionPath, Json::array({{{"body", "v4.0.1"}}}));
    EXPECT_EQ(version(), expected("4.0.1"));
}

TEST_F(VersionInfo, NoServerGivesEmptyThenTheVersionOnceItIsUpAndKeepsIt) {
    const std::string up = settings.storage_base_url;
    settings.storage_base_url = "https://127.0.0.1:" + std::to_string(unused_port());
    EXPECT_EQ(version(), expected(""));

    settings.storage_base_url = up;
    server.route(kVersionPath, Json::array({{{"body", "v5.1.0"}}}));
    EXPECT_EQ(version(), expected("5.1.0"));

    // Filled for the life of the process: a later publication is not fetched.
    server.route(kVersionPath, Json::array({{{"body", "v6.0.0"}}}));
    EXPECT_EQ(version(), expected("5.1.0"));
    // The failed call went to another port and the last one was answered from the stored value, so
    // the server saw a single request.
    EXPECT_EQ(requests(), 1u);
}

TEST_F(VersionInfo, IsFetchedThroughTheProxyTheVariablesName) {
    const LoopbackProxy proxy(dir.path() / "proxy");
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
    const EnvVar https("https_proxy", proxy.address());
    const EnvVar no_proxy("no_proxy", std::nullopt);
    const EnvVar upper_no_proxy("NO_PROXY", std::nullopt);
    server.route(kVersionPath, Json::array({{{"body", "v8.0.1"}}}));
    EXPECT_EQ(version(), expected("8.0.1"));
    // HTTPS passes a proxy through a CONNECT tunnel, so the host and port are what the proxy can
    // record, not the path.
    EXPECT_EQ(proxy.requests("CONNECT 127.0.0.1:"), 1u);
}

TEST_F(VersionInfo, CallersDuringOneSlowFetchShareItsOneRequest) {
    server.route(kVersionPath, Json::array({{{"body", "v7.2.0\n"}, {"hold_head", "slow"}}}));
    Json first, second;
    std::thread a([&] { first = version(); });
    // The second caller must start only once the first request has reached the server, or the two
    // could begin in either order.
    ASSERT_TRUE(eventually([&] { return requests() == 1; }));
    std::thread b([&] { second = version(); });
    // The second caller is waiting for the first fetch by now.
    std::this_thread::sleep_for(300ms);
    // The 300 ms pause stays below the 1 s stall limit. A longer hold could end the first try and
    // add a request to the count.
    server.release("slow");
    a.join();
    b.join();
    // Read only after both joins, since the threads write these values without a lock.
    EXPECT_EQ(first, expected("7.2.0"));
    EXPECT_EQ(second, expected("7.2.0"));
    EXPECT_EQ(requests(), 1u);
}

}  // namespace
}  // namespace qs::test
