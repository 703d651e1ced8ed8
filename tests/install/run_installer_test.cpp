// run_installer through the bridge, with the stand-ins for osascript and the
// package installer running for real under a temporary system root.

#include "bridge/bridge.hpp"
#include "download/file_digest.hpp"
#include "install/commands.hpp"
#include "install/privileged_script.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "standin_machine.hpp"
#include "system/running_product.hpp"

#include "support/needs.hpp"
#include "support/core_harness.hpp"
#include "support/recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <thread>

namespace qs {

using bridge::Json;

namespace {

using namespace std::chrono_literals;
using test::mode_of;
using test::slurp;
using test::spit;

constexpr const char* kSupport = "/Library/Application Support/Quorel/Quorel Studio";
const std::string kFullDiskAccess =
    "Installation failed: the selected content location cannot be written to. On macOS, external drives may "
    "require granting Full Disk Access to the installer in System Settings > Privacy & Security. Try choosing a "
    "location on your main drive.";

// Holds all six fields on purpose: leaving one out is an argument error, not a choice of "off".
Json all_choices() {
    return Json{{"standalone", true}, {"vst2", true}, {"vst3", true}, {"au", true}, {"aax", true}, {"premiere_ccx", true}};
}

// Gives the same form as event_outline(), the event name, a space and the JSON text, so expected
// and received events compare as plain strings.
std::string progress(const char* phase, const std::string& message) {
    return std::string("installer-progress ") + Json{{"phase", phase}, {"message", message}}.dump();
}
// The event that tells how an installation failed, and whether a retry finds the package.
Json failure_payload(const char* phase, const std::string& message, const char* kind, bool package_kept) {
    return Json{{"phase", phase}, {"message", message}, {"kind", kind}, {"package_kept", package_kept}};
}
// A failure event says whether the package was kept, because that decides if the user can try
// again without a new download.
std::string failed(const std::string& message, const char* kind, bool package_kept) {
    return std::string("installer-progress ") + failure_payload("error", message, kind, package_kept).dump();
}
// A check made as the user refused: the one event, before anything is written or asked.
std::string preflight_failed(const std::string& message, const char* check, bool retry_helps) {
    // A preflight refusal leaves the package in place, so package_kept is fixed to true. Two
    // fields come on top of the usual failure: which check refused, and whether trying again can
    // help.
    Json payload = failure_payload("error", message, "preflight", true);
    payload["check"] = check;
    payload["retry_helps"] = retry_helps;
    return std::string("installer-progress ") + payload.dump();
}
const std::string kPreparing = progress("installing", "Preparing installation...");
const std::string kInstalling = progress("installing", "Installing Quorel Studio. You may be asked for your password.");

// Notes whether the questionnaire file exists when the completion event comes.
struct CompletionWitness : bridge::EventSink {
    std::filesystem::path questionnaire;
    // Atomic because events can be delivered on the thread that runs the installation while the
    // test's own thread reads the flag.
    std::atomic<bool> recorded_before_complete{false};
    void deliver(std::string_view name, const std::string& payload) override {
        // The quotes belong to the search: they match the phase "complete" and not the word inside
        // the message "Installation complete!".
        if (name == "installer-progress" && payload.find("\"complete\"") != std::string::npos)
            recorded_before_complete = std::filesystem::exists(questionnaire);
    }
};

class RunInstaller : public ::testing::Test, public test::CoreHarness {
protected:
    RunInstaller() {
        settings.package_team_id = "QUORELDEMO";
        install::register_commands(table);
        events.attach(sink);
        events.attach(witness);
        // Set before any command runs, so the witness already has its path when the first event
        // arrives.
        witness.questionnaire = questionnaire();
    }
    ~RunInstaller() override {
        // Both sinks are members of this class and are destroyed before the base class parts, so
        // they are taken off the event list while they still exist.
        events.detach(witness);
        events.detach(sink);
    }

    std::string run(Json args) { return bridge.invoke_now("run_installer", args); }
    // A package as the download engine leaves it: in place and recorded as verified.
    void put_package(std::vector<std::string> options = {}) {
        // The package must be complete before it is recorded: size and digest are read from the
        // file as it stands here, and later changes to it count as tampering.
        machine.make_package(machine.package(), std::move(options));
        context.artifacts.installer.set_verified({machine.package(), std::filesystem::file_size(machine.package()),
                                                  download::file_md5_hex(machine.package()),
                                                  state::VerifiedPackage::Origin::Published});
    }
    Json args_with(const Json& location) {
        Json args{{"choices", all_choices()}, {"persona", "composer"}};
        // A discarded JSON value means that the key is left out altogether, which is a different
        // request from sending null.
        if (!location.is_discarded()) args["contentLocation"] = location;
        return args;
    }
    // The reply of a refused command. The text carries its own prefix, "Install error: " or
    // "Download error: ", depending on the kind of error.
    static std::string error(const std::string& text) { return Json{{"ok", false}, {"error", text}}.dump(); }

    // Every event as "name payload", the log event as "installer-log".
    std::vector<std::string> event_outline() const {
        std::vector<std::string> out;
        for (const auto& e : sink.events())
            out.push_back(e.name == "installer-log" ? e.name : e.name + " " + e.payload.dump());
        return out;
    }
    std::vector<std::string> log_lines() const {
        const auto logs = sink.named("installer-log");
        // One log event per test is expected. With none or several the list is empty, so tests
        // that look for a line fail rather than read the wrong log.
        return logs.size() == 1 ? logs[0].payload.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
    std::filesystem::path support() const { return machine.in_root(kSupport); }
    std::filesystem::path questionnaire() const {
        return machine.home() / "Library/Application Support/Quorel/Quorel Studio/questionnaire.json";
    }
    std::vector<std::string> receipts() const {
        std::vector<std::string> names;
        // With the error code given, a missing receipts folder yields an empty list, which is how
        // tests see that nothing was installed.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(machine.in_root("/var/db/receipts"), ec))
            names.push_back(e.path().stem().string());
        // A directory is read in no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The argument states what should have happened to the package. With false the package must
    // still be there and be the only entry in the working folder; with true the folder must be
    // empty.
    bool working_files_gone(bool package_too) const {
        const bool package = std::filesystem::exists(machine.package());
        return !std::filesystem::exists(machine.working() / "QuorelStudioInstaller.choicechanges.xml") &&
               std::distance(std::filesystem::directory_iterator(machine.working()), {}) == (package ? 1 : 0) &&
               package == !package_too;
    }

    test::StandinMachine machine;
    test::RecordingEventSink sink;
    CompletionWitness witness;
};

// The full path with one component switched off, checked from the reply down to the modes of the
// folders made on the way.
TEST_F(RunInstaller, SuccessInstallsTheChosenComponentsAndRecordsEverything) {
    put_package();
    const auto location = machine.scratch() / "Sound Library";
    // Spaces in front and a no-break space at the end: the record further down must hold the
    // trimmed path, while the space inside "Sound Library" stays.
    Json args = args_with("  " + location.string() + " \u00A0");
    // Switched off, so its receipt must be missing from the list below, while the standalone, AU,
    // VST2 and VST3 receipts are there.
    args["choices"]["aax"] = false;

    EXPECT_EQ(run(args), R"({"ok":true,"value":null})");

    // The log comes before the completion, so the page already has the lines when it hears that
    // the installation is over.
    EXPECT_EQ(event_outline(), (std::vector<std::string>{kPreparing, kInstalling, "installer-log",
                                                         progress("complete", "Installation complete!")}));
    const auto lines = log_lines();
    // Output and log file hold the same lines: each is listed once, split
    // at the carriage returns AppleScript hands back.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "installer: The install was successful."), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "installer: Package name is Quorel Studio"), 1);
    for (const auto& line : lines) EXPECT_EQ(line.find('\r'), std::string::npos) << line;

    EXPECT_EQ(receipts(), (std::vector<std::string>{"com.Quorel.QuorelStudio.AU", "com.Quorel.QuorelStudio.Standalone",
                                                    "com.Quorel.QuorelStudio.VST2", "com.Quorel.QuorelStudio.VST3"}));
    EXPECT_TRUE(std::filesystem::exists(machine.in_root("/Applications/Quorel/Quorel Studio/QuorelStudio.app/Contents/MacOS/Quorel Studio")));
    EXPECT_EQ(slurp(support() / "samplesPath.txt"), location.string());
    EXPECT_EQ(mode_of(support() / "samplesPath.txt"), 0664u);
    struct stat record_file {};
    // lstat looks at the entry itself; a link put in the record's place would not pass as the
    // user's own file.
    ASSERT_EQ(::lstat((support() / "samplesPath.txt").c_str(), &record_file), 0);
    EXPECT_EQ(record_file.st_uid, ::getuid());  // the installing user's
    EXPECT_EQ(mode_of(support()), 01777u);  // no other account can rename over it
    // Open to all accounts, unlike the product's parent folder, which has to stay at 0755.
    EXPECT_EQ(mode_of(location / "Factory Assets"), 0777u);
    EXPECT_EQ(mode_of(support().parent_path()), 0755u);  // not open to other accounts
    // Nothing left beside the folder by the rename into it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(support().parent_path()), {}), 1);
    EXPECT_TRUE(working_files_gone(/*package_too=*/true));

    const Json record = Json::parse(slurp(questionnaire()));
    EXPECT_EQ(record["persona"], "composer");
    // The answer must be on disk before the completion is announced, since the page may react to
    // that event at once.
    EXPECT_TRUE(witness.recorded_before_complete);
    EXPECT_TRUE(crash.messages().empty());
}

TEST_F(RunInstaller, WithoutAVerifiedPackageNothingIsHashedOrRun) {
    // A file at the name that the engine never verified is not "whatever is there".
    machine.make_package(machine.package());
    const std::string message = "Installer package not found. Download may have failed.";
    // The reply has the "Install error: " prefix, while the event and the crash report carry the
    // bare message.
    EXPECT_EQ(run(args_with(machine.scratch().string())), error("Install error: " + message));
    EXPECT_EQ(event_outline(), (std::vector<std::string>{failed(message, "verification", false)}));
    ASSERT_EQ(crash.messages().size(), 1u);
    EXPECT_EQ(crash.messages()[0].text, "installation failed at package check: " + message);
    EXPECT_EQ(crash.messages()[0].level, crash::Level::Error);
    // No process was started, hence "none" for the exit code and an empty log.
    EXPECT_EQ(crash.messages()[0].extras, (crash::Extras{{"kind", "verification"},
                                                         {"step", "package check"},
                                                         {"exit_code", "none"},
                                                         {"installer_log", ""}}));
    EXPECT_FALSE(std::filesystem::exists(support()));
}

TEST_F(RunInstaller, WithoutAContentLocationTheRecordedOneStaysAsItWas) {
    // A record from an earlier installation, which a run without a new location has to leave
    // alone.
    spit(support() / "samplesPath.txt", "/Volumes/Old");
    const Json nothing = Json(Json::value_t::discarded);
    // A missing key, null, an empty string and blanks alone all mean "no location given" and none
    // of them is an error.
    for (const Json& location : {nothing, Json(nullptr), Json(""), Json(" \t ")}) {
        put_package();
        EXPECT_EQ(run(args_with(location)), R"({"ok":true,"value":null})") << location.dump();
        EXPECT_EQ(slurp(support() / "samplesPath.txt"), "/Volumes/Old");
        // The record is the folder's one entry, so no half-written file was left beside it either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(support()), {}), 1);
    }
}

// Relative paths, an unexpanded "~" and control characters are turned down by looking at the text
// alone, before a folder is made or a tool is started.
TEST_F(RunInstaller, ImpossibleContentLocationsAreRefusedBeforeAnythingRuns) {
    put_package();
    const std::pair<std::string, std::string> cases[] = {
        {"Samples", "it must be an absolute folder path."},
        {"~/Samples", "it must be an absolute folder path."},
        {machine.scratch().string() + "/a\nb", "it must not contain line breaks or other control characters."},
        {machine.scratch().string() + "/a\rb", "it must not contain line breaks or other control characters."},
        {machine.scratch().string() + "/a\x1b[0m", "it must not contain line breaks or other control characters."},
    };
    for (const auto& [location, reason] : cases) {
        EXPECT_EQ(run(args_with(location)), error("Install error: Invalid content location: " + reason)) << location;
        // The package is reported as kept, so the user can correct the path and go on without a
        // download.
        EXPECT_EQ(event_outline().back(), failed("Invalid content location: " + reason, "location", true));
    }
    // Five cases, five events: not even the "Preparing installation..." event goes out for a
    // refused location.
    EXPECT_EQ(sink.events().size(), std::size(cases));  // one each, nothing else
    EXPECT_TRUE(std::filesystem::exists(machine.package()));
    EXPECT_FALSE(std::filesystem::exists(machine.working() / "QuorelStudioInstaller.choicechanges.xml"));
    EXPECT_FALSE(std::filesystem::exists(support()));
}

TEST_F(RunInstaller, BadChoicesAreAnArgumentErrorAndNothingIsWritten) {
    put_package();
    Json args = args_with(nullptr);
    // A missing field is not read as false; the error names the field.
    args["choices"].erase("aax");
    EXPECT_EQ(run(args), error("invalid args `choices` for command `run_installer`: missing field `aax`"));
    // Choices may also come as an array, but then it needs exactly six booleans; three are refused
    // with the count in the message.
    args["choices"] = Json::array({true, true, true});
    EXPECT_EQ(run(args), error("invalid args `choices` for command `run_installer`: expected an array of 6 booleans, "
                               "got 3 elements"));
    // The arguments are read before the installation begins, so the reply is the one sign of the
    // error and no event is sent.
    EXPECT_TRUE(sink.events().empty());
    EXPECT_FALSE(std::filesystem::exists(machine.working() / "QuorelStudioInstaller.choicechanges.xml"));
}

TEST_F(RunInstaller, CancelledPromptKeepsTheVerifiedPackageAndReportsNothing) {
    put_package();
    test::EnvVar cancel("QS_STANDIN_OSASCRIPT", "cancel");
    EXPECT_EQ(run(args_with(machine.scratch().string() + "/Lib")), error("Install error: Installation cancelled by user"));
    const std::string cancelled =
        "installer-progress " + failure_payload("cancelled", "Installation was cancelled.", "cancelled", true).dump();
    // The log is still delivered, followed by a phase of its own: "cancelled" and not "error".
    EXPECT_EQ(event_outline(), (std::vector<std::string>{kPreparing, kInstalling, "installer-log", cancelled}));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_lines()[0].find("User canceled. (-128)"), std::string::npos);
    EXPECT_TRUE(working_files_gone(/*package_too=*/false));
    // Cancelling is the user's decision and no fault, so nothing goes to the crash reports, and no
    // questionnaire answer is recorded.
    EXPECT_TRUE(crash.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(questionnaire()));
    EXPECT_FALSE(std::filesystem::exists(support()));
}

TEST_F(RunInstaller, UnavailableScriptingIsReportedAndKeepsThePackage) {
    put_package();
    test::EnvVar unavailable("QS_STANDIN_OSASCRIPT", "unavailable");
    const std::string message =
        "Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the installer again.";
    EXPECT_EQ(run(args_with(nullptr)), error("Install error: " + message));
    EXPECT_EQ(sink.events().back().payload, failure_payload("error", message, "scripting-unavailable", true));
    EXPECT_TRUE(working_files_gone(/*package_too=*/false));
    ASSERT_EQ(crash.messages().size(), 1u);
    const std::string said = "osascript: can't open default scripting component.";
    // The user reads advice on what to do, while the report keeps osascript's own words. Its exit
    // code is osascript's status, as the error ends in no number in brackets.
    EXPECT_EQ(crash.messages()[0].text, "installation failed at osascript: " + said);
    EXPECT_EQ(crash.messages()[0].extras, (crash::Extras{{"kind", "scripting-unavailable"},
                                                         {"step", "osascript"},
                                                         {"exit_code", "1"},
                                                         {"installer_log", said}}));
}

// Makes a folder unwritable for the test's lifetime: immutable for the
// superuser (whom permission bits do not stop), read-only for anyone else.
class Unwritable {
public:
    explicit Unwritable(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        // For an ordinary account permission bits are enough: read and search stay allowed,
        // writing does not.
        if (::geteuid() != 0) {
            std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            applied_ = true;
            return;
        }
        try {
            // Both flags follow chattr's success. A file system without the immutable flag leaves
            // them false, and so does a machine without chattr, where run_process throws.
            immutable_ = applied_ = platform::run_process({"chattr", "+i", dir_.string()}).success();
        } catch (const std::system_error&) {
        }
    }
    ~Unwritable() {
        // The flag has to come off first: while the folder is immutable, neither its mode nor its
        // contents can change, and the temporary folder could not be removed.
        if (immutable_) (void)platform::run_process({"chattr", "-i", dir_.string()});
        std::error_code ec;
        // The error code keeps this from throwing inside a destructor.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    }
    // To be asked before relying on the folder, since the constructor does not report failure by
    // itself.
    bool applied() const { return applied_; }

private:
    std::filesystem::path dir_;
    bool applied_ = false;
    bool immutable_ = false;
};

TEST_F(RunInstaller, UnwritableContentLocationIsRefusedBeforeThePrompt) {
    put_package();
    // Lives until the end of the test and is destroyed before the fixture, so the folder can be
    // written to again when the machine's files are cleared away.
    const Unwritable locked(machine.scratch() / "Locked");
    if (!locked.applied())
        QS_SKIP_OR_FAIL_IN_CI() << "chattr cannot make a folder immutable on this file system, and the superuser "
                                   "writes through permission bits";
    // A folder that does not exist yet inside the locked one, so what matters is whether the
    // parent allows it to be made.
    const std::string location = (machine.scratch() / "Locked" / "Samples").string();
    const std::string message =
        "Cannot write to \"" + location +
        "\". On macOS, external drives may require granting Full Disk Access to the installer in System Settings > "
        "Privacy & Security. Alternatively, choose a location on your main drive.";

    EXPECT_EQ(run(args_with(location)), error("Install error: " + message));
    // The refusal is the single event; the "Preparing installation..." one is missing because the
    // location is tried first.
    EXPECT_EQ(event_outline(), (std::vector<std::string>{failed(message, "location", true)}));
    EXPECT_TRUE(receipts().empty());
    EXPECT_TRUE(working_files_gone(/*package_too=*/false));
    EXPECT_TRUE(crash.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(support()));
}

// The "Factory Assets" folder is made as the user before the password
// prompt: one that cannot be made is a location failure that keeps the
// package, and the retry after the user cleared the way needs no download.
TEST_F(RunInstaller, FactoryAssetsThatCannotBeMadeIsRefusedBeforeThePrompt) {
    put_package();
    const auto location = machine.scratch() / "Library";
    // A plain file under the folder's name: the location itself can be written to, and only the
    // last step, making the folder, fails.
    spit(location / "Factory Assets", "a file in the way");

    const std::string reply = run(args_with(location.string()));
    const std::string text = Json::parse(reply)["error"];
    // The system's reason follows the colon and differs between systems, so the test asks for the
    // fixed start and for something after it.
    const std::string prefix = "Install error: Installation failed: the folder \"" +
                               (location / "Factory Assets").string() + "\" could not be made: ";
    EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
    // Cuts off the 15 characters of "Install error: ", which the reply has and the event has not.
    EXPECT_EQ(event_outline(), (std::vector<std::string>{failed(text.substr(15), "location", true)}));
    EXPECT_TRUE(receipts().empty());
    EXPECT_FALSE(std::filesystem::exists(support())) << "nothing recorded";
    EXPECT_FALSE(std::filesystem::exists(questionnaire()));
    EXPECT_TRUE(working_files_gone(/*package_too=*/false));
    EXPECT_TRUE(crash.messages().empty()) << "the user's to settle";

    std::filesystem::remove(location / "Factory Assets");
    // Installs with the package from the first attempt; put_package() is not called again.
    EXPECT_EQ(run(args_with(location.string())), R"({"ok":true,"value":null})");
    EXPECT_EQ(mode_of(location / "Factory Assets"), 0777u);
    EXPECT_FALSE(receipts().empty());
}

// Once the package installer succeeded the product is installed: a folder
// taken away meanwhile is a warning on the completion, never a failure.
TEST_F(RunInstaller, FactoryAssetsTakenAwayDuringTheInstallationIsACompletionWithAWarning) {
    put_package();
    const auto location = machine.scratch() / "Library";
    const auto folder = location / "Factory Assets";
    machine.replace_tool("/usr/bin/osascript", "#!/bin/sh\nrmdir '" + folder.string() + "' && echo x > '" +
                                                   folder.string() + "' || exit 9\nexec '" +
                                                   machine.real_tool("osascript") + "' \"$@\"\n");

    EXPECT_EQ(run(args_with(location.string())), R"({"ok":true,"value":null})");
    const auto progressed = sink.named("installer-progress");
    ASSERT_FALSE(progressed.empty());
    const Json last = progressed.back().payload;
    EXPECT_EQ(last["phase"], "complete");
    EXPECT_EQ(last["message"], "Installation complete!");
    // Read with a default, so a completion without a warning fails the comparison below instead of
    // throwing.
    const std::string warning = last.value("warning", "");
    const std::string said = "The folder \"" + folder.string() + "\" could not be made: ";
    EXPECT_TRUE(warning.starts_with(said)) << warning;
    EXPECT_TRUE(warning.ends_with(". Create it yourself: Quorel Studio keeps its factory sound library there."))
        << warning;

    EXPECT_FALSE(receipts().empty());
    // The installation did everything else it had to: receipts, the record of the location and the
    // questionnaire answer are all in place despite the warning.
    EXPECT_EQ(slurp(support() / "samplesPath.txt"), location.string());
    EXPECT_TRUE(witness.recorded_before_complete) << "the questionnaire answer is recorded";
    EXPECT_TRUE(working_files_gone(/*package_too=*/true));
    ASSERT_EQ(crash.messages().size(), 1u);
    // Reported as a warning and not as an error, because the product is installed; the step still
    // names what went wrong.
    EXPECT_EQ(crash.messages()[0].level, crash::Level::Warning);
    EXPECT_EQ(crash.messages()[0].text, "installation completed with a warning at factory assets folder: " + warning);
    EXPECT_EQ(crash.messages()[0].extras, (crash::Extras{{"kind", "location"},
                                                         {"step", "factory assets folder"},
                                                         {"exit_code", "none"},
                                                         {"installer_log", ""}}));
}

// The document changed between the core writing it and the superuser
// reading it: the package is still the verified one, and the next run,
// which writes the document again, installs without a new download.
TEST_F(RunInstaller, ChangedChoicesKeepThePackageAndTheRetryWritesThemAgain) {
    put_package();
    const auto document = machine.working() / "QuorelStudioInstaller.choicechanges.xml";
    const auto once = machine.scratch() / "tampered";
    // The marker file makes the change happen once. The first run finds none, creates it and
    // appends a comment to the document, so its digest no longer fits. The second run finds it and
    // goes straight to the regular osascript.
    machine.replace_tool("/usr/bin/osascript", "#!/bin/sh\n[ -e '" + once.string() + "' ] || { : > '" + once.string() +
                                                   "'; echo '<!-- -->' >> '" + document.string() + "'; }\nexec '" +
                                                   machine.real_tool("osascript") + "' \"$@\"\n");
    const std::string message = "Installation failed: the component choices changed after they were written.";

    EXPECT_EQ(run(args_with(nullptr)), error("Install error: " + message));
    // The same kind as a changed package, "verification", but with the package kept: the document
    // is written anew on each run, so there is nothing to download again.
    EXPECT_EQ(event_outline().back(), failed(message, "verification", true));
    EXPECT_TRUE(receipts().empty());
    EXPECT_TRUE(working_files_gone(/*package_too=*/false));

    EXPECT_EQ(run(args_with(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_FALSE(receipts().empty());
}

TEST_F(RunInstaller, FailingPackageInstallerIsAFailureWithItsWholeLog) {
    // The package passes the checks and is handed to the installer, which then fails on it.
    put_package({"--broken"});
    const std::string reply = run(args_with(nullptr));
    const std::string text = Json::parse(reply)["error"];
    // The text begins with the position AppleScript puts in front of an error, such as "0:99:", so
    // only its first part is compared.
    EXPECT_TRUE(text.starts_with("Install error: Installation failed: 0:")) << text;
    EXPECT_NE(text.find("The package installer failed (exit status 1)."), std::string::npos) << text;

    const auto lines = log_lines();
    // From the line's standard error: AppleScript drops the output of a failed shell.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("installer: The install failed."); }),
              lines.end());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("Install failed: the package is damaged") != std::string::npos; }),
              lines.end());  // the -dumplog part
    EXPECT_EQ(event_outline().back(),
              failed(text.substr(std::string("Install error: ").size()), "installer-failed", false));
    EXPECT_TRUE(receipts().empty());
    // Once the package installer itself has failed on the package it is deleted, unlike after a
    // refusal before that step, and package_kept is false accordingly.
    EXPECT_TRUE(working_files_gone(/*package_too=*/true));
    EXPECT_FALSE(std::filesystem::exists(questionnaire()));

    ASSERT_EQ(crash.messages().size(), 1u);
    const auto report = crash.messages()[0];
    EXPECT_EQ(report.level, crash::Level::Error);
    EXPECT_TRUE(report.text.starts_with("installation failed at package installer: 0:")) << report.text;
    // Checked before the entries are read by index below, as reading past the end would be
    // undefined.
    ASSERT_EQ(report.extras.size(), 4u);
    EXPECT_EQ(report.extras[0], (std::pair<std::string, std::string>{"kind", "installer-failed"}));
    EXPECT_EQ(report.extras[1], (std::pair<std::string, std::string>{"step", "package installer"}));
    // The line's own status; the installer's is in the text and the log.
    EXPECT_EQ(report.extras[2], (std::pair<std::string, std::string>{"exit_code", "70"}));
    EXPECT_NE(report.text.find("The package installer failed (exit status 1)."), std::string::npos);
    EXPECT_EQ(report.extras[3].first, "installer_log");
    EXPECT_NE(report.extras[3].second.find("installer: The install failed."), std::string::npos);
}

TEST_F(RunInstaller, CrashReportCutsStandardErrorAt256CharactersAndTheLogAt16KiB) {
    put_package();
    // An osascript that fails with a long non-ASCII error and a long output.
    machine.replace_tool("/usr/bin/osascript",
                         "#!/bin/sh\n"
                         "i=0; while [ $i -lt 2000 ]; do echo \"installer: progress line $i\"; i=$((i+1)); done\n"
                         "i=0; while [ $i -lt 300 ]; do printf '\\303\\251' >&2; i=$((i+1)); done\n"
                         "exit 3\n");
    // The reply does not matter here; the test reads the crash report the run leaves.
    run(args_with(nullptr));
    ASSERT_EQ(crash.messages().size(), 1u);
    const auto report = crash.messages()[0];
    // The limit counts characters, not bytes: of 300 two-byte letters 256 are kept, which is 512
    // bytes, and no letter is cut in half.
    std::string e256;
    for (int i = 0; i < 256; ++i) e256 += "\u00E9";
    EXPECT_EQ(report.text, "installation failed at privileged step: " + e256);
    const std::string& log = report.extras[3].second;
    // The 2000 lines come to about 58 KB, well over the limit, so the log has to be shortened, and
    // it must lose its beginning.
    EXPECT_LE(log.size(), 16u * 1024);
    EXPECT_TRUE(log.ends_with("\u00E9"));  // the failing end is kept
    EXPECT_EQ(report.extras[2], (std::pair<std::string, std::string>{"exit_code", "3"}));
}

TEST_F(RunInstaller, OutputWithABadByteIsReadWithAReplacementCharacter) {
    put_package();
    // Three kinds of line end in one output: CR with LF counts as a single break, a lone CR as a
    // break too, and the last line has none. The byte 377 (octal) cannot occur in UTF-8 and
    // becomes the replacement character instead of spoiling the whole line.
    machine.replace_tool("/usr/bin/osascript", "#!/bin/sh\nprintf 'first\\r\\nbad \\377 byte\\rlast'\n");
    EXPECT_EQ(run(args_with(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"first", "bad \uFFFD byte", "last"}));
}

// Only AppleScript's own error number at the end of its error line counts.
// The page hears whether the package stayed, and the report names what failed.
TEST_F(RunInstaller, FailureKindComesFromTheErrorNumberNotFromTheText) {
    // One osascript error line and what must come of it: the event's phase and kind, the fate of
    // the package, and the step and code in the report.
    struct Case {
        std::string stderr_text;
        const char* phase;
        const char* kind;
        bool package_kept;
        const char* step;  // nullptr: no report
        const char* exit_code;
    };
    // The second row holds both "-128" and "User canceled" in its text but ends in (1), so it is a
    // failure of the installer and not a cancellation. The package goes with codes 1, 65 and 72;
    // in the other rows it stays for another try.
    const Case cases[] = {
        {"0:99: execution error: User canceled. (-128)", "cancelled", "cancelled", true, nullptr, "-128"},
        {"0:99: execution error: mkdir: /Volumes/Rec-128: User canceled (1)", "error", "installer-failed", false,
         "privileged step", "1"},
        {"0:99: execution error: The installer package is not the verified one. (65)", "error", "verification", false,
         "privileged copy", "65"},
        {"0:99: execution error: not signed (66)", "error", "signature", true, "signature check", "66"},
        {"0:99: execution error: the choices changed (67)", "error", "verification", true, "privileged copy", "67"},
        {"0:99: execution error: head: write error: No space left on device (68)", "error", "copy-failed", true,
         "privileged copy", "68"},
        {"0:99: execution error: head: Input/output error (71)", "error", "copy-failed", true, "privileged copy", "71"},
        {"0:99: execution error: changed while copied (72)", "error", "verification", false, "privileged copy", "72"},
        {"0:99: execution error: too slow (73)", "error", "copy-failed", true, "privileged copy", "73"},
        {"0:99: execution error: another team (74)", "error", "signature", true, "signature check", "74"},
        {"0:99: execution error: untrusted (75)", "error", "signature", true, "signature check", "75"},
    };
    for (const auto& c : cases) {
        // Put back for each row, since some of them delete it.
        put_package();
        // Reports add up over the rows, so each row is judged by how many came on top of this
        // count.
        const std::size_t reports = crash.messages().size();
        // The script itself ends with 1 in every row, so an exit code such as "65" in the report
        // can come only from the brackets in the text.
        machine.replace_tool("/usr/bin/osascript", "#!/bin/sh\nprintf '%s\\n' " +
                                                       install::shell_quote(c.stderr_text) + " >&2\nexit 1\n");
        run(args_with(nullptr));
        const Json last = sink.events().back().payload;
        EXPECT_EQ(last["phase"], c.phase) << c.stderr_text;
        EXPECT_EQ(last["kind"], c.kind) << c.stderr_text;
        EXPECT_EQ(last["package_kept"], c.package_kept) << c.stderr_text;
        // The event's statement is held against the disk: package_kept has to be true exactly when
        // the file is still there.
        EXPECT_EQ(std::filesystem::exists(machine.package()), c.package_kept) << c.stderr_text;
        // A cancelled run stops here, after checking that it added no report.
        if (c.step == nullptr) {
            EXPECT_EQ(crash.messages().size(), reports) << c.stderr_text;
            continue;
        }
        ASSERT_EQ(crash.messages().size(), reports + 1) << c.stderr_text;
        const auto report = crash.messages().back();
        EXPECT_EQ(report.text, "installation failed at " + std::string(c.step) + ": " + c.stderr_text);
        EXPECT_EQ(report.extras, (crash::Extras{{"kind", c.kind},
                                                {"step", c.step},
                                                {"exit_code", c.exit_code},
                                                {"installer_log", c.stderr_text}}));
    }
}

// Each way a signature can miss says which; another download would bring the
// same package, so it stays and the page offers none.
TEST_F(RunInstaller, PackageSignatureMustBeTheMakersTeam) {
    struct Case {
        std::vector<std::string> options;
        const char* refusal;  // nullptr: installs
    };
    const Case cases[] = {
        {{}, nullptr},  // signed by QUORELDEMO
        {{"--unsigned"}, "Installation failed: the installer package is not signed, so it cannot be trusted."},
        {{"--signed-by", "OTHERTEAM1"},
         "Installation failed: the installer package is signed by another developer, not by Quorel."},
        {{"--untrusted"},
         "Installation failed: the installer package's signing certificate was not issued by Apple, so it cannot be "
         "trusted."},
    };
    for (const auto& c : cases) {
        const std::string name = c.options.empty() ? "signed" : c.options[0];
        // Receipts from the signed package installed in the first row would otherwise make the
        // later refusals look like installations.
        std::filesystem::remove_all(machine.in_root("/var/db/receipts"));
        put_package(c.options);
        const std::string reply = run(args_with(nullptr));
        if (c.refusal == nullptr) {
            EXPECT_EQ(reply, R"({"ok":true,"value":null})");
            EXPECT_FALSE(receipts().empty());
            continue;
        }
        EXPECT_EQ(reply, error(std::string("Install error: ") + c.refusal)) << name;
        // Asked of pkgutil as the user, before any password prompt.
        EXPECT_EQ(event_outline().back(), preflight_failed(c.refusal, "signature", false)) << name;
        EXPECT_TRUE(receipts().empty()) << name << ": the installer never ran";
        EXPECT_TRUE(working_files_gone(/*package_too=*/false)) << name;
    }
    // Four runs, one line in the prompt log: the three refused packages were turned down before
    // osascript was started.
    EXPECT_EQ(machine.prompts(), "prompt\tanswered\n") << "only the signed package asked for the password";
}

// The superuser checks its own copy all the same: what pkgutil says of the
// copy decides, whatever it said of the user's file.
TEST_F(RunInstaller, TheSuperusersCheckOnItsCopyStillRefuses) {
    put_package();
    // Tells the two checks apart by the path in the second argument. A file in the user's working
    // folder is passed to the regular pkgutil, which finds it signed; any other path, such as the
    // superuser's copy, is called unsigned.
    machine.replace_tool("/usr/sbin/pkgutil", "#!/bin/sh\ncase \"$2\" in " +
                                                  install::shell_quote(machine.working().string()) + "/*) exec " +
                                                  install::shell_quote(machine.real_tool("pkgutil")) +
                                                  " \"$@\";; esac\necho '   Status: no signature'\nexit 1\n");
    const std::string refusal = "Installation failed: the installer package is not signed, so it cannot be trusted.";
    EXPECT_EQ(run(args_with(nullptr)), error("Install error: " + refusal));
    // An ordinary failure event without the "check" and "retry_helps" fields, which shows that the
    // refusal came from the privileged line and not from the preflight.
    EXPECT_EQ(event_outline().back(), failed(refusal, "signature", true));
    EXPECT_EQ(machine.prompts(), "prompt\tanswered\n");
    EXPECT_TRUE(receipts().empty());
    ASSERT_EQ(crash.messages().size(), 1u);
    EXPECT_EQ(crash.messages()[0].extras[1], (std::pair<std::string, std::string>{"step", "signature check"}));
}

// No answer from pkgutil as the user is no verdict: the superuser's check,
// which finds no pkgutil either, refuses.
TEST_F(RunInstaller, APkgutilThatCannotStartLeavesTheVerdictToTheSuperuser) {
    put_package();
    // Neither check can now ask pkgutil. The user's check gives no verdict and lets the run go on,
    // as the answered prompt below shows, while the superuser's check counts silence as "not
    // signed".
    std::filesystem::remove(machine.in_root("/usr/sbin/pkgutil"));
    const std::string refusal = "Installation failed: the installer package is not signed, so it cannot be trusted.";
    EXPECT_EQ(run(args_with(nullptr)), error("Install error: " + refusal));
    EXPECT_EQ(event_outline().back(), failed(refusal, "signature", true));
    EXPECT_EQ(machine.prompts(), "prompt\tanswered\n");
}

// What the user's rights can tell will fail is said before the password is
// asked for; what this Mac can run goes ahead.
TEST_F(RunInstaller, PreflightRefusesWhatWouldFailBeforeAnyPrompt) {
    // The text names the volume the system root lies on, which depends on the machine running the
    // test; without a name it falls back to "the startup disk".
    const std::optional<std::string> disk = platform::volume_name(machine.root());
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::optional<std::string> processor;  // the stand-in Mac's; unset: arm64
        std::optional<std::string> macos;      // unset: 14.0
        bool rosetta;
        const char* check;  // nullptr: installs
        std::string text;   // the whole text, or its start and end around the free space
        bool retry_helps;
    };
    // The packages below ask for 68719476736 KB, which is 2^36 KB or 2^46 bytes; divided by 2^30
    // bytes per GB this gives the 65536.0 in the text.
    const std::string space_start = "Not enough free space on " + (disk ? "\u201c" + *disk + "\u201d" : "the startup disk") +
                                    ": the installation needs 65536.0 GB and only ";
    const std::string rosetta =
        "Installation failed: this version of Quorel Studio needs Rosetta to run on a Mac with Apple silicon, and "
        "Rosetta is not installed. Install it by running \u201csoftwareupdate --install-rosetta\u201d in Terminal, "
        "then run the installer again.";
    const Case cases[] = {
        {"64 TiB to install", {"--install-kbytes", "68719476736"}, {}, {}, false, "space",
         space_start + "|| is free. Free some space on that disk, then try again.", true},
        {"Intel only, no Rosetta", {"--host-architectures", "x86_64"}, {}, {}, false, "processor", rosetta, false},
        {"Intel only, with Rosetta", {"--host-architectures", "x86_64"}, {}, {}, true, nullptr, "", false},
        {"Apple silicon only on an Intel Mac", {"--host-architectures", "arm64"}, "x86_64", {}, true, "processor",
         "Installation failed: this version of Quorel Studio is made for Macs with Apple silicon and cannot run on "
         "this Mac's Intel processor.",
         false},
        {"Apple silicon only", {"--host-architectures", "arm64"}, {}, {}, false, nullptr, "", false},
        {"a newer macOS", {"--min-os", "14.1"}, {}, {}, false, "system-version",
         "Installation failed: this version of Quorel Studio needs macOS 14.1 or later, and this Mac has macOS 14.0. "
         "Update macOS in System Settings > General > Software Update, then run the installer again.",
         false},
        {"a newer macOS, and this Mac has it", {"--min-os", "15.0"}, {}, "15.0.1", false, nullptr, "", false},
        // The first problem wins.
        {"too large for Intel", {"--install-kbytes", "68719476736", "--host-architectures", "arm64"}, "x86_64", {},
         false, "space", space_start + "|| is free. Free some space on that disk, then try again.", true},
    };
    const auto rosetta_file = machine.in_root("/Library/Apple/usr/share/rosetta/rosetta");
    for (const auto& c : cases) {
        // Both variables last for one turn of the loop, so a row's processor and version do not
        // carry over to the next.
        test::EnvVar processor("QS_TEST_MAC_PROCESSOR", c.processor);
        test::EnvVar macos("QS_TEST_MACOS_VERSION", c.macos);
        // From here to the questionnaire file the traces of the previous row are cleared, so
        // receipts, prompts and folders found afterwards belong to this row.
        std::filesystem::remove(rosetta_file);
        if (c.rosetta) spit(rosetta_file, "");
        std::filesystem::remove_all(machine.in_root("/var/db/receipts"));
        std::filesystem::remove(machine.prompt_log());
        std::filesystem::remove_all(machine.scratch() / "Samples");
        std::filesystem::remove(questionnaire());
        put_package(c.options);
        // Events add up over the rows; a refused row may add exactly one to this count.
        const std::size_t before = sink.events().size();
        const std::string reply = run(args_with(machine.scratch().string() + "/Samples"));
        if (c.check == nullptr) {
            EXPECT_EQ(reply, R"({"ok":true,"value":null})") << c.name;
            EXPECT_FALSE(receipts().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sink.events().size(), before + 1) << c.name << ": one event, nothing else";
        const Json said = sink.events().back().payload;
        const std::string text = said.value("message", "");
        // The two bars stand where the free space appears, a figure that changes from run to run.
        // The text is then compared by what comes before and after them; other rows must match in
        // full.
        const std::size_t cut = c.text.find("||");
        if (cut == std::string::npos) {
            EXPECT_EQ(text, c.text) << c.name;
        } else {
            EXPECT_TRUE(text.starts_with(c.text.substr(0, cut)) && text.ends_with(c.text.substr(cut + 2)))
                << c.name << ": " << text;
        }
        // The expected event is built from the text just checked, so the comparison covers the
        // remaining fields: the check's name, the retry flag and the kept package.
        EXPECT_EQ(event_outline().back(), preflight_failed(text, c.check, c.retry_helps)) << c.name;
        EXPECT_EQ(reply, error("Install error: " + text)) << c.name;
        EXPECT_EQ(machine.prompts(), "") << c.name << ": no password was asked for";
        EXPECT_TRUE(receipts().empty()) << c.name;
        EXPECT_TRUE(working_files_gone(/*package_too=*/false)) << c.name;
        // Refusals come before the folder is made, so the chosen location stays as it was.
        EXPECT_FALSE(std::filesystem::exists(machine.scratch() / "Samples" / "Factory Assets")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(questionnaire())) << c.name;
    }
    EXPECT_TRUE(crash.messages().empty()) << "the user's to settle";
}

TEST_F(RunInstaller, APackageWhoseDescriptionCannotBeReadIsRefusedAndReported) {
    settings.package_team_id.clear();  // pkgutil would call it unsigned first
    // Written by hand because put_package() makes a well-formed package. Size and digest are
    // recorded from these bytes, so the package counts as verified and the run gets as far as
    // reading its description.
    spit(machine.package(), "not a flat package");
    context.artifacts.installer.set_verified({machine.package(), std::filesystem::file_size(machine.package()),
                                              download::file_md5_hex(machine.package()),
                                              state::VerifiedPackage::Origin::Published});
    const std::string reply = run(args_with(nullptr));
    const std::string text = sink.events().back().payload.value("message", "");
    EXPECT_TRUE(text.starts_with("The installer package could not be read: ")) << text;
    EXPECT_EQ(reply, error("Install error: " + text));
    EXPECT_EQ(event_outline(), (std::vector<std::string>{preflight_failed(text, "package", false)}));
    EXPECT_EQ(machine.prompts(), "");
    // Unlike a full disk or the wrong processor this is nothing the user can settle, so it is
    // reported, with "preflight" as both kind and step.
    ASSERT_EQ(crash.messages().size(), 1u);
    EXPECT_EQ(crash.messages()[0].text, "installation failed at preflight: " + text);
    EXPECT_EQ(crash.messages()[0].extras, (crash::Extras{{"kind", "preflight"},
                                                         {"step", "preflight"},
                                                         {"exit_code", "none"},
                                                         {"installer_log", ""}}));
}

// The product open while it would be replaced: refused until it is quit, and
// the retry needs no new download.
TEST_F(RunInstaller, ARunningProductIsRefusedUntilItQuitsThenTheRetryInstalls) {
    put_package();
    const auto product = machine.in_root(std::string(system::kProductExecutable));
    std::filesystem::create_directories(product.parent_path());
    // A copy of sleep under the product's path: the running process then has the product's
    // executable, which is what the search for it goes by.
    std::filesystem::copy_file("/bin/sleep", product);
    // Sixty seconds is more than the test needs, and the process still ends by itself if the test
    // stops before the kill below.
    const pid_t running = platform::start_detached_pid({product.string(), "60"});
    // Waits at most 10 seconds for a condition and returns its final state, so a timeout shows up
    // as a failed assertion and not as a hang.
    const auto until = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return done();
    };
    // Starting takes a moment; installing before the process can be seen would let the run through
    // and prove nothing.
    ASSERT_TRUE(until([&] { return system::running_product() == running; }));
    const std::string open =
        "Quorel Studio is open, and its files cannot be replaced while it runs. Quit Quorel Studio, then try again.";

    EXPECT_EQ(run(args_with(nullptr)), error("Install error: " + open));
    EXPECT_EQ(event_outline(), (std::vector<std::string>{preflight_failed(open, "product-running", true)}));
    EXPECT_EQ(machine.prompts(), "");
    EXPECT_TRUE(std::filesystem::exists(machine.package()));

    ASSERT_EQ(::kill(running, SIGTERM), 0);
    // The signal only asks the process to end. The retry has to wait until it is gone, or it would
    // be refused again.
    ASSERT_TRUE(until([] { return !system::running_product(); }));
    EXPECT_EQ(run(args_with(nullptr)), R"({"ok":true,"value":null})");
    // One prompt for two runs: the refused one did not ask for the password.
    EXPECT_EQ(machine.prompts(), "prompt\tanswered\n");
    EXPECT_FALSE(receipts().empty());
}

TEST_F(RunInstaller, WithoutATeamIdentifierTheSignatureIsNotCheckedAndTheLogSaysSo) {
    settings.package_team_id.clear();
    // Not signed at all, so the installation can succeed only if both signature checks are left
    // out.
    put_package({"--unsigned"});
    EXPECT_EQ(run(args_with(nullptr)), R"({"ok":true,"value":null})");
    // Leaving the check out is not silent: exactly one line of the log has to say so.
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "installer: the package signature is not checked: no team identifier is configured"),
              1);
}

// macOS's /bin/sh is bash in POSIX mode; here it is dash. The line must mean
// the same to each.
TEST_F(RunInstaller, PrivilegedLineRunsUnderEveryPosixShell) {
    // bash called by the name "sh" starts in its sh mode, which is a different start from passing
    // --posix, so both are tried.
    std::filesystem::create_symlink("/bin/bash", machine.scratch() / "sh");
    const std::string shells[] = {"/bin/dash", "/bin/bash --posix", (machine.scratch() / "sh").string()};
    // Quotes of both kinds, a backslash and spaces pass through AppleScript and then through the
    // shell, and must come out unchanged in the record.
    const auto location = machine.scratch() / "It's \"quoted\" \\ here";
    for (const auto& shell : shells) {
        test::EnvVar use("QS_STANDIN_SHELL", shell);
        // Removed before each shell, so the receipts found afterwards were made by that shell's
        // run.
        std::filesystem::remove_all(machine.in_root("/var/db/receipts"));
        put_package();
        EXPECT_EQ(run(args_with(location.string())), R"({"ok":true,"value":null})") << shell;
        EXPECT_FALSE(receipts().empty()) << shell;
        EXPECT_EQ(slurp(support() / "samplesPath.txt"), location.string()) << shell;
        EXPECT_TRUE(std::filesystem::is_directory(location / "Factory Assets")) << shell;
    }
}

// Puts something in the way of the record before each run and expects a regular file in its place,
// with whatever a link pointed at left as it was.
TEST_F(RunInstaller, PlantedRecordEntriesAreReplacedNeverWrittenThrough) {
    const auto victim = machine.scratch() / "victim.conf";
    const auto victim_dir = machine.scratch() / "victim-dir";
    spit(victim, "precious");
    std::filesystem::create_directories(victim_dir);
    // Set to 0600 so that a change of mode through the link would show: the record itself gets
    // 0664.
    std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto location = machine.scratch() / "Library";

    // A link to a file, a link to a folder (a plain mv would move into it),
    // a dangling link and a folder with something in it.
    const auto record = support() / "samplesPath.txt";
    // Functions and not ready-made entries, because each is planted anew just before its own run,
    // after the previous record was cleared away.
    const std::function<void()> plants[] = {
        [&] { std::filesystem::create_symlink(victim, record); },
        [&] { std::filesystem::create_symlink(victim_dir, record); },
        [&] { std::filesystem::create_symlink(machine.scratch() / "nowhere", record); },
        [&] { spit(record / "inside", "x"); },
    };
    for (const auto& plant : plants) {
        put_package();
        std::filesystem::create_directories(support());
        // Removes a link itself and not its target, so clearing up between the rounds cannot be
        // what harms the victim.
        std::filesystem::remove_all(record);
        plant();
        EXPECT_EQ(run(args_with(location.string())), R"({"ok":true,"value":null})");
        // symlink_status does not follow links, so a link to a regular file would be seen as a
        // link and fail here.
        EXPECT_EQ(std::filesystem::symlink_status(record).type(), std::filesystem::file_type::regular);
        EXPECT_EQ(slurp(record), location.string());
    }
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0600u);
    // A move onto a link to a folder would have put the record inside this folder.
    EXPECT_TRUE(std::filesystem::is_empty(victim_dir));
    EXPECT_TRUE(working_files_gone(/*package_too=*/true));
}

TEST_F(RunInstaller, PackageSwappedAfterVerificationIsNotInstalled) {
    put_package();
    const auto other = machine.scratch() / "other.pkg";
    machine.make_package(other, {"--signed-by", "QUORELDEMO"});
    // Same size, other bytes: only the digest of the privileged copy tells.
    std::string bytes = slurp(machine.package());
    // Flips one bit of the last byte, so the size still agrees with the recorded one.
    bytes[bytes.size() - 1] ^= 1;
    spit(other, bytes);
    // User-level code swaps the file between the core's look and the privileged copy.
    machine.replace_tool("/usr/bin/osascript", "#!/bin/sh\ncp '" + other.string() + "' '" + machine.package().string() +
                                                   "'\nexec '" + machine.real_tool("osascript") + "' \"$@\"\n");

    const std::string message = "Download verification failed \u2014 the installer package changed after it was verified.";
    const std::string reply = run(args_with(nullptr));
    // The prefix is "Download error: " here, since the remedy is a new download and not another
    // try with the same file.
    EXPECT_EQ(reply, error("Download error: " + message));
    EXPECT_EQ(event_outline().back(), failed(message, "verification", false));
    EXPECT_TRUE(receipts().empty());
    EXPECT_FALSE(std::filesystem::exists(machine.package())) << "not the verified one: a new download replaces it";
    // Neither digest of the swapped file is shown anywhere.
    const std::string swapped = download::file_md5_hex(other);
    // The digest of the swapped file is searched for in the reply, in the log lines and in the
    // report's text.
    EXPECT_EQ(reply.find(swapped), std::string::npos);
    for (const auto& line : log_lines()) EXPECT_EQ(line.find(swapped), std::string::npos) << line;
    ASSERT_EQ(crash.messages().size(), 1u);
    EXPECT_EQ(crash.messages()[0].text.find(swapped), std::string::npos);
}

TEST_F(RunInstaller, SecondInstallationWhileOneRunsIsRefusedAtOnce) {
    put_package();
    const auto release = machine.scratch() / "release";
    // Holds the first installation inside osascript until the release file appears, so the second
    // one is certain to meet it.
    machine.replace_tool("/usr/bin/osascript", "#!/bin/sh\nwhile [ ! -e '" + release.string() +
                                                   "' ]; do sleep 0.05; done\nexec '" + machine.real_tool("osascript") +
                                                   "' \"$@\"\n");
    std::string first;
    std::thread running([&] { first = run(args_with(nullptr)); });
    // The second event goes out just before osascript is started, so by then the first
    // installation has taken its place.
    ASSERT_TRUE(sink.wait_until([](const auto& seen) { return seen.size() >= 2; }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(args_with(nullptr)), error("Install error: Another installation is already running."));
    // Refused and not queued: a call that waited for the first one could not return, as that is
    // not released until later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(sink.events().size(), 2u);  // the running one's events only

    spit(release, "");
    running.join();
    EXPECT_EQ(first, R"({"ok":true,"value":null})");
    // The way is free again; the installed package is gone.
    EXPECT_EQ(run(args_with(nullptr)), error("Install error: Installer package not found. Download may have failed."));
}

TEST_F(RunInstaller, OsascriptIsRunByItsAbsolutePathOnly) {
    put_package();
    // A fake early on the search path is never asked for the password.
    const auto fake = machine.scratch() / "bin" / "osascript";
    // If this script were run it would leave a file behind, which is how the test would notice.
    spit(fake, "#!/bin/sh\ntouch '" + (machine.scratch() / "fake-ran").string() + "'\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    // The old search path stays behind the fake's folder, so other tools are still found while the
    // name osascript leads to the fake first.
    test::EnvVar path("PATH", fake.parent_path().string() + ":" + (old ? old : "/usr/bin:/bin"));
    // With the tool gone from its absolute path, a search by name would find the fake; the run has
    // to fail with the system's error instead.
    std::filesystem::remove(machine.in_root("/usr/bin/osascript"));

    const std::string missing =
        "IO error: " + machine.in_root("/usr/bin/osascript").string() + ": No such file or directory";
    EXPECT_EQ(run(args_with(nullptr)), error(missing));
    EXPECT_FALSE(std::filesystem::exists(machine.scratch() / "fake-ran"));
    // No installer-log event here, because no process was started that could have said anything.
    // The package is kept, as nothing has touched it.
    EXPECT_EQ(event_outline(),
              (std::vector<std::string>{kPreparing, kInstalling, failed(missing, "installer-failed", true)}));
    EXPECT_TRUE(working_files_gone(/*package_too=*/false));
}

}  // namespace
}  // namespace qs
