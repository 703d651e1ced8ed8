#pragma once
// Events from the core to the page. The payload is serialised once per
// emission and handed to every attached sink; emission never fails in a way
// a command has to care about.

#include "bridge/json.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// Implemented by the window shell (and by tests): receives an event whose
// payload is already JSON text. May be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void deliver(std::string_view name, const std::string& payload_json) = 0;
};

// Letters, digits and hyphens, not empty.
bool valid_event_name(std::string_view name);

class EventEmitter {
public:
    // Returns false (and delivers nothing) for an invalid name.
    bool emit(std::string_view name, const Json& payload);

    void attach(EventSink& sink);
    void detach(EventSink& sink);

private:
    std::mutex mutex_;
    std::vector<EventSink*> sinks_;
};

// Records every event; lets a test wait for the ones it expects.
class RecordingEventSink : public EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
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

}  // namespace qs
