// launch_app and launch_premiere with the `open` stand-in at /usr/bin/open
// under a temporary system root.

#include "bridge/bridge.hpp"
#include "system/commands.hpp"
#include "system/launching.hpp"

#include "support.hpp"
#include "support/core_harness.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace qs::test {

using bridge::Json;

namespace {

// A folder entry the system cannot read (a damaged disk, a network volume
// going away) cannot be made on purpose here; readdir below fails on
// request instead, in this test program only.
enum class ReadFailure { None, FirstEntry, AllButFirstEntry };
// Atomic because readdir can be called from any thread of the program.
std::atomic<ReadFailure> read_failure{ReadFailure::None};
// Counts entries across calls and folders until a test sets it back to 0.
std::atomic<int> entries_read{0};

}  // namespace
}  // namespace qs::test

// Defined in the test program, this takes the place of the C library's readdir for dynamically
// linked code too, such as the standard library's directory iterators. It passes everything
// through unless read_failure asks for a failure.
extern "C" dirent* readdir(DIR* dir) {
    using Real = dirent* (*)(DIR*);
    // RTLD_NEXT finds the next definition after this one, the real readdir; a plain lookup would
    // find this function again and recurse.
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
    using qs::test::ReadFailure;
    const ReadFailure failure = qs::test::read_failure.load();
    for (;;) {
        dirent* entry = real(dir);
        if (failure == ReadFailure::None || entry == nullptr) return entry;
        const std::string_view name = entry->d_name;
        // Left out of the count, because their place in the listing varies and index 0 has to be a
        // real entry.
        if (name == "." || name == "..") return entry;
        const int index = qs::test::entries_read++;
        if ((failure == ReadFailure::FirstEntry && index == 0) ||
            (failure == ReadFailure::AllButFirstEntry && index > 0)) {
            // A null return means both end of folder and failure, and only errno tells them apart.
            // The real call has already moved on, so the next call yields the following entry.
            errno = EIO;
            return nullptr;  // this entry is lost
        }
        return entry;
    }
}

namespace qs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The reply of a launch that went well, and also of one that found nothing to open.
const Json kNull = {{"ok", true}, {"value", nullptr}};

struct Launching : ::testing::Test, CoreHarness {
    // open's real limit unless a test is about it: a loaded machine may take
    // longer than a short one to start the stand-in.
    explicit Launching(std::chrono::milliseconds open_by_name_limit = system::Tuning{}.open_by_name_limit) {
        system::Tuning tuning;
        tuning.open_by_name_limit = open_by_name_limit;
        system::register_commands(table, tuning);
    }
    Json call(const std::string& name) { return Json::parse(bridge.invoke_now(name, Json::object())); }
    // Empty when nothing has been logged, as read_lines gives no lines for a missing file.
    std::vector<std::string> opened() const { return read_lines(log.path() / "open.log"); }
    fs::path applications() const { return root / "/Applications"; }
    void bundle(const fs::path& path) { fs::create_directories(path / "Contents"); }
    // The tool at /usr/bin/open under the root.
    bool place_open(const fs::path& tool) {
        // Can be called again within a test to swap the tool: the old link is removed first
        // because create_symlink fails on an existing name. The result is always true and only
        // lets a member initializer make the call.
        fs::create_directories(root / "/usr/bin");
        fs::remove(root / "/usr/bin/open");
        fs::create_symlink(tool, root / "/usr/bin/open");
        return true;
    }

    SystemRoot root;
    TempDir log;
    bool placed = place_open(fs::path(QS_STANDINS_DIR) / "open");
    // An `open` early on the search path is never asked.
    EnvVar decoy_on_path{"PATH", path_with(log.path())};
    bool decoy = [this] {
        write_text(log.path() / "open", "#!/bin/sh\necho decoy >> '" + (log.path() / "open.log").string() + "'\n");
        fs::permissions(log.path() / "open", fs::perms::owner_all);
        return true;
    }();
    EnvVar open_log{"QS_STANDIN_OPEN_LOG", (log.path() / "open.log").string()};
    // The fallback tests rely on this having no value; a test in which `open -a` should find
    // Premiere sets it itself.
    EnvVar apps{"QS_STANDIN_OPEN_APPS", std::nullopt};
};

TEST_F(Launching, AppOpensTheInstalledBundleOnceOrNothingWithoutIt) {
    EXPECT_EQ(call("launch_app"), kNull);
    // The reply can come before the started process has written its line, so the log is read only
    // after the children have ended.
    ASSERT_TRUE(children_ended());
    EXPECT_TRUE(opened().empty()) << "no bundle, nothing started";

    const fs::path product = root / std::string(system::kProductBundle);
    bundle(product);
    EXPECT_EQ(call("launch_app"), kNull);
    ASSERT_TRUE(children_ended());
    EXPECT_EQ(opened(), std::vector<std::string>{product.string()});
}

TEST_F(Launching, OpenThatCannotStartIsAnIoError) {
    // Both bundles exist, which leaves the missing tool as the only reason for the errors.
    bundle(root / std::string(system::kProductBundle));
    bundle(applications() / "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app");
    fs::remove(root / "/usr/bin/open");
    const std::string missing = "IO error: " + (root / "/usr/bin/open").string() + ": No such file or directory";
    EXPECT_EQ(call("launch_app"), (Json{{"ok", false}, {"error", missing}}));
    EXPECT_EQ(call("launch_premiere"), (Json{{"ok", false}, {"error", missing}}));
}

TEST_F(Launching, PremiereByNameWhenOpenFindsIt) {
    EnvVar known("QS_STANDIN_OPEN_APPS", "Adobe Premiere Pro");
    // The bundle is there to tempt the fallback: a single "-a" line in the log shows that it was
    // not used.
    bundle(applications() / "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app");
    EXPECT_EQ(call("launch_premiere"), kNull);
    ASSERT_TRUE(children_ended());
    EXPECT_EQ(opened(), std::vector<std::string>{"-a\tAdobe Premiere Pro"});
}

TEST_F(Launching, PremiereFallsBackToTheHighestNamedBundleThatExists) {
    struct Case {
        std::string name;
        std::vector<std::string> bundles;  // under /Applications
        std::vector<std::string> folders;  // without a bundle inside
        std::string expected;              // under /Applications; empty: nothing opened
    };
    // Names are ranked by their bytes, highest first. After "Adobe Premiere Pro", '.' (0x2E) beats
    // the blank (0x20) before a year, and in "Pro Beta" the 'B' (0x42) beats the '2' (0x32). A
    // folder counts only if it holds a bundle of its own name, so 2025/Premiere.app loses to 2024.
    // The byte 0xFF never occurs in UTF-8 and would otherwise rank above 2023.
    const Case cases[] = {
        {"highest year first",
         {"Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app", "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app"},
         {},
         "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app"},
        {"a folder without its bundle is skipped",
         {"Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app", "Adobe Premiere Pro 2025/Premiere.app"},
         {},
         "Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app"},
        {"a bundle directly in the folder sorts after the years",
         {"Adobe Premiere Pro.app", "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app"},
         {},
         "Adobe Premiere Pro.app"},
        {"a Beta bundle is a candidate of its own",
         {"Adobe Premiere Pro Beta.app", "Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app"},
         {},
         "Adobe Premiere Pro Beta.app"},
        {"names are compared case-sensitively", {"adobe premiere pro 2025/adobe premiere pro 2025.app"}, {}, ""},
        {"names that are not UTF-8 are skipped",
         {"Adobe Premiere Pro \xFF/Adobe Premiere Pro \xFF.app", "Adobe Premiere Pro 2023/Adobe Premiere Pro 2023.app"},
         {},
         "Adobe Premiere Pro 2023/Adobe Premiere Pro 2023.app"},
        {"only empty folders", {}, {"Adobe Premiere Pro 2025"}, ""},
        {"no applications folder", {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so bundles and log lines of the row before must go.
        fs::remove_all(applications());
        fs::remove(log.path() / "open.log");
        for (const auto& b : c.bundles) bundle(applications() / b);
        for (const auto& f : c.folders) fs::create_directories(applications() / f);

        EXPECT_EQ(call("launch_premiere"), kNull);
        ASSERT_TRUE(children_ended());
        // The attempt by name comes first and is logged in every row; a fallback adds a second
        // line.
        std::vector<std::string> expected{"-a\tAdobe Premiere Pro"};
        if (!c.expected.empty()) expected.push_back((applications() / c.expected).string());
        EXPECT_EQ(opened(), expected);
    }
}

TEST_F(Launching, AnEntryThatCannotBeReadIsSkippedAndTheListingGoesOn) {
    // Empty folders are enough: premiere_candidates lists by name, and whether the bundle exists
    // is settled later.
    for (const char* year : {"2023", "2024", "2025"})
        fs::create_directories(applications() / ("Adobe Premiere Pro " + std::string(year)));
    struct Case {
        const char* name;
        ReadFailure failure;
        std::size_t expected;  // candidates found
    };
    // With three folders, losing index 0 leaves 2 and losing indexes 1 and 2 leaves 1, in whatever
    // order the file system lists them. The last row also shows that repeated failures cannot loop
    // forever.
    const Case cases[] = {
        {"every entry reads", ReadFailure::None, 3},
        {"the first entry fails, the rest are listed", ReadFailure::FirstEntry, 2},
        {"reads that keep failing end the listing", ReadFailure::AllButFirstEntry, 1},
    };
    for (const auto& c : cases) {
        entries_read = 0;
        read_failure = c.failure;
        const auto candidates = system::premiere_candidates(applications());
        // Switched off before anything else reads a folder; children_ended, for one, walks /proc.
        read_failure = ReadFailure::None;
        EXPECT_EQ(candidates.size(), c.expected) << c.name;
    }
}

// One second keeps the wait for a hanging `open -a` short.
struct LaunchingShortLimit : Launching {
    LaunchingShortLimit() : Launching(1s) {}
};

TEST_F(LaunchingShortLimit, PremiereByNameThatHangsFallsBackAfterItsTimeLimit) {
    EnvVar standins("QS_TEST_STANDINS", QS_STANDINS_DIR);
    place_open(fs::path(QS_SYSTEM_FIXTURES) / "open-a-hangs/open");
    const fs::path premiere = applications() / "Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app";
    bundle(premiere);
    EXPECT_EQ(call("launch_premiere"), kNull);
    // This also requires the hanging `open -a` to be gone, not merely given up on, since a child
    // still running would fail the wait.
    ASSERT_TRUE(children_ended());
    EXPECT_EQ(opened(), std::vector<std::string>{premiere.string()});
}

}  // namespace
}  // namespace qs::test
