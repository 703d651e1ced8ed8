/*
 * Keeps the newest breadcrumbs in a fixed ring that ordinary threads fill and a crash handler may
 * read at any instant. A running count of crumbs, taken modulo the capacity, picks the slot, so
 * the oldest crumb is overwritten in place. Ordinary readers share the writers' mutex, while the
 * crash path takes no lock and relies on each slot's sequence number to tell a whole crumb from a
 * torn one.
 */
#include "crash/breadcrumbs.hpp"

#include "crash/signal_safe_io.hpp"

#include <algorithm>
#include <cstring>

namespace qs::crash {
namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "the crash handler reads the ring without locks");

// One line of plain text; the category also loses spaces, since it ends at
// the first one in the report file.
template <std::size_t N>
void copy_cut(char (&out)[N], std::string_view text, bool spaces_allowed) {
    // One byte is kept for the terminator. If a two-byte character starts at byte 23 of a category
    // (N is 25), n starts at 24, finds a continuation byte there and steps back to 23, so the
    // whole character is dropped.
    std::size_t n = std::min(text.size(), N - 1);
    // Never end inside a UTF-8 sequence.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A line break inside a text would split the crumb's line in the report, so control
        // characters become spaces in a message and underscores in a category: "net io" is stored
        // as "net_io".
        out[i] = c < 0x20 || c == 0x7f || (!spaces_allowed && c == ' ') ? (spaces_allowed ? ' ' : '_') : text[i];
    }
    out[n] = '\0';
}

}  // namespace

Breadcrumbs::Breadcrumbs(std::size_t capacity) : capacity_(std::min(capacity, max_capacity)) {}

void Breadcrumbs::add(std::string_view category, std::string_view message, std::int64_t millis) {
    // A capacity of zero turns the trail off; without this return the modulo below would divide by
    // zero.
    if (capacity_ == 0) return;
    std::lock_guard lock(writers_);
    const std::uint64_t n = added_.load(std::memory_order_relaxed);
    Slot& slot = slots_[n % capacity_];
    // Marked odd before the data changes (acquire: no write moves above it),
    // even again once it is whole (release).
    const std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.exchange(sequence + 1, std::memory_order_acq_rel);
    slot.millis = millis;
    copy_cut(slot.category, category, false);
    copy_cut(slot.message, message, true);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    // Raised only after the slot is whole, so a handler that sees the new count also sees the
    // crumb. If the ring is full and the crash comes earlier, the half-written slot still counts
    // as the oldest crumb and is skipped for its odd sequence.
    added_.store(n + 1, std::memory_order_release);
}

bool Breadcrumbs::read_slot(std::size_t index, std::int64_t& millis, char (&category)[category_limit + 1],
                            char (&message)[message_limit + 1]) const noexcept {
    const Slot& slot = slots_[index];
    const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) return false;
    millis = slot.millis;
    std::memcpy(category, slot.category, sizeof category);
    std::memcpy(message, slot.message, sizeof message);
    // A read-modify-write that changes nothing, with release order: the
    // copies above cannot move below the second look at the sequence.
    if (slot.sequence.fetch_add(0, std::memory_order_acq_rel) != before) return false;
    category[category_limit] = '\0';
    message[message_limit] = '\0';
    return true;
}

std::vector<Breadcrumb> Breadcrumbs::snapshot() const {
    std::vector<Breadcrumb> out;
    if (capacity_ == 0) return out;
    std::lock_guard lock(writers_);
    const std::uint64_t added = added_.load(std::memory_order_relaxed);
    const std::uint64_t kept = std::min<std::uint64_t>(added, capacity_);
    // With 250 crumbs added and a capacity of 100, i runs from 150 to 249, which visits slots 50
    // to 99 and then 0 to 49.
    for (std::uint64_t i = added - kept; i < added; ++i) {
        const Slot& slot = slots_[i % capacity_];
        out.push_back({slot.millis, slot.category, slot.message});
    }
    return out;
}

void Breadcrumbs::write_lines(int fd) const noexcept {
    if (capacity_ == 0) return;
    const std::uint64_t added = added_.load(std::memory_order_acquire);
    const std::uint64_t kept = added < capacity_ ? added : capacity_;
    for (std::uint64_t i = added - kept; i < added; ++i) {
        std::int64_t millis = 0;
        char category[category_limit + 1];
        char message[message_limit + 1];
        // A torn slot is skipped, not retried: the interrupted writer may be the crashed thread
        // itself, and waiting for it would never end.
        if (!read_slot(static_cast<std::size_t>(i % capacity_), millis, category, message)) continue;
        write_text(fd, "breadcrumb=");
        write_number(fd, millis);
        write_text(fd, " ");
        write_text(fd, category[0] != '\0' ? category : "default");
        write_text(fd, " ");
        write_text(fd, message);
        write_text(fd, "\n");
    }
}

}  // namespace qs::crash
