// The unattended installer end to end: the real executable, run as the
// superuser, against the stand-ins of the macOS tools in a temporary system
// root and the loopback storage stand-in. Each exit status comes from its
// real cause; the files, the record, the receipt and the output are read
// as a device-management tool would read them.

#include "install/standin_machine.hpp"
#include "platform/md5.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/env_var.hpp"
#include "support/loopback_proxy.hpp"
#include "support/needs.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "unattended/managed_configuration.hpp"
#include "unattended/receipt.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace qs::unattended {
namespace {

namespace fs = std::filesystem;
using bridge::Json;
using test::slurp;
using test::spit;

using test::kCcxMd5Path;
using test::kCcxPath;
using test::kPkgMd5Path;
using test::kPkgPath;
using test::kVersionPath;

// A bundle counts as installed when its Info.plist exists. These are the paths of a real disk, so
// they go through machine.in_root() before a test opens them.
const std::string kApp = "/Applications/Quorel/Quorel Studio/QuorelStudio.app/Contents/Info.plist";
const std::string kVst2 = "/Library/Audio/Plug-Ins/VST/Quorel Studio.vst/Contents/Info.plist";
const std::string kVst3 = "/Library/Audio/Plug-Ins/VST3/Quorel Studio.vst3/Contents/Info.plist";
const std::string kAu = "/Library/Audio/Plug-Ins/Components/Quorel Studio.component/Contents/Info.plist";
const std::string kAax = "/Library/Application Support/Avid/Audio/Plug-Ins/Quorel Studio.aaxplugin/Contents/Info.plist";
const std::string kExtensionRecord = "/Library/Application Support/Adobe/Extensions/installed.txt";
// This file holds the content folder's path and nothing else: the tests compare its whole text, so
// even a trailing newline would fail them.
const std::string kContentRecord = "/Library/Application Support/Quorel/Quorel Studio/samplesPath.txt";

// A run bounded well past what it needs: a hang fails instead of holding the suite.
constexpr auto kRunLimit = std::chrono::seconds(120);

struct Outcome {
    // A process exits with 0 to 255, so -1 can't be mistaken for a status that a test expects.
    int status = -1;
    std::string out;
    std::string err;

    // Every line of standard output as JSON; a line that is not fails the test.
    std::vector<Json> lines() const {
        // Meant for a run with --json. A bad line is reported and still kept, so the entries stay
        // in step with the output lines.
        std::vector<Json> parsed;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            // The false turns exceptions off: a malformed line yields a discarded value, which
            // is_object() rejects, and the test fails with the line's text instead of a thrown
            // error.
            Json json = Json::parse(line, nullptr, false);
            EXPECT_TRUE(json.is_object()) << "not a JSON object: " << line;
            parsed.push_back(std::move(json));
        }
        return parsed;
    }
    // The installer writes its result last, so the last line is taken without a look at its type.
    // Empty output gives a null value.
    Json result() const {
        const std::vector<Json> all = lines();
        return all.empty() ? Json() : all.back();
    }
};

// Lets an assertion end in "<< o", so that a failure shows the status and both streams.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "status " << o.status << "\n--- stdout\n" << o.out << "\n--- stderr\n" << o.err;
}

// A run that ended without an exit code keeps its output and gets the status -1.
Outcome outcome_of(const platform::ProcessOutput& result) {
    return {result.exit_code.value_or(-1), result.out, result.err};
}

// Every entry under `folder`: its type, mode, owner, and a regular file's
// digest or a link's target.
std::map<std::string, std::string> tree(const fs::path& folder) {
    // Keyed by path relative to the folder, so two snapshots compare with == and an added, removed
    // or altered entry makes them differ. Times and groups are left out.
    std::map<std::string, std::string> entries;
    // Links to directories are recorded but not entered, which is the iterator's default. A folder
    // that doesn't exist makes it throw.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        // lstat describes a link itself, where stat would describe its target. An entry that can't
        // be examined is left out of the snapshot.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        // st_mode holds the file type and the permission bits, written here in decimal: a regular
        // file of mode 0644 owned by root starts with "33188 0".
        std::string facts = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid);
        if (S_ISREG(info.st_mode)) facts += " " + platform::md5_hex(slurp(it->path()));
        if (S_ISLNK(info.st_mode)) facts += " -> " + fs::read_symlink(it->path()).string();
        entries[fs::relative(it->path(), folder).string()] = facts;
    }
    return entries;
}

// A machine, a storage host and the run; the failure causes reach all of it.
class Unattended : public ::testing::Test {
public:
    void SetUp() override {
        if (::geteuid() != 0)
            QS_SKIP_OR_FAIL_IN_CI() << "needs the superuser: the unattended installer refuses every other account";
        // The agent goes into the machine's root before any run. If that fails, the assertion
        // leaves SetUp and nothing is published.
        ASSERT_TRUE(platform::run_process({(test::StandinMachine::standins() / "install-upia-agent").string(),
                                           machine.root().string()})
                        .success());
        publish();
    }

    // The package the storage stand-in serves, with its checksum, the
    // extension and the published version.
    void publish(const std::vector<std::string>& options = {}) {
        // A test may call this again after SetUp, with options such as --unsigned, to put a
        // different package at the same path and under the same routes.
        machine.make_package(published, options);
        server.route(kPkgPath, Json::array({{{"file", published.string()}}}));
        // The checksum is tied to the file and not to a fixed digest, so a package rebuilt with
        // other options still passes verification and fails at the later step under test.
        server.route(kPkgMd5Path, Json::array({{{"md5_of", published.string()}}}));
        spit(ccx, std::string(256 * 1024, 'x'));
        server.route(kCcxPath, Json::array({{{"file", ccx.string()}}}));
        server.route(kCcxMd5Path, Json::array({{{"md5_of", ccx.string()}}}));
        // The receipt is expected to say "2.1.0", so the leading v and the newline must be dropped
        // on the way.
        server.route(kVersionPath, Json::array({{{"body", "v2.1.0\n"}}}));
    }

    // The executable with `arguments`, the storage stand-in's address first
    // unless `with_storage` is false.
    std::vector<std::string> command(std::vector<std::string> arguments, bool with_storage = true) const {
        std::vector<std::string> argv{QS_UNATTENDED};
        // Left out when the address comes from elsewhere: the managed configuration, or a
        // --storage-url among the test's own arguments.
        if (with_storage) argv.insert(argv.end(), {"--storage-url", server.base_url()});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // Blocks until the executable ends or the limit passes. A test that needs two runs at once
    // puts one on a thread of its own.
    Outcome run(std::vector<std::string> arguments, bool with_storage = true) const {
        return outcome_of(platform::run_process(command(std::move(arguments), with_storage), {kRunLimit}));
    }

    bool installed(const std::string& absolute) const { return fs::exists(machine.in_root(absolute)); }
    fs::path receipt_file() const { return machine.in_root(std::string(kReceiptPath)); }
    // Parsing throws on malformed text, which gtest reports as a failure of the test that asked.
    Json receipt() const { return Json::parse(slurp(receipt_file())); }
    // Only the path is made here. The clean installation expects the installer to create the
    // folder, while the dry run test creates it beforehand.
    fs::path content() const { return machine.scratch() / "Sounds/Quorel"; }

    // Members are built in this order and destroyed in reverse. storage_dir must precede the
    // server and the two files placed in it, and the server must precede ca_, which takes its
    // certificate file.
    test::StandinMachine machine;
    test::TempDir storage_dir;
    test::StorageServer server{storage_dir / "server"};
    fs::path published = storage_dir / "package.pkg";
    fs::path ccx = storage_dir / "extension.ccx";
    // Only what a test names reaches the run: no proxy, no local package, no built-in host.
    test::EnvVar ca_{"QS_TEST_EXTRA_CA_FILE", server.ca_file()};
    test::EnvVar base_{"QS_TEST_STORAGE_BASE_URL", std::nullopt};
    test::EnvVar local_installer_{"QS_LOCAL_INSTALLER_PATH", std::nullopt};
    test::EnvVar local_ccx_{"QS_LOCAL_CCX_PATH", std::nullopt};
    // Proxy variables are in use in both spellings, so clearing just one would let the proxy of
    // the surrounding environment in through the other.
    test::EnvVar https_proxy_{"https_proxy", std::nullopt};
    test::EnvVar https_proxy_upper_{"HTTPS_PROXY", std::nullopt};
    test::EnvVar all_proxy_{"all_proxy", std::nullopt};
    test::EnvVar all_proxy_upper_{"ALL_PROXY", std::nullopt};
    test::EnvVar no_proxy_{"no_proxy", std::nullopt};
    test::EnvVar no_proxy_upper_{"NO_PROXY", std::nullopt};
};

// With no --components given, all five plug-in and application bundles and the extension are
// expected.
TEST_F(Unattended, ACleanInstallationLeavesTheFilesTheRecordAndTheReceipt) {
    // Taken before the run starts, so the receipt's time must lie between this moment and the
    // check below.
    const auto before = std::chrono::system_clock::now();
    const Outcome o = run({"--content-location", content().string(), "--persona", "composer"});
    ASSERT_EQ(o.status, 0) << o;

    for (const std::string& file : {kApp, kVst2, kVst3, kAu, kAax}) EXPECT_TRUE(installed(file)) << file;
    EXPECT_NE(slurp(machine.in_root(kExtensionRecord)).find("Quorel Velamund"), std::string::npos);
    EXPECT_EQ(slurp(machine.in_root(kContentRecord)), content().string());
    EXPECT_TRUE(fs::is_directory(content() / "Factory Assets"));
    const Json questionnaire =
        Json::parse(slurp(machine.home() / "Library/Application Support/Quorel/Quorel Studio/questionnaire.json"));
    EXPECT_EQ(questionnaire["persona"], "composer");
    // The installed package leaves the working folder.
    EXPECT_FALSE(fs::exists(machine.package()));

    const Json r = receipt();
    EXPECT_EQ(r["version"], "2.1.0");
    // JSON arrays compare element by element, so the order of the components is checked as well.
    EXPECT_EQ(r["components"], Json::array({"app", "vst2", "vst3", "au", "aax", "extension"}));
    EXPECT_EQ(r["content_location"], content().string());
    EXPECT_EQ(r["package_md5"], platform::md5_hex(slurp(published)));
    EXPECT_EQ(r["installer_version"], "1.0.3");
    const std::string time = r["time"];
    // An assertion, because the text comparisons below follow the order of time only for this
    // fixed-width form: "2024-05-01T09:00:00Z" sorts before "2024-05-01T10:00:00Z".
    ASSERT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << time;
    // Both bounds are written in the receipt's own form, in whole seconds. Equality must pass,
    // since a run can start and end within one second.
    EXPECT_GE(time, iso8601_utc(before));
    EXPECT_LE(time, iso8601_utc(std::chrono::system_clock::now()));
    EXPECT_EQ(test::mode_of(receipt_file()), 0644u);
    EXPECT_NE(o.out.find("done: Quorel Studio is installed"), std::string::npos) << o;
}

TEST_F(Unattended, JsonOutputIsOneObjectPerLineForEachStepTheProgressAndTheResult) {
    const Outcome o = run({"--json"});
    ASSERT_EQ(o.status, 0) << o;
    const std::vector<Json> lines = o.lines();
    ASSERT_FALSE(lines.empty());

    std::vector<std::string> steps;
    // Holds the previous report's byte count, so that a count that falls back fails. Progress of
    // other steps is accepted below but not measured.
    std::uint64_t last_downloaded = 0;
    bool progressed = false;
    std::vector<std::string> log;
    for (const Json& line : lines) {
        const std::string type = line.at("type");
        if (type == "step") {
            // Joins step and status into one string, such as "download started", to compare with
            // the list below.
            steps.push_back(line.at("step").get<std::string>() + " " + line.at("status").get<std::string>());
        } else if (type == "progress" && line.at("step") == "download") {
            const std::uint64_t downloaded = line.at("downloaded_bytes");
            EXPECT_LE(downloaded, line.at("total_bytes").get<std::uint64_t>());
            EXPECT_GE(downloaded, last_downloaded);
            last_downloaded = downloaded;
            progressed = true;
        } else if (type == "log") {
            log.push_back(line.at("line"));
        } else {
            EXPECT_TRUE(type == "message" || type == "progress" || type == "result") << line;
        }
    }
    EXPECT_TRUE(progressed);
    // The last report must reach the whole package: a progress display that stops short of the end
    // fails here.
    EXPECT_EQ(last_downloaded, fs::file_size(published));
    const std::vector<std::string> in_order{"configuration started", "configuration done", "download started",
                                            "download done",         "verification done",  "preflight started",
                                            "preflight done",        "extension started",  "extension done",
                                            "install started",       "install done",       "receipt done"};
    // Looks for the wanted steps as a subsequence. Each search starts where the last one matched,
    // so other steps may come between, but "install started" ahead of "extension done" would not
    // be found.
    auto at = steps.begin();
    for (const std::string& wanted : in_order) {
        at = std::find(at, steps.end(), wanted);
        // Must stop the test: the next search would otherwise start from the end and report each
        // remaining step as missing too.
        ASSERT_NE(at, steps.end()) << "no \"" << wanted << "\" in its place";
    }
    EXPECT_NE(std::find(log.begin(), log.end(), "installer: The install was successful."), log.end());

    const Json& result = lines.back();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["status"], "success");
    EXPECT_EQ(result["exit_code"], 0);
    EXPECT_EQ(result["kind"], "success");
    EXPECT_EQ(result["dry_run"], false);
    EXPECT_EQ(result["components"], Json::array({"app", "vst2", "vst3", "au", "aax", "extension"}));
    EXPECT_EQ(result["receipt"], receipt_file().string());
    // The core's own diagnostic lines go to standard error.
    EXPECT_NE(o.err.find("[MINI-INSTALLER] "), std::string::npos);
}

// One way to fail: what makes it happen, the status and kind it must end
// with, and whether the product is installed nonetheless.
struct FailureCase {
    // Becomes the last part of the gtest name, so it may hold only letters, digits and
    // underscores.
    std::string name;
    // Called in the test body, after SetUp, so it can replace routes, files and variables that the
    // fixture has already set up.
    std::function<std::vector<std::string>(Unattended&)> cause;  // returns the arguments
    int status;
    std::string kind;
    std::string says;  // part of the result's message
    bool product_installed = false;
};

// The causes are lambdas outside the fixture and reach its machine and server directly, which is
// why the fixture's members are public.
struct FailureCases {
    static std::vector<FailureCase> all() {
        // The cases run in the order of their exit statuses, 64 to 71. The statuses 65 and 66 need
        // another account and a second process, so they have tests of their own below.
        return {
            {"usage", [](Unattended&) { return std::vector<std::string>{"--components", "app,vst4"}; }, 64, "usage",
             "unknown component \"vst4\""},
            {"managed_configuration",
             [](Unattended& t) {
                 // A number where a list of strings belongs. A bad value in the configuration ends
                 // with the same status as a bad argument.
                 write_managed(t, "<key>Components</key><integer>3</integer>");
                 return std::vector<std::string>{};
             },
             64, "usage", "Components in "},
            {"unsigned_package",
             [](Unattended& t) {
                 // The checksum still matches the rebuilt package, so the run gets past
                 // verification and stops at the signature.
                 t.publish({"--unsigned"});
                 return std::vector<std::string>{};
             },
             67, "preflight", "not signed"},
            {"content_location_under_a_file",
             [](Unattended& t) {
                 // No folder can be created beneath a regular file, not even by the superuser, so
                 // permissions play no part in this failure.
                 spit(t.machine.scratch() / "a-file", "x");
                 return std::vector<std::string>{"--content-location", (t.machine.scratch() / "a-file/Sounds").string()};
             },
             67, "preflight", "a-file"},
            {"package_missing_on_the_server",
             [](Unattended& t) {
                 t.server.route(kPkgPath, Json::array({{{"status", 404}, {"body", "<Error/>"}}}));
                 return std::vector<std::string>{};
             },
             68, "download", "404"},
            {"checksum_mismatch",
             [](Unattended& t) {
                 // Only the checksum's route changes. The package is still served whole, so the
                 // run gets past the download and ends at the comparison, with 69 and not 68.
                 t.server.route(kPkgMd5Path,
                                Json::array({{{"body", "00000000000000000000000000000000  QuorelStudioInstaller.pkg\n"}}}));
                 return std::vector<std::string>{};
             },
             69, "verification", "Download verification failed"},
            {"installer_fails",
             [](Unattended& t) {
                 // The package must pass the checksum and the preflight and fail only once the
                 // installer tool runs, or the status would be 69 or 67.
                 t.publish({"--broken"});
                 return std::vector<std::string>{};
             },
             70, "installation", "Installation failed"},
            {"extension_fails",
             [](Unattended&) {
                 ::setenv("QS_STANDIN_UPIA", "fail", 1);  // the machine clears it afterwards
                 // The executable inherits the variable, so no argument is needed. The extension
                 // step comes before the install step, yet its failure must not keep the product
                 // from being installed.
                 return std::vector<std::string>{};
             },
             71, "extension", "the Premiere Pro extension is not", true},
        };
    }
    // The entries go into the dictionary as raw XML, so a caller must pass well-formed key and
    // value pairs.
    static void write_managed(Unattended& t, const std::string& entries) {
        spit(t.machine.in_root(std::string(kManagedConfigurationPath)),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n");
    }
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Each case runs in both tests below, each time with a fresh machine and server, so one cause
// can't leak into the next.
class UnattendedFailure : public Unattended, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UnattendedFailure, EndsWithItsOwnExitStatus) {
    const FailureCase& c = GetParam();
    // The cause takes effect while the argument is evaluated, before the executable starts.
    const Outcome o = run(c.cause(*this));
    ASSERT_EQ(o.status, c.status) << o;
    // The plain output names both status and kind, as in "failed (exit status 67, preflight): ".
    EXPECT_NE(o.out.find("failed (exit status " + std::to_string(c.status) + ", " + c.kind + "): "), std::string::npos)
        << o;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o;
    EXPECT_NE(o.err.find("quorel-studio-unattended: "), std::string::npos) << o;
    EXPECT_EQ(installed(kApp), c.product_installed);
    // A receipt says what is installed; without the product there is none.
    EXPECT_EQ(fs::exists(receipt_file()), c.product_installed);
    if (c.product_installed) {
        // The extension is missing from the list because it failed: the receipt names what was
        // installed, not what was asked for.
        EXPECT_EQ(receipt()["components"], Json::array({"app", "vst2", "vst3", "au", "aax"}));
    }
}

TEST_P(UnattendedFailure, SaysItsKindInJson) {
    const FailureCase& c = GetParam();
    std::vector<std::string> arguments = c.cause(*this);
    // Added last, so in the usage case it follows the argument that is refused. The result must be
    // JSON even then.
    arguments.push_back("--json");
    const Outcome o = run(arguments);
    ASSERT_EQ(o.status, c.status) << o;
    const Json result = o.result();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["status"], "failure");
    EXPECT_EQ(result["exit_code"], c.status);
    EXPECT_EQ(result["kind"], c.kind);
    EXPECT_NE(result["message"].get<std::string>().find(c.says), std::string::npos) << result;
}

// The case's name replaces gtest's index, giving names such as
// Causes/UnattendedFailure.SaysItsKindInJson/usage.
INSTANTIATE_TEST_SUITE_P(Causes, UnattendedFailure, ::testing::ValuesIn(FailureCases::all()),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

TEST_F(Unattended, ASecondRunWhileOneInstallsIsBusy) {
    // The server holds back its answer until "first" is released, which keeps the first run in its
    // download for as long as the test needs.
    server.route(kPkgPath, Json::array({{{"file", published.string()}, {"hold_head", "first"}}}));
    // Written by the thread, so it may be read only after the join.
    platform::ProcessOutput first;
    // No assertion that returns early may stand between here and the join: destroying a thread
    // that hasn't been joined ends the whole test program.
    std::thread running([&] { first = platform::run_process(command({}), {kRunLimit}); });
    // The first run holds the lock from before it asks for the package.
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    // The arrival of the package request shows that the first run has started its download. The
    // deadline keeps a run that never asks from holding the test here.
    while (server.requests_for(kPkgPath).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Outcome second = run({"--json"});
    // Released before anything is checked, since the join would otherwise wait for a run that is
    // still held.
    server.release("first");
    running.join();

    EXPECT_EQ(second.status, 66) << second;
    EXPECT_EQ(second.result()["kind"], "busy");
    EXPECT_NE(second.result()["message"].get<std::string>().find("another unattended installation is running"),
              std::string::npos);
    // The refused second run must not disturb the first, which finishes normally.
    EXPECT_EQ(outcome_of(first).status, 0) << outcome_of(first);
    EXPECT_TRUE(installed(kApp));
}

TEST_F(Unattended, AnOrdinaryAccountIsRefused) {
    if (!platform::run_process({"/bin/sh", "-c", "command -v setpriv"}).success())
        QS_SKIP_OR_FAIL_IN_CI() << "needs setpriv";
    // Searches upwards from 40000 for a number without an account, so the run can't pick up the
    // rights of a real user.
    uid_t unused = 40000;
    while (::getpwuid(unused) != nullptr) ++unused;
    const auto before = tree(machine.root());
    const std::string id = std::to_string(unused);
    // Both the user and the group change, and root's supplementary groups are dropped, so no right
    // of the superuser's groups remains. The "--" ends setpriv's own options, so those that follow
    // go to the installer.
    std::vector<std::string> argv{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    const std::vector<std::string> rest = command({"--json"});
    argv.insert(argv.end(), rest.begin(), rest.end());
    const Outcome o = outcome_of(platform::run_process(argv, {kRunLimit}));
    ASSERT_EQ(o.status, 65) << o;
    EXPECT_EQ(o.result()["kind"], "not-superuser");
    EXPECT_NE(o.err.find("must be run as the superuser"), std::string::npos) << o;
    EXPECT_EQ(tree(machine.root()), before);
    // The refusal comes before any download, so the server has seen no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Unattended, TheManagedConfigurationIsReadAndTheCommandLineWins) {
    const fs::path managed = machine.in_root(std::string(kManagedConfigurationPath));
    // Components and Persona conflict with the command line below, ContentLocation and StorageURL
    // are given only here, and PayloadUUID is a key the installer doesn't know.
    spit(managed, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                  "<plist version=\"1.0\">\n<dict>\n"
                  "\t<key>Components</key>\n\t<array><string>app</string></array>\n"
                  "\t<key>ContentLocation</key>\n\t<string>" + content().string() + "</string>\n"
                  "\t<key>StorageURL</key>\n\t<string>" + server.base_url() + "</string>\n"
                  "\t<key>Persona</key>\n\t<string>filmmaker</string>\n"
                  "\t<key>PayloadUUID</key>\n\t<string>6F1C8E2A</string>\n"
                  "</dict>\n</plist>\n");
    // Sets mode 0644 outright, so the outcome doesn't depend on the umask of the test run.
    fs::permissions(managed, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    // No --storage-url: the server comes from the configuration.
    const Outcome o = run({"--components", "app,vst3", "--persona", "composer"}, false);
    ASSERT_EQ(o.status, 0) << o;

    EXPECT_TRUE(installed(kApp));
    EXPECT_TRUE(installed(kVst3));
    // The list on the command line replaces the configured one. The extension is in neither, so
    // its record must be absent as well.
    for (const std::string& file : {kVst2, kAu, kAax, kExtensionRecord}) EXPECT_FALSE(installed(file)) << file;
    EXPECT_EQ(slurp(machine.in_root(kContentRecord)), content().string());
    EXPECT_EQ(Json::parse(slurp(machine.home() / "Library/Application Support/Quorel/Quorel Studio/questionnaire.json"))
                  ["persona"],
              "composer");
    EXPECT_EQ(receipt()["components"], Json::array({"app", "vst3"}));
    EXPECT_EQ(receipt()["content_location"], content().string());
    // An unknown key brings a warning and doesn't stop the run, which has already ended with 0.
    EXPECT_NE(o.out.find("warning: the managed configuration's key \"PayloadUUID\" is not one this installer reads"),
              std::string::npos)
        << o;
}

TEST_F(Unattended, ALocalPackageInstallsOffline) {
    const fs::path local = machine.scratch() / "offline/QuorelStudio.pkg";
    fs::create_directories(local.parent_path());
    fs::copy_file(published, local);
    // Nothing listens on this port, so an attempt to download would fail the run instead of
    // passing unnoticed.
    const std::string nowhere = "https://127.0.0.1:" + std::to_string(test::unused_port());
    const Outcome o = run({"--package", local.string(), "--storage-url", nowhere, "--components", "app,au"}, false);
    ASSERT_EQ(o.status, 0) << o;

    EXPECT_TRUE(installed(kApp));
    EXPECT_TRUE(installed(kAu));
    EXPECT_FALSE(installed(kVst2));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(local)) << "the operator's file is left as it was";
    const Json r = receipt();
    // The version comes from the storage host, which this run doesn't ask, so the receipt has null
    // and not a guess.
    EXPECT_TRUE(r["version"].is_null());
    EXPECT_EQ(r["package_md5"], platform::md5_hex(slurp(local)));
    EXPECT_EQ(r["components"], Json::array({"app", "au"}));
    // The default location when no option names one. The receipt gives it as on a real disk,
    // without the temporary root in front.
    EXPECT_EQ(r["content_location"], "/Library/Application Support/Quorel/Quorel Studio");
}

TEST_F(Unattended, ADryRunChangesNothing) {
    // Created beforehand because tree() throws on a missing folder. The snapshot then also shows
    // that a dry run puts nothing into it.
    fs::create_directories(content());
    const auto before = tree(machine.root());
    const auto content_before = tree(content());
    const Outcome o = run({"--dry-run", "--json", "--content-location", content().string()});
    ASSERT_EQ(o.status, 0) << o;
    const Json result = o.result();
    EXPECT_EQ(result["dry_run"], true);
    EXPECT_EQ(result["status"], "success");
    EXPECT_TRUE(result["receipt"].is_null());
    EXPECT_EQ(tree(machine.root()), before);
    EXPECT_EQ(tree(content()), content_before);
    // The package was fetched and checked: the run after it needs no download.
    EXPECT_EQ(server.requests_for(kPkgPath).size(), 1u);
    // The extension is not fetched in a dry run, although it is among the components by default.
    EXPECT_TRUE(server.requests_for(kCcxPath).empty());
    EXPECT_EQ(platform::md5_hex(slurp(machine.package())), platform::md5_hex(slurp(published)));
}

TEST_F(Unattended, ADryRunStopsWhereTheInstallationWouldAndStillChangesNothing) {
    // This package is signed, but by another identity, unlike the unsigned one above. Its checksum
    // matches, so the preflight is what refuses it.
    publish({"--signed-by", "SOMEONE"});
    const auto before = tree(machine.root());
    const Outcome o = run({"--dry-run", "--json"});
    ASSERT_EQ(o.status, 67) << o;
    EXPECT_EQ(o.result()["kind"], "preflight");
    EXPECT_EQ(o.result()["dry_run"], true);
    EXPECT_EQ(tree(machine.root()), before);
}

TEST_F(Unattended, EveryDownloadGoesThroughTheProxyNamedAndItsPasswordIsNeverShown) {
    // The proxy takes the name and password separated by a space, while its address below has them
    // in URL form, with a colon.
    const test::LoopbackProxy proxy(storage_dir / "proxy", "qsuser s3cret");
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
    const Outcome o = run({"--proxy", proxy.address("qsuser:s3cret"), "--json"});
    ASSERT_EQ(o.status, 0) << o;
    // The package, its checksum, the extension, its checksum and the version.
    EXPECT_GE(proxy.requests("CONNECT 127.0.0.1:"), 5u);
    // Both streams are searched whole, since the core's diagnostic lines on standard error could
    // show the proxy's address as well.
    EXPECT_EQ(o.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos);
}

// Uses no fixture, so it needs neither the superuser nor a server.
TEST(UnattendedExecutable, LinksNoWindowLibrary) {
    // ldd also lists the libraries that other libraries pull in, so an indirect dependency on a
    // window library is caught too.
    const platform::ProcessOutput ldd = platform::run_process({"ldd", QS_UNATTENDED});
    ASSERT_TRUE(ldd.success()) << ldd.err;
    // Lowered so that one spelling of each name is enough in the searches below, whatever the case
    // in the library's file name.
    const std::string libraries = platform::ascii_lower(ldd.out);
    EXPECT_EQ(libraries.find("webkit"), std::string::npos) << ldd.out;
    EXPECT_EQ(libraries.find("gtk"), std::string::npos) << ldd.out;
    EXPECT_EQ(libraries.find("gdk"), std::string::npos) << ldd.out;
}

}  // namespace
}  // namespace qs::unattended
