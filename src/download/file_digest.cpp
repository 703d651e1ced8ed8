/*
 * Feeds a file's bytes to a running MD5 in blocks, by path or from a descriptor that is already
 * open. The path form opens and closes its own descriptor and leaves the reading to the descriptor
 * form.
 */
#include "download/file_digest.hpp"

#include "bridge/command_error.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace qs::download {

void md5_update_from_file(platform::Md5& md5, const std::filesystem::path& file, std::optional<std::uint64_t> length) {
    const platform::UniqueFd file_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file_fd.get() < 0) throw bridge::CommandError::io_errno(errno);
    md5_update_from_fd(md5, file_fd.get(), length);
}

void md5_update_from_fd(platform::Md5& md5, int fd, std::optional<std::uint64_t> length) {
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::vector<char> block(kHashReadBlock);
    // Without a length the count starts at the largest 64-bit value, so in practice end of file
    // ends the loop. A length of 1.5 MiB asks for at most 1 MiB, then for what is left.
    std::uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
        const std::size_t want = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        const ssize_t n = ::read(fd, block.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw bridge::CommandError::io_errno(errno);
        }
        if (n == 0) {
            if (length) throw bridge::CommandError::io("the partial file is shorter than expected");
            break;
        }
        md5.update(block.data(), static_cast<std::size_t>(n));
        left -= static_cast<std::uint64_t>(n);
    }
}

std::thread start_hashing_thread(std::function<void()> work) {
    try {
        // Only a failure to start is caught here: an exception escaping `work` on the new thread
        // would end the process.
        return std::thread(std::move(work));
    } catch (const std::system_error& e) {
        throw bridge::CommandError::download(std::string("checksum task failed: ") + e.what());
    }
}

std::string file_md5_hex(const std::filesystem::path& file) {
    platform::Md5 md5;
    md5_update_from_file(md5, file, std::nullopt);
    return md5.hex_digest();
}

}  // namespace qs::download
