// Where the installer keeps its files: the working folder by home folder,
// the shared fallback without one, and system paths under a test root.

#include "platform/folders.hpp"
#include "platform/process.hpp"

#include "support/env_var.hpp"
#include "support/needs.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qs::test {
namespace {

const std::string kBundle = "com.quorel.studio.mini-installer";

TEST(Folders, WorkingFolderFollowsHomeThenTheUserDatabase) {
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path database_home = entry->pw_dir;
    struct Case {
        std::optional<std::string> home;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"/somewhere/else", std::filesystem::path("/somewhere/else/Library/Caches") / kBundle},
        {"", database_home / "Library/Caches" / kBundle},
        {std::nullopt, database_home / "Library/Caches" / kBundle},
    };
    for (const auto& c : cases) {
        EnvVar home("HOME", c.home);
        EXPECT_EQ(platform::working_folder(), c.expected);
        EXPECT_EQ(platform::ready_working_folder().refusal, "");
    }
}

// An account with no home folder anywhere works in /tmp/<bundle id>, made
// private. Checked in a copy of this program run as a uid the user database
// does not know, without HOME.
TEST(Folders, WithoutAnyHomeFolderTheWorkingFolderIsAPrivateOneInTmp) {
    if (const char* root = std::getenv("QS_TEST_NO_HOME_CHILD")) {
        const std::filesystem::path expected = std::filesystem::path(root) / "tmp" / kBundle;
        EXPECT_EQ(platform::working_folder(), expected);
        EXPECT_EQ(platform::ready_working_folder().refusal, "");
        struct stat made {};
        ASSERT_EQ(::lstat(expected.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0700u);
        EXPECT_EQ(made.st_uid, ::geteuid());
        return;
    }
    if (::geteuid() != 0 || getpwuid(4299) != nullptr) QS_SKIP_OR_FAIL_IN_CI() << "needs the superuser and a free uid";
    TempDir root;
    std::filesystem::create_directories(root / "tmp");
    std::filesystem::permissions(root.path(), std::filesystem::perms::all);
    ::chmod((root / "tmp").c_str(), 01777);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const platform::ProcessOutput child = platform::run_process(
        {"setpriv", "--reuid=4299", "--regid=4299", "--clear-groups", "env", "-u", "HOME",
         "QS_TEST_NO_HOME_CHILD=" + root.path().string(), "QS_SYSTEM_ROOT=" + root.path().string(), self,
         "--gtest_filter=Folders.WithoutAnyHomeFolderTheWorkingFolderIsAPrivateOneInTmp"});
    EXPECT_TRUE(child.success()) << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// What may already stand at the shared name: only a real folder of this
// account that no one else can write into is used.
TEST(Folders, TheSharedWorkingFolderIsUsedOnlyWhenItIsPrivate) {
    TempDir root;
    EnvVar system_root("QS_SYSTEM_ROOT", root.path().string());
    EnvVar home("HOME", std::nullopt);
    EnvVar no_home("QS_TEST_NO_HOME_IN_USER_DATABASE", "1");
    const std::filesystem::path folder = root / "tmp" / kBundle;
    const bool superuser = ::geteuid() == 0;
    struct Case {
        const char* what;
        void (*plant)(const std::filesystem::path& folder, const std::filesystem::path& root);
        bool used;
    };
    const Case cases[] = {
        {"nothing", [](const auto&, const auto&) {}, true},
        {"a private folder", [](const auto& f, const auto&) { std::filesystem::create_directories(f); ::chmod(f.c_str(), 0700); }, true},
        {"a folder others can read", [](const auto& f, const auto&) { std::filesystem::create_directories(f); ::chmod(f.c_str(), 0755); }, true},
        {"a folder anyone can write", [](const auto& f, const auto&) { std::filesystem::create_directories(f); ::chmod(f.c_str(), 0777); }, false},
        {"a folder its group can write", [](const auto& f, const auto&) { std::filesystem::create_directories(f); ::chmod(f.c_str(), 0770); }, false},
        {"a link to a private folder", [](const auto& f, const auto& r) {
             std::filesystem::create_directories(r / "mine");
             std::filesystem::create_directories(f.parent_path());
             std::filesystem::create_symlink(r / "mine", f);
         }, false},
        {"a file", [](const auto& f, const auto&) { std::filesystem::create_directories(f.parent_path()); std::ofstream(f) << "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root / "tmp");
        std::filesystem::remove_all(root / "mine");
        c.plant(folder, root.path());
        const platform::WorkingFolder ready = platform::ready_working_folder();
        EXPECT_EQ(ready.path, folder);
        EXPECT_EQ(ready.refusal.empty(), c.used) << ready.refusal;
        if (!c.used) {
            EXPECT_NE(ready.refusal.find("Remove it, then try again."), std::string::npos);
        }
    }
    if (!superuser) return;
    // Another account's folder, the attack this guards against.
    std::filesystem::remove_all(root / "tmp");
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ASSERT_EQ(::chown(folder.c_str(), 4299, 4299), 0);
    const platform::WorkingFolder ready = platform::ready_working_folder();
    EXPECT_NE(ready.refusal.find("belongs to another account"), std::string::npos) << ready.refusal;
}

TEST(Folders, SystemPathsHangFromTheTestRoot) {
    {
        EnvVar root("QS_SYSTEM_ROOT", "/tmp/root");
        EXPECT_EQ(platform::system_path("/Library/Application Support/x.txt"),
                  std::filesystem::path("/tmp/root/Library/Application Support/x.txt"));
    }
    EnvVar root("QS_SYSTEM_ROOT", std::nullopt);
    EXPECT_EQ(platform::system_path("/Library/x"), std::filesystem::path("/Library/x"));
}

}  // namespace
}  // namespace qs::test
