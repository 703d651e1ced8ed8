#include "crash/crash_report_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace qs::crash {
namespace {

const std::string id = "0123456789abcdef0123456789abcdef";

std::string full_report(const std::string& tail = "type=SIGSEGV\nvalue=Segmentation fault\nmechanism=signalhandler\ntimestamp=1700000000\nend\n") {
    return report_head(id, "qs-mini-installer@1.0.2", "production") + tail;
}

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(CrashReportFile, ReadsBackWhatTheHandlerWrites) {
    const auto report = parse_crash_report(full_report());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->event_id, id);
    EXPECT_EQ(report->release, "qs-mini-installer@1.0.2");
    EXPECT_EQ(report->environment, "production");
    EXPECT_EQ(report->type, "SIGSEGV");
    EXPECT_EQ(report->value, "Segmentation fault");
    EXPECT_EQ(report->mechanism, "signalhandler");
    EXPECT_EQ(report->timestamp, 1700000000);
}

TEST(CrashReportFile, RejectsFilesThatAreNotWholeReports) {
    const std::string cases[] = {
        "",
        "garbage\n",
        full_report("type=SIGSEGV\nvalue=Segmentation fault\nmechanism=signalhandler\ntimestamp=17000"),  // cut short
        full_report("value=no type\nend\n"),
        full_report("type=SIGSEGV\ntimestamp=12x\nend\n"),
        report_head("not-hex", "r", "e") + "type=SIGSEGV\nend\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_crash_report(text));
    }
}

TEST(CrashReportFile, HeadValuesStayOnOneLine) {
    // A release or environment with a line break must not forge other keys.
    const auto report = parse_crash_report(report_head(id, "r\ntype=FORGED", "env\r\nend") + "type=SIGBUS\nend\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, "SIGBUS");
    EXPECT_EQ(report->release, "r type=FORGED");
}

TEST(CrashReportFile, LoadsReportsDeletesBrokenOnesAndLeavesPartialFiles) {
    test::TempDir dir;
    write_file(dir / (id + ".crash"), full_report());
    write_file(dir / "ffffffffffffffffffffffffffffffff.crash", "cut");
    write_file(dir / "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.crash.part", "being written");
    write_file(dir / "notes.txt", "not ours");

    const auto reports = load_crash_reports(dir.path(), 10);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, dir / (id + ".crash"));
    EXPECT_TRUE(std::filesystem::exists(dir / (id + ".crash")));  // deleted only once sent
    EXPECT_FALSE(std::filesystem::exists(dir / "ffffffffffffffffffffffffffffffff.crash"));
    EXPECT_TRUE(std::filesystem::exists(dir / "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee.crash.part"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));

    EXPECT_TRUE(load_crash_reports(dir / "missing", 10).empty());
}

}  // namespace
}  // namespace qs::crash
