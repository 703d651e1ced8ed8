// get_disk_space: the parsing of `df -k` output on fixed texts, and the real
// `df` (or a failing or hanging one) as a child process.

#include "bridge/bridge.hpp"
#include "system/commands.hpp"
#include "system/disk_space.hpp"

#include "support.hpp"
#include "support/core_harness.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qs::test {

using bridge::Json;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using system::DiskSpaceInfo;
using system::parse_df_output;

// Sizes are counted in units of 1024 bytes, so 1000 and 800 become 1024000 and 819200. The third
// field is skipped, and lines after the second do not matter.
TEST(DfOutput, SecondLineSecondAndFourthFieldsInKibibytes) {
    struct Case {
        const char* output;
        std::optional<DiskSpaceInfo> expected;
    };
    // A field that is there but is no plain number ("n/a", "-5", "+7") or does not fit 64 bits
    // reads as 0 without spoiling the other one. A second line with fewer than four fields, or no
    // second line, gives no result at all.
    const Case cases[] = {
        {"Filesystem 1024-blocks Used Available Capacity iused ifree %iused Mounted on\n"
         "/dev/disk3s1 1000 200 800 21% 1 2 0% /\n",
         DiskSpaceInfo{1024000, 819200}},
        {"Filesystem     1K-blocks     Used Available Use% Mounted on\n"
         "/dev/vda       264212084 17968368  82368820  18% /\n",
         DiskSpaceInfo{264212084ull * 1024, 82368820ull * 1024}},
        {"header\n \t/dev/x \t 5   0\t\t7 \r\nthird line\n", DiskSpaceInfo{5 * 1024, 7 * 1024}},  // runs of blanks
        {"header\n/dev/disk3s1 1000 200 n/a 21% /\n", DiskSpaceInfo{1024000, 0}},
        {"header\n/dev/x -5 0 +7\n", DiskSpaceInfo{0, 0}},
        {"header\n/dev/x 99999999999999999999 0 1\n", DiskSpaceInfo{0, 1024}},  // too large to read
        {"header\n/dev/disk3s1 1000 200\n", std::nullopt},
        {"header\n", std::nullopt},
        {"header only", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_df_output(c.output), c.expected) << c.output;
}

// Registers the system commands on the harness's table with the chosen time limit, so each test
// goes through the bridge by command name. A derived fixture passes a shorter limit.
struct DiskSpace : ::testing::Test, CoreHarness {
    // df's real limit unless a test is about it: a loaded machine may take
    // longer than a short one to start it.
    explicit DiskSpace(std::chrono::milliseconds df_time_limit = system::Tuning{}.df_time_limit) {
        system::Tuning tuning;
        tuning.df_time_limit = df_time_limit;
        system::register_commands(table, tuning);
    }
    Json space(const std::string& path) { return Json::parse(bridge.invoke_now("get_disk_space", {{"path", path}})); }

    TempDir dir;
};

TEST_F(DiskSpace, RealDfReportsTheFileSystemOfTheFolderOrOfWhereItWillBeCreated) {
    const Json reply = space(dir.path().string());
    ASSERT_EQ(reply["ok"], true) << reply;
    const Json value = reply["value"];
    ASSERT_TRUE(value.is_object()) << reply;
    // Pins the order of the fields in the reply: sorted by name, available_bytes would come first.
    EXPECT_EQ(value.begin().key(), "total_bytes");

    struct statvfs fs_info {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs_info), 0);
    // f_blocks counts units of f_frsize, not of f_bsize. The cast makes the product 64 bits wide.
    const auto total = static_cast<std::uint64_t>(fs_info.f_blocks) * fs_info.f_frsize;
    const auto total_bytes = value["total_bytes"].get<std::uint64_t>();
    EXPECT_EQ(total_bytes % 1024, 0u);
    // Subtracting the smaller of the two keeps the unsigned difference from wrapping below zero.
    // With 2048 from df and 1536 from statvfs this line sees 512 and the next one 0, so together
    // they bound the gap both ways.
    EXPECT_LE(total_bytes - std::min(total_bytes, total), 1024u) << "df rounds up to whole blocks";
    EXPECT_LE(total - std::min(total, total_bytes), 1024u);
    EXPECT_GT(value["available_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE(value["available_bytes"].get<std::uint64_t>(), total_bytes);

    // Not there yet: the disk it will be created on.
    EXPECT_EQ(space((dir / "Quorel/Library").string())["value"]["total_bytes"], value["total_bytes"]);
    // Nothing of it exists at all.
    EXPECT_EQ(space(""), (Json{{"ok", true}, {"value", nullptr}}));
    // A relative path whose first part is missing must not fall back to the figures of the working
    // directory.
    EXPECT_EQ(space("no-such-first-part/Library"), (Json{{"ok", true}, {"value", nullptr}}));
}

// A missing folder normally takes the figures of the nearest parent that exists. Directly under
// /Volumes that would report the start-up disk for an absent volume, so there the answer must be
// null.
TEST_F(DiskSpace, APathOnAVolumeThatIsNotMountedGivesNull) {
    SystemRoot root;
    fs::create_directories(root / "/Volumes/Backup/Quorel");
    const Json figures = space(root.dir.path().string())["value"];
    ASSERT_TRUE(figures.is_object());
    struct Case {
        std::string path;  // under the system root
        bool has_figures;
    };
    // Only Backup exists under /Volumes here, so it counts as mounted and Offline does not, with
    // or without a trailing slash. /Volumes itself is an ordinary folder.
    const Case cases[] = {
        {"/Volumes/Offline/Quorel/Library", false},
        {"/Volumes/Offline", false},
        {"/Volumes/Offline/", false},
        {"/Volumes/Backup/Quorel/Library", true},  // mounted, folder not there yet
        {"/Volumes/Backup", true},
        {"/Volumes", true},
        {"/Library/Quorel", true},  // on the start-up disk, not there yet
    };
    for (const auto& c : cases) {
        const Json reply = space((root / c.path).string());
        ASSERT_EQ(reply["ok"], true) << c.path << reply;
        // Only the totals are compared, because free space can change between two calls.
        if (c.has_figures)
            EXPECT_EQ(reply["value"]["total_bytes"], figures["total_bytes"]) << c.path;
        else
            EXPECT_EQ(reply["value"], nullptr) << c.path;
    }
}

TEST_F(DiskSpace, APathThatLooksLikeAnOptionIsStillAPath) {
    fs::create_directory(dir / "-h");
    const fs::path before = fs::current_path();
    // A bare "-h" names the folder only when seen from its parent. With a leading folder in the
    // path, df could not mistake it for an option.
    fs::current_path(dir.path());
    const Json reply = space("-h");
    // Restored before the first assertion, since a failing ASSERT returns at once and would leave
    // later tests in a folder about to be deleted.
    fs::current_path(before);
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["value"]["total_bytes"], space(dir.path().string())["value"]["total_bytes"]);
}

// Short enough to keep the test of a hanging df quick.
struct DiskSpaceShortLimit : DiskSpace {
    DiskSpaceShortLimit() : DiskSpace(500ms) {}
};

TEST_F(DiskSpaceShortLimit, DfThatFailsOrHangsGivesNullAndOneThatCannotStartAnIoError) {
    // df is looked up on PATH, so a folder placed first there replaces it. A df that starts but
    // fails is an answer of null, not an error.
    EnvVar fails("PATH", path_with(fs::path(QS_SYSTEM_FIXTURES) / "df-fails"));
    EXPECT_EQ(space(dir.path().string()), (Json{{"ok", true}, {"value", nullptr}}));
    {
        EnvVar hangs("PATH", path_with(fs::path(QS_SYSTEM_FIXTURES) / "df-hangs"));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(space(dir.path().string()), (Json{{"ok", true}, {"value", nullptr}}));
        // Far above the 500 ms limit, so a slow machine passes while a wait without a limit does
        // not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    // PATH is now the empty temporary folder alone, so there is no df to start, and this case
    // alone is reported as an error.
    EnvVar none("PATH", dir.path().string());
    EXPECT_EQ(space(dir.path().string()), (Json{{"ok", false}, {"error", "IO error: df: No such file or directory"}}));
}

}  // namespace
}  // namespace qs::test
