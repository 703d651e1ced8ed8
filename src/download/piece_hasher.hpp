#pragma once
// MD5 of a file while it is being written, on a thread of its own: the
// writer hands over each piece after writing it, so the digest is ready
// moments after the last byte. A bounded set of piece buffers circulates
// between the two threads; the writer waits when the hasher is behind.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qs::download {

class PieceHasher {
public:
    struct Piece {
        std::vector<char> bytes;  // capacity piece_size
        std::size_t used = 0;
    };

    // Starts the thread. When `prefix` is non-zero, the first `prefix` bytes
    // of `file` (kept from an interrupted transfer) are hashed first.
    // Throws a download-kind CommandError when the thread cannot start.
    PieceHasher(std::size_t piece_size, std::size_t max_pieces, const std::filesystem::path& file,
                std::uint64_t prefix);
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

private:
    void run(std::filesystem::path file, std::uint64_t prefix);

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
    std::string digest_;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace qs::download
