// Background transfers against the loopback storage server: what arrives,
// what the page is told, and that nothing is left behind after a fault.

#include "download_harness.hpp"

#include "bridge/command_error.hpp"
#include "download/file_digest.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

namespace qs::test {

using bridge::Json;

namespace {

using Listener = StorageServer::Listener;
// The fault texts below depend on this size: a body closed after 100,000 bytes leaves the 200000
// remaining that "short body" expects.
constexpr std::size_t kSize = 300'000;

// Gives the text of the last progress event as one line, name then dumped payload, to be compared
// as a string: member order and number form both count. A total of 0 means no length was
// announced, and the percent is then 0.0 instead of a division by zero.
std::string final_progress(std::uint64_t total, std::uint64_t downloaded) {
    return "download-progress " + Json{{"total_bytes", total},
                                       {"downloaded_bytes", downloaded},
                                       {"percent", total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0},
                                       {"speed_bps", 0}}
                                      .dump();
}

class DownloadTransfer : public DownloadHarness {};

// Each case scripts the server, downloads into its own folder and must end alike; only the
// announced total may differ between the framings.
TEST_F(DownloadTransfer, DeliversThePackageWhateverTheBodyFraming) {
    struct Case {
        const char* name;
        Json directive;
        Json checksum;  // null: the matching one
        // The total that the last progress event and the shared counters must show. It is 0 where
        // the server sends no length, even though the whole body arrives.
        std::uint64_t announced;
    };
    // In the escaped-name case the body is one backslash, the digest, then a name whose own
    // backslash is doubled, as md5sum writes it. The digest has to be found behind that leading
    // backslash. The encoding cases check that the same text is recognised by its byte-order mark
    // or by the declared charset.
    const Case cases[] = {
        {"announced length", Json::object(), nullptr, kSize},
        {"no length, ends at close", {{"length", "none"}}, nullptr, 0},
        {"chunked", {{"length", "chunked"}, {"piece", 7000}}, nullptr, 0},
        {"upper-case digest with file name", Json::object(), {{"md5_upper", true}}, kSize},
        {"md5sum's escaped-name line", Json::object(), {{"body_template", "\\{md5}  Quorel\\\\Studio.pkg\n"}}, kSize},
        {"checksum with a UTF-8 byte-order mark", Json::object(), {{"encoding", "utf-8-sig"}}, kSize},
        {"UTF-16 checksum with a byte-order mark", Json::object(), {{"encoding", "utf-16"}}, kSize},
        {"checksum in the declared UTF-16BE", Json::object(),
         {{"encoding", "utf-16-be"}, {"content_type", "text/plain; charset=UTF-16BE"}}, kSize},
        // Sent as the single byte 0xE9: not UTF-8.
        {"ETag that is not UTF-8", {{"etag", "\"caf\u00e9\""}}, nullptr, kSize},
        {"redirect to https", Json::object(), nullptr, kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each turn, so the listing below sees only what this case left.
        TempDir scratch;
        const auto payload = serve_installer(kSize, c.directive);
        if (!c.checksum.is_null()) {
            // The payload's path is known only at run time, so it is added to a copy of the
            // constant case. The route is set after serve_installer so that this checksum is the
            // one in force.
            Json checksum = c.checksum;
            if (!checksum.contains("body")) checksum["md5_of"] = payload.string();
            server_.route(kPkgMd5Path, Json::array({checksum}));
        }
        auto spec = installer();
        // This case is picked by its name, so the string here and the one in the table must change
        // together; otherwise the case would pass as a plain download. The Location is relative
        // and so resolves against the https package URL.
        if (std::string(c.name) == "redirect to https") {
            server_.route("/moved.pkg", Json::array({{{"file", payload.string()}}}));
            server_.route(kPkgPath, Json::array({{{"status", 301}, {"headers", {{"Location", "/moved.pkg"}}}}}));
        }
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";

        RecordingEventSink sink;
        ASSERT_TRUE(run_download(spec, sink, crash_, progress_));

        // The whole list is compared, so a repeated final progress or a missing verifying step
        // fails too. For "chunked" the first entry has total_bytes 0, downloaded_bytes 300000 and
        // percent 0.0.
        EXPECT_EQ(milestones(sink.events()),
                  (std::vector<std::string>{final_progress(c.announced, kSize), "download-verifying null",
                                            "download-complete null"}));
        expect_sane_progress(sink.events(), "download-progress");
        EXPECT_EQ(read_file(spec.destination), read_file(payload));
        // The finished package stands alone: neither the .part nor the .resume file may remain
        // beside it.
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
        // The counters are shared by the cases in turn, so these values also show that a run
        // starts them afresh: after a case with 300,000 announced, the next one without a length
        // must bring the total back to 0.
        EXPECT_EQ(progress_->total.load(), c.announced);
        EXPECT_EQ(progress_->downloaded.load(), kSize);
    }
    // Checked once for the whole table: a download that succeeds sends no crash report.
    EXPECT_TRUE(crash_.messages().empty());
}

TEST_F(DownloadTransfer, ProgressEventsComeAtMostEveryIntervalWithTheAverageSpeed) {
    // 16 pieces of 10,000 bytes, 100 ms apart: about 1.6 s of transfer.
    serve_installer(160'000, {{"piece", 10'000}, {"delay_ms", 100}});
    struct Stamp {
        std::chrono::steady_clock::time_point at;
        Json payload;
    };
    // Notes the arrival time of each progress event. The lock covers deliveries made while the
    // transfer runs; the test reads `stamps` without it only after the tasks are idle and the sink
    // is detached.
    struct TimedSink : bridge::EventSink {
        std::mutex mutex;
        std::vector<Stamp> stamps;
        void deliver(std::string_view name, const std::string& payload) override {
            if (name != "download-progress") return;
            std::lock_guard lock(mutex);
            stamps.push_back({std::chrono::steady_clock::now(), Json::parse(payload)});
        }
    } timed;
    events_.attach(timed);
    // This test is about pacing, not faults: a loaded machine (sanitizers, two
    // cores) may pause the server for longer than the short fault limits.
    tuning_.connect_timeout = std::chrono::seconds(60);
    tuning_.checksum_timeout = std::chrono::seconds(60);
    tuning_.stall_window = std::chrono::seconds(60);
    const auto started = std::chrono::steady_clock::now();
    engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt);
    // The wait is longer than each limit set above, so a single limit that runs out can still
    // surface as an error event before the test gives up.
    const bool ended = wait_settled(installer(), std::chrono::seconds(120));
    tasks_.wait_idle();
    events_.detach(timed);  // before any early return: `timed` goes with this scope
    ASSERT_TRUE(ended);
    // If the download did not complete, the last milestone is printed, which shows how it ended.
    ASSERT_FALSE(sink_.named("download-complete").empty()) << milestones(sink_.events()).back();

    // With three events the loop below reaches i = 1 and so compares at least one gap; with two it
    // would check no pacing.
    ASSERT_GE(timed.stamps.size(), 3u);
    ASSERT_LT(timed.stamps.size(), 16u);  // fewer than the pieces
    // Stops before the last event, which marks the end of the transfer: its speed is 0 and it may
    // follow the one before it at once.
    for (std::size_t i = 0; i + 1 < timed.stamps.size(); ++i) {
        const Json& p = timed.stamps[i].payload;
        EXPECT_GT(p["speed_bps"].get<std::uint64_t>(), 0u);
        // Average since the start of the transfer, which begins a little
        // after `started`: never below bytes / time since `started`.
        const double since = std::chrono::duration<double>(timed.stamps[i].at - started).count();
        // Rounded down because the payload's speed is a whole number. At 50,000 bytes and 0.5 s
        // since `started` the event must report at least 100,000 bytes a second.
        EXPECT_GE(static_cast<double>(p["speed_bps"].get<std::uint64_t>()),
                  std::floor(p["downloaded_bytes"].get<double>() / since));
        // The first event has no predecessor to measure from.
        if (i > 0) {
            // Pieces come every 100 ms: a missing limit shows as gaps of 100 ms.
            EXPECT_GE(timed.stamps[i].at - timed.stamps[i - 1].at, std::chrono::milliseconds(200));
        }
    }
    EXPECT_EQ(timed.stamps.back().payload["speed_bps"], 0);
}

// ---- faults -------------------------------------------------------------

struct Fault {
    // Also the key into `passing` and `extras` below, so a renamed fault has to be renamed there
    // as well.
    const char* name;
    // Runs after the loop has routed a matching checksum, so it sets only the answers that its
    // fault changes.
    std::function<void(StorageServer&, const std::string& payload)> script;
    // Chooses the server address, and with it the certificate that the download meets. Not used
    // when `unreachable` is set.
    Listener listener;
    // The download goes to a local port where nobody listens, not to the storage server.
    bool unreachable;
    // "{url}" stands for the package URL, "{md5url}" for the checksum URL,
    // "{md5}" for the package's digest
    std::string error;
    // The text is a pattern for the whole message, for parts that differ between runs or libcurl
    // builds, such as the port and the elapsed time.
    bool regex;
    bool body_done;   // the body arrived whole: final progress and verifying precede the error
    bool keeps_part;  // the checksum was not had: the whole .part and its record stay
};

// Replaces the placeholders wherever they occur. The search starts again from the front after each
// replacement, so a value must not contain its own key or the loop would not end. The braces keep
// the keys apart: "{url}" is not found inside "{md5url}".
std::string fill(std::string text, const download::ArtifactSpec& spec, const std::string& md5) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{url}", spec.url},
                              {"{md5url}", spec.checksum_url},
                              {"{md5}", md5}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    return text;
}

// The one directive answers a retry as well, so a fault that is tried again meets the same answer
// and ends in the same error.
void route_pkg(StorageServer& s, Json directive) { s.route(kPkgPath, Json::array({std::move(directive)})); }
void route_md5(StorageServer& s, Json directive) { s.route(kPkgMd5Path, Json::array({std::move(directive)})); }

// Runs each fault with two tries allowed and checks the page's events, the crash report and the
// folder. The expectations live in three tables joined by the fault's name: `faults`, `passing`
// and `extras`.
TEST_F(DownloadTransfer, FaultsEndInTheErrorEventWithNothingLeftBehind) {
    // The flags that close an entry are regex, body_done and keeps_part. "wrong checksum" ends in
    // false, true, false: the body came whole, but a digest was read and disagreed, so the part is
    // deleted. "checksum answered 404 with HTML" ends in false, true, true: the body was never
    // judged, so it is kept for a later start.
    const std::vector<Fault> faults = {
        {"404", [](StorageServer& s, const std::string&) { route_pkg(s, {{"status", 404}, {"body", "<html>gone</html>"}}); },
         Listener::Good, false, "Download error: HTTP 404 Not Found from {url}", false, false, false},
        {"404 whose body breaks off at once",
         [](StorageServer& s, const std::string&) {
             // The status is known before the body breaks, and it decides: the text is that of the
             // plain 404 and there is no retry, although a connection was lost.
             route_pkg(s, {{"status", 404}, {"body", "<html>gone</html>"}, {"reset_after", 0}});
         },
         Listener::Good, false, "Download error: HTTP 404 Not Found from {url}", false, false, false},
        {"500", [](StorageServer& s, const std::string&) { route_pkg(s, {{"status", 500}}); }, Listener::Good, false,
         "Download error: HTTP 500 Internal Server Error from {url}", false, false, false},
        {"status without a phrase", [](StorageServer& s, const std::string&) { route_pkg(s, {{"status", 599}}); },
         Listener::Good, false, "Download error: HTTP 599 <unknown status code> from {url}", false, false, false},
        {"reset between the head and the body",
         [](StorageServer& s, const std::string& p) { route_pkg(s, {{"file", p}, {"reset_after", 0}}); },
         Listener::Good, false, "Download error: Recv failure: Connection reset by peer", false, false, false},
        // Without ranges every try starts from zero and breaks at the same
        // place: the tries run out.
        {"reset mid-body",
         [](StorageServer& s, const std::string& p) { route_pkg(s, {{"file", p}, {"reset_after", 100'000}, {"ranges", false}}); },
         Listener::Good, false, "Download error: Recv failure: Connection reset by peer", false, false, false},
        {"short body",
         [](StorageServer& s, const std::string& p) { route_pkg(s, {{"file", p}, {"close_after", 100'000}, {"ranges", false}}); },
         Listener::Good, false, "Download error: transfer closed with 200000 bytes remaining to read", false, false,
         false},
        {"stall", [](StorageServer& s, const std::string& p) { route_pkg(s, {{"file", p}, {"stall_after", 100'000}, {"ranges", false}}); },
         Listener::Good, false,
         "HTTP error: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds", false, false, false},
        {"oversized response header",
         [](StorageServer& s, const std::string& p) {
             // The body itself is good; only the header line is longer than libcurl accepts. The
             // text stays the same whichever code libcurl gives for it.
             route_pkg(s, {{"file", p}, {"headers", {{"X-Padding", std::string(200'000, 'a')}}}});
         },
         Listener::Good, false, "HTTP error: response header too large from {url}", false, false, false},
        {"unreachable host", [](StorageServer&, const std::string&) {}, Listener::Good, true,
         R"(HTTP error: Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: (Couldn't connect to server|Connection refused))",
         true, false, false},
        {"certificate for another host", [](StorageServer& s, const std::string& p) { route_pkg(s, {{"file", p}}); },
         Listener::WrongHost, false,
         "HTTP error: SSL: no alternative certificate subject name matches target host name '127.0.0.1'", false,
         false, false},
        {"expired certificate", [](StorageServer& s, const std::string& p) { route_pkg(s, {{"file", p}}); },
         Listener::Expired, false, "HTTP error: SSL certificate problem: certificate has expired", false, false,
         false},
        {"redirect to http",
         [](StorageServer& s, const std::string& p) {
             // The target is really served on the plain listener, so the failure comes from the
             // protocol and not from a missing file. The pattern's optional ending covers two
             // wordings of libcurl's message.
             s.route("/plain.pkg", Json::array({{{"file", p}}}));
             route_pkg(s, {{"status", 302}, {"headers", {{"Location", s.base_url(Listener::Plain) + "/plain.pkg"}}}});
         },
         Listener::Good, false, R"(HTTP error: Protocol "http" not supported( or disabled in libcurl)?)", true, false,
         false},
        {"wrong checksum",
         [](StorageServer& s, const std::string& p) {
             route_pkg(s, {{"file", p}});
             // Half the digits are in upper case while the expected text has them all in lower
             // case, so the digest is folded before it is reported.
             route_md5(s, {{"body", "0123456789ABCDEF0123456789abcdef  QuorelStudioInstaller.pkg\n"}});
         },
         Listener::Good, false,
         "Download error: Download verification failed \u2014 the file may be corrupted (expected "
         "0123456789abcdef0123456789abcdef, got {md5})",
         false, true, false},
        {"checksum answered 404 with HTML",
         [](StorageServer& s, const std::string& p) {
             route_pkg(s, {{"file", p}});
             // The status is judged before the body is read for a digest; otherwise this would end
             // in "holds no MD5 digest" like the empty file.
             route_md5(s, {{"status", 404}, {"body", "<html><body>Not Found</body></html>"}});
         },
         Listener::Good, false, "HTTP error: HTTP 404 Not Found from {md5url}", false, true, true},
        {"checksum host gone after the body",
         [](StorageServer& s, const std::string& p) {
             route_pkg(s, {{"file", p}});
             // The connection breaks before any body is sent, so what the file holds does not
             // matter. The checksum request gets its own retry after the package has arrived.
             route_md5(s, {{"file", p}, {"reset_after", 0}});
         },
         Listener::Good, false, "HTTP error: Recv failure: Connection reset by peer", false, true, true},
        {"empty checksum file",
         [](StorageServer& s, const std::string& p) {
             route_pkg(s, {{"file", p}});
             // An answer with status 200 but no word in it. No digest was had to compare with, so
             // the part stays.
             route_md5(s, {{"body", ""}});
         },
         Listener::Good, false,
         "Download error: Download verification failed \u2014 the checksum file {md5url} holds no MD5 digest", false,
         true, true},
        {"checksum word empty after the escape mark",
         [](StorageServer& s, const std::string& p) {
             route_pkg(s, {{"file", p}});
             // The body starts with two backslashes. The first is taken as the escape mark and the
             // second ends the word, which leaves it empty even though a matching digest follows.
             route_md5(s, {{"md5_of", p}, {"body_template", "\\\\{md5}  QuorelStudioInstaller.pkg\n"}});
         },
         Listener::Good, false,
         "Download error: Download verification failed \u2014 the checksum file {md5url} holds no MD5 digest", false,
         true, true},
    };

    // Failures that may pass are tried once more, then reported alike.
    const std::set<std::string> passing = {"500", "status without a phrase", "reset between the head and the body",
                                           "reset mid-body", "short body", "stall", "unreachable host",
                                           "checksum host gone after the body"};
    // What each report names beside its text: the kind, the step, and the
    // status or libcurl code behind it.
    const auto request = [](const char* kind, const char* step, CURLcode code) {
        // The libcurl code is reported as decimal text: CURLE_RECV_ERROR becomes "56".
        return crash::Extras{{"kind", kind}, {"step", step}, {"curl_code", std::to_string(code)}};
    };
    const auto status = [](const char* step, long code) {
        // An answer with an error status carries http_status in place of curl_code, since the
        // request itself went through.
        return crash::Extras{{"kind", "http-status"}, {"step", step}, {"http_status", std::to_string(code)}};
    };
    // A failed check has no code at all: both requests succeeded and only the contents were at
    // fault.
    const crash::Extras digest{{"kind", "verification"}, {"step", "checksum"}};
#if LIBCURL_VERSION_NUM >= 0x080600
    // CURLE_TOO_LARGE is there from libcurl 8.6.0 on, which is what 0x080600 means; before that
    // the oversized header is expected under the code in the other branch.
    constexpr CURLcode header_too_large = CURLE_TOO_LARGE;
#else
    constexpr CURLcode header_too_large = CURLE_OUT_OF_MEMORY;
#endif
    // The kinds line up with the retries: "connection-lost" and "unreachable" faults are tried
    // again, "request" and "verification" ones are not. For "http-status" the number decides: 500
    // and 599 are tried again, 404 is not.
    const std::map<std::string, crash::Extras> extras = {
        {"404", status("transfer", 404)},
        {"404 whose body breaks off at once", status("transfer", 404)},
        {"500", status("transfer", 500)},
        {"status without a phrase", status("transfer", 599)},
        {"reset between the head and the body", request("connection-lost", "transfer", CURLE_RECV_ERROR)},
        {"reset mid-body", request("connection-lost", "transfer", CURLE_RECV_ERROR)},
        {"short body", request("connection-lost", "transfer", CURLE_PARTIAL_FILE)},
        {"stall", request("connection-lost", "transfer", CURLE_OPERATION_TIMEDOUT)},
        {"oversized response header", request("request", "transfer", header_too_large)},
        {"unreachable host", request("unreachable", "transfer", CURLE_COULDNT_CONNECT)},
        {"certificate for another host", request("request", "transfer", CURLE_PEER_FAILED_VERIFICATION)},
        {"expired certificate", request("request", "transfer", CURLE_PEER_FAILED_VERIFICATION)},
        {"redirect to http", request("request", "transfer", CURLE_UNSUPPORTED_PROTOCOL)},
        {"wrong checksum", digest},
        {"checksum answered 404 with HTML", status("checksum", 404)},
        {"checksum host gone after the body", request("connection-lost", "checksum", CURLE_RECV_ERROR)},
        {"empty checksum file", digest},
        {"checksum word empty after the escape mark", digest},
    };
    // Two tries allow one retry, which is the count checked below for the passing faults.
    tuning_.retry.max_tries = 2;
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, kSize);
    const std::string md5 = download::file_md5_hex(payload);
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // Puts the matching checksum back for each turn, since an earlier fault may have replaced
        // it; the script then runs on top.
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        f.script(server_, payload.string());
        TempDir scratch;
        auto spec = f.unreachable ? download::installer_artifact("https://127.0.0.1:" + std::to_string(unused_port()),
                                                                 scratch.path())
                                  : installer(f.listener);
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";

        RecordingEventSink sink;
        // A reporter of its own for each fault, so that the count of one report below is not mixed
        // with earlier faults.
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, progress_));

        auto seen = milestones(sink.events());
        // Counts the retry events and takes them out in one step, so the exact comparisons below
        // hold for faults with and without a retry.
        const auto retries = std::erase_if(seen, [](const std::string& e) { return e.starts_with("download-retrying "); });
        EXPECT_EQ(retries, passing.contains(f.name) ? 1u : 0u);
        ASSERT_FALSE(seen.empty());
        const std::string& last = seen.back();
        ASSERT_TRUE(last.starts_with("download-error \"")) << last;
        // 15 is the length of "download-error " with its space; what follows is a JSON string, and
        // parsing it undoes the quotes and escapes.
        const std::string text = Json::parse(last.substr(15)).get<std::string>();
        const std::string expected = fill(f.error, spec, md5);
        // regex_match has to cover the whole text. The pattern faults use no placeholders, so no
        // URL is ever read as pattern characters.
        if (f.regex) {
            EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
        } else {
            EXPECT_EQ(text, expected);
        }
        const std::vector<std::string> before(seen.begin(), seen.end() - 1);
        // What came before the error: a whole body gives the final progress and the verifying
        // event, a broken one leaves no milestone.
        if (f.body_done) {
            EXPECT_EQ(before, (std::vector<std::string>{final_progress(kSize, kSize), "download-verifying null"}));
        } else {
            EXPECT_EQ(before, std::vector<std::string>{});
        }
        expect_sane_progress(sink.events(), "download-progress");

        // One report for the download, not one for each try, and with the same text that the page
        // was shown.
        ASSERT_EQ(crash.messages().size(), 1u);
        EXPECT_EQ(crash.messages()[0].level, crash::Level::Error);
        EXPECT_EQ(crash.messages()[0].text, "installer download failed: " + text);
        // Stops here for a fault without an entry, before `at` would throw on the missing name.
        ASSERT_TRUE(extras.contains(f.name)) << "every fault says what its report names";
        EXPECT_EQ(crash.messages()[0].extras, extras.at(f.name));
        if (f.keeps_part) {
            EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"QuorelStudioInstaller.pkg.part",
                                                                         "QuorelStudioInstaller.pkg.resume"}));
            // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 300,000
            // bytes.
            EXPECT_TRUE(read_file(scratch.path() / "QuorelStudioInstaller.pkg.part") == read_file(payload));
        } else {
            EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
        }
    }
    // The redirect to http was refused before anything reached the plain listener.
    for (const auto& r : server_.requests()) EXPECT_NE(r["listener"], "plain");
}

TEST_F(DownloadTransfer, AnUnexpectedExceptionBecomesTheArtifactsFailureNotTheEndOfTheProcess) {
    // A sink that breaks once stands for any fault inside a transfer that is
    // not a CommandError.
    struct BreakingSink : bridge::EventSink {
        // exchange returns the old value, so the first progress event throws and later ones pass.
        std::atomic<bool> broken{false};
        void deliver(std::string_view name, const std::string&) override {
            if (name == "ccx-download-progress" && !broken.exchange(true)) throw std::runtime_error("sink broke");
        }
    } breaking;
    const auto payload = dir_ / "ccx.bin";
    write_payload(payload, 50'000, 7);
    server_.route(kCcxPath, Json::array({{{"file", payload.string()}}}));
    server_.route(kCcxMd5Path, Json::array({{{"md5_of", payload.string()}}}));
    // Attached beside the fixture's own sink, which still has to receive the error event.
    events_.attach(breaking);
    engine().start_artifact_download(ccx(), std::nullopt, nullptr, ccx_.artifact());
    ASSERT_TRUE(wait_settled(ccx()));
    tasks_.wait_idle();
    events_.detach(breaking);

    const std::string text = "Download error: unexpected failure: sink broke";
    EXPECT_EQ(sink_.named("ccx-download-error").size(), 1u);
    // The exception's text is wrapped and sent as the last milestone; the same text has to appear
    // in the state and in the crash report below.
    EXPECT_EQ(milestones(sink_.events()).back(), "ccx-download-error " + Json(text).dump());
    EXPECT_TRUE(sink_.named("ccx-download-complete").empty());
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::failed(text));
    const auto reports = crash_.messages();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, crash::Level::Error);
    EXPECT_EQ(reports[0].text, "CCX download failed: " + text);
    // The step tells where the exception came out: during the transfer, before any checksum work.
    EXPECT_EQ(reports[0].extras, (crash::Extras{{"kind", "unexpected"}, {"step", "transfer"}}));
    // The body broke off on an unexpected failure, so neither a package nor a part is kept.
    EXPECT_EQ(entries(work()), std::vector<std::string>{});
}

// A 404 seen through the extension download: the page's event and the shared status must carry the
// same words, and no progress event comes before the error.
TEST_F(DownloadTransfer, ExtensionFailureSetsTheSameTextInTheSharedState) {
    server_.route(kCcxPath, Json::array({{{"status", 404}}}));
    engine().start_artifact_download(ccx(), std::nullopt, nullptr, ccx_.artifact());
    ASSERT_TRUE(wait_settled(ccx()));
    tasks_.wait_idle();
    const std::string text = "Download error: HTTP 404 Not Found from " + ccx().url;
    EXPECT_EQ(milestones(sink_.events()), std::vector<std::string>{"ccx-download-error " + Json(text).dump()});
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::failed(text));
    EXPECT_EQ(entries(work()), std::vector<std::string>{});
    EXPECT_EQ(progress_->total.load(), 0u);  // the extension never touches the shared progress
}

// The checksum is routed here as well, yet the list holds no verifying event: the extension goes
// from its final progress straight to complete.
TEST_F(DownloadTransfer, ExtensionSuccessHasNoVerifyingEventAndCompletesTheState) {
    const auto payload = dir_ / "ccx.bin";
    write_payload(payload, 50'000, 7);
    server_.route(kCcxPath, Json::array({{{"file", payload.string()}}}));
    server_.route(kCcxMd5Path, Json::array({{{"md5_of", payload.string()}}}));
    engine().start_artifact_download(ccx(), std::nullopt, nullptr, ccx_.artifact());
    ASSERT_TRUE(wait_settled(ccx()));
    tasks_.wait_idle();
    // The payload is written out in full here, which fixes the member order and the "100.0"
    // independently of final_progress.
    EXPECT_EQ(milestones(sink_.events()),
              (std::vector<std::string>{
                  R"(ccx-download-progress {"total_bytes":50000,"downloaded_bytes":50000,"percent":100.0,"speed_bps":0})",
                  "ccx-download-complete null"}));
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_EQ(read_file(work() / "QuorelStudio-VLD.ccx"), read_file(payload));
}

}  // namespace
}  // namespace qs::test
