#pragma once
// Records every event; lets a test wait for the ones it expects.

#include "bridge/events.hpp"
#include "bridge/json.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qs::test {

class RecordingEventSink : public bridge::EventSink {
public:
    struct Event {
        std::string name;
        bridge::Json payload;
    };

    void deliver(std::string_view name, const std::string& payload_json) override;

    std::vector<Event> events() const;
    std::vector<Event> named(std::string_view name) const;
    // Waits until `done(events)` holds; false when the timeout passed first.
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool wait_for(std::string_view name, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace qs::test
