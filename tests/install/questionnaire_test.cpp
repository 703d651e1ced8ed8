// write_questionnaire through the bridge, and the recording step where the
// folder cannot be written or the disk is full.

#include "bridge/bridge.hpp"
#include "install/commands.hpp"
#include "install/questionnaire.hpp"
#include "standin_machine.hpp"

#include "support/needs.hpp"
#include "support/core_harness.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qs {

using bridge::Json;

namespace {

using test::slurp;
using test::spit;

// Checks how a persona answer becomes questionnaire.json and what remains of an older record when
// writing fails. WriteQuestionnaire calls the command through the bridge in this process, after
// its constructor has registered it, and reads the file back from the machine's home folder. The
// cases that need another user or a private mount run QS_INSTALL_CHILD with a version and a
// persona instead, and judge it by exit status and folder contents.
class WriteQuestionnaire : public ::testing::Test, public test::CoreHarness {
protected:
    WriteQuestionnaire() {
        install::register_commands(table);
        settings.version = "1.0.3";
    }
    std::string write(const Json& args) { return bridge.invoke_now("write_questionnaire", args); }
    std::filesystem::path folder() const { return machine.home() / "Library/Application Support/Quorel/Quorel Studio"; }
    Json record() const { return Json::parse(slurp(folder() / "questionnaire.json")); }

    test::StandinMachine machine;
};

TEST_F(WriteQuestionnaire, NoAnswerWritesNothing) {
    // A missing persona and a null one both count as no answer: the call succeeds and not even the
    // folder is created. A number is an error instead.
    EXPECT_EQ(write(Json::object()), R"({"ok":true,"value":null})");
    EXPECT_EQ(write({{"persona", nullptr}}), R"({"ok":true,"value":null})");
    EXPECT_FALSE(std::filesystem::exists(machine.home() / "Library/Application Support"));
    EXPECT_EQ(Json::parse(write({{"persona", 5}}))["ok"], false);
}

TEST_F(WriteQuestionnaire, RecordIsCompactOrderedAndReplacesTheOldOne) {
    // The old record is longer than the new one, so writing over it in place without cutting it
    // would leave a visible tail.
    spit(folder() / "questionnaire.json", R"({"installer_version":"0.9","persona":"older and much longer answer","timestamp":1})");
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(write({{"persona", "composer"}}), R"({"ok":true,"value":null})");
    const std::string text = slurp(folder() / "questionnaire.json");
    const Json r = Json::parse(text);
    // The raw text is compared because parsing would hide key order and spaces. The timestamp is
    // taken from the record itself, as its exact second cannot be known beforehand.
    EXPECT_EQ(text, R"({"installer_version":"1.0.3","persona":"composer","timestamp":)" +
                        std::to_string(r["timestamp"].get<std::uint64_t>()) + "}");
    EXPECT_GE(r["timestamp"].get<std::int64_t>(), before);
    // Only the record is left in the folder: no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(WriteQuestionnaire, AnyStringIsKeptExactlyAndEscaped) {
    // An empty string is an answer and gets recorded, unlike null.
    for (const std::string persona : {"", "say \"hi\" \\ back\n\t\u00E9\U0001F3B5"}) {
        EXPECT_EQ(write({{"persona", persona}}), R"({"ok":true,"value":null})");
        EXPECT_EQ(record()["persona"], persona);
    }
    // The version is read at each call, so a change after registration reaches the next record.
    settings.version = "";
    write({{"persona", "x"}});
    EXPECT_EQ(record()["installer_version"], "");
}

TEST(QuestionnaireFolder, EmptyHomeFallsBackToTheUserDatabase) {
    test::EnvVar home("HOME", "");
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(install::questionnaire_folder(),
              std::filesystem::path(entry->pw_dir) / "Library/Application Support/Quorel/Quorel Studio");
}

// The recording step runs in a child process: as an unprivileged user, or
// inside a small file system of its own.
class RecordingElsewhere : public ::testing::Test {
protected:
    // This comes to mode 0755: the unprivileged child can pass through the scratch folder but
    // cannot create anything in it.
    RecordingElsewhere() {
        std::filesystem::permissions(machine.scratch(), std::filesystem::perms::all &
                                     ~(std::filesystem::perms::group_write | std::filesystem::perms::others_write));
    }
    test::StandinMachine machine;
};

TEST_F(RecordingElsewhere, UnwritableFolderLeavesTheOldRecordAndStillSucceeds) {
    const auto folder = machine.home() / "Library/Application Support/Quorel/Quorel Studio";
    spit(folder / "questionnaire.json", "old");
    // Walks from the record's folder up to just below the scratch folder, giving each level mode
    // 0755. Every parent must be passable, or the child would fail on the way instead of at the
    // write.
    for (auto p = folder; p != machine.scratch(); p = p.parent_path())
        std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    platform::ProcessOutput result;
    try {
        // Root ignores permission bits, so the child runs as "nobody".
        result = platform::run_process({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QS_INSTALL_CHILD,
                                        "1.0.3", "composer"});
    } catch (const std::system_error& e) {
        QS_SKIP_OR_FAIL_IN_CI() << "setpriv cannot run here: " << e.what();
    }
    if (result.err.find("setpriv") != std::string::npos) QS_SKIP_OR_FAIL_IN_CI() << "setpriv refused: " << result.err;
    // Failing to record the answer must not fail the step, so the child still exits with success.
    EXPECT_TRUE(result.success()) << result.err;
    EXPECT_EQ(slurp(folder / "questionnaire.json"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// Status 77 marks a refused mount, which leads to a skip. The dd is expected to end in an error
// once the space is used up, hence "|| true"; under set -e the second recording must itself exit
// with success for the script to go on to the listing.
TEST_F(RecordingElsewhere, FullDiskNeverLeavesACutRecord) {
    // A 64 KiB file system holding a good record, then filled up.
    const std::string script = R"(
set -e
mount -t tmpfs -o size=64k tmpfs "$1" || exit 77
HOME="$1/home" "$2" 1.0.3 composer
dd if=/dev/zero of="$1/fill" bs=4096 2>/dev/null || true
HOME="$1/home" "$2" 1.0.3 "$3"
f="$1/home/Library/Application Support/Quorel/Quorel Studio"
cat "$f/questionnaire.json"; echo; ls -A "$f"
)";
    const auto mnt = machine.scratch() / "small";
    std::filesystem::create_directories(mnt);
    // 102,400 bytes cannot fit into a file system of 65,536, whatever dd has left free.
    const std::string long_persona(100 * 1024, 'p');
    platform::ProcessOutput result;
    try {
        // The word "sh" becomes $0, so the folder, the child and the long persona arrive as $1, $2
        // and $3. The mount lives in the namespace made by unshare and ends with it, so nothing
        // has to be unmounted here.
        result = platform::run_process(
            {"unshare", "-m", "/bin/sh", "-c", script, "sh", mnt.string(), QS_INSTALL_CHILD, long_persona});
    } catch (const std::system_error& e) {
        QS_SKIP_OR_FAIL_IN_CI() << "unshare cannot run here: " << e.what();
    }
    if (result.exit_code == 77 || (!result.success() && result.err.find("unshare") != std::string::npos))
        QS_SKIP_OR_FAIL_IN_CI() << "no private mount namespace or tmpfs here: " << result.err;
    ASSERT_TRUE(result.success()) << result.err;
    // The record is a single line, so the first line break separates it from the folder listing,
    // which must name the record and no temporary file.
    const auto newline = result.out.find('\n');
    const Json good = Json::parse(result.out.substr(0, newline));
    EXPECT_EQ(good["persona"], "composer");
    EXPECT_EQ(result.out.substr(newline + 1), "questionnaire.json\n");
}

}  // namespace
}  // namespace qs
