// The privileged command line on its own, run with /bin/sh as the superuser
// would: how it takes the package, and what it does when it cannot.

#include "download/file_digest.hpp"
#include "install/choices.hpp"
#include "install/privileged_script.hpp"
#include "platform/process.hpp"
#include "standin_machine.hpp"

#include "support/needs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

namespace qs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrivilegedLine : public ::testing::Test {
protected:
    install::PrivilegedStep step_for(const fs::path& package) const { return test::privileged_step_for(machine, package); }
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

TEST_F(PrivilegedLine, OnlyPkgutilsStandardOutputAndStatusCount) {
    machine.make_package(machine.package());
    const std::string signed_lines =
        "echo '   Status: signed by a developer certificate issued by Apple for distribution'; "
        "echo '    1. Developer ID Installer: Quorel (QUORELDEMO)'; ";
    struct Case {
        const char* name;
        std::string script;  // the pkgutil stand-in's body
        int status;
    };
    const Case cases[] = {
        {"unsigned on standard output, signed on standard error",
         "echo '   Status: no signature'; { " + signed_lines + "} >&2; exit 0", install::exit_status::kNotSigned},
        {"signed, but a failing status", signed_lines + "exit 1", install::exit_status::kUntrusted},
        {"signed, with a warning on standard error", signed_lines + "echo 'note: cached' >&2; exit 0", 0},
    };
    for (const Case& c : cases) {
        machine.replace_tool("/usr/sbin/pkgutil", "#!/bin/sh\necho 'Package \"x\":'; " + c.script + "\n");
        const platform::ProcessOutput result = run(step_for(machine.package()));
        EXPECT_EQ(result.exit_code, c.status) << c.name << "\n" << result.err;
        if (c.status == 0) {
            EXPECT_NE(result.out.find("note: cached"), std::string::npos) << "kept for the log";
        }
    }
}

TEST_F(PrivilegedLine, AFullDiskIsItsOwnStatusAndKeepsThePackage) {
    const fs::path small = machine.scratch() / "small-disk";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        QS_SKIP_OR_FAIL_IN_CI() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};

    machine.make_package(machine.package(), {"--pad-to", std::to_string(1 << 20)});
    auto step = step_for(machine.package());
    step.scratch_parent = small;
    const platform::ProcessOutput result = run(step);
    EXPECT_EQ(result.exit_code, install::exit_status::kNoRoom) << result.err;
    EXPECT_TRUE(fs::exists(machine.package()));
    EXPECT_TRUE(fs::is_empty(small)) << "nothing left on the full disk";
    EXPECT_FALSE(fs::exists(machine.in_root("/var/db/receipts")));
}

// A package that no longer matches: modified before the copy began (an old
// time stamp) it is not the verified one; modified since, it changed while
// being copied. Either way the installer never runs.
TEST_F(PrivilegedLine, APackageChangedWhileCopiedIsToldFromOneChangedBefore) {
    const std::pair<std::chrono::hours, int> cases[] = {
        {-1h, install::exit_status::kPackageRefused},
        {1h, install::exit_status::kPackageChangedWhileCopied},
    };
    for (const auto& [modified, status] : cases) {
        machine.make_package(machine.package());
        const auto step = step_for(machine.package());
        std::string bytes = test::slurp(machine.package());
        bytes.back() ^= 1;
        test::spit(machine.package(), bytes);
        fs::last_write_time(machine.package(), fs::file_time_type::clock::now() + modified);
        const platform::ProcessOutput result = run(step);
        EXPECT_EQ(result.exit_code, status) << result.err;
        EXPECT_FALSE(fs::exists(machine.in_root("/var/db/receipts")));
    }
}

// A copy that cannot get at the file (here: an open that waits for a lease
// another process holds, as one on a FIFO would) is stopped at its time
// limit and says so.
TEST_F(PrivilegedLine, ACopyBlockedPastItsTimeLimitIsStoppedAndSaysSo) {
    machine.make_package(machine.package());
    auto step = step_for(machine.package());
    step.clone_time_limit = 1s;
    step.copy_time_limit = 1s;
    // The holder is told of each open that waits for it (SIGIO, whose
    // default ends the process); it holds on regardless.
    struct IgnoredSignal {
        struct sigaction old {};
        IgnoredSignal() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGIO, &ignore, &old);
        }
        ~IgnoredSignal() { ::sigaction(SIGIO, &old, nullptr); }
    } quiet;
    struct Lease {
        int fd;
        ~Lease() { ::close(fd); }
    } lease{::open(machine.package().c_str(), O_RDWR | O_CLOEXEC)};
    ASSERT_GE(lease.fd, 0);
    if (::fcntl(lease.fd, F_SETLEASE, F_WRLCK) != 0)
        QS_SKIP_OR_FAIL_IN_CI() << "this file system takes no leases";

    const platform::ProcessOutput result = run(step);
    EXPECT_EQ(result.exit_code, install::exit_status::kCopyTooSlow) << result.err;
    EXPECT_FALSE(fs::exists(machine.in_root("/var/db/receipts")));
}

// A package the line cannot read is not a full disk: run as an account the
// package is closed to, the copy fails and reading it again fails too.
TEST_F(PrivilegedLine, APackageThatCannotBeReadIsToldFromAFullDisk) {
    if (::geteuid() != 0 || !platform::run_process({"/bin/sh", "-c", "command -v setpriv"}).success())
        QS_SKIP_OR_FAIL_IN_CI() << "needs the superuser and setpriv";
    constexpr uid_t kReader = 4203;
    machine.make_package(machine.package());
    const auto step_with = [&](const fs::path& scratch) {
        auto step = step_for(machine.package());
        step.scratch_parent = scratch;
        return step;
    };
    const fs::path scratch = machine.scratch() / "readers";
    fs::create_directories(scratch);
    fs::permissions(machine.scratch(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(platform::run_process({"chown", std::to_string(kReader), scratch.string()}).success());
    fs::permissions(machine.package(), fs::perms::owner_read | fs::perms::owner_write);

    const auto as_reader = [&](const install::PrivilegedStep& step) {
        return platform::run_process({"setpriv", "--reuid=" + std::to_string(kReader),
                                      "--regid=" + std::to_string(kReader), "--clear-groups", "--", "/bin/sh", "-c",
                                      install::privileged_command_line(step)},
                                     platform::ProcessOptions{60s});
    };
    const platform::ProcessOutput result = as_reader(step_with(scratch));
    EXPECT_EQ(result.exit_code, install::exit_status::kPackageUnreadable) << result.err;
    EXPECT_TRUE(fs::is_empty(scratch)) << "the private folder is removed";
    EXPECT_TRUE(fs::exists(machine.package()));
}

}  // namespace
}  // namespace qs
