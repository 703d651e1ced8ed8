// The privileged command line on its own, run with /bin/sh as the superuser
// would: how it takes the package, and what it does when it cannot.

#include "download/checksum.hpp"
#include "install/choices.hpp"
#include "install/privileged_script.hpp"
#include "platform/process.hpp"
#include "standin_machine.hpp"

#include "support/needs.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace qs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the line built by privileged_command_line directly under /bin/sh, without osascript in
// between, and judges it by exit status and by what is left on disk. A package is made first,
// because step_for reads its size and MD5 at the moment of the call. Each test then points
// scratch_parent at a folder it has prepared and hands the step to run, so that it can look into
// that folder afterwards for a forgotten copy.
class PrivilegedLine : public ::testing::Test {
protected:
    install::PrivilegedStep step_for(const fs::path& package) const {
        const fs::path document = machine.working() / "QuorelStudioInstaller.choicechanges.xml";
        const std::string text = install::choice_changes_document({true, true, true, true, true, false});
        // The document has to be on disk before the step is filled in, since its MD5 is read back
        // from the file while its size comes from the string.
        test::spit(document, text);
        return {
            .package = {package, fs::file_size(package), download::file_md5_hex(package),
                        state::VerifiedPackage::Origin::Published},
            .document = document,
            .document_size = text.size(),
            .document_md5 = download::file_md5_hex(document),
            .content_location_file = machine.in_root("/Library/Application Support/Quorel/Quorel Studio/samplesPath.txt"),
            .content_location = std::nullopt,
            .installing_uid = 0,
            .team_id = "QUORELDEMO",
            .installer_tool = machine.in_root("/usr/sbin/installer"),
            .pkgutil_tool = machine.in_root("/usr/sbin/pkgutil"),
        };
    }
    static platform::ProcessOutput run(const install::PrivilegedStep& step) {
        return platform::run_process({"/bin/sh", "-c", install::privileged_command_line(step)},
                                     platform::ProcessOptions{60s});
    }

    test::StandinMachine machine;
};

TEST_F(PrivilegedLine, InstallsFromItsOwnCopyAndLeavesNoCopyBehind) {
    machine.make_package(machine.package());
    const fs::path scratch = machine.scratch() / "private";
    fs::create_directories(scratch);
    auto step = step_for(machine.package());
    step.scratch_parent = scratch;
    const platform::ProcessOutput result = run(step);
    EXPECT_TRUE(result.success()) << result.err;
    EXPECT_NE(result.out.find("installer: The install was successful."), std::string::npos);
    EXPECT_TRUE(fs::is_empty(scratch)) << "the private folder is removed";
    EXPECT_TRUE(fs::exists(machine.package())) << "the superuser never touches the user's folder";
}

TEST_F(PrivilegedLine, AFullDiskIsItsOwnStatusAndKeepsThePackage) {
    const fs::path small = machine.scratch() / "small-disk";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        QS_SKIP_OR_FAIL_IN_CI() << "cannot mount a small tmpfs here (needs root)";
    // Declared after the mount has succeeded, so a skipped test unmounts nothing and a failed
    // expectation still does. MNT_DETACH takes the mount out of the tree even if something still
    // holds it open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};

    // The package is padded to 1,048,576 bytes, four times the 262,144 the small file system
    // holds, so the copy must run out of space partway.
    machine.make_package(machine.package(), {"--pad-to", std::to_string(1 << 20)});
    auto step = step_for(machine.package());
    step.scratch_parent = small;
    const platform::ProcessOutput result = run(step);
    EXPECT_EQ(result.exit_code, install::exit_status::kCopyFailed) << result.err;
    EXPECT_TRUE(fs::exists(machine.package()));
    EXPECT_TRUE(fs::is_empty(small)) << "nothing left on the full disk";
    // No receipts folder means that the package installer was not reached after the failed copy.
    EXPECT_FALSE(fs::exists(machine.in_root("/var/db/receipts")));
}

}  // namespace
}  // namespace qs
