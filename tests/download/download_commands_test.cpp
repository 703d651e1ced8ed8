// The two commands through the bridge, with a temporary HOME.

#include "download_harness.hpp"

#include "bridge/bridge.hpp"
#include "download/commands.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qs::test {

using bridge::Json;

namespace {

using namespace std::chrono_literals;

// Calls the commands by name through the bridge, as JSON in and JSON text out, and then looks at
// what they left in the harness: the extension's state in ccx_, the events in sink_, the counters
// in progress_, the requests at server_ and the files under cache(). Replies are compared as whole
// strings, so key order and number format are part of what is tested. A start may return while its
// transfer still runs in the background, so tests wait for it to settle and for tasks_ to go idle
// before they compare events or files.
class DownloadCommands : public DownloadHarness {
protected:
    // The members below are initialized before this body runs, so HOME and the two override
    // variables already have their test values when the commands are registered.
    DownloadCommands() {
        core_.settings.storage_base_url = server_.base_url();
        core_.settings.extra_ca_file = server_.ca_file();
        download::register_commands(core_.table, tuning_);
    }

    std::string call(const std::string& name, const Json& args) { return core_.bridge.invoke_now(name, args); }
    std::string start(bool installer, bool ccx) {
        return call("start_installer_download", {{"includeInstaller", installer}, {"includeCcx", ccx}});
    }
    // Built from dir_ and not from HOME, so it still names the usual folder in tests that point
    // HOME elsewhere.
    std::filesystem::path cache() const { return dir_ / "home/Library/Caches/com.quorel.studio.mini-installer"; }
    // The checksum route computes its digest from the same file the package route serves, so the
    // two agree whatever the size.
    void serve_ccx(std::size_t size) {
        const auto payload = dir_ / "ccx.bin";
        write_payload(payload, size, 11);
        server_.route(kCcxPath, Json::array({{{"file", payload.string()}}}));
        server_.route(kCcxMd5Path, Json::array({{{"md5_of", payload.string()}}}));
    }

    EnvVar home_{"HOME", (dir_ / "home").string()};
    // Both overrides begin without a value; a path set in the caller's shell would otherwise
    // replace the downloads with local copies.
    EnvVar local_installer_{"QS_LOCAL_INSTALLER_PATH", std::nullopt};
    EnvVar local_ccx_{"QS_LOCAL_CCX_PATH", std::nullopt};
};

TEST_F(DownloadCommands, StartUpCallDownloadsTheInstallerAndLeavesTheExtensionNotStarted) {
    const auto payload = serve_installer(150'000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(true, false), R"({"ok":true,"value":null})");
    // Capture ends as soon as the call returns, so the line must be printed by the command itself
    // and not later by the background transfer.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[MINI-INSTALLER] Downloading installer from: " + server_.base_url() + kPkgPath + "\n");
    // Read before the transfer has been waited for: the extension's state is settled within the
    // call.
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::not_started());
    ASSERT_TRUE(wait_settled(installer()));
    tasks_.wait_idle();
    EXPECT_EQ(milestones(sink_.events()),
              (std::vector<std::string>{
                  R"(download-progress {"total_bytes":150000,"downloaded_bytes":150000,"percent":100.0,"speed_bps":0})",
                  "download-verifying null", "download-complete null"}));
    EXPECT_EQ(read_file(cache() / "QuorelStudioInstaller.pkg"), read_file(payload));
    EXPECT_EQ(call("get_download_progress", Json::object()),
              R"({"ok":true,"value":{"total_bytes":150000,"downloaded_bytes":150000,"percent":100.0,"speed_bps":0}})");
}

TEST_F(DownloadCommands, ConfigurationCallDownloadsTheExtension) {
    serve_ccx(60'000);
    EXPECT_EQ(start(false, true), R"({"ok":true,"value":null})");
    ASSERT_TRUE(wait_settled(ccx()));
    tasks_.wait_idle();
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_EQ(sink_.named("ccx-download-complete").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(cache() / "QuorelStudio-VLD.ccx"));
    // The shared counters follow the installer only; an extension download of 60,000 bytes leaves
    // the total at zero.
    EXPECT_EQ(progress_->total.load(), 0u);
}

TEST_F(DownloadCommands, NothingRequestedSetsNotStartedAndPrintsNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(false, false), R"({"ok":true,"value":null})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::not_started());
    EXPECT_TRUE(sink_.events().empty());
    EXPECT_TRUE(server_.requests().empty());
    // With a total of zero the percentage is reported as 0.0, so the command has to handle the
    // division by zero.
    EXPECT_EQ(call("get_download_progress", Json::object()),
              R"({"ok":true,"value":{"total_bytes":0,"downloaded_bytes":0,"percent":0.0,"speed_bps":0}})");
}

TEST_F(DownloadCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
    // One wrong key spelling and one number where a boolean is expected; both errors must name the
    // expected key.
    for (const Json& args : {Json{{"include_installer", true}, {"includeCcx", false}},
                             Json{{"includeInstaller", 1}, {"includeCcx", false}}}) {
        const Json reply = Json::parse(call("start_installer_download", args));
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_NE(reply["error"].get<std::string>().find("includeInstaller"), std::string::npos);
    }
    // Still pending: a refused call changes nothing, whereas a valid call that requests nothing
    // would have set not_started.
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::pending());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadCommands, ProgressIsReadFromTheSharedCounters) {
    // The total comes first, then the bytes done: 50,000,000 of 200,000,000 gives 25.0 percent.
    progress_->set(200'000'000, 50'000'000);
    EXPECT_EQ(call("get_download_progress", Json::object()),
              R"({"ok":true,"value":{"total_bytes":200000000,"downloaded_bytes":50000000,"percent":25.0,"speed_bps":0}})");
}

TEST_F(DownloadCommands, LocalOverridesAreUsedOnlyWhenTheyNameSomething) {
    struct Case {
        const char* name;
        std::optional<std::string> installer;  // QS_LOCAL_INSTALLER_PATH
        std::optional<std::string> ccx;        // QS_LOCAL_CCX_PATH
        bool installer_local;
        bool ccx_local;
    };
    const auto local = dir_ / "local.bin";
    write_payload(local, 1234, 9);
    // An empty variable, a path that does not exist and bytes that are not valid UTF-8 each fall
    // back to the server without failing the start. The two variables are judged separately, so
    // one artifact can be local while the other is downloaded.
    const Case cases[] = {
        {"both local", local.string(), local.string(), true, true},
        {"empty installer variable", std::string(), local.string(), false, true},
        {"extension variable names nothing", local.string(), (dir_ / "nothing").string(), true, false},
        {"invalid UTF-8", std::string("\xff\xfe"), std::nullopt, false, false},
    };
    // Three different sizes, 1234 local, 2000 and 3000 served, so the size of the cached file
    // tells where it came from.
    serve_installer(2'000);
    serve_ccx(3'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy left by the previous case could pass its checksum and be kept, and the package
        // request counted below would then be missing.
        std::filesystem::remove_all(dir_ / "home");
        EnvVar a("QS_LOCAL_INSTALLER_PATH", c.installer);
        EnvVar b("QS_LOCAL_CCX_PATH", c.ccx);
        // The server's request list grows over all cases, so only entries past this length belong
        // to the current one.
        const auto before = server_.requests();
        testing::internal::CaptureStdout();
        EXPECT_EQ(start(true, true), R"({"ok":true,"value":null})");
        const std::string out = testing::internal::GetCapturedStdout();
        tasks_.wait_idle();
        EXPECT_EQ(out.find("Using local installer: " + local.string()) != std::string::npos, c.installer_local);
        EXPECT_EQ(out.find("Using local CCX: " + local.string()) != std::string::npos, c.ccx_local);
        const auto after = server_.requests();
        std::size_t pkg = 0, ccx = 0;
        for (std::size_t i = before.size(); i < after.size(); ++i) {
            pkg += after[i]["path"] == kPkgPath;
            ccx += after[i]["path"] == kCcxPath;
        }
        EXPECT_EQ(pkg, c.installer_local ? 0u : 1u);
        EXPECT_EQ(ccx, c.ccx_local ? 0u : 1u);
        EXPECT_EQ(std::filesystem::file_size(cache() / "QuorelStudioInstaller.pkg"), c.installer_local ? 1234u : 2000u);
        EXPECT_EQ(std::filesystem::file_size(cache() / "QuorelStudio-VLD.ccx"), c.ccx_local ? 1234u : 3000u);
        EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    }
}

TEST_F(DownloadCommands, FailedInstallerStartLeavesTheExtensionStateAlone) {
    write_payload(dir_ / "not-a-folder", 1);
    // HOME is now a regular file, so no folder can be created beneath it and the installer's start
    // fails with the system's "Not a directory".
    EnvVar home("HOME", (dir_ / "not-a-folder").string());
    // Puts a finished extension in place directly, so that the failing call has a completed state
    // it could wrongly overwrite.
    ccx_.artifact().set_verified({cache() / "QuorelStudio-VLD.ccx", 3'000, std::string(32, '0'),
                                  state::VerifiedPackage::Origin::Published});
    EXPECT_EQ(start(true, true), R"({"ok":false,"error":"IO error: Not a directory"})");
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_TRUE(sink_.events().empty());
}

TEST_F(DownloadCommands, AStartThatFailsBeforeTheExtensionMarksItFailedUnlessItWasEverStarted) {
    write_payload(dir_ / "not-a-folder", 1);
    EnvVar home("HOME", (dir_ / "not-a-folder").string());
    // The installer fails first, so the extension is never reached. Nobody had requested it
    // before, so it takes over the installer's error.
    EXPECT_EQ(start(true, true), R"({"ok":false,"error":"IO error: Not a directory"})");
    // install_ccx then ends at once with the cause instead of waiting out its limit.
    EXPECT_EQ(ccx_.wait_for_download(std::chrono::seconds(300)),
              state::CcxWaitOutcome::failed("IO error: Not a directory"));
    // A download an earlier call started is its own to settle.
    ccx_.mark_requested();
    // The same failure as above, but now the extension counts as requested, so its state stays
    // pending and is not turned into failed.
    EXPECT_EQ(start(true, true), R"({"ok":false,"error":"IO error: Not a directory"})");
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::pending());
}

TEST_F(DownloadCommands, FailedExtensionStartMarksTheExtensionFailed) {
    write_payload(dir_ / "not-a-folder", 1);
    EnvVar home("HOME", (dir_ / "not-a-folder").string());
    EXPECT_EQ(start(false, true), R"({"ok":false,"error":"IO error: Not a directory"})");
    // install_ccx then ends at once with the cause instead of waiting out its limit.
    ASSERT_EQ(ccx_.current_status(), state::CcxDownloadStatus::failed("IO error: Not a directory"));
    EXPECT_EQ(ccx_.wait_for_download(std::chrono::seconds(300)),
              state::CcxWaitOutcome::failed("IO error: Not a directory"));
}

TEST_F(DownloadCommands, AnInstallerOnlyCallDoesNotUndoAnExtensionRequestMadeMeanwhile) {
    // The first call is held in its cached-copy check while the second asks
    // for the extension and gets it.
    const auto payload = serve_installer(40'000);
    // The checksum answer is held until the test releases "check". With a valid copy in the cache,
    // the first call stays inside its check until then.
    server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}, {"hold_head", "check"}}}));
    std::filesystem::create_directories(cache());
    std::filesystem::copy_file(payload, cache() / "QuorelStudioInstaller.pkg");
    serve_ccx(5'000);

    std::string first_reply;
    // Needs its own thread because the cached copy is checked inside the call, which blocks while
    // the answer is held. The reply is read only after join.
    std::thread first([&] { first_reply = start(true, false); });
    // This event shows that the first call has reached its check; the second call must not start
    // earlier, or the overlap would not be tested.
    ASSERT_TRUE(sink_.wait_for("download-verifying", 10s));
    EXPECT_EQ(start(false, true), R"({"ok":true,"value":null})");
    ASSERT_TRUE(wait_settled(ccx()));
    server_.release("check");
    first.join();
    tasks_.wait_idle();

    EXPECT_EQ(first_reply, R"({"ok":true,"value":null})");
    // The first call returns last and did not ask for the extension. Had it written not_started at
    // its end, the completed download would be lost here.
    EXPECT_EQ(ccx_.current_status(), state::CcxDownloadStatus::completed());
    EXPECT_EQ(sink_.named("download-complete").size(), 1u);
}

}  // namespace
}  // namespace qs::test
