#pragma once
// How far the installer-package download has got. Written for every received
// piece, read by any command at any time: plain relaxed atomics, no lock, and
// no ordering between the two fields.

#include <atomic>
#include <cstdint>

namespace qs::state {

struct DownloadProgress {
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> downloaded{0};

    void set(std::uint64_t new_total, std::uint64_t new_downloaded) {
        total.store(new_total, std::memory_order_relaxed);
        downloaded.store(new_downloaded, std::memory_order_relaxed);
    }
    void set_downloaded(std::uint64_t value) { downloaded.store(value, std::memory_order_relaxed); }

    // downloaded / total * 100, not clamped; 0 while the total is unknown.
    double percent() const {
        return percent_of(downloaded.load(std::memory_order_relaxed), total.load(std::memory_order_relaxed));
    }

    static double percent_of(std::uint64_t downloaded, std::uint64_t total) {
        return total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
    }
};

}  // namespace qs::state
