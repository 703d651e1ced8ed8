// The receipt: its fields as a device-management tool reads them, and its
// write, which leaves the old receipt or the new one, never a cut one, and
// never follows a link.

#include "support/temp_dir.hpp"
#include "unattended/receipt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace qs::unattended {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UnattendedReceipt, TimesAreWholeSecondsInUtc) {
    struct Case {
        std::chrono::system_clock::time_point time;
        std::string text;
    };
    const std::vector<Case> cases{
        {std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        {std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59Z"},
        {std::chrono::sys_days{std::chrono::year{2031} / 12 / 31} + 8h + 5min, "2031-12-31T08:05:00Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(iso8601_utc(c.time), c.text);
}

TEST(UnattendedReceipt, HoldsEveryFieldInItsOrder) {
    const Receipt receipt{
        .version = "2.1.0",
        .components = {"app", "vst3", "extension"},
        .content_location = "/Volumes/Sounds/Quorel",
        .time = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min + 53s,
        .package_md5 = "0123456789abcdef0123456789abcdef",
        .installer_version = "1.0.3",
    };
    EXPECT_EQ(receipt_json(receipt),
              "{\n"
              "  \"version\": \"2.1.0\",\n"
              "  \"components\": [\n"
              "    \"app\",\n"
              "    \"vst3\",\n"
              "    \"extension\"\n"
              "  ],\n"
              "  \"content_location\": \"/Volumes/Sounds/Quorel\",\n"
              "  \"time\": \"2025-03-14T09:26:53Z\",\n"
              "  \"package_md5\": \"0123456789abcdef0123456789abcdef\",\n"
              "  \"installer_version\": \"1.0.3\"\n"
              "}\n");
    Receipt offline = receipt;
    offline.version.reset();
    EXPECT_TRUE(nlohmann::json::parse(receipt_json(offline))["version"].is_null());
}

TEST(UnattendedReceipt, IsWrittenWholeOverTheOldOneWithItsOwnMode) {
    test::TempDir dir;
    const fs::path file = dir / "Library/Application Support/Quorel/Quorel Studio/InstallReceipt.json";
    const mode_t old_mask = ::umask(077);
    const std::error_code first = write_receipt(file, "{\"first\":1}\n");
    ::umask(old_mask);
    ASSERT_FALSE(first) << first.message();
    EXPECT_EQ(slurp(file), "{\"first\":1}\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    ASSERT_FALSE(write_receipt(file, "{\"second\":2}\n"));
    EXPECT_EQ(slurp(file), "{\"second\":2}\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(UnattendedReceipt, ALinkAtTheNameIsReplacedNotFollowed) {
    test::TempDir dir;
    const fs::path target = dir / "elsewhere.txt";
    std::ofstream(target) << "not yours";
    const fs::path file = dir / "receipt/InstallReceipt.json";
    fs::create_directories(file.parent_path());
    fs::create_symlink(target, file);
    ASSERT_FALSE(write_receipt(file, "{}\n"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(slurp(file), "{}\n");
    EXPECT_EQ(slurp(target), "not yours");

    // A link in place of the folder is not entered; nothing is written.
    const fs::path linked = dir / "linked";
    fs::create_directory_symlink(dir / "receipt", linked);
    EXPECT_TRUE(write_receipt(linked / "InstallReceipt.json", "{\"x\":1}\n"));
    EXPECT_EQ(slurp(file), "{}\n");
}

}  // namespace
}  // namespace qs::unattended
