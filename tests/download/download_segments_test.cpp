// A large file over several connections, against the loopback storage
// server: the first plain GET going on as one of them, disjoint spans into
// one .part, the digest of the whole, one connection on a fast line, the
// lead going on alone or the fallback to one connection from zero when
// ranges are answered wrongly, an idle
// connection taking over a slow one's rest, and the resume of every span
// after the process ended.

#include "download_harness.hpp"

#include "download/part_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>

extern char** environ;

namespace qs::test {

using bridge::Json;

namespace {

using namespace std::chrono_literals;
constexpr std::size_t kSize = 2'000'000;
constexpr std::uint64_t kSpan = 256 * 1024;
// The first plain GET, paced (about 6 MB/s) so that it is still running
// when the split is decided.
const Json kLead = {{"piece", 16384}, {"delay_ms", 2}};

// "bytes=A-B" of a request, or nullopt.
std::optional<std::pair<std::uint64_t, std::uint64_t>> asked_range(const Json& request) {
    const std::string range = request["headers"].value("range", "");
    std::uint64_t a = 0, b = 0;
    if (std::sscanf(range.c_str(), "bytes=%" SCNu64 "-%" SCNu64, &a, &b) != 2) return std::nullopt;
    return std::pair{a, b};
}

class DownloadSegments : public DownloadHarness {
protected:
    DownloadSegments() {
        tuning_.connections = 4;
        tuning_.segmented_from = 1'000'000;
        tuning_.segment_size = kSpan;
        tuning_.min_split = 16 * 1024;
        // Every line counts as slow: the split comes as soon as the body flows.
        tuning_.split_after = 1ms;
        tuning_.split_below = std::uint64_t{1} << 60;
    }

    // Runs one download of `payload` into a folder of its own with the
    // package requests answered by `package` in turn.
    struct Run {
        std::vector<RecordingEventSink::Event> events;
        std::vector<Json> requests;  // of the package, this run's only
        std::filesystem::path destination;
    };
    Run run(const std::filesystem::path& payload, Json package, const std::filesystem::path& folder) {
        for (auto& d : package)
            if (!d.contains("status")) d["file"] = payload.string();
        if (!package.empty() && !package[0].contains("status"))
            for (const auto& [key, value] : kLead.items())
                if (!package[0].contains(key)) package[0][key] = value;
        server_.route(kPkgPath, package);
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        const std::size_t before = server_.requests_for(kPkgPath).size();
        auto spec = installer();
        spec.destination = folder / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        EXPECT_TRUE(run_download(spec, sink, crash_, progress_));
        auto requests = server_.requests_for(kPkgPath);
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        return {sink.events(), requests, spec.destination};
    }
};

TEST_F(DownloadSegments, SpansComeOverSeveralConnectionsOrTheWholeFileOverOneWhenRangesAreAnsweredWrongly) {
    enum class Ends {
        Spans,      // the first GET keeps the front; every later request is a span
        LeadAlone,  // the probe was answered wrongly: the first GET alone, to the end
        FromZero,   // bytes were written by several: one connection from zero at the end
        OneOnly,    // a fast line: the first GET, nothing else
    };
    struct Case {
        const char* name;
        Json package;  // directives of the package requests in turn (the first is the plain GET)
        Ends ends;
        std::string error = {};  // "{url}" for the package URL; empty: the package is in place
        bool fast_line = false;
    };
    const Case cases[] = {
        {"ranges honoured", Json::array({Json::object()}), Ends::Spans},
        {"a fast line stays on one connection", Json::array({Json::object()}), Ends::OneOnly, "", true},
        // The drop waits for the probe, which comes only after the split:
        // a client the machine held back reads its first 100 kB at once.
        {"the first GET drops and its span resumes",
         Json::array({{{"reset_after", 100'000}, {"not_before", "split"}}, {{"opens", "split"}}, {}}), Ends::Spans},
        {"a span drops and resumes", Json::array({{}, {}, {{"reset_after", 100'000}}, {}}), Ends::Spans},
        {"503 for one span, then the span", Json::array({{}, {}, {{"status", 503}}, {}}), Ends::Spans},
        {"server ignores ranges", Json::array({{}, {{"ranges", false}}}), Ends::LeadAlone},
        {"probe answered for another version", Json::array({{}, {{"etag", "\"another-version\""}}}),
         Ends::LeadAlone},
        {"503 for the probe", Json::array({{}, {{"status", 503}}, {}}), Ends::LeadAlone},
        {"validator changes mid-way", Json::array({{}, {}, {{"etag", "\"another-version\""}}}), Ends::FromZero},
        {"Content-Range for other bytes", Json::array({{}, {}, {{"range_shift", 1}}, {}}), Ends::FromZero},
        {"Content-Range shorter than asked", Json::array({{}, {}, {{"range_short", 1000}}, {}}), Ends::FromZero},
        {"404 for a span", Json::array({{}, {}, {{"status", 404}}}), Ends::Spans,
         "Download error: HTTP 404 Not Found from {url}"},
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, kSize, 11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        tuning_.split_below = c.fast_line ? 0 : std::uint64_t{1} << 60;
        const Run r = run(payload, c.package, scratch.path());
        const auto errors = [&] {
            std::vector<Json> out;
            for (const auto& e : r.events)
                if (e.name == "download-error") out.push_back(e.payload);
            return out;
        }();
        if (!c.error.empty()) {
            std::string expected = c.error;
            expected.replace(expected.find("{url}"), 5, installer().url);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], expected);
            EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(errors.empty()) << errors[0].dump();
        EXPECT_TRUE(read_file(r.destination) == read_file(payload));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
        expect_sane_progress(r.events, "download-progress");

        // The first request is a plain GET, and goes on as one of the connections.
        ASSERT_GE(r.requests.size(), 1u);
        EXPECT_FALSE(r.requests[0]["headers"].contains("range"));
        const std::uint64_t lead_sent = r.requests[0]["sent"].get<std::uint64_t>();
        if (c.ends == Ends::OneOnly) {
            EXPECT_EQ(r.requests.size(), 1u);
            continue;
        }
        ASSERT_GE(r.requests.size(), 2u);
        const std::size_t ranged_end = c.ends == Ends::FromZero ? r.requests.size() - 1 : r.requests.size();
        std::uint64_t asked = 0;
        std::uint64_t first_asked = kSize;
        for (std::size_t i = 1; i < ranged_end; ++i) {
            const auto range = asked_range(r.requests[i]);
            ASSERT_TRUE(range.has_value()) << r.requests[i].dump();
            EXPECT_LE(range->second - range->first + 1, kSpan);
            EXPECT_FALSE(r.requests[i]["headers"].value("if-range", "").empty());
            asked += range->second - range->first + 1;
            first_asked = std::min(first_asked, range->first);
        }
        switch (c.ends) {
        case Ends::Spans:
            // The first GET brought the front and no span asks for it again;
            // the spans ask for all the rest. ("sent" counts what the server
            // wrote, socket buffers included, so it may exceed what the
            // client read before it cut the first GET at its span's end.)
            EXPECT_GT(first_asked, 0u);
            EXPECT_GE(lead_sent, first_asked);
            EXPECT_GE(asked, kSize - first_asked);
            break;
        case Ends::LeadAlone:
            // No second request for the whole file: the first one went on.
            EXPECT_EQ(lead_sent, kSize);
            EXPECT_LE(r.requests.size(), 3u);
            break;
        case Ends::FromZero:
            EXPECT_FALSE(r.requests.back()["headers"].contains("range")) << r.requests.back().dump();
            break;
        case Ends::OneOnly:
            break;
        }
    }
}

TEST_F(DownloadSegments, ASlowOrStalledConnectionCannotHoldTheEndBack) {
    struct Case {
        const char* name;
        Json first_span;  // the directive of the first span (the probe); every other answer is quick
        bool stalls;
    };
    const Case cases[] = {
        // 10 kB/s: its 256 KiB would take 25 s, the other spans far less, so
        // idle connections take over halves of its rest.
        {"trickles", {{"piece", 1024}, {"delay_ms", 100}}, false},
        // Sends its head, then nothing: the stall window ends it and what is
        // left of its span (all of it, or what others did not take over) is
        // asked again.
        {"stalls", {{"hold_after", 0}, {"gate", "stalled"}}, true},
    };
    tuning_.min_split = 4096;
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, kSize, 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const Run r = run(payload, Json::array({{}, c.first_span, {}}), scratch.path());
        ASSERT_TRUE(std::any_of(r.events.begin(), r.events.end(),
                                [](const auto& e) { return e.name == "download-complete"; }));
        EXPECT_TRUE(read_file(r.destination) == read_file(payload));
        if (c.stalls) {
            EXPECT_EQ(r.requests[1]["sent"].get<std::uint64_t>(), 0u);
            continue;
        }
        // Others asked for bytes inside the first span after it had started.
        const auto probe = asked_range(r.requests[1]);
        ASSERT_TRUE(probe.has_value());
        bool taken_over = false;
        for (std::size_t i = 2; i < r.requests.size(); ++i) {
            const auto range = asked_range(r.requests[i]);
            ASSERT_TRUE(range.has_value());
            taken_over = taken_over || (range->first > probe->first && range->first <= probe->second);
        }
        EXPECT_TRUE(taken_over);
    }
    server_.release("stalled");
}

TEST_F(DownloadSegments, AnInterruptedTransferResumesEverySpanFromWhereItStood) {
    constexpr std::uint64_t kHeld = 50'000;
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, kSize, 13);
    TempDir scratch;
    Json lead = kLead;
    lead["file"] = payload.string();
    server_.route(kPkgPath, Json::array({lead,
                                         {{"file", payload.string()}, {"hold_after", kHeld}, {"gate", "held"}}}));

    // The child process fetches until the first GET stopped at the end of
    // its span and each of the four spans after it holds 50 kB, then ends
    // as a closed window would.
    const std::string child = QS_DOWNLOAD_CHILD, base = server_.base_url(), folder = scratch.path().string(),
                      ca = server_.ca_file(), from = "1000000", span = std::to_string(kSpan);
    char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(base.c_str()),
                    const_cast<char*>(folder.c_str()), const_cast<char*>(ca.c_str()),
                    const_cast<char*>(from.c_str()), const_cast<char*>(span.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
    const auto paths = download::part_paths(scratch.path() / "QuorelStudioInstaller.pkg");
    // Where the first GET's span ended (the first span starts there), and
    // whether the record shows the state above.
    std::uint64_t lead_end = 0;
    const auto missing = [&] {
        const auto record = download::read_resume_record(paths.resume);
        std::uint64_t sum = 0;
        if (!record || record->todo.empty() || record->todo.front().from < kHeld) return sum;
        lead_end = record->todo.front().from - kHeld;
        for (const auto& s : record->todo) sum += s.size();
        return sum;
    };
    const auto held = [&] { return kSize - lead_end - 4 * kHeld; };
    // Until the record shows it, or the child ended without getting there.
    int status = 0;
    bool ended = false;
    while (missing() != held() && !(ended = waitpid(pid, &status, WNOHANG) == pid)) std::this_thread::sleep_for(10ms);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    server_.release("held");
    const auto record = download::read_resume_record(paths.resume);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(missing(), held());
    ASSERT_GT(lead_end, 0u);

    const Run r = run(payload, Json::array({Json::object()}), scratch.path());
    EXPECT_TRUE(read_file(r.destination) == read_file(payload));
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
    // Straight to the spans: each of the four running ones from its 50 kB
    // on, with the validator of the first answer; nothing kept is asked again.
    ASSERT_GE(r.requests.size(), 5u);
    std::vector<std::uint64_t> starts;
    for (const auto& request : r.requests) {
        const auto range = asked_range(request);
        ASSERT_TRUE(range.has_value()) << request.dump();
        EXPECT_EQ(request["headers"].value("if-range", ""), record->validator);
        starts.push_back(range->first);
    }
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_NE(std::find(starts.begin(), starts.end(), lead_end + i * kSpan + kHeld), starts.end()) << i;
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::find(starts.begin(), starts.end(), lead_end + i * kSpan), starts.end()) << i;
    EXPECT_TRUE(std::all_of(starts.begin(), starts.end(), [&](std::uint64_t s) { return s >= lead_end; }));
    // Progress counts from what was kept.
    for (const auto& e : r.events)
        if (e.name == "download-progress") {
            EXPECT_GE(e.payload["downloaded_bytes"].get<std::uint64_t>(), lead_end + 4 * kHeld);
        }
}

}  // namespace
}  // namespace qs::test
