#include "download/part_file.hpp"

#include "bridge/command_error.hpp"
#include "bridge/json.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace qs::download {
namespace {

// A record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxRecordSize = 4u << 20;

bridge::CommandError in_the_way(const std::filesystem::path& path, const std::string& why) {
    return bridge::CommandError::io("\u201c" + path.string() + "\u201d is in the way of the download (" + why +
                                    "). Remove it, then try again.");
}

// A regular file of this user with no other name: one the engine made.
bool own_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink <= 1;
}

}  // namespace

std::optional<std::uint64_t> settle_cache_name(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw bridge::CommandError::io_errno(errno);
    }
    if (own_file(st)) return static_cast<std::uint64_t>(st.st_size);
    clear_cache_name(path);
    return std::nullopt;
}

void clear_cache_name(const std::filesystem::path& path) {
    if (const std::error_code ec = platform::remove_entry(path))
        throw in_the_way(path, "it could not be removed: " + ec.message());
}

platform::UniqueFd create_cache_file(const std::filesystem::path& path, int access) {
    clear_cache_name(path);
    platform::UniqueFd fd(::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        // Something came back at the name since it was cleared.
        if (errno == EEXIST) throw in_the_way(path, "it came back as soon as it was removed");
        throw bridge::CommandError::io_errno(errno);
    }
    return fd;
}

platform::UniqueFd open_cache_file(const std::filesystem::path& path, int access) {
    // Looked at before it is opened: opening a device may already do something.
    struct stat seen{};
    if (::lstat(path.c_str(), &seen) != 0) throw bridge::CommandError::io_errno(errno);
    if (!own_file(seen)) throw in_the_way(path, "not a file the download made");
    platform::UniqueFd fd(::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) throw in_the_way(path, "not a file the download made");
        throw bridge::CommandError::io_errno(errno);
    }
    struct stat opened{};
    if (::fstat(fd.get(), &opened) != 0) throw bridge::CommandError::io_errno(errno);
    if (!own_file(opened) || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev)
        throw in_the_way(path, "not a file the download made");
    // Reads and writes of a regular file wait as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw bridge::CommandError::io_errno(errno);
    return fd;
}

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

std::filesystem::path next_record(const std::filesystem::path& file) {
    std::filesystem::path next = file;
    next += ".new";
    return next;
}

}  // namespace

bool write_resume_record(const std::filesystem::path& file, const ResumeRecord& record) {
    // The validator is whatever bytes the server sent, not necessarily text:
    // kept in hexadecimal, it goes back in If-Range exactly as it came.
    bridge::Json json{{"url", record.url}, {"validator_hex", platform::to_lower_hex(record.validator)}};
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
    // left by a crash is simply removed and made again (or discarded with
    // the part).
    const std::filesystem::path next = next_record(file);
    try {
        const platform::UniqueFd fd = create_cache_file(next, O_WRONLY);
        if (platform::write_all(fd.get(), text) && platform::flush_to_disk(fd.get())) {
            if (::rename(next.c_str(), file.c_str()) == 0) return true;
            // A folder at the record's name refuses the rename: it goes.
            if ((errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && !platform::remove_entry(file) &&
                ::rename(next.c_str(), file.c_str()) == 0)
                return true;
        }
    } catch (const bridge::CommandError&) {
    }
    (void)platform::remove_entry(next);
    return false;
}

std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& file) {
    // Only a record this user's download wrote is believed.
    std::optional<std::string> text;
    try {
        const platform::UniqueFd fd = open_cache_file(file, O_RDONLY);
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxRecordSize) return std::nullopt;
        text = platform::read_to_end(fd.get());
    } catch (const bridge::CommandError&) {
        return std::nullopt;
    }
    if (!text || text->size() > kMaxRecordSize) return std::nullopt;
    const bridge::Json json = bridge::Json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("validator_hex") ||
        !json["validator_hex"].is_string())
        return std::nullopt;
    const auto validator = platform::from_lower_hex(json["validator_hex"].get<std::string>());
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

void require_free_space(const std::filesystem::path& folder, std::uint64_t bytes) {
    std::error_code ec;
    const auto info = std::filesystem::space(folder, ec);
    if (ec || info.available >= bytes) return;
    // The disk as the user knows it, and the page's units.
    const auto volume = platform::volume_name(folder);
    const std::string disk = volume ? "\u201c" + *volume + "\u201d" : "the startup disk";
    throw bridge::CommandError::io("Not enough free space on " + disk + ": the download needs " +
                                   platform::format_bytes(bytes) + " and only " +
                                   platform::format_bytes(info.available) +
                                   " is free. Free some space on that disk, then try again.");
}

void discard_part(const PartPaths& paths) {
    (void)platform::remove_entry(paths.part);
    (void)platform::remove_entry(paths.resume);
    (void)platform::remove_entry(next_record(paths.resume));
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
    // Whatever is at the three names and is not a file of ours goes first;
    // a new record left behind is never read.
    clear_cache_name(next_record(paths.resume));
    const std::optional<std::uint64_t> part = settle_cache_name(paths.part);
    const bool has_record = settle_cache_name(paths.resume).has_value();
    // The record is believed only beside a partial file this user's download made.
    const auto record = part && has_record ? read_resume_record(paths.resume) : std::nullopt;
    const std::uint64_t size = part.value_or(0);
    const auto unusable = [&] {
        discard_part(paths);
        return std::nullopt;
    };
    if (size == 0 || !record || record->url != url || (record->total && size > *record->total)) return unusable();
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

PartFile::PartFile(const std::filesystem::path& path, std::uint64_t keep)
    : fd_(keep == 0 ? create_cache_file(path, O_WRONLY) : open_cache_file(path, O_WRONLY)) {
    if (keep > 0) {
        if (::ftruncate(fd_.get(), static_cast<off_t>(keep)) != 0 ||
            ::lseek(fd_.get(), static_cast<off_t>(keep), SEEK_SET) < 0)
            throw bridge::CommandError::io_errno(errno);
    }
    size_ = keep;
    write_back_from_ = keep;
}

PartFile::PartFile(const std::filesystem::path& path, KeepAll) : fd_(open_cache_file(path, O_WRONLY)) {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (end < 0) throw bridge::CommandError::io_errno(errno);
    size_ = static_cast<std::uint64_t>(end);
    write_back_from_ = size_;
}

PartFile::~PartFile() = default;

void PartFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    if (size_ - write_back_from_ >= kWriteBackStep) {
        start_write_back(fd_.get(), write_back_from_, size_ - write_back_from_);
        write_back_from_ = size_;
    }
}

void PartFile::write_at(std::uint64_t offset, std::span<const char> bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void PartFile::write_back(std::uint64_t offset, std::uint64_t length) const {
    start_write_back(fd_.get(), offset, length);
}

void PartFile::sync() {
    if (!platform::flush_to_disk(fd_.get())) throw bridge::CommandError::io_errno(errno);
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

}  // namespace qs::download
