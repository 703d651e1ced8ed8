// Which components of the agent's path other accounts could change: the rule
// for one component from a table, then real folders under a test root.

#include "extension/upia.hpp"

#include "support/env_var.hpp"
#include "support/needs.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace qs {
namespace {

using extension::PathEntry;
namespace fs = std::filesystem;

TEST(UpiaTrust, OneComponentByOwnerGroupAndMode) {
    constexpr uid_t self = 501;
    constexpr uid_t other = 502;
    constexpr gid_t admin = 80;
    constexpr gid_t staff = 20;
    const auto folder = [](uid_t owner, gid_t group, mode_t bits) { return PathEntry{owner, group, S_IFDIR | bits}; };
    const PathEntry mine = folder(self, staff, 0755);
    const PathEntry roots = folder(0, 0, 0755);
    const PathEntry theirs = folder(other, staff, 0755);
    struct Case {
        const char* what;
        PathEntry entry;
        std::optional<PathEntry> next;
        std::optional<gid_t> admin_group;
        bool changeable;
    };
    const Case cases[] = {
        {"root's 755 folder", folder(0, 0, 0755), roots, admin, false},
        {"this user's 700 folder", folder(self, staff, 0700), mine, admin, false},
        {"another account's folder", folder(other, staff, 0755), mine, admin, true},
        {"sticky 1777 of root, next this user's", folder(0, 0, 01777), mine, admin, false},
        {"sticky 1777 of root, next root's", folder(0, 0, 01777), roots, admin, false},
        {"sticky 1777 of root, next another account's", folder(0, 0, 01777), theirs, admin, true},
        {"sticky 1777 of root as the last component", folder(0, 0, 01777), std::nullopt, admin, true},
        {"sticky 1777 of this user", folder(self, staff, 01777), mine, admin, true},
        {"sticky 1777 of root, writable by another group", folder(0, staff, 01777), mine, admin, true},
        {"world-writable 777 not sticky", folder(0, 0, 0777), roots, admin, true},
        {"group-writable, the superuser's group", folder(0, 0, 0775), roots, admin, false},
        {"group-writable, the administrators' group", folder(0, admin, 0775), roots, admin, false},
        {"group-writable, another group", folder(0, staff, 0775), roots, admin, true},
        {"group-writable by a group, no administrators' group", folder(0, admin, 0775), roots, std::nullopt, true},
        {"group-writable file of the administrators", PathEntry{0, admin, S_IFREG | 0775}, std::nullopt, admin, false},
        {"world-writable sticky file of root", PathEntry{0, 0, S_IFREG | 01777}, std::nullopt, admin, true},
        {"root's link, mode 777", PathEntry{0, staff, S_IFLNK | 0777}, theirs, admin, false},
        {"another account's link", PathEntry{other, staff, S_IFLNK | 0777}, roots, admin, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extension::changeable_by_others(c.entry, c.next, self, c.admin_group), c.changeable) << c.what;
}

// Real folders as in /tmp: a sticky 1777 folder of the superuser under the
// test's system root, the agent one folder below it.
TEST(UpiaTrust, StickyFolderOfTheSuperuserIsSafeOnlyForEntriesOfTrustedAccounts) {
    if (::geteuid() != 0)
        QS_SKIP_OR_FAIL_IN_CI() << "needs the superuser, to own the sticky folder and give an entry to another account";
    constexpr uid_t other = 4299;
    test::TempDir root;
    test::EnvVar system_root("QS_SYSTEM_ROOT", root.path().string());
    const fs::path tmp = root / "tmp";
    fs::create_directory(tmp);
    fs::permissions(tmp, fs::perms(01777));
    const auto agent_in = [&tmp](const std::string& folder, uid_t owner) {
        const fs::path agent = tmp / folder / "UnifiedPluginInstallerAgent";
        fs::create_directories(agent.parent_path());
        std::ofstream(agent) << "#!/bin/sh\n";
        fs::permissions(agent, fs::perms(0755));
        EXPECT_EQ(::lchown(agent.parent_path().c_str(), owner, static_cast<gid_t>(-1)), 0);
        return agent;
    };

    EXPECT_EQ(extension::writable_by_others(agent_in("roots", 0)), std::nullopt);
    EXPECT_EQ(extension::writable_by_others(agent_in("theirs", other)), tmp);

    // The agent straight in the sticky folder: its own owner decides.
    const fs::path loose = tmp / "UnifiedPluginInstallerAgent";
    std::ofstream(loose) << "#!/bin/sh\n";
    EXPECT_EQ(extension::writable_by_others(loose), std::nullopt);
    ASSERT_EQ(::lchown(loose.c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(extension::writable_by_others(loose), tmp);

    // Not sticky, or not the superuser's: refused whoever owns what is inside.
    fs::permissions(tmp, fs::perms(0777));
    EXPECT_EQ(extension::writable_by_others(tmp / "roots/UnifiedPluginInstallerAgent"), tmp);
    fs::permissions(tmp, fs::perms(01777));
    ASSERT_EQ(::lchown(tmp.c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(extension::writable_by_others(tmp / "roots/UnifiedPluginInstallerAgent"), tmp);
}

}  // namespace
}  // namespace qs
