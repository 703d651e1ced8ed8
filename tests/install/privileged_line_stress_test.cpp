// The privileged command line under every shell a Mac may run it with, many
// runs at once: each installs from its own copy, says nothing on standard
// error, removes its private folder and leaves no process behind.

#include "download/file_digest.hpp"
#include "install/choices.hpp"
#include "install/privileged_script.hpp"
#include "platform/process.hpp"
#include "standin_machine.hpp"

#include "support/needs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <sstream>

namespace qs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts this many runs of the privileged line at once under one shell, then judges them together.
// The runs share the package, the choices document and the parent of the private folders, while
// each has its own system root to install into. A run counts when its exit status, receipts,
// location record and silent standard error all agree. After the last run has ended, the shared
// parent must be empty and no process may still carry the test's mark in its environment.
constexpr int kRunsPerShell = 200;

struct Shell {
    const char* name;
    fs::path program;        // what runs, or what the link named "sh" points at
    const char* option;      // empty: none
    // The program is then started through a link named "sh", because bash and zsh choose their sh
    // behaviour by the name they are called by.
    bool invoked_as_sh;
};

// GoogleTest finds this by name and type; without it a failing parameter would be printed as raw
// bytes.
void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

// /bin/sh on a Mac is bash in POSIX mode, or dash or zsh where an
// administrator chose one; each is invoked as "sh".
const Shell kShells[] = {
    {"dash", "/bin/dash", "", false},
    {"bash --posix", "/bin/bash", "--posix", false},
    {"bash as sh", "/bin/bash", "", true},
    {"zsh as sh", "/usr/bin/zsh", "", true},
};

// Every process whose environment holds `mark`, the line's helpers included
// (they inherit it, and keep it after their parent has gone).
std::vector<std::string> processes_marked(const std::string& mark) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        // Process folders in /proc have names made of digits only; everything else there is
        // skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string environ;
        try {
            environ = test::slurp(entry.path() / "environ");
        } catch (const std::exception&) {
            continue;  // ended meanwhile, or not ours to read
        }
        std::string entry_text;
        std::istringstream fields(environ);
        // The environment is a row of entries each ended by a null byte. The whole entry must
        // equal the mark, so a path that merely begins the same does not match.
        while (std::getline(fields, entry_text, '\0')) {
            if (entry_text != mark) continue;
            std::string command;
            try {
                // The command serves the failure message only. A process that ends between the two
                // reads is still listed, with an empty command.
                command = test::slurp(entry.path() / "cmdline");
            } catch (const std::exception&) {
            }
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back(pid + ": " + command);
            break;
        }
    }
    return found;
}

class PrivilegedLineStress : public ::testing::TestWithParam<Shell> {
protected:
    // Reads the sizes and digests from disk when called, so the package and the document must be
    // written first. Only the record's path depends on the root; the other fields are the same for
    // every run.
    install::PrivilegedStep step_for(const fs::path& root) const {
        return {
            .package = {machine.package(), fs::file_size(machine.package()), download::file_md5_hex(machine.package()),
                        state::VerifiedPackage::Origin::Published},
            .document = document,
            .document_size = document_text.size(),
            .document_md5 = download::file_md5_hex(document),
            .content_location_file = root / "Library/Application Support/Quorel/Quorel Studio/samplesPath.txt",
            .content_location = location,
            .installing_uid = ::getuid(),
            .team_id = "QUORELDEMO",
            .installer_tool = machine.in_root("/usr/sbin/installer"),
            .pkgutil_tool = machine.in_root("/usr/sbin/pkgutil"),
            .scratch_parent = scratch_parent,
        };
    }

    // Declared first because the paths below are computed from it, and members are initialised in
    // the order of declaration.
    test::StandinMachine machine;
    const std::string document_text = install::choice_changes_document({true, true, true, true, true, false});
    const fs::path document = machine.working() / "QuorelStudioInstaller.choicechanges.xml";
    const fs::path scratch_parent = machine.scratch() / "private";
    // A single quote, double quotes, a backslash, spaces and a non-ASCII letter in one path: a
    // slip in quoting under one of the shells shows up as a different record.
    const std::string location = (machine.scratch() / "It's \"a\" \\ Bibliothèque").string();
};

TEST_P(PrivilegedLineStress, EveryConcurrentRunInstallsAndLeavesNothingBehind) {
    const Shell& shell = GetParam();
    if (!fs::exists(shell.program)) QS_SKIP_OR_FAIL_IN_CI() << shell.program << " is not installed";
    std::vector<std::string> shell_argv{shell.program.string()};
    if (shell.invoked_as_sh) {
        const fs::path link = machine.scratch() / "bin" / "sh";
        fs::create_directories(link.parent_path());
        fs::create_symlink(shell.program, link);
        shell_argv = {link.string()};
    }
    // An empty argument must not be passed on: the shell would take it for the name of a script.
    if (*shell.option) shell_argv.emplace_back(shell.option);

    machine.make_package(machine.package());
    test::spit(document, document_text);
    fs::create_directories(scratch_parent);
    const std::string mark = "QS_LINE_RUN=" + machine.scratch().string();

    std::vector<fs::path> roots;
    std::vector<std::future<platform::ProcessOutput>> runs;
    for (int i = 0; i < kRunsPerShell; ++i) {
        roots.push_back(machine.scratch() / "roots" / std::to_string(i));
        fs::create_directories(roots.back());
        // env sets both variables for the child alone, so the test program does not carry the mark
        // and cannot find itself later.
        std::vector<std::string> argv{"/usr/bin/env", "QS_SYSTEM_ROOT=" + roots.back().string(), mark};
        argv.insert(argv.end(), shell_argv.begin(), shell_argv.end());
        argv.insert(argv.end(), {"-c", install::privileged_command_line(step_for(roots.back()))});
        // The async policy gives every run its own thread at once; the default could put runs off
        // until get() and make them follow one another. The arguments are captured by value
        // because the loop's copy is gone before the thread may read it.
        runs.push_back(std::async(std::launch::async, [argv] {
            return platform::run_process(argv, platform::ProcessOptions{300s});
        }));
    }

    int failed = 0;
    for (int i = 0; i < kRunsPerShell; ++i) {
        const platform::ProcessOutput result = runs[i].get();
        const fs::path record = roots[i] / "Library/Application Support/Quorel/Quorel Studio/samplesPath.txt";
        // A zero exit status is not enough: the receipts must exist under this run's root, and the
        // record must hold the location byte for byte.
        const bool installed = result.success() && fs::exists(roots[i] / "var/db/receipts") &&
                               fs::exists(record) && test::slurp(record) == location;
        if (installed && result.err.empty()) continue;
        // Details are given for the first three failures; the rest are only counted, so one shared
        // cause does not print 200 reports.
        if (++failed <= 3)
            ADD_FAILURE() << shell.name << ", run " << i << ": exit "
                          << (result.exit_code ? std::to_string(*result.exit_code) : "by a signal")
                          << (installed ? ", installed" : ", not installed") << "; standard error:\n"
                          << result.err;
    }
    EXPECT_EQ(failed, 0) << "of " << kRunsPerShell << " runs under " << shell.name;
    EXPECT_TRUE(fs::is_empty(scratch_parent)) << "every private folder is removed";
    // Looked up after every get() has returned; earlier, runs still at work would be listed.
    const auto left = processes_marked(mark);
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the line outlived it, e.g. " << left.front();
}

INSTANTIATE_TEST_SUITE_P(Shells, PrivilegedLineStress, ::testing::ValuesIn(kShells),
                         [](const ::testing::TestParamInfo<Shell>& param) {
                             // Test names may hold letters, digits and underscores, so "bash
                             // --posix" becomes "bash___posix".
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace qs
