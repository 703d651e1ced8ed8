/*
 * Writes crash reports as text, parses them back and checks the event JSON built from the result.
 * The first test takes a hand-written report through parse_crash_report and crash_event, using the
 * running test binary as an image whose build id can be read. The second checks how a build id
 * becomes a debug id and which files yield none. The third fills a breadcrumb ring, writes it to a
 * file descriptor and feeds those lines to the same parser, so the writer and the parser must
 * agree on the line format.
 */
#include "crash/breadcrumbs.hpp"
#include "crash/crash_report_file.hpp"
#include "crash/event.hpp"
#include "crash/images.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qs::crash {
namespace {

using nlohmann::json;

const std::string id = "0123456789abcdef0123456789abcdef";

// Resolves the link to the running binary. The image lines then name a file that exists, so its
// build id can be compared with the one in the event.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(CrashStack, AReportTurnsIntoFramesOutermostFirstWithTheImagesThatHoldThem) {
    const std::string exe = self_path();
    // The binary is mapped twice, back to back, and the frames are listed innermost first. One
    // frame, one breadcrumb and one image path are bad or gone on purpose.
    const std::string text = report_head(id, "qs-mini-installer@1.0.3", "production") +
                             "type=SIGSEGV\nvalue=Segmentation fault\nmechanism=signalhandler\ntimestamp=1700000000\n"
                             "frame=0x55550000104a\nframe=0x555500002000\nframe=not-an-address\nframe=0x7f0000000010\n"
                             "image=555500000000-555500001000 r--p 00000000 fe:00 12 " + exe + "\n"
                             "image=555500001000-555500003000 r-xp 00001000 fe:00 12 " + exe + "\n"
                             "image=7f0000000000-7f0000001000 r-xp 00000000 fe:00 13 /nonexistent/libgone.so (deleted)\n"
                             "image=7f1000000000-7f1000001000 r-xp 00000000 fe:00 14 /usr/lib/unused.so\n"
                             "breadcrumb=1700000000123 page welcome\nbreadcrumb=1700000000456 command start_installer_download\n"
                             "breadcrumb=bad\nend\n";
    const auto report = parse_crash_report(text);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->frames.size(), 3u) << "a damaged frame line costs that frame only";
    // Three breadcrumb lines go in. The one without a time and a category is dropped and the
    // report survives.
    ASSERT_EQ(report->breadcrumbs.size(), 2u);

    const json event = crash_event(EventBase{"now", "production", {}}, *report);
    const json& frames = event.at("exception").at("values").at(0).at("stacktrace").at("frames");
    // The order is the reverse of the report's: the last frame line comes first.
    EXPECT_EQ(frames, json::parse(R"([{"instruction_addr":"0x7f0000000010"},{"instruction_addr":"0x555500002000"},
                                      {"instruction_addr":"0x55550000104a"}])"));
    const json& images = event.at("debug_meta").at("images");
    // Both mappings of the binary count as one image. No frame lies in 7f1000000000-7f1000001000,
    // so unused.so is left out.
    ASSERT_EQ(images.size(), 2u) << "only images that hold a frame: " << images.dump();
    EXPECT_EQ(images[0].at("code_file"), exe);
    EXPECT_EQ(images[0].at("image_addr"), "0x555500000000");
    // The joined size runs from the first mapping's start to the second one's end: 0x555500003000
    // - 0x555500000000 = 0x3000.
    EXPECT_EQ(images[0].at("image_size"), 0x3000);
    const auto build_id = read_build_id(exe);
    ASSERT_TRUE(build_id) << "the build links with a build id";
    EXPECT_EQ(images[0].at("code_id"), *build_id);
    EXPECT_EQ(images[0].at("debug_id"), debug_id_from_build_id(*build_id));
    EXPECT_FALSE(images[1].contains("debug_id")) << "a file that is gone has no build id to read";

    const json& crumbs = event.at("breadcrumbs").at("values");
    // The time is in milliseconds, so the last three digits, 123, become the fraction of the
    // second.
    EXPECT_EQ(crumbs[0].at("timestamp"), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(crumbs[1].at("category"), "command");
    EXPECT_EQ(crumbs[1].at("message"), "start_installer_download");
}

TEST(CrashStack, DebugIdsAreTheBuildIdAsALittleEndianGuid) {
    // The first three groups are byte-swapped, 00112233 to 33221100, and the other eight bytes
    // keep their order. A GUID has 16 bytes, so the trailing 01020304 is dropped.
    EXPECT_EQ(debug_id_from_build_id("00112233445566778899aabbccddeeff01020304"), "33221100-5544-7766-8899-aabbccddeeff");
    EXPECT_EQ(debug_id_from_build_id("0011"), "00001100-0000-0000-0000-000000000000");  // short ids are padded
    test::TempDir dir;
    std::ofstream(dir / "not-elf") << "plain text";
    EXPECT_FALSE(read_build_id((dir / "not-elf").string()));
    EXPECT_FALSE(read_build_id((dir / "missing").string()));
    EXPECT_FALSE(read_build_id("/dev/zero")) << "only regular files are read";
}

TEST(CrashBreadcrumbs, TheRingKeepsTheNewestAndTheHandlerWritesThemAsReportLines) {
    Breadcrumbs crumbs(3);
    crumbs.add("download", "first", 1);
    crumbs.add("page", "second", 2);
    // A space would end the category early and a newline would end the report line, so the ring
    // replaces both.
    crumbs.add("install stage", "third\nline", 3);
    // Cut at the limit, never inside a UTF-8 sequence.
    crumbs.add("command", std::string(Breadcrumbs::message_limit - 1, 'x') + "\xc3\xa9", 4);
    const auto kept = crumbs.snapshot();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].message, "second");
    EXPECT_EQ(kept[1].category, "install_stage");
    EXPECT_EQ(kept[1].message, "third line");
    // The two-byte character would end one byte past the limit. Keeping its first byte alone would
    // be invalid UTF-8, so the whole character goes.
    EXPECT_EQ(kept[2].message, std::string(Breadcrumbs::message_limit - 1, 'x'));

    test::TempDir dir;
    const std::filesystem::path file = dir / "lines";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    crumbs.write_lines(fd);
    ::close(fd);
    std::ifstream in(file);
    std::stringstream lines;
    lines << in.rdbuf();
    // The handler's lines are not a report by themselves; the head, the type and the end line are
    // put around them.
    const auto report = parse_crash_report(report_head(id, "r", "e") + "type=SIGSEGV\n" + lines.str() + "end\n");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->breadcrumbs.size(), 3u);
    EXPECT_EQ(report->breadcrumbs[1].millis, 3);
    EXPECT_EQ(report->breadcrumbs[1].category, "install_stage");
    EXPECT_EQ(report->breadcrumbs[1].message, "third line");
}

}  // namespace
}  // namespace qs::crash
