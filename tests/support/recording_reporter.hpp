/*
 * Keeps messages and breadcrumbs in two lists in order of arrival. One mutex guards both, so code
 * under test may report from one thread while a test reads from another. The getters return copies
 * taken under that lock.
 */
#pragma once
// Records crash reports. Stands in for the crash client, whose own tests
// cover sending them.

#include "crash/reporter.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qs::test {

class RecordingReporter : public crash::Reporter {
public:
    struct Message {
        crash::Level level;
        std::string text;
        crash::Extras extras;
    };
    void capture_message(crash::Level level, std::string_view text, const crash::Extras& extras) override {
        std::lock_guard lock(mutex_);
        // The view is copied into an owned string, since the caller's text need not outlive the
        // call.
        messages_.push_back({level, std::string(text), extras});
    }
    void add_breadcrumb(std::string_view category, std::string_view message) override {
        std::lock_guard lock(mutex_);
        breadcrumbs_.push_back(std::string(category) + ":" + std::string(message));
    }
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // "category:message", oldest first.
    std::vector<std::string> breadcrumbs() const {
        std::lock_guard lock(mutex_);
        return breadcrumbs_;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::string> breadcrumbs_;
};

}  // namespace qs::test
