// The installer stand-in makes the checks a Mac's installer makes of the
// facts a package declares, before it installs anything.

#include "install/standin_machine.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qs {
namespace {

namespace fs = std::filesystem;

TEST(StandinInstaller, RefusesATargetThePackagesFactsRuleOut) {
    struct Case {
        std::vector<std::string> options;
        const char* setting;  // the stand-in Mac's setting, or nullptr
        std::string value;
        std::string refusal;  // the start of the line that says why; empty: it installs
        bool rosetta = false;
    };
    const Case cases[] = {
        {{}, nullptr, "", ""},
        {{"--host-architectures", "x86_64"}, nullptr, "",
         "installer: This package is incompatible with this computer: it supports x86_64, and this computer is arm64 "
         "without Rosetta."},
        {{"--host-architectures", "x86_64"}, nullptr, "", "", /*rosetta=*/true},
        {{"--host-architectures", "x86_64"}, "QS_TEST_MAC_PROCESSOR", "x86_64", ""},
        {{"--host-architectures", "arm64"}, "QS_TEST_MAC_PROCESSOR", "x86_64",
         "installer: This package is incompatible with this computer: it supports arm64, and this computer is x86_64."},
        {{"--min-os", "14.1"}, nullptr, "",
         "installer: This software requires macOS 14.1 or later (this computer has macOS 14.0)."},
        {{"--min-os", "14.1"}, "QS_TEST_MACOS_VERSION", "14.10", ""},
        {{"--min-os", "10.15"}, "QS_TEST_MACOS_VERSION", "10.9", "installer: This software requires macOS 10.15"},
        {{"--install-kbytes", "1000000000000"}, nullptr, "",
         "installer: There is not enough space on the volume: the installation needs 1,000,000,000,000 KB, and "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + (c.setting ? std::string(" ") + c.setting : "") +
                     (c.rosetta ? " with Rosetta" : ""));
        const test::StandinMachine machine;
        test::EnvVar processor("QS_TEST_MAC_PROCESSOR", std::nullopt);
        test::EnvVar macos("QS_TEST_MACOS_VERSION", std::nullopt);
        std::optional<test::EnvVar> setting;
        if (c.setting) setting.emplace(c.setting, c.value);
        if (c.rosetta) test::spit(machine.in_root("/Library/Apple/usr/share/rosetta/rosetta"), "");
        const fs::path package = machine.scratch() / "package.pkg";
        machine.make_package(package, c.options);

        const auto result = platform::run_process(
            {machine.in_root("/usr/sbin/installer").string(), "-pkg", package.string(), "-target", "/"});
        const bool installed = fs::exists(machine.in_root("/var/db/receipts/com.Quorel.QuorelStudio.Standalone.plist"));
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.success()) << result.out << result.err;
            EXPECT_TRUE(installed);
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.out.find("installer: Cannot install on volume / because it is disabled.\n" + c.refusal),
                  std::string::npos)
            << result.out;
        EXPECT_FALSE(installed);
        EXPECT_FALSE(fs::exists(machine.in_root("/Applications")));
    }
}

}  // namespace
}  // namespace qs
