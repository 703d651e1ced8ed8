// install_ccx and check_upia_available through the bridge, with the agent
// stand-in at the agent's locations under a temporary system root.

#include "bridge/bridge.hpp"
#include "extension/commands.hpp"
#include "extension/upia.hpp"
#include "install/standin_machine.hpp"

#include "support/core_harness.hpp"
#include "support/recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace qs {
namespace {

using namespace std::chrono_literals;
using test::slurp;
using test::spit;

const std::string kNotFound = "Adobe UPIA not found \u2014 ensure Adobe Creative Cloud is installed";

class InstallCcx : public ::testing::Test, public test::CoreHarness {
protected:
    // The agent's own limit stays the real one unless a test is about it: a
    // loaded machine can take more than a second to start the stand-in.
    explicit InstallCcx(std::chrono::milliseconds download_wait = 2s,
                        std::chrono::milliseconds agent_time_limit = extension::Tuning{}.agent_time_limit) {
        extension::Tuning tuning;
        tuning.download_wait = download_wait;
        tuning.agent_time_limit = agent_time_limit;
        extension::register_commands(table, tuning);
        events.attach(sink);
        spit(machine.working() / "QuorelStudio-VLD.ccx", "extension package");
        // As the download engine leaves it: verified, which completes the download.
        context.artifacts.ccx.set_verified(verified_at(machine.working() / "QuorelStudio-VLD.ccx"));
    }
    static state::VerifiedPackage verified_at(const std::filesystem::path& path) {
        return {path, 17, "0123456789abcdef0123456789abcdef", state::VerifiedPackage::Origin::Published};
    }
    ~InstallCcx() override { events.detach(sink); }

    // Runs install_ccx; returns the reply and the diagnostic lines.
    std::pair<std::string, std::string> install() {
        // The capture spans just this one call, so the returned text belongs to a single run.
        // GoogleTest allows one capture of standard output at a time, so it has to be ended before
        // install is called again.
        testing::internal::CaptureStdout();
        std::string reply = bridge.invoke_now("install_ccx", bridge::Json::object());
        return {reply, testing::internal::GetCapturedStdout()};
    }
    // Dumping a Json value, rather than joining strings, escapes quotes in the message, which the
    // texts that quote a path need.
    static std::string error(const std::string& message) {
        return bridge::Json{{"ok", false}, {"error", "Install error: " + message}}.dump();
    }
    // The agent stand-in at location 1, 2 or 3.
    std::filesystem::path put_agent(int location = 1) {
        // Locations count from 1 and the list from 0, so location 3 reads index 2. A location of 0
        // would wrap to a huge index and make at() throw.
        const auto at = extension::agent_locations().at(static_cast<std::size_t>(location - 1));
        std::filesystem::create_directories(at.parent_path());
        // Throws if something already has that name, so a test has to remove the old entry before
        // it puts an agent at the same location again.
        std::filesystem::create_symlink(machine.standins() / "UnifiedPluginInstallerAgent", at);
        return at;
    }
    // A hand-written agent at location 1.
    void put_agent_script(const std::string& script) {
        const auto at = extension::agent_locations().at(0);
        spit(at, script);
        // Replaces the whole mode with 0700; without an execute bit the script could not be
        // started.
        std::filesystem::permissions(at, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        // An event without a payload gives its bare name, others "name text". A payload that is
        // neither null nor a string makes get throw, which fails the test.
        for (const auto& e : sink.events()) out.push_back(e.name + (e.payload.is_null() ? "" : " " + e.payload.get<std::string>()));
        return out;
    }
    std::string registry() const {
        return slurp(machine.in_root("/Library/Application Support/Adobe/Extensions/installed.txt"));
    }

    test::StandinMachine machine;
    test::RecordingEventSink sink;
};

// The events and the printed text are compared in full, so a new, missing or reordered line fails
// here. Success needs both agent runs: the install with exit code 0, then a listing that contains
// the extension's name. No stderr line is expected, since the agent wrote nothing there.
TEST_F(InstallCcx, SuccessInstallsConfirmsAndSaysSo) {
    const auto agent = put_agent();
    const auto [reply, out] = install();
    EXPECT_EQ(reply, R"({"ok":true,"value":null})");
    EXPECT_EQ(stages(), (std::vector<std::string>{
                            "ccx-install-progress Locating Adobe UPIA...",
                            "ccx-install-progress Installing to Premiere Pro...",
                            "ccx-install-progress Waiting for Adobe plugin registration...",
                            "ccx-install-progress Verified Adobe plugin registration.",
                            "ccx-install-complete",
                        }));
    const auto package = machine.working() / "QuorelStudio-VLD.ccx";
    EXPECT_EQ(out, "[MINI-INSTALLER] UPIA install exit code: Some(0)\n"
                   "[MINI-INSTALLER] UPIA install stdout: Installing extension from " + package.string() +
                       "\nstatus = 0\nExtension 'Quorel Velamund' installed successfully\n"
                   "[MINI-INSTALLER] UPIA list exit code: Some(0)\n"
                   "[MINI-INSTALLER] UPIA list stdout: Installed extensions:\n"
                   "  1. Adobe Sample Panel  1.2.0  enabled\n"
                   "  2. Frame.io Companion  3.4.1  enabled\n"
                   "  3. Quorel Velamund  1.0.3  enabled\n"
                   "[MINI-INSTALLER] CCX installed via UPIA\n");
    EXPECT_EQ(registry(), "Quorel Velamund\t" + package.string() + "\n");
    EXPECT_TRUE(std::filesystem::exists(package));  // left in place
}

TEST_F(InstallCcx, DownloadStateDecidesBeforeAnythingElse) {
    put_agent();
    const std::pair<state::CcxDownloadStatus, std::string> cases[] = {
        {state::CcxDownloadStatus::not_started(), "Premiere Pro extension download was not started"},
        {state::CcxDownloadStatus::failed("HTTP error: 404"),
         "Premiere Pro extension download failed: HTTP error: 404"},
        {state::CcxDownloadStatus::pending(), "Premiere Pro extension download did not finish in time"},
    };
    for (const auto& [status, message] : cases) {
        context.ccx_download().set_status(status);
        EXPECT_EQ(install().first, error(message));
    }
    EXPECT_TRUE(sink.events().empty());
}

// A wait far longer than the test could take: ending well before it shows
// the change woke the waiter.
class InstallCcxLongWait : public InstallCcx {
protected:
    InstallCcxLongWait() : InstallCcx(120s) {}
};

TEST_F(InstallCcxLongWait, DownloadFinishingDuringTheWaitGoesOnAtOnce) {
    put_agent();
    context.ccx_download().set_status(state::CcxDownloadStatus::pending());
    const auto package = verified_at(machine.working() / "QuorelStudio-VLD.ccx");
    std::thread finisher([state = context.artifacts.ccx, package]() mutable {
        std::this_thread::sleep_for(300ms);
        state.set_verified(package);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(install().first, R"({"ok":true,"value":null})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // not the 120 s limit
    finisher.join();
}

TEST_F(InstallCcx, MissingPackageFailsBeforeLookingForTheAgent) {
    put_agent();
    std::filesystem::remove(machine.working() / "QuorelStudio-VLD.ccx");
    EXPECT_EQ(install().first, error("CCX file not found after download completed"));
    EXPECT_TRUE(sink.events().empty());

    // A file at the name that the engine never verified is not taken either:
    // what it verified (elsewhere) is gone.
    spit(machine.working() / "QuorelStudio-VLD.ccx", "extension package");
    context.artifacts.ccx.set_verified(verified_at(machine.working() / "elsewhere" / "QuorelStudio-VLD.ccx"));
    EXPECT_EQ(install().first, error("CCX file not found after download completed"));
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(InstallCcx, AgentInAFolderOtherAccountsCanChangeIsNotRun) {
    const auto agent = put_agent();
    const auto contents = agent.parent_path().parent_path();  // ".../UnifiedPluginInstallerAgent.app/Contents"
    // Writable by a group other than the superuser's and the administrators':
    // as the superuser, any other gid; otherwise this user's own group.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(contents.c_str(), static_cast<uid_t>(-1), 4299), 0);
    }
    for (const auto mode : {std::filesystem::perms::group_write, std::filesystem::perms::others_write}) {
        std::filesystem::permissions(contents, mode, std::filesystem::perm_options::add);
        EXPECT_EQ(install().first, error("Adobe UPIA at \"" + agent.string() + "\" is not run: \"" + contents.string() +
                                         "\" can be changed by other accounts."));
        std::filesystem::permissions(contents, mode, std::filesystem::perm_options::remove);
    }
    EXPECT_TRUE(std::filesystem::exists(machine.in_root("/Library/Application Support/Adobe/Extensions")) == false);
    EXPECT_EQ(install().first, R"({"ok":true,"value":null})");
}

// A missing agent is an ordinary false for check_upia_available but an error for install_ccx. The
// single event comes from the install, so the check reports no progress.
TEST_F(InstallCcx, NoAgentAnywhere) {
    EXPECT_EQ(bridge.invoke_now("check_upia_available", bridge::Json::object()), R"({"ok":true,"value":false})");
    EXPECT_EQ(install().first, error(kNotFound));
    EXPECT_EQ(stages(), std::vector<std::string>{"ccx-install-progress Locating Adobe UPIA..."});
}

TEST_F(InstallCcx, EachLocationIsFoundAndTheFirstWins) {
    // Going from last to first, each new agent comes ahead of those already there and has to be
    // the one found. Starting with location 1 would hide whether 2 and 3 are searched at all.
    for (int location : {3, 2, 1}) {
        const auto at = put_agent(location);
        EXPECT_EQ(bridge.invoke_now("check_upia_available", bridge::Json::object()), R"({"ok":true,"value":true})");
        EXPECT_EQ(extension::locate_agent(), at);
    }
    // Only the third: it is the one that runs.
    std::filesystem::remove(extension::agent_locations()[0]);
    std::filesystem::remove(extension::agent_locations()[1]);
    EXPECT_EQ(install().first, R"({"ok":true,"value":null})");
}

TEST_F(InstallCcx, AgentFailuresCarryItsOutput) {
    put_agent();
    const auto package = machine.working() / "QuorelStudio-VLD.ccx";
    test::EnvVar setting("QS_STANDIN_UPIA", "fail");
    auto [reply, out] = install();
    // The message is standard error, a line break, then standard output. Here standard error ends
    // with its own line break and standard output is empty, hence two at the end; in the
    // status-minus case standard error is empty, so the text starts with one.
    EXPECT_EQ(reply, error("UPIA installation failed: Error: could not install extension from " + package.string() +
                           " (code 52)\n\n"));
    EXPECT_NE(out.find("[MINI-INSTALLER] UPIA install exit code: Some(1)\n"), std::string::npos);
    EXPECT_NE(out.find("[MINI-INSTALLER] UPIA install stderr: Error: could not install"), std::string::npos);

    // Exit status 0 with "status = -" is a failure too.
    setting.set("status-minus");
    std::tie(reply, out) = install();
    EXPECT_EQ(reply, error("UPIA installation failed: \nInstalling extension from " + package.string() +
                           "\nstatus = -402 (Installation failed: the extension signature could not be verified)\n"));
    EXPECT_EQ(out.find("stderr"), std::string::npos);  // empty standard error is not printed

    setting.set("list-fail");
    EXPECT_EQ(install().first, error("UPIA list failed: Error: could not read the extension registry\n\n"));
}

TEST_F(InstallCcx, InstalledButNotListedIsAFailureAfterOneListing) {
    put_agent();
    test::EnvVar setting("QS_STANDIN_UPIA", "unlisted");
    const auto package = machine.working() / "QuorelStudio-VLD.ccx";
    const auto [reply, out] = install();
    // Unlike the other failures, this one quotes standard output without its final line break.
    EXPECT_EQ(reply, error("UPIA finished but Adobe plugin registration did not show the extension.\n"
                           "Installing extension from " + package.string() +
                           "\nstatus = 0\nExtension 'Quorel Velamund' installed successfully"));
    EXPECT_EQ(stages().back(), "ccx-install-progress Waiting for Adobe plugin registration...");
    std::size_t listings = 0;
    // Counts the listings by their exit code lines, moving one character past each hit so that the
    // same one isn't found twice.
    for (auto at = out.find("UPIA list exit code"); at != std::string::npos; at = out.find("UPIA list exit code", at + 1))
        ++listings;
    EXPECT_EQ(listings, 1u);
    EXPECT_NE(out.find("[MINI-INSTALLER] UPIA list did not contain 'Quorel Velamund' after 1 attempt(s). Last stdout: "
                       "Installed extensions:\n"),
              std::string::npos);
    EXPECT_EQ(registry(), "Quorel Velamund\t" + package.string() + "\n");  // stays installed
}

class InstallCcxShortAgentLimit : public InstallCcx {
protected:
    InstallCcxShortAgentLimit() : InstallCcx(2s, 1s) {}
};

TEST_F(InstallCcxShortAgentLimit, AgentThatCannotRunOrNeverEnds) {
    // Something at the location that is not a program.
    const auto at = extension::agent_locations()[0];
    spit(at, "not a program");
    std::filesystem::permissions(at, std::filesystem::perms::owner_read);
    auto [reply, out] = install();
    EXPECT_EQ(reply, error("failed to run UPIA: Permission denied"));
    EXPECT_EQ(out, "");

    std::filesystem::remove(at);
    put_agent();
    test::EnvVar hang("QS_STANDIN_UPIA", "hang");
    const auto start = std::chrono::steady_clock::now();
    std::tie(reply, out) = install();
    EXPECT_EQ(reply, error("failed to run UPIA: it did not finish within 1 seconds and was stopped"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(InstallCcx, AgentEndedBySignalHasNoExitCode) {
    // $$ is the shell's own process id, so the script kills itself after printing a line that
    // looks like success. Having no exit code has to outweigh that line.
    put_agent_script("#!/bin/sh\necho 'status = 0'\nkill -9 $$\n");
    const auto [reply, out] = install();
    EXPECT_EQ(reply, error("UPIA installation failed: \nstatus = 0\n"));
    EXPECT_EQ(out, "[MINI-INSTALLER] UPIA install exit code: None\n[MINI-INSTALLER] UPIA install stdout: status = 0\n");
}

}  // namespace
}  // namespace qs
