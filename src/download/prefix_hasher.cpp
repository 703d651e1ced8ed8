/*
 * Computes an MD5 by reading a file back while it is still being filled. advance() raises target_,
 * run() reads blocks from hashed_ towards it, and finish() lets the last short block through and
 * joins the thread. hashed_ never passes target_, so their unsigned difference cannot wrap; the
 * mutex guards both until the join. Call finish() once, after the advance() that reaches the
 * total.
 */
#include "download/prefix_hasher.hpp"

#include "bridge/command_error.hpp"
#include "download/file_digest.hpp"
#include "download/part_file.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qs::download {

// A block of 0 would end every wait at once and ask pread() for nothing, and its 0 would then
// count as a file that ended early.
PrefixHasher::PrefixHasher(const std::filesystem::path& file, std::size_t block) : block_(block > 0 ? block : 1) {
    thread_ = start_hashing_thread([this, file] { run(file); });
}

PrefixHasher::~PrefixHasher() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        abandoned_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PrefixHasher::advance(std::uint64_t prefix) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // A smaller prefix reported late changes nothing: target_ only grows.
        if (prefix <= target_) return;
        target_ = prefix;
        // Woken for whole blocks only: a wake-up per arriving piece would
        // cost more than the hashing.
        wake = hasher_waiting_ && target_ - hashed_ >= block_;
    }
    if (wake) changed_.notify_all();
}

std::string PrefixHasher::finish(std::uint64_t total) {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    // Without an error hashed_ ends at target_, so this catches a total that advance() never
    // reached as well as one it went past.
    if (hashed_ != total) throw bridge::CommandError::download("checksum task failed: the file was not complete");
    return digest_;
}

void PrefixHasher::run(std::filesystem::path file) {
    // Nothing may leave the thread: a failure is kept for finish().
    try {
        platform::Md5 md5;
        const platform::UniqueFd file_fd = open_cache_file(file, O_RDONLY);
        const int fd = file_fd.get();
        std::vector<char> buffer(block_);
        std::unique_lock lock(mutex_);
        for (;;) {
            hasher_waiting_ = true;
            // With blocks of 4 and a target of 10, two full reads bring hashed_ to 8; the last 2
            // bytes wait for a target of at least 12 or for closing.
            changed_.wait(lock, [&] { return target_ - hashed_ >= block_ || closed_; });
            hasher_waiting_ = false;
            if (abandoned_ || (closed_ && hashed_ >= target_)) break;
            const std::uint64_t from = hashed_;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_, target_ - from));
            lock.unlock();
            const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(from));
            if (n < 0 && errno == EINTR) {
                lock.lock();
                continue;
            }
            if (n < 0) throw bridge::CommandError::io_errno(errno);
            if (n == 0) throw bridge::CommandError::download("checksum task failed: the file ended early");
            md5.update(buffer.data(), static_cast<std::size_t>(n));
            lock.lock();
            // A short read moves hashed_ only by what arrived, and the next read starts there.
            hashed_ = from + static_cast<std::uint64_t>(n);
        }
        if (!abandoned_) digest_ = md5.hex_digest();
    } catch (...) {
        error_ = std::current_exception();
    }
}

}  // namespace qs::download
