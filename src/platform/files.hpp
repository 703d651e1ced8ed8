#pragma once
// Whole-file reads and writes on plain descriptors and paths, for the small
// records the installer keeps and reads.

#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace qs::platform {

// Owns an open file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Everything left to read from `fd`, up to its end; nullopt when a read
// fails (errno tells why). Interrupted reads are resumed.
std::optional<std::string> read_to_end(int fd);

// Writes every byte of `bytes` to `fd`; false when a write fails (errno
// tells why). Interrupted writes are resumed.
bool write_all(int fd, std::string_view bytes);

// Waits until what was written to `fd` is on the disk itself, past the
// drive's own cache where the system can ask for that, together with what
// reading it back needs (its size). False when that failed (errno tells why).
bool flush_to_disk(int fd);

// Writes `text` to a new file beside `file`, flushes it to the disk and
// renames it over `file`, so a reader sees the old record or the new one,
// never a cut one. The new file gets the default permissions (0666 less the
// umask), like the file it replaces would have had. False when any step
// failed; the temporary file is then gone.
bool write_and_replace(const std::filesystem::path& file, std::string_view text);

// Removes the file if it is there; a failure is ignored.
void remove_quietly(const std::filesystem::path& file);

// Removes whatever is at `path` (a file, a link, a FIFO, a device, a folder
// with everything in it) without ever following a link: a link is removed
// itself, and a folder is entered only through a descriptor opened without
// following one, so a link swapped in meanwhile leads nowhere. Nothing there
// is no error; otherwise the first failure (with what could go, gone).
std::error_code remove_entry(const std::filesystem::path& path);

// The name of the disk `folder` is on, as the user knows it: the last
// component of its mount point; nullopt for the startup disk (mounted at
// "/") or when it cannot be told. The Mac needs the volume's own name
// instead (see docs/macos.md).
std::optional<std::string> volume_name(const std::filesystem::path& folder);

}  // namespace qs::platform
