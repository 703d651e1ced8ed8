// The Mac the checks see: the stand-in's processor and version from the
// environment, Rosetta from its file under the system root.

#include "system/running_product.hpp"
#include "system/this_mac.hpp"

#include "platform/process.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace qs::test {
namespace {

namespace fs = std::filesystem;

TEST(ThisMac, TheStandInIsWhatTheEnvironmentSaysWithRosettaFromItsFile) {
    SystemRoot root;
    struct Case {
        std::optional<std::string> processor;
        std::optional<std::string> version;
        system::ThisMac expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"arm64", "14.0", false}},
        {"", "", {"arm64", "14.0", false}},
        {"x86_64", "10.15.7", {"x86_64", "10.15.7", false}},
    };
    for (const auto& c : cases) {
        EnvVar processor("QS_TEST_MAC_PROCESSOR", c.processor);
        EnvVar version("QS_TEST_MACOS_VERSION", c.version);
        EXPECT_EQ(system::this_mac(), c.expected) << c.processor.value_or("(unset)");
    }
    write_text(root / system::kRosettaRuntime, "");
    EXPECT_TRUE(system::this_mac().rosetta);
}

// A copy of sleep at the product's path stands for the running product.
TEST(RunningProduct, FoundByTheFileItWasStartedFromUntilItEnds) {
    SystemRoot root;
    const fs::path product = root / system::kProductExecutable;
    fs::create_directories(product.parent_path());
    fs::copy_file("/bin/sleep", product);
    EXPECT_EQ(system::running_product(), std::nullopt);

    const pid_t pid = platform::start_detached_pid({product.string(), "30"});
    ASSERT_TRUE(eventually([&] { return system::running_product() == pid; }));
    // The same file reached through a link in the root's own path.
    const fs::path link = root.dir / "link";
    fs::create_directory_symlink(root.dir.path(), link);
    EXPECT_EQ(system::running_from(link / fs::path(system::kProductExecutable).relative_path()), pid);
    EXPECT_EQ(system::running_from(root / "/bin/sleep"), std::nullopt);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([] { return !system::running_product(); }));
}

}  // namespace
}  // namespace qs::test
