#include "bridge/bridge.hpp"
#include "system/commands.hpp"
#include "system/platform_info.hpp"

#include "support/core_harness.hpp"

#include <gtest/gtest.h>

namespace qs {
namespace {

struct SystemCommands : ::testing::Test, test::CoreHarness {

    void SetUp() override { register_system_commands(table); }
};

TEST_F(SystemCommands, PlatformInfoIsTheBuildsOwnInFieldOrder) {
    // The page receives the members in this order and with these names.
    const std::string reply = bridge.invoke_now("get_platform_info", Json::object());
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(reply, R"({"ok":true,"value":{"os":"linux","arch":"x86_64","is_macos":false}})");
#else
    const Json value = Json::parse(reply)["value"];
    EXPECT_EQ(value["os"], platform_info().os);
    EXPECT_EQ(value["is_macos"], platform_info().os == "macos");
#endif
}

TEST_F(SystemCommands, PlatformInfoIgnoresArgumentsAndNeverFails) {
    const Json reply = Json::parse(bridge.invoke_now("get_platform_info", Json{{"os", "windows"}, {"x", 1}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"]["os"], platform_info().os);
}

}  // namespace
}  // namespace qs
