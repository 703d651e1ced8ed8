#include "shell/event_batcher.hpp"

#include "bridge/json.hpp"

namespace qs {

void EventBatcher::listen(std::string_view name) {
    std::lock_guard lock(mutex_);
    listened_.emplace(name);
}

void EventBatcher::unlisten(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto it = listened_.find(name); it != listened_.end()) listened_.erase(it);
}

void EventBatcher::forget_listeners() {
    std::lock_guard lock(mutex_);
    listened_.clear();
    pending_.clear();
}

void EventBatcher::deliver(std::string_view name, const std::string& payload_json) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (!listened_.contains(name)) return;
        first = pending_.empty();
        if (!first) pending_.push_back(',');
        // The payload is already JSON text (serialised once per emission);
        // only the name needs encoding.
        pending_ += R"({"event":)" + Json(std::string(name)).dump() + R"(,"payload":)" + payload_json + "}";
    }
    if (first) schedule_flush_();
}

std::optional<std::string> EventBatcher::take_batch() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    std::string batch = "[" + pending_ + "]";
    pending_.clear();
    return batch;
}

std::string event_delivery_script(const std::string& batch_json) {
    // JSON text is a JavaScript expression; the receiver may be missing while
    // a new document is still loading.
    return "window.__quorel && window.__quorel.receive(" + batch_json + ");";
}

}  // namespace qs
