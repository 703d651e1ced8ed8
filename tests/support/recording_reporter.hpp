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
        messages_.push_back({level, std::string(text), extras});
    }
    void add_breadcrumb(std::string_view, std::string_view) override {}
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

}  // namespace qs::test
