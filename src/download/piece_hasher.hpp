#pragma once
// MD5 of a file while it is being written, on a thread of its own: the
// writer hands over each piece after writing it, so the digest is ready
// moments after the last byte. A bounded set of piece buffers circulates
// between the two threads; the writer waits when the hasher is behind.

#include "platform/md5.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qs::download {

// What a hasher had hashed when its transfer broke: the next try on the
// same file goes on from it rather than reading the kept bytes again (which,
// on a line that breaks every few megabytes, hashed the file over and over).
struct HashedPrefix {
    platform::Md5 md5;
    std::uint64_t bytes = 0;
};

class PieceHasher {
public:
    struct Piece {
        std::vector<char> bytes;  // capacity piece_size
        std::size_t used = 0;
    };

    // Starts the thread. When `prefix` is non-zero, the first `prefix` bytes
    // of `file` (kept from an interrupted transfer) are hashed first.
    // Throws a download-kind CommandError when the thread cannot start.
    // `carried`, when it covers exactly `prefix` bytes, stands for them.
    PieceHasher(std::size_t piece_size, std::size_t max_pieces, const std::filesystem::path& file,
                std::uint64_t prefix, std::optional<HashedPrefix> carried = std::nullopt);
    ~PieceHasher();  // abandons the digest if finish() was not called
    PieceHasher(const PieceHasher&) = delete;
    PieceHasher& operator=(const PieceHasher&) = delete;

    // An empty piece to fill; waits while every buffer is in use.
    Piece take();
    // Hands a filled piece over for hashing.
    void submit(Piece piece);
    // The digest of the prefix and every submitted piece. Rethrows what
    // stopped the hashing: an input-output CommandError when the prefix
    // could not be read.
    std::string finish();
    // Instead of finish(), once the transfer broke: what the prefix and the
    // submitted pieces hashed to so far; nullopt when the hashing failed.
    std::optional<HashedPrefix> stop();

private:
    void run(std::filesystem::path file, std::uint64_t prefix, std::optional<HashedPrefix> carried);

    const std::size_t piece_size_;
    const std::size_t max_pieces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queued_;
    std::vector<Piece> free_;
    std::size_t allocated_ = 0;
    std::size_t refill_mark() const { return max_pieces_ / 4 > 0 ? max_pieces_ / 4 : 1; }

    bool closed_ = false;
    bool writer_waiting_ = false;
    bool hasher_waiting_ = false;
    bool abandoned_ = false;
    bool keep_state_ = false;  // stop(): the state is handed on, not finished
    std::string digest_;
    std::optional<HashedPrefix> state_;  // after stop()
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace qs::download
