/*
 * Parses each delivered payload and appends it to one list under a mutex, then wakes the waiting
 * tests. Readers get copies, so they can inspect events while more arrive.
 */
#include "support/recording_event_sink.hpp"

#include <algorithm>

namespace qs::test {

void RecordingEventSink::deliver(std::string_view name, const std::string& payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), bridge::Json::parse(payload_json)});
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    changed_.notify_all();
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

bool RecordingEventSink::wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `done` runs with the mutex held, so it must not call events() or named(), which lock it
    // again.
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool RecordingEventSink::wait_for(std::string_view name, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::vector<Event>& events) {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.name == name; });
        },
        timeout);
}

}  // namespace qs::test
