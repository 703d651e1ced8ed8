#pragma once
// The sibling files of a destination while it is being made: the partial
// transfer "<name>.part", its resume record "<name>.resume" (each new one
// written as "<name>.resume.new" first), and the copy "<name>.copying". A
// destination only ever appears by rename (publish.hpp), so whatever sits
// there once passed its check (or was copied whole).
//
// Every one of these names, the destination's included, is opened here and
// only here: never through a link, never blocking on a FIFO, a new file
// always made afresh (O_CREAT | O_EXCL), and anything at a name that is not
// a regular file of this user removed first, never followed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"

namespace qs::download {

// ---- the cache's own files ---------------------------------------------

// What may be at a name the engine is about to use: nothing, or a regular
// file of this user with no other name. Anything else (a link, a FIFO, a
// device, a folder with what is in it, another account's file) is removed
// without following a link. Returns the size of the file that is there, or
// nullopt when the name is free. Throws an input-output CommandError naming
// the path when something there cannot be removed.
std::optional<std::uint64_t> settle_cache_name(const std::filesystem::path& path);

// Removes whatever is at `path`, a file of this user included. Throws as
// settle_cache_name.
void clear_cache_name(const std::filesystem::path& path);

// A new, empty file at `path` (whatever was there removed first), opened
// with `access` (O_WRONLY or O_RDWR). Throws an input-output CommandError.
platform::UniqueFd create_cache_file(const std::filesystem::path& path, int access);

// The regular file of this user at `path`, opened with `access` without
// following a link or blocking on a FIFO; nothing else there is opened at
// all. Throws an input-output CommandError (naming the path when something
// else is there).
platform::UniqueFd open_cache_file(const std::filesystem::path& path, int access);

struct PartPaths {
    std::filesystem::path part;
    std::filesystem::path resume;
    std::filesystem::path copying;
};
PartPaths part_paths(const std::filesystem::path& destination);

// Bytes [from, to) of a file.
struct ByteSpan {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t size() const { return to - from; }
    bool operator==(const ByteSpan&) const = default;
};

// What lets an interrupted transfer continue: the URL it came from, the
// server's strong validator (an ETag, else Last-Modified) for If-Range, and
// the whole file's size when the server announced it. The validator is kept
// as the exact bytes the server sent, whatever they are. A transfer over one
// connection keeps the bytes from the start of the .part that were on the
// disk when the record was written (`kept`; a record without it, as older
// versions wrote it, leaves that to the .part's size); one over several
// connections lists the spans still to fetch instead (sorted, apart, within
// the total). A record never claims more than was flushed before it.
struct ResumeRecord {
    std::string url;
    std::string validator;
    std::optional<std::uint64_t> total;
    std::vector<ByteSpan> todo;
    std::optional<std::uint64_t> kept;
};
// Replaces the record as a whole (a reader finds the old one or the new one,
// even after a power cut). Best effort: a record that cannot be written only
// costs the resume; false then.
bool write_resume_record(const std::filesystem::path& file, const ResumeRecord& record);
std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& file);

// A resumable partial transfer of `url`, as the start finds it: the bytes
// kept (for several connections, the first byte still missing), the
// validator, the announced total and the spans still to fetch of a transfer
// over several connections. The record is believed only as far as the .part
// reaches: whatever it claims past the .part's end is fetched again. Anything
// unusable, or nothing kept, is deleted and gives nullopt.
struct ResumePoint {
    std::uint64_t offset = 0;
    std::string validator;
    std::optional<std::uint64_t> total;
    std::vector<ByteSpan> todo;  // empty: one connection, everything before `offset` is kept
    // Every byte of the file is kept; only its check is left.
    bool complete() const { return total && *total == offset; }
};
std::optional<ResumePoint> find_resume_point(const PartPaths& paths, const std::string& url);

// Throws an input-output CommandError naming what is needed, in the page's
// units, and the disk when `folder`'s file system has less than `bytes` free.
// A folder whose free space cannot be read passes: the writes then tell.
void require_free_space(const std::filesystem::path& folder, std::uint64_t bytes);

// Removes the partial transfer and its records (links never followed);
// failures are ignored.
void discard_part(const PartPaths& paths);

// Writes a partial file sequentially, starting write-back early so the final
// flush has little left to do.
class PartFile {
public:
    // Opens `path`, keeping its first `keep` bytes (0: a new, empty file).
    // Throws an input-output CommandError.
    PartFile(const std::filesystem::path& path, std::uint64_t keep);
    // Opens the existing `path` with every byte it holds.
    struct KeepAll {};
    PartFile(const std::filesystem::path& path, KeepAll);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void write(std::span<const char> bytes);  // all of it, or an input-output CommandError
    // Writes at `offset` without moving the sequential position; callable
    // from several threads at once for spans apart. Input-output CommandError.
    void write_at(std::uint64_t offset, std::span<const char> bytes) const;
    // Starts writing a span out early (see write()).
    void write_back(std::uint64_t offset, std::uint64_t length) const;
    void sync();                              // every byte on disk, or an input-output CommandError
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

private:
    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t write_back_from_ = 0;
};

// Flushes what was written to `part`, then writes the record: the order that
// keeps a record from claiming bytes a power cut can still take. Best effort,
// as write_resume_record.
bool save_resume_record(const PartFile& part, const std::filesystem::path& file, const ResumeRecord& record);

// The record of a transfer over one connection, kept at most `interval`
// behind the bytes written, also while none arrive: a thread of its own
// does the flushes, so the writer never waits for the disk.
class ResumeKeeper {
public:
    // Saves `record` for the first `kept` bytes of `part` at once, then
    // starts the thread. `part` must outlive the keeper. Throws a
    // download-kind CommandError when the thread cannot start.
    ResumeKeeper(const PartFile& part, std::filesystem::path file, ResumeRecord record, std::uint64_t kept,
                 std::chrono::milliseconds interval);
    ~ResumeKeeper();  // stops the thread; saves nothing more
    ResumeKeeper(const ResumeKeeper&) = delete;
    ResumeKeeper& operator=(const ResumeKeeper&) = delete;

    // The first `bytes` of the part are written (to the page cache).
    void written(std::uint64_t bytes) { written_.store(bytes, std::memory_order_release); }
    // Stops the thread and saves the record for every byte written: a
    // transfer that ends (done or broken) leaves all of them resumable.
    void close();

private:
    void save();  // with mutex_ held
    void run(std::stop_token stop);

    const PartFile& part_;
    const std::filesystem::path file_;
    const std::chrono::milliseconds interval_;
    std::atomic<std::uint64_t> written_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    ResumeRecord record_;                 // guarded by mutex_
    std::optional<std::uint64_t> saved_;  // guarded by mutex_
    std::jthread thread_;                 // last: stops before anything above goes
};

}  // namespace qs::download
