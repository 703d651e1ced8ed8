#pragma once
// A process-wide cell filled once. Initialisation is exclusive: one caller at
// a time tries; a failed try leaves the cell empty for the next caller.
// Reading a filled cell takes no lock.

#include <atomic>
#include <mutex>
#include <optional>

namespace qs::state {

template <class T>
class OnceCell {
public:
    // `init` returns the value, or nullopt when it failed.
    template <class Init>
    std::optional<T> get_or_try_init(Init&& init) {
        if (filled_.load(std::memory_order_acquire)) return value_;
        std::lock_guard lock(init_mutex_);
        if (filled_.load(std::memory_order_relaxed)) return value_;
        std::optional<T> made = init();
        if (!made) return std::nullopt;
        value_ = std::move(*made);
        filled_.store(true, std::memory_order_release);
        return value_;
    }

    std::optional<T> get() const {
        if (filled_.load(std::memory_order_acquire)) return value_;
        return std::nullopt;
    }

private:
    std::mutex init_mutex_;
    std::atomic<bool> filled_{false};
    T value_{};
};

}  // namespace qs::state
