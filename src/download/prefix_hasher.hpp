#pragma once
// MD5 of a file written out of order (several connections), on a thread of
// its own: it reads back the contiguous prefix as it grows, while those
// pages are still in memory, so the digest is ready moments after the last
// byte and memory stays at one block whatever the connections do.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace qs::download {

class PrefixHasher {
public:
    // Starts the thread. Throws a download-kind CommandError when it cannot start.
    PrefixHasher(const std::filesystem::path& file, std::size_t block);
    ~PrefixHasher();  // abandons the digest if finish() was not called
    PrefixHasher(const PrefixHasher&) = delete;
    PrefixHasher& operator=(const PrefixHasher&) = delete;

    // The first `prefix` bytes of the file are written.
    void advance(std::uint64_t prefix);
    // The digest of the first `total` bytes, once advance() reached them.
    // Rethrows what stopped the hashing (an input-output CommandError).
    std::string finish(std::uint64_t total);

private:
    void run(std::filesystem::path file);

    const std::size_t block_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t target_ = 0;
    std::uint64_t hashed_ = 0;
    bool hasher_waiting_ = false;
    bool closed_ = false;
    bool abandoned_ = false;
    std::string digest_;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace qs::download
