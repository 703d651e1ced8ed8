#pragma once
// Events from the core to the page. The payload is serialised once per
// emission and handed to every attached sink; emission never fails in a way
// a command has to care about.

#include "bridge/json.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qs::bridge {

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

}  // namespace qs::bridge
