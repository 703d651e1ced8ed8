/*
 * Keeps a partial download on disk so that it can be continued later. A resume record in JSON sits
 * beside the partial file; find_resume_point reads both at the start and either gives a consistent
 * place to go on from or deletes the pair. PartFile then opens the file at that point and takes
 * bytes in sequence or at given offsets, pushing them towards the disk early. After sync(),
 * publish() renames a finished file into place, since a rename does not flush the contents itself.
 */
#include "download/part_file.hpp"

#include "bridge/command_error.hpp"
#include "bridge/json.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qs::download {
namespace {

// Bytes written between two kicks of early write-back.
constexpr std::uint64_t kWriteBackStep = 8u << 20;

// Platform seam: asks the kernel to start writing a range out now instead of
// letting dirty pages pile up until the final flush.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

}  // namespace

PartPaths part_paths(const std::filesystem::path& destination) {
    // The suffix is added to the whole name, extension included: "a/pkg.zip" gives
    // "a/pkg.zip.part". All three stay in the destination's folder, where a rename does not have
    // to cross file systems.
    auto with = [&](const char* suffix) {
        std::filesystem::path p = destination;
        p += suffix;
        return p;
    };
    return PartPaths{with(".part"), with(".resume"), with(".copying")};
}

namespace {

std::string to_hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        // Plain char may be signed: without the cast a byte such as 0xE9 would be negative and
        // index before the table. As unsigned it gives 0xE9 >> 4 = 14 and 0xE9 & 0xf = 9, so "e9".
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
    return out;
}

// Reverses to_hex and accepts just what that writes: an even number of digits, letters in lower
// case. Anything else gives nullopt rather than a shortened validator.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

}  // namespace

void write_resume_record(const std::filesystem::path& file, const ResumeRecord& record) {
    // The validator is whatever bytes the server sent, not necessarily text:
    // kept in hexadecimal, it goes back in If-Range exactly as it came.
    bridge::Json json{{"url", record.url}, {"validator_hex", to_hex(record.validator)}};
    // Left out when unknown; the reader takes a missing total as nullopt, but refuses one that is
    // not an unsigned number.
    if (record.total) json["total"] = *record.total;
    if (!record.todo.empty()) {
        bridge::Json todo = bridge::Json::array();
        for (const auto& span : record.todo) todo.push_back(bridge::Json::array({span.from, span.to}));
        json["todo"] = std::move(todo);
    }
    std::ofstream out(file, std::ios::trunc);
    // A URL that is not UTF-8 is written replaced and so never matches again.
    out << json.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
}

std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, text that does not parse gives a discarded value, which is not an
    // object. An empty or half-written record therefore ends in nullopt below.
    const bridge::Json json = bridge::Json::parse(text.str(), nullptr, false);
    if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("validator_hex") ||
        !json["validator_hex"].is_string())
        return std::nullopt;
    const auto validator = from_hex(json["validator_hex"].get<std::string>());
    // Without a validator If-Range has nothing to compare, so such a record cannot support a
    // resume.
    if (!validator || validator->empty()) return std::nullopt;
    ResumeRecord record{json["url"].get<std::string>(), *validator, std::nullopt, {}};
    if (json.contains("total")) {
        if (!json["total"].is_number_unsigned()) return std::nullopt;
        record.total = json["total"].get<std::uint64_t>();
    }
    if (json.contains("todo")) {
        // Spans in order, apart and inside the file, or the record is unusable.
        const bridge::Json& todo = json["todo"];
        // The writer leaves out an empty list, so one found here is not its work. Spans also need
        // the total, as their ends are checked against it.
        if (!todo.is_array() || todo.empty() || !record.total) return std::nullopt;
        std::uint64_t end = 0;
        for (const auto& span : todo) {
            if (!span.is_array() || span.size() != 2 || !span[0].is_number_unsigned() || !span[1].is_number_unsigned())
                return std::nullopt;
            const ByteSpan s{span[0].get<std::uint64_t>(), span[1].get<std::uint64_t>()};
            // `end` is where the previous span stopped. With a total of 100, [10, 20) then [20,
            // 40) passes, as spans may touch; [15, 40) after [10, 20) overlaps and fails, and so
            // does [90, 101).
            if (s.from < end || s.to <= s.from || s.to > *record.total) return std::nullopt;
            record.todo.push_back(s);
            end = s.to;
        }
    }
    return record;
}

namespace {
// Decimal units, as the system's own dialogs count disk space.
std::string readable_size(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1000 until the value is below 1000 or the units run out: 1500000 becomes 1500.0,
    // then 1.5, shown as "1.5 MB". Beyond TB the number just grows.
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}
}  // namespace

void require_free_space(const std::filesystem::path& folder, std::uint64_t bytes) {
    std::error_code ec;
    const auto info = std::filesystem::space(folder, ec);
    if (ec || info.available >= bytes) return;
    throw bridge::CommandError::io("Not enough free disk space for the download: it needs " + readable_size(bytes) +
                                   " in " + folder.string() + ", and only " + readable_size(info.available) +
                                   " is free");
}

// The ".copying" file is not touched: it belongs to a copy, not to a transfer that can be resumed.
void discard_part(const PartPaths& paths) {
    platform::remove_quietly(paths.part);
    platform::remove_quietly(paths.resume);
}

std::optional<ResumePoint> find_resume_point(const PartPaths& paths, const std::string& url) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(paths.part, ec);
    const std::uint64_t size = regular ? std::filesystem::file_size(paths.part, ec) : 0;
    const auto record = read_resume_record(paths.resume);
    // A size above the announced total cannot be the start of that file. A size equal to it is
    // kept: the resume point then reports complete(). A failed size query is caught by `ec` before
    // the size is used.
    if (!regular || ec || size == 0 || !record || record->url != url || (record->total && size > *record->total)) {
        discard_part(paths);
        return std::nullopt;
    }
    // Several connections write anywhere in the file: what is kept comes
    // from the record, and the file may be shorter (never written at its end).
    if (!record->todo.empty()) return ResumePoint{record->todo.front().from, record->validator, record->total, record->todo};
    return ResumePoint{size, record->validator, record->total, {}};
}

PartFile::PartFile(const std::filesystem::path& path, std::uint64_t keep) {
    // Truncating on open would lose the bytes to be kept, so it is asked for only when there are
    // none.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep == 0 ? O_TRUNC : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) throw bridge::CommandError::io_errno(errno);
    if (keep > 0) {
        // The file is cut to exactly `keep` bytes, dropping anything after them; a shorter file is
        // extended with zeros. The seek is needed because the descriptor starts at 0 and write()
        // would overwrite the kept bytes.
        if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0 || ::lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0) {
            // Saved first because close() may change errno. The descriptor is closed here since
            // the destructor does not run for an object whose constructor throws.
            const int code = errno;
            ::close(fd_);
            throw bridge::CommandError::io_errno(code);
        }
    }
    size_ = keep;
    // Kept bytes are not counted as new, so early write-back covers only what this object writes
    // in sequence.
    write_back_from_ = keep;
}

PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
}

void PartFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // A signal before any byte was written is no failure, so the same bytes are tried again. A
        // short write is not one either: the loop goes on with the remainder.
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    // With a step of 8 MiB and pieces of 3 MiB, the third piece brings the distance to 9 MiB; all
    // 9 are started and counting begins again from there.
    if (size_ - write_back_from_ >= kWriteBackStep) {
        start_write_back(fd_, write_back_from_, size_ - write_back_from_);
        write_back_from_ = size_;
    }
}

void PartFile::write_at(std::uint64_t offset, std::span<const char> bytes) const {
    while (!bytes.empty()) {
        // The offset moves along with each short write: if 6 of 10 bytes at 100 are taken, the
        // other 4 go to 106. size_ is left alone, so it tells nothing about bytes written this
        // way.
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void PartFile::write_back(std::uint64_t offset, std::uint64_t length) const { start_write_back(fd_, offset, length); }

void PartFile::sync() {
    if (::fdatasync(fd_) != 0) throw bridge::CommandError::io_errno(errno);
}

void publish(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Replaces an existing `to` in one step, so a reader opening that name finds either the old
    // file or the new one, never a mixture.
    if (::rename(from.c_str(), to.c_str()) != 0) throw bridge::CommandError::io_errno(errno);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

}  // namespace qs::download
