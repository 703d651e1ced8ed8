#include "download/part_file.hpp"

#include "bridge/command_error.hpp"
#include "bridge/json.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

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
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
    return out;
}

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

std::filesystem::path next_record(const std::filesystem::path& file) {
    std::filesystem::path next = file;
    next += ".new";
    return next;
}

}  // namespace

bool write_resume_record(const std::filesystem::path& file, const ResumeRecord& record) {
    // The validator is whatever bytes the server sent, not necessarily text:
    // kept in hexadecimal, it goes back in If-Range exactly as it came.
    bridge::Json json{{"url", record.url}, {"validator_hex", to_hex(record.validator)}};
    if (record.total) json["total"] = *record.total;
    if (record.kept) json["kept"] = *record.kept;
    if (!record.todo.empty()) {
        bridge::Json todo = bridge::Json::array();
        for (const auto& span : record.todo) todo.push_back(bridge::Json::array({span.from, span.to}));
        json["todo"] = std::move(todo);
    }
    // A URL that is not UTF-8 is written replaced and so never matches again.
    const std::string text = json.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
    // One writer per destination: a fixed name for the new record, so one
    // left by a crash is simply written over (or discarded with the part).
    const std::filesystem::path next = next_record(file);
    const platform::UniqueFd fd(::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    if (platform::write_all(fd.get(), text) && platform::flush_to_disk(fd.get()) &&
        ::rename(next.c_str(), file.c_str()) == 0)
        return true;
    platform::remove_quietly(next);
    return false;
}

std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const bridge::Json json = bridge::Json::parse(text.str(), nullptr, false);
    if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("validator_hex") ||
        !json["validator_hex"].is_string())
        return std::nullopt;
    const auto validator = from_hex(json["validator_hex"].get<std::string>());
    if (!validator || validator->empty()) return std::nullopt;
    ResumeRecord record{json["url"].get<std::string>(), *validator, std::nullopt, {}, std::nullopt};
    if (json.contains("total")) {
        if (!json["total"].is_number_unsigned()) return std::nullopt;
        record.total = json["total"].get<std::uint64_t>();
    }
    if (json.contains("kept")) {
        if (!json["kept"].is_number_unsigned()) return std::nullopt;
        record.kept = json["kept"].get<std::uint64_t>();
        if (record.total && *record.kept > *record.total) return std::nullopt;
    }
    if (json.contains("todo")) {
        // Spans in order, apart and inside the file, or the record is unusable.
        const bridge::Json& todo = json["todo"];
        if (!todo.is_array() || todo.empty() || !record.total) return std::nullopt;
        std::uint64_t end = 0;
        for (const auto& span : todo) {
            if (!span.is_array() || span.size() != 2 || !span[0].is_number_unsigned() || !span[1].is_number_unsigned())
                return std::nullopt;
            const ByteSpan s{span[0].get<std::uint64_t>(), span[1].get<std::uint64_t>()};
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

void discard_part(const PartPaths& paths) {
    platform::remove_quietly(paths.part);
    platform::remove_quietly(paths.resume);
    platform::remove_quietly(next_record(paths.resume));
}

namespace {
// `todo` with everything from `size` on added: bytes past the end of the
// file are missing whatever the record says.
std::vector<ByteSpan> missing_past(const std::vector<ByteSpan>& todo, std::uint64_t size, std::uint64_t total) {
    std::vector<ByteSpan> missing;
    for (const auto& span : todo) {
        if (span.from >= size) break;
        missing.push_back({span.from, std::min(span.to, size)});
    }
    if (size < total) {
        if (!missing.empty() && missing.back().to == size) missing.back().to = total;
        else missing.push_back({size, total});
    }
    return missing;
}
}  // namespace

std::optional<ResumePoint> find_resume_point(const PartPaths& paths, const std::string& url) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(paths.part, ec);
    const std::uint64_t size = regular ? std::filesystem::file_size(paths.part, ec) : 0;
    const auto record = read_resume_record(paths.resume);
    const auto unusable = [&] {
        discard_part(paths);
        return std::nullopt;
    };
    if (!regular || ec || size == 0 || !record || record->url != url || (record->total && size > *record->total))
        return unusable();
    // The record came after its bytes reached the disk, yet the file may
    // have lost its end since (or been cut short): it is believed only as
    // far as the file reaches. Past what the record covers, the file may
    // hold what never reached the disk, so that is fetched again.
    if (!record->todo.empty()) {
        auto todo = missing_past(record->todo, size, *record->total);
        if (todo.front() == ByteSpan{0, *record->total}) return unusable();
        const std::uint64_t first = todo.front().from;
        return ResumePoint{first, record->validator, record->total, std::move(todo)};
    }
    const std::uint64_t kept = std::min(record->kept.value_or(size), size);
    if (kept == 0) return unusable();
    return ResumePoint{kept, record->validator, record->total, {}};
}

PartFile::PartFile(const std::filesystem::path& path, std::uint64_t keep) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep == 0 ? O_TRUNC : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) throw bridge::CommandError::io_errno(errno);
    if (keep > 0) {
        if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0 || ::lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0) {
            const int code = errno;
            ::close(fd_);
            throw bridge::CommandError::io_errno(code);
        }
    }
    size_ = keep;
    write_back_from_ = keep;
}

PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
}

void PartFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    if (size_ - write_back_from_ >= kWriteBackStep) {
        start_write_back(fd_, write_back_from_, size_ - write_back_from_);
        write_back_from_ = size_;
    }
}

void PartFile::write_at(std::uint64_t offset, std::span<const char> bytes) const {
    while (!bytes.empty()) {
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
    if (!platform::flush_to_disk(fd_)) throw bridge::CommandError::io_errno(errno);
}

bool save_resume_record(const PartFile& part, const std::filesystem::path& file, const ResumeRecord& record) {
    return platform::flush_to_disk(part.fd()) && write_resume_record(file, record);
}

ResumeKeeper::ResumeKeeper(const PartFile& part, std::filesystem::path file, ResumeRecord record, std::uint64_t kept,
                           std::chrono::milliseconds interval)
    : part_(part), file_(std::move(file)), interval_(interval), written_(kept), record_(std::move(record)) {
    {
        std::lock_guard lock(mutex_);
        save();
    }
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& e) {
        throw bridge::CommandError::download(std::string("download task failed: ") + e.what());
    }
}

ResumeKeeper::~ResumeKeeper() = default;

void ResumeKeeper::close() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    save();
}

void ResumeKeeper::save() {
    const std::uint64_t bytes = written_.load(std::memory_order_acquire);
    if (saved_ == bytes) return;
    record_.kept = bytes;
    if (save_resume_record(part_, file_, record_)) saved_ = bytes;
}

void ResumeKeeper::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, stop, interval_, [&] { return stop.stop_requested(); })) save();
}

void publish(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw bridge::CommandError::io_errno(errno);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

}  // namespace qs::download
