// Starts of an artifact: cached copies, local files, the simulated transfer,
// overlapping starts, resumed transfers and a full disk.

#include "download_harness.hpp"

#include "bridge/command_error.hpp"
#include "download/file_digest.hpp"
#include "download/part_file.hpp"

#include "support/needs.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace qs::test {

using bridge::Json;

namespace {

using namespace std::chrono_literals;

// Calls the engine directly and follows an artifact from its start to the last event. A start
// either finishes inside the call, for a good cached copy or a local file, or hands over to a
// background transfer, which tests wait for before they look at the results. Server routes script
// the answers, and gates hold one back so that a second start or a kill falls at a known point.
// Many tests pass ccx_.artifact() for the installer too, so ccx_.current_status() then tells how
// the installer fared.
class DownloadStart : public DownloadHarness {
protected:
    // Gives the text of the command error a start throws, or an empty string when it throws none.
    // Exceptions of other types pass through and fail the test.
    std::string start_error(const download::ArtifactSpec& spec, const std::optional<std::filesystem::path>& local) {
        try {
            engine().start_artifact_download(spec, local, progress_, ccx_.artifact());
            return {};
        } catch (const bridge::CommandError& e) {
            return e.text();
        }
    }
};

TEST_F(DownloadStart, AcceptedCachedCopyIsCheckedBeforeTheStartReturnsAndNotFetched) {
    const auto payload = serve_installer(120'000);
    std::filesystem::create_directories(work());
    // The copy is the very file the checksum route hashes, so the check has to accept it.
    std::filesystem::copy_file(payload, installer().destination);

    engine().start_artifact_download(installer(), std::nullopt, progress_, ccx_.artifact());
    // Everything happened inside the start: no background task was needed.
    EXPECT_EQ(milestones(sink_.events()),
              (std::vector<std::string>{
                  R"(download-progress {"total_bytes":120000,"downloaded_bytes":120000,"percent":100.0,"speed_bps":0})",
                  "download-verifying null", "download-complete null"}));
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_EQ(server_.requests_for(kPkgPath).size(), 0u);
    // Accepting a cached copy costs one checksum request and no package request.
    EXPECT_EQ(server_.requests_for(kPkgMd5Path).size(), 1u);
    // The counters are filled from the size of the cached copy, so a progress query shows a
    // finished download although no body was read.
    EXPECT_EQ(progress_->total.load(), 120'000u);
    EXPECT_EQ(progress_->downloaded.load(), 120'000u);
    EXPECT_TRUE(crash_.messages().empty());
}

TEST_F(DownloadStart, ACachedCopyWhoseChecksumHostIsBusySaysEveryRetry) {
    const auto payload = serve_installer(20'000);
    // Answers are given in order: two 503 replies, then the digest. The check therefore succeeds
    // on its third attempt.
    server_.route(kPkgMd5Path, Json::array({{{"status", 503}, {"body", "busy"}},
                                            {{"status", 503}, {"body", "busy"}},
                                            {{"md5_of", payload.string()}}}));
    std::filesystem::create_directories(work());
    std::filesystem::copy_file(payload, installer().destination);

    engine().start_artifact_download(installer(), std::nullopt, progress_, ccx_.artifact());
    std::vector<std::string> retries;
    // Reduces each retry event to its reason and attempt number. The number is that of the attempt
    // about to be made, so two failures give #2 and #3.
    for (const auto& e : sink_.events())
        if (e.name == "download-retrying") retries.push_back(e.payload["reason"].get<std::string>() + " #" +
                                                             std::to_string(e.payload["attempt"].get<int>()));
    const std::string busy = "HTTP error: HTTP 503 Service Unavailable from " + installer().checksum_url;
    EXPECT_EQ(retries, (std::vector<std::string>{busy + " #2", busy + " #3"}));
    EXPECT_EQ(milestones(sink_.events()).back(), "download-complete null");
    // A busy checksum host is no reason to give up the cached copy: the package itself is never
    // requested.
    EXPECT_EQ(server_.requests_for(kPkgPath).size(), 0u);
}

TEST_F(DownloadStart, RejectedCachedCopyIsReportedAndFetchedAgain) {
    struct Case {
        const char* name;
        Json checksum;
        std::string warning;  // after "installer checksum mismatch (cached), re-downloading: "
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, 90'000);
    const std::string md5 = download::file_md5_hex(payload);
    // The digest of the stale copy is only known once the case has written it, so the text carries
    // the placeholder {stale} until then.
    const Case cases[] = {
        {"digest differs", {{"md5_of", payload.string()}},
         "Download error: Download verification failed \u2014 the file may be corrupted (expected " + md5 +
             ", got {stale})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        // Only the destination moves into the case's own folder; addresses and event names stay
        // those of the installer.
        auto spec = installer();
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        write_payload(spec.destination, 5'000, 99);  // a stale copy
        const std::string stale = download::file_md5_hex(spec.destination);
        server_.route(kPkgPath, Json::array({{{"file", payload.string()}}}));
        // The check of the cached copy gets the case's answer, the transfer's
        // check the right digest.
        server_.route(kPkgMd5Path, Json::array({c.checksum, {{"md5_of", payload.string()}}}));

        RecordingEventSink sink;
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, progress_));

        // Two rounds appear: the stale copy's 5,000 bytes with its check, then the 90,000 bytes of
        // the transfer with theirs. The rejection itself sends no error event and shows only in
        // the report below.
        EXPECT_EQ(milestones(sink.events()),
                  (std::vector<std::string>{
                      R"(download-progress {"total_bytes":5000,"downloaded_bytes":5000,"percent":100.0,"speed_bps":0})",
                      "download-verifying null",
                      R"(download-progress {"total_bytes":90000,"downloaded_bytes":90000,"percent":100.0,"speed_bps":0})",
                      "download-verifying null", "download-complete null"}));
        std::string warning = c.warning;
        // Seven is the length of "{stale}".
        warning.replace(warning.find("{stale}"), 7, stale);
        // A rejected copy is a warning and not an error, since the download goes on and succeeds.
        ASSERT_EQ(crash.messages().size(), 1u);
        EXPECT_EQ(crash.messages()[0].level, crash::Level::Warning);
        EXPECT_EQ(crash.messages()[0].text, "installer checksum mismatch (cached), re-downloading: " + warning);
        EXPECT_EQ(read_file(spec.destination), read_file(payload));
    }
}

TEST_F(DownloadStart, CachedCopyIsKeptWhenItsChecksumCannotBeHad) {
    struct Case {
        const char* name;
        Json checksum;  // null: the checksum host is unreachable
        std::string error;
        crash::Extras extras;  // of the report
    };
    // Three ways of not getting a digest: no connection, a refusing answer and an answer without a
    // digest. None of them says the copy is bad, so each must fail the start and keep the file,
    // unlike a digest that differs. The extras let the reports be told apart by kind and carry
    // curl's code or the HTTP status where there is one.
    const Case cases[] = {
        {"checksum host unreachable", nullptr, "HTTP error: Failed to connect to 127.0.0.1 port {port} after",
         {{"kind", "unreachable"}, {"step", "cached-check"}, {"curl_code", std::to_string(CURLE_COULDNT_CONNECT)}}},
        {"checksum answered 404",
         {{"status", 404}, {"body", "Missing"}},
         "HTTP error: HTTP 404 Not Found from {md5url}",
         {{"kind", "http-status"}, {"step", "cached-check"}, {"http_status", "404"}}},
        {"empty checksum file", {{"body", ""}},
         "Download error: Download verification failed \u2014 the checksum file {md5url} holds no MD5 digest",
         {{"kind", "verification"}, {"step", "cached-check"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        // Uses the extension's artifact, so the events carry the "ccx-" prefix.
        auto spec = download::ccx_artifact(server_.base_url(), scratch.path());
        const int port = unused_port();
        if (c.checksum.is_null())
            spec.checksum_url = "https://127.0.0.1:" + std::to_string(port) + kCcxMd5Path;
        else
            server_.route(kCcxMd5Path, Json::array({c.checksum}));
        write_payload(spec.destination, 4'000);
        const std::string copy = read_file(spec.destination);
        const auto requests_before = server_.requests_for(kCcxPath).size();

        RecordingEventSink sink;
        RecordingReporter crash;
        state::CcxDownloadState ccx;
        // The extension is run without shared counters, hence the null pointer; its outcome goes
        // to the case's own state.
        ASSERT_TRUE(run_download(spec, sink, crash, nullptr, ccx));

        auto seen = milestones(sink.events());
        // The checksum host is retried, and every retry is said.
        const auto retries = std::erase_if(seen, [](const std::string& m) { return m.starts_with("ccx-download-retrying "); });
        // A failed connection is retried three times, which makes four attempts. A 404 or an empty
        // checksum file is final at once, because asking again is not expected to help.
        EXPECT_EQ(retries, c.checksum.is_null() ? 3u : 0u) << c.name;
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0],
                  R"(ccx-download-progress {"total_bytes":4000,"downloaded_bytes":4000,"percent":100.0,"speed_bps":0})");
        ASSERT_TRUE(seen[1].starts_with("ccx-download-error ")) << seen[1];
        // Nineteen is the length of "ccx-download-error " with its space; the rest is the payload,
        // a JSON string.
        const std::string text = Json::parse(seen[1].substr(19)).get<std::string>();
        std::string expected = c.error;
        // Fills in the port and the checksum address, which differ from run to run. Only the
        // beginning is compared afterwards, because curl's connection message goes on with the
        // time it took.
        for (auto [key, value] : {std::pair<std::string, std::string>{"{port}", std::to_string(port)},
                                  {"{md5url}", spec.checksum_url}})
            if (const auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
        EXPECT_TRUE(text.starts_with(expected)) << text;
        // The state, the event and the report must all carry the same text.
        EXPECT_EQ(ccx.current_status(), state::CcxDownloadStatus::failed(text));
        const auto reports = crash.messages();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].level, crash::Level::Error);
        EXPECT_EQ(reports[0].text, "CCX download failed: " + text);
        EXPECT_EQ(reports[0].extras, c.extras);
        // Nothing speaks against the copy: it stays, and nothing is fetched.
        EXPECT_TRUE(read_file(spec.destination) == copy);
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudio-VLD.ccx"});
        EXPECT_EQ(server_.requests_for(kCcxPath).size(), requests_before);
    }
}

TEST_F(DownloadStart, LocalFileIsCopiedWithoutAnyRequest) {
    const auto local = dir_ / "local.pkg";
    write_payload(local, 33'333);
    // The execute bit is set on the source so that the check below can tell whether the copy takes
    // over the permissions.
    std::filesystem::permissions(local, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::owner_exec);
    std::filesystem::create_directories(work());
    write_payload(installer().destination, 10, 5);  // replaced whatever is there

    testing::internal::CaptureStdout();
    engine().start_artifact_download(installer(), local, progress_, ccx_.artifact());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "[MINI-INSTALLER] Using local installer: " + local.string() + "\n");
    // There is no verifying event: a local file has no published checksum to compare with, so the
    // start goes straight from full progress to complete.
    EXPECT_EQ(milestones(sink_.events()),
              (std::vector<std::string>{
                  R"(download-progress {"total_bytes":33333,"downloaded_bytes":33333,"percent":100.0,"speed_bps":0})",
                  "download-complete null"}));
    EXPECT_EQ(read_file(installer().destination), read_file(local));
    EXPECT_EQ(std::filesystem::status(installer().destination).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    // Only the final name is left, so any temporary file used for the copy must be gone.
    EXPECT_EQ(entries(work()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_EQ(progress_->total.load(), 33'333u);
    EXPECT_EQ(progress_->downloaded.load(), 33'333u);
    EXPECT_TRUE(server_.requests().empty());
}

// These failures happen before a transfer exists, so the caller learns of them from the thrown
// error alone. No event or report is sent, and the artifact's state stays as it was.
TEST_F(DownloadStart, StartFailuresAreInputOutputErrorsWithoutEvents) {
    struct Case {
        const char* name;
        std::function<download::ArtifactSpec()> spec;
        std::optional<std::filesystem::path> local;
        std::string error;
    };
    // A regular file in the place of a parent folder makes creating the working folder fail, even
    // for root, which permission bits would not stop.
    const auto blocker = dir_ / "a-file";
    write_payload(blocker, 1);
    const Case cases[] = {
        {"working folder under a file",
         [&] { return download::installer_artifact(server_.base_url(), blocker / "Library" / "Caches"); },
         std::nullopt, "IO error: Not a directory"},
        {"local path is a folder", [&] { return installer(); }, dir_.path(), "IO error: Is a directory"},
        {"local file gone", [&] { return installer(); }, dir_ / "missing.pkg", "IO error: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before each start, since the test asks that the state is unchanged and not that it
        // has a particular value.
        const state::CcxDownloadStatus before = ccx_.current_status();
        EXPECT_EQ(start_error(c.spec(), c.local), c.error);
        EXPECT_EQ(ccx_.current_status(), before);
    }
    tasks_.wait_idle();
    EXPECT_TRUE(sink_.events().empty());
    EXPECT_TRUE(crash_.messages().empty());
    // Neither the folder nor the missing file given as local path may leave an empty or partial
    // destination behind.
    EXPECT_EQ(entries(work()), std::vector<std::string>{});
}

TEST_F(DownloadStart, SimulatedTransferSendsFortyStepsThenTheTinyFile) {
    // The "mock" scheme selects the simulated transfer. The folder "deeper" does not exist yet, so
    // the start has to create it.
    const auto spec = download::installer_artifact("mock://storage", work() / "deeper");
    // Leftover counter values from an earlier run; the checks at the end show that the simulation
    // replaces them.
    progress_->set(0, 5);
    engine().start_artifact_download(spec, std::nullopt, progress_, ccx_.artifact());
    ASSERT_TRUE(wait_settled(spec));
    tasks_.wait_idle();

    const auto events = sink_.events();
    // Forty progress events and one completion, with no verifying event in between.
    ASSERT_EQ(events.size(), 41u);
    for (std::uint64_t i = 1; i <= 40; ++i) {
        EXPECT_EQ(events[i - 1].name, "download-progress");
        // Each step adds 20,000,000 bytes, so the first reports 2.5 percent and the fortieth
        // 800,000,000 bytes and 100. The expected percentage is calculated in floating point and
        // compared exactly, so a change in the order of the engine's operations could break the
        // match.
        EXPECT_EQ(events[i - 1].payload,
                  (Json{{"total_bytes", 800'000'000},
                        {"downloaded_bytes", i * 20'000'000},
                        {"percent", static_cast<double>(i * 20'000'000) / 800'000'000.0 * 100.0},
                        {"speed_bps", 50'000'000}}));
    }
    EXPECT_EQ(events[40].name, "download-complete");
    // The file holds just this short text; the 800,000,000 bytes exist only in the events and
    // counters.
    EXPECT_EQ(read_file(spec.destination), "mock-artifact");
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_EQ(progress_->total.load(), 800'000'000u);
    EXPECT_EQ(progress_->downloaded.load(), 800'000'000u);
    EXPECT_EQ(entries(work() / "deeper"), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
}

TEST_F(DownloadStart, SecondStartJoinsTheRunningTransfer) {
    // The server sends 65,536 of the 400,000 bytes and then waits for the gate "body", which keeps
    // the first transfer running for as long as the test needs.
    const auto payload = serve_installer(400'000, {{"hold_after", 65'536}, {"gate", "body"}});
    // This start passes no artifact state; the argument is optional, and the files and events work
    // without it.
    engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt);
    while (progress_->downloaded.load() == 0) std::this_thread::sleep_for(5ms);

    // Both return at once while the first transfer is held mid-body.
    std::thread second([&] { engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt); });
    engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt);
    // Joined before the gate opens: if a second start waited for the transfer to end, the test
    // would hang here.
    second.join();
    server_.release("body");
    ASSERT_TRUE(wait_settled(installer()));
    tasks_.wait_idle();

    // One request and one completion for three starts: the later two joined the transfer and
    // neither fetched nor announced anything of their own.
    EXPECT_EQ(server_.requests_for(kPkgPath).size(), 1u);
    EXPECT_EQ(sink_.named("download-complete").size(), 1u);
    EXPECT_TRUE(sink_.named("download-error").empty());
    EXPECT_EQ(read_file(installer().destination), read_file(payload));
    EXPECT_EQ(entries(work()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
}

TEST_F(DownloadStart, StartsDuringACachedCheckWaitForItInsteadOfRacing) {
    const auto payload = serve_installer(70'000);
    // Holds the first start inside its cached check, before any decision about the copy has been
    // made.
    server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}, {"hold_head", "check"}}}));
    std::filesystem::create_directories(work());
    std::filesystem::copy_file(payload, installer().destination);

    std::thread first([&] { engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt); });
    ASSERT_TRUE(sink_.wait_for("download-verifying", 10s));
    std::thread second([&] { engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt); });
    // Gives the second start time to reach the engine. If it is slower than that, the next check
    // still passes, so a slow machine cannot cause a false failure.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink_.named("download-verifying").size(), 1u);  // the second waits
    server_.release("check");
    first.join();
    second.join();
    tasks_.wait_idle();

    // Two completions, unlike in a joined transfer: once the first check is over, the second start
    // finds no transfer to join and accepts the cached copy itself.
    EXPECT_EQ(sink_.named("download-complete").size(), 2u);
    EXPECT_EQ(server_.requests_for(kPkgPath).size(), 0u);
    EXPECT_EQ(read_file(installer().destination), read_file(payload));
}

TEST_F(DownloadStart, AStartWaitingForACachedCheckJoinsTheTransferItHandsOver) {
    // The cached copy is stale, so the first start drops it and hands the
    // destination to a transfer, which is held mid-body.
    const auto payload = serve_installer(400'000, {{"hold_after", 65'536}, {"gate", "body"}});
    // The first answer serves the cached check and is held; the second serves the check after the
    // transfer. Both give the payload's digest, which the stale 5,000 bytes cannot match.
    server_.route(kPkgMd5Path,
                  Json::array({{{"md5_of", payload.string()}, {"hold_head", "check"}}, {{"md5_of", payload.string()}}}));
    std::filesystem::create_directories(work());
    write_payload(installer().destination, 5'000, 42);

    std::thread first([&] { engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt); });
    ASSERT_TRUE(sink_.wait_for("download-verifying", 10s));
    // Atomic because the second thread sets it while this thread polls it.
    std::atomic<bool> second_returned{false};
    std::thread second([&] {
        engine().start_artifact_download(installer(), std::nullopt, progress_, std::nullopt);
        second_returned = true;
    });
    // Only the check is released here. The first start can then return, since it leaves the
    // transfer to the background, where "body" still holds it.
    server_.release("check");
    first.join();
    // The transfer is still held: the second start must have joined it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!second_returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The wait above is limited to ten seconds, so a start that does not join shows up as a failed
    // expectation. The gate is opened only afterwards, because a second start that merely waited
    // for the transfer would otherwise return as well.
    EXPECT_TRUE(second_returned);
    server_.release("body");
    second.join();
    ASSERT_TRUE(wait_settled(installer()));
    tasks_.wait_idle();

    EXPECT_EQ(sink_.named("download-verifying").size(), 2u);  // the cached check and the transfer's
    EXPECT_EQ(sink_.named("download-complete").size(), 1u);
    EXPECT_EQ(server_.requests_for(kPkgPath).size(), 1u);
    EXPECT_EQ(server_.requests_for(kPkgMd5Path).size(), 2u);
    EXPECT_TRUE(read_file(installer().destination) == read_file(payload));
}

// ---- an interrupted transfer -----------------------------------------------

// Runs the child downloader until its resume record covers `bytes`, then
// kills it as a closed window would end the process.
void interrupt_child_at(const StorageServer& server, const std::filesystem::path& folder, std::uint64_t bytes) {
    const auto paths = download::part_paths(folder / "QuorelStudioInstaller.pkg");
    // Bytes count as kept once a record covers them, not before.
    ASSERT_TRUE(interrupt_child_when(server, folder, [&] {
        // Before the first record is written there is nothing to read, so the record is tested
        // first. Equality can be asked for because the server stops its body at exactly this
        // count.
        const auto record = download::read_resume_record(paths.resume);
        return record && record->kept == bytes;
    }));
    std::error_code ec;
    // The overload with an error code returns a value that cannot match instead of throwing when
    // the part file is missing. A failed ASSERT leaves only this function; the calling test goes
    // on.
    ASSERT_EQ(std::filesystem::file_size(paths.part, ec), bytes);
}

TEST_F(DownloadStart, InterruptedTransferIsResumedOnlyWhenTheServerAnswersWithTheRest) {
    struct Case {
        const char* name;
        Json both;            // directive keys of both requests
        Json resumed_answer;  // the directive for the request after the interruption
        std::vector<std::string> ranges;  // Range header of each request after it
        bool resumed;
    };
    // Four blocks of 65,536 make 262,144. Byte offsets start at zero, so the rest begins at that
    // same number, as in "bytes=262144-".
    constexpr std::uint64_t kept = 4 * 65'536;
    constexpr std::size_t size = 1'000'000;
    // The kept bytes may be used only if the answer is for the same file and begins where they
    // end. If the server sends the whole body, because it ignores Range or the file has changed,
    // that one answer is used from its beginning. If it sends a different part, the answer is of
    // no use, so a second request without Range follows; its missing header is the empty string in
    // the list.
    const Case cases[] = {
        {"rest of the file", Json::object(), Json::object(), {"bytes=262144-"}, true},
        // Sent as the single byte 0xE9: If-Range must carry that byte back.
        {"validator that is not UTF-8", {{"etag", "\"caf\u00e9\""}}, Json::object(), {"bytes=262144-"}, true},
        {"server ignores Range", Json::object(), {{"ranges", false}}, {"bytes=262144-"}, false},
        {"Content-Range for other bytes", Json::object(), {{"range_shift", 1}}, {"bytes=262144-", ""}, false},
        {"file changed on the server", Json::object(), {{"etag", "\"another-version\""}}, {"bytes=262144-"}, false},
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, size, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        Json first = {{"file", payload.string()}, {"hold_after", kept}, {"gate", c.name}};
        Json again = c.resumed_answer;
        again["file"] = payload.string();
        // Keys in "both" apply before and after the interruption. The second answer takes them
        // only where the case has not set its own, so a changed etag in "resumed_answer" is not
        // overwritten.
        first.update(c.both);
        for (const auto& [key, value] : c.both.items())
            if (!again.contains(key)) again[key] = value;
        server_.route(kPkgPath, Json::array({first, again}));
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        interrupt_child_at(server_, scratch.path(), kept);
        // Lets go of the answer still held for the killed process.
        server_.release(c.name);
        // Counted after the interruption, so the child's own request is left out.
        const std::size_t requests_before = server_.requests_for(kPkgPath).size();

        auto spec = installer();
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        auto progress = std::make_shared<state::DownloadProgress>();
        ASSERT_TRUE(run_download(spec, sink, crash_, progress));

        EXPECT_EQ(milestones(sink.events()),
                  (std::vector<std::string>{
                      R"(download-progress {"total_bytes":1000000,"downloaded_bytes":1000000,"percent":100.0,"speed_bps":0})",
                      "download-verifying null", "download-complete null"}));
        EXPECT_EQ(read_file(spec.destination), read_file(payload));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});

        const auto requests = server_.requests_for(kPkgPath);
        ASSERT_EQ(requests.size(), requests_before + c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            const Json& headers = requests[requests_before + i]["headers"];
            EXPECT_EQ(headers.value("range", ""), c.ranges[i]);
            if (!c.ranges[i].empty()) {
                // If the case sets an etag, If-Range must repeat it exactly. Otherwise the header
                // is compared with itself, which only asks that it is there: if missing, the left
                // side is "" and the right side "-", and the check fails.
                EXPECT_EQ(headers.value("if-range", ""), c.both.value("etag", headers.value("if-range", "-")));
            }
        }
        // A resumed transfer counts from the kept bytes on.
        for (const auto& e : sink.named("download-progress")) {
            // The first progress event of a resumed transfer must already include the 262,144 kept
            // bytes. For a transfer that began again, smaller numbers are correct, so nothing is
            // asked.
            if (c.resumed) {
                EXPECT_GE(e.payload["downloaded_bytes"].get<std::uint64_t>(), kept);
            }
        }
    }
}

// After a resumed transfer, a wrong digest may be the fault of the kept bytes, so one attempt from
// zero is worth making. A second mismatch is final, which keeps a wrong published checksum from
// causing endless downloads.
TEST_F(DownloadStart, ResumedTransferThatFailsItsCheckIsFetchedOnceMoreFromZero) {
    struct Case {
        const char* name;
        bool damage_kept_bytes;  // else the published checksum never matches
        std::string outcome;
    };
    constexpr std::uint64_t kept = 4 * 65'536;
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, 1'000'000, 4);
    // In the second case the raw string ends right after "got ", because )" closes it. The digest
    // and then the closing parenthesis and quote are added after it.
    const Case cases[] = {
        {"kept bytes damaged", true, "download-complete null"},
        {"checksum never matches", false,
         R"(download-error "Download error: Download verification failed — the file may be corrupted (expected 0123456789abcdef0123456789abcdef, got )" +
             download::file_md5_hex(payload) + ")\""},
    };
    const std::string full =
        R"(download-progress {"total_bytes":1000000,"downloaded_bytes":1000000,"percent":100.0,"speed_bps":0})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        // The first answer is the one that gets interrupted; the second has no gate and serves
        // both the resumed request and the one from zero.
        server_.route(kPkgPath, Json::array({{{"file", payload.string()}, {"hold_after", kept}, {"gate", c.name}},
                                             {{"file", payload.string()}}}));
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        interrupt_child_at(server_, scratch.path(), kept);
        server_.release(c.name);
        const auto part = scratch.path() / "QuorelStudioInstaller.pkg.part";
        if (c.damage_kept_bytes) {
            // Opened for reading and writing, which keeps the existing content; opening for output
            // alone would truncate the file. Byte 1000 lies well inside the 262,144 kept bytes, so
            // resuming does not overwrite it.
            std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(1000);
            f.put('\x5a');
        } else {
            // Well formed as a digest but not that of the payload, so the comparison itself fails
            // and not the reading of the checksum file.
            server_.route(kPkgMd5Path, Json::array({{{"body", "0123456789abcdef0123456789abcdef"}}}));
        }
        const std::size_t requests_before = server_.requests_for(kPkgPath).size();

        auto spec = installer();
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, std::make_shared<state::DownloadProgress>()));

        // The resumed attempt, then one from zero, then the outcome.
        EXPECT_EQ(milestones(sink.events()),
                  (std::vector<std::string>{full, "download-verifying null", full, "download-verifying null", c.outcome}));
        const auto requests = server_.requests_for(kPkgPath);
        ASSERT_EQ(requests.size(), requests_before + 2);
        // First the rest of the file, then a request without Range for the whole of it.
        EXPECT_EQ(requests[requests_before]["headers"].value("range", ""), "bytes=262144-");
        EXPECT_EQ(requests[requests_before + 1]["headers"].value("range", ""), "");
        if (c.damage_kept_bytes) {
            EXPECT_TRUE(read_file(spec.destination) == read_file(payload));
            EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
            // The repeated fetch put things right, so nothing is reported.
            EXPECT_TRUE(crash.messages().empty());
        } else {
            // After the final mismatch neither the part nor its resume record may stay, or the
            // next start would continue from bytes already known to fail.
            EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{});
            EXPECT_EQ(crash.messages().size(), 1u);
        }
    }
}

TEST_F(DownloadStart, ACompletePartWhoseChecksumWasMissingOnlyFetchesTheChecksumNextTime) {
    struct Case {
        const char* name;
        Json next_answer;  // the package request of the next start
        bool whole_body_again;
    };
    // In both cases the part already holds all 300,000 bytes, and one package request must settle
    // whether they are still current.
    const Case cases[] = {
        {"file unchanged: 416 for the rest", Json::object(), false},
        {"file changed on the server", {{"etag", "\"another-version\""}}, true},
    };
    const std::string full =
        R"(download-progress {"total_bytes":300000,"downloaded_bytes":300000,"percent":100.0,"speed_bps":0})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const auto payload = serve_installer(300'000);
        // A single scripted answer serves all requests, so every retry of the checksum gets 503
        // until the engine gives up.
        server_.route(kPkgMd5Path, Json::array({{{"status", 503}, {"body", "busy"}}}));
        auto spec = installer();
        spec.destination = scratch.path() / "QuorelStudioInstaller.pkg";

        RecordingEventSink sink;
        ASSERT_TRUE(run_download(spec, sink, crash_, progress_));
        EXPECT_EQ(milestones(sink.events()).back(),
                  "download-error " + Json("HTTP error: HTTP 503 Service Unavailable from " + spec.checksum_url).dump());
        // The body arrived in full and only its checksum is missing, so the part and its record
        // are kept for the next start. A mismatch, by contrast, removes them.
        EXPECT_EQ(entries(scratch.path()),
                  (std::vector<std::string>{"QuorelStudioInstaller.pkg.part", "QuorelStudioInstaller.pkg.resume"}));

        // The checksum is back.
        Json next = c.next_answer;
        next["file"] = payload.string();
        server_.route(kPkgPath, Json::array({next}));
        // From here on the checksum request succeeds, so the second run depends only on how the
        // package request is answered.
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));
        const std::size_t requests_before = server_.requests_for(kPkgPath).size();
        RecordingEventSink again;
        ASSERT_TRUE(run_download(spec, again, crash_, progress_));

        EXPECT_EQ(milestones(again.events()),
                  (std::vector<std::string>{full, "download-verifying null", "download-complete null"}));
        EXPECT_TRUE(read_file(spec.destination) == read_file(payload));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});
        const auto requests = server_.requests_for(kPkgPath);
        ASSERT_EQ(requests.size(), requests_before + 1);
        // The range starts at 300,000, one past the last byte. An unchanged file has nothing
        // there, which the server answers with 416; a changed etag makes If-Range fail, so the
        // whole body comes in the same request.
        EXPECT_EQ(requests.back()["headers"].value("range", ""), "bytes=300000-");
        if (!c.whole_body_again) {
            // Nothing was read: the final progress event is the only one.
            EXPECT_EQ(again.named("download-progress").size(), 1u);
        }
    }
}

// ---- a full disk ---------------------------------------------------------------

TEST_F(DownloadStart, FullDiskFailsWithTheSystemsTextAndLeavesNothing) {
    const auto mount_point = dir_ / "small-disk";
    std::filesystem::create_directories(mount_point);
    // Mounting a real file system of 512 KiB makes the kernel itself report the full disk. It
    // needs privileges a normal run may not have, in which case the test does not go on.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=512k") != 0)
        QS_SKIP_OR_FAIL_IN_CI() << "cannot mount a small tmpfs here (needs root)";
    // Unmounts on every way out of the test, also when an ASSERT returns early, and before the
    // fixture's dir_ is destroyed. The detach flag lets it succeed even if something still has a
    // file open there.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};

    const auto spec = download::installer_artifact(server_.base_url(), mount_point / "work");
    // The disk by its name and the page's units, and what to do.
    const std::string refused =
        "IO error: Not enough free space on \u201csmall-disk\u201d: the download needs 2 MB and only 1 MB is free. "
        "Free some space on that disk, then try again.";
    struct Case {
        const char* name;
        Json directive;
        std::string error;  // its beginning
    };
    // The package has 2,000,000 bytes and the disk at most 524,288. With a known size the shortage
    // is found beforehand and explained in full. Without a Content-Length it only shows when a
    // write fails, which gives the system's own text.
    const Case cases[] = {
        // An announced size is compared with the free space before any byte is written.
        {"size announced", Json::object(), refused},
        {"size not announced", {{"length", "none"}}, "IO error: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_installer(2'000'000, c.directive);
        RecordingEventSink sink;
        RecordingReporter crash;
        ASSERT_TRUE(run_download(spec, sink, crash, progress_));

        // Never tried again: a full disk does not pass by itself.
        const auto seen = milestones(sink.events());
        ASSERT_EQ(seen.size(), 1u);
        // The prefix is cut off by its computed length; what remains is the message as a JSON
        // string.
        const std::string text = Json::parse(seen[0].substr(std::string("download-error ").size())).get<std::string>();
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        // The server's list covers both cases, so the first expects one request and the second
        // two: one per case, with no retry. The loop variable is a reference, so comparing
        // addresses identifies the first case.
        EXPECT_EQ(server_.requests_for(kPkgPath).size(), &c == &cases[0] ? 1u : 2u);
        ASSERT_EQ(crash.messages().size(), 1u);
        EXPECT_EQ(crash.messages()[0].text, "installer download failed: " + text);
        // Unlike after a missing checksum, nothing is kept for resuming; a leftover part would go
        // on filling the disk.
        EXPECT_EQ(entries(mount_point / "work"), std::vector<std::string>{});
    }

    // A local file copied onto the full disk: the system's own text, and no
    // partial copy left.
    const auto local = dir_ / "local.pkg";
    write_payload(local, 2'000'000);
    RecordingEventSink sink;
    // This start is called directly and not through run_download, so the local sink has to be
    // attached by hand and detached again before it goes out of scope.
    events_.attach(sink);
    try {
        engine().start_artifact_download(spec, local, progress_, std::nullopt);
        // Reached only if the start returns without throwing, which would mean the copy was taken
        // as complete.
        ADD_FAILURE() << "the copy fitted";
    } catch (const bridge::CommandError& e) {
        EXPECT_EQ(e.text(), "IO error: No space left on device");
    }
    events_.detach(sink);
    EXPECT_TRUE(sink.named("download-complete").empty());
    EXPECT_EQ(entries(mount_point / "work"), std::vector<std::string>{});
}

// The package each way of arriving leaves in the artifact's state: what the
// installations take instead of the file name.
TEST_F(DownloadStart, ArtifactStateHoldsThePackageThatPassedItsCheck) {
    const auto payload = serve_installer(70'000);
    const std::string digest = download::file_md5_hex(payload);
    // What a checked download must leave: path, size, digest and the mark that the digest came
    // from the published checksum. The transfer and the cached check below must both arrive at
    // exactly this value.
    const state::VerifiedPackage published{installer().destination, 70'000, digest,
                                           state::VerifiedPackage::Origin::Published};
    state::ArtifactState state;

    // A transfer: the digest the hashing thread computed on the way.
    engine().start_artifact_download(installer(), std::nullopt, progress_, state);
    ASSERT_TRUE(wait_settled(installer()));
    EXPECT_EQ(state.status(), state::ArtifactState::Status::Verified);
    EXPECT_EQ(state.verified_package(), published);

    // The cached copy, checked again at the next start.
    engine().start_artifact_download(installer(), std::nullopt, progress_, state);
    // Can be read without waiting, because a cached copy is checked inside the start.
    EXPECT_EQ(state.verified_package(), published);

    // A local file: hashed as copied, supplied by the operator.
    const auto local = dir_ / "local.pkg";
    write_payload(local, 1234);
    engine().start_artifact_download(installer(), local, progress_, state);
    // Same destination, but the size and digest of the local file, and an origin that says no
    // published checksum vouched for it.
    EXPECT_EQ(state.verified_package(),
              (state::VerifiedPackage{installer().destination, 1234, download::file_md5_hex(local),
                                      state::VerifiedPackage::Origin::Operator}));

    // A failed transfer leaves no package behind.
    std::filesystem::remove(installer().destination);
    // A digest followed by two spaces and a file name, the form md5sum prints. It can be read but
    // does not match the payload, so the transfer ends in a failed verification.
    server_.route(kPkgMd5Path, Json::array({{{"body", std::string(32, '0') + "  QS.pkg\n"}}}));
    engine().start_artifact_download(installer(), std::nullopt, progress_, state);
    ASSERT_TRUE(sink_.wait_for(installer().error_event));
    // Read straight after the error event, without waiting for the tasks to finish, so the state
    // must be set to failed before the event is sent.
    EXPECT_EQ(state.status(), state::ArtifactState::Status::Failed);
    // The package of the earlier successful starts must be gone as well, or an installation could
    // take a path whose latest download failed.
    EXPECT_EQ(state.verified_package(), std::nullopt);
}

}  // namespace
}  // namespace qs::test
