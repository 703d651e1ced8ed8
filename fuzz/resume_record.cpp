// The resume record an interrupted download leaves beside its .part file,
// read back on the next start. Input: the .part's size on the first line
// (decimal), the URL the start asks for on the second, then the record's
// bytes. A record that reads is written again and reads the same; the
// resume point taken from it never reaches past the .part.

#include "download/part_file.hpp"

#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace qs {
namespace {

const fuzz::TempFolder& folder() {
    static const fuzz::TempFolder f;
    return f;
}

bool spans_in_order(const std::vector<download::ByteSpan>& spans, std::uint64_t total) {
    std::uint64_t end = 0;
    for (const auto& s : spans) {
        if (s.from < end || s.to <= s.from || s.to > total) return false;
        end = s.to;
    }
    return true;
}

void check_record(const download::ResumeRecord& record) {
    QS_FUZZ_CHECK(!record.validator.empty());
    if (record.kept && record.total) QS_FUZZ_CHECK(*record.kept <= *record.total);
    if (!record.todo.empty()) QS_FUZZ_CHECK(record.total && spans_in_order(record.todo, *record.total));

    const auto copy = folder().path() / "copy.resume";
    QS_FUZZ_CHECK(download::write_resume_record(copy, record));
    const auto again = download::read_resume_record(copy);
    QS_FUZZ_CHECK(again.has_value());
    QS_FUZZ_CHECK(again->url == record.url && again->validator == record.validator);
    QS_FUZZ_CHECK(again->total == record.total && again->kept == record.kept && again->todo == record.todo);
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const auto f = fuzz::fields(fuzz::text_of(data, size), '\n', 3);
    std::uint64_t part_size = 0;
    std::from_chars(f[0].data(), f[0].data() + f[0].size(), part_size);
    part_size %= std::uint64_t{1} << 40;  // sparse: costs no disk
    const std::string url(f[1]);

    const download::PartPaths paths = download::part_paths(folder().path() / "package.pkg");
    fuzz::write_file(paths.resume, f[2]);
    if (const auto record = download::read_resume_record(paths.resume)) check_record(*record);

    // The start: the record as far as the .part really reaches.
    fuzz::write_file(paths.part, {});
    QS_FUZZ_CHECK(::truncate(paths.part.c_str(), static_cast<off_t>(part_size)) == 0);
    const auto point = download::find_resume_point(paths, url);
    if (point) {
        QS_FUZZ_CHECK(point->offset <= part_size);
        if (point->total) QS_FUZZ_CHECK(point->offset <= *point->total && part_size <= *point->total);
        if (point->todo.empty()) {
            QS_FUZZ_CHECK(point->offset > 0);  // something is kept
        } else {
            // Several connections: the first byte missing, and something
            // kept past it.
            QS_FUZZ_CHECK(point->total && spans_in_order(point->todo, *point->total));
            QS_FUZZ_CHECK(point->todo.front().from == point->offset);
            QS_FUZZ_CHECK(!(point->todo.size() == 1 && point->todo[0] == download::ByteSpan{0, *point->total}));
            // Every byte past the .part's end is still to fetch.
            QS_FUZZ_CHECK(point->todo.back().to == *point->total || part_size == *point->total);
        }
        QS_FUZZ_CHECK(std::filesystem::exists(paths.part) && std::filesystem::exists(paths.resume));
    } else {
        // An unusable start leaves nothing behind.
        QS_FUZZ_CHECK(!std::filesystem::exists(paths.part) && !std::filesystem::exists(paths.resume));
    }
    return 0;
}
