// The recorded content location, the folder picker and the writability
// test, through the bridge, on real files under a temporary system root.

#include "bridge/bridge.hpp"
#include "config/names.hpp"
#include "platform/process.hpp"
#include "system/commands.hpp"
#include "system/content_location.hpp"

#include "support.hpp"
#include "support/needs.hpp"
#include "support/core_harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::test {

using bridge::Json;

namespace {

namespace fs = std::filesystem;

// The commands are registered in the harness's table and called through its bridge, so the tests
// compare whole JSON replies, not the results of inner functions.
struct ContentLocation : ::testing::Test, CoreHarness {
    ContentLocation() { system::register_commands(table); }

    Json call(const std::string& name, const Json& args = Json::object()) {
        return Json::parse(bridge.invoke_now(name, args));
    }
    Json writable(const std::string& path) { return call("check_content_location_writable", {{"path", path}}); }
    // Doubles as the reply of a passed writability test and as the null answer of the commands
    // that return a path.
    static Json ok() { return Json{{"ok", true}, {"value", nullptr}}; }
    static Json failed(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

    std::string fda_message(const std::string& path) {
        return "Cannot write to \"" + path +
               "\". On macOS, external drives may require granting Full Disk Access to the installer in System "
               "Settings > Privacy & Security. Alternatively, choose a location on your main drive.";
    }

    // The writability test in a child process (see writability_child.cpp).
    platform::ProcessOutput child(std::vector<std::string> argv) {
        // The program goes in front, so callers pass just its arguments.
        argv.insert(argv.begin(), QS_WRITABILITY_CHILD);
        return platform::run_process(argv, platform::ProcessOptions{.time_limit = std::chrono::seconds(30)});
    }

    SystemRoot root;
    TempDir dir;
};

TEST_F(ContentLocation, RecordedLocationIsTheTrimmedFileTextOrNull) {
    const fs::path file = root / std::string(config::names::content_location_file);
    EXPECT_EQ(call("get_existing_content_location"), ok()) << "no file";

    struct Case {
        std::string text;
        Json expected;
    };
    // Trimming affects the ends alone: the space inside "Quorel Library" stays. Text that is blank
    // throughout gives null, the same answer as a missing file.
    const Case cases[] = {
        {"  /Users/Shared/Quorel Library \n", "/Users/Shared/Quorel Library"},
        {"/Volumes/Sounds", "/Volumes/Sounds"},
        {"\xC2\xA0/Volumes/Näme\xE3\x80\x80\r\n", "/Volumes/Näme"},  // Unicode blanks go too
        {" \t\r\n ", nullptr},
        {"", nullptr},
        {"/Volumes/\xFF\xFE", nullptr},  // not UTF-8
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        EXPECT_EQ(call("get_existing_content_location")["value"], c.expected) << c.text;
    }

    fs::remove(file);
    // Something does exist at the path now, but it cannot be read as a file; that too counts as no
    // recorded location and is not an error.
    fs::create_directory(file);
    EXPECT_EQ(call("get_existing_content_location"), ok()) << "a folder in its place";
}

TEST_F(ContentLocation, NewFolderTwoLevelsDownIsProbedInItsExistingAncestorAndLeavesNothing) {
    // Neither Quorel nor Library exists, so the probe takes place in `dir`. The folder must be
    // empty afterwards: the test may create neither the requested folders nor leave its own probe.
    const std::string path = (dir / "Quorel/Library").string();
    EXPECT_EQ(writable(path), ok());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A probe left by an interrupted test goes away with the next one.
    fs::create_directory(dir / ".qs_write_test_dir");
    EXPECT_EQ(writable(dir.path().string()), ok());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ContentLocation, WritabilityFailuresNameThePathAsSent) {
    write_text(dir / "a-file", "x");
    // The leftover probe folder has content here, unlike the empty one in the test above, so it
    // cannot simply be cleared away. Its name stays taken and the test of "busy" ends in "File
    // exists".
    write_text(dir / "busy/.qs_write_test_dir/kept", "x");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::string path;
        Json expected;
    };
    // The message quotes the path as it was sent, even when a parent is the cause: "a-file/sub" is
    // named although "a-file" is what is not a directory. The relative path has no existing first
    // part, so there is no ancestor to probe and it gets the "not accessible" text, as the empty
    // path does.
    const Case cases[] = {
        {(dir / "a-file").string(),
         failed("Cannot write to \"" + (dir / "a-file").string() + "\": Not a directory (os error 20)")},
        {(dir / "a-file/sub").string(),
         failed("Cannot write to \"" + (dir / "a-file/sub").string() + "\": Not a directory (os error 20)")},
        {(dir / "busy").string(),
         failed("Cannot write to \"" + (dir / "busy").string() + "\": File exists (os error 17)")},
        {"", failed("The path \"\" is not accessible. Please choose a different location.")},
        {"no-such-first-part/Library",
         failed("The path \"no-such-first-part/Library\" is not accessible. Please choose a different location.")},
        // A dangling link is missing: its folder is probed instead.
        {(dir / "dangling/Library").string(), ok()},
    };
    for (const auto& c : cases) EXPECT_EQ(writable(c.path), c.expected) << c.path;
    // A probe folder that holds something must survive the failed test with its content.
    EXPECT_TRUE(fs::exists(dir / "busy/.qs_write_test_dir/kept"));
}

TEST_F(ContentLocation, PermissionDeniedGivesTheFullDiskAccessMessage) {
    // Root passes permission bits, so as root the test runs as user 65534.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "locked");
    const std::string path = (dir / "locked/Quorel Library").string();
    if (::geteuid() != 0) {
        // Without the write bits the owner is refused too. The requested folder does not exist, so
        // "locked" is the ancestor that gets probed.
        fs::permissions(dir / "locked", fs::perms(0555));
        EXPECT_EQ(writable(path), failed(fda_message(path)));
        fs::permissions(dir / "locked", fs::perms(0755));
        return;
    }
    // The change of user happens in a child, so this process is still root for the last
    // expectation.
    const platform::ProcessOutput out = child({"--as-nobody", path});
    ASSERT_TRUE(out.success()) << out.err;
    EXPECT_EQ(out.out, fda_message(path));
    EXPECT_EQ(writable(path), ok()) << "root itself may write there";
}

TEST_F(ContentLocation, ReadOnlyFileSystemGivesTheSystemsDescription) {
    // A read-only tmpfs mounted in a private mount namespace of the child.
    fs::create_directory(dir / "mnt");
    const std::string path = (dir / "mnt/Quorel Library").string();
    // The word after the script becomes $0, so the mount point is $1, the child program $2 and the
    // path $3. Passing them as arguments keeps the space in the path intact without further
    // quoting. `exec` replaces the shell, so the exit status and output are the child's own, and a
    // failed mount stops before it.
    const platform::ProcessOutput out =
        platform::run_process({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o ro tmpfs \"$1\" && exec \"$2\" \"$3\"",
                               "sh", (dir / "mnt").string(), QS_WRITABILITY_CHILD, path},
                              platform::ProcessOptions{.time_limit = std::chrono::seconds(30)});
    // A failed run or one without output is taken as a missing right to mount. The macro returns
    // from the test, so the comparison below needs a real mount.
    if (!out.success() || out.out.empty())
        QS_SKIP_OR_FAIL_IN_CI() << "no private read-only mount here (needs unshare -m and mount rights): " << out.err;
    // A read-only file system gets the system's own wording, not the Full Disk Access advice that
    // a denied permission gets.
    EXPECT_EQ(out.out, "Cannot write to \"" + path + "\": Read-only file system (os error 30)");
}

TEST_F(ContentLocation, BrowseShowsThePickerInTheDefaultFolderAndAnswersItsChoice) {
    folder_picker.answer = "/Volumes/Sounds/Quorel";
    EXPECT_EQ(call("browse_directory", {{"defaultPath", dir.path().string()}}),
              (Json{{"ok", true}, {"value", "/Volumes/Sounds/Quorel"}}));

    // A default location that does not exist yet: its nearest existing folder.
    folder_picker.answer = std::nullopt;
    // A cancelled picker is a success with a null value, not an error.
    EXPECT_EQ(call("browse_directory", {{"defaultPath", (dir / "Quorel/Library").string()}}), ok()) << "cancelled";

    ASSERT_EQ(folder_picker.shown.size(), 2u);
    EXPECT_EQ(folder_picker.shown[0].title, "Choose content location");
    EXPECT_EQ(folder_picker.shown[0].start, dir.path().string());
    // Both calls start in `dir`: the first was given it directly, the second climbed from Library
    // past Quorel, neither of which exists.
    EXPECT_EQ(folder_picker.shown[1].start, dir.path().string());
}

TEST_F(ContentLocation, PathArgumentsAreRequiredText) {
    for (const char* command : {"browse_directory", "check_content_location_writable"}) {
        // One argument object is wrong for both commands: browse_directory finds no "defaultPath",
        // as "default_path" is another key, and the writability test finds "path" holding a
        // number.
        const Json reply = call(command, {{"default_path", "/tmp"}, {"path", 5}});
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply["error"].get<std::string>().find(command), std::string::npos) << reply;
    }
    // Bad arguments must be refused before the picker opens.
    EXPECT_TRUE(folder_picker.shown.empty());
}

TEST_F(ContentLocation, WithoutAWindowThePickerAnswersNull) {
    // Without a picker the answer is the same as for a cancelled one, so the caller has a single
    // case to handle.
    context.folder_picker = nullptr;
    EXPECT_EQ(call("browse_directory", {{"defaultPath", "/"}}), ok());
}

}  // namespace
}  // namespace qs::test
