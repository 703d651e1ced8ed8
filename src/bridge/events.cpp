/*
 * Checks the event name, serialises the payload once and hands the text to the attached sinks in
 * order of attachment.
 */
#include "bridge/events.hpp"

#include <algorithm>

namespace qs::bridge {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool EventEmitter::emit(std::string_view name, const Json& payload) {
    if (!valid_event_name(name)) return false;
    const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Held during delivery, so a sink must not call emit, attach or detach from deliver. In
    // return, detach waits for a running delivery to end.
    std::lock_guard lock(mutex_);
    for (EventSink* sink : sinks_) sink->deliver(name, text);
    return true;
}

void EventEmitter::attach(EventSink& sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(&sink);
}

void EventEmitter::detach(EventSink& sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, &sink);
}

}  // namespace qs::bridge
