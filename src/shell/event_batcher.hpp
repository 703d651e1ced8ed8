#pragma once
// Collects events for the page between two main-loop turns. The first event
// that enters an empty batch asks for one flush; the flush takes the whole
// batch, so a burst of events costs one script evaluation instead of one
// each and never starves painting.

#include "bridge/events.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qs {

class EventBatcher final : public EventSink {
public:
    // `schedule_flush` is called from the delivering thread; it must arrange
    // for take_batch() to run on the UI thread soon (once per call).
    explicit EventBatcher(std::function<void()> schedule_flush) : schedule_flush_(std::move(schedule_flush)) {}

    // Only events the page listens to are kept; the rest are dropped, as
    // events with no listener are.
    void listen(std::string_view name);
    void unlisten(std::string_view name);
    // A new document starts with no listeners.
    void forget_listeners();

    void deliver(std::string_view name, const std::string& payload_json) override;

    // The batch as JSON text, [{"event":name,"payload":payload},...] in
    // emission order; null when nothing is waiting.
    std::optional<std::string> take_batch();

private:
    std::function<void()> schedule_flush_;
    std::mutex mutex_;
    std::set<std::string, std::less<>> listened_;
    std::string pending_;  // the batch's members without the brackets
};

// The script that hands one batch to the page's receiver (see docs/bridge.md).
std::string event_delivery_script(const std::string& batch_json);

}  // namespace qs
