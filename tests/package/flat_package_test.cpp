// read_package_facts on the flat packages make-demo-package writes, and on
// files that are not one or are damaged, made with bsdtar.

#include "package/distribution.hpp"
#include "package/flat_package.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qs::package {
namespace {

namespace fs = std::filesystem;

// The order matters as well as the names, since the ids are compared as a vector.
const std::vector<std::string> kDemoChoices{
    "com.Quorel.QuorelStudio.Standalone", "com.Quorel.QuorelStudio.VST2", "com.Quorel.QuorelStudio.VST3",
    "com.Quorel.QuorelStudio.AU",         "com.Quorel.QuorelStudio.AAX",  "com.Quorel.QuorelStudio.Launch"};
// Starts the refusals of both stages, the reading of the archive and the parsing of the
// Distribution taken from it.
const std::string kUnreadable = "The installer package could not be read: ";
// The smallest script whose facts can be recognised: its single choice id, "only", shows that this
// very text was found and parsed.
const std::string kScript = "<installer-gui-script><choice id=\"only\"/></installer-gui-script>";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder must already exist. The temporary stream is closed at the end of the statement, so
// the file is complete when a tool or the reader opens it next.
void spit(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// What read_package_facts says of `path`; empty when it reads it.
std::string refusal_of(const fs::path& path) {
    // Catches PackageError alone, so a different exception fails the test instead of passing for a
    // refusal.
    try {
        read_package_facts(path);
        return "";
    } catch (const PackageError& e) {
        return e.what();
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, and
// file names need to differ only within one test.
class FlatPackage : public ::testing::Test {
protected:
    fs::path demo_package(const std::string& name, const std::vector<std::string>& options = {}) const {
        const fs::path out = dir / name;
        std::vector<std::string> argv{std::string(QS_STANDINS_DIR) + "/make-demo-package", out.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        run(argv);
        return out;
    }

    // An archive of `members` in their order (no content: a folder), as
    // bsdtar writes it in `format`: for xar, each member gzip'd.
    using Members = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // The members are first written under a folder named after the archive, so two archives in one
    // test do not mix their files. With -C, bsdtar takes the names relative to that folder and
    // stores them without its path.
    fs::path archive(const std::string& name, const Members& members, const std::string& format = "xar") const {
        const fs::path folder = dir / (name + ".members");
        std::vector<std::string> argv{"/usr/bin/bsdtar", "--format", format, "-cf", (dir / name).string(), "-C",
                                      folder.string()};
        for (const auto& [member, content] : members) {
            if (content) {
                fs::create_directories((folder / member).parent_path());
                spit(folder / member, *content);
            } else {
                fs::create_directories(folder / member);
            }
            // The order of the arguments becomes the order in the archive, on which the test of
            // the member bound depends.
            argv.push_back(member);
        }
        run(argv);
        return dir / name;
    }

    // Throws instead of using a fatal assertion, which cannot be used in helpers that return a
    // value. A tool that fails thus ends the test with its error output.
    static void run(const std::vector<std::string>& argv) {
        const auto result = platform::run_process(argv);
        if (!result.success()) throw std::runtime_error(argv[0] + " failed: " + result.err);
    }

    test::TempDir dir;
};

TEST_F(FlatPackage, ReadsWhatTheDemoPackageDeclares) {
    struct Case {
        std::vector<std::string> options;
        PackageFacts expected;
    };
    // The default 6 KB are expected as 6144 bytes. The large size needs the ull suffix, because
    // 5000000 * 1024 = 5120000000 does not fit a 32-bit int. Padding to 2 << 20 bytes, 2 MiB,
    // makes the package larger than the 1 MiB bound, which applies to the Distribution and not to
    // the file around it.
    const Case cases[] = {
        {{}, {6 * 1024, {"x86_64", "arm64"}, "11.0", kDemoChoices}},
        {{"--install-kbytes", "5000000", "--host-architectures", "arm64", "--min-os", "13.5"},
         {5000000ull * 1024, {"arm64"}, "13.5", kDemoChoices}},
        // Payloads and padding are never read.
        {{"--broken", "--pad-to", std::to_string(2 << 20), "--unsigned"},
         {6 * 1024, {"x86_64", "arm64"}, "11.0", kDemoChoices}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        EXPECT_EQ(read_package_facts(demo_package("demo.pkg", c.options)), c.expected);
    }
}

// The Distribution is looked for among a bounded number of members, however
// each is stored (bsdtar gzips them; make-demo-package stores them as they are).
TEST_F(FlatPackage, TheDistributionIsFoundAmongTheFirstMembersOnly) {
    Members members;
    // Counting from 1 makes one folder fewer than the bound, so the Distribution lands exactly on
    // the last place looked at: with a bound of 10, f1 to f9 come first and it is the tenth.
    for (std::size_t i = 1; i < kMaxMembersBeforeDistribution; ++i) members.emplace_back("f" + std::to_string(i), std::nullopt);
    members.emplace_back("Distribution", kScript);
    EXPECT_EQ(read_package_facts(archive("last.pkg", members)).choice_ids, std::vector<std::string>{"only"});

    // One more member in front moves the same Distribution one place past the bound, so nothing
    // but its position can explain the different result.
    members.insert(members.begin(), {"f0", std::nullopt});
    EXPECT_EQ(refusal_of(archive("past.pkg", members)),
              kUnreadable + "it has no Distribution among its first " + std::to_string(kMaxMembersBeforeDistribution) +
                  " members.");
}

TEST_F(FlatPackage, WhatIsNotAReadablePackageIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        // Called inside the loop, so each file is made just before it is read and a failure to
        // make it is reported under the row's name.
        std::function<fs::path()> make;
        std::string refusal;
        bool whole = true;  // else the start of it, libarchive's words following
    };
    // Appended after the root element, the spaces leave the script well-formed, so only its size
    // can be the reason for the refusal. They gzip to very little, which means the bound has to be
    // applied to the unpacked bytes.
    const std::string too_large(kMaxDistributionBytes + 1, ' ');
    const Case cases[] = {
        {"no file", [&] { return dir / "missing.pkg"; }, kUnreadable + "it cannot be opened (No such file or directory)."},
        {"an empty file", [&] { spit(dir / "empty.pkg", ""); return dir / "empty.pkg"; },
         kUnreadable + "it is not a flat package (xar archive)."},
        {"a tar archive with a Distribution", [&] { return archive("tar.pkg", {{"Distribution", kScript}}, "ustar"); },
         kUnreadable + "it is not a flat package (xar archive)."},
        {"no Distribution", [&] { return archive("none.pkg", {{"Resources/en.lproj/Welcome.rtf", "hi"}}); },
         kUnreadable + "it has no Distribution."},
        {"a folder named Distribution",
         [&] { return archive("folder.pkg", {{"Distribution/x", kScript}}); },
         kUnreadable + "it has no Distribution."},
        {"a Distribution over 1 MiB",
         [&] { return archive("large.pkg", {{"Distribution", kScript + too_large}}); },
         kUnreadable + "its Distribution is larger than 1 MiB."},
        {"a malformed Distribution", [&] { return archive("bad.pkg", {{"Distribution", "<installer-gui-script>"}}); },
         kUnreadable + "its Distribution is not well-formed XML (line 1: ", false},
        {"cut short in its table of contents",
         [&] {
             // The first 200 bytes keep enough for the file to be recognised as a xar archive, but
             // not its whole table of contents.
             spit(dir / "short.pkg", slurp(demo_package("whole.pkg")).substr(0, 200));
             return dir / "short.pkg";
         },
         kUnreadable + "its table of contents is damaged (", false},
        {"a Distribution whose bytes changed",
         [&] {
             std::string bytes = slurp(demo_package("changed.pkg"));
             // The title can be found in the raw bytes because make-demo-package stores members
             // uncompressed. Replacing one byte by another keeps every length and offset, so the
             // archive still opens and the refusal must come from reading the member, before its
             // XML is parsed.
             bytes[bytes.find("<title>Quorel Studio")] = '[';
             spit(dir / "changed.pkg", bytes);
             return dir / "changed.pkg";
         },
         kUnreadable + "its Distribution cannot be read (", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `make` runs before `refusal_of` is entered, so an error while building the file is never
        // taken for the reader's answer.
        const std::string said = refusal_of(c.make());
        if (c.whole)
            EXPECT_EQ(said, c.refusal);
        else
            EXPECT_TRUE(said.starts_with(c.refusal)) << said;
    }
}

}  // namespace
}  // namespace qs::package
