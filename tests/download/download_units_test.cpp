// The pure parts: reading checksum files, digests, speeds, status texts and
// where the working folder is.

#include "bridge/command_error.hpp"
#include "download/artifact.hpp"
#include "download/checksum.hpp"
#include "download/file_digest.hpp"
#include "download/part_file.hpp"
#include "download/segments.hpp"
#include "platform/http_client.hpp"
#include "platform/md5.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include "download_harness.hpp"

#include "support/needs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace qs::test {
namespace {

// `text` (ASCII) as UTF-16 bytes, with or without a byte-order mark.
std::string utf16(std::string_view text, bool big_endian, bool mark) {
    // The mark is FE FF in big-endian and FF FE in little-endian order; neither holds a zero byte,
    // so plain literals are enough.
    std::string out = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : text) {
        // An ASCII character is its own byte plus a zero byte, and the order decides which goes
        // first: "A" becomes 00 41 in big-endian and 41 00 in little-endian. A character beyond
        // ASCII would need a real high byte.
        if (big_endian) out.push_back('\0');
        out.push_back(c);
        if (!big_endian) out.push_back('\0');
    }
    return out;
}

// Checks decoding, word splitting and lower-casing together. The result need not be a digest: the
// HTML case yields "<html><body>not", and it is left to is_md5_hex to turn such a word down.
TEST(DownloadChecksumFile, ExpectedDigestIsTheFirstWordOfTheDecodedTextInLowerCase) {
    struct Case {
        std::string body;
        // The charset declared for the body; empty when none was.
        std::string charset;
        std::string expected;
    };
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string line = "D41D8CD98F00B204E9800998ECF8427E  QuorelStudioInstaller.pkg\n";
    // A backslash ends a word, except for one at the very front, which is skipped: \abc gives
    // "abc", while a second backslash in front leaves an empty word. Literals such as "\xa0"
    // "f00d" are split because a hexadecimal escape would otherwise swallow the digits after it.
    // The strings with an explicit length of 4 hold a zero byte, at which a plain literal would be
    // cut.
    const Case cases[] = {
        {line, "", md5},
        {"\n\t  abc123\r\nnext", "", "abc123"},
        {"ABC\\DEF rest", "", "abc"},
        {"", "", ""},
        {" \t\r\n ", "", ""},
        {"\u3000\u00a0feed\u2003beef", "", "feed"},  // Unicode spaces separate words
        {"cafe\xa0" "f00d", "iso-8859-1", "cafe"},      // no-break space in Latin-1
        {"cafe\xC2" " f00d", "", "cafe\xC2"},           // a cut sequence is no space, the next byte is
        {"cafe\xC0\xA0" "f00d", "", "cafe\xC0\xA0" "f00d"},  // an overlong space is no space
        {"<html><body>Not Found</body></html>", "", "<html><body>not"},
        // md5sum's escaped-name form: one backslash before the digest.
        {"\\" + line, "", md5},
        {"\\abc", "", "abc"},
        {"\\\\abc", "", ""},
        // A byte-order mark decides the encoding, before any declared charset.
        {"\xEF\xBB\xBF" + line, "", md5},
        {"\xEF\xBB\xBF" + line, "iso-8859-1", md5},
        {utf16(line, false, true), "", md5},
        {utf16(line, true, true), "utf-8", md5},
        {utf16(line, false, false), "utf-16le", md5},
        {utf16(line, true, false), "utf-16be", md5},
        {utf16(line, true, false), "utf-16", md5},  // unmarked UTF-16 is big-endian
        // Marked UTF-16LE starting with U+3000, a white space, and a
        // character beyond the first plane in the name.
        {std::string("\xFF\xFE\x00\x30", 4) + utf16("d41d8cd98f00b204e9800998ecf8427e ", false, false) +
             std::string("\x3D\xD8\x00\xDE", 4),
         "", md5},
    };
    // On failure the body is printed as ASCII JSON with invalid bytes replaced, since several
    // cases are not valid UTF-8 and dump would otherwise throw.
    for (const auto& c : cases)
        EXPECT_EQ(download::expected_digest(c.body, c.charset), c.expected)
            << bridge::Json(c.body).dump(-1, ' ', true, bridge::Json::error_handler_t::replace);
}

TEST(DownloadChecksumFile, OnlyThirtyTwoHexadecimalDigitsAreADigest) {
    EXPECT_TRUE(download::is_md5_hex("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_TRUE(download::is_md5_hex("D41D8CD98F00B204E9800998ECF8427E"));
    // Nothing at all, too few digits, 31 digits, 33 digits, a "g" among 32 characters, and a
    // byte-order mark in front of digits.
    for (const char* not_one : {"", "abc", "d41d8cd98f00b204e9800998ecf8427", "d41d8cd98f00b204e9800998ecf8427e0",
                                "g41d8cd98f00b204e9800998ecf8427e", "\xEF\xBB\xBF" "d41d8cd98f00b204e9800998ecf842"})
        EXPECT_FALSE(download::is_md5_hex(not_one)) << not_one;
}

// Reading in blocks must give the same digest as hashing the bytes in one go. The largest size is
// one byte more than a block, so a second, very short read is needed.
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
        // The temporary stream is flushed and closed at the end of the statement, before the
        // digest reads the file. The same name serves each size, so the old contents are cut off.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, c.fill);
        std::string expected = c.md5;
        // An empty digest in the table means that it is computed here, in a single update over the
        // bytes.
        if (expected.empty()) {
            platform::Md5 md5;
            const std::string bytes(c.size, c.fill);
            md5.update(bytes.data(), bytes.size());
            expected = md5.hex_digest();
        }
        EXPECT_EQ(download::file_md5_hex(file), expected);
    }
    // A file that cannot be opened is an error and not the digest of no bytes.
    EXPECT_THROW(download::file_md5_hex(dir / "missing"), bridge::CommandError);
}

TEST(DownloadResumeRecord, ValidatorBytesRoundTripExactlyWhateverTheyAre) {
    TempDir dir;
    const auto file = dir / "QuorelStudioInstaller.pkg.resume";
    // A byte that is not UTF-8, a zero byte inside an entity tag, and a date. The second needs its
    // length of 6, or the string would end at the zero byte.
    const std::string validators[] = {"\"caf\xe9\"", std::string("W/\"\0\xff\"", 6), "Tue, 15 Nov 1994 08:12:31 GMT"};
    for (const auto& validator : validators) {
        // The record has to tell an unknown total from a known one, so both are written and read
        // back over the same file.
        for (const std::optional<std::uint64_t> total : {std::optional<std::uint64_t>(1234), std::optional<std::uint64_t>()}) {
            ASSERT_TRUE(download::write_resume_record(file, {"https://127.0.0.1/p.pkg", validator, total, {}, 1000}));
            const auto back = download::read_resume_record(file);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->url, "https://127.0.0.1/p.pkg");
            EXPECT_EQ(back->validator, validator);
            EXPECT_EQ(back->total, total);
            EXPECT_EQ(back->kept, 1000u);
        }
    }
    // Replaced whole: nothing but the record is left in the folder.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg.resume"});
    // Refused in turn: a validator that is not hexadecimal, 101 bytes kept out of a total of 100,
    // and a negative count.
    for (const char* refused : {R"({"url":"https://127.0.0.1/p.pkg","validator_hex":"zz"})",
                                R"({"url":"u","validator_hex":"2276","total":100,"kept":101})",
                                R"({"url":"u","validator_hex":"2276","kept":-1})"}) {
        std::ofstream(file, std::ios::trunc) << refused;
        EXPECT_FALSE(download::read_resume_record(file).has_value()) << refused;
    }
}

TEST(DownloadResumeRecord, SpansStillToFetchRoundTripAndAnyInconsistentListIsRefused) {
    TempDir dir;
    const auto file = dir / "QuorelStudioInstaller.pkg.resume";
    using download::ByteSpan;
    // Spans run from the first byte to one past the last, so {90, 100} is in range for a total of
    // 100 while [90,101] below is not. The gaps between them are the bytes already done.
    const std::vector<ByteSpan> todo{{0, 10}, {20, 25}, {90, 100}};
    download::write_resume_record(file, {"https://127.0.0.1/p.pkg", "\"v\"", 100, todo, std::nullopt});
    const auto back = download::read_resume_record(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->todo, todo);
    EXPECT_EQ(back->total, 100u);

    // Each is the end of a record whose url and validator are good, so the list or the absent
    // total is the only reason to refuse it. The last two are a negative end and a span with a
    // single number.
    const char* refused[] = {
        R"("todo":[[0,10]]})",               // no total
        R"("total":100,"todo":[]})",         // nothing to fetch is no list
        R"("total":100,"todo":[[10,5]]})",   // backwards
        R"("total":100,"todo":[[0,10],[5,20]]})",  // overlapping
        R"("total":100,"todo":[[20,30],[0,10]]})",  // out of order
        R"("total":100,"todo":[[90,101]]})",  // past the end
        R"("total":100,"todo":[[0,-1]]})",
        R"("total":100,"todo":[[0]]})",
    };
    for (const char* tail : refused) {
        SCOPED_TRACE(tail);
        std::ofstream(file, std::ios::trunc) << R"({"url":"u","validator_hex":"2276",)" << tail;
        EXPECT_FALSE(download::read_resume_record(file).has_value());
    }
}

TEST(DownloadResumeRecord, AnInterruptedTransferResumesFromItsSpansOrFromTheSizeOfItsPart) {
    TempDir dir;
    const auto paths = download::part_paths(dir / "QuorelStudioInstaller.pkg");
    write_payload(paths.part, 700);
    // A record of one connection (as older versions write it): the part's size is kept.
    std::ofstream(paths.resume) << R"({"url":"u","validator_hex":"2276","total":1000})";
    // Without a list of spans and without a kept count, the part's 700 bytes are the only measure,
    // so the transfer goes on at byte 700.
    auto point = download::find_resume_point(paths, "u");
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->offset, 700u);
    EXPECT_TRUE(point->todo.empty());
    // Several connections: the first byte missing, whatever the part's size.
    download::write_resume_record(paths.resume, {"u", "\"v\"", 1000, {{300, 400}, {650, 1000}}, std::nullopt});
    point = download::find_resume_point(paths, "u");
    ASSERT_TRUE(point.has_value());
    // The part is longer than 300 bytes, but its first gap starts there. Bytes 400 to 649 are done
    // and lie within the 700 on disk, so both spans stay as recorded.
    EXPECT_EQ(point->offset, 300u);
    EXPECT_EQ(point->todo.size(), 2u);
}

// A record and its part may disagree after an interruption. The resume point may use only bytes
// that the record calls done and the part really holds.
TEST(DownloadResumeRecord, AStartBelievesTheRecordOnlyAsFarAsThePartReaches) {
    using download::ByteSpan;
    using Spans = std::vector<ByteSpan>;
    struct Case {
        const char* name;
        std::uint64_t part_size;
        std::optional<std::uint64_t> kept;    // one connection
        Spans todo;                           // several
        std::optional<std::uint64_t> offset;  // nullopt: nothing kept, both files gone
        Spans resumed_todo;
    };
    // With a total of 1000 this says that bytes 0 to 299 and 400 to 649 are done.
    const Spans spans{{300, 400}, {650, 1000}};
    // With a part of 500 bytes the done bytes 500 to 649 are not on disk, so the second span grows
    // from {650, 1000} to {500, 1000}. With 350 the part ends inside the first span: the 50 bytes
    // past 300 were never recorded as done, so it goes on from 300 and fetches the rest as one
    // span. With {0, 400} and 250 bytes no done byte is on disk, so nothing is kept.
    const Case cases[] = {
        {"one connection, part as recorded", 500, 500, {}, 500, {}},
        {"one connection, part cut short", 300, 500, {}, 300, {}},
        {"one connection, part past the record (never flushed)", 700, 500, {}, 500, {}},
        {"one connection, nothing flushed yet", 700, 0, {}, std::nullopt, {}},
        {"spans, part past every done byte", 700, std::nullopt, spans, 300, spans},
        {"spans, part ends inside a done span", 500, std::nullopt, spans, 300, {{300, 400}, {500, 1000}}},
        {"spans, part ends inside a span to fetch", 350, std::nullopt, spans, 300, {{300, 1000}}},
        {"spans, part ends before the first", 200, std::nullopt, spans, 200, {{200, 1000}}},
        {"spans, part ends before any byte done", 250, std::nullopt, {{0, 400}, {650, 1000}}, std::nullopt, {}},
        {"every byte in, only the check left", 1000, 1000, {}, 1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto paths = download::part_paths(dir / "QuorelStudioInstaller.pkg");
        write_payload(paths.part, c.part_size);
        ASSERT_TRUE(download::write_resume_record(paths.resume, {"u", "\"v\"", 1000, c.todo, c.kept}));
        const auto point = download::find_resume_point(paths, "u");
        // When nothing can be kept there is no resume point, and looking for one also removes the
        // part and its record.
        if (!c.offset) {
            EXPECT_FALSE(point.has_value());
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(point.has_value());
        EXPECT_EQ(point->offset, *c.offset);
        EXPECT_EQ(point->todo, c.resumed_todo);
        // The total is 1000 in each case, so only the case with all its bytes in is complete and
        // goes straight to the check.
        EXPECT_EQ(point->complete(), *c.offset == 1000);
    }
}

// The page's formatBytes gives these same texts (page/tests/unit/format.test.ts).
TEST(DownloadSpaceText, SizesReadAsThePageWritesThem) {
    constexpr std::uint64_t kMib = 1'048'576;
    // 524,288 is half a MiB and rounds up to 1 MB. In GB there is one decimal: 1.45 GiB is
    // 1,556,925,644.8 bytes, so the whole numbers on either side of it give 1.4 and 1.5. The
    // largest value is just under 2^64, and dividing by 2^30 gives 2^34, or 17179869184.0.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 MB"},
        {1, "0 MB"},
        {524'287, "0 MB"},
        {524'288, "1 MB"},  // halves go up
        {734 * kMib, "734 MB"},
        {734 * kMib + kMib / 2 - 1, "734 MB"},
        {734 * kMib + kMib / 2, "735 MB"},
        {1024 * kMib, "1024 MB"},  // exactly 1024 MiB is not yet "greater than"
        {1024 * kMib + 1, "1.0 GB"},
        {1'556'925'644, "1.4 GB"},
        {1'556'925'645, "1.5 GB"},
        {1'288'490'189, "1.2 GB"},
        {10ull << 30, "10.0 GB"},
        {UINT64_MAX, "17179869184.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(platform::format_bytes(bytes), text) << bytes;
}

TEST(DownloadSpaceText, TooLittleSpaceNamesTheDiskAndSaysWhatToDo) {
    try {
        // No disk has this much free, so the call must throw wherever the test runs.
        download::require_free_space("/", UINT64_MAX);
        FAIL() << "no error";
    } catch (const bridge::CommandError& e) {
        const std::string text = e.text();
        // The amount that is free differs between machines, so only the text before and after it
        // is compared.
        EXPECT_TRUE(text.starts_with(
            "IO error: Not enough free space on the startup disk: the download needs 17179869184.0 GB and only "))
            << text;
        EXPECT_TRUE(text.ends_with(" is free. Free some space on that disk, then try again.")) << text;
    }
}

TEST(DownloadSegmentPlan, ContentRangeIsReadExactly) {
    const auto range = download::parse_content_range("bytes 100-199/1000");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first, 100u);
    // The last byte is inclusive in this header, unlike the end of a ByteSpan: 100-199 is a
    // hundred bytes.
    EXPECT_EQ(range->last, 199u);
    EXPECT_EQ(range->total, 1000u);
    // An unknown total, no range, a backwards range, a last byte equal to the total, a trailing
    // space, another unit, a negative start and an empty value.
    for (const char* wrong : {"bytes 100-199/*", "bytes */1000", "bytes 200-100/1000", "bytes 0-1000/1000",
                              "bytes 1-2/3 ", "items 1-2/3", "bytes -1-2/3", ""})
        EXPECT_FALSE(download::parse_content_range(wrong).has_value()) << wrong;
}

TEST(DownloadSegmentPlan, ChunksGoOutInOrderThenIdleConnectionsTakeTheBackHalfOfTheLargestRest) {
    using download::ByteSpan;
    // 1000 bytes, all still to fetch, for three connections, in chunks of 300 and with no split
    // that would give less than 50.
    download::SegmentPlan plan(1000, {{0, 1000}}, 3, 300, 50);
    EXPECT_EQ(plan.take(0), (ByteSpan{0, 300}));
    EXPECT_EQ(plan.take(1), (ByteSpan{300, 600}));
    EXPECT_EQ(plan.take(2), (ByteSpan{600, 900}));
    EXPECT_EQ(plan.prefix(), 0u);

    // Connection 0 writes 100 bytes; 1 is slow with 40 written.
    auto claim = plan.claim(0, 100);
    // claim says where a connection's next bytes belong and how many of them it may write; commit
    // then counts them as done.
    EXPECT_EQ(claim.offset, 0u);
    EXPECT_EQ(claim.length, 100u);
    plan.commit(0, 100);
    plan.claim(1, 40);
    plan.commit(1, 40);
    // The prefix is the unbroken run from byte 0 and stops at connection 0's 100; done also counts
    // the 40 bytes that connection 1 wrote from 300 on.
    EXPECT_EQ(plan.prefix(), 100u);
    EXPECT_EQ(plan.done(), 140u);

    // 2 finishes its span and takes the last chunk.
    plan.claim(2, 300);
    plan.commit(2, 300);
    EXPECT_EQ(plan.take(2), (ByteSpan{900, 1000}));
    plan.claim(2, 100);
    plan.commit(2, 100);
    // Spans still being fetched count as to do from their first unwritten byte: 100 to 300 of
    // connection 0 and 340 to 600 of connection 1.
    EXPECT_EQ(plan.todo(), (std::vector<ByteSpan>{{100, 300}, {340, 600}}));

    // Then it takes over the back half of connection 1's rest (260 left).
    EXPECT_EQ(plan.take(2), (ByteSpan{470, 600}));
    // Connection 1 had 260 bytes left against 200 for connection 0, so it was the one to split:
    // half of 260 is 130, and 340 + 130 = 470.
    EXPECT_EQ(plan.rest(1), (ByteSpan{340, 470}));
    // Connection 1's answer runs on past its new end: only its own bytes count.
    claim = plan.claim(1, 200);
    EXPECT_EQ(claim.offset, 340u);
    EXPECT_EQ(claim.length, 130u);
    plan.commit(1, 130);
    // Its shortened span is now full, so a further claim yields no bytes and the surplus of its
    // answer is dropped.
    EXPECT_EQ(plan.claim(1, 10).length, 0u);

    // Halves under the smallest split stay where they are.
    plan.claim(0, 120);
    plan.commit(0, 120);  // 80 left of connection 0's span
    plan.claim(2, 100);
    plan.commit(2, 100);  // 30 left of 2's
    // Connection 0's rest of 80 is the largest, but its half would be 40, under the smallest split
    // of 50, so connection 1 gets no work.
    EXPECT_FALSE(plan.take(1).has_value());
    EXPECT_EQ(plan.prefix(), 220u);
    // 1000 less the 80 and the 30 that are still out.
    EXPECT_EQ(plan.done(), 890u);
    EXPECT_EQ(plan.todo(), (std::vector<ByteSpan>{{220, 300}, {570, 600}}));
}

TEST(DownloadSegmentPlan, ChunkSizeGrowsWithTheFileAboveItsFloor) {
    // 256 MiB over four connections gives the floor of 8 MiB, and eight times the file gives 64
    // MiB. Ten bytes with no floor still give a chunk of 1, since a chunk of 0 would never move
    // forward.
    EXPECT_EQ(download::segment_chunk(256u << 20, 4, 8u << 20), 8u << 20);
    EXPECT_EQ(download::segment_chunk(2048u << 20, 4, 8u << 20), 64u << 20);
    EXPECT_EQ(download::segment_chunk(10, 4, 0), 1u);
}

TEST(DownloadProgressPayload, MembersInOrderWithAnUnclampedPercent) {
    EXPECT_EQ(download::progress_payload(0, 0, 0).dump(),
              R"({"total_bytes":0,"downloaded_bytes":0,"percent":0.0,"speed_bps":0})");
    EXPECT_EQ(download::progress_payload(200'000'000, 50'000'000, 0).dump(),
              R"({"total_bytes":200000000,"downloaded_bytes":50000000,"percent":25.0,"speed_bps":0})");
    // More bytes than announced show as more than 100 percent and are not cut back.
    EXPECT_EQ(download::progress_payload(100, 150, 1)["percent"], 150.0);
    EXPECT_EQ(download::average_speed(10'000'000, 4.0), 2'500'000u);
    // 10 bytes in 3 seconds is 3.33, cut to a whole number.
    EXPECT_EQ(download::average_speed(10, 3.0), 3u);
    // With no time passed the speed is 0, not a division by zero.
    EXPECT_EQ(download::average_speed(10, 0.0), 0u);
}

TEST(DownloadHttpStatus, ReasonPhrases) {
    EXPECT_EQ(platform::http::reason_phrase(404), "Not Found");
    EXPECT_EQ(platform::http::reason_phrase(500), "Internal Server Error");
    // A status without a known phrase gives an empty text; the download's error message then says
    // "<unknown status code>".
    EXPECT_EQ(platform::http::reason_phrase(599), "");
}

}  // namespace
}  // namespace qs::test
