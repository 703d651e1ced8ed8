#pragma once
// The trail of recent steps attached to every message report. Only the
// newest `capacity` are kept.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

struct Breadcrumb {
    std::string timestamp;  // RFC 3339, UTC
    std::string category;
    std::string message;
};

class Breadcrumbs {
public:
    explicit Breadcrumbs(std::size_t capacity) : capacity_(capacity) {}

    void add(Breadcrumb crumb) {
        std::lock_guard lock(mutex_);
        if (capacity_ == 0) return;
        if (crumbs_.size() == capacity_) crumbs_.pop_front();
        crumbs_.push_back(std::move(crumb));
    }

    std::vector<Breadcrumb> snapshot() const {
        std::lock_guard lock(mutex_);
        return {crumbs_.begin(), crumbs_.end()};
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Breadcrumb> crumbs_;
};

}  // namespace qs::crash
