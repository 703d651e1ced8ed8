#pragma once
// The page's one message channel: checks where a message comes from, then
// runs the operation if the page is allowed it (see docs/bridge.md). Runs on
// the UI thread; a reply may come from any thread.

#include "bridge/bridge.hpp"
#include "shell/event_batcher.hpp"
#include "shell/page_host.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace qs {

class PageDispatcher {
public:
    // Called exactly once with the envelope text.
    using Reply = std::function<void(std::string envelope)>;

    PageDispatcher(Bridge& bridge, EventBatcher& events, PageHost& host)
        : bridge_(bridge), events_(events), host_(host) {}

    // `sender_uri` is the address of the main frame's document when the
    // message arrived; `text` is what the page posted.
    void handle(std::string_view sender_uri, std::string_view text, const Reply& reply);

private:
    Bridge& bridge_;
    EventBatcher& events_;
    PageHost& host_;
};

}  // namespace qs
