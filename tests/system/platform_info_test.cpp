/*
 * Checks the get_platform_info command through the bridge against a separate reading of the
 * machine. The expected values come from running `uname` as a child process and mapping its two
 * words to the names the page uses. The fixture registers the commands in its table before each
 * test, so the replies come through the same lookup by name that other callers of the bridge use.
 */
#include "bridge/bridge.hpp"
#include "system/commands.hpp"
#include "platform/process.hpp"
#include "system/platform_info.hpp"

#include "support/core_harness.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace qs {
namespace {

struct SystemCommands : ::testing::Test, test::CoreHarness {

    void SetUp() override { system::register_commands(table); }
};

// What the running system says of itself, in the names the page expects.
system::PlatformInfo known_values() {
    const platform::ProcessOutput out = platform::run_process({"uname", "-s", "-m"});
    // uname prints the kernel before the machine whatever the order of its flags, so the first
    // word is the kernel.
    std::istringstream words(out.out);
    std::string kernel, machine;
    words >> kernel >> machine;
    const std::map<std::string, std::string> os{{"Darwin", "macos"}, {"Linux", "linux"}, {"FreeBSD", "freebsd"}};
    const std::map<std::string, std::string> arch{{"x86_64", "x86_64"}, {"amd64", "x86_64"}, {"arm64", "aarch64"},
                                                  {"aarch64", "aarch64"}, {"i686", "x86"},     {"i386", "x86"},
                                                  {"armv7l", "arm"},      {"riscv64", "riscv64"}};
    // A name missing from the maps yields text such as "unknown SunOS", so a failed comparison
    // shows the raw word.
    return system::PlatformInfo{.os = os.count(kernel) ? os.at(kernel) : "unknown " + kernel,
                                .arch = arch.count(machine) ? arch.at(machine) : "unknown " + machine,
                                .is_macos = kernel == "Darwin"};
}

TEST_F(SystemCommands, PlatformInfoIsTheRunningSystemsInFieldOrder) {
    // The page receives the members in this order and with these names.
    const system::PlatformInfo expected = known_values();
    const std::string reply = bridge.invoke_now("get_platform_info", bridge::Json::object());
    // Compared as text, because that also pins the member order. On 64-bit ARM Linux the value is
    // {"os":"linux","arch":"aarch64","is_macos":false}.
    EXPECT_EQ(reply, R"({"ok":true,"value":{"os":")" + expected.os + R"(","arch":")" + expected.arch +
                         R"(","is_macos":)" + (expected.is_macos ? "true" : "false") + "}}");
}

TEST_F(SystemCommands, PlatformInfoIgnoresArgumentsAndNeverFails) {
    const bridge::Json reply =
        bridge::Json::parse(bridge.invoke_now("get_platform_info", bridge::Json{{"os", "windows"}, {"x", 1}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"]["os"], system::platform_info().os);
}

}  // namespace
}  // namespace qs
