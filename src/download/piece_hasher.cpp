/*
 * Computes an MD5 on a second thread while the caller writes the file. Filled pieces go through
 * queued_ to run(), which hashes them in order of submission and gives the buffers back to take()
 * through free_. One mutex guards both lists and the flags, and one condition variable wakes
 * either side. The digest, the kept state and the error are set without the lock and read only
 * after the join. Call either finish() or stop(), and only once, since both join the thread.
 */
#include "download/piece_hasher.hpp"

#include "download/file_digest.hpp"
#include "download/part_file.hpp"

#include <fcntl.h>

#include <optional>

namespace qs::download {

// At least two buffers, so that one can be filled while the other is hashed. The thread starts in
// the body, when every other member is built, because run() uses them at once.
PieceHasher::PieceHasher(std::size_t piece_size, std::size_t max_pieces, const std::filesystem::path& file,
                         std::uint64_t prefix, std::optional<HashedPrefix> carried)
    : piece_size_(piece_size), max_pieces_(max_pieces < 2 ? 2 : max_pieces) {
    // std::function needs a copyable callable: the carried state waits in a shared box.
    auto box = std::make_shared<std::optional<HashedPrefix>>(std::move(carried));
    thread_ = start_hashing_thread([this, file, prefix, box] { run(file, prefix, std::move(*box)); });
}

PieceHasher::~PieceHasher() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        abandoned_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

PieceHasher::Piece PieceHasher::take() {
    std::unique_lock lock(mutex_);
    if (free_.empty() && allocated_ < max_pieces_) {
        ++allocated_;
        lock.unlock();
        return Piece{std::vector<char>(piece_size_), 0};
    }
    if (free_.empty()) {
        // Wait for a batch of buffers rather than one: the two threads then
        // hand over in bursts instead of waking each other for every piece.
        writer_waiting_ = true;
        // With 16 pieces the writer sleeps until 4 are free; with 2 or 3 the mark is 1. The
        // drained queue counts too, because a caller holding several pieces itself could otherwise
        // wait for a mark that is out of reach.
        changed_.wait(lock, [&] { return free_.size() >= refill_mark() || (queued_.empty() && !free_.empty()); });
        writer_waiting_ = false;
    }
    Piece piece = std::move(free_.back());
    free_.pop_back();
    piece.used = 0;
    return piece;
}

void PieceHasher::submit(Piece piece) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(piece));
        // Read under the lock: a hasher about to sleep is either seen waiting here or finds the
        // piece in the queue.
        wake = hasher_waiting_;
    }
    if (wake) changed_.notify_all();
}

std::optional<HashedPrefix> PieceHasher::stop() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        keep_state_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_) return std::nullopt;
    return std::move(state_);
}

std::string PieceHasher::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    return digest_;
}

void PieceHasher::run(std::filesystem::path file, std::uint64_t prefix, std::optional<HashedPrefix> carried) {
    // Nothing may leave the thread: a failure is kept for finish(), and the
    // pieces keep circulating so the writer never waits forever.
    std::optional<platform::Md5> md5;
    std::uint64_t hashed = prefix;
    bool failed = false;
    try {
        // An MD5 state cannot be wound back, so one that covers 5 MB is no use for a prefix of 3
        // MB. On any mismatch the prefix is read from the file instead.
        if (carried && carried->bytes == prefix) {
            md5.emplace(std::move(carried->md5));
        } else {
            md5.emplace();
            if (prefix > 0) md5_update_from_fd(*md5, open_cache_file(file, O_RDONLY).get(), prefix);
        }
    } catch (...) {
        error_ = std::current_exception();
        failed = true;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        hasher_waiting_ = true;
        changed_.wait(lock, [&] { return !queued_.empty() || closed_; });
        hasher_waiting_ = false;
        if (queued_.empty()) break;  // closed and drained
        if (abandoned_) {
            queued_.clear();
            break;
        }
        Piece piece = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        // Hashing runs unlocked, so the writer can take and submit pieces meanwhile.
        if (!failed) md5->update(piece.bytes.data(), piece.used);
        hashed += piece.used;
        lock.lock();
        free_.push_back(std::move(piece));
        if (writer_waiting_ && (free_.size() >= refill_mark() || queued_.empty())) changed_.notify_all();
    }
    const bool keep = keep_state_;
    lock.unlock();
    if (failed) return;
    if (keep) state_ = HashedPrefix{std::move(*md5), hashed};
    else digest_ = md5->hex_digest();
}

}  // namespace qs::download
