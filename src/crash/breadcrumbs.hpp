#pragma once
// The trail of recent steps attached to every report. Only the newest
// `capacity` are kept, each cut to a short category and message.
//
// The ring lives in fixed slots so that the crash handler can copy it into
// a report without locking or allocating: writers take a mutex among
// themselves and mark a slot odd while they fill it; the handler skips a
// slot that is odd or changed while it was read.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

struct Breadcrumb {
    std::int64_t millis = 0;  // since the epoch, UTC
    std::string category;
    std::string message;
};

class Breadcrumbs {
public:
    static constexpr std::size_t max_capacity = 100;
    static constexpr std::size_t category_limit = 24;
    static constexpr std::size_t message_limit = 120;

    // At most max_capacity.
    explicit Breadcrumbs(std::size_t capacity);

    // Texts lose control characters and are cut at their limits.
    void add(std::string_view category, std::string_view message, std::int64_t millis);

    // Oldest first.
    std::vector<Breadcrumb> snapshot() const;

    // Async-signal-safe: writes one "breadcrumb=MILLIS CATEGORY MESSAGE" line
    // per kept crumb, oldest first, to `fd`.
    void write_lines(int fd) const noexcept;

private:
    struct Slot {
        mutable std::atomic<std::uint32_t> sequence{0};  // odd while being written
        std::int64_t millis = 0;
        char category[category_limit + 1] = {};
        char message[message_limit + 1] = {};
    };
    // Copies slot `index` when it is whole; false when it is being written.
    bool read_slot(std::size_t index, std::int64_t& millis, char (&category)[category_limit + 1],
                   char (&message)[message_limit + 1]) const noexcept;

    const std::size_t capacity_;
    mutable std::mutex writers_;
    std::atomic<std::uint64_t> added_{0};
    std::array<Slot, max_capacity> slots_;
};

}  // namespace qs::crash
