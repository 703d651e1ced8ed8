// What a start believes of an interrupted transfer: the resume record only
// as far as the partial file really reaches, and the file only as far as
// the record covers it (bytes past that may never have reached the disk).

#include "download_harness.hpp"

#include "download/part_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>

namespace qs::test {

using bridge::Json;

namespace {

constexpr std::size_t kSize = 2'000'000;
constexpr std::uint64_t kSpan = 256 * 1024;
constexpr std::uint64_t kHeld = 50'000;

// The first byte a request asks for ("bytes=A-" or "bytes=A-B"), or nullopt.
std::optional<std::uint64_t> asked_from(const Json& request) {
    const std::string range = request["headers"].value("range", "");
    std::uint64_t from = 0;
    if (std::sscanf(range.c_str(), "bytes=%" SCNu64 "-", &from) != 1) return std::nullopt;
    return from;
}

// The bytes the record says are in the file past its first missing byte:
// the middle of the first of them.
std::uint64_t inside_a_later_done_span(const download::ResumeRecord& record) {
    return (record.todo[0].to + record.todo[1].from) / 2;
}

using DownloadResume = DownloadHarness;

TEST_F(DownloadResume, APartThatDisagreesWithItsRecordResumesFromWhatIsReallyKept) {
    struct Case {
        const char* name;
        bool segmented;  // the interrupted transfer ran over several connections
        // What the part is made to hold, and where the next start must ask from.
        std::function<std::uint64_t(const download::ResumeRecord&)> part_size, resumes_at;
    };
    const auto kept = [](const download::ResumeRecord& r) { return *r.kept; };
    const auto below_kept = [](const download::ResumeRecord& r) { return *r.kept - 60'000; };
    const auto past_kept = [](const download::ResumeRecord& r) { return *r.kept + 100'000; };
    const Case cases[] = {
        {"one connection, part cut below its record", false, below_kept, below_kept},
        // What a power cut can leave: a size past the bytes that were flushed.
        {"one connection, part longer than its record", false, past_kept, kept},
        {"several connections, part cut inside a span done", true, inside_a_later_done_span,
         inside_a_later_done_span},
    };
    const auto payload = dir_ / "payload.bin";
    write_payload(payload, kSize, 21);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const auto paths = download::part_paths(scratch.path() / "QuorelStudioInstaller.pkg");
        const std::string gate = c.name;
        std::vector<std::string> child_args;
        Json first = {{"file", payload.string()}, {"hold_after", 4 * 65'536}, {"gate", gate}};
        if (c.segmented) {
            // A paced first GET is split at once; every span then holds.
            child_args = {"1000000", std::to_string(kSpan)};
            first = {{"file", payload.string()}, {"piece", 16384}, {"delay_ms", 2}};
        }
        server_.route(kPkgPath,
                      Json::array({first, {{"file", payload.string()}, {"hold_after", kHeld}, {"gate", gate}}}));
        server_.route(kPkgMd5Path, Json::array({{{"md5_of", payload.string()}}}));

        // Until the record covers the held bytes: all of them on one
        // connection; on several, spans done past the first missing byte.
        ASSERT_TRUE(interrupt_child_when(server_, scratch.path(), [&] {
            const auto record = download::read_resume_record(paths.resume);
            if (!record) return false;
            if (c.segmented) return record->todo.size() >= 2;
            return record->kept == 4 * 65'536u;
        }, child_args));
        server_.release(gate);
        const auto record = download::read_resume_record(paths.resume);
        ASSERT_TRUE(record.has_value());
        if (c.segmented) {
            ASSERT_GE(record->todo.size(), 2u);
        }
        std::filesystem::resize_file(paths.part, c.part_size(*record));
        const std::uint64_t resumes_at = c.resumes_at(*record);
        const std::size_t before = server_.requests_for(kPkgPath).size();

        auto spec = installer();
        spec.destination = paths.part.parent_path() / "QuorelStudioInstaller.pkg";
        RecordingEventSink sink;
        ASSERT_TRUE(run_download(spec, sink, crash_, progress_));

        // Checked once and right: no second transfer from zero.
        const auto seen = milestones(sink.events());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "download-verifying null"), 1);
        EXPECT_EQ(seen.back(), "download-complete null");
        EXPECT_TRUE(read_file(spec.destination) == read_file(payload));
        EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"QuorelStudioInstaller.pkg"});

        // Every request asks for a range under the validator of the first
        // answer, none for bytes before the first missing one, one for the
        // bytes from the true end of what was kept.
        auto requests = server_.requests_for(kPkgPath);
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_FALSE(requests.empty());
        std::vector<std::uint64_t> starts;
        for (const auto& request : requests) {
            const auto from = asked_from(request);
            ASSERT_TRUE(from.has_value()) << request.dump();
            EXPECT_EQ(request["headers"].value("if-range", ""), record->validator);
            starts.push_back(*from);
        }
        EXPECT_NE(std::find(starts.begin(), starts.end(), resumes_at), starts.end()) << resumes_at;
        const std::uint64_t first_missing = c.segmented ? record->todo.front().from : resumes_at;
        EXPECT_EQ(*std::min_element(starts.begin(), starts.end()), first_missing);
        if (!c.segmented) {
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace qs::test
