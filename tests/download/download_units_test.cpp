// The pure parts: reading checksum files, digests, speeds, status texts and
// where the working folder is.

#include "bridge/command_error.hpp"
#include "download/artifact.hpp"
#include "download/checksum.hpp"
#include "platform/folders.hpp"
#include "platform/http_client.hpp"

#include "download_harness.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace qs::test {
namespace {

TEST(DownloadChecksumFile, ExpectedDigestIsTheFirstWordBeforeABackslashInLowerCase) {
    struct Case {
        std::string body;
        std::string charset;
        std::string expected;
    };
    const Case cases[] = {
        {"D41D8CD98F00B204E9800998ECF8427E  QuorelStudioInstaller.pkg\n", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"\n\t  abc123\r\nnext", "", "abc123"},
        {"ABC\\DEF rest", "", "abc"},
        {"\\abc", "", ""},
        {"", "", ""},
        {" \t\r\n ", "", ""},
        {"\u3000\u00a0feed\u2003beef", "", "feed"},  // Unicode spaces separate words
        {"cafe\xa0" "f00d", "iso-8859-1", "cafe"},      // no-break space in Latin-1
        {"<html><body>Not Found</body></html>", "", "<html><body>not"},
    };
    for (const auto& c : cases) EXPECT_EQ(download::expected_digest(c.body, c.charset), c.expected) << c.body;
}

TEST(DownloadChecksumFile, FileDigestMatchesKnownValuesAcrossReadBlocks) {
    TempDir dir;
    struct Case {
        std::size_t size;
        char fill;
        std::string md5;
    };
    // Sizes around the 1 MiB read block.
    const Case cases[] = {
        {0, 'a', "d41d8cd98f00b204e9800998ecf8427e"},
        {3, 'a', "47bce5c74f589f4867dbd57e9ca9f808"},
        {(1u << 20) + 1, 'x', ""},
    };
    for (const auto& c : cases) {
        const auto file = dir / "f";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, c.fill);
        std::string expected = c.md5;
        if (expected.empty()) {
            download::Md5 md5;
            const std::string bytes(c.size, c.fill);
            md5.update(bytes.data(), bytes.size());
            expected = md5.hex_digest();
        }
        EXPECT_EQ(download::file_md5_hex(file), expected);
    }
    EXPECT_THROW(download::file_md5_hex(dir / "missing"), CommandError);
}

TEST(DownloadProgressPayload, MembersInOrderWithAnUnclampedPercent) {
    EXPECT_EQ(download::progress_payload(0, 0, 0).dump(),
              R"({"total_bytes":0,"downloaded_bytes":0,"percent":0.0,"speed_bps":0})");
    EXPECT_EQ(download::progress_payload(200'000'000, 50'000'000, 0).dump(),
              R"({"total_bytes":200000000,"downloaded_bytes":50000000,"percent":25.0,"speed_bps":0})");
    EXPECT_EQ(download::progress_payload(100, 150, 1)["percent"], 150.0);
    EXPECT_EQ(download::average_speed(10'000'000, 4.0), 2'500'000u);
    EXPECT_EQ(download::average_speed(10, 3.0), 3u);
    EXPECT_EQ(download::average_speed(10, 0.0), 0u);
}

TEST(DownloadHttpStatus, ReasonPhrases) {
    EXPECT_EQ(http::reason_phrase(404), "Not Found");
    EXPECT_EQ(http::reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(http::reason_phrase(599), "");
}

TEST(DownloadFolders, WorkingFolderFollowsHomeThenTheUserDatabase) {
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path database_home = entry->pw_dir;
    const std::string id = "com.quorel.studio.mini-installer";
    struct Case {
        std::optional<std::string> home;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"/somewhere/else", std::filesystem::path("/somewhere/else/Library/Caches") / id},
        {"", database_home / "Library/Caches" / id},
        {std::nullopt, database_home / "Library/Caches" / id},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(working_folder(), c.expected);
    }
}

TEST(DownloadFolders, SystemPathsHangFromTheTestRoot) {
    {
        ScopedEnv root("QS_SYSTEM_ROOT", "/tmp/root");
        EXPECT_EQ(system_path("/Library/Application Support/x.txt"),
                  std::filesystem::path("/tmp/root/Library/Application Support/x.txt"));
    }
    ScopedEnv root("QS_SYSTEM_ROOT", std::nullopt);
    EXPECT_EQ(system_path("/Library/x"), std::filesystem::path("/Library/x"));
}

}  // namespace
}  // namespace qs::test
