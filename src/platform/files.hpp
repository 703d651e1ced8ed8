#pragma once
// Whole-file reads and writes on plain descriptors and paths, for the small
// records the installer keeps and reads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// Everything left to read from `fd`, up to its end; nullopt when a read
// fails (errno tells why). Interrupted reads are resumed.
std::optional<std::string> read_to_end(int fd);

// Writes every byte of `bytes` to `fd`; false when a write fails (errno
// tells why). Interrupted writes are resumed.
bool write_all(int fd, std::string_view bytes);

// Writes `text` to a new file beside `file`, flushes it to the disk and
// renames it over `file`, so a reader sees the old record or the new one,
// never a cut one. The new file gets the default permissions (0666 less the
// umask), like the file it replaces would have had. False when any step
// failed; the temporary file is then gone.
bool write_and_replace(const std::filesystem::path& file, std::string_view text);

// Removes the file if it is there; a failure is ignored.
void remove_quietly(const std::filesystem::path& file);

}  // namespace qs
