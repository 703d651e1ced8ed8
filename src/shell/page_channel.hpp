#pragma once
// The page's one channel to the core, the counterpart of the page's
// bridge/channel.ts: messages in (checked, then dispatched), replies and
// events out. Runs on the UI thread; a reply and an event may come from any
// thread. See docs/bridge.md.

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/json.hpp"
#include "shell/page_host.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace qs::shell {

// Collects events for the page between two main-loop turns. The first event
// that enters an empty batch asks for one flush; the flush takes the whole
// batch, so a burst of events costs one script evaluation instead of one
// each and never starves painting.
class EventBatcher final : public bridge::EventSink {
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
    bridge::Json pending_ = bridge::Json::array();
};

// Checks where a message comes from, then runs the operation if the page is
// allowed it.
class PageDispatcher {
public:
    // Called exactly once with the envelope text.
    using Reply = std::function<void(std::string envelope)>;

    // `page_token` is the secret only the top frame of our page is given;
    // a call without it came from some other frame.
    PageDispatcher(bridge::Bridge& bridge, EventBatcher& events, PageHost& host, std::string page_token)
        : bridge_(bridge), events_(events), host_(host), page_token_(std::move(page_token)) {}

    // `sender_uri` is the address of the main frame's document when the
    // message arrived; `text` is what the page posted, with its length.
    void handle(std::string_view sender_uri, std::string_view text, const Reply& reply);

private:
    struct Operation;
    static const Operation* find_operation(std::string_view op);

    bool from_top_frame(const bridge::Json& message) const;
    // The operations the page may ask for; each answers `reply` once.
    void invoke(std::string_view op, bridge::Json& message, const Reply& reply);
    void listen(std::string_view op, bridge::Json& message, const Reply& reply);
    void unlisten(std::string_view op, bridge::Json& message, const Reply& reply);
    void open_url(std::string_view op, bridge::Json& message, const Reply& reply);
    void page_shown(std::string_view op, bridge::Json& message, const Reply& reply);
    void close_window(std::string_view op, bridge::Json& message, const Reply& reply);
    void window_info(std::string_view op, bridge::Json& message, const Reply& reply);

    bridge::Bridge& bridge_;
    EventBatcher& events_;
    PageHost& host_;
    std::string page_token_;
};

// A fresh random token for one run (hex text).
std::string make_page_token();

// The dispatcher and the event batch over one window. An answer never
// overtakes the events its command sent before answering (the page would
// see a result before the progress that led to it): waiting events go out
// first, then the answer.
class PageChannel {
public:
    PageChannel(bridge::Bridge& bridge, PageHost& host, std::string page_token)
        : host_(host),
          batcher_([this] { host_.dispatch_idle([this] { flush_events(); }); }),
          dispatcher_(bridge, batcher_, host, std::move(page_token)) {}

    // Where the core's events go.
    bridge::EventSink& events() { return batcher_; }

    // A page message; `reply` is called once, on the UI thread.
    void receive(std::string_view sender_uri, std::string_view text, PageDispatcher::Reply reply);

    // A new document replaced the old one: it listens to nothing yet.
    void new_document() { batcher_.forget_listeners(); }

private:
    void flush_events();

    PageHost& host_;
    EventBatcher batcher_;
    PageDispatcher dispatcher_;
};

}  // namespace qs::shell
