// The checks made as the user before the password prompt, each on its
// facts, and pkgutil's answer read the same way here as by the superuser's line.

#include "download/file_digest.hpp"
#include "install/choices.hpp"
#include "install/preflight.hpp"
#include "install/privileged_script.hpp"
#include "package/version.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "standin_machine.hpp"
#include "system/disk_space.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qs::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSignedLines =
    "   Status: signed by a developer certificate issued by Apple for distribution\n"
    "   Certificate Chain:\n"
    "    1. Developer ID Installer: Quorel Ltd (QUORELDEMO)\n"
    "    2. Developer ID Certification Authority\n";

// One pkgutil answer with the verdict both readers must reach. A new row is tried in C++ and in
// the shell without further code.
struct SignatureCase {
    const char* name;
    std::string out;  // pkgutil's standard output
    // Kept apart from the text because the two can disagree: the signed lines with status 0 are
    // Trusted, the same lines with status 1 are Untrusted.
    int status;
    SignatureVerdict verdict;
};

// Only standard output and the status count; the first certificate must be
// the team's Developer ID Installer.
const std::vector<SignatureCase>& signature_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid throughout both tests' loops.
    static const std::vector<SignatureCase> cases{
        {"signed by the team", "Package \"p.pkg\":\n" + kSignedLines, 0, SignatureVerdict::Trusted},
        {"signed by the team, no line end at the end", "   Status: signed by a developer certificate issued by "
                                                        "Apple for distribution\n 1. Developer ID Installer: Q (QUORELDEMO)",
         0, SignatureVerdict::Trusted},
        {"signed, but a failing status", kSignedLines, 1, SignatureVerdict::Untrusted},
        {"another team", "   Status: signed by a developer certificate issued by Apple for distribution\n"
                         "    1. Developer ID Installer: Someone Else (OTHERTEAM1)\n", 0, SignatureVerdict::OtherTeam},
        {"the team only further down the chain",
         "   Status: signed by a developer certificate issued by Apple for distribution\n"
         "    1. Developer ID Installer: Someone Else (OTHERTEAM1)\n    2. Developer ID Installer: Q (QUORELDEMO)\n",
         0, SignatureVerdict::OtherTeam},
        {"the team's name but another identifier",
         "   Status: signed by a developer certificate issued by Apple for distribution\n"
         "    1. Developer ID Installer: Quorel (QUORELDEMO) (OTHERTEAM1)\n", 0, SignatureVerdict::OtherTeam},
        {"a tab before the status", "\tStatus: signed by a developer certificate issued by Apple\n"
                                    "    1. Developer ID Installer: Q (QUORELDEMO)\n", 0, SignatureVerdict::NotSigned},
        {"an application certificate", "   Status: signed by a developer certificate issued by Apple for distribution\n"
                                       "    1. Developer ID Application: Q (QUORELDEMO)\n", 0, SignatureVerdict::OtherTeam},
        {"untrusted certificate", "   Status: signed by untrusted certificate\n    1. Developer ID Installer: Q "
                                  "(QUORELDEMO)\n", 1, SignatureVerdict::Untrusted},
        {"untrusted, status 0", "   Status: signed Apple Software\n", 0, SignatureVerdict::Untrusted},
        {"no signature", "   Status: no signature\n", 1, SignatureVerdict::NotSigned},
        {"nothing said", "", 0, SignatureVerdict::NotSigned},
        {"the status only in a certificate's name", "    1. Developer ID Installer: Status: signed (QUORELDEMO)\n", 0,
         SignatureVerdict::NotSigned},
    };
    return cases;
}

TEST(PreflightSignature, PkgutilsAnswerGivesTheVerdict) {
    // The identifier must be the last one in brackets on the first certificate: "Quorel
    // (QUORELDEMO) (OTHERTEAM1)" is OtherTeam although it contains the team's identifier.
    for (const auto& c : signature_cases())
        EXPECT_EQ(read_signature_answer(c.out, c.status, "QUORELDEMO"), c.verdict) << c.name;
    // A pkgutil that did not end by itself never vouches for a package.
    EXPECT_EQ(read_signature_answer(kSignedLines, std::nullopt, "QUORELDEMO"), SignatureVerdict::Untrusted);
}

// The superuser's line reads the same answers with grep: each verdict is its
// exit status there.
TEST(PreflightSignature, TheSuperusersLineReadsEveryAnswerTheSameWay) {
    test::StandinMachine machine;
    machine.make_package(machine.package());
    // Made once for the whole loop: the rows change what pkgutil says, not the package, so the
    // facts the step holds about the package stay true.
    const PrivilegedStep step = test::privileged_step_for(machine, machine.package());
    // Trusted maps to 0 because the line then goes on to install, and 0 is its status when the
    // installation succeeds too.
    const auto status_of = [](SignatureVerdict verdict) {
        switch (verdict) {
            case SignatureVerdict::Trusted: return 0;
            case SignatureVerdict::NotSigned: return exit_status::kNotSigned;
            case SignatureVerdict::OtherTeam: return exit_status::kOtherTeam;
            case SignatureVerdict::Untrusted: return exit_status::kUntrusted;
        }
        // No shell exit status equals -1, so a verdict without a case above fails the comparison
        // instead of matching by chance.
        return -1;
    };
    const fs::path answer = machine.scratch() / "answer.txt";
    for (const auto& c : signature_cases()) {
        test::spit(answer, c.out);
        machine.replace_tool("/usr/sbin/pkgutil", "#!/bin/sh\ncat " + shell_quote(answer.string()) + "\nexit " +
                                                      std::to_string(c.status) + "\n");
        const auto result = platform::run_process({"/bin/sh", "-c", privileged_command_line(step)},
                                                  platform::ProcessOptions{60s});
        EXPECT_EQ(result.exit_code, status_of(c.verdict)) << c.name << "\n" << result.err;
    }
}

// The third member of the expected problem is the retry flag; false fits here because trying again
// with the same package would give the same verdict.
TEST(PreflightSignature, EachRefusalHasItsTextAndNoRetry) {
    EXPECT_EQ(signature_problem(SignatureVerdict::Trusted), std::nullopt);
    const std::pair<SignatureVerdict, const char*> cases[] = {
        {SignatureVerdict::NotSigned, "Installation failed: the installer package is not signed, so it cannot be trusted."},
        {SignatureVerdict::OtherTeam,
         "Installation failed: the installer package is signed by another developer, not by Quorel."},
        {SignatureVerdict::Untrusted,
         "Installation failed: the installer package's signing certificate was not issued by Apple, so it cannot be "
         "trusted."},
    };
    for (const auto& [verdict, text] : cases)
        EXPECT_EQ(signature_problem(verdict), (PreflightProblem{PreflightCheck::Signature, text, false})) << text;
}

TEST(PreflightSpace, TheTextNamesTheDiskTheNeedAndWhatIsFree) {
    // The texts count in powers of 1024: 1536 MiB divided by 1024 is shown as 1.5 GB, while 800
    // MiB stays below 1024 and is shown as 800 MB.
    constexpr std::uint64_t kMib = 1 << 20;
    struct Case {
        const char* volume;  // nullptr: the startup disk
        std::uint64_t needed;
        std::uint64_t available;
        const char* text;  // nullptr: enough room
    };
    const Case cases[] = {
        {nullptr, 1500 * kMib, 1500 * kMib, nullptr},  // exactly enough
        {nullptr, 0, 0, nullptr},
        {nullptr, 1536 * kMib, 300 * kMib,
         "Not enough free space on the startup disk: the installation needs 1.5 GB and only 300 MB is free. Free some "
         "space on that disk, then try again."},
        {"Studio Drive", 800 * kMib, 0,
         "Not enough free space on \u201cStudio Drive\u201d: the installation needs 800 MB and only 0 MB is free. "
         "Free some space on that disk, then try again."},
    };
    for (const auto& c : cases) {
        // The volume name starts unset, which is the form the text turns into "the startup disk";
        // a named volume is put in curly quotes instead.
        VolumeNeed need{std::nullopt, c.needed, c.available};
        if (c.volume != nullptr) need.volume = c.volume;
        const auto problem = space_problem(need);
        // Needing exactly what is free is enough, and so is needing nothing on a disk with nothing
        // free: the refusal starts where the need exceeds the free space.
        if (c.text == nullptr)
            EXPECT_EQ(problem, std::nullopt) << c.needed;
        else
            EXPECT_EQ(problem, (PreflightProblem{PreflightCheck::Space, c.text, true}));
    }
}

TEST(PreflightSpace, NeedsOnOneVolumeAddUpAndAVolumeThatCannotBeToldIsLeftOut) {
    test::TempDir dir;
    // Read before the call under test as an independent figure for the same disk. The later
    // comparison allows a difference of 1e9 bytes.
    const auto free_here = system::disk_space(dir.path().string());
    ASSERT_TRUE(free_here);
    // Three of the four entries lead to the temporary folder's volume and add up: 1000 + 24 + 0 =
    // 1024. A path that does not exist yet counts for its nearest existing parent. The relative
    // path has no existing part, so its 7 bytes appear nowhere and cause no failure.
    const auto needs = volume_needs({
        {dir / "Applications", 1000},    // not there yet: the disk it will be made on
        {dir.path(), 24},
        {"no-such-first-part/Library", 7},  // nothing of it exists
        {dir / "nothing", 0},
    });
    ASSERT_EQ(needs.size(), 1u);
    EXPECT_EQ(needs[0].needed, 1024u);
    EXPECT_EQ(needs[0].volume, platform::volume_name(dir.path()));
    // Others write to the disk meanwhile; df's figure is in whole blocks.
    EXPECT_NEAR(static_cast<double>(needs[0].available), static_cast<double>(free_here->available_bytes), 1e9);

    // Adding up per volume can be shown only with a second volume. Equal device numbers mean
    // /dev/shm lies on the same one as the temporary folder, and the rest is skipped.
    struct stat here {};
    struct stat shm {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second volume beside the temporary folder";
    // The folder's volume gets 5 + 1 = 6 although its entries are not neighbours, and /dev/shm
    // gets its own 6. The results follow the order in which the volumes are first mentioned.
    const auto two = volume_needs({{dir.path(), 5}, {"/dev/shm/Quorel", 6}, {dir / "x", 1}});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].needed, 6u);
    EXPECT_EQ(two[1].needed, 6u);
    EXPECT_EQ(two[1].volume, platform::volume_name("/dev/shm"));
}

TEST(PreflightProcessor, ThePackagesArchitecturesAgainstThisMac) {
    const std::string rosetta =
        "Installation failed: this version of Quorel Studio needs Rosetta to run on a Mac with Apple silicon, and "
        "Rosetta is not installed. Install it by running \u201csoftwareupdate --install-rosetta\u201d in Terminal, "
        "then run the installer again.";
    const std::string intel =
        "Installation failed: this version of Quorel Studio is made for Macs with Apple silicon and cannot run on "
        "this Mac's Intel processor.";
    struct Case {
        std::vector<std::string> architectures;
        system::ThisMac mac;
        std::optional<std::string> text;
    };
    // The last member tells whether Rosetta is installed. It matters for an x86_64 package on an
    // arm64 Mac.
    const system::ThisMac arm{"arm64", "14.0", false};
    const system::ThisMac arm_rosetta{"arm64", "14.0", true};
    const system::ThisMac x86{"x86_64", "13.6", false};
    // One matching architecture in the list is enough, and an empty list asks for nothing. Rosetta
    // works in one direction: an arm64 package stays refused on an Intel Mac even with the flag
    // set. Architectures that are neither arm64 nor x86_64 get the general text, which lists them.
    const Case cases[] = {
        {{"x86_64", "arm64"}, arm, std::nullopt},
        {{"x86_64", "arm64"}, x86, std::nullopt},
        {{}, arm, std::nullopt},  // no requirement named
        {{"arm64"}, arm, std::nullopt},
        {{"x86_64"}, arm_rosetta, std::nullopt},
        {{"x86_64"}, arm, rosetta},
        {{"x86_64"}, x86, std::nullopt},
        {{"arm64"}, x86, intel},
        {{"arm64"}, {"x86_64", "13.6", true}, intel},
        {{"ppc", "i386"}, arm_rosetta,
         "Installation failed: this version of Quorel Studio is made for other processors (ppc, i386) and cannot run "
         "on this Mac's processor (arm64)."},
    };
    // A row without a text expects no problem at all; the others compare check, text and the retry
    // flag, which is false because another try does not change the processor.
    for (const auto& c : cases) {
        const auto problem = processor_problem(c.architectures, c.mac);
        if (!c.text) {
            EXPECT_EQ(problem, std::nullopt) << c.mac.processor << " " << c.architectures.size();
            continue;
        }
        EXPECT_EQ(problem, (PreflightProblem{PreflightCheck::Processor, *c.text, false}));
    }
}

TEST(PreflightSystemVersion, VersionsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Parts are compared as numbers from the left, so 10.9 comes before 10.10, where comparing
    // text would say the reverse. Missing parts count as 0, which makes 11 equal to 11.0.0. A part
    // without digits, as in 10.x, and an empty version count as 0 too.
    const Case cases[] = {
        {"10.15", "11.0", -1}, {"11.0", "11.0.1", -1}, {"11.0", "11", 0},       {"11.0.0", "11", 0},
        {"10.9", "10.10", -1}, {"14.0", "13.6.1", 1},  {"15", "14.99", 1},      {"10.x", "10.0", 0},
        {"", "0", 0},          {" 12.1", "12.1", 0},   {"100.0", "99.0.9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(package::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so a comparison that handles a shorter
        // version correctly on one side only is caught.
        EXPECT_EQ(package::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(PreflightSystemVersion, AnOlderMacIsToldWhichVersionItNeeds) {
    // The required version comes first, this Mac's second. Either one being empty gives no
    // problem, so an unknown version does not block an installation.
    EXPECT_EQ(system_version_problem("11.0", "14.0"), std::nullopt);
    EXPECT_EQ(system_version_problem("14.0", "14.0"), std::nullopt);
    EXPECT_EQ(system_version_problem("", "10.13"), std::nullopt);  // none required
    EXPECT_EQ(system_version_problem("15.0", ""), std::nullopt);    // this Mac's not known
    // The second part decides: 2 is greater than 1, whatever the third part of 14.1.2 says.
    EXPECT_EQ(system_version_problem("14.2", "14.1.2"),
              (PreflightProblem{PreflightCheck::SystemVersion,
                                "Installation failed: this version of Quorel Studio needs macOS 14.2 or later, and "
                                "this Mac has macOS 14.1.2. Update macOS in System Settings > General > Software "
                                "Update, then run the installer again.",
                                false}));
}

TEST(Preflight, EachCheckHasItsName) {
    // These names go out as the "check" field of the installer-progress event, as the
    // run_installer tests expect, so renaming one changes what the page receives.
    const std::pair<PreflightCheck, const char*> names[] = {
        {PreflightCheck::Signature, "signature"},
        {PreflightCheck::Package, "package"},
        {PreflightCheck::Space, "space"},
        {PreflightCheck::ProductRunning, "product-running"},
        {PreflightCheck::Processor, "processor"},
        {PreflightCheck::SystemVersion, "system-version"},
    };
    for (const auto& [check, name] : names) EXPECT_EQ(check_name(check), name);
    // Unlike the processor and version refusals this one offers a retry, since quitting the
    // product removes the cause.
    EXPECT_EQ(product_running_problem(false), std::nullopt);
    EXPECT_EQ(product_running_problem(true),
              (PreflightProblem{PreflightCheck::ProductRunning,
                                "Quorel Studio is open, and its files cannot be replaced while it runs. Quit Quorel "
                                "Studio, then try again.",
                                true}));
}

}  // namespace
}  // namespace qs::install
