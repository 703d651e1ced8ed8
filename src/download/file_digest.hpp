#pragma once
// The MD5 of the files a download reads and writes, and the threads that
// compute it beside a transfer.

#include "platform/md5.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace qs::download {

// Starts the thread a hasher reads on. A system that cannot start one is a
// download error, as any other failure of the checksum task.
std::thread start_hashing_thread(std::function<void()> work);

// Read block of the digest of a whole file.
inline constexpr std::size_t kHashReadBlock = 1 << 20;

// The digest of a whole file, read in blocks of kHashReadBlock. Throws an
// input-output CommandError when the file cannot be opened or read.
std::string file_md5_hex(const std::filesystem::path& file);

// Feeds the file to `md5` in read blocks: all of it, or exactly `length`
// bytes (an IO error when the file is shorter).
void md5_update_from_file(platform::Md5& md5, const std::filesystem::path& file, std::optional<std::uint64_t> length);
// The same from the current position of the open `fd`.
void md5_update_from_fd(platform::Md5& md5, int fd, std::optional<std::uint64_t> length);

}  // namespace qs::download
